// SPDX-License-Identifier: LGPL-2.1-or-later
// The demuxer through its entry points: open a fuzzer-made file, then run a
// fuzzer-chosen script of reads (both modes, any PID), index and time seeks
// and extra-data calls, then close. After every operation: the host's read
// mode is the one it had before (1 after open, unless the script changed
// it), seeks and extra data moved the file only in mode 0, a delivered record
// has its documented bounds, and a seek's result is one it may give.
//
// Input: byte 0 = op count n (at most 32), then n ops of 8 bytes each
// (code, arg, six value bytes), then the file. Code byte: bits 0-2 the
// operation; bit 6 set: the host first switches to read mode bits 3-5.
#include <algorithm>
#include <cstdlib>
#include <vector>
#include <ormex/media_info.h>
#include "tests/support/memory_io.h"
#include "fuzz/psi_mutator.h"
#include "demux/demuxer.h"
#include "plugin/entry.h"
#include "plugin/pid_lookup.h"
#include "ts/packet.h"
#include "ts/pes.h"

using namespace ormex;

namespace {

constexpr size_t kOpSize = 8;
constexpr size_t kMaxOps = 32;

int64_t Value48(const uint8_t* b) {
  uint64_t v = 0;
  for (int i = 5; i >= 0; --i) v = (v << 8) | b[i];
  return int64_t(v << 16) >> 16;  // sign-extended
}

// The PIDs the description names, so that the script can reach them.
std::vector<int32_t> PidsOf(const MediaFileInfo* info) {
  std::vector<int32_t> pids;
  if (!info) return pids;
  for (int32_t p = 0; p < info->programCount; ++p) {
    const ProgramInfo& program = info->programs[p];
    for (int32_t v = 0; v < program.videoStreamCount; ++v) pids.push_back(int32_t(program.videoStreams[v].pid));
    for (int32_t a = 0; a < program.audioStreamCount; ++a) pids.push_back(int32_t(program.audioStreams[a].pid));
  }
  return pids;
}

int32_t PickPid(const std::vector<int32_t>& pids, uint8_t arg, const uint8_t* b) {
  if (arg < 0x80 && !pids.empty()) return pids[arg % pids.size()];
  return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

void Require(bool ok) {
  if (!ok) std::abort();
}

// Media kinds 2 and 3 get their stream bytes' bounds inside the 188-byte
// packet; other kinds only the bytes read, cut to 188.
void CheckRecord(const PacketRecord& r, int32_t packetSize) {
  Require(r.pid >= 0 && r.pid <= 0x1FFF);
  if (r.mediaType != ORMEX_MEDIA_VIDEO && r.mediaType != ORMEX_MEDIA_AUDIO) {
    Require(r.dataEnd == std::min(packetSize, kTsPacketSize));
    return;
  }
  Require(0 <= r.dataStart && r.dataStart <= r.dataEnd && r.dataEnd <= kTsPacketSize);
  Require(r.dataLength >= 0 && r.dataStart + r.dataLength <= packetSize);
}

bool IsIndexSeek(int32_t mode) { return mode & 4; }
bool IsTimeSeek(int32_t mode) { return !IsIndexSeek(mode) && (mode == 0 || (mode & 1)); }

// An index seek gives the index reached; a time seek -1, the target (the
// fallback) or the time stamp of the packet it left the file at; any other
// mode -1.
void CheckSeek(const ormex::Demuxer& dm, const test::MemoryIo& file, int64_t target, int32_t mode, int32_t pid,
               int64_t result) {
  const int64_t S = dm.startOffset, P = dm.packetSize;
  const int64_t pos = file.position();
  if (IsIndexSeek(mode)) {
    Require(result == (pos - S) / P && dm.packetIndex == result);
    return;
  }
  if (!IsTimeSeek(mode)) {
    Require(result == -1);
    return;
  }
  if (result == -1 || result == target) return;
  // On a program with joints the result lies on the delivered timeline: the
  // landing stamp plus the offset of its segment.
  const bool joints = !dm.joints.Empty();
  Require(joints || (result >= 0 && result <= TicksTo100ns(0xFFFFFFFEu)));
  Require((pos - S) % P == 0 && dm.packetIndex == (pos - S) / P && pos + P <= file.size());
  const uint8_t* landing = file.bytes() + pos;
  if (pid != 0) Require(PacketPid(landing) == uint32_t(pid));
  std::vector<uint8_t> packet(landing, landing + P);
  PacketRecord r{};
  r.mediaType = StreamKindOfPid(dm.fileInfo, uint32_t(pid));  // as the scan read it
  r.pid = int32_t(PacketPid(landing));
  r.buffer = packet.data();
  r.dataEnd = int32_t(P);
  ParsePacketPes(&r, AdaptationFieldSize(packet.data()), nullptr, int(P));
  Require(joints ? r.dts != -1 : r.dts == result);
}

int64_t Seek(::Demuxer* d, test::MemoryIo& file, int64_t target, int32_t mode, int32_t pid) {
  const ormex::Demuxer& dm = *reinterpret_cast<ormex::Demuxer*>(d);
  const int64_t calls = file.callCount(), moves = file.movesOutsideMode0();
  const int64_t result = DemuxSeek(d, target, mode, pid);
  if (!dm.seekEnabled && !IsIndexSeek(mode)) {
    Require(result == -1 && file.callCount() == calls);  // refused without a host call
    return result;
  }
  Require(file.movesOutsideMode0() == moves);
  CheckSeek(dm, file, target, mode, pid, result);
  return result;
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// libFuzzer's mutation, then the PSI sections' in the file after the script.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  if (size < 1) return size;
  const size_t script = 1 + data[0] % (kMaxOps + 1) * kOpSize;
  if (size > script) fuzz::MutatePsi(data + script, size - script, seed);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t ops = data[0] % (kMaxOps + 1);
  if (size < 1 + ops * kOpSize) return 0;
  const uint8_t* script = data + 1;
  test::MemoryIo file(script + ops * kOpSize, size - 1 - ops * kOpSize);
  file.recordCalls = false;
  file.setReadMode(5);

  ::Demuxer* d = DemuxOpen(file.io(), 0, 0, 0);
  if (!d) {
    // A failed open leaves the caller's read mode or the probe's 0, never 1.
    Require(file.readMode() != 1);
    return 0;
  }
  Require(file.readMode() == 1);
  const int32_t bufferSize = DemuxGetBufferSize(d);
  Require(bufferSize == 376 || bufferSize == 384 || bufferSize == 408);
  // Exactly the size asked for, so any write past it is seen.
  std::vector<uint8_t> buffer(size_t(bufferSize), 0);
  PacketRecord record{};
  record.buffer = buffer.data();
  const std::vector<int32_t> pids = PidsOf(reinterpret_cast<ormex::Demuxer*>(d)->fileInfo);

  const int32_t packetSize = bufferSize / 2;
  for (size_t k = 0; k < ops; ++k) {
    const uint8_t* op = script + k * kOpSize;
    const uint8_t arg = op[1];
    const uint8_t* value = op + 2;
    if (op[0] & 0x40) file.setReadMode((op[0] >> 3) & 7);
    const int32_t hostMode = file.readMode();
    switch (op[0] % 8) {
      case 0:  // a run of reads, all PIDs
        for (int n = 0; n <= arg % 64; ++n) {
          if (!DemuxReadPacket(d, &record, 0)) break;
          CheckRecord(record, packetSize);
        }
        break;
      case 1:  // a run of reads of one PID
        for (int n = 0; n <= value[5] % 64; ++n) {
          const int32_t pid = PickPid(pids, arg, value);
          record.pid = pid;
          if (!DemuxReadPacket(d, &record, 1)) break;
          CheckRecord(record, packetSize);
          Require(record.pid == pid);
        }
        break;
      case 2:  // index seek
        Seek(d, file, (arg & 0x80) ? (arg & 1 ? INT64_MAX : INT64_MIN) : Value48(value), 4, 0);
        break;
      case 3:  // time seek on a PID
        Seek(d, file, Value48(value), 1, PickPid(pids, arg, value));
        break;
      case 4: {  // extra data
        const int64_t moves = file.movesOutsideMode0();
        ExtraData* extra = DemuxGetExtraData(d, PickPid(pids, arg, value));
        Require(file.movesOutsideMode0() == moves);
        if (extra) {
          Require(extra->size > 0 && extra->data);
          for (uint32_t i = 0; i < extra->size; ++i) (void)*(volatile uint8_t*)&extra->data[i];
          FreeExtraData(extra);
        }
        break;
      }
      case 5:  // time seek with an extreme target, any PID
        Seek(d, file,
             (arg & 1) ? INT64_MAX - (Value48(value) & 0xFFFFFFFFFF) : INT64_MIN + (Value48(value) & 0xFFFFFFFFFF), 1,
             0);
        break;
      case 6:  // any seek mode
        Seek(d, file, Value48(value), int32_t(arg) - 2, PickPid(pids, arg, value));
        break;
      case 7:  // any read mode
        record.pid = PickPid(pids, arg, value);
        if (DemuxReadPacket(d, &record, int32_t(value[4]) - 1)) CheckRecord(record, packetSize);
        break;
    }
    Require(file.readMode() == hostMode);  // every operation gives the mode back
  }
  DemuxClose(d);
  return 0;
}
