// malloc and friends for the whole program, on glibc's own allocator, with a
// failure on demand and a count of the blocks alive. Left out where a
// sanitizer owns malloc.
#include <cerrno>
#include <cstddef>
#include "tests/robustness/injection/injection.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORMEX_SANITIZED_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORMEX_SANITIZED_MALLOC 1
#endif
#endif

namespace ormex::test {
namespace {

FailingCalls g_allocations;
int64_t g_live = 0;

}  // namespace

FailingCalls& Allocations() { return g_allocations; }
int64_t LiveBlocks() { return g_live; }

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

using ormex::test::g_allocations;
using ormex::test::g_live;

void* Counted(void* p) {
  if (p) ++g_live;
  return p;
}

void* Refused() {
  errno = ENOMEM;
  return nullptr;
}

}  // namespace

#define ORMEX_EXPORTED __attribute__((visibility("default")))

extern "C" {

ORMEX_EXPORTED void* malloc(size_t size) {
  return g_allocations.NextFails() ? Refused() : Counted(__libc_malloc(size));
}

ORMEX_EXPORTED void* calloc(size_t n, size_t size) {
  return g_allocations.NextFails() ? Refused() : Counted(__libc_calloc(n, size));
}

ORMEX_EXPORTED void* realloc(void* old, size_t size) {
  if (!old) return malloc(size);
  if (size == 0) {
    --g_live;
    return __libc_realloc(old, 0);
  }
  // A failed realloc leaves the old block alive and in place.
  return g_allocations.NextFails() ? Refused() : __libc_realloc(old, size);
}

ORMEX_EXPORTED void free(void* p) {
  if (p) --g_live;
  __libc_free(p);
}

ORMEX_EXPORTED void* memalign(size_t alignment, size_t size) {
  return g_allocations.NextFails() ? Refused() : Counted(__libc_memalign(alignment, size));
}

ORMEX_EXPORTED void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

ORMEX_EXPORTED int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

#endif
