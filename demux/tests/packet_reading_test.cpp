// SPDX-License-Identifier: LGPL-2.1-or-later
// Packet reading over hand-described files: delivery in both modes, skipped
// packets, media kinds, resynchronisation, the 192-byte unit's last packet and
// one PES header state per PID.
#include "demux/tests/demux_fixture.h"

namespace ormex::test {
namespace {

const std::vector<StreamSpec> kAvStreams = {
    {ORMEX_MEDIA_VIDEO, kVideoPid, kFourCCT264},
    {ORMEX_MEDIA_AUDIO, kAudioPid, kFourCCTaac},
};

// packet  content
//   0     PAT
//   1     PMT (0x100)
//   2-3   video PES, pts 90000 dts 86400, 300 payload bytes (header 19)
//   4     video, adaptation field only            -> skipped
//   5     audio PES, pts 45000, bounded, 50 bytes
//   6     video, adaptation length 183 + payload flag -> skipped
//   7     null packet
//   8     PID 0xBF, no stream record               -> kind 1
//   9     PID 0x103, a subpicture stream only      -> kind 0
Bytes CleanFile(int unit) {
  TsWriter w(unit);
  WritePsi(w, {{0x1B, kVideoPid, {}}, {0x0F, kAudioPid, {}}});
  w.Pes(kVideoPid, Stamped(0xE0, 90000, 86400), Bytes(300, 0xAB));
  w.AdaptationOnly(kVideoPid);
  w.Pes(kAudioPid, Stamped(0xC0, 45000, std::nullopt, true), Bytes(50, 0xCD));
  w.Packet(kVideoPid, false, Bytes(10, 0x11), 183);
  w.Null();
  w.Packet(0xBF, true, Bytes(184, 0x22));
  w.Packet(0x103, true, Bytes(184, 0x33));
  return w.bytes();
}

class CleanFileTest : public ::testing::Test {
 protected:
  CleanFileTest() : h(CleanFile(188), 188, 0, kAvStreams) {
    SubPicStreamInfo* sub = MFIAddSubPicStream(&h.d.fileInfo->programs[0], 0, 0x103, 0);
    EXPECT_NE(sub, nullptr);
  }
  HandDemuxer h;
};

TEST_F(CleanFileTest, AllPidModeDeliversEveryPacketWithPayloadInFileOrder) {
  const std::vector<Delivered> want = {
      {0x0000, 0, -1, -1, 0, 188, 0},  // data fields untouched for kind 0
      {0x0100, 0, -1, -1, 0, 188, 0},
      {kVideoPid, 2, Ticks(90000), Ticks(86400), 23, 188, 165},
      {kVideoPid, 2, -1, -1, 53, 188, 135},
      {kAudioPid, 3, Ticks(45000), Ticks(45000), 138, 188, 50},
      {0x1FFF, 0, -1, -1, 138, 188, 50},
      {0x00BF, 1, -1, -1, 138, 188, 50},
      {0x0103, 0, -1, -1, 138, 188, 50},
  };
  for (int32_t mode : {0, 2, -1}) {
    SCOPED_TRACE(mode);
    HandDemuxer fresh(CleanFile(188), 188, 0, kAvStreams);
    MFIAddSubPicStream(&fresh.d.fileInfo->programs[0], 0, 0x103, 0);
    const std::vector<Delivered> got = ReadAll(fresh, mode);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].pid, want[i].pid);
      EXPECT_EQ(got[i].mediaType, want[i].mediaType);
      EXPECT_EQ(got[i].pts, want[i].pts);
      EXPECT_EQ(got[i].dts, want[i].dts);
      EXPECT_EQ(got[i].dataEnd, want[i].dataEnd);
      if (want[i].mediaType >= 2) {
        EXPECT_EQ(got[i].dataStart, want[i].dataStart);
        EXPECT_EQ(got[i].dataLength, want[i].dataLength);
      }
    }
    EXPECT_EQ(fresh.d.packetIndex, 10);
  }
}

TEST_F(CleanFileTest, EachDeliveryIsOneHostReadIntoTheHostBuffer) {
  ASSERT_EQ(h.Read(), 1);
  EXPECT_EQ(h.mem.count(IoCall::Read), 1u);
  EXPECT_EQ(h.mem.calls().size(), 1u);
  EXPECT_EQ(h.buffer[0], 0x47);
  EXPECT_EQ(h.d.packetIndex, 1);
}

TEST_F(CleanFileTest, SinglePidModeDeliversOnlyThatPidButCountsEveryPacket) {
  ASSERT_EQ(h.Read(1, kAudioPid), 1);
  EXPECT_EQ(h.record.pid, kAudioPid);
  EXPECT_EQ(h.record.pts, Ticks(45000));
  EXPECT_EQ(h.d.packetIndex, 6);
  EXPECT_EQ(h.Read(1, kAudioPid), 0);
  EXPECT_EQ(h.d.packetIndex, 10);

  HandDemuxer video(CleanFile(188), 188, 0, kAvStreams);
  const std::vector<Delivered> got = ReadAll(video, 1, kVideoPid);
  ASSERT_EQ(got.size(), 2u);  // the adaptation-only and the over-long ones are skipped
  EXPECT_EQ(got[0].pts, Ticks(90000));
  EXPECT_EQ(got[1].pts, -1);
}

TEST_F(CleanFileTest, SinglePidModeWithoutAStreamRecordReadsNothing) {
  for (int32_t pid : {0x1FFF, 0xBF, 0x103, 0x0}) {
    SCOPED_TRACE(pid);
    EXPECT_EQ(h.Read(1, pid), 0);
    EXPECT_TRUE(h.mem.calls().empty());
    EXPECT_EQ(h.d.packetIndex, 0);
  }
}

TEST(PacketReading, NoIoOrNoRecordReadsNothing) {
  HandDemuxer h(CleanFile(188), 188, 0, kAvStreams);
  EXPECT_EQ(h.d.ReadPacket(nullptr, 0), 0);
  delete h.d.io;
  h.d.io = nullptr;
  EXPECT_EQ(h.Read(), 0);
  EXPECT_TRUE(h.mem.calls().empty());
}

// An adaptation field that leaves no payload in the 188-byte packet skips the
// packet at every stride, so no delivery has dataStart past dataEnd.
TEST(PacketReading, PacketsWithoutRoomForPayloadAreSkipped) {
  struct Case {
    int unit;
    int adaptationLength;
  };
  for (const Case& c : {Case{188, 183}, Case{188, 200}, Case{192, 183}, Case{192, 185}, Case{204, 183}, Case{204, 195}}) {
    SCOPED_TRACE(testing::Message() << c.unit << " " << c.adaptationLength);
    TsWriter w(c.unit);
    w.Packet(kVideoPid, true, Bytes(20, 0x11), c.adaptationLength);
    w.Pes(kVideoPid, Stamped(0xE0, 9000), Bytes(20, 0x22));
    const int start = c.unit == 192 ? 4 : 0;
    HandDemuxer h(w.bytes(), c.unit, start, kAvStreams);
    ASSERT_EQ(h.Read(), 1);
    EXPECT_EQ(h.record.pts, Ticks(9000));
    EXPECT_LE(h.record.dataStart, h.record.dataEnd);
    EXPECT_EQ(h.d.packetIndex, 2);
  }
}

// Garbage between packets: the packet read across it is realigned, the file
// is moved back so the next read is in step again, and no packet is lost.
TEST(PacketReading, ResynchronisesAfterGarbage) {
  struct Case {
    size_t garbage;
    bool expectSeekBack;  // -(188 - i) when the realigned packet starts inside the first read
  };
  for (const Case& c : {Case{3, true}, Case{1, true}, Case{187, true}, Case{188, false}, Case{500, true},
                        Case{3 * 188 + 7, true}}) {
    SCOPED_TRACE(c.garbage);
    TsWriter w(188);
    for (int i = 0; i < 3; ++i) w.Packet(uint16_t(0x20 + i), true, Bytes(184, uint8_t(i)));
    w.Junk(c.garbage, 0x00);
    for (int i = 3; i < 8; ++i) w.Packet(uint16_t(0x20 + i), true, Bytes(184, uint8_t(i)));
    HandDemuxer h(w.bytes(), 188, 0, kAvStreams);
    const std::vector<Delivered> got = ReadAll(h);
    ASSERT_EQ(got.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[size_t(i)].pid, 0x20 + i);
    EXPECT_EQ(h.d.packetIndex, 8);
    bool seekBack = false;
    for (const IoCall& call : h.mem.calls())
      if (call.kind == IoCall::Seek) {
        EXPECT_EQ(call.arg2, 1);
        EXPECT_LT(call.arg1, 0);
        EXPECT_GT(call.arg1, -188);
        seekBack = true;
      }
    EXPECT_EQ(seekBack, c.expectSeekBack);
  }
}

TEST(PacketReading, ThreeGarbageBytesMoveTheFileBackByPMinusThree) {
  TsWriter w(188);
  w.Packet(0x20, true, Bytes(184, 1));
  w.Junk(3, 0x00);
  w.Packet(0x21, true, Bytes(184, 2));
  w.Packet(0x22, true, Bytes(184, 3));
  HandDemuxer h(w.bytes(), 188, 0, kAvStreams);
  ASSERT_EQ(h.Read(), 1);
  h.mem.clearCalls();
  ASSERT_EQ(h.Read(), 1);
  EXPECT_EQ(h.record.pid, 0x21);
  EXPECT_EQ(h.buffer[4], 2);  // realigned to the buffer's start
  ASSERT_EQ(h.mem.calls().size(), 3u);  // read, extra read, seek
  EXPECT_EQ(h.mem.calls()[2].kind, IoCall::Seek);
  EXPECT_EQ(h.mem.calls()[2].arg1, -185);
  EXPECT_EQ(h.mem.position(), 3 + 2 * 188);
  h.mem.clearCalls();
  ASSERT_EQ(h.Read(), 1);  // in step again: one read
  EXPECT_EQ(h.record.pid, 0x22);
  EXPECT_EQ(h.mem.calls().size(), 1u);
}

TEST(PacketReading, GarbageToTheEndOfTheFileEndsTheRead) {
  TsWriter w(188);
  w.Packet(0x20, true, Bytes(184, 1));
  w.Junk(1000, 0x00);
  HandDemuxer h(w.bytes(), 188, 0, kAvStreams);
  ASSERT_EQ(h.Read(), 1);
  EXPECT_EQ(h.Read(), 0);
  EXPECT_EQ(h.d.packetIndex, 2);
}

// At stride 192 the file's last unit lacks the following prefix: read from the
// first sync byte it is 188 bytes, and it is still a packet.
TEST(PacketReading, LastPacketOfA192ByteFileIsDelivered) {
  TsWriter w(192);
  WritePsi(w, {{0x1B, kVideoPid, {}}});
  w.Pes(kVideoPid, Stamped(0xE0, 90000), Bytes(300, 0xAB));
  ASSERT_EQ(w.bytes().size(), 4u * 192u);
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    HandDemuxer h(w.bytes(), 192, 4, kAvStreams);
    const std::vector<Delivered> got = ReadAll(h, mode, kVideoPid);
    ASSERT_EQ(got.size(), mode == 1 ? 2u : 4u);
    for (const Delivered& p : got) EXPECT_EQ(p.dataEnd, 188);
    const Delivered& last = got.back();
    EXPECT_EQ(last.pid, kVideoPid);
    EXPECT_EQ(last.pts, -1);
    EXPECT_EQ(last.dataStart, 58);  // 130 bytes behind 54 of stuffing
    EXPECT_EQ(h.d.packetIndex, 4);
    EXPECT_EQ(h.Read(mode, kVideoPid), 0);
    EXPECT_EQ(h.d.packetIndex, 4);
  }
}

TEST(PacketReading, A192ByteTailThatIsNotAPacketEndsTheFile) {
  TsWriter w(192);
  w.Packet(0x20, true, Bytes(184, 1));
  w.Packet(0x21, true, Bytes(184, 2));
  Bytes bytes = w.bytes();
  bytes[4 + 192] = 0x00;  // the last unit's sync byte is gone
  HandDemuxer h(bytes, 192, 4, kAvStreams);
  ASSERT_EQ(h.Read(), 1);
  EXPECT_EQ(h.Read(), 0);
  EXPECT_EQ(h.d.packetIndex, 1);
}

TEST(PacketReading, EveryPacketOfA204ByteFileIsDelivered) {
  TsWriter w(204);
  for (int i = 0; i < 4; ++i) w.Pes(kAudioPid, Stamped(0xC0, 3000 * uint64_t(i)), Bytes(40, 0x44));
  HandDemuxer h(w.bytes(), 204, 0, kAvStreams);
  const std::vector<Delivered> got = ReadAll(h);
  ASSERT_EQ(got.size(), 4u);
  for (const Delivered& p : got) EXPECT_EQ(p.dataEnd, 188);
  EXPECT_EQ(got[3].pts, Ticks(9000));
}

// packet  PID    content
//   0     video  PES start, unbounded, pts 90000, fills the packet
//   1     audio  PES start, PES_packet_length 100 (92 payload bytes)
//   2     video  continuation, 184 payload bytes
// A state shared by both PIDs would end packet 2 at 4 + 92 = 96.
TEST(PesStatePerPid, ShortAudioPesDoesNotBoundTheVideoContinuation) {
  TsWriter w(188);
  w.Pes(kVideoPid, Stamped(0xE0, 90000), Bytes(184 - 14, 0x11));
  ASSERT_EQ(w.Pes(kAudioPid, Stamped(0xC0, 90000, std::nullopt, true), Bytes(92, 0x22)), 1);
  w.Packet(kVideoPid, false, Bytes(184, 0x33));
  HandDemuxer h(w.bytes(), 188, 0, kAvStreams);
  const std::vector<Delivered> got = ReadAll(h);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].dataLength, 92);
  EXPECT_EQ(got[1].dataEnd, 188);
  EXPECT_EQ(got[2].pid, kVideoPid);
  EXPECT_EQ(got[2].dataStart, 4);
  EXPECT_EQ(got[2].dataLength, 184);
  EXPECT_EQ(got[2].dataEnd, 188);
}

// packet  PID    content
//   0     video  PES start carrying only the first 5 header bytes
//   1     audio  continuation (no payload_unit_start), bytes of its own
//   2     video  continuation: the rest of the header (pts 180000), payload
// The audio bytes must not complete the video header.
TEST(PesStatePerPid, SplitHeaderIsCompletedOnlyByItsOwnPid) {
  const Bytes pes = MakePes(Stamped(0xE0, 180000), Bytes(100, 0x55));
  TsWriter w(188);
  w.Packet(kVideoPid, true, Bytes(pes.begin(), pes.begin() + 5));
  Bytes audio(184, 0x00);
  audio[0] = 0x01;  // 00 00 01 bytes to tempt a parser that mixes PIDs
  w.Packet(kAudioPid, false, audio);
  w.Packet(kVideoPid, false, Bytes(pes.begin() + 5, pes.end()));
  HandDemuxer h(w.bytes(), 188, 0, kAvStreams);
  const std::vector<Delivered> got = ReadAll(h);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].pts, -1);
  EXPECT_EQ(got[1].pid, kAudioPid);
  EXPECT_EQ(got[1].pts, -1);
  EXPECT_EQ(got[1].dataLength, 0);
  EXPECT_EQ(got[2].pid, kVideoPid);
  EXPECT_EQ(got[2].pts, Ticks(180000));
  const int32_t stuffing = 184 - int32_t(pes.size() - 5);
  EXPECT_EQ(got[2].dataStart, 4 + stuffing + 14 - 5);
  EXPECT_EQ(got[2].dataLength, 100);
}

TEST(PesStatePerPid, SeekResetsEveryPidsState) {
  const Bytes pes = MakePes(Stamped(0xE0, 180000), Bytes(100, 0x55));
  TsWriter w(188);
  w.Packet(kVideoPid, true, Bytes(pes.begin(), pes.begin() + 5));
  w.Pes(kAudioPid, Stamped(0xC0, 90000, std::nullopt, true), Bytes(92, 0x22));
  w.Packet(kVideoPid, false, Bytes(pes.begin() + 5, pes.end()));
  w.Packet(kAudioPid, false, Bytes(184, 0x66));
  HandDemuxer h(w.bytes(), 188, 0, kAvStreams);
  ASSERT_EQ(h.Read(), 1);
  ASSERT_EQ(h.Read(), 1);
  EXPECT_EQ(h.d.PesStateFor(kVideoPid)->state, PesFixedHeader);
  EXPECT_EQ(h.d.PesStateFor(kAudioPid)->state, PesPayload);
  EXPECT_EQ(h.d.Seek(2, 4, 0), 2);
  EXPECT_EQ(h.d.PesStateFor(kVideoPid)->state, PesIdle);
  EXPECT_EQ(h.d.PesStateFor(kAudioPid)->state, PesIdle);
  EXPECT_EQ(h.d.PesStateFor(0x1FFF), nullptr);
  ASSERT_EQ(h.Read(), 1);
  EXPECT_EQ(h.record.pts, -1);  // the header begun before the seek is gone
  EXPECT_EQ(h.record.dataLength, 0);
}

// The elementary-stream bytes of every delivered video or audio packet of a
// PID, in delivery order.
Bytes EsOf(const std::vector<std::pair<Delivered, Bytes>>& packets, int32_t pid) {
  Bytes es;
  for (const auto& [d, bytes] : packets)
    if (d.pid == pid && d.mediaType >= 2) es.insert(es.end(), bytes.begin(), bytes.end());
  return es;
}

std::vector<std::pair<Delivered, Bytes>> ReadWithBytes(HandDemuxer& h) {
  std::vector<std::pair<Delivered, Bytes>> out;
  while (h.Read()) {
    const Delivered d = Snapshot(h.record);
    EXPECT_LE(d.dataStart, d.dataEnd);
    out.emplace_back(d, Bytes(h.buffer.begin() + d.dataStart, h.buffer.begin() + std::max(d.dataStart, d.dataEnd)));
  }
  return out;
}

Bytes Repeat(size_t n, uint8_t value) { return Bytes(n, value); }

Bytes Joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// packet  PID    content
//   0     video  continuation of a PES whose start is not in the file
//   1     audio  the same
//   2-3   video  PES, unbounded, 300 bytes 0xAB
//   4     audio  PES, bounded, 50 bytes 0xCD
//   5     null
// A packet whose PES header was never seen has no stream bytes at any unit
// size, so every unit size delivers the same streams.
TEST(EsBounds, EveryUnitSizeDeliversTheSameStreams) {
  for (int unit : {188, 192, 204}) {
    SCOPED_TRACE(unit);
    TsWriter w(unit);
    w.Packet(kVideoPid, false, Bytes(184, 0x11));
    w.Packet(kAudioPid, false, Bytes(184, 0x12));
    w.Pes(kVideoPid, Stamped(0xE0, 90000), Bytes(300, 0xAB));
    w.Pes(kAudioPid, Stamped(0xC0, 90000, std::nullopt, true), Bytes(50, 0xCD));
    w.Null();
    const int start = unit == 192 ? 4 : 0;
    HandDemuxer h(w.bytes(), unit, start, kAvStreams);
    const auto got = ReadWithBytes(h);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].first.dataStart, 4);
    EXPECT_EQ(got[0].first.dataEnd, 4);
    EXPECT_EQ(got[1].first.dataEnd, got[1].first.dataStart);
    EXPECT_EQ(EsOf(got, kVideoPid), Repeat(300, 0xAB));
    EXPECT_EQ(EsOf(got, kAudioPid), Repeat(50, 0xCD));

    // After a seek the PES in progress is unknown: its next packet has no
    // stream bytes either.
    ASSERT_EQ(h.d.Seek(3, 4, 0), 3);
    ASSERT_EQ(h.Read(), 1);
    EXPECT_EQ(h.record.pid, kVideoPid);
    EXPECT_EQ(h.record.dataEnd, h.record.dataStart);
  }
}

// A packet of a kind the parser does not run for keeps the dataStart the
// host left in the record, also where the unit is longer than the packet.
TEST(EsBounds, OtherKindsKeepTheHostsDataStart) {
  for (int unit : {188, 192, 204}) {
    SCOPED_TRACE(unit);
    TsWriter w(unit);
    w.Null();
    w.Packet(0xBF, true, Bytes(184, 0x22));
    const int start = unit == 192 ? 4 : 0;
    HandDemuxer h(w.bytes(), unit, start, kAvStreams);
    for (int i = 0; i < 2; ++i) {
      h.record.dataStart = 300;
      h.record.dataLength = 301;
      ASSERT_EQ(h.Read(), 1);
      EXPECT_EQ(h.record.dataStart, 300);
      EXPECT_EQ(h.record.dataLength, 301);
      EXPECT_EQ(h.record.dataEnd, 188);
    }
  }
}

// packet  PID    content
//   0-2   audio  PES A, bounded, 500 bytes 0x21
//   -     audio  (lost: the first packet of PES B, bounded, 300 bytes 0x22)
//   3     audio  the rest of PES B
//   4     audio  PES C, bounded, 100 bytes 0x23
//   5     video  PES V, unbounded, 170 bytes 0x31
//   -     video  (lost: the first packet of PES W, 300 bytes 0x32)
//   6     video  the rest of PES W
// A bounded PES delivers its own bytes and no more: B's bytes are not A's.
// An unbounded PES has no length to stop at, so W's rest goes with V.
TEST(EsBounds, ABoundedPesEndsAtItsLength) {
  const Bytes b = MakePes(Stamped(0xC0, 93600, std::nullopt, true), Bytes(300, 0x22));
  const Bytes pesW = MakePes(Stamped(0xE0, 93600), Bytes(300, 0x32));
  for (int unit : {188, 192, 204}) {
    SCOPED_TRACE(unit);
    TsWriter w(unit);
    ASSERT_EQ(w.Pes(kAudioPid, Stamped(0xC0, 90000, std::nullopt, true), Bytes(500, 0x21)), 3);
    w.Packet(kAudioPid, false, Bytes(b.begin() + 184, b.end()));
    w.Pes(kAudioPid, Stamped(0xC0, 97200, std::nullopt, true), Bytes(100, 0x23));
    w.Pes(kVideoPid, Stamped(0xE0, 90000), Bytes(170, 0x31));
    w.Packet(kVideoPid, false, Bytes(pesW.begin() + 184, pesW.end()));
    const int start = unit == 192 ? 4 : 0;
    HandDemuxer h(w.bytes(), unit, start, kAvStreams);
    const auto got = ReadWithBytes(h);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[3].first.dataEnd, got[3].first.dataStart);
    EXPECT_EQ(EsOf(got, kAudioPid), Joined(Repeat(500, 0x21), Repeat(100, 0x23)));
    EXPECT_EQ(EsOf(got, kVideoPid), Joined(Repeat(170, 0x31), Repeat(300 + 14 - 184, 0x32)));
  }
}

// A PES_packet_length shorter than the PES header leaves no room for payload:
// the packets that continue that PES have an empty range, never one that
// runs backwards, and the next PES is delivered as usual.
TEST(EsBounds, APesLengthShorterThanItsHeaderLeavesNoRoom) {
  PesFields f = Stamped(0xC0, 90000, std::nullopt, true);
  f.extraHeaderBytes = 10;
  Bytes pes = MakePes(f, Bytes(400, 0x41));
  pes[4] = 0, pes[5] = 3;  // PES_packet_length 3 against a 24-byte header
  for (int unit : {188, 192, 204}) {
    SCOPED_TRACE(unit);
    TsWriter w(unit);
    w.Packet(kAudioPid, true, Bytes(pes.begin(), pes.begin() + 184));
    w.Packet(kAudioPid, false, Bytes(pes.begin() + 184, pes.begin() + 368));
    w.Packet(kAudioPid, false, Bytes(pes.begin() + 368, pes.end()));
    w.Pes(kAudioPid, Stamped(0xC0, 93600, std::nullopt, true), Bytes(60, 0x42));
    const int start = unit == 192 ? 4 : 0;
    HandDemuxer h(w.bytes(), unit, start, kAvStreams);
    const auto got = ReadWithBytes(h);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].first.pts, Ticks(90000));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(got[size_t(i)].first.dataLength, 0) << i;
      EXPECT_EQ(got[size_t(i)].first.dataEnd, got[size_t(i)].first.dataStart) << i;
    }
    EXPECT_EQ(EsOf(got, kAudioPid), Repeat(60, 0x42));
  }
}

}  // namespace
}  // namespace ormex::test
