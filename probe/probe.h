// The stream probe: describes a transport file read through HostIo.
#pragma once
#include <ormex/host_io.h>
#include <ormex/media_info.h>

namespace ormex {

// Returns the finished description (the caller releases it with MFIRelease)
// and writes the packet size and first packet offset through the outputs,
// which may be null. On failure returns null and writes nothing.
MediaFileInfo* ProbeFile(HostIo io, int32_t* packetSize, int32_t* startOffset);

}  // namespace ormex
