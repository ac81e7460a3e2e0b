// Adaptation-field size, the in-memory sync-run test and the two block
// searches that find packet starts in the file through HostIo.
#include "ts/packet.h"

#include <cstring>

#include "ts/scan_budgets.h"

namespace ormex {

namespace {

constexpr int kScanBlock = 1024;
constexpr int kScanBlocks = budget::kScan.syncScanBlocks;
constexpr int kLastBlock = 2048;
constexpr int kCoarseBlocks = budget::kScan.lastSyncCoarseBlocks;
constexpr int64_t kCoarseStep = budget::kScan.lastSyncCoarseStep();  // 10 MiB in normal builds
constexpr int kFineBlocks = budget::kScan.lastSyncFineBlocks;

// Reads one block ending at the current position into a zeroed buffer and
// returns the file position of its first byte, or -1 when tell fails. The
// start is taken from what the read delivered, so a block cut short by the
// end of the file is still placed where its bytes came from.
int64_t ReadBlockBefore(HostIo io, uint8_t* block, int size) {
  std::memset(block, 0, size);
  io.seek(io.handle, -int64_t(size), 1);
  int32_t got = io.read(io.handle, block, size);
  if (got < 0) got = 0;
  int64_t end = io.tell(io.handle);
  return end < 0 ? -1 : end - got;
}

}  // namespace

int AdaptationFieldSize(const uint8_t* packet) {
  if (packet == nullptr || !HasAdaptationField(packet)) return 0;
  return packet[4] + 1;
}

int AdaptationFieldSize(const PacketRecord* record) {
  if (record == nullptr) return 0;
  return AdaptationFieldSize(record->buffer);
}

int CountSyncRun(const uint8_t* buffer, int length, int stride, const uint8_t** sync) {
  if (buffer == nullptr || length <= 0 || stride <= 0) return 0;
  for (int i = 0; i + stride < length; ++i) {
    // Candidates are the 0x47 bytes only; most blocks searched hold none.
    const void* next = std::memchr(buffer + i, kSyncByte, size_t(length - stride - i));
    if (next == nullptr) break;
    i = int(static_cast<const uint8_t*>(next) - buffer);
    int count = 0;
    int at = i + stride;
    while (at < length && buffer[at] == kSyncByte) {
      ++count;
      at += stride;
    }
    if (at >= length) {
      if (sync != nullptr) *sync = buffer + i;
      return count;
    }
  }
  return 0;
}

int64_t ScanForSync(int stride, uint8_t forward, HostIo io) {
  uint8_t block[kScanBlock];
  const int64_t step = forward ? kScanBlock : -kScanBlock;
  if (forward) io.seek(io.handle, kScanBlock, 1);

  int64_t start = -1;
  int count = 0;
  const uint8_t* sync = nullptr;
  for (int n = 0; n < kScanBlocks; ++n) {
    start = ReadBlockBefore(io, block, kScanBlock);
    count = CountSyncRun(block, kScanBlock, stride, &sync);
    if (count > 3) break;
    if (n + 1 == kScanBlocks) break;  // the last block may still pass with exactly 3
    io.seek(io.handle, step, 1);
  }
  if (count < 3 || start < 0) return -1;

  int64_t offset = sync - block;
  if (!forward) offset += int64_t(count) * stride;
  return start + offset;
}

int64_t FindLastSyncBefore(int64_t position, int stride, HostIo io) {
  uint8_t block[kLastBlock];
  int64_t rounded = position - (position % kLastBlock + kLastBlock) % kLastBlock;
  io.seek(io.handle, rounded, 0);

  int64_t start = -1;
  int count = 0;
  const uint8_t* sync = nullptr;
  for (int n = 0; n < kCoarseBlocks; ++n) {
    start = ReadBlockBefore(io, block, kLastBlock);
    count = CountSyncRun(block, kLastBlock, stride, &sync);
    if (count > 3) break;
    if (io.seek(io.handle, -kCoarseStep, 1) < 0) break;
  }
  if (count < 3) return -1;

  // Walk down the 10 MiB above the coarse find, block by block; the find
  // itself is the last block of the walk.
  io.seek(io.handle, kCoarseStep - kLastBlock, 1);
  for (int n = 0; n < kFineBlocks; ++n) {
    start = ReadBlockBefore(io, block, kLastBlock);
    count = CountSyncRun(block, kLastBlock, stride, &sync);
    if (count > 3) break;
    if (n + 1 == kFineBlocks) break;
    io.seek(io.handle, -int64_t(kLastBlock), 1);
  }
  if (count < 3 || start < 0) return -1;
  return start + (sync - block) + int64_t(count - 1) * stride;
}

}  // namespace ormex
