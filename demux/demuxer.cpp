// SPDX-License-Identifier: LGPL-2.1-or-later
// Construction, open and destruction of a Demuxer.
#include <memory>
#include "demux/demuxer.h"
#include "plugin/pid_lookup.h"
#include "demux/read_mode_guard.h"
#include "probe/probe.h"

namespace ormex {

Demuxer::Demuxer() = default;

Demuxer::~Demuxer() {
  // No host call here: the read mode and the file position stay as they are.
  delete io;
  io = nullptr;
  MFIRelease(fileInfo);
  fileInfo = nullptr;
  packetIndex = 0;
}

// Time seeks stay on while one video or audio stream has a measured
// duration; a seek on an estimated stream is refused on its own.
bool TimeSeeksAllowed(const MediaFileInfo* info) {
  if (!info) return false;
  bool any = false;
  for (int32_t p = 0; p < info->programCount; ++p) {
    const ProgramInfo& program = info->programs[p];
    for (int32_t v = 0; v < program.videoStreamCount; ++v) {
      any = true;
      if (!(program.videoStreams[v].flags & ORMEX_STREAM_DURATION_ESTIMATED)) return true;
    }
    for (int32_t a = 0; a < program.audioStreamCount; ++a) {
      any = true;
      if (!(program.audioStreams[a].flags & ORMEX_STREAM_DURATION_ESTIMATED)) return true;
    }
  }
  return !any;
}

Demuxer* Demuxer::Create(HostIo io) {
  std::unique_ptr<Demuxer> d(new Demuxer());
  if (!d->Open(io)) return nullptr;
  return d.release();
}

int32_t Demuxer::Open(HostIo h) {
  delete io;
  io = nullptr;
  MFIRelease(fileInfo);
  fileInfo = nullptr;
  packetIndex = 0;

  if (!h.handle || !h.seek) return 0;

  // Not restored: after a successful open the host reads in mode 1, after a
  // failed one in mode 0.
  h.setReadMode(h.handle, 0);
  joints = JointTable();
  fileInfo = ProbeFile(h, &packetSize, &startOffset, &joints);
  if (!fileInfo) return 0;

  seekEnabled = TimeSeeksAllowed(fileInfo) ? 1 : 0;

  packetIndex = 0;
  // Until the open is complete, a failure hands back the 0 the probe left.
  ReadModeGuard<> playback(&h, 1);
  h.seek(h.handle, int64_t(startOffset), 0);
  io = new HostIo(h);
  BindDescription();
  playback.Keep();
  return 1;
}

// The lookup table mirrors FindStreamByPid: programs in order, video before
// audio, the first record of a PID wins. Its storage is reserved here once,
// so reading and seeking never allocate for it.
void Demuxer::BindDescription() {
  for (const PidStream& e : pidStreams_)
    if (e.pid < kPids) entryOf_[e.pid] = nullptr;
  pidStreams_.clear();
  boundInfo_ = fileInfo;
  if (!fileInfo) return;
  size_t streams = 0;
  for (int32_t p = 0; p < fileInfo->programCount; ++p)
    streams += size_t(fileInfo->programs[p].videoStreamCount) + size_t(fileInfo->programs[p].audioStreamCount);
  pidStreams_.reserve(streams);  // the table points into it
  auto add = [this](StreamInfo* s) {
    const uint32_t pid = s->pid & 0xFFFF;
    if (EntryFor(pid)) return;
    pidStreams_.push_back(PidStream{pid, s, FreshPesState()});
    // A PID past 13 bits is in no packet: it keeps its entry for lookups
    // by the host's PID, but is not in the table.
    if (pid < kPids) entryOf_[pid] = &pidStreams_.back();
  };
  for (int32_t p = 0; p < fileInfo->programCount; ++p) {
    ProgramInfo& program = fileInfo->programs[p];
    for (int32_t v = 0; v < program.videoStreamCount; ++v) add(&program.videoStreams[v]);
    for (int32_t a = 0; a < program.audioStreamCount; ++a) add(&program.audioStreams[a]);
  }
}

// A demuxer whose description was set by hand binds on first use; binding
// allocates, and a failure is the caller's failure value.
bool Demuxer::BindGuarded() {
  try {
    BindDescription();
    return true;
  } catch (...) {
    pidStreams_.clear();
    for (PidStream*& e : entryOf_) e = nullptr;
    boundInfo_ = nullptr;
    return false;
  }
}

Demuxer::PidStream* Demuxer::EntryFor(uint32_t pid) {
  pid &= 0xFFFF;
  if (pid < kPids) return EntryOfPacketPid(pid);
  for (PidStream& e : pidStreams_)
    if (e.pid == pid) return &e;
  return nullptr;
}

PesHeaderState* Demuxer::PesStateFor(uint32_t pid) {
  if (boundInfo_ != fileInfo) BindDescription();
  PidStream* e = EntryFor(pid);
  return e ? &e->pes : nullptr;
}

void Demuxer::ResetStreamState() {
  for (PidStream& e : pidStreams_) e.pes = FreshPesState();
  continuity.clear();
}

}  // namespace ormex
