// SPDX-License-Identifier: LGPL-2.1-or-later
// Separate GetFileInfo calls and separate demuxers share nothing inside the
// plug-in: every bundled sample described and demuxed on several threads at
// once comes out as it does on one thread alone.
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "plugin/entry.h"
#include "tests/robustness/scenarios.h"

namespace ormex::test {
namespace {

// Compares text transcripts: DescribeAndDemux turns a sample into one string, first on one thread
// into alone, then from kThreads threads into together. Threads share only the file bytes, which
// they read through const references, and each run builds its own MemoryIo objects. The main
// thread compares the strings after every thread has been joined.
constexpr int kThreads = 8;
// With the five files below, each thread makes 5 * 3 = 15 runs, 120 in all.
constexpr int kRounds = 3;

// A file that can't be opened gives empty Bytes, not an error; the test's size check catches that.
Bytes ReadSample(const std::string& name) {
  std::ifstream in(std::string(ORMEX_SAMPLES_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The description, every packet in all-PID mode and a time seek, as text.
std::string DescribeAndDemux(const Bytes& file) {
  std::ostringstream out;
  MemoryIo mem(file);
  MediaFileInfo* info = GetFileInfo(mem.io());
  if (!info) return "no description";
  out << info->duration << " " << info->bitRate << "\n";
  uint32_t pid = 0;
  for (int32_t p = 0; p < info->programCount; ++p) {
    const ProgramInfo& program = info->programs[p];
    auto streams = [&](const StreamInfo* s, int32_t n) {
      for (int32_t i = 0; i < n; ++i) {
        out << s[i].pid << " " << s[i].fourCC << " " << s[i].duration << " " << s[i].startTime << " "
            << s[i].bitRate << " " << s[i].width << " " << s[i].sampleRate << "\n";
        // The first nonzero PID, video before audio within a program, becomes the PID of the time
        // seek.
        if (!pid) pid = s[i].pid;
      }
    };
    streams(program.videoStreams, program.videoStreamCount);
    streams(program.audioStreams, program.audioStreamCount);
  }
  MFIRelease(info);

  // A fresh MemoryIo keeps the demuxer from depending on where the probe left the first one.
  MemoryIo demuxIo(file);
  ::Demuxer* d = DemuxOpen(demuxIo.io(), 0, 0, 0);
  if (!d) return out.str() + "no demuxer";
  std::vector<uint8_t> buffer(size_t(DemuxGetBufferSize(d)));
  PacketRecord r{};
  r.buffer = buffer.data();
  while (DemuxReadPacket(d, &r, ORMEX_READ_ALL_PIDS) == ORMEX_PACKET_DELIVERED) {
    out << r.pid << " " << r.pts << " " << r.dts << " " << r.dataStart << " " << r.dataEnd << "\n";
    r.buffer = buffer.data();
  }
  // Time targets are in 100 ns units, so this seeks to one second.
  out << "seek " << DemuxSeek(d, 10000000, ORMEX_SEEK_TIME, int32_t(pid)) << "\n";
  DemuxClose(d);
  return out.str();
}

TEST(Parallel, SeparateCallsOnSeveralThreadsGiveWhatOneThreadGives) {
  std::vector<Bytes> files;
  for (const char* name : {"h264_aac.ts", "h264_ac3.m2ts", "junk_prefix.ts", "mpeg2_ac3_dvb.ts", "mpeg2_mp2.ts"}) {
    files.push_back(ReadSample(name));
    ASSERT_GT(files.back().size(), 0u) << name;
  }
  std::vector<std::string> alone(files.size());
  // Sized before the threads start: each thread writes only to its own row and no vector grows
  // meanwhile, so no lock is needed.
  std::vector<std::vector<std::string>> together(kThreads, std::vector<std::string>(files.size() * kRounds));
  // Standard output is captured for the whole process, so a single capture surrounds all the
  // threads.
  Quietly([&] {
    for (size_t f = 0; f < files.size(); ++f) alone[f] = DescribeAndDemux(files[f]);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread starts at another file, so that different files overlap.
        for (size_t k = 0; k < files.size() * kRounds; ++k) {
          // Thread 3 at k = 4 takes file (4 + 3) % 5 = 2.
          const size_t f = (k + size_t(t)) % files.size();
          together[size_t(t)][k] = DescribeAndDemux(files[f]);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    return 0;
  });
  // Without this, a sample that failed alike in every run would compare equal and pass.
  for (size_t f = 0; f < files.size(); ++f) EXPECT_NE(alone[f].find("seek "), std::string::npos) << alone[f];
  for (int t = 0; t < kThreads; ++t)
    for (size_t k = 0; k < files.size() * kRounds; ++k)
      EXPECT_EQ(together[size_t(t)][k], alone[(k + size_t(t)) % files.size()]) << "thread " << t << ", run " << k;
}

}  // namespace
}  // namespace ormex::test
