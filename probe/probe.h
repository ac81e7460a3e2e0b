// SPDX-License-Identifier: LGPL-2.1-or-later
// The stream probe: describes a transport file read through HostIo.
#pragma once
#include <ormex/codec.h>
#include <ormex/host_io.h>
#include <ormex/media_info.h>
#include "probe/joint_table.h"

namespace ormex {

// The platform functions a probe run calls: the codec manager's video and
// audio inspection (ordinals 200 and 201) and the log sink.
struct ProbeServices {
  CodecInspectFn inspectVideo;
  CodecInspectFn inspectAudio;
  void(ORMEX_CDECL* log)(const char16_t* text);
};

// Returns the finished description (the caller releases it with MFIRelease)
// and writes the packet size and first packet offset through the outputs,
// which may be null. On failure returns null and writes nothing.
// When joints is not null it receives the joint table of each program whose
// time stamps jump (left empty for a file without joints).
MediaFileInfo* ProbeFile(HostIo io, int32_t* packetSize, int32_t* startOffset, JointTable* joints = nullptr);

// The same with the given platform functions in place of Torvan and Kd_Log.
MediaFileInfo* ProbeFileWith(HostIo io, int32_t* packetSize, int32_t* startOffset, const ProbeServices& services,
                             JointTable* joints = nullptr);

}  // namespace ormex
