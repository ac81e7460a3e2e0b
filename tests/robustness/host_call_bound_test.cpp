// SPDX-License-Identifier: LGPL-2.1-or-later
// No single call's host calls grow with a product of scan budgets: every
// kept fuzz input, every bundled sample and a few damaged corner files are
// probed and read call by call through a counting HostIo, and each call
// must stay within a + b x (the file's packets).
//
//   a: the sum of every scan budget, each unit taken at the most host calls
//      any scan makes for one (a sync search block: seek, read, tell and the
//      step). A call may run each of its scans to its budget once; it must
//      not run a budget-bounded scan once per step of another one.
//   b: per packet of the file, a read and a seek (resynchronisation steps
//      back) for each of the few passes a call may make over a small file
//      (a time seek's iterations are each bounded by the file too).
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#include "plugin/entry.h"
#include "tests/robustness/scenarios.h"
#include "ts/scan_budgets.h"

namespace ormex::test {
namespace {

constexpr int64_t kCallsPerUnit = 4;
constexpr int64_t kBudgetSum = [] {
  const budget::ScanBudgets& b = budget::kScan;
  return int64_t(b.patPackets) + b.forwardScanPackets + b.endBackwardSteps + b.endWindowPackets + b.endWindowPid0Cut +
         b.seekFirstTimestampPackets + b.seekIterationPackets + b.discontinuityPackets + b.extraDataPackets +
         b.syncScanBlocks + b.lastSyncCoarseBlocks + b.lastSyncFineBlocks;
}();
constexpr int64_t kA = kCallsPerUnit * kBudgetSum;
constexpr int64_t kB = 2 * 24;  // a read and a seek, for up to 24 passes

int64_t Bound(size_t bytes) { return kA + kB * int64_t(bytes / 188 + 1); }

Bytes ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FilesIn(const std::string& dir, const std::string& suffix = "") {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name[0] == '.' || name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix))
        continue;
      files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Video on 0x101 in every frame, audio on 0x102 in the first frame only: the
// end scan never finds a closing time stamp for the audio and walks back as
// far as it may.
Bytes VideoWithOneAudioPes(int unit, int frames) {
  TsWriter w(unit);
  WritePsi(w, {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}});
  PesFields a;
  a.streamId = 0xC0;
  a.pts = 900000;
  a.bounded = true;
  w.Pes(0x102, a, {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21, 0x00, 0x49, 0x90, 0x02});
  for (int i = 0; i < frames; ++i) {
    PesFields v;
    v.pts = 900000 + uint64_t(i) * 3600;
    w.Pes(0x101, v, Bytes(400, 0x11));
  }
  return w.bytes();
}

// A 25 KB file whose packet grid is broken before more than half of its
// packets (one to three bytes slipped in). Only the stretch that the packet
// size is judged on, from about 12 KB to 20 KB, and its last packets are
// clean; the file starts with 300 bytes of junk and four packets, so that its
// first 1024-byte block holds a run of exactly three further sync bytes.
Bytes BrokenGridFile() {
  const Bytes clean = VideoWithOneAudioPes(188, 60);
  const size_t packets = clean.size() / 188;
  std::mt19937 rng(25);
  Bytes out(300, 0x00);
  auto put = [&](size_t k, bool broken) {
    if (broken) out.insert(out.end(), 1 + rng() % 3, uint8_t(rng() % 0x47));
    const auto from = clean.begin() + long((k % packets) * 188);
    out.insert(out.end(), from, from + 188);
  };
  size_t k = 40;  // video packets in the broken stretches, the tables in the clean one
  for (int n = 0; out.size() < 12000; ++n) put(k++, n >= 4);
  for (size_t c = 0; out.size() < 20480 + 2 * 188; ++c) put(c, false);
  while (out.size() < 25 * 1024 - 8 * 188) put(k++, rng() % 4 != 0);
  while (out.size() < 25 * 1024) put(k++, false);  // where the end scan starts
  out.resize(25 * 1024);
  return out;
}

// Clean packets behind bytes that are no packets at all.
Bytes JunkInFront(size_t junk, size_t total, int unit = 188) {
  std::mt19937 rng(unsigned(junk + total));
  Bytes out(junk);
  for (auto& b : out) b = uint8_t(rng() % 0x47);
  const Bytes clean = VideoWithOneAudioPes(unit, int(total / unit / 3 + 10));
  out.insert(out.end(), clean.begin(), clean.end());
  out.resize(total);
  return out;
}

// Video in every frame, audio in the last five frames only, each of its
// packets a byte late (a stray byte in front, the null packet behind it a
// byte short), so that the packet grid goes on around it; null packets up to
// total bytes. The end scan's walk back along the grid never reads an audio
// packet: the audio stays open and the walk goes back as far as its steps
// reach.
Bytes VideoWithLateAudio(size_t total) {
  constexpr int kAudioFrames = 5;
  const int frames = int(total / 188 - 7) / 4;  // video PES of three packets, a null packet each frame
  TsWriter w;
  WritePsi(w, {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}});
  std::vector<size_t> late;
  for (int i = 0; i < frames; ++i) {
    PesFields v;
    v.pts = 900000 + uint64_t(i) * 3600;
    w.Pes(0x101, v, Bytes(400, 0x11));
    if (i >= frames - kAudioFrames) {
      late.push_back(w.bytes().size());
      PesFields a;
      a.streamId = 0xC0;
      a.pts = v.pts;
      a.bounded = true;
      w.Pes(0x102, a, {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21, 0x00, 0x49, 0x90, 0x02});
    }
    w.Null();
  }
  while (w.bytes().size() < total) w.Null();
  const Bytes& clean = w.bytes();
  Bytes out;
  size_t from = 0;
  for (size_t at : late) {
    out.insert(out.end(), clean.begin() + long(from), clean.begin() + long(at));
    out.push_back(0x00);
    out.insert(out.end(), clean.begin() + long(at), clean.begin() + long(at + 2 * 188 - 1));
    from = at + 2 * 188;
  }
  out.insert(out.end(), clean.begin() + long(from), clean.end());
  out.resize(total);
  return out;
}

// That file behind 2148 bytes of junk holding three runs of four sync bytes,
// at 441, 782 and 1124. A backward sync search that reaches the start of the
// file cannot seek below byte 0 and ends on the block of its start q that
// begins at q mod 1024, which it takes when its sync bytes run exactly three
// past their first: each run is the one such run of its block ([100, 1124),
// [441, 1465), [782, 1806)). From the run a search finds, the end scan's walk
// steps back onto the junk three packets on, and the file then stands where
// the search of the next block starts: the walk goes round the three for the
// rest of its steps, with a search every fourth step.
Bytes JunkWithRunsInFront(size_t total) {
  constexpr size_t kJunk = 2148;
  std::mt19937 rng{unsigned(total)};
  Bytes out(kJunk);
  for (auto& b : out) b = uint8_t(rng() % 0x47);
  for (size_t run : {441, 782, 1124})
    for (size_t k = 0; k < 4; ++k) out[run + 188 * k] = 0x47;
  const Bytes packets = VideoWithLateAudio(total - kJunk);
  out.insert(out.end(), packets.begin(), packets.end());
  return out;
}

// Packets, a hole of zeros over most of the file, packets again.
Bytes ZeroHole() {
  Bytes out = AvFile(188, 200);
  const size_t head = out.size() / 5;
  std::fill(out.begin() + long(head), out.end() - long(out.size() / 5), 0);
  return out;
}

struct CornerFile {
  const char* name;
  Bytes bytes;
};

class HostCallBound : public testing::Test {
 protected:
  void TearDown() override {
    std::printf("most host calls of one call: %lld (%s), bound there %lld\n", static_cast<long long>(worst_),
                worstWhat_.c_str(), static_cast<long long>(worstBound_));
  }

  // Runs op and checks the host calls it made.
  template <typename Op>
  void Call(MemoryIo& mem, const std::string& what, Op op) {
    const int64_t before = mem.callCount();
    Quietly([&] {
      op();
      return 0;
    });
    const int64_t calls = mem.callCount() - before;
    const int64_t bound = Bound(mem.data().size());
    EXPECT_LE(calls, bound) << what;
    if (calls > worst_) {
      worst_ = calls;
      worstWhat_ = what;
      worstBound_ = bound;
    }
  }

  // Every operation, each call counted on its own.
  void Exercise(const Bytes& bytes, const std::string& name) {
    MemoryIo mem(bytes);
    // Counted, not kept: a call that runs a budget once per step of another
    // makes far more host calls than a record of them could hold.
    mem.recordCalls = false;
    const FileInfoDescriptor& fd = GetFileInfoSupport()[0];
    const DemuxDescriptor& dd = GetDemuxInfoArray()[0];
    MediaFileInfo* info = nullptr;
    Call(mem, name + " GetFileInfo", [&] { info = fd.getFileInfo(mem.io()); });
    std::vector<int32_t> pids;
    for (int32_t p = 0; info && p < info->programCount; ++p) {
      const ProgramInfo& program = info->programs[p];
      for (int32_t v = 0; v < program.videoStreamCount; ++v) pids.push_back(int32_t(program.videoStreams[v].pid));
      for (int32_t a = 0; a < program.audioStreamCount; ++a) pids.push_back(int32_t(program.audioStreams[a].pid));
    }
    MFIRelease(info);
    ::Demuxer* d = nullptr;
    Call(mem, name + " DemuxOpen", [&] { d = dd.open(mem.io(), 0, 0, 0); });
    if (!d) return;
    std::vector<uint8_t> buffer(size_t(2 * dd.getBufferSize(d) + 408));
    PacketRecord r{};
    r.buffer = buffer.data();
    const int64_t units = int64_t(bytes.size() / 188 + 2);
    int32_t got = 1;
    for (int64_t n = 0; got && n < units; ++n) Call(mem, name + " DemuxReadPacket mode 0", [&] { got = dd.readPacket(d, &r, 0); });
    for (int32_t pid : pids) {
      const std::string on = name + " PID " + std::to_string(pid);
      Call(mem, on + " DemuxSeek by index", [&] { dd.seek(d, 0, ORMEX_SEEK_INDEX, pid); });
      got = 1;
      for (int64_t n = 0; got && n < units; ++n) {
        r.pid = pid;
        Call(mem, on + " DemuxReadPacket mode 1", [&] { got = dd.readPacket(d, &r, 1); });
      }
      for (int64_t t : {int64_t(0), int64_t(5000000), int64_t(30000000), int64_t(1) << 40})
        Call(mem, on + " DemuxSeek by time", [&] { dd.seek(d, t, ORMEX_SEEK_TIME, pid); });
      Call(mem, on + " DemuxSeek by index", [&] { dd.seek(d, units / 2, ORMEX_SEEK_INDEX, pid); });
      Call(mem, on + " DemuxGetExtraData", [&] { FreeExtraData(dd.getExtraData(d, pid)); });
    }
    Call(mem, name + " DemuxClose", [&] { dd.close(d); });
  }

  int64_t worst_ = 0;
  int64_t worstBound_ = 0;
  std::string worstWhat_;
};

TEST_F(HostCallBound, KeptFuzzInputs) {
  size_t files = 0;
  for (const char* fuzzer : {"probe_fuzzer", "demux_fuzzer", "pes_sync_fuzzer"}) {
    for (const std::string& path : FilesIn(std::string(ORMEX_FUZZ_CORPUS_DIR) + "/" + fuzzer)) {
      Exercise(ReadWholeFile(path), path.substr(path.rfind('/') + 1));
      ++files;
    }
  }
  EXPECT_GT(files, 100u);
}

TEST_F(HostCallBound, BundledSamples) {
  size_t files = 0;
  for (const char* suffix : {".ts", ".m2ts"}) {
    for (const std::string& path : FilesIn(ORMEX_SAMPLES_DIR, suffix)) {
      Exercise(ReadWholeFile(path), path.substr(path.rfind('/') + 1));
      ++files;
    }
  }
  EXPECT_GE(files, 5u);
}

TEST_F(HostCallBound, DamagedCornerFiles) {
  const CornerFile files[] = {
      {"broken grid, 25 KB", BrokenGridFile()},
      {"300 junk bytes, 59 KB", JunkInFront(300, 59 * 1024)},
      {"2000 junk bytes, 59 KB", JunkInFront(2000, 59 * 1024)},
      {"2000 junk bytes, 83 KB", JunkInFront(2000, 83 * 1024)},
      {"2000 junk bytes, 400 KB at 192", JunkInFront(2000, 400 * 1024, 192)},
      {"5 junk bytes, 30 KB at 204", JunkInFront(5, 30 * 1024, 204)},
      {"zero hole", ZeroHole()},
      {"one packet behind junk", JunkInFront(3000, 3000 + 188)},
      {"junk with runs of three, 25 KB", JunkWithRunsInFront(25 * 1024)},
      {"junk with runs of three, 1.4 MB", JunkWithRunsInFront(1400 * 1024)},
  };
  for (const CornerFile& f : files) Exercise(f.bytes, f.name);
}

}  // namespace
}  // namespace ormex::test
