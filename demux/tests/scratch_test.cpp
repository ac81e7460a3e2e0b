/*
 * Opens splices.ts through the demuxer and prints each program's joints, the first program's
 * stream times, the file's duration and the result of one time seek.
 */
#include <fstream>
#include <iterator>
#include "demux/tests/jointed_file.h"
namespace ormex::test {
TEST(Scratch, F) {
  std::ifstream in(std::string(ORMEX_JOINTS_DIR) + "/splices.ts", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  OpenedDemuxer o(file);
  for (auto& t : o.d->joints.programs) { printf(" prog %u ref %x covered %d joints %zu open %zu\n", t.programNumber, t.referencePid, t.covered, t.joints.size(), t.open.size());
    for (auto& a : t.joints) printf("  idx %lld b %u a %u step %lld off %lld tot %lld\n", (long long)a.index, a.beforeTicks, a.afterTicks, (long long)a.step, (long long)a.offset, (long long)a.total); }
  auto& pr = o.d->fileInfo->programs[0];
  for (int v=0; v<pr.videoStreamCount; ++v) printf(" video %x dur %f start %lld\n", pr.videoStreams[v].pid, pr.videoStreams[v].duration, (long long)pr.videoStreams[v].startTime);
  for (int v=0; v<pr.audioStreamCount; ++v) printf(" audio %x dur %f start %lld\n", pr.audioStreams[v].pid, pr.audioStreams[v].duration, (long long)pr.audioStreams[v].startTime);
  printf("file dur %f\n", o.d->fileInfo->duration);
  // Mode 1 seeks by time in 100 ns units, so the goal lies 2.4422222 s after the first stamp of
  // PID 256, which is 100 in the hex the stream lines use.
  printf("result %lld\n", (long long)o.d->Seek(24422222, 1, 256));
}
}
