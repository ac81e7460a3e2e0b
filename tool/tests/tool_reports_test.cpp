// SPDX-License-Identifier: LGPL-2.1-or-later
// What the tool says beyond the plug-in's raw results: PIDs it refuses,
// where packets sit in the file, where a seek landed, the packet layout and
// the doubtful durations info points out, --quiet, and write errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/ts_writer.h"
#include "tool_harness.h"
#include "tool_streams.h"

namespace ormex::tool::test {
namespace {

using ormex::test::PesFields;
using ormex::test::TsWriter;

// An MPEG-1 layer II frame (64 kbit/s, 48 kHz, mono): 192 bytes, header
// first, so the codec manager declares a bit rate for the stream.
Bytes Mp2Frames(int count) {
  Bytes b;
  for (int i = 0; i < count; ++i) {
    Bytes frame(192, uint8_t(i));
    frame[0] = 0xFF, frame[1] = 0xFD, frame[2] = 0x44, frame[3] = 0xC0;
    b.insert(b.end(), frame.begin(), frame.end());
  }
  return b;
}

struct AvOptions {
  int unitSize = 188;
  size_t junkBefore = 0;          // bytes before the first packet
  int pesCount = 40;
  bool audio = true;
  bool laterAudioTimes = true;    // false: only the first audio PES has a PTS
  int backwardJumpAt = -1;        // from this PES on, time stamps are 20 s earlier
  bool badPatFirst = false;       // a PAT section with a wrong CRC_32 before the good one
  std::vector<ormex::test::EsEntry> extraStreams;
  // Called after each PES pair, to add packets of other PIDs.
  void (*extra)(TsWriter&, int i) = nullptr;
};

Bytes MakeAv(const AvOptions& o) {
  TsWriter w(o.unitSize);
  w.Junk(o.junkBefore, 0x5A);
  if (o.badPatFirst) {
    Bytes pat = ormex::test::MakePatSection({{1, 0x100}});
    pat.back() ^= 0xFF;
    w.Psi(0, pat);
  }
  std::vector<ormex::test::EsEntry> streams = {{0x02, kVideoPid, {}}};
  if (o.audio) streams.push_back({0x03, kAudioPid, {}});
  streams.insert(streams.end(), o.extraStreams.begin(), o.extraStreams.end());
  ormex::test::WritePsi(w, streams, kVideoPid);
  for (int i = 0; i < o.pesCount; ++i) {
    uint64_t t = kFirstPts + 3600 * uint64_t(i) + 30 * 90000;
    if (o.backwardJumpAt >= 0 && i >= o.backwardJumpAt) t -= 20 * 90000;
    PesFields v;
    v.pts = t + 3600;
    v.dts = t;
    w.Pes(kVideoPid, v, Payload(400, uint8_t(i)));
    if (o.audio) {
      PesFields a;
      a.streamId = 0xC0;
      a.bounded = true;
      if (i == 0 || o.laterAudioTimes) a.pts = t;
      w.Pes(kAudioPid, a, Mp2Frames(2));
    }
    if (o.extra) o.extra(w, i);
  }
  return w.bytes();
}

// The file ends in 4 KiB without a sync byte, so the end-of-file scan finds
// no packet to start from: every duration stays an estimate.
Bytes EstimatedFile() {
  AvOptions o;
  o.pesCount = 2000;  // about 12000 packets
  Bytes bytes = MakeAv(o);
  bytes.insert(bytes.end(), 4096, 0x00);
  return bytes;
}

class ReportsTest : public ::testing::Test {
 protected:
  std::string Write(const Bytes& bytes, const std::string& name = "stream.ts") {
    std::string path = dir_.File(name);
    WriteFile(path, bytes);
    return path;
  }
  bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  ScratchDir dir_;
};

// Teletext (private PES, media kind 0), a stream type the description
// leaves out, PSI PIDs and an absent PID: no command answers for them.
TEST_F(ReportsTest, PidsThatAreNoVideoOrAudioStreamAreRefused) {
  AvOptions o;
  const Bytes teletext = {0x56, 5, 'e', 'n', 'g', 0x09, 0x00};
  o.extraStreams = {{0x06, 0x103, teletext}, {0x86, 0x104, {}}};
  o.extra = [](TsWriter& w, int i) {
    if (i % 4) return;
    PesFields t;
    t.streamId = 0xBD;
    t.pts = kFirstPts + 3600 * uint64_t(i);
    Bytes data(180, 0xFF);
    data[0] = 0x10;  // EBU data_identifier
    w.Pes(0x103, t, data);
    w.Packet(0x104, true, Bytes(60, 0xFC));
  };
  std::string file = Write(MakeAv(o));
  for (const char* pid : {"0x103", "0x104", "0", "0x100", "0x1FF0"}) {
    std::string out = dir_.File("out.es");
    const std::vector<std::vector<std::string>> commands = {
        {"packets", file, "--pid", pid},
        {"packets", file, "--pid", pid, "--json"},
        {"extract", file, "--pid", pid, "-o", out},
        {"extract", file, "--pid", pid, "-o", out, "--all-pids"},
        {"extract", file, "--pid", pid, "-o", "-"},
        {"seek", file, "--pid", pid, "--time", "0.5"},
        {"seek", file, "--pid", pid, "--index", "0"},
        {"extradata", file, "--pid", pid},
    };
    for (std::vector<std::string> args : commands) {
      SCOPED_TRACE(args[0] + " " + args[3] + (args.size() > 4 ? " " + args.back() : ""));
      args.push_back("--quiet");
      RunResult r = RunTool(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      uint32_t value = uint32_t(std::stoul(pid, nullptr, 0));
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%X", value);
      EXPECT_EQ(r.err, "ormex: " + file + ": PID " + hex + " (" + std::to_string(value) +
                           ") matches no video or audio stream; the file's video and audio PIDs are 0x101, 0x102\n");
      EXPECT_FALSE(Exists(out)) << "no output file for a refused PID";
    }
  }
  // The described streams still work.
  RunResult ok = RunTool({"extract", file, "--pid", "0x102", "-o", dir_.File("audio.mp2"), "--all-pids", "--quiet"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(ReadFile(dir_.File("audio.mp2")) == [] {
    Bytes all;
    for (int i = 0; i < 40; ++i) {
      Bytes f = Mp2Frames(2);
      all.insert(all.end(), f.begin(), f.end());
    }
    return all;
  }());
}

// A damaged capture: libdvbpsi's complaint about a bad CRC, lost sync near
// the end (the log sink's lines), the PSI tables. Only --verbose shows them;
// by default (and with --quiet) they are dropped, and the tool's own errors
// still show.
TEST_F(ReportsTest, OnlyVerboseShowsPrintoutsThatAreNotTheTools) {
  AvOptions o;
  o.badPatFirst = true;
  o.pesCount = 60;
  Bytes file = MakeAv(o);
  // Garbage between packets in the last stretch the end scan walks.
  for (int k = 1; k <= 6; ++k) file.insert(file.end() - 188 * 25 * k, {0x00, 0x11, 0x22});
  std::string path = Write(file);

  RunResult loud = RunTool({"info", path, "--verbose"});
  ASSERT_EQ(loud.status, 0) << loud.err;
  for (const char* printout : {"PAT", "libdvbpsi", "Error Block"})
    EXPECT_NE(loud.err.find(printout), std::string::npos) << printout << " in\n" << loud.err;

  const std::vector<std::vector<std::string>> commands = {
      {"info", path}, {"info", path, "--json"}, {"packets", path, "--limit", "3"},
      {"packets", path, "--pid", "0x102", "--limit", "3"}, {"extract", path, "--pid", "0x101", "-o", dir_.File("v")},
      {"extradata", path, "--pid", "0x101"}};
  for (const std::vector<std::string>& plain : commands)
    for (const char* option : {"", "--quiet"}) {
      std::vector<std::string> args = plain;
      if (*option) args.push_back(option);
      SCOPED_TRACE(args[0] + " " + args.back());
      RunResult r = RunTool(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
    }
  RunResult refused = RunTool({"packets", path, "--pid", "0x1FF", "--quiet"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(Lines(refused.err).size(), 1u) << refused.err;
  EXPECT_EQ(refused.err.rfind("ormex: " + path + ": PID 0x1FF (511) matches no video or audio stream", 0), 0u);
}

// Five services, each a video and an audio stream: info answers alone (the
// description and the demuxer each probe, and each would print every table);
// with --verbose each service's table shows on standard error, never on
// standard output. The tool's own notes (a seek's landing) still show.
TEST_F(ReportsTest, MultiServiceCaptureIsAnsweredAlone) {
  constexpr int kServices = 5;
  TsWriter w(188);
  std::vector<ormex::test::Program> programs;
  for (int p = 1; p <= kServices; ++p) programs.push_back({uint16_t(p), uint16_t(0x100 * p)});
  for (int round = 0; round < 2; ++round) {
    w.Pat(programs);
    for (int p = 1; p <= kServices; ++p) {
      const uint16_t base = uint16_t(0x100 * p);
      w.Pmt(base, uint16_t(p), uint16_t(base + 1), {{0x02, uint16_t(base + 1), {}}, {0x03, uint16_t(base + 2), {}}});
    }
  }
  for (int i = 0; i < 40; ++i)
    for (int p = 1; p <= kServices; ++p) {
      const uint64_t t = kFirstPts + 3600 * uint64_t(i);
      PesFields v;
      v.pts = t + 3600;
      v.dts = t;
      w.Pes(uint16_t(0x100 * p + 1), v, Payload(300, uint8_t(i + p)));
      PesFields a;
      a.streamId = 0xC0;
      a.bounded = true;
      a.pts = t;
      w.Pes(uint16_t(0x100 * p + 2), a, Mp2Frames(1));
    }
  std::string file = Write(w.bytes(), "services.ts");

  RunResult plain = RunTool({"info", file});
  RunResult loud = RunTool({"info", file, "--verbose"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(loud.status, 0) << loud.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, loud.out);
  EXPECT_EQ(plain.out.rfind("File: " + file + "\n", 0), 0u) << plain.out;
  EXPECT_NE(plain.out.find(std::to_string(kServices) + " program(s)"), std::string::npos) << plain.out;
  for (const char* table : {"New PAT", "New active PMT", "program_number"})
    EXPECT_EQ(plain.out.find(table), std::string::npos) << table;
  for (int p = 1; p <= kServices; ++p) {
    SCOPED_TRACE(p);
    EXPECT_NE(plain.out.find("Program " + std::to_string(p) + " (PMT PID 0x" + std::to_string(p) + "00)"),
              std::string::npos);
    // Both probes print every service's table.
    const std::string line = "program_number : " + std::to_string(p) + "\n";
    size_t count = 0;
    for (size_t at = loud.err.find(line); at != std::string::npos; at = loud.err.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << loud.err;
  }

  RunResult extract = RunTool({"extract", file, "--pid", "0x301", "-o", dir_.File("v.es")});
  EXPECT_EQ(extract.status, 0);
  EXPECT_EQ(extract.err, "");
  RunResult seek = RunTool({"seek", file, "--pid", "0x501", "--time", "0.5"});
  EXPECT_EQ(seek.status, 0);
  EXPECT_EQ(Lines(seek.err).size(), 1u) << seek.err;
  EXPECT_EQ(seek.err.rfind("seek: landed on packet unit ", 0), 0u) << seek.err;
}

// The last packet of the file starts a video PES whose DTS jumps 100 s on:
// the demuxer looks ahead for the reference stream's next stamp before it
// delivers it, and that scan's last read is the empty one at the end of the
// file. pos is still where the packet's bytes were read, at every unit size
// (at 192 the last unit is 4 bytes short).
TEST_F(ReportsTest, LastPacketWithAJumpSitsWhereItWasRead) {
  for (int unitSize : {188, 192, 204}) {
    SCOPED_TRACE(unitSize);
    AvOptions o;
    o.unitSize = unitSize;
    o.junkBefore = 333;
    o.pesCount = 60;
    o.extra = [](TsWriter& w, int i) {
      if (i != 59) return;
      PesFields v;
      v.dts = kFirstPts + 3600 * 60 + 130 * 90000;
      v.pts = *v.dts + 3600;
      w.Pes(kVideoPid, v, Payload(100, 0xEE));
    };
    Bytes bytes = MakeAv(o);
    std::string file = Write(bytes, "lastjump" + std::to_string(unitSize) + ".ts");
    const int64_t first = 333 + (unitSize == 192 ? 4 : 0);
    const int64_t lastPacket = int64_t(bytes.size()) - (unitSize == 204 ? 204 : 188);

    RunResult json = RunTool({"packets", file, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<std::string> objects = Lines(json.out);
    ASSERT_GT(objects.size(), 100u);
    for (const std::string& object : objects) {
      Json p;
      ASSERT_TRUE(ParseJson(object, &p, nullptr)) << object;
      const int64_t pos = int64_t(p["pos"].number), unit = int64_t(p["unit"].number);
      SCOPED_TRACE(object);
      ASSERT_LE(pos, lastPacket);
      ASSERT_EQ(bytes[size_t(pos)], 0x47);
      ASSERT_EQ(((bytes[size_t(pos) + 1] & 0x1F) << 8) | bytes[size_t(pos) + 2], int(p["pid"].number));
      ASSERT_EQ((pos - first) % unitSize, 0);
      ASSERT_EQ(unit, (pos - first) / unitSize);
    }
    Json last;
    ASSERT_TRUE(ParseJson(objects.back(), &last, nullptr));
    EXPECT_EQ(int64_t(last["pos"].number), lastPacket) << objects.back();
    EXPECT_EQ(last["pid"].text, std::to_string(kVideoPid));
    EXPECT_NE(last["dts"].text, "-1");
  }
}

// pos is where the packet's sync byte sits, unit the packet unit counted
// from the first packet, and an index seek to that unit delivers the same
// packet again. 192-byte units after 1000 bytes of junk, and 3 garbage
// bytes in the middle that the reader resynchronises across.
TEST_F(ReportsTest, PacketsSayWhereEachPacketSits) {
  AvOptions o;
  o.unitSize = 192;
  o.junkBefore = 1000;
  Bytes bytes = MakeAv(o);
  const size_t garbageAt = 1000 + 192 * 150;
  bytes.insert(bytes.begin() + garbageAt, {0x00, 0x11, 0x22});
  std::string file = Write(bytes);
  const int64_t first = 1000 + 4, unitSize = 192;

  RunResult text = RunTool({"packets", file, "--quiet"});
  RunResult json = RunTool({"packets", file, "--json", "--quiet"});
  ASSERT_EQ(text.status, 0) << text.err;
  ASSERT_EQ(json.status, 0) << json.err;
  std::vector<std::string> lines = Lines(text.out), objects = Lines(json.out);
  ASSERT_EQ(lines.size(), objects.size());
  ASSERT_GT(lines.size(), 200u);
  bool crossed = false;
  for (size_t i = 0; i < objects.size(); ++i) {
    Json p;
    ASSERT_TRUE(ParseJson(objects[i], &p, nullptr)) << objects[i];
    int64_t pos = int64_t(p["pos"].number), unit = int64_t(p["unit"].number);
    int pid = int(p["pid"].number);
    SCOPED_TRACE(objects[i]);
    ASSERT_LT(pos + 3, int64_t(bytes.size()));
    ASSERT_EQ(bytes[size_t(pos)], 0x47);
    ASSERT_EQ(((bytes[size_t(pos) + 1] & 0x1F) << 8) | bytes[size_t(pos) + 2], pid);
    ASSERT_EQ(unit, (pos - first) / unitSize);
    if (pos > int64_t(garbageAt)) {
      crossed = true;
      ASSERT_EQ((pos - first) % unitSize, 3);
    } else {
      ASSERT_EQ((pos - first) % unitSize, 0);
    }
    ASSERT_EQ(lines[i].rfind("n=" + std::to_string(i) + " pos=" + std::to_string(pos) + " unit=" +
                                 std::to_string(unit) + " pid=" + std::to_string(pid) + " ",
                             0),
              0u)
        << lines[i];
  }
  EXPECT_TRUE(crossed);
  EXPECT_EQ(Lines(text.out)[0].rfind("n=0 pos=1004 unit=0 pid=0 other pts=-1 dts=-1 ", 0), 0u) << text.out;

  // Single-PID lines count delivered packets from 0 but keep the file's
  // units; an index seek to one of them delivers that packet.
  RunResult audio = RunTool({"packets", file, "--pid", "0x102", "--json", "--limit", "5", "--quiet"});
  ASSERT_EQ(audio.status, 0) << audio.err;
  Json fifth;
  ASSERT_TRUE(ParseJson(Lines(audio.out).at(4), &fifth, nullptr));
  EXPECT_EQ(fifth["index"].number, 4);
  RunResult seek = RunTool({"seek", file, "--pid", "0x102", "--index", fifth["unit"].text, "--json", "--quiet"});
  ASSERT_EQ(seek.status, 0) << seek.err;
  ASSERT_EQ(Lines(seek.out).size(), 2u) << seek.out;
  Json again;
  ASSERT_TRUE(ParseJson(Lines(seek.out)[1], &again, nullptr));
  EXPECT_EQ(again["pos"].text, fifth["pos"].text);
  EXPECT_EQ(again["pts"].text, fifth["pts"].text);
}

// Text lines give times in seconds beside the 100 ns counts.
TEST_F(ReportsTest, PacketTimesShowSeconds) {
  std::string file = Write(MakeStream(30).file);
  RunResult r = RunTool({"packets", file, "--pid", "0x101", "--limit", "1", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "n=0 pos=376 unit=2 pid=257 video pts=10400000 (1.040000 s) dts=10000000 (1.000000 s) dataStart=23 "
            "dataEnd=188 dataLength=165\n");
}

// The description's start time truncates ticks * 1000 / 9; a packet's time
// stamp rounds ticks / 90000 * 10^7. For a first stamp of 9k + 5 to 9k + 8
// ticks the two differ by one 100 ns unit.
TEST_F(ReportsTest, StartTimeIsTruncatedWhilePacketStampsAreRounded) {
  const struct {
    uint64_t ticks;
    const char *startTime, *dts;
  } cases[] = {{90000, "10000000", "10000000"}, {90004, "10000444", "10000444"}, {90005, "10000555", "10000556"},
               {90008, "10000888", "10000889"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticks);
    TsWriter w(188);
    ormex::test::WritePsi(w, {{0x02, kVideoPid, {}}}, kVideoPid);
    for (int i = 0; i < 120; ++i) {
      PesFields v;
      v.dts = c.ticks + 3600 * uint64_t(i);
      v.pts = *v.dts;
      w.Pes(kVideoPid, v, Payload(200, uint8_t(i)));
    }
    std::string file = Write(w.bytes());
    RunResult info = RunTool({"info", file, "--json"});
    RunResult packets = RunTool({"packets", file, "--pid", "0x101", "--json", "--limit", "1"});
    ASSERT_EQ(info.status, 0) << info.err;
    ASSERT_EQ(packets.status, 0) << packets.err;
    EXPECT_NE(info.out.find("\"startTime\":" + std::string(c.startTime) + ","), std::string::npos) << info.out;
    Json first;
    ASSERT_TRUE(ParseJson(Lines(packets.out).at(0), &first, nullptr));
    EXPECT_EQ(first["dts"].text, c.dts);
  }
}

// A time seek's target counts from the first time stamp of the PID it is
// given, not from the program's start: audio that starts 2 s after the video
// lands 1 s after its own first stamp for a target of 1 s.
TEST_F(ReportsTest, TimeSeekCountsFromThePidsOwnFirstStamp) {
  TsWriter w(188);
  ormex::test::WritePsi(w, {{0x02, kVideoPid, {}}, {0x03, kAudioPid, {}}}, kVideoPid);
  for (int i = 0; i < 200; ++i) {
    const uint64_t t = kFirstPts + 3600 * uint64_t(i);
    PesFields v;
    v.pts = v.dts = t;
    w.Pes(kVideoPid, v, Payload(300, uint8_t(i)));
    if (i < 50) continue;  // the audio's first stamp: 3 s
    PesFields a;
    a.streamId = 0xC0;
    a.bounded = true;
    a.pts = t;
    w.Pes(kAudioPid, a, Mp2Frames(1));
  }
  std::string file = Write(w.bytes());
  for (const auto& [pid, first] : {std::pair<const char*, int64_t>{"0x101", 10000000}, {"0x102", 30000000}}) {
    SCOPED_TRACE(pid);
    RunResult r = RunTool({"seek", file, "--pid", pid, "--time", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const int64_t result = std::stoll(Lines(r.out).at(0));
    EXPECT_LE(result, first + 10000000);
    EXPECT_GE(result, first + 10000000 - 5000000);
  }
}

// The first line stays the plug-in's result alone; standard error says in
// words where the seek went.
TEST_F(ReportsTest, SeekSaysWhereItLandedOrWhyNot) {
  std::string file = Write(MakeAv({}));
  std::string noSeek = Write(EstimatedFile(), "estimated.ts");
  struct Case {
    std::string file;
    std::vector<std::string> args;
    std::string result, message;
  };
  const Case cases[] = {
      {file, {"--index", "7"}, "7", "seek: at packet unit 7, byte 1316\n"},
      {file, {"--index", "100000"}, "100000",
       "seek: at packet unit 100000, byte 18800000 (past the end of the file)\n"},
      {file, {"--time", "0"}, "310000000",
       "seek: landed on packet unit 2, byte 376: DTS 31.000000 s, 0.000000 s before the goal (first DTS 31.000000 s "
       "+ 0.000000 s)\n"},
      {file, {"--time", "500"}, "5000000000", "seek: no packet within 0.5 s before the goal was found; fell back to "},
      // Every duration an estimate: time seeks are refused, index seeks work.
      {noSeek, {"--time", "1"}, "-1", "seek: failed (-1): time seeks on PID 0x101 are off: its duration is an "
                                      "estimate (no closing time stamp found)\n"},
      {noSeek, {"--index", "0"}, "0", "seek: at packet unit 0, byte 0\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"seek", c.file, "--pid", "0x101", "--json", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out).at(0), c.result);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  }
  {
    RunResult r = RunTool({"seek", noSeek, "--pid", "0x102", "--json", "--quiet", "--time", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out).at(0), "-1");
    EXPECT_EQ(r.err, "seek: failed (-1): time seeks on PID 0x102 are off: its duration is an estimate (no closing "
                     "time stamp found)\n");
  }
  // A landing names the unit and byte of the packet that follows, its DTS
  // (the result) and how far before the goal that lies.
  RunResult r = RunTool({"seek", file, "--pid", "0x101", "--time", "1.03", "--json", "--quiet"});
  ASSERT_EQ(Lines(r.out).size(), 2u) << r.out;
  Json next;
  ASSERT_TRUE(ParseJson(Lines(r.out)[1], &next, nullptr)) << r.out;
  EXPECT_EQ(next["dts"].text, Lines(r.out)[0]);
  const int64_t dts = std::stoll(next["dts"].text), before = 320300000 - dts;
  ASSERT_GE(before, 0);
  ASSERT_LE(before, 5000000);
  char expected[200];
  std::snprintf(expected, sizeof expected,
                ": DTS %.6f s, %.6f s before the goal (first DTS 31.000000 s + 1.030000 s)\n", dts / 1e7, before / 1e7);
  EXPECT_EQ(r.err, "seek: landed on packet unit " + next["unit"].text + ", byte " + next["pos"].text + expected);
}

// info: the packet unit and where the first packet starts, in text and JSON.
TEST_F(ReportsTest, InfoGivesThePacketLayout) {
  struct Case {
    int unitSize;
    size_t junk;
    int64_t firstPacket;
  };
  for (Case c : {Case{188, 0, 0}, Case{192, 0, 4}, Case{204, 0, 0}, Case{188, 1000, 1000}, Case{192, 333, 337}}) {
    SCOPED_TRACE(std::to_string(c.unitSize) + " after " + std::to_string(c.junk));
    AvOptions o;
    o.unitSize = c.unitSize;
    o.junkBefore = c.junk;
    std::string file = Write(MakeAv(o));
    RunResult text = RunTool({"info", file, "--quiet"});
    RunResult json = RunTool({"info", file, "--json", "--quiet"});
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(Lines(text.out).at(2), "Packets: " + std::to_string(c.unitSize) + "-byte units, the first at byte " +
                                         std::to_string(c.firstPacket));
    Json info;
    ASSERT_TRUE(ParseJson(json.out, &info, nullptr)) << json.out;
    EXPECT_EQ(info["format"]["packetSize"].number, c.unitSize);
    EXPECT_EQ(info["format"]["firstPacketOffset"].number, double(c.firstPacket));
  }
}

// Program lines say "no audio" rather than PID 0; start offsets carry
// their unit.
TEST_F(ReportsTest, InfoTextSaysNoAudioAndGivesStartOffsetsInMilliseconds) {
  AvOptions videoOnly;
  videoOnly.audio = false;
  RunResult none = RunTool({"info", Write(MakeAv(videoOnly), "video.ts"), "--quiet"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.out.find("(PMT PID 0x100): duration 1.560 s, bit rate 0 b/s, no audio\n"), std::string::npos)
      << none.out;

  TsWriter w;
  ormex::test::WritePsi(w, {{0x02, kVideoPid, {}}, {0x03, kAudioPid, {}}}, kVideoPid);
  for (int i = 0; i < 40; ++i) {
    PesFields v, a;
    v.pts = v.dts = kFirstPts + 3600 * uint64_t(i);
    w.Pes(kVideoPid, v, Payload(400, uint8_t(i)));
    a.streamId = 0xC0;
    a.pts = kFirstPts + 3600 * uint64_t(i) + 2700;  // 30 ms later
    w.Pes(kAudioPid, a, Mp2Frames(2));
  }
  RunResult both = RunTool({"info", Write(w.bytes(), "offset.ts"), "--quiet"});
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_NE(both.out.find("first audio PID 0x102\n"), std::string::npos) << both.out;
  EXPECT_NE(both.out.find(", start offset 0 (0.000 ms), "), std::string::npos) << both.out;
  EXPECT_NE(both.out.find(", start offset 300000 (30.000 ms), "), std::string::npos) << both.out;
}

// info's notes: an estimated duration (and with it no seeking). A clean file
// has none, and neither has one with a backward jump: its durations are
// measured across the jump on the timeline the demuxer delivers.
TEST_F(ReportsTest, InfoNotesWhatTheDescriptionCannotKnow) {
  AvOptions jump;
  jump.backwardJumpAt = 20;
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"clean", MakeAv({}), {}},
      {"estimated", EstimatedFile(),
       {"Note: the durations of PIDs 0x101, 0x102 are estimates (no closing time stamp found: the file's duration "
        "stands in), so the demuxer refuses time seeks on them"}},
      {"jump", MakeAv(jump), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = RunTool({"info", Write(c.file, std::string(c.name) + ".ts"), "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> notes;
    for (const std::string& line : Lines(r.out))
      if (line.rfind("Note:", 0) == 0) notes.push_back(line);
    ASSERT_EQ(notes.size(), c.notes.empty() ? 0u : 1u) << r.out;
    for (const std::string& part : c.notes) EXPECT_NE(notes[0].find(part), std::string::npos) << notes[0];
  }
}

// A full device fails the extract with exit 1 and the cause: the last,
// partial chunk at the final flush, and a whole chunk on the way.
TEST_F(ReportsTest, ExtractReportsWriteErrors) {
  TsWriter w;
  ormex::test::WritePsi(w, {{0x02, kVideoPid, {}}}, kVideoPid);
  for (int i = 0; i < 40; ++i) {
    PesFields v;
    v.pts = v.dts = kFirstPts + 3600 * uint64_t(i);
    w.Pes(kVideoPid, v, Payload(40000, uint8_t(i)));  // 1.6 MB in all
  }
  std::string big = Write(w.bytes(), "big.ts"), small = Write(MakeStream(30).file, "small.ts");
  for (const std::string& file : {small, big}) {
    for (const char* mode : {"--quiet", "--all-pids"}) {
      SCOPED_TRACE(file + " " + mode);
      RunResult r = RunTool({"extract", file, "--pid", "0x101", "-o", "/dev/full", mode, "--quiet"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "ormex: /dev/full: cannot write (No space left on device)\n");
    }
  }
}

}  // namespace
}  // namespace ormex::tool::test
