// SPDX-License-Identifier: LGPL-2.1-or-later
// The joint search's arithmetic and its scanner: lengths across joints,
// the interval test, the rate between anchors, and scans that end with the
// file.
#include <cmath>
#include "probe/joint_search.h"
#include "probe/tests/probe_fixture.h"
#include "ts/pes.h"

namespace ormex::test {
namespace {

Joint MakeJoint(int64_t index, uint32_t before, uint32_t after, int64_t step, JointKind kind) {
  Joint j;
  j.index = index;
  j.beforeTicks = before;
  j.afterTicks = after;
  j.step = step;
  j.kind = kind;
  return j;
}

TEST(JointArithmetic, LengthAcrossMarks) {
  StreamMarks m;
  m.firstIndex = 10;
  m.firstTicks = 900000;
  m.lastIndex = 1000;
  struct Case {
    const char* what;
    std::vector<Joint> joints;
    std::vector<OpenInterval> open;
    uint32_t lastTicks;
    bool marked;
    int64_t ticks;
  } const cases[] = {
      {"no mark: the plain difference stands", {}, {}, 1800000, false, 0},
      {"a joint outside the stream", {MakeJoint(5, 1, 2, 400000, JointKind::Jump)}, {}, 1800000, false, 0},
      // 10 s, then a splice an hour on: 10 s + one 40 ms step + 5 s.
      {"a jump adds the step before it",
       {MakeJoint(500, 1800000, 1800000 + 324000000, 400000, JointKind::Jump)}, {}, 1800000 + 324000000 + 450000,
       true, 900000 + 3600 + 450000},
      // A wrap alone gives the difference modulo 2^32.
      {"a wrap adds its own difference", {MakeJoint(500, 4294960000u, 2704, 400000, JointKind::Wrap)}, {},
       5000, true, int64_t(uint32_t(5000u - 900000u))},
      {"an open interval adds its estimate", {},
       {OpenInterval{400, 600, 1800000, 90000, 30000000}}, 180000, true, 900000 + 270000 + 90000},
      // Another stream starts a little after the stamp that bounds its
      // first piece: that piece is slightly negative.
      {"a slightly negative piece", {MakeJoint(500, 899000, 50000000, 400000, JointKind::Jump)}, {}, 50090000, true,
       -1000 + 3600 + 90000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramTimeline t;
    t.joints = c.joints;
    t.open = c.open;
    StreamMarks s = m;
    s.lastTicks = c.lastTicks;
    int64_t ticks = 0;
    EXPECT_EQ(LengthAcrossMarks(t, s, &ticks), c.marked);
    if (c.marked) {
      EXPECT_EQ(ticks, c.ticks);
    }
  }
}

TEST(JointArithmetic, OffsetsAddUpAndAStepNotMeasuredIsTheOneBefore) {
  std::vector<Joint> joints = {MakeJoint(100, 900000, 90000000, 400000, JointKind::Jump),
                               MakeJoint(200, 90003600, 45000, 0, JointKind::Jump)};
  SettleOffsets(&joints, {true, false});
  EXPECT_EQ(joints[1].step, 400000);
  for (const Joint& j : joints)
    EXPECT_EQ(j.offset, j.step - (TicksTo100ns(j.afterTicks) - TicksTo100ns(j.beforeTicks)));
  EXPECT_EQ(joints[0].total, joints[0].offset);
  EXPECT_EQ(joints[1].total, joints[0].offset + joints[1].offset);
  ProgramTimeline t;
  t.joints = joints;
  int64_t total = -7;
  EXPECT_FALSE(TotalInForce(t, 99, &total));
  EXPECT_TRUE(TotalInForce(t, 100, &total));
  EXPECT_EQ(total, joints[0].total);
  EXPECT_TRUE(TotalInForce(t, 5000, &total));
  EXPECT_EQ(total, joints[1].total);
}

TEST(JointArithmetic, IntervalTest) {
  // 72 ticks a packet throughout, with a little noise.
  std::vector<PidStamp> anchors;
  for (int i = 0; i <= 16; ++i) anchors.push_back(PidStamp{i * 10000, uint32_t(900000 + i * 720000 + (i % 2) * 50)});
  const AnchorRate r = RateOfAnchors(anchors, {}, 0.0);
  EXPECT_NEAR(r.rho, 72.0, 0.01);
  EXPECT_LT(r.sigma, 0.02);
  const PidStamp a{0, 900000};
  struct Case {
    const char* what;
    PidStamp a, b;
    bool suspicious;
  } const cases[] = {
      {"on the rate", a, {10000, 900000 + 720000}, false},
      {"1 s late: within the noise allowed", a, {10000, 900000 + 720000 + 90000}, false},
      {"3.5 s late", a, {10000, 900000 + 720000 + 315000}, true},
      {"a restart", a, {10000, 450000}, true},
      {"the 32-bit value wraps inside", {0, 4294967000u}, {10000, 1000}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PairSuspicious(c.a, c.b, r), c.suspicious);
  }
  // Most pairs holding a joint do not move the rate when the earlier scans
  // saw one: the pairs near it make the estimate.
  std::vector<PidStamp> dense = {{0, 0}};
  for (int i = 1; i <= 16; ++i)
    dense.push_back(PidStamp{i * 10000, dense.back().ticks + 720000 + (i % 4 ? 90000000u : 0u)});
  EXPECT_NEAR(RateOfAnchors(dense, {}, 72.0).rho, 72.0, 0.01);
}

class StampScannerTest : public ProbeTest {};

// A scan ends at the short read where the file ends, whatever its limit.
TEST_F(StampScannerTest, AScanEndsWhereTheFileEnds) {
  TsWriter w;
  WritePsi(w, {{0x1B, 0x101, {}}});
  TimedPes(w, 0x101, 0xE0, 900000);
  Nulls(w, 98);
  MemoryIo io(w.bytes());
  Bytes buffer(kProbeBufferSize);
  ProbeServices services = Services();
  ProbeContext c{};
  c.io = io.io();
  c.services = &services;
  c.buffer = buffer.data();
  c.stride = 188;
  SearchCost cost;
  StampScanner scan(c, -1, -1, &cost);
  PidStamp found{};
  ASSERT_TRUE(scan.Next(0x101, 0, 10, &found));
  EXPECT_EQ(found.index, 2);
  EXPECT_EQ(found.ticks, 900000u);
  io.clearCalls();
  EXPECT_FALSE(scan.Next(0x101, 90, 5000, &found));
  // 101 packets: one seek, the 11 packets left and the short read.
  EXPECT_EQ(io.count(IoCall::Seek), 1u);
  EXPECT_EQ(io.count(IoCall::Read), 12u);
  EXPECT_EQ(cost.reads, 3 + 12);
  // A budget ends a scan too, and says so.
  SearchCost small;
  StampScanner tight(c, 5, 1, &small);
  EXPECT_FALSE(tight.Next(0x101, 10, 50, &found));
  EXPECT_TRUE(tight.Spent());
  EXPECT_EQ(small.reads, 5);
}

}  // namespace
}  // namespace ormex::test
