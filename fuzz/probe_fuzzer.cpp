// SPDX-License-Identifier: LGPL-2.1-or-later
// The probe over a whole fuzzer-made file: a description or null, the host's
// read mode given back, and a description whose counts match its arrays and
// whose figures are the finished ones (durations finite and not negative,
// start offsets from the program's earliest stream, the first audio PID).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ormex/media_info.h>
#include "tests/support/memory_io.h"
#include "fuzz/psi_mutator.h"
#include "probe/probe.h"
#include "ts/fourcc.h"

using namespace ormex;

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

bool GoodDuration(double d) { return std::isfinite(d) && d >= 0.0; }

// Touches every field read here, so ASan sees a count that outgrows its array.
void CheckStream(const StreamInfo& s, uint32_t mediaType, int64_t earliest) {
  Require(s.mediaType == mediaType);
  Require(s.pid <= 0x1FFF);
  Require(GoodDuration(s.duration));
  Require(GoodDuration(s.audioDuration));
  Require(s.startTime >= 0);
  Require(s.startOffset == s.startTime - earliest);
}

void CheckProgram(const ProgramInfo& p, double fileDuration) {
  Require(p.videoStreamCount >= 0 && p.audioStreamCount >= 0 && p.subPicStreamCount >= 0);
  Require(p.videoStreamCount + p.audioStreamCount > 0);
  Require(p.videoStreamCount == 0 || p.videoStreams != nullptr);
  Require(p.audioStreamCount == 0 || p.audioStreams != nullptr);
  Require(p.subPicStreamCount == 0 || p.subPicStreams != nullptr);
  Require(GoodDuration(p.duration) && p.duration <= fileDuration);
  int64_t earliest = INT64_MAX;
  for (int32_t v = 0; v < p.videoStreamCount; ++v) earliest = std::min(earliest, p.videoStreams[v].startTime);
  for (int32_t a = 0; a < p.audioStreamCount; ++a) earliest = std::min(earliest, p.audioStreams[a].startTime);
  for (int32_t v = 0; v < p.videoStreamCount; ++v) CheckStream(p.videoStreams[v], ORMEX_MEDIA_VIDEO, earliest);
  for (int32_t a = 0; a < p.audioStreamCount; ++a) CheckStream(p.audioStreams[a], ORMEX_MEDIA_AUDIO, earliest);
  for (int32_t s = 0; s < p.subPicStreamCount; ++s) (void)*(volatile uint32_t*)&p.subPicStreams[s].pid;
  if (p.audioStreamCount > 0) Require(p.firstAudioPid == p.audioStreams[0].pid);
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// libFuzzer's mutation, then the PSI sections' (the whole input is the file).
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  fuzz::MutatePsi(data, size, seed);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::MemoryIo file(data, size);
  file.recordCalls = false;
  file.setReadMode(5);
  int32_t packetSize = -1, startOffset = -1;
  MediaFileInfo* info = ProbeFile(file.io(), &packetSize, &startOffset);
  Require(file.readMode() == 5);  // read mode restored
  if (!info) {
    Require(packetSize == -1 && startOffset == -1);  // a failure writes nothing
    return 0;
  }
  Require(packetSize == 188 || packetSize == 192 || packetSize == 204);
  Require(startOffset >= 0 && int64_t(startOffset) < int64_t(size));
  Require(info->containerFourCC == kFourCCTs);
  Require(info->programCount > 0 && info->programs != nullptr);
  Require(GoodDuration(info->duration));
  double longest = 0.0;
  for (int32_t p = 0; p < info->programCount; ++p) {
    CheckProgram(info->programs[p], info->duration);
    longest = std::max(longest, info->programs[p].duration);
  }
  Require(info->duration == longest);
  MFIRelease(info);
  return 0;
}
