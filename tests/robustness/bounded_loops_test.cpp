// SPDX-License-Identifier: LGPL-2.1-or-later
// Every loop ends on every input: 1 GB files of garbage, garbage on a clean
// packet grid and a clean start followed by garbage, served by position.
// Each operation's host calls are counted; the worst case is printed and
// must stay within the scans' packet and block budgets, far below what
// reading the file would take.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "plugin/entry.h"
#include "tests/robustness/generated_io.h"
#include "tests/robustness/scenarios.h"

namespace ormex::test {
namespace {

constexpr int64_t kGigabyte = int64_t(1) << 30;
// Per operation: the probe's scans (300000 packets for the PAT, 32769 per
// forward scan, 100000 at the end, 102400-block sync searches) or a seek's
// 10000 + 20 x 5000 packets and 5220 end blocks, each a few host calls.
constexpr int64_t kCallBudget = 3000000;

class SyncedGarbageIo : public GarbageIo {
 public:
  using GarbageIo::GarbageIo;

 protected:
  void Generate(int64_t pos, uint8_t* out, int32_t n) const override {
    GarbageIo::Generate(pos, out, n);
    for (int32_t i = 0; i < n; ++i)
      if ((pos + i) % 188 == 0) out[i] = 0x47;
  }
};

class CleanThenGarbageIo : public GarbageIo {
 public:
  CleanThenGarbageIo(int64_t size, Bytes head) : GarbageIo(size), head_(std::move(head)) {}

 protected:
  void Generate(int64_t pos, uint8_t* out, int32_t n) const override {
    GarbageIo::Generate(pos, out, n);
    for (int32_t i = 0; i < n && pos + i < int64_t(head_.size()); ++i) out[i] = head_[size_t(pos + i)];
  }

 private:
  Bytes head_;
};

struct Worst {
  std::string what;
  int64_t calls = 0;
};

class BoundedLoops : public testing::Test {
 protected:
  void TearDown() override {
    std::printf("worst case: %lld host calls (%s)\n", static_cast<long long>(worst.calls), worst.what.c_str());
    RecordProperty("worst_host_calls", std::to_string(worst.calls));
  }

  // Runs op, checks its host calls against the budget and keeps the worst.
  template <typename Op>
  void Count(GeneratedIo& file, const std::string& what, Op op) {
    file.resetCounts();
    Quietly([&] {
      op();
      return 0;
    });
    EXPECT_LE(file.calls(), kCallBudget) << what;
    EXPECT_LT(file.bytesRead(), file.size() / 2) << what << " read most of the file";
    if (file.calls() > worst.calls) worst = {what, file.calls()};
  }

  struct Accepted {
    bool described = false;  // GetFileInfo gave a description
    bool opened = false;     // DemuxOpen gave a demuxer
  };

  // Every operation on the file; a demuxer only when the open succeeds.
  Accepted AllOperations(GeneratedIo& file, const std::string& name) {
    Accepted accepted;
    const FileInfoDescriptor& fd = GetFileInfoSupport()[0];
    const DemuxDescriptor& dd = GetDemuxInfoArray()[0];
    MediaFileInfo* info = nullptr;
    Count(file, name + " GetFileInfo", [&] { info = fd.getFileInfo(file.io()); });
    accepted.described = info != nullptr;
    MFIRelease(info);
    ::Demuxer* d = nullptr;
    Count(file, name + " DemuxOpen", [&] { d = dd.open(file.io(), 0, 0, 0); });
    accepted.opened = d != nullptr;
    if (!d) return accepted;
    uint8_t buffer[408];
    PacketRecord r{};
    r.buffer = buffer;
    // A read in mode 0 ends at the next confirmed packet start in garbage
    // (or at the end of the file). Mode 1 reads on to a packet of its PID,
    // which garbage may never hold: SinglePidReadEndsAtTheEndOfTheFile.
    for (int i = 0; i < 300; ++i)
      Count(file, name + " DemuxReadPacket mode 0", [&] { dd.readPacket(d, &r, 0); });
    Count(file, name + " DemuxSeek by index", [&] { dd.seek(d, file.size() / 188 / 2, ORMEX_SEEK_INDEX, 0); });
    Count(file, name + " DemuxSeek by time", [&] { dd.seek(d, 300000000, ORMEX_SEEK_TIME, 0x101); });
    Count(file, name + " DemuxGetExtraData", [&] { FreeExtraData(dd.getExtraData(d, 0x101)); });
    Count(file, name + " DemuxClose", [&] { dd.close(d); });
    return accepted;
  }

  Worst worst;
};

TEST_F(BoundedLoops, GarbageGigabyteIsRefused) {
  GarbageIo file(kGigabyte);
  const Accepted accepted = AllOperations(file, "garbage");
  EXPECT_FALSE(accepted.described);
  EXPECT_FALSE(accepted.opened);
}

TEST_F(BoundedLoops, GarbageOnAPacketGridEndsWithinTheBudgets) {
  SyncedGarbageIo file(kGigabyte);
  AllOperations(file, "garbage on the grid");
}

TEST_F(BoundedLoops, CleanStartThenGarbageEndsWithinTheBudgets) {
  CleanThenGarbageIo file(kGigabyte, AvFile(188, 200));
  AllOperations(file, "clean start then garbage");
  CleanThenGarbageIo vc1(kGigabyte, Vc1File(200));
  AllOperations(vc1, "VC-1 start then garbage");
}

// A single-PID read on garbage ends at the end of the file: at most one read
// and one seek per packet unit (the resync's step back), whatever it holds.
TEST_F(BoundedLoops, SinglePidReadEndsAtTheEndOfTheFile) {
  const int64_t size = int64_t(64) << 20;
  CleanThenGarbageIo file(size, AvFile(188, 200));
  const DemuxDescriptor& dd = GetDemuxInfoArray()[0];
  ::Demuxer* d = Quietly([&] { return dd.open(file.io(), 0, 0, 0); });
  ASSERT_NE(d, nullptr);
  uint8_t buffer[376];
  PacketRecord r{};
  r.buffer = buffer;
  int reads = 0;
  file.resetCounts();
  for (;;) {
    r.pid = 0x102;
    const int64_t before = file.calls();
    const int32_t got = dd.readPacket(d, &r, 1);
    worst = std::max(worst, Worst{"64 MB garbage, DemuxReadPacket mode 1", file.calls() - before},
                     [](const Worst& a, const Worst& b) { return a.calls < b.calls; });
    if (!got) break;
    ASSERT_LT(++reads, 100000);
  }
  EXPECT_LE(file.calls(), 2 * size / 188 + 100);
  EXPECT_GE(file.position(), size - 188);
  dd.close(d);
}

}  // namespace
}  // namespace ormex::test
