// ormex timeline on files with known jumps: the picture is rendered to PNG
// with rsvg-convert and the mark lines are found by their colour at the pixel
// columns of the jumps. Scenario: one program, MPEG-2 video (PTS and DTS) and
// MPEG-1 audio, a PES of each every 40 ms; the 33-bit clock wraps at PES 50,
// jumps 60 s forward at PES 100 and 20 s back at PES 200 of 300.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <set>

#include "tests/support/ts_writer.h"
#include "tool_harness.h"

#ifdef ORMEX_HAVE_ZLIB
#include <zlib.h>
#endif

namespace ormex::tool::test {
namespace {

using ormex::test::Bytes;
using ormex::test::PesFields;
using ormex::test::TsWriter;

constexpr uint16_t kVideoPid = 0x101;
constexpr uint16_t kAudioPid = 0x102;
constexpr int kPesCount = 300;
constexpr uint64_t kTicks33 = uint64_t(1) << 33;
constexpr uint64_t kStep = 3600;  // 40 ms

// The picture's plot starts at x = 90 and gives each 1/1000 of the file one
// pixel column; the time stamp panels are 240 pixels high, from y = 60
// (raw) and y = 360 (delivered).
constexpr int kPlotLeft = 90;
constexpr int kColumns = 1000;
constexpr int kOutTop = 360;
constexpr int kPanelHeight = 240;

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
constexpr Rgb kGapColour{0xe6, 0x00, 0x7e};
constexpr Rgb kBackColour{0xff, 0x7f, 0x0e};
constexpr Rgb kWrapColour{0x7b, 0x2c, 0xbf};

struct JumpFile {
  Bytes file;
  std::map<std::string, int64_t> jumpOffsets;  // kind -> byte offset of the PES after the jump
};

// at < 0: no such jump.
JumpFile MakeJumpFile(int unitSize, int wrapAt, int gapAt, int backAt) {
  JumpFile j;
  TsWriter w(unitSize);
  ormex::test::WritePsi(w, {{0x02, kVideoPid, {}}, {0x03, kAudioPid, {}}}, kVideoPid);
  // Chosen so that PES wrapAt is the first one past 2^33.
  uint64_t base = wrapAt >= 0 ? kTicks33 - uint64_t(wrapAt) * kStep : 90000;
  for (int i = 0; i < kPesCount; ++i) {
    uint64_t t = base + uint64_t(i) * kStep;
    if (gapAt >= 0 && i >= gapAt) t += 60 * 90000;
    if (backAt >= 0 && i >= backAt) t -= 20 * 90000;
    t %= kTicks33;
    if (i == wrapAt) j.jumpOffsets["wrap"] = int64_t(w.bytes().size());
    if (i == gapAt) j.jumpOffsets["gap"] = int64_t(w.bytes().size());
    if (i == backAt) j.jumpOffsets["back"] = int64_t(w.bytes().size());

    PesFields v;
    v.streamId = 0xE0;
    v.dts = t;
    v.pts = (t + kStep) % kTicks33;
    w.Pes(kVideoPid, v, Bytes(500 + (i % 3) * 100, uint8_t(i)));
    PesFields a;
    a.streamId = 0xC0;
    a.pts = t;
    a.bounded = true;
    w.Pes(kAudioPid, a, Bytes(92, uint8_t(100 + i)));
  }
  j.file = w.bytes();
  return j;
}

bool HaveRsvg() { return std::system("command -v rsvg-convert >/dev/null 2>&1") == 0; }

struct Image {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

#ifdef ORMEX_HAVE_ZLIB
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// 8-bit RGB or RGBA, not interlaced: what rsvg-convert writes.
bool DecodePng(const Bytes& png, Image* image, std::string* error) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || !std::equal(kSignature, kSignature + 8, png.begin())) return *error = "no PNG signature", false;
  Bytes idat;
  int channels = 0;
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t length = Be32(&png[at]);
    if (length > png.size() - at - 12) return *error = "chunk past the end", false;
    std::string type(png.begin() + long(at) + 4, png.begin() + long(at) + 8);
    const uint8_t* data = &png[at + 8];
    if (type == "IHDR") {
      image->width = int(Be32(data));
      image->height = int(Be32(data + 4));
      if (data[8] != 8 || data[12] != 0 || (data[9] != 2 && data[9] != 6))
        return *error = "unexpected PNG format", false;
      channels = data[9] == 6 ? 4 : 3;
    } else if (type == "IDAT") {
      idat.insert(idat.end(), data, data + length);
    }
    at += 12 + length;
  }
  if (!channels) return *error = "no IHDR", false;
  size_t stride = size_t(image->width) * size_t(channels);
  Bytes raw((stride + 1) * size_t(image->height));
  uLongf rawSize = uLongf(raw.size());
  if (uncompress(raw.data(), &rawSize, idat.data(), uLong(idat.size())) != Z_OK || rawSize != raw.size())
    return *error = "bad image data", false;
  Bytes previous(stride, 0), line(stride);
  image->pixels.clear();
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* in = &raw[size_t(y) * (stride + 1)];
    uint8_t filter = in[0];
    for (size_t i = 0; i < stride; ++i) {
      int a = i >= size_t(channels) ? line[i - size_t(channels)] : 0;
      int b = previous[i];
      int c = i >= size_t(channels) ? previous[i - size_t(channels)] : 0;
      int predictor = 0;
      switch (filter) {
        case 0: break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: {
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
          break;
        }
        default: return *error = "bad filter type", false;
      }
      line[i] = uint8_t(in[1 + i] + predictor);
    }
    for (int x = 0; x < image->width; ++x) {
      const uint8_t* p = &line[size_t(x) * size_t(channels)];
      image->pixels.push_back(Rgb{p[0], p[1], p[2]});
    }
    previous = line;
  }
  return true;
}
#endif

class TimelineTest : public ::testing::Test {
 protected:
  std::string Write(const Bytes& bytes, const std::string& name) {
    std::string path = dir_.File(name);
    WriteFile(path, bytes);
    return path;
  }

  // Renders svg with rsvg-convert; its messages must be empty.
  void Render(const std::string& svg, Image* image) {
#ifndef ORMEX_HAVE_ZLIB
    GTEST_SKIP() << "built without zlib: cannot read the PNG";
#else
    if (!HaveRsvg()) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
    std::string png = dir_.File("out.png"), log = dir_.File("rsvg.log");
    std::string command = "rsvg-convert -f png -o '" + png + "' '" + svg + "' 2>'" + log + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    Bytes messages = ReadFile(log);
    EXPECT_TRUE(messages.empty()) << std::string(messages.begin(), messages.end());
    std::string error;
    ASSERT_TRUE(DecodePng(ReadFile(png), image, &error)) << error;
#endif
  }

  ScratchDir dir_;
};

// Columns holding a tall run of exactly this colour: mark lines, not text.
std::vector<int> MarkColumns(const Image& image, Rgb colour) {
  std::vector<int> columns;
  for (int x = 0; x < image.width; ++x) {
    int count = 0;
    for (int y = 0; y < image.height; ++y) count += image.at(x, y) == colour;
    if (count >= 150) columns.push_back(x);
  }
  return columns;
}

// Rows of the delivered panel with something drawn (not background, grid
// or a mark) in columns [x0, x1].
int DrawnRows(const Image& image, int x0, int x1) {
  int rows = 0;
  for (int y = kOutTop + 2; y < kOutTop + kPanelHeight - 2; ++y) {
    bool drawn = false;
    for (int x = x0; x <= x1; ++x) {
      Rgb p = image.at(x, y);
      bool background = p.r >= 0xd8 && p.g >= 0xd8 && p.b >= 0xd8;
      drawn = drawn || !(background || p == kGapColour || p == kBackColour || p == kWrapColour);
    }
    rows += drawn;
  }
  return rows;
}

struct MarkCase {
  const char* name;
  int unitSize;
  int wrapAt, gapAt, backAt;
  // With one jump the demuxer's continuity step mends it; a later jump
  // replaces the offset of the first, so only single jumps run on.
  bool deliveredRunsOn;
};

class TimelineMarks : public TimelineTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(TimelineMarks, MarksSitAtTheJumpColumns) {
  const MarkCase& c = GetParam();
  JumpFile j = MakeJumpFile(c.unitSize, c.wrapAt, c.gapAt, c.backAt);
  std::string ts = Write(j.file, "jumps.ts"), svg = dir_.File("jumps.svg");
  RunResult r = RunTool({"timeline", ts, "-o", svg, "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());

  Image image;
  Render(svg, &image);
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_GE(image.width, kPlotLeft + kColumns);

  const struct {
    const char* kind;
    Rgb colour;
  } kinds[] = {{"wrap", kWrapColour}, {"gap", kGapColour}, {"back", kBackColour}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    std::vector<int> found = MarkColumns(image, k.colour);
    auto it = j.jumpOffsets.find(k.kind);
    if (it == j.jumpOffsets.end()) {
      EXPECT_TRUE(found.empty()) << "unexpected mark at x=" << found.front();
      continue;
    }
    int expected = kPlotLeft + int(it->second * kColumns / int64_t(j.file.size()));
    ASSERT_EQ(found.size(), 1u) << "expected one mark line near x=" << expected;
    EXPECT_NEAR(found[0], expected, 2);
    if (!c.deliveredRunsOn) continue;
    // The delivered times run on across the jump: no tall step there.
    int drawn = DrawnRows(image, found[0] - 1, found[0] + 1);
    EXPECT_GT(drawn, 0) << "nothing drawn in the delivered panel";
    EXPECT_LT(drawn, kPanelHeight / 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, TimelineMarks,
                         ::testing::Values(MarkCase{"AllKinds188", 188, 50, 100, 200, false},
                                           MarkCase{"AllKinds192", 192, 50, 100, 200, false},
                                           MarkCase{"GapOnly", 188, -1, 150, -1, true},
                                           MarkCase{"BackOnly", 188, -1, -1, 150, true},
                                           MarkCase{"WrapOnly", 204, 150, -1, -1, true},
                                           MarkCase{"NoJumps", 188, -1, -1, -1, true}),
                         [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

TEST_F(TimelineTest, PidFilterAndStandardOutput) {
  JumpFile j = MakeJumpFile(188, -1, 100, -1);
  std::string ts = Write(j.file, "filter.ts");
  RunResult r = RunTool({"timeline", ts, "-o", "-", "--pid", "0x102", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.compare(0, 5, "<?xml"), 0);
  EXPECT_NE(r.out.find("PID 0x102 (258)"), std::string::npos);
  EXPECT_EQ(r.out.find("PID 0x101 (257)"), std::string::npos);
  EXPECT_NE(r.out.find("</svg>"), std::string::npos);

  std::string svg = dir_.File("filter.svg");
  WriteFile(svg, Bytes(r.out.begin(), r.out.end()));
  Image image;
  Render(svg, &image);
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_EQ(MarkColumns(image, kGapColour).size(), 1u);
}

TEST_F(TimelineTest, UsageAndUnusableFiles) {
  JumpFile j = MakeJumpFile(188, -1, -1, -1);
  std::string ts = Write(j.file, "clean.ts"), svg = dir_.File("never.svg");
  std::string junk = Write(Bytes(40000, 0x5A), "junk.ts");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* errorText;
  } cases[] = {
      {{"timeline", ts}, 2, "-o OUT.svg is required"},
      {{"timeline", ts, "-o", svg, "--pid", "9000"}, 2, "invalid PID '9000'"},
      {{"timeline", ts, "-o", svg, "--pid", "0x101,"}, 2, "invalid PID ''"},
      {{"timeline", ts, "-o", svg, "--bogus"}, 2, "unknown option '--bogus'"},
      {{"timeline", ts, "-o", svg, "--pid", "0x1FF"}, 1, "no video or audio stream has PID 0x1FF"},
      {{"timeline", junk, "-o", svg}, 1, "not a transport stream"},
      {{"timeline", dir_.File("missing.ts"), "-o", svg}, 1, "missing.ts"},
      {{"timeline", ts, "-o", ts}, 1, "is the input file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = RunTool(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
    struct stat st;
    EXPECT_NE(stat(svg.c_str(), &st), 0) << "no picture on failure";
  }
  EXPECT_EQ(ReadFile(ts), j.file) << "the input is untouched";

  RunResult help = RunTool({"timeline", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("\n  -o OUT.svg "), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("\n  --pid PID"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace ormex::tool::test
