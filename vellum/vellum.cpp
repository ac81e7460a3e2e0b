// SPDX-License-Identifier: LGPL-2.1-or-later
// Our media description library: allocates descriptions, appends programs and
// streams to arrays that grow, and frees everything on release. Every record
// handed out is zero-filled apart from the values passed in.
#include <cstdlib>
#include <cstring>
#include <new>
#include <ormex/media_info.h>

namespace {

// Arrays grow to the next power of two, so appending costs amortised O(1);
// the capacity follows from the count, which the record already holds.
int32_t CapacityFor(int32_t count) {
  int32_t cap = 4;
  while (cap < count) cap *= 2;
  return cap;
}

// Appends one zeroed element to array (count elements of size bytes).
// Returns the new element or null when memory runs out.
template <typename T>
T* Append(T*& array, int32_t& count) {
  if (count < 0) return nullptr;
  if (count == 0 || count == CapacityFor(count)) {
    size_t cap = size_t(CapacityFor(count + 1));
    if (cap > SIZE_MAX / sizeof(T)) return nullptr;
    void* grown = std::realloc(array, cap * sizeof(T));
    if (!grown) return nullptr;
    array = static_cast<T*>(grown);
  }
  T* element = &array[count];
  std::memset(static_cast<void*>(element), 0, sizeof(T));
  ++count;
  return element;
}

}  // namespace

extern "C" {

VELLUM_API MediaFileInfo* ORMEX_CDECL MFICreate(void) {
  return static_cast<MediaFileInfo*>(std::calloc(1, sizeof(MediaFileInfo)));
}

VELLUM_API ProgramInfo* ORMEX_CDECL MFIAddProgram(MediaFileInfo* info, uint32_t number, uint32_t pmtPid) {
  if (!info) return nullptr;
  ProgramInfo* p = Append(info->programs, info->programCount);
  if (!p) return nullptr;
  p->programNumber = number;
  p->pmtPid = pmtPid;
  return p;
}

VELLUM_API StreamInfo* ORMEX_CDECL MFIAddStream(ProgramInfo* program, uint32_t mediaType, uint32_t pid,
                                                uint32_t fourCC) {
  if (!program) return nullptr;
  StreamInfo* s = nullptr;
  if (mediaType == ORMEX_MEDIA_VIDEO)
    s = Append(program->videoStreams, program->videoStreamCount);
  else if (mediaType == ORMEX_MEDIA_AUDIO)
    s = Append(program->audioStreams, program->audioStreamCount);
  if (!s) return nullptr;
  s->mediaType = mediaType;
  s->pid = pid;
  s->fourCC = fourCC;
  return s;
}

VELLUM_API SubPicStreamInfo* ORMEX_CDECL MFIAddSubPicStream(ProgramInfo* program, uint32_t mediaType, uint32_t pid,
                                                           uint32_t fourCC) {
  if (!program) return nullptr;
  SubPicStreamInfo* s = Append(program->subPicStreams, program->subPicStreamCount);
  if (!s) return nullptr;
  s->mediaType = mediaType;
  s->pid = pid;
  s->fourCC = fourCC;
  return s;
}

VELLUM_API void ORMEX_CDECL MFIRelease(MediaFileInfo* info) {
  if (!info) return;
  for (int32_t i = 0; i < info->programCount; ++i) {
    ProgramInfo& p = info->programs[i];
    std::free(p.videoStreams);
    std::free(p.audioStreams);
    std::free(p.subPicStreams);
  }
  std::free(info->programs);
  std::free(info);
}

VELLUM_API ExtraData* ORMEX_CDECL MallocExtraData(void) {
  return static_cast<ExtraData*>(std::calloc(1, sizeof(ExtraData)));
}

VELLUM_API void* ORMEX_CDECL KdMalloc(uint32_t size) { return std::malloc(size ? size : 1); }

VELLUM_API void ORMEX_CDECL FreeExtraData(ExtraData* extra) {
  if (!extra) return;
  std::free(extra->data);
  std::free(extra);
}

}  // extern "C"
