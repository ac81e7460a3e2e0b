// SPDX-License-Identifier: LGPL-2.1-or-later
// Corners of the time seek and of the read mode: junk in front of the first
// packet, and host callbacks that throw in the middle of a scan.
#include <stdexcept>
#include "demux/tests/jointed_file.h"

namespace ormex::test {
namespace {

// A steady A/V recording whose first packets are damaged: the probe starts
// after the lost sync byte, and the packets in front of it, with stamps
// before the first one, still lie inside the file at negative indexes.
TEST(TimeSeekFront, TargetsBeforeTheFirstStampLandInFrontOfTheFirstPacket) {
  struct Case {
    int zeroedPacket;
    int64_t target;
    int64_t landing;  // packet index of the landing, negative: in front of the first packet
  };
  for (const Case& c : {Case{9, -400000, -3}, Case{9, -800000, -7}, Case{59, -800000, -5}, Case{59, -1200000, -9}}) {
    SCOPED_TRACE(testing::Message() << "sync byte of packet " << c.zeroedPacket << " zeroed, target " << c.target);
    JointedFile f = MakeJointedFile({{900000, 200}});
    f.bytes[size_t(c.zeroedPacket) * 188] = 0;
    OpenedDemuxer o(f.bytes);
    ASSERT_NE(o.d, nullptr);
    ASSERT_EQ(o.d->startOffset, (c.zeroedPacket + 1) * 188);
    const int64_t first = o.d->Seek(0, 1, kVideoPid);  // the video's first stamp from the first packet on
    const int64_t goal = first + c.target;
    const int64_t result = o.d->Seek(c.target, 1, kVideoPid);
    EXPECT_LE(result, goal);
    EXPECT_GE(result, goal - 5000000);
    EXPECT_EQ(o.d->packetIndex, c.landing);
    EXPECT_EQ(o.mem.position(), o.d->startOffset + c.landing * 188);
    ASSERT_EQ(o.Read(1, kVideoPid), 1);
    EXPECT_EQ(o.record.dts, result);
  }
}

// A HostIo whose read throws once its countdown runs out.
struct ThrowingRead {
  static inline HostReadFn original = nullptr;
  static inline int countdown = -1;
  static int32_t ORMEX_CDECL Read(void* handle, void* buffer, int32_t size) {
    if (countdown == 0) throw std::runtime_error("the host's read failed");
    if (countdown > 0) --countdown;
    return original(handle, buffer, size);
  }
  static void Arm(HostIo* io, int reads) {
    original = io->read;
    countdown = reads;
    io->read = &Read;
  }
};

const std::vector<StreamSpec> kAv = {
    {ORMEX_MEDIA_VIDEO, kVideoPid, kFourCCT264},
    {ORMEX_MEDIA_AUDIO, kAudioPid, kFourCCTaac},
};

// The measurement of a jump reads through the host in mode 0; a read that
// throws there leaves the host in the mode it had and the file after the
// packet just read, and the packet is not delivered.
TEST(ReadModeGuardUse, AThrowingReadDuringTheJumpMeasurementGivesTheModeBack) {
  for (int reads : {0, 1, 3}) {
    SCOPED_TRACE(reads);
    const JointedFile f = MakeJointedFile({{9000000, 40}, {324000000, 40}});
    HandDemuxer h(f.bytes, 188, 0, kAv);
    // Up to the packet before the video's first PES after the splice.
    int64_t videoJump = -1;
    {
      HandDemuxer probe(f.bytes, 188, 0, kAv);
      int frames = 0;
      while (probe.Read())
        if (probe.record.pid == kVideoPid && probe.record.dts != -1 && frames++ == 40) videoJump = probe.d.packetIndex - 1;
    }
    ASSERT_GT(videoJump, 0);
    while (h.d.packetIndex < videoJump) ASSERT_EQ(h.Read(), 1);
    ThrowingRead::Arm(h.d.io, reads + 1);  // the packet's own read, then `reads` inside the scan
    h.mem.clearCalls();
    EXPECT_EQ(h.Read(), 0);
    EXPECT_EQ(h.mem.readMode(), 1);
    EXPECT_EQ(h.mem.position(), (videoJump + 1) * 188);
    bool sawModeZero = false;
    for (const IoCall& call : h.mem.calls()) sawModeZero |= call.kind == IoCall::SetReadMode && call.arg1 == 0;
    EXPECT_TRUE(sawModeZero);
    ThrowingRead::countdown = -1;
  }
}

// Seek lets a host exception through (the entry point turns it into -1) but
// gives the host its mode back first.
TEST(ReadModeGuardUse, AThrowingReadDuringATimeSeekGivesTheModeBack) {
  const JointedFile f = MakeJointedFile({{9000000, 100}});
  for (int reads : {0, 2, 50}) {
    SCOPED_TRACE(reads);
    HandDemuxer h(f.bytes, 188, 0, kAv, 3.96);
    ThrowingRead::Arm(h.d.io, reads);
    EXPECT_THROW(h.d.Seek(20000000, 1, kVideoPid), std::runtime_error);
    EXPECT_EQ(h.mem.readMode(), 1);
    ThrowingRead::countdown = -1;
  }
}

}  // namespace
}  // namespace ormex::test
