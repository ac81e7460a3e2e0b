// SPDX-License-Identifier: LGPL-2.1-or-later
// VC-1 extra data: the bytes before the first start code that is neither a
// sequence header nor an entry-point header, read through the demuxer's own
// packet reading with the read position put back afterwards.
#include <cstring>
#include "demux/tests/demux_fixture.h"

namespace ormex::test {
namespace {

TEST(FindNonHeaderStartCode, FindsTheFirstOtherStartCode) {
  struct Case {
    const char* name;
    Bytes data;
    int32_t want;
  };
  const std::vector<Case> cases = {
      {"headers then frame", {0, 0, 1, 0x0F, 9, 9, 0, 0, 1, 0x0E, 8, 0, 0, 1, 0x0D, 7}, 11},
      {"frame at offset 0 counts as none", {0, 0, 1, 0x0D, 1, 2, 3}, 0},
      {"headers only", {0, 0, 1, 0x0F, 5, 0, 0, 1, 0x0E, 6}, 0},
      {"slice after junk", {0xFF, 0xFF, 0, 0, 1, 0x0B}, 2},
      {"three zero bytes before the prefix", {0, 0, 0, 1, 0x0D}, 1},
      {"prefix cut at the end", {7, 0, 0, 1}, 0},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindNonHeaderStartCode(c.data.data(), int32_t(c.data.size())), c.want);
  }
  EXPECT_EQ(FindNonHeaderStartCode(nullptr, -5), 0);
}

// 40 bytes of set-up headers: sequence header (4 + 20) and entry point (4 + 12).
Bytes Vc1Headers() {
  Bytes h = {0x00, 0x00, 0x01, 0x0F};
  h.insert(h.end(), 20, 0x11);
  const Bytes entry = {0x00, 0x00, 0x01, 0x0E};
  h.insert(h.end(), entry.begin(), entry.end());
  h.insert(h.end(), 12, 0x22);
  return h;
}

// packet  content
//   0-1   PAT, PMT
//   2     VC-1 PES whose bytes begin with a frame start code (gives 0)
//   3     audio PES
//   4     VC-1 PES: headers, frame start code at ES offset 40
//   5     audio PES
Bytes Vc1File(int unit) {
  TsWriter w(unit);
  WritePsi(w, {{0xEA, kVideoPid, {}}, {0x04, kAudioPid, {}}});
  Bytes frame = {0x00, 0x00, 0x01, 0x0D};
  frame.insert(frame.end(), 60, 0x33);
  w.Pes(kVideoPid, Stamped(0xE0, 90000), frame);
  w.Pes(kAudioPid, Stamped(0xC0, 90000), Bytes(50, 0x44));
  Bytes es = Vc1Headers();
  es.insert(es.end(), frame.begin(), frame.end());
  w.Pes(kVideoPid, Stamped(0xE0, 93600), es);
  w.Pes(kAudioPid, Stamped(0xC0, 93600), Bytes(50, 0x44));
  return w.bytes();
}

const std::vector<StreamSpec> kVc1Streams = {
    {ORMEX_MEDIA_VIDEO, kVideoPid, kFourCCTvc1},
    {ORMEX_MEDIA_AUDIO, kAudioPid, kFourCCMp2a},
};

TEST(ExtraData, Vc1HeadersAreReturnedAndThePositionPutBack) {
  for (int unit : {188, 192, 204}) {
    SCOPED_TRACE(unit);
    const int start = unit == 192 ? 4 : 0;
    HandDemuxer h(Vc1File(unit), unit, start, kVc1Streams);
    HandDemuxer untouched(Vc1File(unit), unit, start, kVc1Streams);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(h.Read(), 1);
      ASSERT_EQ(untouched.Read(), 1);
    }
    ExtraData* extra = h.d.GetExtraData(kVideoPid);
    ASSERT_NE(extra, nullptr);
    ASSERT_EQ(extra->size, 40u);
    const Bytes want = Vc1Headers();
    EXPECT_EQ(std::memcmp(extra->data, want.data(), want.size()), 0);
    FreeExtraData(extra);

    EXPECT_EQ(h.mem.readMode(), 1);
    EXPECT_EQ(h.d.packetIndex, 3);
    EXPECT_EQ(h.mem.position(), start + 3 * unit);
    EXPECT_TRUE(h.d.continuity.empty());
    const std::vector<Delivered> rest = ReadAll(h);
    const std::vector<Delivered> restUntouched = ReadAll(untouched);
    ASSERT_EQ(rest.size(), restUntouched.size());
    for (size_t i = 0; i < rest.size(); ++i) {
      EXPECT_EQ(rest[i].pid, restUntouched[i].pid);
      EXPECT_EQ(rest[i].dts, restUntouched[i].dts);
    }
  }
}

TEST(ExtraData, OtherCodecsAndUnknownPidsGetNullWithoutAHostCall) {
  HandDemuxer h(Vc1File(188), 188, 0,
                {{ORMEX_MEDIA_VIDEO, kVideoPid, kFourCCT264},
                 {ORMEX_MEDIA_VIDEO, 0x103, kFourCCMp2v},
                 {ORMEX_MEDIA_AUDIO, kAudioPid, kFourCCMp2a}});
  for (int32_t pid : {int32_t(kVideoPid), 0x103, int32_t(kAudioPid), 0x1FFF, 0xBF}) {
    SCOPED_TRACE(pid);
    EXPECT_EQ(h.d.GetExtraData(pid), nullptr);
  }
  EXPECT_TRUE(h.mem.calls().empty());
}

TEST(ExtraData, VC1SpelledWithASpaceCountsToo) {
  HandDemuxer h(Vc1File(188), 188, 0, {{ORMEX_MEDIA_VIDEO, kVideoPid, kFourCCVc1}});
  ExtraData* extra = h.d.GetExtraData(kVideoPid);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->size, 40u);
  FreeExtraData(extra);
}

TEST(ExtraData, NoOtherStartCodeGivesNullAndStillRestores) {
  TsWriter w(188);
  w.Pes(kVideoPid, Stamped(0xE0, 90000), Vc1Headers());
  w.Pes(kVideoPid, Stamped(0xE0, 93600), Bytes(100, 0x55));
  HandDemuxer h(w.bytes(), 188, 0, kVc1Streams);
  ASSERT_EQ(h.Read(), 1);
  EXPECT_EQ(h.d.GetExtraData(kVideoPid), nullptr);
  EXPECT_EQ(h.d.packetIndex, 1);
  EXPECT_EQ(h.mem.position(), 188);
  EXPECT_EQ(h.mem.readMode(), 1);
}

// Index seeks do not depend on durations: with time seeks off (every stream
// an estimate) the position is still put back.
TEST(ExtraData, WithTimeSeeksOffThePositionIsStillPutBack) {
  HandDemuxer h(Vc1File(188), 188, 0, kVc1Streams);
  h.d.seekEnabled = 0;
  ExtraData* extra = h.d.GetExtraData(kVideoPid);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->size, 40u);
  FreeExtraData(extra);
  EXPECT_EQ(h.d.packetIndex, 0);
  EXPECT_EQ(h.mem.position(), 0);
  EXPECT_EQ(h.mem.readMode(), 1);
  HandDemuxer untouched(Vc1File(188), 188, 0, kVc1Streams);
  const std::vector<Delivered> rest = ReadAll(h), all = ReadAll(untouched);
  ASSERT_EQ(rest.size(), all.size());
  for (size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(rest[i].pts, all[i].pts) << i;
}

}  // namespace
}  // namespace ormex::test
