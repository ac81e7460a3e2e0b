// SPDX-License-Identifier: LGPL-2.1-or-later
// ProbeFile: set-up, packet size and first packet, the phases in their fixed
// order, and the two ways out.
#include <algorithm>
#include <cstring>
#include <memory>
#include "demux/read_mode_guard.h"
#include "probe/probe.h"
#include "probe/probe_context.h"
#include "ts/fourcc.h"

namespace ormex {
namespace {

constexpr int kMinSyncRun = 10;

// A file shorter than the span asked for is judged on the bytes it has: the
// zeros after its end would otherwise break every sync run.
int SearchSpan(const ProbeContext& c, int span) {
  return c.bytesAtStart > 0 && c.bytesAtStart < span ? c.bytesAtStart : span;
}

// Picks the stride from the first 20480 bytes; ties go to the smaller one.
// A larger stride wins only with a longer run, so its runs are looked for
// only where one could be longer than the best so far (in a clean 188-byte
// file nowhere: it holds more packets than 192- or 204-byte units would fit).
void ChoosePacketSize(ProbeContext& c) {
  const uint8_t* buf = c.buffer;
  const int span = SearchSpan(c, kStrideSearchBytes);
  const uint8_t* p188 = nullptr;
  const uint8_t* p192 = nullptr;
  const uint8_t* p204 = nullptr;
  const int c188 = CountSyncRun(buf, span, 188, &p188);
  const int c192 = CountSyncRunLongerThan(buf, span, 192, c188, &p192);
  const int c204 = CountSyncRunLongerThan(buf, span, 204, std::max(c188, c192), &p204);
  c.stride = 0;
  if (c188 >= kMinSyncRun) {
    c.stride = 188;
    c.startOffset = int32_t(p188 - buf);
  }
  if (c192 >= kMinSyncRun && c192 > c188) {
    c.stride = 192;
    c.startOffset = int32_t(p192 - buf);
  }
  if (c204 >= kMinSyncRun && c204 > c188 && c204 > c192) {
    c.stride = 204;
    c.startOffset = int32_t(p204 - buf);
  }
}

// A 0x47 inside the first packet may head the real grid (the chosen one then
// being an accident of the payload): it wins only when the whole buffer's
// run is more than three times its run in the first 20480 bytes.
void CheckRivalGrid(ProbeContext& c) {
  const uint8_t* buf = c.buffer;
  const int stride = c.stride;
  const int span = SearchSpan(c, kStrideSearchBytes);
  const int whole = SearchSpan(c, kProbeBufferSize);
  for (int k = 1; k < stride; ++k) {
    const int candidate = c.startOffset + k;
    if (buf[candidate] != kSyncByte) continue;
    const uint8_t* first = nullptr;
    const int n = CountSyncRun(buf + candidate, span - c.startOffset - k, stride, &first);
    if (n < kMinSyncRun || first != buf + candidate) continue;
    const uint8_t* q = nullptr;
    const int m = CountSyncRun(buf, whole, stride, &q);
    if (m > 3 * n) {
      c.startOffset = int32_t(q - buf);
      return;
    }
  }
}

// The start of the file, from byte 0, and its size.
void SetUp(ProbeContext& c) {
  c.io.seek(c.io.handle, 0, 0);
  const int32_t got = c.io.read(c.io.handle, c.buffer, kProbeBufferSize);
  c.bytesAtStart = got < 0 ? 0 : got > kProbeBufferSize ? kProbeBufferSize : got;
  // What the read did not deliver is zero (never a sync byte); the bytes it
  // did deliver need no clearing first.
  std::memset(c.buffer + c.bytesAtStart, 0, size_t(kProbeBufferSize - c.bytesAtStart));
  c.fileSize = c.io.size(c.io.handle);
}

// The phases once the packet size is known; false when no program is left.
bool RunPhases(ProbeContext& c) {
  AcquirePat(c);
  if (c.info->programCount > 0) AcquirePmts(c);
  if (!c.info) return false;  // rebuild 1 failed
  c.info->containerFourCC = kFourCCTs;
  if (c.info->programCount <= 1) DiscoverPesStreams(c);
  if (c.info->programCount == 0) return false;
  InspectCodecs(c);
  FindFirstTimestamps(c);
  FindLastTimestamps(c);
  FindJoints(c);
  c.info = DropStreamsWithoutTimestamps(c.info);
  if (!c.info || c.info->programCount == 0) return false;
  DeriveTimes(c.info);
  return true;
}

}  // namespace

void LogLostSync(const ProbeContext& c) { c.services->log(u"[Ormex] Error Block '0x47 != buf[0]'"); }

MediaFileInfo* ProbeFileWith(HostIo io, int32_t* packetSize, int32_t* startOffset, const ProbeServices& services,
                             JointTable* joints) {
  if (joints) joints->programs.clear();
  if (!io.read || !io.seek) return nullptr;

  ProbeContext c{};
  c.io = io;
  c.services = &services;
  c.joints = joints;
  c.info = MFICreate();
  if (!c.info) return nullptr;
  // From here on every way out gives the host back its read mode.
  ReadModeGuard<> scanning(&io, 0);

  std::unique_ptr<uint8_t[]> buffer;
  bool found = false;
  try {
    buffer.reset(new uint8_t[kProbeBufferSize]);  // SetUp clears what the first read leaves
    c.buffer = buffer.get();
    SetUp(c);
    ChoosePacketSize(c);
    if (c.stride != 0) {
      CheckRivalGrid(c);
      found = RunPhases(c);
    }
    if (found) SeekToStart(c);
  } catch (...) {
    // An allocation that failed in a phase fails the probe like any other
    // reason; nothing may escape with the description still held.
    found = false;
  }
  buffer.reset();
  c.codecStates.clear();
  if (!found) {
    if (joints) joints->programs.clear();
    MFIRelease(c.info);
    return nullptr;
  }
  if (packetSize) *packetSize = c.stride;
  if (startOffset) *startOffset = c.startOffset;
  return c.info;
}

MediaFileInfo* ProbeFile(HostIo io, int32_t* packetSize, int32_t* startOffset, JointTable* joints) {
  const ProbeServices platform{&TorvanInspectVideo, &TorvanInspectAudio, &KdLogWrite};
  return ProbeFileWith(io, packetSize, startOffset, platform, joints);
}

}  // namespace ormex
