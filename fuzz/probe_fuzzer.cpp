// The probe over a whole fuzzer-made file: a description or null, the host's
// read mode given back, and a description whose counts match its arrays.
#include <cstdlib>
#include <ormex/media_info.h>
#include "fuzz/fuzz_io.h"
#include "probe/probe.h"

using namespace ormex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzIo file(data, size);
  int32_t packetSize = -1, startOffset = -1;
  MediaFileInfo* info = ProbeFile(file.io(), &packetSize, &startOffset);
  if (file.mode != 5) std::abort();  // read mode not restored
  if (info) {
    if (packetSize != 188 && packetSize != 192 && packetSize != 204) std::abort();
    if (startOffset < 0 || int64_t(startOffset) >= int64_t(size)) std::abort();
    if (info->programCount <= 0) std::abort();
    for (int32_t p = 0; p < info->programCount; ++p) {
      const ProgramInfo& program = info->programs[p];
      if (program.videoStreamCount < 0 || program.audioStreamCount < 0) std::abort();
      // Touch every record so ASan sees any count that outgrows its array.
      for (int32_t v = 0; v < program.videoStreamCount; ++v) (void)*(volatile uint32_t*)&program.videoStreams[v].pid;
      for (int32_t a = 0; a < program.audioStreamCount; ++a) (void)*(volatile uint32_t*)&program.audioStreams[a].pid;
    }
    MFIRelease(info);
  } else if (packetSize != -1 || startOffset != -1) {
    std::abort();  // a failure writes nothing
  }
  return 0;
}
