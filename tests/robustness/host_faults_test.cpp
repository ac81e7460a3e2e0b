// SPDX-License-Identifier: LGPL-2.1-or-later
// Host faults at every call site the operations reach: reads cut short at
// every offset a clean run reads from, seeks failing from every point on,
// sizes that lie and a tell that fails, each from the start and from just
// after a clean open. Every result is a failure value or a sane result, the
// read mode is given back, nothing crashes or leaks (the sanitizer build
// runs these too). And a HostIo missing a member is refused, not called.
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>
#include "tests/robustness/scenarios.h"

namespace ormex::test {
namespace {

struct FileCase {
  const char* name;
  Bytes (*make)();
};

Bytes Av188() { return AvFile(188); }
Bytes Av192() { return AvFile(192); }
Bytes Av204() { return AvFile(204); }
Bytes Vc1() { return Vc1File(); }

class HostFaults : public testing::TestWithParam<FileCase> {};

INSTANTIATE_TEST_SUITE_P(Files, HostFaults,
                         testing::Values(FileCase{"Av188", &Av188}, FileCase{"Av192", &Av192},
                                         FileCase{"Av204", &Av204}, FileCase{"Vc1", &Vc1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sweeps' inputs: offsets read and seeks made in a clean run.
struct CleanRun {
  std::vector<int64_t> readOffsets;
  int64_t seeks = 0;
};

CleanRun Record(const Bytes& bytes, bool demux) {
  MemoryIo mem(bytes);
  const Outcome o = demux ? DemuxScenario(mem, "clean") : ProbeScenario(mem, "clean");
  EXPECT_TRUE(demux ? o.opened : o.described) << "the clean file must work";
  return {ReadOffsets(mem), int64_t(mem.count(IoCall::Seek))};
}

// Every read offset and seek of the clean run, or at most limit of each
// spread evenly (the demuxer's script is long; its full sweep takes minutes).
std::vector<Fault> Faults(const CleanRun& clean, int64_t size, size_t limit) {
  std::vector<Fault> faults;
  for (int64_t at : Spread(clean.readOffsets, limit)) {
    faults.push_back(Fault{at, -1, -1, false});
    faults.push_back(Fault{at + 1, -1, -1, false});
  }
  for (int64_t n : Spread([&] {
         std::vector<int64_t> v;
         for (int64_t i = 0; i <= clean.seeks; ++i) v.push_back(i);
         return v;
       }(), limit))
    faults.push_back(Fault{-1, n, -1, false});
  for (int64_t lie : {int64_t(0), int64_t(1), int64_t(187), size / 2, size - 1, size + 1, size * 3,
                      int64_t(1) << 33, int64_t(1) << 62})
    faults.push_back(Fault{-1, -1, lie, false});
  faults.push_back(Fault{-1, -1, -1, true});
  return faults;
}

TEST_P(HostFaults, GetFileInfoFailsCleanlyOrDescribes) {
  const Bytes bytes = GetParam().make();
  const CleanRun clean = Record(bytes, false);
  for (const Fault& f : Faults(clean, int64_t(bytes.size()), SIZE_MAX)) {
    MemoryIo mem(bytes);
    f.ApplyTo(mem);
    ProbeScenario(mem, f.Describe());
  }
}

TEST_P(HostFaults, DemuxOperationsFailCleanlyOrWork) {
  const Bytes bytes = GetParam().make();
  const CleanRun clean = Record(bytes, true);
  int opened = 0, refused = 0;
  for (const Fault& f : Faults(clean, int64_t(bytes.size()), 60)) {
    MemoryIo faulty(bytes);
    f.ApplyTo(faulty);
    (DemuxScenario(faulty, "from the start: " + f.Describe()).opened ? opened : refused)++;
    MemoryIo later(bytes);
    EXPECT_TRUE(DemuxScenario(later, "after open: " + f.Describe(), &f).opened);
  }
  // Both kinds of outcome are reached: the sweep does hit the open.
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

// Every member the operations call, left null in turn: refused without any
// host call.
TEST(NullMembers, RefusedThroughTheDescriptors) {
  const Bytes bytes = AvFile();
  const FileInfoDescriptor& fd = GetFileInfoSupport()[0];
  const DemuxDescriptor& dd = GetDemuxInfoArray()[0];
  for (int member = 0; member < 6; ++member) {
    SCOPED_TRACE(member);
    MemoryIo mem(bytes);
    HostIo io = mem.io();
    void** words = reinterpret_cast<void**>(&io);
    words[member] = nullptr;
    if (member == 0) {
      // The handle is only passed back to the host by the probe; the
      // demuxer refuses a null one.
      EXPECT_EQ(dd.open(io, 0, 0, 0), nullptr);
      EXPECT_TRUE(mem.calls().empty());
      continue;
    }
    MediaFileInfo* info = Quietly([&] { return fd.getFileInfo(io); });
    ::Demuxer* d = Quietly([&] { return dd.open(io, 0, 0, 0); });
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(d, nullptr);
    EXPECT_TRUE(mem.calls().empty()) << mem.calls().size() << " host calls";
  }
}

}  // namespace
}  // namespace ormex::test
