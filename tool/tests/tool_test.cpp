// SPDX-License-Identifier: LGPL-2.1-or-later
// The ormex tool run as a subprocess on files made with the project's
// writer: usage errors, unusable files, and what info, packets, extract,
// seek and extradata print.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "tests/support/ts_writer.h"
#include "tool_harness.h"
#include "tool_streams.h"

namespace ormex::tool::test {
namespace {

using ormex::test::PesFields;
using ormex::test::TsWriter;

// Runs the tool on streams written to a scratch directory and compares exit status, standard
// output and standard error with expected text. Stream puts a generated stream on disk and hands
// back the path that goes into the argument list for RunTool. Expected positions and times are
// worked out from how the streams are built: the tables fill the first two packets, and video and
// audio PES then alternate every 3600 ticks. A change to the sizes, order or time stamps in
// MakeStream therefore changes the numbers expected here.
class ToolTest : public ::testing::Test {
 protected:
  // A test that needs two streams at once must pass different names, as the default name gives the
  // same path each time.
  std::string Stream(const TestStream& t, const std::string& name = "stream.ts") {
    std::string path = dir_.File(name);
    WriteFile(path, t.file);
    return path;
  }
  // GoogleTest constructs a new fixture object for each test, so tests do not share this directory
  // object.
  ScratchDir dir_;
};

// Usage errors: exit status 2 and one line on standard error that names
// the offending word and points to --help; nothing on standard output.
TEST_F(ToolTest, UsageErrorsExitTwoAndNameTheProblem) {
  // The file is a usable stream, so in the cases that name it the arguments are the only thing
  // wrong.
  std::string file = Stream(MakeStream(30));
  struct Case {
    std::vector<std::string> args;
    // Searched for as a part of the error line, so an entry may leave out the prefix or the
    // closing hint.
    std::string message;
  };
  // 8192 is one more than the largest 13-bit PID, 8191. "0x" has a prefix without digits, and
  // "12a" starts as a number but does not end as one. The two seek entries about --time and
  // --index cover neither being given and both being given.
  const Case cases[] = {
      {{}, "ormex: no command given (see 'ormex --help')"},
      {{"frobnicate", file}, "ormex: unknown command 'frobnicate' (see 'ormex --help')"},
      {{"--frobnicate"}, "ormex: unknown option '--frobnicate' (see 'ormex --help')"},
      {{"packets", file, "--frobnicate"}, "ormex packets: unknown option '--frobnicate' (see 'ormex packets --help')"},
      {{"info", file, "--pid", "1"}, "ormex info: unknown option '--pid'"},
      {{"info"}, "ormex info: no FILE given"},
      {{"info", file, file}, "ormex info: one FILE only"},
      {{"packets", file, "--pid", "8192"}, "invalid PID '8192' for --pid"},
      {{"packets", file, "--pid", "0x"}, "invalid PID '0x'"},
      {{"packets", file, "--pid", "12a"}, "invalid PID '12a'"},
      {{"packets", file, "--limit", "-3"}, "invalid count '-3' for --limit"},
      {{"packets", file, "--pid"}, "option --pid needs a value PID"},
      {{"info", file, "--json=yes"}, "option --json takes no value"},
      {{"extract", file, "-o", "x"}, "ormex extract: --pid PID is required"},
      {{"extract", file, "--pid", "0x101"}, "ormex extract: -o OUT is required"},
      {{"seek", file, "--pid", "0x101"}, "give one of --time SECONDS and --index N"},
      {{"seek", file, "--pid", "0x101", "--time", "1", "--index", "2"}, "give one of --time SECONDS and --index N"},
      {{"seek", file, "--pid", "0x101", "--time", "-1"}, "invalid time '-1' for --time"},
      {{"seek", file, "--pid", "0x101", "--time", "nan"}, "invalid time 'nan'"},
      {{"extradata", file}, "ormex extradata: --pid PID is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RunResult r = RunTool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // A hard stop for this test: with no line or several, the searches below would say little
    // about the message.
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Checked apart from the message, because many of the table's entries stop before the hint.
    EXPECT_NE(r.err.find("--help')"), std::string::npos) << r.err;
  }
}

// --help lists every command, and each command's --help every option, one
// line each.
TEST_F(ToolTest, HelpListsEveryCommandAndOption) {
  RunResult top = RunTool({"--help"});
  EXPECT_EQ(top.status, 0);
  for (const char* word : {"seconds beside", "pos is its byte offset", "seek --index N"})
    EXPECT_NE(top.out.find(word), std::string::npos) << word;
  const std::map<std::string, std::vector<std::string>> options = {
      {"info", {"--json"}},
      {"packets", {"--pid PID", "--limit N", "--json"}},
      {"extract", {"--pid PID", "-o OUT", "--all-pids"}},
      {"seek", {"--pid PID", "--time SECONDS", "--index N", "--then N", "--json"}},
      {"extradata", {"--pid PID"}},
  };
  for (const auto& [command, list] : options) {
    SCOPED_TRACE(command);
    // The newline and two spaces tie the match to the start of an indented help line, so a command
    // mentioned in running text does not count.
    EXPECT_NE(top.out.find("\n  " + command + " FILE"), std::string::npos) << top.out;
    RunResult r = RunTool({command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The options shared by all commands are added to a copy, since the table is const.
    std::vector<std::string> all = list;
    all.insert(all.end(), {"--plugin PATH", "--verbose", "--quiet", "--help"});
    // The space after the option makes its name end there: a line for a longer option that merely
    // begins the same way would not match.
    for (const std::string& option : all) EXPECT_NE(r.out.find("\n  " + option + " "), std::string::npos) << option;
  }
}

// --version: the tool's version, then the plug-in it loads with the version
// of that file; a plug-in that cannot be loaded still gets the tool's line.
TEST_F(ToolTest, VersionNamesTheToolAndTheLoadedPlugin) {
  // Keeps the slash, so names can be appended directly. Without a slash rfind gives npos, npos + 1
  // wraps to 0, and bin is empty, which makes the names relative to the current directory.
  const std::string tool = ORMEX_TOOL_PATH, bin = tool.substr(0, tool.rfind('/') + 1);
  const std::string version = ORMEX_VERSION;
  RunResult r = RunTool({"--version"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  char real[4096];
  // Follows the links to the real file, because the tool is expected to print the resolved path
  // and not the link's name.
  ASSERT_TRUE(realpath((bin + "libormex.so").c_str(), real));
  EXPECT_EQ(r.out, "ormex " + version + "\nplug-in " + version + " (" + real + ")\n");
  // The resolved name carries the version as its suffix. The copy made further down has no such
  // suffix and is expected to be reported as of unknown version.
  EXPECT_EQ(std::string(real).substr(std::string(real).rfind('/') + 1), "libormex.so." + version);

  // The same through --plugin and the soname link.
  RunResult linked = RunTool({"--version", "--plugin", bin + "libormex.so.1"});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.out, r.out);

  // A copy under a name without its version.
  for (const char* lib : {"libvellum.so.1", "libtorvan.so.1", "libkdlog.so.1"}) {
    std::ifstream in(bin + lib, std::ios::binary);
    // The output stream is a temporary, destroyed at the end of this statement; the copy is
    // therefore flushed and closed before the tool is started.
    std::ofstream(dir_.File(lib), std::ios::binary) << in.rdbuf();
  }
  {
    std::ifstream in(bin + "libormex.so", std::ios::binary);
    std::ofstream(dir_.File("libormex.so"), std::ios::binary) << in.rdbuf();
  }
  // Uses the --plugin=PATH form, where the run above passed the path as a separate argument.
  RunResult copy = RunTool({"--version", "--plugin=" + dir_.File("libormex.so")});
  EXPECT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(copy.out, "ormex " + version + "\nplug-in of unknown version (" + dir_.File("libormex.so") + ")\n");

  // A plug-in that fails to load gives status 1, not the usage status 2, and the tool's own
  // version line still comes out.
  RunResult missing = RunTool({"--version", "--plugin", dir_.File("none.so")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "ormex " + version + "\n");
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The reason after the colon is left open.
  EXPECT_EQ(missing.err.rfind("ormex: cannot load the plug-in " + dir_.File("none.so") + ": ", 0), 0u) << missing.err;

  // The stray command must be noticed before anything is printed, since standard output has to
  // stay empty.
  RunResult usage = RunTool({"--version", "info"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
}

// Files that cannot be described: one line naming the file and the cause,
// exit status 1. A FIFO is refused without being opened: opening it for
// reading would block with no writer.
TEST_F(ToolTest, UnusableFilesExitOneWithTheCause) {
  std::string fifo = dir_.File("fifo.ts");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string zeros = dir_.File("zeros.ts");
  // 18800 zero bytes: the length of 100 whole packets, but without a single 0x47 sync byte.
  WriteFile(zeros, Bytes(188 * 100, 0));
  std::string empty = dir_.File("empty.ts");
  WriteFile(empty, {});
  struct Case {
    std::string file, cause;
  };
  const Case cases[] = {
      {dir_.path(), "not a regular file (a directory)"},
      {fifo, "not a regular file (a FIFO)"},
      {"/dev/null", "not a regular file (a device)"},
      {dir_.File("missing.ts"), "cannot open (no such file or directory)"},
      {zeros, "not a transport stream"},
      {empty, "not a transport stream"},
  };
  // Each entry lacks its FILE, which the loop below inserts after the command word.
  const std::vector<std::vector<std::string>> commands = {
      {"info"}, {"info", "--json"}, {"packets"}, {"extract", "--pid", "0x101", "-o", dir_.File("out")},
      {"seek", "--pid", "0x101", "--index", "0"}, {"extradata", "--pid", "0x101"}};
  for (const Case& c : cases) {
    // Taken by value because the loop changes args; a reference could not alter the const table,
    // and each file needs a fresh copy.
    for (std::vector<std::string> args : commands) {
      SCOPED_TRACE(args[0] + " " + c.file);
      // Turns {"seek", "--pid", ...} into {"seek", FILE, "--pid", ...}.
      args.insert(args.begin() + 1, c.file);
      args.push_back("--quiet");
      RunResult r = RunTool(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      // Compares the whole of standard error, so an extra line from anywhere fails the test too.
      EXPECT_EQ(r.err, "ormex: " + c.file + ": " + c.cause + "\n");
    }
  }
  // extract ran once for each bad file with this one output path. stat has to fail here, which
  // shows that none of those runs left a file behind.
  struct stat st;
  EXPECT_NE(stat(dir_.File("out").c_str(), &st), 0) << "an unusable input must not create the output";
}

// info --json: one JSON object of the documented shape, strings from the
// UTF-16 fields, the FourCCs with their trailing spaces.
TEST_F(ToolTest, InfoJsonHasTheDocumentedShape) {
  std::string file = Stream(MakeStream());
  RunResult r = RunTool({"info", "--json", file});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Lines(r.out).size(), 1u);
  Json info;
  std::string error;
  ASSERT_TRUE(ParseJson(r.out, &info, &error)) << error << "\n" << r.out;
  using Keys = std::vector<std::string>;
  // Vector comparison is sensitive to order, so these lists also fix the order in which keys()
  // returns the names.
  const Keys common = {"pid", "fourCC", "codecName", "codecDescription", "codecStatus", "duration",
                       "bitRate", "flags", "startTime", "startOffset"};
  Keys videoKeys = common, audioKeys = common;
  videoKeys.insert(videoKeys.end(), {"width", "height", "frameRate", "frameCount"});
  audioKeys.insert(audioKeys.end(), {"sampleRate", "channels", "bitsPerSample", "audioDuration"});

  EXPECT_EQ(info.keys(), (Keys{"file", "format", "programs"}));
  // The text member is compared where the printed form matters, the number member where only the
  // value does.
  EXPECT_EQ(info["file"].text, file);
  EXPECT_EQ(info["format"].keys(), (Keys{"fourCC", "name", "duration", "bitRate", "packetSize", "firstPacketOffset"}));
  EXPECT_EQ(info["format"]["packetSize"].text, "188");
  EXPECT_EQ(info["format"]["firstPacketOffset"].text, "0");
  EXPECT_EQ(info["format"]["fourCC"].text, "TS  ");
  EXPECT_EQ(info["format"]["name"].text, "Transport Stream");
  ASSERT_EQ(info["programs"].items.size(), 1u);
  const Json& program = info["programs"][0];
  EXPECT_EQ(program.keys(),
            (Keys{"number", "pmtPid", "duration", "bitRate", "firstAudioPid", "video", "audio", "subpictures"}));
  EXPECT_EQ(program["number"].text, "1");
  EXPECT_EQ(program["pmtPid"].text, "256");
  EXPECT_EQ(program["firstAudioPid"].number, kAudioPid);
  ASSERT_EQ(program["video"].items.size(), 1u);
  ASSERT_EQ(program["audio"].items.size(), 1u);
  // The stream has no subpictures, yet the member must still be an array so that readers can loop
  // over it without a special case.
  EXPECT_EQ(program["subpictures"].kind, Json::Array);
  const Json& video = program["video"][0];
  const Json& audio = program["audio"][0];
  EXPECT_EQ(video.keys(), videoKeys);
  EXPECT_EQ(audio.keys(), audioKeys);
  EXPECT_EQ(video["pid"].number, kVideoPid);
  EXPECT_EQ(video["fourCC"].text, "MP2V");
  EXPECT_EQ(audio["pid"].number, kAudioPid);
  EXPECT_EQ(audio["fourCC"].text, "MP1A");
  // 49 PES of 40 ms after the first; the first time stamp at 1 s.
  EXPECT_EQ(video["duration"].text, "1.96");
  // Times are in units of 100 ns, so 90000 ticks of the 90 kHz clock become 10000000. That is the
  // first video DTS; the first video PTS is 3600 ticks later, which would be 10400000.
  EXPECT_EQ(video["startTime"].text, "10000000");
  for (const Json* s : {&video, &audio})
    for (const char* key : {"codecName", "codecDescription"}) EXPECT_EQ((*s)[key].kind, Json::String);
}

// The plug-in's own printouts (PAT, PMT) go to standard error with
// --verbose, else nowhere (--quiet too); the tool's output stays clean and
// the same either way.
TEST_F(ToolTest, PluginPrintoutsNeverReachStandardOutput) {
  std::string file = Stream(MakeStream(30));
  RunResult loud = RunTool({"info", file, "--verbose"});
  RunResult plain = RunTool({"info", file});
  RunResult quiet = RunTool({"info", file, "--quiet"});
  ASSERT_EQ(loud.status, 0);
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(quiet.status, 0);
  // Equality of the complete outputs catches any printout that strays onto standard output, not
  // just the PAT one searched for below.
  EXPECT_EQ(loud.out, quiet.out);
  EXPECT_EQ(loud.out, plain.out);
  EXPECT_EQ(loud.out.find("PAT"), std::string::npos);
  // Without this check the test would also pass if the plug-in printed nothing at all.
  EXPECT_NE(loud.err.find("PAT"), std::string::npos) << loud.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(quiet.err, "");
EXPECT_EQ(loud.out.rfind("File: " + file + "\n", 0), 0u) << loud.out;
}

// packets: one line per delivered packet, text and JSON telling the same.
TEST_F(ToolTest, PacketsListsDeliveredPacketsWithTimeStamps) {
  TestStream t = MakeStream(30);
  std::string file = Stream(t);
  // 0x102 here and 258 in the next run are the same PID, so the hexadecimal and decimal spellings
  // are both exercised.
  RunResult text = RunTool({"packets", file, "--pid", "0x102", "--limit", "4", "--quiet"});
  RunResult json = RunTool({"packets", file, "--pid", "258", "--json", "--limit", "4", "--quiet"});
  ASSERT_EQ(text.status, 0) << text.err;
  ASSERT_EQ(json.status, 0) << json.err;
  std::vector<std::string> lines = Lines(text.out), objects = Lines(json.out);
  ASSERT_EQ(lines.size(), 4u) << text.out;
  ASSERT_EQ(objects.size(), 4u);
  // Each audio PES fits one packet: 92 bytes after its 14-byte PES header.
  for (int i = 0; i < 4; ++i) {
    // Converts 90 kHz ticks to 100 ns units, multiplying first so that nothing is lost: i = 1
    // gives 93600 * 10000000 / 90000 = 10400000.
    int64_t pts = (int64_t(kFirstPts) + 3600 * i) * 10000000 / 90000;
    // PAT, PMT, then a video PES of 3 or 4 packets (500 or 600, 700 bytes)
    // before each audio packet.
    int64_t unit = 2 + i;
    for (int k = 0; k <= i; ++k) unit += k % 3 == 0 ? 3 : 4;
    // Adding 1000000 and dropping the first digit pads the microseconds to six places: for
    // 10400000 the remainder 400000 / 10 is 40000, then 1040000, then "040000", giving "1.040000".
    const std::string time = std::to_string(pts) + " (" + std::to_string(pts / 10000000) + "." +
                             std::to_string(pts % 10000000 / 10 + 1000000).substr(1) + " s)";
    // The audio PES carries only a PTS, and the DTS is expected to repeat it. Data starts at 188 -
    // 92 = 96: 4 bytes of packet header, 78 of adaptation field and 14 of PES header.
    EXPECT_EQ(lines[i], "n=" + std::to_string(i) + " pos=" + std::to_string(unit * 188) + " unit=" +
                            std::to_string(unit) + " pid=258 audio pts=" + time + " dts=" + time +
                            " dataStart=96 dataEnd=188 dataLength=92");
    Json o;
    ASSERT_TRUE(ParseJson(objects[i], &o, nullptr)) << objects[i];
    EXPECT_EQ(o.keys(), (std::vector<std::string>{"index", "pos", "unit", "pid", "mediaType", "pts", "dts", "dataStart",
                                                  "dataEnd", "dataLength"}));
    EXPECT_EQ(o["index"].number, i);
    EXPECT_EQ(o["pos"].number, unit * 188);
    EXPECT_EQ(o["unit"].number, unit);
    // 3 is what JSON shows where the text line says "audio".
    EXPECT_EQ(o["mediaType"].number, 3);
    EXPECT_EQ(o["pts"].text, std::to_string(pts));
  }

  // Without --pid the tables are delivered as well. The first packet is the PAT on PID 0, shown
  // with -1 for both times, and the video PES starts in the third packet at 2 * 188 = 376.
  RunResult all = RunTool({"packets", file, "--limit", "3", "--quiet"});
  ASSERT_EQ(all.status, 0);
  ASSERT_EQ(Lines(all.out).size(), 3u);
  EXPECT_EQ(Lines(all.out)[0].rfind("n=0 pos=0 unit=0 pid=0 other pts=-1 dts=-1 ", 0), 0u) << all.out;
  EXPECT_EQ(Lines(all.out)[2].rfind(
                "n=2 pos=376 unit=2 pid=257 video pts=10400000 (1.040000 s) dts=10000000 (1.000000 s) ", 0),
            0u)
      << all.out;
  // A limit of 0 is a valid count that lists nothing, unlike the negative count among the usage
  // errors.
  EXPECT_EQ(RunTool({"packets", file, "--limit", "0"}).out, "");
}

// extract: exactly the PES payloads the writer put in, in single-PID and
// all-PID reading alike, to a file or to standard output.
TEST_F(ToolTest, ExtractGivesBackThePesPayloads) {
  // A 204-byte unit is a 188-byte packet with 16 more bytes, and none of those may turn up in the
  // extracted data.
  for (int unitSize : {188, 204}) {
    SCOPED_TRACE(unitSize);
    TestStream t = MakeStream(30, unitSize);
    std::string file = Stream(t, "stream" + std::to_string(unitSize) + ".ts");
    struct Case {
      uint16_t pid;
      // Points into t, which outlives the loop over the cases.
      const Bytes* payload;
    };
    for (Case c : {Case{kVideoPid, &t.videoPayload}, Case{kAudioPid, &t.audioPayload}}) {
      // Both output names are used again in every round. The 2760 audio bytes follow 18000 video
      // bytes in the same file, so the comparison holds only if extract replaces the old contents
      // entirely.
      std::string pid = std::to_string(c.pid), single = dir_.File("single"), all = dir_.File("all");
      RunResult r1 = RunTool({"extract", file, "--pid", pid, "-o", single, "--quiet"});
      RunResult r2 = RunTool({"extract", file, "--pid", pid, "-o", all, "--all-pids", "--quiet"});
      // "-" sends the payload to standard output, where any other text the tool wrote would spoil
      // the comparison.
      RunResult r3 = RunTool({"extract", file, "--pid", pid, "-o", "-", "--quiet"});
      ASSERT_EQ(r1.status, 0) << r1.err;
      ASSERT_EQ(r2.status, 0) << r2.err;
      ASSERT_EQ(r3.status, 0) << r3.err;
      EXPECT_EQ(r1.out, "");
      EXPECT_EQ(r1.err, "");
      EXPECT_TRUE(ReadFile(single) == *c.payload) << "PID " << pid;
      EXPECT_TRUE(ReadFile(all) == *c.payload) << "PID " << pid;
      EXPECT_TRUE(Bytes(r3.out.begin(), r3.out.end()) == *c.payload) << "PID " << pid;
    }
  }
}

// Input and output are the same path. The refusal has to come before the file is opened for
// truncation, because its contents are compared byte for byte afterwards.
TEST_F(ToolTest, ExtractRefusesToOverwriteItsInput) {
  TestStream t = MakeStream(30);
  std::string file = Stream(t);
  RunResult r = RunTool({"extract", file, "--pid", "0x101", "-o", file, "--quiet"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ormex: " + file + ": is the input file\n");
  EXPECT_TRUE(ReadFile(file) == t.file);
}

// seek: DemuxSeek's result alone on the first line, then the packets.
TEST_F(ToolTest, SeekPrintsTheResultFirst) {
  std::string file = Stream(MakeStream());
  // Index 0 is the PAT, which is not on the requested PID, so the first packet listed is the first
  // audio packet, unit 5 at 5 * 188 = 940.
  RunResult index = RunTool({"seek", file, "--pid", "0x102", "--index", "0", "--then", "2", "--quiet"});
  ASSERT_EQ(index.status, 0) << index.err;
  std::vector<std::string> lines = Lines(index.out);
  // One line for the result and two for --then 2.
  ASSERT_EQ(lines.size(), 3u) << index.out;
  EXPECT_EQ(lines[0], "0");
  EXPECT_EQ(lines[1].rfind("n=0 pos=940 unit=5 pid=258 audio pts=10000000 ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("n=1 pos=1880 unit=10 pid=258 audio pts=10400000 ", 0), 0u) << lines[2];

  // A time seek lands on a packet at most 0.5 s before the goal: first time
  // stamp 1 s + 1 s.
  RunResult time = RunTool({"seek", file, "--pid", "0x102", "--time", "1.0", "--json", "--quiet"});
  ASSERT_EQ(time.status, 0) << time.err;
  lines = Lines(time.out);
  // Without --then, one packet follows the result.
  ASSERT_EQ(lines.size(), 2u) << time.out;
  int64_t result = std::stoll(lines[0]);
  // stoll stops at the first character that is not a digit, so turning the number back into text
  // proves that the line holds nothing else.
  EXPECT_EQ(lines[0], std::to_string(result));
  // The goal is 20000000 in 100 ns units, and half a second before it is 15000000.
  EXPECT_GE(result, 15000000);
  EXPECT_LE(result, 20000000);
  Json packet;
  ASSERT_TRUE(ParseJson(lines[1], &packet, nullptr)) << lines[1];
  // The value returned by the seek must be the DTS of the packet that is read next.
  EXPECT_EQ(packet["dts"].text, lines[0]);
}

// Having no extra data is a normal answer with status 0. Neighbouring bytes from Payload differ by
// 7 modulo 256, so the video data cannot contain a 00 00 01 start code.
TEST_F(ToolTest, ExtradataSaysWhenThereIsNone) {
  std::string file = Stream(MakeStream(30));
  RunResult r = RunTool({"extradata", file, "--pid", "0x101", "--quiet"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "PID 257 (0x101) has no extra data\n");
}

// A VC-1 stream whose PES starts with a sequence header and an entry-point
// header, 40 bytes before the first frame start code: those 40 bytes in hex.
TEST_F(ToolTest, ExtradataPrintsTheVc1HeadersInHex) {
  Bytes headers = {0, 0, 1, 0x0F, 0xC8, 0x9A, 0x05, 0x00, 0x0F, 0x10, 0x0A, 0x26, 0, 0, 0, 0};
  // Pads the 16 bytes above to 30; the 10-byte entry-point header then brings the total to 40.
  headers.resize(30, 0x11);
  headers.insert(headers.end(), {0, 0, 1, 0x0E, 0x48, 0x00, 0x00, 0x60, 0x80, 0x00});
  Bytes payload = headers;
  // The frame start code marks where the headers end, and neither it nor the filling after it may
  // be printed.
  payload.insert(payload.end(), {0, 0, 1, 0x0D});
  payload.resize(400, 0x22);
  TsWriter w;
  ormex::test::WritePsi(w, {{0xEA, kVideoPid, {}}}, kVideoPid);
  // Each PES takes three packets, so with the two tables there are 122 packets or 22936 bytes,
  // above the 20480 needed for recognition. Thirty PES would give only 17296.
  for (int i = 0; i < 40; ++i) {
    PesFields v;
    v.streamId = 0xFD;
    v.pts = v.dts = kFirstPts + 3600 * uint64_t(i);
    w.Pes(kVideoPid, v, payload);
  }
  std::string file = dir_.File("vc1.ts");
  WriteFile(file, w.bytes());
  RunResult r = RunTool({"extradata", file, "--pid", "0x101", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Sixteen bytes go on a line, so the entry-point start code is split between the second and
  // third lines.
  EXPECT_EQ(r.out,
            "PID 257 (0x101): 40 bytes of extra data\n"
            "00 00 01 0f c8 9a 05 00 0f 10 0a 26 00 00 00 00\n"
            "11 11 11 11 11 11 11 11 11 11 11 11 11 11 00 00\n"
            "01 0e 48 00 00 60 80 00\n");
}

// Past 4 GiB: a sparse file with packets at its start and again beyond
// 2^32 bytes. An index seek there and the reads that follow go through the
// tool's 64-bit positions.
TEST_F(ToolTest, ReadsPacketsBeyondFourGiB) {
  TsWriter head;
  ormex::test::WritePsi(head, {{0x03, kAudioPid, {}}}, kAudioPid);
  PesFields a;
  a.streamId = 0xC0;
  a.bounded = true;
  // Each PES fills one packet; with the tables that makes 22936 bytes, enough for the file to be
  // recognised from its start.
  for (int i = 0; i < 120; ++i) {
    a.pts = kFirstPts + 3600 * uint64_t(i);
    head.Pes(kAudioPid, a, Payload(92, uint8_t(i)));
  }
  // The tail has no tables of its own, so the description of the stream comes from the head alone.
  TsWriter tail;
  for (int i = 0; i < 20; ++i) {
    a.pts = kFirstPts + 90000 * 100 + 3600 * uint64_t(i);
    tail.Pes(kAudioPid, a, Payload(92, uint8_t(i)));
  }
  // 2^32 / 188 is 22845570 rounded down, so the tail starts at packet 22846570, byte 4295155160.
  // Counting in whole packets keeps it aligned with the packets at the start.
  const int64_t tailIndex = (int64_t(1) << 32) / 188 + 1000;  // first tail packet, past 4 GiB
  std::string path = dir_.File("big.ts");
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(head.bytes().data()), std::streamsize(head.bytes().size()));
    // Seeking past the end and writing there leaves a gap that reads as zeros, without writing 4
    // GiB.
    f.seekp(std::streamoff(tailIndex * 188));
    f.write(reinterpret_cast<const char*>(tail.bytes().data()), std::streamsize(tail.bytes().size()));
    // Checked inside the block, whose end closes the file before the tool opens it.
    ASSERT_TRUE(f.good());
  }
  RunResult r = RunTool({"seek", path, "--pid", "0x102", "--index", std::to_string(tailIndex + 3), "--then", "2",
                         "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], std::to_string(tailIndex + 3));
  // The fourth tail packet: 90000 + 9000000 + 10800 = 9100800 ticks, or 1011200000 in 100 ns
  // units, which is the 101.12 s expected below.
  int64_t pts = (int64_t(kFirstPts) + 90000 * 100 + 3600 * 3) * 10000000 / 90000;
  const int64_t unit = tailIndex + 3;
  const std::string time = std::to_string(pts) + " (101.120000 s)";
  EXPECT_EQ(lines[1], "n=0 pos=" + std::to_string(unit * 188) + " unit=" + std::to_string(unit) +
                          " pid=258 audio pts=" + time + " dts=" + time + " dataStart=96 dataEnd=188 dataLength=92");
}

}  // namespace
}  // namespace ormex::tool::test
