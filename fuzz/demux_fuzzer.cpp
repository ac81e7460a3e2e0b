// The demuxer through its entry points: open a fuzzer-made file, then run a
// fuzzer-chosen script of reads (both modes, any PID), index and time seeks
// and extra-data calls, then close.
//
// Input: byte 0 = op count n (at most 32), then n ops of 8 bytes each
// (code, arg, six value bytes), then the file.
#include <cstdlib>
#include <vector>
#include <ormex/media_info.h>
#include "fuzz/fuzz_io.h"
#include "demux/demuxer.h"
#include "plugin/entry.h"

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

void CheckRecord(const PacketRecord& r, int32_t bufferSize) {
  if (r.pid < 0 || r.pid > 0x1FFF) std::abort();
  if (r.mediaType != ORMEX_MEDIA_VIDEO && r.mediaType != ORMEX_MEDIA_AUDIO) return;
  if (r.dataStart < 0 || r.dataStart > r.dataEnd || r.dataEnd > bufferSize) std::abort();
  if (r.dataLength < 0 || r.dataStart + r.dataLength > bufferSize) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t ops = data[0] % (kMaxOps + 1);
  if (size < 1 + ops * kOpSize) return 0;
  const uint8_t* script = data + 1;
  fuzz::FuzzIo file(script + ops * kOpSize, size - 1 - ops * kOpSize);

  ::Demuxer* d = DemuxOpen(file.io(), 0, 0, 0);
  if (!d) {
    // A failed open leaves the caller's read mode or the probe's 0, never 1.
    if (file.mode == 1) std::abort();
    return 0;
  }
  if (file.mode != 1) std::abort();
  const int32_t bufferSize = DemuxGetBufferSize(d);
  if (bufferSize != 376 && bufferSize != 384 && bufferSize != 408) std::abort();
  // Exactly the size asked for, so any write past it is seen.
  std::vector<uint8_t> buffer(size_t(bufferSize), 0);
  PacketRecord record{};
  record.buffer = buffer.data();
  const std::vector<int32_t> pids = PidsOf(reinterpret_cast<ormex::Demuxer*>(d)->fileInfo);

  for (size_t k = 0; k < ops; ++k) {
    const uint8_t* op = script + k * kOpSize;
    const uint8_t arg = op[1];
    const uint8_t* value = op + 2;
    switch (op[0] % 8) {
      case 0:  // a run of reads, all PIDs
        for (int n = 0; n <= arg % 64; ++n) {
          if (!DemuxReadPacket(d, &record, 0)) break;
          CheckRecord(record, bufferSize);
        }
        break;
      case 1:  // a run of reads of one PID
        for (int n = 0; n <= value[5] % 64; ++n) {
          record.pid = PickPid(pids, arg, value);
          if (!DemuxReadPacket(d, &record, 1)) break;
          CheckRecord(record, bufferSize);
        }
        break;
      case 2:  // index seek
        DemuxSeek(d, (arg & 0x80) ? (arg & 1 ? INT64_MAX : INT64_MIN) : Value48(value), 4, 0);
        break;
      case 3:  // time seek on a PID
        DemuxSeek(d, Value48(value), 1, PickPid(pids, arg, value));
        break;
      case 4: {  // extra data
        ExtraData* extra = DemuxGetExtraData(d, PickPid(pids, arg, value));
        if (extra) {
          if (extra->size > 0 && !extra->data) std::abort();
          for (uint32_t i = 0; i < extra->size; ++i) (void)*(volatile uint8_t*)&extra->data[i];
          FreeExtraData(extra);
        }
        break;
      }
      case 5:  // time seek with an extreme target, any PID
        DemuxSeek(d, (arg & 1) ? INT64_MAX - (Value48(value) & 0xFFFFFFFFFF) : INT64_MIN + (Value48(value) & 0xFFFFFFFFFF), 1, 0);
        break;
      case 6:  // any seek mode
        DemuxSeek(d, Value48(value), int32_t(arg) - 2, PickPid(pids, arg, value));
        break;
      case 7:  // any read mode
        record.pid = PickPid(pids, arg, value);
        if (DemuxReadPacket(d, &record, int32_t(value[4]) - 1)) CheckRecord(record, bufferSize);
        break;
    }
    if (file.mode != 1) std::abort();  // every operation gives the mode back
  }
  DemuxClose(d);
  return 0;
}
