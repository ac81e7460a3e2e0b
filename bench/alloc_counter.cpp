/*
 * Replaces the C allocation functions with wrappers that forward to glibc's __libc_ entry points
 * and keep running totals. Sizes come from malloc_usable_size at both allocation and release, so
 * the live figure balances without a header or table per block. Null results leave the totals
 * alone.
 */
#include "bench/alloc_counter.h"

#include <cerrno>
#include <cstddef>
#include <malloc.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// Plain counters: the benchmark is single-threaded and these must not
// allocate or lock.
uint64_t g_calls = 0;
int64_t g_live = 0;
int64_t g_peak = 0;

inline void Added(void* p) {
  if (!p) return;
  ++g_calls;
  g_live += int64_t(malloc_usable_size(p));
  if (g_live > g_peak) g_peak = g_live;
}

inline void Removed(void* p) {
  if (p) g_live -= int64_t(malloc_usable_size(p));
}

}  // namespace

namespace ormex::bench {

AllocStats AllocSnapshot() {
  AllocStats s;
  s.calls = g_calls;
  s.live = g_live;
  s.peak = g_peak;
  return s;
}

void AllocResetPeak() { g_peak = g_live; }

}  // namespace ormex::bench

extern "C" {

void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  Added(p);
  return p;
}

void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  Added(p);
  return p;
}

void* realloc(void* old, size_t size) {
  // Taken before the call, because realloc may free the old block and its size cannot be asked for
  // afterwards.
  const int64_t before = old ? int64_t(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, size);
  if (p) {
    ++g_calls;
    g_live += int64_t(malloc_usable_size(p)) - before;
    if (g_live > g_peak) g_peak = g_live;
  } else if (old && size == 0) {
    // Null with size 0 means the old block was freed; null with a nonzero size leaves it
    // allocated, so live stays.
    g_live -= before;
  }
  return p;
}

void free(void* p) {
  // Removed has to read the size while the block is still allocated.
  Removed(p);
  __libc_free(p);
}

void* memalign(size_t align, size_t size) {
  void* p = __libc_memalign(align, size);
  Added(p);
  return p;
}

void* aligned_alloc(size_t align, size_t size) { return memalign(align, size); }

int posix_memalign(void** out, size_t align, size_t size) {
  if (align < sizeof(void*) || (align & (align - 1))) return EINVAL;
  void* p = memalign(align, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
