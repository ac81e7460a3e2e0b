// SPDX-License-Identifier: LGPL-2.1-or-later
// VC-1 set-up headers (sequence and entry-point headers) for the host.
#include <cstring>
#include <vector>
#include "demux/demuxer.h"
#include "plugin/pid_lookup.h"
#include "demux/read_mode_guard.h"
#include "ts/fourcc.h"

namespace ormex {

namespace {

constexpr int kExtraDataScanPackets = budget::kScan.extraDataPackets;

}  // namespace

int32_t FindNonHeaderStartCode(const uint8_t* data, int32_t length) {
  // Starts with no zero bytes, so nothing before data forms a start code.
  uint32_t w = 0xFFFFFFFFu;
  for (int32_t i = 0; i < length; ++i) {
    w = (w << 8) | data[i];
    if ((w & 0xFFFFFF00u) == 0x00000100u && w != 0x0000010Fu && w != 0x0000010Eu) return i - 3;
  }
  return 0;
}

ExtraData* Demuxer::GetExtraData(int32_t pid) {
  StreamInfo* s = FindStreamByPid(fileInfo, uint32_t(pid));
  if (!s || !IsVc1(s->fourCC)) return nullptr;

  // However the scan ends, the host reads on from the packet it was about to
  // read, in the mode it had.
  const int64_t savedIndex = packetIndex;
  ReadModeGuard back(io, 0, [this, savedIndex, pid] { Seek(savedIndex, 4, pid); });
  Seek(0, 4, pid);

  std::vector<uint8_t> buffer(size_t(2) * size_t(packetSize));
  PacketRecord record{};
  record.mediaType = int32_t(s->mediaType);
  record.pid = pid;
  record.buffer = buffer.data();
  record.dataEnd = 2 * packetSize;

  ExtraData* result = nullptr;
  for (int k = 0; k < kExtraDataScanPackets; ++k) {
    if (!ReadPacket(&record, 1)) break;
    const uint8_t* es = buffer.data() + record.dataStart;
    const int32_t n = FindNonHeaderStartCode(es, record.dataEnd - record.dataStart);
    if (n != 0) {
      // The platform's Vellum has no way to free a record, so a block that
      // cannot be had leaves the caller an empty record rather than a leak.
      result = MallocExtraData();
      if (!result) break;
      result->data = static_cast<uint8_t*>(KdMalloc(uint32_t(n)));
      if (result->data) {
        std::memcpy(result->data, es, size_t(n));
        result->size = uint32_t(n);
      }
      break;
    }
  }

  return result;
}

}  // namespace ormex
