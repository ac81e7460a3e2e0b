// ProbeFile: set-up, packet size and first packet, the phases in their fixed
// order, and the two ways out.
#include <memory>
#include <new>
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
void ChoosePacketSize(ProbeContext& c) {
  const uint8_t* buf = c.buffer;
  const int span = SearchSpan(c, kStrideSearchBytes);
  const uint8_t* p188 = nullptr;
  const uint8_t* p192 = nullptr;
  const uint8_t* p204 = nullptr;
  const int c188 = CountSyncRun(buf, span, 188, &p188);
  const int c192 = CountSyncRun(buf, span, 192, &p192);
  const int c204 = CountSyncRun(buf, span, 204, &p204);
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
  const int32_t got = c.io.read(c.io.handle, c.buffer, kProbeBufferSize);  // a short file leaves zeros
  c.bytesAtStart = got < 0 ? 0 : got > kProbeBufferSize ? kProbeBufferSize : got;
  c.fileSize = c.io.size(c.io.handle);
}

void ReleaseAll(ProbeContext& c, int32_t savedReadMode) {
  MFIRelease(c.info);
  c.info = nullptr;
  c.io.setReadMode(c.io.handle, savedReadMode);
}

// The phases once the packet size is known; false when no program is left.
bool RunPhases(ProbeContext& c) {
  AcquirePat(c);
  if (c.info->programCount > 0) AcquirePmts(c);
  c.info->containerFourCC = kFourCCTs;
  if (c.info->programCount <= 1) DiscoverPesStreams(c);
  if (c.info->programCount == 0) return false;
  InspectCodecs(c);
  FindFirstTimestamps(c);
  FindLastTimestamps(c);
  c.info = DropStreamsWithoutTimestamps(c.info);
  if (c.info->programCount == 0) return false;
  DeriveTimes(c.info);
  return true;
}

}  // namespace

void LogLostSync(const ProbeContext& c) { c.services->log(u"[Ormex] Error Block '0x47 != buf[0]'"); }

MediaFileInfo* ProbeFileWith(HostIo io, int32_t* packetSize, int32_t* startOffset, const ProbeServices& services) {
  if (!io.read || !io.seek) return nullptr;

  ProbeContext c{};
  c.io = io;
  c.services = &services;
  c.info = MFICreate();
  if (!c.info) return nullptr;
  const int32_t savedReadMode = io.setReadMode(io.handle, 0);

  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kProbeBufferSize]());
  if (!buffer) {
    ReleaseAll(c, savedReadMode);
    return nullptr;
  }
  c.buffer = buffer.get();

  bool found = false;
  try {
    SetUp(c);
    ChoosePacketSize(c);
    if (c.stride != 0) {
      CheckRivalGrid(c);
      found = RunPhases(c);
    }
  } catch (const std::bad_alloc&) {
    found = false;
  }
  if (!found) {
    c.codecStates.clear();
    ReleaseAll(c, savedReadMode);
    return nullptr;
  }

  SeekToStart(c);
  buffer.reset();
  if (packetSize) *packetSize = c.stride;
  if (startOffset) *startOffset = c.startOffset;
  io.setReadMode(io.handle, savedReadMode);
  c.codecStates.clear();
  return c.info;
}

MediaFileInfo* ProbeFile(HostIo io, int32_t* packetSize, int32_t* startOffset) {
  const ProbeServices platform{&TorvanInspectVideo, &TorvanInspectAudio, &KdLogWrite};
  return ProbeFileWith(io, packetSize, startOffset, platform);
}

}  // namespace ormex
