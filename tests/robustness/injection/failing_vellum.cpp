// SPDX-License-Identifier: LGPL-2.1-or-later
// Vellum's functions for the whole program: each forwards to the real
// library (opened by path) unless it is the call chosen to fail, which
// returns null as the library would when out of memory.
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <ormex/media_info.h>
#include "tests/robustness/injection/injection.h"

namespace ormex::test {
namespace {

// The wrappers below define these same names, so the real functions can be reached only through
// pointers; a plain call to MFICreate here would call the wrapper again. decltype ties each
// pointer to the header's signature.
struct RealVellum {
  decltype(&MFICreate) create;
  decltype(&MFIAddProgram) addProgram;
  decltype(&MFIAddStream) addStream;
  decltype(&MFIAddSubPicStream) addSubPicStream;
  decltype(&MFIRelease) release;
  decltype(&MallocExtraData) mallocExtraData;
  decltype(&KdMalloc) kdMalloc;
  decltype(&FreeExtraData) freeExtraData;
};

template <typename Fn>
void Bind(void* library, const char* name, Fn* to) {
  *to = reinterpret_cast<Fn>(dlsym(library, name));
  // Stops at startup with the name, rather than on a null call in the middle of a sweep.
  if (!*to) {
    std::fprintf(stderr, "failing_vellum: %s missing from %s\n", name, ORMEX_VELLUM_PATH);
    std::abort();
  }
}

// Bound before main, so that no lookup allocates while a test counts.
const RealVellum& Real() {
  static const RealVellum real = [] {
    // RTLD_LOCAL keeps the library's symbols out of global lookup, so they are found only through
    // this handle. It is never closed, as the bound pointers must stay valid.
    void* library = dlopen(ORMEX_VELLUM_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      std::fprintf(stderr, "failing_vellum: %s\n", dlerror());
      std::abort();
    }
    RealVellum r{};
    Bind(library, "MFICreate", &r.create);
    Bind(library, "MFIAddProgram", &r.addProgram);
    Bind(library, "MFIAddStream", &r.addStream);
    Bind(library, "MFIAddSubPicStream", &r.addSubPicStream);
    Bind(library, "MFIRelease", &r.release);
    Bind(library, "MallocExtraData", &r.mallocExtraData);
    Bind(library, "KdMalloc", &r.kdMalloc);
    Bind(library, "FreeExtraData", &r.freeExtraData);
    return r;
  }();
  return real;
}
[[maybe_unused]] const RealVellum& g_bound = Real();

FailingCalls g_calls;
// Successful creates minus non-null releases; tests compare its value before and after a run.
int64_t g_descriptions = 0;

}  // namespace

FailingCalls& VellumCalls() { return g_calls; }
int64_t LiveDescriptions() { return g_descriptions; }

}  // namespace ormex::test

using ormex::test::g_calls;
using ormex::test::Real;

extern "C" {

MediaFileInfo* ORMEX_CDECL MFICreate(void) {
  const bool fail = g_calls.NextFails();
  // Marked even when refused, and after NextFails. The sweeps take MarkAt(1) as the first rebuild,
  // from which a failure must give null or the clean description.
  g_calls.Mark();
  if (fail) return nullptr;
  MediaFileInfo* info = Real().create();
  if (info) ++ormex::test::g_descriptions;
  return info;
}

ProgramInfo* ORMEX_CDECL MFIAddProgram(MediaFileInfo* info, uint32_t number, uint32_t pmtPid) {
  // A refused call never reaches the library, so info stays as it was.
  return g_calls.NextFails() ? nullptr : Real().addProgram(info, number, pmtPid);
}

StreamInfo* ORMEX_CDECL MFIAddStream(ProgramInfo* program, uint32_t mediaType, uint32_t pid, uint32_t fourCC) {
  return g_calls.NextFails() ? nullptr : Real().addStream(program, mediaType, pid, fourCC);
}

SubPicStreamInfo* ORMEX_CDECL MFIAddSubPicStream(ProgramInfo* program, uint32_t mediaType, uint32_t pid,
                                                 uint32_t fourCC) {
  return g_calls.NextFails() ? nullptr : Real().addSubPicStream(program, mediaType, pid, fourCC);
}

void ORMEX_CDECL MFIRelease(MediaFileInfo* info) {
  // Null is forwarded but not counted: releasing the result of a refused create must not take the
  // count below its start.
  if (info) --ormex::test::g_descriptions;
  Real().release(info);
}

ExtraData* ORMEX_CDECL MallocExtraData(void) { return g_calls.NextFails() ? nullptr : Real().mallocExtraData(); }

// Numbered apart from MallocExtraData, so a sweep can grant the record and refuse its block.
void* ORMEX_CDECL KdMalloc(uint32_t size) { return g_calls.NextFails() ? nullptr : Real().kdMalloc(size); }

// Returns nothing that could fail, so it takes no number in the sweep.
void ORMEX_CDECL FreeExtraData(ExtraData* extra) { Real().freeExtraData(extra); }

}  // extern "C"
