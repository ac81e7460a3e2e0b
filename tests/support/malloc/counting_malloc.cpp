// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tests/support/malloc/counting_malloc.h"

#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// Replaces the program's malloc family with wrappers around glibc's __libc_ functions. An
// allocating wrapper asks the refusal hook first, then forwards the call and counts the block it
// got; free and realloc take the old block's usable size off again. The counters and the hook are
// globals shared with the functions tests call. With this macro defined the wrappers are compiled
// out and the counters stay at zero.
#define ORMEX_SANITIZED_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORMEX_SANITIZED_MALLOC 1
#endif
#endif

#ifndef ORMEX_SANITIZED_MALLOC
#include <malloc.h>
#endif

namespace ormex::test {
namespace {

// Plain counters: the programs that count are single-threaded where they
// count, and these must not allocate or lock.
MallocCounts g_counts;
bool (*g_refuse)() = nullptr;

}  // namespace

MallocCounts MallocSnapshot() { return g_counts; }
void MallocResetPeak() { g_counts.peakBytes = g_counts.liveBytes; }
void SetMallocRefusal(bool (*refuse)()) { g_refuse = refuse; }

#ifdef ORMEX_SANITIZED_MALLOC
bool MallocReplaced() { return false; }
#else
bool MallocReplaced() { return true; }
#endif

}  // namespace ormex::test

#ifndef ORMEX_SANITIZED_MALLOC

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

using ormex::test::g_counts;
using ormex::test::g_refuse;

bool Refused() {
  if (!g_refuse || !g_refuse()) return false;
  errno = ENOMEM;
  return true;
}

// Counts the usable size, not the requested one, because free gets only a pointer and must
// subtract the same amount. A null result counts nothing.
void* Added(void* p) {
  if (!p) return p;
  ++g_counts.calls;
  ++g_counts.liveBlocks;
  g_counts.liveBytes += int64_t(malloc_usable_size(p));
  if (g_counts.liveBytes > g_counts.peakBytes) g_counts.peakBytes = g_counts.liveBytes;
  return p;
}

}  // namespace

#define ORMEX_EXPORTED __attribute__((visibility("default")))

extern "C" {

ORMEX_EXPORTED void* malloc(size_t size) { return Refused() ? nullptr : Added(__libc_malloc(size)); }

ORMEX_EXPORTED void* calloc(size_t n, size_t size) { return Refused() ? nullptr : Added(__libc_calloc(n, size)); }

ORMEX_EXPORTED void* realloc(void* old, size_t size) {
  if (!old) return malloc(size);
  // Read before the call, since the old block may be gone afterwards.
  const int64_t before = int64_t(malloc_usable_size(old));
  // glibc frees the block for size 0, so this counts as a free and the hook isn't asked.
  if (size == 0) {
    --g_counts.liveBlocks;
    g_counts.liveBytes -= before;
    return __libc_realloc(old, 0);
  }
  // A refused or failed realloc leaves the old block alive and in place.
  if (Refused()) return nullptr;
  // The number of live blocks stays the same; growing from 24 to 40 usable bytes adds 16.
  void* p = __libc_realloc(old, size);
  if (p) {
    ++g_counts.calls;
    g_counts.liveBytes += int64_t(malloc_usable_size(p)) - before;
    if (g_counts.liveBytes > g_counts.peakBytes) g_counts.peakBytes = g_counts.liveBytes;
  }
  return p;
}

ORMEX_EXPORTED void free(void* p) {
  if (p) {
    --g_counts.liveBlocks;
    g_counts.liveBytes -= int64_t(malloc_usable_size(p));
  }
  __libc_free(p);
}

ORMEX_EXPORTED void* memalign(size_t alignment, size_t size) {
  return Refused() ? nullptr : Added(__libc_memalign(alignment, size));
}

ORMEX_EXPORTED void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

ORMEX_EXPORTED int posix_memalign(void** out, size_t alignment, size_t size) {
  // Rejects an alignment such as 24 (24 & 23 is 16) before the hook is asked, so the call isn't
  // counted there.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1))) return EINVAL;
  void* p = memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

#endif
