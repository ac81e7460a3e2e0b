// SPDX-License-Identifier: LGPL-2.1-or-later
// Seeking by index and by time over hand-described files whose time stamps
// are laid out packet by packet, so each landing can be traced.
#include <functional>
#include "demux/tests/demux_fixture.h"
#include "ts/packet.h"

namespace ormex::test {
namespace {

const std::vector<StreamSpec> kVideoOnly = {{ORMEX_MEDIA_VIDEO, kVideoPid, kFourCCT264}};

// One packet per index: a video PES start with pts = dts = ticks(i), or a null
// packet where ticks gives nothing.
Bytes ClockFile(int unit, int count, const std::function<std::optional<uint64_t>(int)>& ticks) {
  TsWriter w(unit);
  for (int i = 0; i < count; ++i) {
    if (std::optional<uint64_t> t = ticks(i))
      w.Pes(kVideoPid, Stamped(0xE0, *t), Bytes(100, 0x5A));
    else
      w.Null();
  }
  return w.bytes();
}

// 1 s + 0.04 s per packet: 100 ns value 10000000 + 400000 i.
std::optional<uint64_t> Steady(int i) { return 90000 + 3600 * uint64_t(i); }
int64_t SteadyTime(int64_t i) { return 10000000 + 400000 * i; }

std::vector<int64_t> AbsoluteSeeks(const MemoryIo& mem) {
  std::vector<int64_t> out;
  for (const IoCall& c : mem.calls())
    if (c.kind == IoCall::Seek && c.arg2 == 0) out.push_back(c.arg1);
  return out;
}

int64_t LastIndexOf(const Bytes& bytes, int unit, int start) {
  MemoryIo m(bytes);
  const int64_t count = (int64_t(bytes.size()) - start) / unit;
  return (FindLastSyncBefore(start + (count - 1) * unit, unit, m.io()) - start) / unit;
}

TEST(IndexSeek, LandsOnTheIndexFromTheStartOffset) {
  const Bytes file = ClockFile(192, 20, Steady);
  for (int32_t mode : {4, 5, 6, 7, 12}) {
    SCOPED_TRACE(mode);
    HandDemuxer h(file, 192, 4, kVideoOnly, 1.0);
    EXPECT_EQ(h.d.Seek(0, mode, kVideoPid), 0);
    EXPECT_EQ(h.mem.position(), 4);
    EXPECT_EQ(h.d.Seek(7, mode, 0), 7);
    EXPECT_EQ(h.mem.position(), 4 + 7 * 192);
    EXPECT_EQ(h.d.packetIndex, 7);
    EXPECT_EQ(h.mem.readMode(), 1);
    ASSERT_EQ(h.Read(), 1);
    EXPECT_EQ(h.record.pts, SteadyTime(7));
  }
}

TEST(IndexSeek, SwitchesTheReadModeToZeroAndBack) {
  HandDemuxer h(ClockFile(188, 10, Steady), 188, 0, kVideoOnly, 1.0);
  h.d.Seek(3, 4, 0);
  const std::vector<IoCall>& calls = h.mem.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].kind, IoCall::SetReadMode);
  EXPECT_EQ(calls[0].arg1, 0);
  EXPECT_EQ(calls[1].kind, IoCall::Seek);
  EXPECT_EQ(calls[2].kind, IoCall::Tell);
  EXPECT_EQ(calls[3].kind, IoCall::SetReadMode);
  EXPECT_EQ(calls[3].arg1, 1);
}

TEST(TimeSeek, TargetZeroLandsOnTheFirstTimestamp) {
  HandDemuxer h(ClockFile(188, 1001, Steady), 188, 0, kVideoOnly, 40.0);
  h.d.Seek(50, 4, 0);
  EXPECT_EQ(h.d.Seek(0, 0, kVideoPid), SteadyTime(0));
  EXPECT_EQ(h.d.packetIndex, 0);
  EXPECT_EQ(h.mem.position(), 0);
  EXPECT_EQ(h.mem.readMode(), 1);
}

// packet 0: 1 s; packet 500: 21 s; packet 999: 81 s; null packets between.
// The estimate lies before 500, so the first probe meets packet 500, which
// lies `before` ahead of the goal. Outside the window the search never lands
// on another packet and falls back to the estimate.
TEST(TimeSeek, LandsOnlyWithinHalfASecondBeforeTheGoal) {
  const Bytes file = ClockFile(188, 1000, [](int i) -> std::optional<uint64_t> {
    if (i == 0) return 90000;
    if (i == 500) return 90000 + 20 * 90000;
    if (i == 999) return 90000 + 80 * 90000;
    return std::nullopt;
  });
  struct Case {
    int64_t before;  // goal minus the time stamp of packet 500
    bool lands;
  };
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{4999999, true}, Case{5000000, true},
                        Case{5000001, false}, Case{-1, false}}) {
    SCOPED_TRACE(c.before);
    HandDemuxer h(file, 188, 0, kVideoOnly, 80.0);
    const int64_t target = 200000000 + c.before;
    const int64_t result = h.d.Seek(target, 1, kVideoPid);
    EXPECT_EQ(h.mem.readMode(), 1);
    if (c.lands) {
      EXPECT_EQ(result, 210000000);
      EXPECT_EQ(h.d.packetIndex, 500);
      ASSERT_EQ(h.Read(1, kVideoPid), 1);
      EXPECT_EQ(h.record.pts, 210000000);
    } else {
      EXPECT_EQ(result, target);
      const std::vector<int64_t> seeks = AbsoluteSeeks(h.mem);
      ASSERT_GE(seeks.size(), 3u);
      const int64_t estimate = seeks[2] / 188;  // end search, first scan, first probe
      EXPECT_GT(estimate, 0);
      EXPECT_LT(estimate, 500);
      EXPECT_EQ(seeks.back(), estimate * 188);
      EXPECT_EQ(h.d.packetIndex, estimate);
    }
  }
}

// Steady file; the duration is understated so the estimate (index 499,
// 20.96 s) overshoots the goal (20.7 s) by 0.26 s. The step back is computed
// as for half a second: 25 packets per second give 12 packets back, to 487
// (20.48 s), which is inside the window. A 0.26 s step (6 packets, to 493 at
// 20.72 s) would overshoot again.
TEST(TimeSeek, SmallOvershootStepsBackHalfASecond) {
  const Bytes file = ClockFile(188, 1001, Steady);
  ASSERT_EQ(LastIndexOf(file, 188, 0), 989);
  HandDemuxer h(file, 188, 0, kVideoOnly, 39.0);
  EXPECT_EQ(h.d.Seek(197000000, 0, kVideoPid), SteadyTime(487));
  const std::vector<int64_t> seeks = AbsoluteSeeks(h.mem);
  ASSERT_EQ(seeks.size(), 5u);
  EXPECT_EQ(seeks[2], 499 * 188);
  EXPECT_EQ(seeks[3], 487 * 188);
  EXPECT_EQ(seeks[4], 487 * 188);
  EXPECT_EQ(h.d.packetIndex, 487);
}

// Steady file, duration understated so that the estimate for 0.1 s (index 4,
// 1.16 s) overshoots the goal (1.1 s); the half-second step back would leave
// the file. The probe stays at index 0 and lands on the first time stamp
// instead of failing every later probe and falling back past the goal.
TEST(TimeSeek, StepBackBeforeTheFirstPacketLandsOnTheFirst) {
  HandDemuxer h(ClockFile(188, 1001, Steady), 188, 0, kVideoOnly, 20.0);
  EXPECT_EQ(h.d.Seek(1000000, 1, kVideoPid), SteadyTime(0));
  EXPECT_EQ(h.d.packetIndex, 0);
  EXPECT_EQ(h.mem.position(), 0);
}

// The rule for probes before the start of the file holds while the rate is
// not negative, 0 included: a duration far longer than the file makes the
// rate 0 and a target 10 s before the first stamp puts the estimate before
// the file. Every probe is then taken at the first packet (one absolute seek
// to byte 0 each, after the first scan's); none lands, and the search falls
// back.
TEST(TimeSeek, AProbeBeforeTheFileIsTakenAtTheFirstPacketAtRateZero) {
  HandDemuxer h(ClockFile(188, 1001, Steady), 188, 0, kVideoOnly, 4000.0);
  const int64_t target = -100000000;
  EXPECT_EQ(h.d.Seek(target, 1, kVideoPid), target);
  size_t atZero = 0;
  for (int64_t position : AbsoluteSeeks(h.mem)) atZero += position == 0;
  EXPECT_EQ(atZero, 1u + 20u);
}

// With a negative rate a probe before the file stays where it is: the step
// back by the rate moves the search forward again. On a file whose stamps
// fall back 20 s halfway, a tiny duration sends the first probe into the
// second half, whose stamps give the rate its sign; moving the probe that
// then falls before the file onto the first packet would land there, the
// search as written falls back.
TEST(TimeSeek, WithANegativeRateAProbeBeforeTheFileIsNotMoved) {
  const Bytes file = ClockFile(188, 1000, [](int i) -> std::optional<uint64_t> {
    return i < 500 ? 9000000 + 3600 * uint64_t(i) : 80 * 90000 + 3600 * uint64_t(i - 500);
  });
  HandDemuxer h(file, 188, 0, kVideoOnly, 0.3);
  EXPECT_EQ(h.d.Seek(3000000, 1, kVideoPid), 3000000);
  EXPECT_EQ(h.d.packetIndex, 988);
}

// The first 100 packets share one time stamp, so the first probe repeats the
// first scan's time stamp. The search keeps its rate and still lands.
TEST(TimeSeek, RepeatedTimestampKeepsThePreviousRate) {
  const Bytes file = ClockFile(188, 1000, [](int i) -> std::optional<uint64_t> {
    return 90000 + 3600 * uint64_t(i < 100 ? 0 : i - 100);
  });
  HandDemuxer h(file, 188, 0, kVideoOnly, 36.0);
  const int64_t goal = 10000000 + 20000000;
  const int64_t result = h.d.Seek(20000000, 0, kVideoPid);
  EXPECT_LE(result, goal);
  EXPECT_GE(result, goal - 5000000);
  EXPECT_EQ(result, 10000000 + 400000 * (h.d.packetIndex - 100));
  ASSERT_EQ(h.Read(1, kVideoPid), 1);
  EXPECT_EQ(h.record.dts, result);
}

// The stream's packets end at index 1000 while the duration puts the estimate
// deep in the null packets behind them: every probe finds nothing and moves
// back by the rate (lastIndex / duration, 26 packets), until the search falls
// back to the estimate.
TEST(TimeSeek, EmptyRegionsMoveBackByTheRate) {
  const Bytes file = ClockFile(188, 13000, [](int i) -> std::optional<uint64_t> {
    if (i < 1000) return Steady(i);
    return std::nullopt;
  });
  HandDemuxer h(file, 188, 0, kVideoOnly, 500.0);
  const int64_t target = 4000000000;
  EXPECT_EQ(h.d.Seek(target, 0, kVideoPid), target);
  const std::vector<int64_t> seeks = AbsoluteSeeks(h.mem);
  ASSERT_EQ(seeks.size(), 2u + 20u + 1u);
  for (size_t k = 3; k < 22; ++k) EXPECT_EQ(seeks[k - 1] - seeks[k], 26 * 188) << k;
  EXPECT_EQ(seeks.back(), seeks[2]);
  EXPECT_EQ(h.d.packetIndex, seeks[2] / 188);
}

// The estimate is computed in double precision on every host: for last index
// 990, 7.96 s (79600000) and target 15.92 s, 990 / 79600000 rounds down and
// the product truncates to 1979 (x87's 80-bit intermediates give 1980). The
// target lies past every time stamp, so the search falls back to the
// estimate and the file stands there.
TEST(TimeSeek, FallbackEstimateIsComputedInDoublePrecision) {
  const Bytes file = ClockFile(188, 1002, [](int i) -> std::optional<uint64_t> {
    if (i % 5 == 0) return 90000 + 3600 * uint64_t(i / 5);  // 1 s to 8.96 s
    return std::nullopt;
  });
  ASSERT_EQ(LastIndexOf(file, 188, 0), 990);
  HandDemuxer h(file, 188, 0, kVideoOnly, 7.96);
  const int64_t target = 159200000;
  EXPECT_EQ(h.d.Seek(target, 0, kVideoPid), target);
  EXPECT_EQ(h.d.packetIndex, 1979);
  EXPECT_EQ(h.mem.position(), 1979 * 188);
}

TEST(TimeSeek, NoTimestampInTheFirstPacketsFails) {
  HandDemuxer h(ClockFile(188, 100, Steady), 188, 0,
                {{ORMEX_MEDIA_VIDEO, kVideoPid, kFourCCT264}, {ORMEX_MEDIA_AUDIO, kAudioPid, kFourCCTaac}}, 4.0);
  for (int32_t pid : {int32_t(kAudioPid), 0x1FFF}) {
    SCOPED_TRACE(pid);
    EXPECT_EQ(h.d.Seek(10000000, 0, pid), -1);
    EXPECT_EQ(h.mem.readMode(), 1);
  }
}

// Holes the arithmetic would fall into: no duration to divide by, and no
// packet found near the end. Both fail cleanly with the usual resets.
TEST(TimeSeek, NoDurationOrNoLastPacketFails) {
  struct Case {
    const char* name;
    double duration;
    size_t trailingZeros;
  };
  for (const Case& c : {Case{"duration 0", 0.0, 0}, Case{"negative duration", -3.0, 0},
                        Case{"no sync near the end", 4.0, 8192}}) {
    SCOPED_TRACE(c.name);
    Bytes file = ClockFile(188, 100, Steady);
    file.insert(file.end(), c.trailingZeros, 0x00);
    HandDemuxer h(file, 188, 0, kVideoOnly, c.duration);
    ASSERT_EQ(h.Read(), 1);
    ASSERT_FALSE(h.d.continuity.empty());
    EXPECT_EQ(h.d.Seek(10000000, 0, kVideoPid), -1);
    EXPECT_TRUE(h.d.continuity.empty());
    EXPECT_EQ(h.mem.readMode(), 1);
  }
}

TEST(Seek, UnknownModeResetsButMovesNothing) {
  HandDemuxer h(ClockFile(188, 10, Steady), 188, 0, kVideoOnly, 1.0);
  ASSERT_EQ(h.Read(), 1);
  ASSERT_EQ(h.d.continuity.size(), 1u);
  h.mem.clearCalls();
  for (int32_t mode : {2, 8, 10}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(h.d.Seek(5, mode, kVideoPid), -1);
    EXPECT_TRUE(h.d.continuity.empty());
    EXPECT_EQ(h.d.packetIndex, 1);
    ASSERT_EQ(h.mem.calls().size(), 2u);
    EXPECT_EQ(h.mem.calls()[0].kind, IoCall::SetReadMode);
    EXPECT_EQ(h.mem.calls()[0].arg1, 0);
    EXPECT_EQ(h.mem.calls()[1].arg1, 1);
    h.mem.clearCalls();
  }
}

// With time seeks off (every stream's duration an estimate) a time seek and
// an unknown mode are refused at once: nothing reset, no host call. An index
// seek still works.
TEST(Seek, TimeSeeksOffRefuseAtOnceIndexSeeksStillWork) {
  HandDemuxer h(ClockFile(188, 10, Steady), 188, 0, kVideoOnly, 1.0);
  ASSERT_EQ(h.Read(), 1);
  h.mem.clearCalls();
  h.d.seekEnabled = 0;
  for (int32_t mode : {0, 1, 2, 3}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(h.d.Seek(0, mode, kVideoPid), -1);
  }
  EXPECT_TRUE(h.mem.calls().empty());
  EXPECT_EQ(h.d.continuity.size(), 1u);  // nothing reset
  EXPECT_EQ(h.d.PesStateFor(kVideoPid)->state, PesPayload);
  EXPECT_EQ(h.d.Seek(3, 4, 0), 3);
  EXPECT_EQ(h.mem.position(), 3 * 188);
  EXPECT_EQ(h.mem.readMode(), 1);
  EXPECT_TRUE(h.d.continuity.empty());
}

// A time seek on a stream whose own duration is an estimate is refused
// without a host call while the other streams seek as usual.
TEST(Seek, TimeSeekOnAnEstimatedStreamIsRefusedAlone) {
  HandDemuxer h(ClockFile(188, 100, Steady), 188, 0,
                {{ORMEX_MEDIA_VIDEO, kVideoPid, kFourCCT264}, {ORMEX_MEDIA_AUDIO, kAudioPid, kFourCCTaac}}, 3.96);
  h.d.fileInfo->programs[0].audioStreams[0].flags = 3;
  ASSERT_TRUE(TimeSeeksAllowed(h.d.fileInfo));
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(h.d.Seek(0, mode, kAudioPid), -1);
    EXPECT_TRUE(h.mem.calls().empty());
  }
  EXPECT_EQ(h.d.Seek(0, 1, kVideoPid), SteadyTime(0));
  EXPECT_EQ(h.d.Seek(7, 4, kAudioPid), 7);
}

TEST(Seek, TimeSeeksAreOffOnlyWhenEveryStreamIsAnEstimate) {
  struct Case {
    std::vector<uint32_t> videoFlags, audioFlags;
    bool allowed;
  };
  for (const Case& c : {Case{{0}, {3}, true}, Case{{3}, {0}, true}, Case{{3}, {3}, false}, Case{{3, 3}, {}, false},
                        Case{{}, {3, 0}, true}, Case{{3, 1}, {1}, false}, Case{{}, {}, true}}) {
    MediaFileInfo* info = MFICreate();
    ProgramInfo* program = MFIAddProgram(info, 1, 0x100);
    uint16_t pid = 0x101;
    for (uint32_t f : c.videoFlags) MFIAddStream(program, ORMEX_MEDIA_VIDEO, pid++, kFourCCT264)->flags = f;
    for (uint32_t f : c.audioFlags) MFIAddStream(program, ORMEX_MEDIA_AUDIO, pid++, kFourCCTaac)->flags = f;
    EXPECT_EQ(TimeSeeksAllowed(info), c.allowed) << c.videoFlags.size() << " " << c.audioFlags.size();
    MFIRelease(info);
  }
}

TEST(ScanForTimestamp, FindsForwardAndBackwardAndReportsTheIndex) {
  const Bytes file = ClockFile(192, 30, [](int i) -> std::optional<uint64_t> {
    if (i % 10 == 5) return Steady(i);
    return std::nullopt;
  });
  MemoryIo m(file);
  struct Case {
    int64_t from;
    int backward;
    int maxPackets;
    int64_t foundAt;  // -1: nothing
  };
  for (const Case& c : {Case{0, 0, 100, 5}, Case{5, 0, 100, 5}, Case{6, 0, 100, 15}, Case{6, 0, 9, -1},
                        Case{6, 0, 10, 15}, Case{24, 1, 100, 15}, Case{15, 1, 100, 15}, Case{4, 1, 100, -1},
                        Case{26, 0, 100, -1}}) {
    SCOPED_TRACE(testing::Message() << c.from << (c.backward ? " back" : " forward"));
    int64_t index = c.from;
    const int64_t ts = ScanForTimestamp(&index, 192, m.io(), c.maxPackets, 4, ORMEX_MEDIA_VIDEO, kVideoPid, c.backward);
    if (c.foundAt < 0) {
      EXPECT_EQ(ts, -1);
    } else {
      EXPECT_EQ(ts, SteadyTime(c.foundAt));
      EXPECT_EQ(index, c.foundAt);
    }
  }
  // Media kind 0 keeps the parser from looking; pid 0 takes every PID.
  int64_t index = 0;
  EXPECT_EQ(ScanForTimestamp(&index, 192, m.io(), 100, 4, ORMEX_MEDIA_NONE, kVideoPid, 0), -1);
  index = 0;
  EXPECT_EQ(ScanForTimestamp(&index, 192, m.io(), 100, 4, ORMEX_MEDIA_VIDEO, 0, 0), SteadyTime(5));
}

}  // namespace
}  // namespace ormex::test
