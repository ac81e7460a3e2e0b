// SPDX-License-Identifier: LGPL-2.1-or-later
// The probe driver: packet size and first packet, the rival-grid check, the
// packet loop's lost-sync repair, and what every way out leaves behind.
#include <cstring>
#include "probe/probe_context.h"
#include "probe/tests/probe_fixture.h"

namespace ormex::test {
namespace {

// Program 1 with H.264 video and AAC audio, first time stamps 900000 and
// closing ones 6300000 (60 s), 200 null packets between.
Bytes SixtySecondFile(int unitSize, size_t junk = 0) {
  TsWriter w(unitSize);
  w.Junk(junk, 0x00);
  WritePsi(w, VideoAndAudio());
  TimedPes(w, 0x101, 0xE0, 900000, {0, 0, 0, 1, 9});
  TimedPes(w, 0x102, 0xC0, 900000, {0xFF, 0xF1, 0x50, 0x80});
  Nulls(w, 200);
  TimedPes(w, 0x101, 0xE0, 6300000, {0, 0, 0, 1, 9});
  TimedPes(w, 0x102, 0xC0, 6300000, {0xFF, 0xF1, 0x50, 0x80});
  return w.bytes();
}

// The stride and start offset a run chose, seen in the calls it made: the
// first phase seeks to the start offset and reads one stride.
struct Grid {
  int64_t startOffset = -1;
  int64_t stride = -1;
};
Grid GridFromCalls(const MemoryIo& io) {
  const auto& calls = io.calls();
  for (size_t i = 0; i + 1 < calls.size(); ++i) {
    if (calls[i].kind == IoCall::Size && calls[i + 1].kind == IoCall::Seek && i + 2 < calls.size())
      return Grid{calls[i + 1].arg1, calls[i + 2].arg1};
  }
  return Grid{};
}

class ProbeDriverTest : public ProbeTest {};

TEST_F(ProbeDriverTest, PacketSizeAndStartOffset) {
  struct Case {
    int unitSize;
    size_t junk;
    int32_t stride;
    int32_t startOffset;
  } const cases[] = {
      {188, 0, 188, 0},
      {188, 5, 188, 5},
      {192, 0, 192, 4},  // the 4-byte prefix comes before each packet
      {204, 0, 204, 0},
      {204, 7, 204, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "unit " << c.unitSize << " junk " << c.junk);
    MemoryIo io(SixtySecondFile(c.unitSize, c.junk));
    int32_t stride = 0, start = -1;
    auto info = Probe(io, &stride, &start);
    ASSERT_TRUE(info);
    EXPECT_EQ(stride, c.stride);
    EXPECT_EQ(start, c.startOffset);
    // Back at the first packet, read mode as the host had it.
    EXPECT_EQ(io.position(), c.startOffset);
    EXPECT_EQ(io.readMode(), 7);
    EXPECT_EQ(info->programCount, 1);
    EXPECT_DOUBLE_EQ(info->duration, 60.0);
  }
}

// A whole transport file shorter than the stride search (about 30 packets
// here) is judged on its own bytes, not on the zeros after its end.
TEST_F(ProbeDriverTest, FileShorterThanTheStrideSearchIsDescribed) {
  for (int unitSize : {188, 192, 204}) {
    SCOPED_TRACE(unitSize);
    TsWriter w(unitSize);
    WritePsi(w, VideoAndAudio());
    TimedPes(w, 0x101, 0xE0, 900000, {0, 0, 0, 1, 9});
    TimedPes(w, 0x102, 0xC0, 900000, {0xFF, 0xF1, 0x50, 0x80});
    Nulls(w, 20);
    TimedPes(w, 0x101, 0xE0, 990000, {0, 0, 0, 1, 9});
    TimedPes(w, 0x102, 0xC0, 990000, {0xFF, 0xF1, 0x50, 0x80});
    ASSERT_LT(w.bytes().size(), 20480u / 2);
    int32_t stride = 0;
    auto info = Probe(w.bytes(), &stride);
    ASSERT_TRUE(info);
    EXPECT_EQ(stride, unitSize);
    EXPECT_EQ(info->programCount, 1);
    EXPECT_DOUBLE_EQ(info->duration, 1.0);
  }
}

TEST_F(ProbeDriverTest, EqualRunsGoToTheSmallerStride) {
  // Two clean grids in the first 20480 bytes with 100 further sync bytes
  // each: stride 188 from 1500, stride 192 from 1200.
  Bytes bytes(kProbeBufferSize, 0x00);
  for (int i = 1500; i < kStrideSearchBytes; i += 188) bytes[size_t(i)] = 0x47;
  for (int i = 1200; i < kStrideSearchBytes; i += 192) bytes[size_t(i)] = 0x47;
  const uint8_t* p = nullptr;
  ASSERT_EQ(CountSyncRun(bytes.data(), kStrideSearchBytes, 188, &p), 100);
  ASSERT_EQ(CountSyncRun(bytes.data(), kStrideSearchBytes, 192, &p), 100);
  MemoryIo io(bytes);
  EXPECT_FALSE(Probe(io));
  const Grid grid = GridFromCalls(io);
  EXPECT_EQ(grid.stride, 188);
  EXPECT_EQ(grid.startOffset, 1500);
}

// 40 junk bytes, then 460 packets: 110 null packets first, then the
// sixty-second stream. A false grid starts at byte 0: the junk's first byte
// and byte 148 of the first 108 null packets are 0x47, so it runs cleanly
// to byte 20480 and wins the first choice.
Bytes FalseGridFile(bool breakRealGridAt40000, int trailingNulls = 150) {
  TsWriter w(188);
  w.Junk(40, 0x00);
  Nulls(w, 110);
  const Bytes tail = SixtySecondFile(188);
  Bytes bytes = w.bytes();
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  TsWriter more(188);
  Nulls(more, trailingNulls);
  bytes.insert(bytes.end(), more.bytes().begin(), more.bytes().end());
  bytes[0] = 0x47;
  for (int j = 1; 188 * j < kStrideSearchBytes; ++j) bytes[size_t(188 * j)] = 0x47;
  if (breakRealGridAt40000) bytes.insert(bytes.begin() + 40000 + 40 - (40000 % 188), 3, 0x00);
  return bytes;
}

TEST_F(ProbeDriverTest, RivalGridWinsWhenItsWholeRunIsMoreThanThreeTimesLonger) {
  // The real grid from 40 runs through all 81920 bytes (435 further sync
  // bytes against 108 in the first 20480): the start offset moves to 40.
  MemoryIo io(FalseGridFile(false));
  int32_t stride = 0, start = -1;
  auto info = Probe(io, &stride, &start);
  ASSERT_TRUE(info);
  EXPECT_EQ(stride, 188);
  EXPECT_EQ(start, 40);
}

// A file shorter than the buffer is judged on the bytes it has in the
// rival-grid check too: 340 packets (63960 bytes) give the real grid 339
// further sync bytes, more than three times the false grid's 108, although
// the zeros after the file's end would leave no run to the buffer's end.
TEST_F(ProbeDriverTest, RivalGridOfAFileShorterThanTheBufferIsJudgedOnItsBytes) {
  const Bytes bytes = FalseGridFile(false, 24);
  ASSERT_EQ(bytes.size(), 40u + 340u * 188u);
  ASSERT_LT(bytes.size(), size_t(kProbeBufferSize));
  MemoryIo io(bytes);
  int32_t stride = 0, start = -1;
  auto info = Probe(io, &stride, &start);
  ASSERT_TRUE(info);
  EXPECT_EQ(stride, 188);
  EXPECT_EQ(start, 40);
}

TEST_F(ProbeDriverTest, RivalGridLosesWhenItsWholeRunIsShort) {
  // Three bytes slipped in near 40000 break the real grid; the first clean
  // run of the whole buffer starts behind them and is too short to count.
  MemoryIo io(FalseGridFile(true));
  Probe(io);
  const Grid grid = GridFromCalls(io);
  EXPECT_EQ(grid.stride, 188);
  EXPECT_EQ(grid.startOffset, 0);
}

// Every failure leaves the outputs alone, releases the description (the
// leak checker of an ASan or valgrind run sees the rest) and gives the host
// its read mode back.
TEST_F(ProbeDriverTest, FailuresReleaseAndRestoreTheReadMode) {
  TsWriter nullsOnly(188);
  Nulls(nullsOnly, 300);
  TsWriter noTimestamps(188);
  WritePsi(noTimestamps, VideoAndAudio());
  PesFields untimed;
  noTimestamps.Pes(0x101, untimed, {0, 0, 1, 0xB3});
  Nulls(noTimestamps, 200);  // the grid must reach byte 20480
  struct Case {
    const char* what;
    Bytes bytes;
    bool inspected;
  } const cases[] = {
      {"no stride", Bytes(100000, 0x47 ^ 0xFF), false},
      {"empty file", Bytes(), false},
      {"no program", nullsOnly.bytes(), false},
      {"no time stamps", noTimestamps.bytes(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record.calls.clear();
    MemoryIo io(c.bytes);
    int32_t stride = -5, start = -6;
    EXPECT_FALSE(Probe(io, &stride, &start));
    EXPECT_EQ(stride, -5);
    EXPECT_EQ(start, -6);
    EXPECT_EQ(io.readMode(), 7);
    ASSERT_FALSE(io.calls().empty());
    EXPECT_EQ(io.calls().front().kind, IoCall::SetReadMode);
    EXPECT_EQ(io.calls().front().arg1, 0);
    EXPECT_EQ(io.calls().back().kind, IoCall::SetReadMode);
    EXPECT_EQ(io.calls().back().arg1, 7);
    // The codec states were finished before the description went.
    EXPECT_EQ(!FinalCalls().empty(), c.inspected) << printed;
  }
}

// The probe's buffer is new for every file: a file that delivers nothing is
// judged on zeros, never on what an earlier, longer file left in memory that
// the buffer may reuse. It makes the calls of a file without a packet size.
TEST_F(ProbeDriverTest, AnEmptyFileAfterALongerOneFindsNoPacketSize) {
  TsWriter longer(188);
  Nulls(longer, 600);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    MemoryIo first(longer.bytes());
    EXPECT_FALSE(Probe(first));
    for (const Bytes& empty : {Bytes(), Bytes(3, 0x47)}) {
      MemoryIo io(empty);
      EXPECT_FALSE(Probe(io));
      std::vector<IoCall::Kind> kinds;
      for (const IoCall& call : io.calls()) kinds.push_back(call.kind);
      const std::vector<IoCall::Kind> want = {IoCall::SetReadMode, IoCall::Seek, IoCall::Read, IoCall::Size,
                                              IoCall::SetReadMode};
      EXPECT_EQ(kinds, want);
    }
  }
}

TEST_F(ProbeDriverTest, MissingReadOrSeekMakesNoCall) {
  MemoryIo io(SixtySecondFile(188));
  HostIo noRead = io.io();
  noRead.read = nullptr;
  HostIo noSeek = io.io();
  noSeek.seek = nullptr;
  EXPECT_EQ(ProbeFileWith(noRead, nullptr, nullptr, Services()), nullptr);
  EXPECT_EQ(ProbeFileWith(noSeek, nullptr, nullptr, Services()), nullptr);
  EXPECT_TRUE(io.calls().empty());
}

// The packet loop on its own: a context over a MemoryIo, a step that notes
// each window's PID and first byte.
class ScanPacketsTest : public ProbeTest {
 protected:
  std::vector<uint32_t> Scan(const Bytes& bytes, int limit, int stride = 188) {
    io = std::make_unique<MemoryIo>(bytes);
    buffer.assign(kProbeBufferSize, 0);
    ProbeContext c{};
    c.io = io->io();
    c.services = &services;
    c.buffer = buffer.data();
    c.stride = stride;
    std::vector<uint32_t> pids;
    ScanPackets(c, limit, [&](uint8_t* w, uint32_t pid) {
      EXPECT_EQ(w[0], 0x47);
      pids.push_back(pid);
      return true;
    });
    return pids;
  }
  ProbeServices services = Services();
  std::unique_ptr<MemoryIo> io;
  Bytes buffer;
};

Bytes Numbered(int count, int unitSize = 188) {
  TsWriter w(unitSize);
  for (int i = 0; i < count; ++i) w.Packet(uint16_t(0x200 + i), false, Bytes(184, 0x11));
  return w.bytes();
}

TEST_F(ScanPacketsTest, LostSyncIsLoggedOnceAndRepairedAtTheNextBoundary) {
  // Two bytes lost inside packet 3: the window read there takes in packet
  // 4's first two bytes, so the next window starts inside packet 4. The
  // repair finds the next boundary, packet 5, and carries on from there.
  Bytes bytes = Numbered(8);
  bytes.erase(bytes.begin() + 3 * 188 + 50, bytes.begin() + 3 * 188 + 52);
  EXPECT_EQ(Scan(bytes, 100), (std::vector<uint32_t>{0x200, 0x201, 0x202, 0x203, 0x205, 0x206, 0x207}));
  ASSERT_EQ(record.logs.size(), 1u);
  EXPECT_EQ(record.logs[0], Text(u"[Ormex] Error Block '0x47 != buf[0]'"));
}

TEST_F(ScanPacketsTest, TheBadWindowAndItsRepairCountAsOnePacket) {
  Bytes bytes = Numbered(8);
  bytes.erase(bytes.begin() + 2 * 188 + 50, bytes.begin() + 2 * 188 + 52);
  // Limit 4: packets 0, 1, 2, then the bad window repaired into packet 4.
  EXPECT_EQ(Scan(bytes, 4), (std::vector<uint32_t>{0x200, 0x201, 0x202, 0x204}));
  EXPECT_EQ(record.logs.size(), 1u);
}

TEST_F(ScanPacketsTest, WithoutABoundaryTheSecondPacketIsTestedAsRead) {
  // Packet 1 is 188 junk bytes (no 0x47 anywhere); the repair sees no
  // boundary in the following packet and takes it as read.
  Bytes bytes = Numbered(4);
  std::memset(bytes.data() + 188, 0x00, 188);
  EXPECT_EQ(Scan(bytes, 100), (std::vector<uint32_t>{0x200, 0x202, 0x203}));
  EXPECT_EQ(record.logs.size(), 1u);
  // Two junk packets in a row: two messages, one per bad window tested.
  bytes = Numbered(5);
  std::memset(bytes.data() + 188, 0x00, 2 * 188);
  EXPECT_EQ(Scan(bytes, 100), (std::vector<uint32_t>{0x200, 0x203, 0x204}));
  EXPECT_EQ(record.logs.size(), 3u);
}

TEST_F(ScanPacketsTest, StopsAtTheLimitOrAShortRead) {
  const Bytes bytes = Numbered(10, 192);
  // 192-byte units read from the first sync byte: the last unit is short.
  Bytes fromSync(bytes.begin() + 4, bytes.end());
  EXPECT_EQ(Scan(fromSync, 3, 192).size(), 3u);
  EXPECT_EQ(Scan(fromSync, 100, 192).size(), 9u);
  EXPECT_TRUE(record.logs.empty());
}

}  // namespace
}  // namespace ormex::test
