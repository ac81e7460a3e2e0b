// PID lookups over a media description, shared by the demuxer and the probe.
#pragma once
#include <ormex/media_info.h>

namespace ormex {

// Programs in order, video before audio in each; subpictures never. The PID
// is compared as a 16-bit value. A null description gives null.
StreamInfo* FindStreamByPid(const MediaFileInfo* info, uint32_t pid);

// StreamInfo.mediaType of the stream, else 1 for PID 0xBF, else 0.
int32_t StreamKindOfPid(const MediaFileInfo* info, uint32_t pid);

}  // namespace ormex
