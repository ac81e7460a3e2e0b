// SPDX-License-Identifier: LGPL-2.1-or-later
// Adaptation-field size, the in-memory sync-run test and the two block
// searches that find packet starts in the file through HostIo.
#include "ts/packet.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
int64_t ReadBlockBefore(HostIo io, uint8_t* block, int size, int32_t* delivered) {
  std::memset(block, 0, size);
  io.seek(io.handle, -int64_t(size), 1);
  int32_t got = io.read(io.handle, block, size);
  if (got < 0) got = 0;
  *delivered = got;
  int64_t end = io.tell(io.handle);
  return end < 0 ? -1 : end - got;
}

// A block read where the block before it was, with as many bytes: the step
// between them went nowhere (a seek before byte 0 that failed, a read at the
// end of the file that delivered nothing), so the host stands where it stood
// after that block and every later block of the search would be this one
// again. The search then ends on it as on the last block of its budget.
struct RepeatWatch {
  int64_t start = -1;
  int32_t delivered = -1;
  bool Repeats(int64_t blockStart, int32_t got) {
    const bool same = blockStart >= 0 && blockStart == start && got == delivered;
    start = blockStart;
    delivered = got;
    return same;
  }
};

}  // namespace

namespace {

// The number of sync bytes every stride after a candidate to the end of the
// buffer, or -1 when one of them is missing.
int RunFrom(const uint8_t* buffer, int length, int stride, int i) {
  int count = 0;
  for (int at = i + stride; at < length; at += stride) {
    if (buffer[at] != kSyncByte) return -1;
    ++count;
  }
  return count;
}

}  // namespace

int CountSyncRun(const uint8_t* buffer, int length, int stride, const uint8_t** sync) {
  return CountSyncRunLongerThan(buffer, length, stride, 0, sync);
}

int CountSyncRunLongerThan(const uint8_t* buffer, int length, int stride, int shorter, const uint8_t** sync) {
  if (buffer == nullptr || length <= 0 || stride <= 0) return 0;
  // A candidate needs a sync byte one stride further on: 64 candidates at a
  // time are tested for that pair, and only those that pass are walked.
  // Most buffers searched hold no pair at all at a wrong stride. A start
  // after length - 1 - (shorter + 1) * stride has room for no more than
  // shorter further sync bytes.
  int candidates = length - stride;  // offsets i with i + stride < length
  if (shorter > 0) {
    const int64_t last = int64_t(length) - 1 - (int64_t(shorter) + 1) * stride;  // the latest start still long enough
    if (last < 0) return 0;
    if (last + 1 < candidates) candidates = int(last + 1);
  }
  int i = 0;
#if defined(__SSE2__)
  const __m128i syncBytes = _mm_set1_epi8(char(kSyncByte));
  // Byte j of the result is all ones when offsets i + j and i + j + stride
  // both hold a sync byte.
  auto pairsAt = [&](int at) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + at + stride));
    return _mm_and_si128(_mm_cmpeq_epi8(here, syncBytes), _mm_cmpeq_epi8(next, syncBytes));
  };
  for (; i + 64 <= candidates; i += 64) {
    const __m128i p[4] = {pairsAt(i), pairsAt(i + 16), pairsAt(i + 32), pairsAt(i + 48)};
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(p[0], p[1]), _mm_or_si128(p[2], p[3]))) == 0) continue;
    for (int q = 0; q < 4; ++q) {
      for (unsigned pairs = unsigned(_mm_movemask_epi8(p[q])); pairs != 0; pairs &= pairs - 1) {
        const int at = i + 16 * q + __builtin_ctz(pairs);
        const int count = RunFrom(buffer, length, stride, at);
        if (count > 0) {
          if (sync != nullptr) *sync = buffer + at;
          return count;
        }
      }
    }
  }
#endif
  for (; i < candidates; ++i) {
    if (buffer[i] != kSyncByte || buffer[i + stride] != kSyncByte) continue;
    const int count = RunFrom(buffer, length, stride, i);
    if (count > 0) {
      if (sync != nullptr) *sync = buffer + i;
      return count;
    }
  }
  return 0;
}

int64_t ScanForSync(int stride, uint8_t forward, HostIo io) { return ScanForSync(stride, forward, io, nullptr); }

int64_t ScanForSync(int stride, uint8_t forward, HostIo io, int64_t* leftAt) {
  uint8_t block[kScanBlock];
  const int64_t step = forward ? kScanBlock : -kScanBlock;
  if (forward) io.seek(io.handle, kScanBlock, 1);

  int64_t start = -1;
  int count = 0;
  const uint8_t* sync = nullptr;
  RepeatWatch watch;
  int32_t got = 0;
  for (int n = 0; n < kScanBlocks; ++n) {
    start = ReadBlockBefore(io, block, kScanBlock, &got);
    count = CountSyncRun(block, kScanBlock, stride, &sync);
    if (count > 3) break;
    if (n + 1 == kScanBlocks) break;  // the last block may still pass with exactly 3
    if (watch.Repeats(start, got)) break;  // ... and so may a block the search cannot leave
    io.seek(io.handle, step, 1);
  }
  if (leftAt) *leftAt = start < 0 ? -1 : start + got;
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
    int32_t got = 0;
    start = ReadBlockBefore(io, block, kLastBlock, &got);
    count = CountSyncRun(block, kLastBlock, stride, &sync);
    if (count > 3) break;
    if (io.seek(io.handle, -kCoarseStep, 1) < 0) break;
  }
  if (count < 3) return -1;

  // Walk down the 10 MiB above the coarse find, block by block; the find
  // itself is the last block of the walk.
  io.seek(io.handle, kCoarseStep - kLastBlock, 1);
  RepeatWatch watch;
  for (int n = 0; n < kFineBlocks; ++n) {
    int32_t got = 0;
    start = ReadBlockBefore(io, block, kLastBlock, &got);
    count = CountSyncRun(block, kLastBlock, stride, &sync);
    if (count > 3) break;
    if (n + 1 == kFineBlocks) break;
    if (watch.Repeats(start, got)) break;
    io.seek(io.handle, -int64_t(kLastBlock), 1);
  }
  if (count < 3 || start < 0) return -1;
  return start + (sync - block) + int64_t(count - 1) * stride;
}

}  // namespace ormex
