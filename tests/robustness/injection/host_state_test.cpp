// SPDX-License-Identifier: LGPL-2.1-or-later
// Allocation failures swept over every point a clean run reaches: each
// Vellum call that may return null, and each allocation, failing in turn.
// A failed operation returns its failure value and leaves the host as it
// found it (the read mode; around extra data also the packet it was about
// to read), and nothing stays allocated.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "demux/demuxer.h"
#include "probe/probe_context.h"
#include "tests/robustness/injection/injection.h"
#include "tests/robustness/scenarios.h"

namespace ormex::test {
namespace {

constexpr int32_t kHostMode = 7;  // MemoryIo's starting mode: neither 0 nor 1
constexpr int kPacketsBeforeExtraData = 5;
constexpr size_t kHostCallsRecorded = 1 << 16;

struct Injector {
  const char* name;
  FailingCalls& (*calls)();
  bool malloc;
};

void PrintTo(const Injector& injector, std::ostream* os) { *os << injector.name; }

class AllocationFaults : public testing::TestWithParam<Injector> {
 protected:
  void SetUp() override {
    if (GetParam().malloc && !MallocReplaced()) GTEST_SKIP() << "the sanitizer owns malloc here";
  }
  FailingCalls& calls() const { return GetParam().calls(); }

  // What one run left behind, measured inside the run so that the test's
  // own allocations stay out of the counts.
  struct Leftovers {
    int64_t blocks = 0;
    int64_t descriptions = 0;
  };

  // body gets armed(operation), which runs operation with the n-th call
  // failing (0: none); body releases all it got. Returns the calls counted.
  template <typename Body>
  int64_t Run(int64_t n, Leftovers* left, Body body) {
    int64_t counted = 0;
    Quietly([&] {
      const int64_t blocks = LiveBlocks();
      const int64_t descriptions = LiveDescriptions();
      body([&](auto operation) {
        calls().Arm(n);
        auto result = operation();
        calls().Disarm();
        counted = calls().calls();
        if (n > 0) {
          EXPECT_TRUE(calls().failed()) << "call " << n << " of a clean run's calls never came";
        }
        return result;
      });
      left->blocks = LiveBlocks() - blocks;
      left->descriptions = LiveDescriptions() - descriptions;
      return 0;
    });
    return counted;
  }

  // The calls of a clean run, each failing in turn.
  template <typename Sweep>
  void ForEveryCall(Sweep sweep) {
    const int64_t total = sweep(0);
    ASSERT_GT(total, 0) << "a clean run makes no call that could fail";
    for (int64_t n = 1; n <= total; ++n) sweep(n);
  }
};

INSTANTIATE_TEST_SUITE_P(Injectors, AllocationFaults,
                         testing::Values(Injector{"Vellum", &VellumCalls, false},
                                         Injector{"Malloc", &Allocations, true}),
                         [](const auto& info) { return std::string(info.param.name); });

void ExpectNothingLeft(int64_t blocks, int64_t descriptions, const std::string& label) {
  EXPECT_EQ(blocks, 0) << label << ": blocks left allocated";
  EXPECT_EQ(descriptions, 0) << label << ": descriptions left unreleased";
}

// H.264 and MPEG-2 audio: the codec manager holds the video stream's state
// when the audio stream's is made, in the middle of the inspection pass.
Bytes VideoAndMpegAudioFile() {
  TsWriter w;
  WritePsi(w, {{0x1B, 0x101, {}}, {0x04, 0x102, {}}});
  for (int i = 0; i < 30; ++i) {
    PesFields v;
    v.pts = 900000 + uint64_t(i) * 3600 + 3600;
    v.dts = 900000 + uint64_t(i) * 3600;
    w.Pes(0x101, v, {0, 0, 0, 1, 0x09, 0xF0});
    PesFields a;
    a.streamId = 0xC0;
    a.pts = 900000 + uint64_t(i) * 3600;
    a.bounded = true;
    w.Pes(0x102, a, {0xFF, 0xFD, 0x94, 0x00, 0x11, 0x22});
  }
  return w.bytes();
}

struct File {
  const char* name;
  Bytes (*make)();
  bool tables;  // has a PAT and PMT
};

// From which call on a failure must leave either no description or the
// clean one, given the marks of the clean run. A failed Vellum call in the
// table handlers loses a table entry, which the probe meets like a damaged
// table (the PES scan may then describe the stream in its own way); a failed
// allocation may also hit the table decoder or the codec manager, which
// then gives up on a stream. From the first rebuild on, a Vellum failure
// has no such way out.
int64_t StrictFrom(const Injector& injector, const File& file) {
  if (injector.malloc) return INT64_MAX;
  return file.tables ? VellumCalls().MarkAt(1) : 1;
}

Bytes Av() { return AvFile(); }

// The same packets without the PAT and PMT: described from PES headers.
Bytes AvWithoutTables() {
  const Bytes all = AvFile();
  Bytes out;
  for (size_t at = 0; at + 188 <= all.size(); at += 188) {
    const uint32_t pid = ((all[at + 1] & 0x1Fu) << 8) | all[at + 2];
    if (pid != 0 && pid != 0x100) out.insert(out.end(), all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(at + 188));
  }
  return out;
}

TEST_P(AllocationFaults, GetFileInfoFailsWithTheModeBackAndNothingHeld) {
  for (const File& file : {File{"H.264 and AAC", &Av, true}, File{"H.264 and MPEG audio", &VideoAndMpegAudioFile, true},
                           File{"H.264 and AAC without tables", &AvWithoutTables, false}}) {
    const Bytes bytes = file.make();
    const FileInfoDescriptor& fd = GetFileInfoSupport()[0];
    int failures = 0;
    std::string clean;  // the description of the run without a failure
    int64_t strictFrom = INT64_MAX;
    ForEveryCall([&](int64_t n) {
      const std::string label = std::string(file.name) + ", failing call " + std::to_string(n);
      MemoryIo mem(bytes);
      mem.reserveCalls(kHostCallsRecorded);
      bool described = false;
      int64_t positionAfter = -1;
      std::string text;
      text.reserve(1 << 16);  // so that the run's own counts leave it out
      Leftovers left;
      const int64_t counted = Run(n, &left, [&](auto armed) {
        MediaFileInfo* info = armed([&] { return fd.getFileInfo(mem.io()); });
        described = info != nullptr;
        positionAfter = mem.position();
        text = DescriptionText(info);
        MFIRelease(info);
      });
      EXPECT_EQ(mem.readMode(), kHostMode) << label;
      if (n == 0) {
        clean = text;
        strictFrom = StrictFrom(GetParam(), file);
      }
      if (described) {
        EXPECT_EQ(positionAfter, 0) << label << ": a description leaves the file at its first packet";
        // Reported or without effect: never a description short of a record.
        if (n >= strictFrom) {
          EXPECT_EQ(text, clean) << label;
        }
      } else {
        ++failures;
      }
      ExpectNothingLeft(left.blocks, left.descriptions, label);
      if (n == 0) {
        EXPECT_TRUE(described) << "the clean file must be described";
      }
      return counted;
    });
    EXPECT_GT(failures, 0);
  }
}

TEST_P(AllocationFaults, FailedOpenLeavesModeZeroAndNothingHeld) {
  const Bytes bytes = AvFile();
  const DemuxDescriptor& dd = GetDemuxInfoArray()[0];
  int failures = 0;
  std::string clean;
  int64_t strictFrom = INT64_MAX;
  ForEveryCall([&](int64_t n) {
    const std::string label = "failing call " + std::to_string(n);
    MemoryIo mem(bytes);
    mem.reserveCalls(kHostCallsRecorded);
    std::string text;
    text.reserve(1 << 16);
    bool opened = false;
    int64_t positionAfter = -1;
    int32_t modeAfter = -1;
    Leftovers left;
    const int64_t counted = Run(n, &left, [&](auto armed) {
      ::Demuxer* d = armed([&] { return dd.open(mem.io(), 0, 0, 0); });
      opened = d != nullptr;
      positionAfter = mem.position();
      modeAfter = mem.readMode();
      if (d) text = DescriptionText(reinterpret_cast<Demuxer*>(d)->fileInfo);
      dd.close(d);
    });
    if (n == 0) {
      clean = text;
      strictFrom = StrictFrom(GetParam(), File{"", nullptr, true});
    }
    if (opened) {
      if (n >= strictFrom) {
        EXPECT_EQ(text, clean) << label << ": an open reads with the clean run's description";
      }
      EXPECT_EQ(modeAfter, 1) << label;
      EXPECT_EQ(positionAfter, 0) << label << ": an open leaves the file at its first packet";
    } else {
      ++failures;
      // Mode 0 as after any failed open, unless it failed before it called
      // the host at all.
      if (mem.calls().empty()) {
        EXPECT_EQ(modeAfter, kHostMode) << label;
      } else {
        EXPECT_EQ(modeAfter, 0) << label;
      }
    }
    ExpectNothingLeft(left.blocks, left.descriptions, label);
    if (n == 0) {
      EXPECT_TRUE(opened) << "the clean file must open";
    }
    return counted;
  });
  EXPECT_GT(failures, 0);
}

// Program 1: video and audio with time stamps and two subpictures; program 2:
// audio without a time stamp and a subpicture; program 3: a subpicture only.
MediaFileInfo* HandDescription() {
  MediaFileInfo* info = MFICreate();
  info->duration = 12.5;
  ProgramInfo* p = MFIAddProgram(info, 1, 0x100);
  MFIAddStream(p, ORMEX_MEDIA_VIDEO, 0x101, 0x34363254)->duration = 12.5;
  MFIAddStream(p, ORMEX_MEDIA_AUDIO, 0x102, 0x43414154)->duration = -901.0;
  MFIAddSubPicStream(p, 5, 0x103, 0x44444444)->reserved[7] = 9;
  MFIAddSubPicStream(p, 5, 0x104, 0x44444445);
  p = MFIAddProgram(info, 2, 0x200);
  MFIAddStream(p, ORMEX_MEDIA_AUDIO, 0x202, 0x43414154);
  MFIAddSubPicStream(p, 5, 0x203, 0x44444444);
  p = MFIAddProgram(info, 3, 0x300);
  MFIAddSubPicStream(p, 5, 0x303, 0x44444444);
  return info;
}

// Both rebuilds of the probe, each call failing in turn: the result is null
// or the clean rebuild, streams and subpictures all there.
TEST_P(AllocationFaults, RebuildGivesNullOrEveryRecord) {
  for (auto rebuild : {&DropProgramsWithoutStreams, &DropStreamsWithoutTimestamps}) {
    int failures = 0;
    std::string clean;
    ForEveryCall([&](int64_t n) {
      const std::string label = "failing call " + std::to_string(n);
      std::string text;
      text.reserve(1 << 16);
      bool rebuilt = false;
      Leftovers left;
      const int64_t counted = Run(n, &left, [&](auto armed) {
        MediaFileInfo* info = HandDescription();
        MediaFileInfo* result = armed([&] { return rebuild(info); });
        rebuilt = result != nullptr;
        text = DescriptionText(result);
        MFIRelease(result);
      });
      if (n == 0) {
        clean = text;
        EXPECT_NE(clean.find("subpictures\n"), std::string::npos);
      }
      if (rebuilt) {
        EXPECT_EQ(text, clean) << label;
      } else {
        ++failures;
      }
      ExpectNothingLeft(left.blocks, left.descriptions, label);
      return counted;
    });
    EXPECT_GT(failures, 0);
  }
}

// What the host sees of one packet.
struct Delivered {
  int32_t got = 0;
  int32_t pid = -1;
  int64_t pts = 0;
  int64_t dts = 0;
  std::vector<uint8_t> bytes;
  bool operator==(const Delivered& o) const {
    return got == o.got && pid == o.pid && pts == o.pts && dts == o.dts && bytes == o.bytes;
  }
};

Delivered ReadOne(const DemuxDescriptor& dd, ::Demuxer* d) {
  std::vector<uint8_t> buffer(size_t(dd.getBufferSize(d)));
  PacketRecord r{};
  r.buffer = buffer.data();
  Delivered out;
  out.got = dd.readPacket(d, &r, 0);
  out.pid = r.pid;
  out.pts = r.pts;
  out.dts = r.dts;
  out.bytes.assign(buffer.begin(), buffer.begin() + 188);
  return out;
}

// A demuxer a few packets into the file; what comes next is reference.
::Demuxer* OpenAndRead(const DemuxDescriptor& dd, MemoryIo& mem) {
  ::Demuxer* d = dd.open(mem.io(), 0, 0, 0);
  if (!d) return nullptr;
  for (int i = 0; i < kPacketsBeforeExtraData; ++i) ReadOne(dd, d);
  return d;
}

TEST_P(AllocationFaults, ExtraDataGivesTheHostBackItsModeAndPacket) {
  const Bytes bytes = Vc1File();
  const DemuxDescriptor& dd = GetDemuxInfoArray()[0];
  constexpr int32_t kVc1Pid = 0x101;

  // Without the call, and with it cleanly: the packet that comes next and
  // the headers.
  Delivered next;
  std::vector<uint8_t> headers;
  Quietly([&] {
    MemoryIo mem(bytes);
    ::Demuxer* d = OpenAndRead(dd, mem);
    next = ReadOne(dd, d);
    dd.close(d);
    MemoryIo again(bytes);
    d = OpenAndRead(dd, again);
    ExtraData* extra = dd.getExtraData(d, kVc1Pid);
    if (extra) headers.assign(extra->data, extra->data + extra->size);
    FreeExtraData(extra);
    dd.close(d);
    return 0;
  });
  ASSERT_EQ(next.got, 1);
  ASSERT_FALSE(headers.empty());

  int failures = 0;
  ForEveryCall([&](int64_t n) {
    const std::string label = "failing call " + std::to_string(n);
    MemoryIo mem(bytes);
    mem.reserveCalls(kHostCallsRecorded);
    int64_t positionBefore = -1, positionAfter = -1;
    int32_t modeAfter = -1;
    bool gotHeaders = false;
    bool sameNext = false;
    Leftovers left;
    const int64_t counted = Run(n, &left, [&](auto armed) {
      ::Demuxer* d = OpenAndRead(dd, mem);
      positionBefore = mem.position();
      ExtraData* extra = armed([&] { return dd.getExtraData(d, kVc1Pid); });
      positionAfter = mem.position();
      modeAfter = mem.readMode();
      if (extra && extra->data) {
        gotHeaders = true;
        EXPECT_EQ(std::vector<uint8_t>(extra->data, extra->data + extra->size), headers) << label;
      } else if (extra) {
        EXPECT_EQ(extra->size, 0u) << label << ": a record without its block must say it is empty";
      }
      FreeExtraData(extra);
      sameNext = ReadOne(dd, d) == next;
      dd.close(d);
    });
    EXPECT_EQ(modeAfter, 1) << label;
    EXPECT_EQ(positionAfter, positionBefore) << label;
    EXPECT_TRUE(sameNext) << label << ": the next packet is not the one the host was about to read";
    if (!gotHeaders) ++failures;
    ExpectNothingLeft(left.blocks, left.descriptions, label);
    if (n == 0) {
      EXPECT_TRUE(gotHeaders);
    }
    return counted;
  });
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace ormex::test
