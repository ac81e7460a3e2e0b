// SPDX-License-Identifier: LGPL-2.1-or-later
// ormex timeline: the picture is rendered to PNG with rsvg-convert and judged
// by its pixels. Scenarios:
// - marks: one program, MPEG-2 video (PTS and DTS) and MPEG-1 audio, a PES of
//   each every 40 ms; the 33-bit clock wraps at PES 50, jumps 60 s forward at
//   PES 100 and 20 s back at PES 200 of 300 (or one of these alone): the mark
//   lines sit at the pixel columns of the jumps;
// - five jumps a few columns apart: every label is drawn, none on another;
// - three programs, five streams on one clock: every stream's line shows;
// - audio with a PES every 0.52 to 1 s beside video every 40 ms: one line,
//   broken only where the audio pauses;
// - stamps at or past 2^32 ticks: a note under the delivered panel.
// Panel positions come from the ids of their frames in the SVG.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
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
constexpr uint64_t kTicks32 = uint64_t(1) << 32;
constexpr uint64_t kStep = 3600;  // 40 ms

// The picture's plot starts at x = 90 and gives each 1/1000 of the file one
// pixel column.
constexpr int kPlotLeft = 90;
constexpr int kColumns = 1000;

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
constexpr Rgb kGapColour{0xe6, 0x00, 0x7e};
constexpr Rgb kBackColour{0xff, 0x7f, 0x0e};
constexpr Rgb kWrapColour{0x7b, 0x2c, 0xbf};
constexpr Rgb kCarryColour{0xd6, 0x27, 0x28};
constexpr Rgb kJointColour{0x30, 0x30, 0x30};
// The lines of the first streams of the legend, in its order.
constexpr Rgb kStreamColours[] = {{0x1f, 0x77, 0xb4}, {0x2c, 0xa0, 0x2c}, {0x8c, 0x56, 0x4b},
                                  {0x17, 0xbe, 0xcf}, {0xbc, 0xbd, 0x22}};

// p is colour laid at least half opaque over the light background, as along
// the edge of an antialiased line.
bool Near(Rgb p, Rgb colour) {
  const double light = 250;
  const double pc[] = {p.r - light, p.g - light, p.b - light};
  const double cc[] = {colour.r - light, colour.g - light, colour.b - light};
  double dot = pc[0] * cc[0] + pc[1] * cc[1] + pc[2] * cc[2], norm = cc[0] * cc[0] + cc[1] * cc[1] + cc[2] * cc[2];
  double alpha = dot / norm;
  if (alpha < 0.5) return false;
  for (int i = 0; i < 3; ++i)
    if (std::abs(alpha * cc[i] - pc[i]) > 24) return false;
  return true;
}

// The plot column (0 .. kColumns-1) of a file offset.
int PlotColumn(int64_t offset, size_t fileSize) { return int(offset * kColumns / int64_t(fileSize)); }

void VideoPes(TsWriter& w, uint16_t pid, uint64_t t, int i) {
  PesFields v;
  v.streamId = 0xE0;
  v.dts = t % kTicks33;
  v.pts = (t + kStep) % kTicks33;
  w.Pes(pid, v, Bytes(500 + (i % 3) * 100, uint8_t(i)));
}

void AudioPes(TsWriter& w, uint16_t pid, uint64_t t, int i, size_t size = 92) {
  PesFields a;
  a.streamId = 0xC0;
  a.pts = t % kTicks33;
  a.bounded = true;
  w.Pes(pid, a, Bytes(size, uint8_t(100 + i)));
}

struct JumpFile {
  Bytes file;
  std::map<std::string, int64_t> jumpOffsets;  // kind -> byte offset of the PES after the jump
};

// From PES at on, the stamps of both streams move by ticks.
struct Shift {
  const char* kind;
  int at;
  int64_t ticks;
};

// The marks scenario: stamps from base; a wrap where they pass 2^33.
JumpFile MakeJumpFile(int unitSize, uint64_t base, const std::vector<Shift>& shifts) {
  JumpFile j;
  TsWriter w(unitSize);
  ormex::test::WritePsi(w, {{0x02, kVideoPid, {}}, {0x03, kAudioPid, {}}}, kVideoPid);
  int64_t moved = 0;
  for (int i = 0; i < kPesCount; ++i) {
    for (const Shift& s : shifts)
      if (s.at == i) moved += s.ticks, j.jumpOffsets[s.kind] = int64_t(w.bytes().size());
    uint64_t t = uint64_t(int64_t(base + uint64_t(i) * kStep) + moved);
    if (i > 0 && t / kTicks33 != uint64_t(int64_t(base + uint64_t(i - 1) * kStep) + moved) / kTicks33)
      j.jumpOffsets["wrap"] = int64_t(w.bytes().size());
    VideoPes(w, kVideoPid, t, i);
    AudioPes(w, kAudioPid, t, i);
  }
  j.file = w.bytes();
  return j;
}

// at < 0: no such jump.
JumpFile MakeJumpFile(int unitSize, int wrapAt, int gapAt, int backAt) {
  // Chosen so that PES wrapAt is the first one past 2^33.
  uint64_t base = wrapAt >= 0 ? kTicks33 - uint64_t(wrapAt) * kStep : 90000;
  std::vector<Shift> shifts;
  if (gapAt >= 0) shifts.push_back({"gap", gapAt, 60 * 90000});
  if (backAt >= 0) shifts.push_back({"back", backAt, -20 * 90000});
  return MakeJumpFile(unitSize, base, shifts);
}

// Three programs, five streams, all on one clock: video 0x101 and audio
// 0x102 (program 1), video 0x201 and audio 0x202 (program 2), audio 0x301
// (program 3), a PES of each every 40 ms.
Bytes MakeThreeProgramFile() {
  TsWriter w(188);
  w.Pat({{1, 0x100}, {2, 0x200}, {3, 0x300}});
  w.Pmt(0x100, 1, 0x101, {{0x02, 0x101, {}}, {0x03, 0x102, {}}});
  w.Pmt(0x200, 2, 0x201, {{0x02, 0x201, {}}, {0x03, 0x202, {}}});
  w.Pmt(0x300, 3, 0x301, {{0x03, 0x301, {}}});
  for (int i = 0; i < 250; ++i) {
    uint64_t t = 90000 + uint64_t(i) * kStep;
    VideoPes(w, 0x101, t, i);
    AudioPes(w, 0x102, t, i);
    VideoPes(w, 0x201, t, i);
    AudioPes(w, 0x202, t, i);
    AudioPes(w, 0x301, t, i);
  }
  return w.bytes();
}

// Video every 40 ms for 20 s; audio (900-byte PES) every 13, 19 and 25 video
// PES in turn (0.52, 0.76, 1 s). pauseAt >= 0: the audio PES due at that
// video PES and those of the next 6 s are not written.
struct SparseFile {
  Bytes file;
  std::vector<int64_t> audioOffsets;  // where each audio PES starts
  int pauseAfter = -1;                // the audio PES before the pause
};

SparseFile MakeSparseFile(int pauseAt) {
  SparseFile f;
  TsWriter w(188);
  ormex::test::WritePsi(w, {{0x02, kVideoPid, {}}, {0x03, kAudioPid, {}}}, kVideoPid);
  const int gaps[] = {13, 19, 25};
  int nextAudio = 0, k = 0;
  for (int i = 0; i < 500; ++i) {
    uint64_t t = 90000 + uint64_t(i) * kStep;
    VideoPes(w, kVideoPid, t, i);
    if (i != nextAudio) continue;
    nextAudio += gaps[k++ % 3];
    if (pauseAt >= 0 && i >= pauseAt && i < pauseAt + 150) {
      if (f.pauseAfter < 0) f.pauseAfter = int(f.audioOffsets.size()) - 1;
      continue;
    }
    f.audioOffsets.push_back(int64_t(w.bytes().size()));
    AudioPes(w, kAudioPid, t, i, 900);
  }
  f.file = w.bytes();
  return f;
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
    std::string png = svg + ".png", log = dir_.File("rsvg.log");
    std::string command = "rsvg-convert -f png -o '" + png + "' '" + svg + "' 2>'" + log + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    Bytes messages = ReadFile(log);
    EXPECT_TRUE(messages.empty()) << std::string(messages.begin(), messages.end());
    std::string error;
    ASSERT_TRUE(DecodePng(ReadFile(png), image, &error)) << error;
#endif
  }

  // Runs the tool on file and renders its picture; *svg gets the SVG text.
  void Picture(const Bytes& file, const std::string& name, Image* image, std::string* svg) {
    std::string ts = Write(file, name + ".ts"), path = dir_.File(name + ".svg");
    RunResult r = RunTool({"timeline", ts, "-o", path, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes text = ReadFile(path);
    svg->assign(text.begin(), text.end());
    Render(path, image);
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

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  int bottom() const { return y + height; }
};

// The frame of the panel with this id ("raw-0", "delivered-0" for the first
// program, "rate").
bool PanelBox(const std::string& svg, const std::string& id, Box* box) {
  size_t at = svg.find("id=\"" + id + "\"");
  return at != std::string::npos &&
         std::sscanf(svg.c_str() + at + id.size() + 5, " x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"", &box->x,
                     &box->y, &box->width, &box->height) == 4;
}

// Every element that starts with this text, up to its closing tag.
std::vector<std::string> Elements(const std::string& svg, const std::string& start) {
  std::vector<std::string> out;
  for (size_t at = svg.find(start); at != std::string::npos; at = svg.find(start, at + 1))
    out.push_back(svg.substr(at, svg.find("</text>", at) + 7 - at));
  return out;
}

// Plot columns of the panel with a pixel near colour.
std::vector<bool> ColumnsWith(const Image& image, const Box& panel, Rgb colour) {
  std::vector<bool> found(size_t(kColumns), false);
  for (int c = 0; c < kColumns; ++c)
    for (int y = panel.y + 1; y < panel.bottom() - 1 && !found[size_t(c)]; ++y)
      found[size_t(c)] = Near(image.at(kPlotLeft + c, y), colour);
  return found;
}

// Rows of the panel with something drawn (not background, grid or a mark)
// in columns [x0, x1].
int DrawnRows(const Image& image, const Box& panel, int x0, int x1) {
  int rows = 0;
  for (int y = panel.y + 2; y < panel.bottom() - 2; ++y) {
    bool drawn = false;
    for (int x = x0; x <= x1; ++x) {
      Rgb p = image.at(x, y);
      bool background = p.r >= 0xd8 && p.g >= 0xd8 && p.b >= 0xd8;
      drawn = drawn || !(background || p == kGapColour || p == kBackColour || p == kWrapColour || p == kCarryColour);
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
  Bytes text = ReadFile(svg);
  Box delivered;
  ASSERT_TRUE(PanelBox(std::string(text.begin(), text.end()), "delivered-0", &delivered));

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
    int expected = kPlotLeft + PlotColumn(it->second, j.file.size());
    ASSERT_EQ(found.size(), 1u) << "expected one mark line near x=" << expected;
    EXPECT_NEAR(found[0], expected, 2);
    if (!c.deliveredRunsOn) continue;
    // The delivered times run on across the jump: no tall step there.
    int drawn = DrawnRows(image, delivered, found[0] - 1, found[0] + 1);
    EXPECT_GT(drawn, 0) << "nothing drawn in the delivered panel";
    EXPECT_LT(drawn, delivered.height / 4);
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

// Each joint is named by what it is on the 33-bit clock, its mark line in
// its own colour at its column, and where the demuxer made a joint of its
// own (it mends a single jump, and carries its kept 32 bits across 2^32)
// the delivered panel has a triangle on its top edge there.
TEST_F(TimelineTest, JointsAreNamedByWhatTheyAreOnTheClock) {
  const int64_t second = 90000;
  struct Expected {
    const char* key;  // in jumpOffsets
    Rgb colour;
    std::string label;
    bool demuxerJoint;
  };
  const struct {
    const char* name;
    uint64_t base;
    std::vector<Shift> shifts;
    std::vector<Expected> marks;
  } cases[] = {
      // A splice from 1008 s to 50000 s and back: the way the values read.
      {"splice",
       1004 * second,
       {{"forward", 100, 48992 * second}, {"backward", 200, -48992 * second}},
       {{"forward", kGapColour, "forward jump +48992.04 s, across 2^32 PID 0x101, 0x102", true},
        {"backward", kBackColour, "backward jump -48991.96 s, across 2^32 PID 0x101, 0x102", true}}},
      // 20 s back from 7 s: through 0, the short way round.
      {"back through 0", second, {{"back", 150, -20 * second}},
       {{"back", kBackColour, "backward jump -19.96 s, across 2^33 PID 0x101, 0x102", true}}},
      {"wrap", kTicks33 - 120 * kStep, {}, {{"wrap", kWrapColour, "2^33 wrap PID 0x101, 0x102", true}}},
      {"carry", kTicks32 - 120 * kStep, {{"carry", 120, 0}},
       {{"carry", kCarryColour, "2^32 carry PID 0x101, 0x102", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JumpFile j = MakeJumpFile(188, c.base, c.shifts);
    Image image;
    std::string svg;
    Picture(j.file, "joints", &image, &svg);
    if (HasFatalFailure() || IsSkipped()) return;
    std::vector<std::string> labels;
    for (const std::string& e : Elements(svg, "<text class=\"mark-label\"")) {
      size_t start = e.find('>') + 1;
      labels.push_back(e.substr(start, e.find("</text>") - start));
    }
    std::vector<std::string> expected;
    for (const Expected& m : c.marks) expected.push_back(m.label);
    EXPECT_EQ(labels, expected);

    Box delivered;
    ASSERT_TRUE(PanelBox(svg, "delivered-0", &delivered));
    // One triangle per joint of the program, none elsewhere.
    size_t joints = 0;
    for (const Expected& m : c.marks) joints += m.demuxerJoint;
    EXPECT_EQ(Elements(svg, "<path class=\"joint\"").size(), joints);
    for (const Expected& m : c.marks) {
      SCOPED_TRACE(m.key);
      // The carry has no shift of its own: it sits where the stamps pass 2^32.
      const int64_t offset = j.jumpOffsets.count(m.key) ? j.jumpOffsets.at(m.key) : -1;
      ASSERT_GE(offset, 0);
      const int x = kPlotLeft + PlotColumn(offset, j.file.size());
      std::vector<int> found = MarkColumns(image, m.colour);
      ASSERT_EQ(found.size(), 1u) << "expected one mark line near x=" << x;
      EXPECT_NEAR(found[0], x, 2);
      bool joint = false;
      for (int y = delivered.y + 1; y < delivered.y + 7; ++y)
        for (int dx = -3; dx <= 3; ++dx) joint = joint || Near(image.at(x + dx, y), kJointColour);
      EXPECT_EQ(joint, m.demuxerJoint);
    }
    for (Rgb other : {kGapColour, kBackColour, kWrapColour, kCarryColour}) {
      bool expectedColour = false;
      for (const Expected& m : c.marks) expectedColour = expectedColour || m.colour == other;
      if (!expectedColour) {
        EXPECT_TRUE(MarkColumns(image, other).empty());
      }
    }
  }
}

// Streams far apart on the clock keep their lines exactly at their values;
// only lines that would cover each other are drawn apart (the three-program
// file below). Audio runs 5000 s ahead of the video here.
TEST_F(TimelineTest, LinesApartInTimeSitAtTheirValues) {
  TsWriter w(188);
  ormex::test::WritePsi(w, {{0x02, kVideoPid, {}}, {0x03, kAudioPid, {}}}, kVideoPid);
  const uint64_t base = 1000 * 90000, ahead = 5000 * 90000;
  for (int i = 0; i < 200; ++i) {
    VideoPes(w, kVideoPid, base + uint64_t(i) * kStep, i);
    AudioPes(w, kAudioPid, base + ahead + uint64_t(i) * kStep, i);
  }
  Image image;
  std::string svg;
  Picture(w.bytes(), "apart", &image, &svg);
  if (HasFatalFailure() || IsSkipped()) return;
  // The raw panel's value axis from its first two tick labels.
  const size_t panel = svg.find("id=\"raw-0\"");
  ASSERT_NE(panel, std::string::npos);
  std::vector<std::pair<double, double>> ticks;  // (y, seconds)
  for (size_t at = svg.find("<text x=\"86\" y=\"", panel); at != std::string::npos && ticks.size() < 2;
       at = svg.find("<text x=\"86\" y=\"", at + 1)) {
    double y = 0, v = 0;
    ASSERT_EQ(std::sscanf(svg.c_str() + at, "<text x=\"86\" y=\"%lf\" text-anchor=\"end\" font-size=\"10\">%lf", &y, &v),
              2);
    ticks.push_back({y - 3, v});  // the label sits 3 pixels below its line
  }
  ASSERT_EQ(ticks.size(), 2u);
  const double perSecond = (ticks[1].first - ticks[0].first) / (ticks[1].second - ticks[0].second);
  auto yOf = [&](double seconds) { return ticks[0].first + (seconds - ticks[0].second) * perSecond; };
  const struct {
    const char* colour;
    double first;  // seconds
  } lines[] = {{"#1f77b4", 1000.0}, {"#2ca02c", 6000.0}};
  for (const auto& l : lines) {
    SCOPED_TRACE(l.colour);
    // The first solid line of this colour is the stream's raw DTS line.
    std::string start = std::string("<polyline fill=\"none\" stroke=\"") + l.colour + "\" stroke-width=\"1.5\"";
    size_t at = svg.find(start, panel);
    ASSERT_NE(at, std::string::npos);
    at = svg.find("points=\"", at);
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(svg.c_str() + at, "points=\"%lf,%lf", &x, &y), 2);
    EXPECT_NEAR(y, yOf(l.first), 0.5);
  }
  EXPECT_EQ(svg.find("drawn 3 pixels apart"), std::string::npos);
  std::string three;
  Picture(MakeThreeProgramFile(), "three", &image, &three);
  EXPECT_NE(three.find("drawn 3 pixels apart"), std::string::npos);
  EXPECT_EQ(three.find("<path class=\"joint\""), std::string::npos) << "no joints on one clock";
}

// The smallest box holding every pixel that is not white.
Box InkBox(const Image& image) {
  int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (!(image.at(x, y) == Rgb{0xff, 0xff, 0xff}))
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  Box b;
  if (x1 >= 0) b = Box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  return b;
}

bool Overlap(const Box& a, const Box& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.bottom() && b.y < a.bottom();
}

// Five jumps about eight columns apart, and three more at the right edge
// where labels must end at their lines: every label is drawn, no two share
// a pixel and no mark line runs through one.
TEST_F(TimelineTest, CloseMarksAreLabelledApart) {
  JumpFile j = MakeJumpFile(188, 100 * 90000,
                            {{"gap10", 100, 10 * 90000},
                             {"gap20", 102, 20 * 90000},
                             {"back5", 104, -5 * 90000},
                             {"gap30", 106, 30 * 90000},
                             {"gap7", 108, 7 * 90000},
                             {"gap4", 290, 4 * 90000},
                             {"back8", 292, -8 * 90000},
                             {"gap5", 294, 5 * 90000}});
  Image image;
  std::string svg;
  Picture(j.file, "close", &image, &svg);
  if (HasFatalFailure() || IsSkipped()) return;
  std::vector<std::string> labels = Elements(svg, "<text class=\"mark-label\"");
  ASSERT_EQ(labels.size(), 8u) << svg;

  // Each label alone on a blank page of the same size shows its own pixels.
  std::string page = svg.substr(0, svg.find('>', svg.find("<svg")) + 1) +
                     "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  std::vector<Box> boxes;
  for (size_t i = 0; i < labels.size(); ++i) {
    std::string path = dir_.File("label" + std::to_string(i) + ".svg"), one = page + labels[i] + "\n</svg>\n";
    WriteFile(path, Bytes(one.begin(), one.end()));
    Image alone;
    Render(path, &alone);
    if (HasFatalFailure()) return;
    boxes.push_back(InkBox(alone));
    ASSERT_GT(boxes.back().width * boxes.back().height, 50) << labels[i];
  }
  for (size_t a = 0; a < boxes.size(); ++a) {
    for (size_t b = a + 1; b < boxes.size(); ++b)
      EXPECT_FALSE(Overlap(boxes[a], boxes[b])) << labels[a] << "\n" << labels[b];
    int crossed = 0;
    for (int y = boxes[a].y; y < boxes[a].bottom(); ++y)
      for (int x = boxes[a].x; x < boxes[a].x + boxes[a].width; ++x) {
        Rgb p = image.at(x, y);
        crossed += p == kGapColour || p == kBackColour || p == kWrapColour;
      }
    EXPECT_EQ(crossed, 0) << "a mark line runs through " << labels[a];
  }
}

// Three programs with five streams on one clock: each stream's colour shows
// across its program's raw and delivered panels.
TEST_F(TimelineTest, EveryStreamOnOneClockShows) {
  Image image;
  std::string svg;
  Picture(MakeThreeProgramFile(), "three", &image, &svg);
  if (HasFatalFailure() || IsSkipped()) return;
  const struct {
    const char* pid;
    int program;  // panel number, in program order
  } streams[] = {{"0x101", 0}, {"0x102", 0}, {"0x201", 1}, {"0x202", 1}, {"0x301", 2}};
  for (size_t i = 0; i < 5; ++i)
    for (const char* kind : {"raw", "delivered"}) {
      SCOPED_TRACE(std::string(streams[i].pid) + " " + kind);
      Box panel;
      ASSERT_TRUE(PanelBox(svg, kind + ("-" + std::to_string(streams[i].program)), &panel));
      std::vector<bool> shown = ColumnsWith(image, panel, kStreamColours[i]);
      EXPECT_GE(std::count(shown.begin(), shown.end(), true), kColumns * 9 / 10);
    }
}

// Sparse audio is one line from its first PES to its last; where the audio
// pauses for 6 s its raw line breaks (a jump of the stream).
TEST_F(TimelineTest, SparseStreamIsOneLineUntilItPauses) {
  for (int pauseAt : {-1, 200}) {
    SCOPED_TRACE(pauseAt < 0 ? "no pause" : "pause");
    SparseFile f = MakeSparseFile(pauseAt);
    Image image;
    std::string svg;
    Picture(f.file, "sparse", &image, &svg);
    if (HasFatalFailure() || IsSkipped()) return;
    int first = PlotColumn(f.audioOffsets.front(), f.file.size());
    int last = PlotColumn(f.audioOffsets.back(), f.file.size());
    int pauseFrom = kColumns, pauseTo = -1;  // columns strictly inside the pause
    if (f.pauseAfter >= 0) {
      pauseFrom = PlotColumn(f.audioOffsets[size_t(f.pauseAfter)], f.file.size()) + 3;
      pauseTo = PlotColumn(f.audioOffsets[size_t(f.pauseAfter) + 1], f.file.size()) - 3;
      ASSERT_GT(pauseTo - pauseFrom, 50);
    }
    for (const char* kind : {"raw-0", "delivered-0"}) {
      // The demuxer carries the reference stream on across its pause.
      if (f.pauseAfter >= 0 && kind[0] == 'd') continue;
      SCOPED_TRACE(kind);
      Box panel;
      ASSERT_TRUE(PanelBox(svg, kind, &panel));
      std::vector<bool> shown = ColumnsWith(image, panel, kStreamColours[1]);
      int missing = 0, inPause = 0;
      for (int c = first + 1; c < last; ++c) {
        if (c >= pauseFrom && c <= pauseTo) inPause += shown[size_t(c)];
        else if (c < pauseFrom - 3 || c > pauseTo + 3) missing += !shown[size_t(c)];
      }
      EXPECT_EQ(missing, 0) << "columns " << first << " to " << last;
      EXPECT_EQ(inPause, 0);
    }
  }
}

// Raw stamps at or past 2^32 ticks: a note under the delivered panel, above
// the next heading, tells why its axis differs from the raw one.
TEST_F(TimelineTest, NoteWhenRawStampsPass32Bits) {
  const struct {
    const char* name;
    uint64_t base;
    bool note;
  } cases[] = {
      {"below", 90000, false},
      {"crossing", kTicks32 - 100 * kStep, true},
      {"above", kTicks32 + 1000 * 90000, true},
      {"wrapping", kTicks33 - 150 * kStep, true},
  };
  const Rgb kNoteColour{0xa0, 0x00, 0x5a};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image image;
    std::string svg;
    Picture(MakeJumpFile(188, c.base, {}).file, c.name, &image, &svg);
    if (HasFatalFailure() || IsSkipped()) return;
    std::vector<std::string> notes = Elements(svg, "<text class=\"note\"");
    ASSERT_EQ(notes.size(), c.note ? 1u : 0u);
    if (c.note) {
      EXPECT_NE(notes[0].find("2^32 ticks"), std::string::npos) << notes[0];
    }
    Box delivered, rate;
    ASSERT_TRUE(PanelBox(svg, "delivered-0", &delivered));
    ASSERT_TRUE(PanelBox(svg, "rate", &rate));
    // Between the axis name under the panel and the rate panel's heading.
    int noted = 0;
    for (int y = delivered.bottom() + 28; y < rate.y - 22; ++y)
      for (int x = 0; x < image.width; ++x) noted += Near(image.at(x, y), kNoteColour);
    if (c.note) EXPECT_GT(noted, 300);
    else EXPECT_EQ(noted, 0);
  }
}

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
      {{"timeline", ts, "-o", svg, "--pid", "0x1FF"}, 1, "PID 0x1FF (511) matches no video or audio stream; the file's video and audio PIDs are 0x101, 0x102"},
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
