// SPDX-License-Identifier: LGPL-2.1-or-later
// Shared by the demuxer tests: a demuxer over an in-memory file, either with a
// description built by hand (no probe) or opened the way a host opens it.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <ormex/media_info.h>
#include "demux/demuxer.h"
#include "plugin/pid_lookup.h"
#include "tests/support/memory_io.h"
#include "tests/support/ts_writer.h"
#include "ts/fourcc.h"

namespace ormex::test {

constexpr uint16_t kVideoPid = 0x101;
constexpr uint16_t kAudioPid = 0x102;

// 90 kHz ticks to the 100 ns units packets are delivered in.
inline int64_t Ticks(uint64_t ticks) { return int64_t(double(uint32_t(ticks)) / 90000.0 * 10000000.0 + 0.5); }

struct StreamSpec {
  uint32_t mediaType;
  uint16_t pid;
  uint32_t fourCC;
};

// A demuxer set up by hand over the writer's bytes, as open would leave it:
// io copied, file at the first packet, read mode 1.
class HandDemuxer {
 public:
  HandDemuxer(const Bytes& bytes, int packetSize, int startOffset, const std::vector<StreamSpec>& streams,
              double duration = 0.0)
      : mem(bytes) {
    d.packetSize = packetSize;
    d.startOffset = startOffset;
    d.fileInfo = MFICreate();
    d.fileInfo->duration = duration;
    ProgramInfo* program = MFIAddProgram(d.fileInfo, 1, 0x100);
    for (const StreamSpec& s : streams) {
      MFIAddStream(program, s.mediaType, s.pid, s.fourCC);
      if (s.mediaType == ORMEX_MEDIA_AUDIO && program->firstAudioPid == 0) program->firstAudioPid = s.pid;
    }
    mem.setReadMode(1);
    HostIo h = mem.io();
    h.seek(h.handle, startOffset, 0);
    d.io = new HostIo(h);
    mem.clearCalls();
    buffer.assign(size_t(2 * packetSize), 0);
    record.buffer = buffer.data();
  }

  // One DemuxReadPacket into the fixture's record; pid is the wanted PID in
  // single-PID mode (mode 1).
  int32_t Read(int32_t mode = 0, int32_t pid = 0) {
    if (mode == 1) record.pid = pid;
    return d.ReadPacket(&record, mode);
  }

  MemoryIo mem;
  Demuxer d;
  std::vector<uint8_t> buffer;
  PacketRecord record{};
};

// What one delivered packet looked like.
struct Delivered {
  int32_t pid;
  int32_t mediaType;
  int64_t pts;
  int64_t dts;
  int32_t dataStart;
  int32_t dataEnd;
  int32_t dataLength;
};

inline Delivered Snapshot(const PacketRecord& r) {
  return Delivered{r.pid, r.mediaType, r.pts, r.dts, r.dataStart, r.dataEnd, r.dataLength};
}

// Reads until the demuxer stops (or limit packets).
template <typename D>
std::vector<Delivered> ReadAll(D& h, int32_t mode = 0, int32_t pid = 0, size_t limit = SIZE_MAX) {
  std::vector<Delivered> out;
  while (out.size() < limit && h.Read(mode, pid)) out.push_back(Snapshot(h.record));
  return out;
}

// A demuxer opened through Create, with a host buffer of the size it asks for.
class OpenedDemuxer {
 public:
  explicit OpenedDemuxer(const Bytes& bytes) : mem(bytes) {
    d.reset(Demuxer::Create(mem.io()));
    if (d) {
      buffer.assign(size_t(d->GetBufferSize()), 0);
      record.buffer = buffer.data();
    }
  }

  int32_t Read(int32_t mode = 0, int32_t pid = 0) {
    if (mode == 1) record.pid = pid;
    return d->ReadPacket(&record, mode);
  }

  MemoryIo mem;
  std::unique_ptr<Demuxer> d;
  std::vector<uint8_t> buffer;
  PacketRecord record{};
};

// A PES header with PTS (and DTS) in ticks and the given payload.
inline PesFields Stamped(uint8_t streamId, uint64_t pts, std::optional<uint64_t> dts = std::nullopt,
                         bool bounded = false) {
  PesFields f;
  f.streamId = streamId;
  f.pts = pts;
  f.dts = dts;
  f.bounded = bounded;
  return f;
}

}  // namespace ormex::test
