// SPDX-License-Identifier: LGPL-2.1-or-later
// The SVG document of the timeline: per program a panel of raw and one of
// delivered time stamps, then one bit-rate panel for all PIDs and a legend.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <limits>

#include "text.h"
#include "timeline.h"
#include "timeline_labels.h"

namespace ormex::tool {
namespace {

// Page layout, in pixels. The plot is exactly one pixel per column.
constexpr int kLeft = 90;
constexpr int kPlotWidth = Timeline::kColumns;
constexpr int kWidth = kLeft + kPlotWidth + 40;
constexpr int kFirstBlock = 38;        // under the title
constexpr int kHeading = 22;           // from a heading's block top to its panel
constexpr int kLabelRow = 13;          // one row of jump labels
// Passed to PlaceLabels as the number of rows. A label that finds no free row among these six gets
// row -1, and its mark keeps only the line inside the panels.
constexpr int kLabelRows = 6;
constexpr int kLabelRoom = 6;          // between the lowest label row and the panel
constexpr int kStampHeight = 240;      // one or two programs
constexpr int kSmallStampHeight = 160; // more programs
constexpr int kBelowPanel = 38;        // axis numbers, axis name
// The note's two lines have their baselines 40 and 54 pixels below the delivered panel, so the
// room here has to exceed 54 or the next block's heading would run into them.
constexpr int kBelowNotes = 66;        // the same and two lines of note
constexpr int kRateHeight = 180;
constexpr int kLegendRow = 18;
constexpr double kFontSize = 10;       // labels and axis numbers
// Marks of a program beyond this many keep their line but get no label.
constexpr size_t kLabelledMarks = 40;
// Lines of streams that would cover each other (streams on one clock) are
// drawn this many pixels apart, at most kSpread between the outermost two;
// lines closer than kCovers pixels in at least half the columns they share
// cover each other. Every other line sits exactly at its values.
constexpr double kStreamSpacing = 3;
// Seven lines still fit at the full spacing, as six gaps of 3 make 18. An eighth makes
// StreamOffsets shrink the gap to 18 / 7, about 2.6 pixels.
constexpr double kSpread = 18;
constexpr double kCovers = 3;
// The demuxer's joints: a small triangle on the delivered panel's top edge.
constexpr double kJointSize = 5;
const char kJointColour[] = "#303030";
// Stands for a column before a stream's first value. NaN compares unequal to itself, so it has to
// be tested with std::isnan, not with ==.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

const char* const kStreamColours[] = {"#1f77b4", "#2ca02c", "#8c564b", "#17becf", "#bcbd22", "#7f7f7f",
                                      "#393b79", "#637939", "#843c39", "#5254a3", "#6b6ecf", "#9c9ede"};
// Mark lines, and a darker shade of each for their labels, so that only the
// lines carry the exact mark colour.
const char* const kMarkColours[] = {"#e6007e", "#ff7f0e", "#7b2cbf", "#d62728"};
// Indexed by Mark::kind just like kMarkColours, so the entries of both arrays and of kMarkNames
// have to stay in the same order as the kinds.
const char* const kMarkLabelColours[] = {"#a0005a", "#b35900", "#4f1c7a", "#8f1a1b"};
const char* const kMarkNames[] = {"forward jump over 2.9 s", "backward jump over 2.9 s", "2^33 wrap of the clock",
                                  "2^32 carry of the kept value"};
static_assert(sizeof kMarkColours / sizeof *kMarkColours == Timeline::kMarkKinds, "a colour per mark kind");
static_assert(sizeof kMarkNames / sizeof *kMarkNames == Timeline::kMarkKinds, "a name per mark kind");

// Takes the index in Timeline::streams_, not the one within a program's block, so a stream has one
// colour in its panels, the rate panel and the legend. The thirteenth stream starts the colours
// over.
const char* StreamColour(size_t i) { return kStreamColours[i % (sizeof kStreamColours / sizeof *kStreamColours)]; }

// Needed for text that comes from outside, such as the title or a codec name, since one raw & or <
// would make the document ill-formed. Other bytes pass through unchanged, so the input must
// already be UTF-8, the encoding that Write declares.
std::string Xml(const std::string& text) {
  std::string o;
  for (char c : text) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      default: o += c;
    }
  }
  return o;
}

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%" PRIX32, v);
  return buf;
}

std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// About target round steps covering [lo, hi], and the decimals they need.
std::vector<double> Ticks(double lo, double hi, int target, int* decimals) {
  std::vector<double> out;
  double span = hi - lo;
  *decimals = 0;
  // Written as a negation so that a NaN span is caught as well. A file of size 0 gives a zero span
  // and ends here, with no ticks and zero decimals.
  if (!(span > 0) || !std::isfinite(span)) return out;
  double raw = span / target;
  double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  double n = raw / magnitude;
  // n lies between 1 and 10 and is rounded to 1, 2, 5 or 10. For 0 to 3.7 and a target of 10, raw
  // is 0.37, magnitude 0.1 and n 3.7, so the step is 0.5, which needs one decimal; the ticks run
  // from 0 to 3.5.
  double step = (n < 1.5 ? 1 : n < 3 ? 2 : n < 7 ? 5 : 10) * magnitude;
  *decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
  // Starts at the first multiple of step not below lo. Repeated adding gathers rounding errors,
  // and the small allowance on hi keeps a last tick that falls exactly on the end.
  for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step)
    out.push_back(std::fabs(v) < step * 1e-6 ? 0.0 : v);  // no "-0"

  return out;
}

// Maps values to pixels. SVG's y grows downwards, so lo lands on the bottom edge and hi on the
// top: with lo 0, hi 10, top 100 and height 240, the value 2.5 gives 340 - 60 = 280. Y divides by
// hi - lo, so the two must differ, which MakeAxis takes care of.
struct Axis {
  double lo, hi;
  int top, height;
  double Y(double v) const { return top + height - (v - lo) / (hi - lo) * height; }
  int bottom() const { return top + height; }
};

// A value range with a margin; a flat or empty one gets a span of its own.
Axis MakeAxis(double lo, double hi, int top, int height, bool fromZero) {
  // Write starts its search with lo at plus infinity and hi at minus infinity, so a panel without
  // values arrives here with lo above hi and gets the range 0 to 1.
  if (!(lo <= hi)) lo = 0, hi = 1;
  if (fromZero) lo = std::min(lo, 0.0);
  double span = hi - lo;
  // If every value is 500, the span becomes 5 and the margin 0.25, so the axis runs from 499.75 to
  // 500.25 and the line lies in the middle.
  if (span <= 0) span = std::max(1.0, std::fabs(hi) * 0.01);
  double pad = span * 0.05;
  // An axis from zero gets no margin below, so that a rate of 0 lies exactly on the bottom edge of
  // the panel.
  return Axis{fromZero && lo >= 0 ? lo : lo - pad, hi + pad, top, height};
}

struct XUnit {
  const char* name;
  double bytes;
};

// Changes to the next unit only at ten of them, so that the axis keeps useful numbers: a file of 5
// MiB is shown as 5120 KiB, one of 10 MiB in MiB.
XUnit FileUnit(int64_t size) {
  if (size < 10 * 1024) return {"bytes", 1};
  if (size < 10 * 1024 * 1024) return {"KiB", 1024};
  if (size < int64_t(10) * 1024 * 1024 * 1024) return {"MiB", 1024.0 * 1024};
  return {"GiB", 1024.0 * 1024 * 1024};
}

}  // namespace

// Draws one Timeline as an SVG document. Layout first groups the streams by program and fixes
// every vertical position, because the opening svg tag already states the height; the drawing
// methods then write to the file in painting order, later elements covering earlier ones. The
// Timeline and the FILE are borrowed and must outlive the object. Layout appends to blocks_, so
// Write may run only once per object.
class TimelineSvg {
 public:
  // The ticks are computed in the file's unit, so unit_ must be set first. They are kept because
  // every panel has the same horizontal axis.
  TimelineSvg(const Timeline& t, FILE* out) : t_(t), out_(out), unit_(FileUnit(t.fileSize_)) {
    xTicks_ = Ticks(0, double(t.fileSize_) / unit_.bytes, 10, &xDecimals_);
  }

  void Write(const std::string& title);

 private:
  using Range = Timeline::Range;
  using Series = Timeline::Series;

  // The streams of one program and the marks on them.
  struct Block {
    uint32_t program = 0;
    // These three lists hold indices into the Timeline's streams_, marks_ and joints_, not copies,
    // so they are valid only while those vectors stay unchanged.
    std::vector<size_t> streams;
    std::vector<size_t> marks;
    std::vector<size_t> joints;
    std::vector<LabelSpot> spots;  // for the first kLabelledMarks marks
    // The highest row in use plus one, 0 when no label was placed; it decides how much room the
    // block gets above its raw panel.
    int labelRows = 0;
    bool past32 = false;
    int top = 0, rawTop = 0, outTop = 0, bottom = 0;
  };

  void Layout(int stampHeight);
  void Panel(const Axis& axis, const std::string& id, int headingY, const std::string& heading, bool empty);
  void StampPanel(const Block& b, const Axis& axis, Series dts, Series pts);
  void Line(const std::vector<Range>& ranges, const std::vector<uint8_t>& breaks, const Axis& axis, double offset,
            const char* colour, const char* style);
  void MarkLines(const std::vector<size_t>& marks, int top, int bottom);
  void JointMarks(const Block& b, int top);
  std::vector<double> StreamOffsets(const Block& b, const Axis& axis, Series dts) const;
  void Labels(const Block& b);
  void RatePanel(int top);
  void Legend(int top);
  static std::string LabelText(const Timeline::Mark& m);
  // Takes a position in unit_ units and gives a page x; the end of the file maps to the right edge
  // of the plot. The lower limit of 1 avoids a division by zero for an empty file.
  double X(double units) const {
    return kLeft + units * unit_.bytes / double(std::max<int64_t>(t_.fileSize_, 1)) * kPlotWidth;
  }

  const Timeline& t_;
  FILE* out_;
  XUnit unit_;
  int xDecimals_ = 0;
  std::vector<double> xTicks_;
  std::vector<Block> blocks_;
  int stampHeight_ = kStampHeight;
  int rateTop_ = 0, legendTop_ = 0, height_ = 0;
  // Set by StampPanel and read by Legend, so the stamp panels have to be drawn before the legend.
  bool spread_ = false;  // some lines drawn apart
};

// Layout measures this text to reserve room and Labels draws it later, so both must get it from
// here; a wording changed in one place only would let labels overlap.
std::string TimelineSvg::LabelText(const Timeline::Mark& m) {
  std::string text;
  switch (m.kind) {
    case Timeline::Forward: text = "forward jump +" + Fixed(m.step, 2) + " s"; break;
    case Timeline::Backward: text = "backward jump " + Fixed(m.step, 2) + " s"; break;
    case Timeline::Wrap: text = "2^33 wrap"; break;
    default: text = "2^32 carry"; break;
  }
  if (m.across == Timeline::Across33) text += ", across 2^33";
  else if (m.across == Timeline::Across32) text += ", across 2^32";
  text += " PID";
  // The first PID follows a space and the others a comma, as in "PID 0x100, 0x101".
  for (size_t p = 0; p < m.pids.size(); ++p) text += (p ? ", " : " ") + Hex(m.pids[p]);
  return text;
}

// Programs in the order of their first stream; each block's labels placed,
// then the blocks stacked.
void TimelineSvg::Layout(int stampHeight) {
  for (size_t i = 0; i < t_.streams_.size(); ++i) {
    const Timeline::PerStream& s = t_.streams_[i];
    // A linear search, which keeps the blocks in order of first appearance even when the streams
    // of different programs are interleaved.
    auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.program == s.info.program; });
    if (it == blocks_.end()) {
      blocks_.emplace_back();
      blocks_.back().program = s.info.program;
      it = blocks_.end() - 1;
    }
    it->streams.push_back(i);
    it->past32 = it->past32 || s.past32;
  }
  // The number of programs is known only after the grouping, so the smaller height replaces the
  // argument here. It is stored in stampHeight_ because Write needs the same value for its axes.
  if (blocks_.size() > 2) stampHeight = kSmallStampHeight;
  stampHeight_ = stampHeight;
  int y = kFirstBlock;
  for (Block& b : blocks_) {
    std::vector<LabelWish> wishes;
    for (size_t i = 0; i < t_.marks_.size(); ++i) {
      if (t_.marks_[i].program != b.program) continue;
      b.marks.push_back(i);
      // Marks beyond the limit are left out only at the end, so spots[k] belongs to marks[k] for
      // every k within spots. Labels relies on this pairing. The half pixel puts the line in the
      // middle of its column, as MarkLines does.
      if (wishes.size() < kLabelledMarks)
        wishes.push_back(LabelWish{kLeft + t_.marks_[i].column + 0.5, TextWidth(LabelText(t_.marks_[i]), kFontSize)});
    }
    // Has to come before the block's positions are set, because the number of label rows in use
    // moves both panels down.
    b.spots = PlaceLabels(wishes, kLeft, kLeft + kPlotWidth, kLabelRows);
    for (size_t i = 0; i < t_.joints_.size(); ++i)
      if (t_.joints_[i].program == b.program) b.joints.push_back(i);
    // An unplaced label has row -1 and so adds 0 here.
    for (const LabelSpot& s : b.spots) b.labelRows = std::max(b.labelRows, s.row + 1);
    b.top = y;
    // With two label rows the raw panel starts 22 + 4 + 26 + 6 = 58 pixels below the block's top,
    // without labels just 22.
    b.rawTop = y + kHeading + (b.labelRows ? 4 + b.labelRows * kLabelRow + kLabelRoom : 0);
    b.outTop = b.rawTop + stampHeight + kBelowPanel + kHeading;
    b.bottom = b.outTop + stampHeight + (b.past32 ? kBelowNotes : kBelowPanel);
    y = b.bottom;
  }
  rateTop_ = y + kHeading;
  legendTop_ = rateTop_ + kRateHeight + 60;
  // The extra six rows leave room below the streams for the line styles, the mark kinds, the
  // joint, the summary and the optional note on lines drawn apart. A further legend row needs more
  // here, or it falls outside the page.
  height_ = legendTop_ + int(t_.streams_.size() + 6) * kLegendRow + 20;
}

// Frame, grid and axes of one panel; its heading at headingY.
void TimelineSvg::Panel(const Axis& axis, const std::string& id, int headingY, const std::string& heading, bool empty) {
  std::fprintf(out_,
               "<g>\n<rect id=\"%s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#fafafa\" stroke=\"#444444\"/>\n",
               id.c_str(), kLeft, axis.top, kPlotWidth, axis.height);
  // The same ticks serve every panel, so the vertical grid lines stand at the same x down the
  // whole page and positions can be compared between panels.
  for (double u : xTicks_) {
    double x = X(u);
    std::fprintf(out_,
                 "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#e4e4e4\"/>"
                 "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" font-size=\"10\">%s</text>\n",
                 x, axis.top, x, axis.bottom(), x, axis.bottom() + 13, Fixed(u, xDecimals_).c_str());
  }
  std::fprintf(out_, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\" font-size=\"10\">file position (%s)</text>\n",
               kLeft + kPlotWidth, axis.bottom() + 26, unit_.name);
  int yDecimals = 0;
  // Ticks runs once, before the first pass of the loop, so yDecimals already has its final value
  // when the labels are formatted.
  for (double v : Ticks(axis.lo, axis.hi, 6, &yDecimals)) {
    double y = axis.Y(v);
    std::fprintf(out_,
                 "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#e4e4e4\"/>"
                 "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\" font-size=\"10\">%s</text>\n",
                 kLeft, y, kLeft + kPlotWidth, y, kLeft - 4, y + 3, Fixed(v, yDecimals).c_str());
  }
  std::fprintf(out_, "<text x=\"%d\" y=\"%d\" font-weight=\"bold\">%s</text>\n</g>\n", kLeft, headingY,
               Xml(heading).c_str());
  if (empty)
    std::fprintf(out_, "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" fill=\"#888888\">no data</text>\n",
                 kLeft + kPlotWidth / 2, axis.top + axis.height / 2);
}

// One series as polylines: each column contributes its min and max, in the
// order that continues the line; a line breaks only where the stream jumped.
// A value with no neighbour on its line is drawn as a short dash.
void TimelineSvg::Line(const std::vector<Range>& ranges, const std::vector<uint8_t>& breaks, const Axis& axis,
                       double offset, const char* colour, const char* style) {
  std::string points;
  // The number of points in the polyline being gathered; 0 means that the next value starts a new
  // line. The variable last holds a value in axis units, while lastX and lastY are pixels.
  int count = 0;
  double last = 0, lastX = 0, lastY = 0;
  char buf[64];
  auto point = [&](double x, double y) {
    std::snprintf(buf, sizeof buf, "%.1f,%.2f ", x, y);
    points += buf;
    ++count;
    lastX = x, lastY = y;
  };
  auto flush = [&]() {
    // A polyline of a single point draws nothing, so the point is replaced by a dash three pixels
    // wide around it.
    if (count == 1) {
      std::snprintf(buf, sizeof buf, "%.1f,%.2f %.1f,%.2f", lastX - 1.5, lastY, lastX + 1.5, lastY);
      points = buf;
    }
    if (count)
      std::fprintf(out_, "<polyline fill=\"none\" stroke=\"%s\" %s points=\"%s\"/>\n", colour, style, points.c_str());
    points.clear();
    count = 0;
  };
  for (int c = 0; c < Timeline::kColumns; ++c) {
    const Range& r = ranges[size_t(c)];
    // An empty column adds no point and does not end the line, so the line runs straight across
    // the gap to the next value.
    if (r.empty()) continue;
    if (breaks[size_t(c)]) flush();
    double x = kLeft + c + 0.5;
    // After a value of 5, a column from 2 to 4 is drawn as 4 then 2, and one from 5 to 7 as 5 then
    // 7, so the line does not double back between columns. A new line starts with the minimum.
    bool rising = count == 0 || last <= r.lo;
    double first = rising ? r.lo : r.hi, second = rising ? r.hi : r.lo;
    point(x, axis.Y(first) + offset);
    // A column with a single value adds one point, not two equal ones; otherwise flush would count
    // two and a lone value would not become a dash.
    if (second != first) point(x, axis.Y(second) + offset);
    last = second;
  }
  flush();
}

// Takes indices into marks_, so the same code draws one program's marks in its own panels and the
// marks of all programs in the rate panel.
void TimelineSvg::MarkLines(const std::vector<size_t>& marks, int top, int bottom) {
  for (size_t i : marks) {
    const Timeline::Mark& m = t_.marks_[i];
    double x = kLeft + m.column + 0.5;
    std::fprintf(out_,
                 "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"%s\" stroke-width=\"1\" "
                 "shape-rendering=\"crispEdges\"/>\n",
                 x, top, x, bottom, kMarkColours[m.kind]);
  }
}

// The labels in their rows above the raw panel, each with its mark line
// carried up to it.
void TimelineSvg::Labels(const Block& b) {
  // Runs over spots, which is shorter than marks when a program has more than kLabelledMarks of
  // them.
  for (size_t k = 0; k < b.spots.size(); ++k) {
    const LabelSpot& spot = b.spots[k];
    if (spot.row < 0) continue;
    const Timeline::Mark& m = t_.marks_[b.marks[k]];
    double x = kLeft + m.column + 0.5;
    // Row 0 ends 6 pixels above the raw panel, and each further row 13 pixels higher, so row 2
    // ends at rawTop - 32.
    int rowBottom = b.rawTop - kLabelRoom - spot.row * kLabelRow;
    std::fprintf(out_,
                 "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"%s\" stroke-width=\"1\" "
                 "shape-rendering=\"crispEdges\"/>\n",
                 x, rowBottom - kLabelRow + 2, x, b.rawTop, kMarkColours[m.kind]);
    std::string text = LabelText(m);
    // For a label left of its line, the estimated width is added back to get the right edge, and
    // the text is anchored there. The viewer's font may be narrower than the estimate, but the
    // text still ends 3 pixels before the line.
    std::fprintf(out_,
                 "<text class=\"mark-label\" x=\"%.1f\" y=\"%d\" text-anchor=\"%s\" font-size=\"10\" fill=\"%s\">%s</text>\n",
                 spot.anchorEnd ? spot.left + TextWidth(text, kFontSize) : spot.left, rowBottom - 3,
                 spot.anchorEnd ? "end" : "start", kMarkLabelColours[m.kind], Xml(text).c_str());
  }
}

// Pixel offsets of the block's lines in one panel: streams whose lines
// would cover each other are spread apart, in groups; a line that covers no
// other stays at its values.
std::vector<double> TimelineSvg::StreamOffsets(const Block& b, const Axis& axis, Series dts) const {
  const size_t n = b.streams.size();
  // A union-find forest: each line starts as its own root, and root follows the links up to the
  // line that stands for the group.
  std::vector<size_t> group(n);
  for (size_t k = 0; k < n; ++k) group[k] = k;
  auto root = [&](size_t k) {
    while (group[k] != k) k = group[k];
    return k;
  };
  // Each line's height in each column, a column without a value of its own
  // taking the one before it (the line runs on through it).
  std::vector<std::vector<double>> heights(n, std::vector<double>(size_t(Timeline::kColumns), kNoValue));
  for (size_t k = 0; k < n; ++k) {
    double last = kNoValue;
    const auto& ranges = t_.streams_[b.streams[k]].series[dts];
    for (int col = 0; col < Timeline::kColumns; ++col) {
      const Range& r = ranges[size_t(col)];
      // The middle of the column's range stands for the line here, in pixels, since whether two
      // lines cover each other depends on the scale of this panel.
      if (!r.empty()) last = axis.Y((r.lo + r.hi) / 2);
      heights[k][size_t(col)] = last;
    }
  }
  for (size_t a = 0; a < n; ++a)
    for (size_t c = a + 1; c < n; ++c) {
      int shared = 0, close = 0;
      for (int col = 0; col < Timeline::kColumns; ++col) {
        const double ya = heights[a][size_t(col)], yc = heights[c][size_t(col)];
        // Only columns after both streams have begun are compared, so a late start does not count
        // as lying apart.
        if (std::isnan(ya) || std::isnan(yc)) continue;
        ++shared;
        close += std::fabs(ya - yc) < kCovers;
      }
      // With 101 shared columns, 51 close ones are needed. Without the test on shared, two streams
      // that never meet would pass as 0 >= 0. Linking root to root joins whole groups: if A covers
      // B and B covers C, all three are spread together even when A and C are apart.
      if (shared > 0 && 2 * close >= shared) group[root(c)] = root(a);
    }
  std::vector<double> offsets(n, 0);
  for (size_t k = 0; k < n; ++k) {
    if (root(k) != k) continue;
    std::vector<size_t> members;
    for (size_t m = 0; m < n; ++m)
      if (root(m) == k) members.push_back(m);
    if (members.size() < 2) continue;
    // The check above leaves at least two members, so the divisor is at least 1. The offsets lie
    // evenly around zero: two lines get -1.5 and 1.5, three get -3, 0 and 3.
    const double spacing = std::min(kStreamSpacing, kSpread / double(members.size() - 1));
    for (size_t i = 0; i < members.size(); ++i)
      offsets[members[i]] = (double(i) - double(members.size() - 1) / 2) * spacing;
  }
  return offsets;
}

void TimelineSvg::StampPanel(const Block& b, const Axis& axis, Series dts, Series pts) {
  // The offsets come from the DTS lines and are used for the PTS lines as well, so both lines of a
  // stream move together and their distance stays true.
  const std::vector<double> offsets = StreamOffsets(b, axis, dts);
  // Gathers over all panels and is never reset, so one spread group anywhere is enough for the
  // legend's note.
  for (double o : offsets) spread_ = spread_ || o != 0;
  for (size_t k = 0; k < b.streams.size(); ++k) {
    size_t i = b.streams[k];
    const Timeline::PerStream& s = t_.streams_[i];
    // The dashed PTS line is drawn only where it differs, and before the solid DTS line, which
    // therefore stays on top where they meet.
    if (s.ptsDiffers)
      Line(s.series[pts], s.breaks[pts], axis, offsets[k], StreamColour(i),
           "stroke-width=\"1\" stroke-dasharray=\"4 3\"");
    Line(s.series[dts], s.breaks[dts], axis, offsets[k], StreamColour(i),
         "stroke-width=\"1.5\" stroke-linejoin=\"round\"");
  }
  // Drawn after the streams so that the marks cover them, and one pixel short at each end to leave
  // the panel's frame visible.
  MarkLines(b.marks, axis.top + 1, axis.bottom() - 1);
}

// The joints the demuxer made, as triangles hanging from the top edge of the
// delivered panel.
void TimelineSvg::JointMarks(const Block& b, int top) {
  for (size_t i : b.joints) {
    const Timeline::Joint& j = t_.joints_[i];
    const double x = kLeft + j.column + 0.5;
    std::string pids = "demuxer joint, PID";
    for (size_t p = 0; p < j.pids.size(); ++p) pids += (p ? ", " : " ") + Hex(j.pids[p]);
    std::fprintf(out_,
                 "<path class=\"joint\" d=\"M%.1f,%d L%.1f,%.1f L%.1f,%d Z\" fill=\"%s\"><title>%s</title></path>\n",
                 x - kJointSize / 2, top + 1, x, top + 1 + kJointSize, x + kJointSize / 2, top + 1, kJointColour,
                 pids.c_str());
  }
}

// Bit rate: transport bytes of each PID per step, over the time the
// delivered clocks ran in that step (the stream whose clock ran longest);
// a step where no clock ran takes the mean.
void TimelineSvg::RatePanel(int top) {
  // An integer division, so kColumns has to be a multiple of kRateColumns for the steps to cover
  // the whole plot.
  constexpr int kSteps = Timeline::kColumns / Timeline::kRateColumns;
  const auto& streams = t_.streams_;
  std::vector<double> stepSeconds(kSteps, 0);
  double total = 0;
  int timed = 0;
  for (int k = 0; k < kSteps; ++k) {
    // The streams' clocks run side by side, so their times are not added: advances of 2.0 and 1.9
    // seconds in a step count as 2.0.
    for (const auto& s : streams) stepSeconds[size_t(k)] = std::max(stepSeconds[size_t(k)], s.advance[size_t(k)]);
    if (stepSeconds[size_t(k)] > 0) total += stepSeconds[size_t(k)], ++timed;
  }
  // Averages only the steps in which a clock ran, and stays 0 if there was none. In that case the
  // panel is drawn with its "no data" text and without rate lines.
  double mean = timed ? total / timed : 0;
  for (double& d : stepSeconds)
    if (!(d > 0)) d = mean;
  std::vector<std::vector<double>> rates(streams.size(), std::vector<double>(kSteps, 0));
  double rateMax = 0;
  for (size_t i = 0; i < streams.size(); ++i)
    for (int k = 0; k < kSteps; ++k) {
      int64_t bytes = 0;
      for (int c = k * Timeline::kRateColumns; c < (k + 1) * Timeline::kRateColumns; ++c)
        bytes += streams[i].bytes[size_t(c)];
      double seconds = stepSeconds[size_t(k)];
      // As an example, 250000 bytes over 2 seconds give 1000 kbit/s.
      double kbits = seconds > 0 ? double(bytes) * 8 / seconds / 1000 : 0;
      rates[i][size_t(k)] = kbits;
      rateMax = std::max(rateMax, kbits);
    }
  Axis axis = MakeAxis(0, rateMax, top, kRateHeight, true);
  Panel(axis, "rate", top - 8, "bit rate per PID (kbit/s, transport packets over the delivered clock)", !(mean > 0));
  if (mean > 0)
    for (size_t i = 0; i < streams.size(); ++i) {
      std::string points;
      for (int k = 0; k < kSteps; ++k) {
        char buf[96];
        double y = axis.Y(rates[i][size_t(k)]);
        // Both ends of a step have the same y, and the next step begins at the same x, so the
        // polyline becomes a staircase with upright edges.
        std::snprintf(buf, sizeof buf, "%d,%.2f %d,%.2f ", kLeft + k * Timeline::kRateColumns, y,
                      kLeft + (k + 1) * Timeline::kRateColumns, y);
        points += buf;
      }
      std::fprintf(out_, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" points=\"%s\"/>\n",
                   StreamColour(i), points.c_str());
    }
  // The rate panel covers all programs, so it shows every stored mark, not just those of one
  // block.
  std::vector<size_t> all(t_.marks_.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  MarkLines(all, axis.top + 1, axis.bottom() - 1);
}

// One row per PID, then the line styles, the mark kinds and a note.
void TimelineSvg::Legend(int top) {
  int y = top;
  std::fprintf(out_, "<text x=\"%d\" y=\"%d\" font-weight=\"bold\">Streams</text>\n", kLeft, y - 4);
  for (size_t i = 0; i < t_.streams_.size(); ++i) {
    const TimelineStream& s = t_.streams_[i].info;
    int64_t stamps = t_.streams_[i].stamps;
    y += kLegendRow;
    // The PID appears in hexadecimal and in decimal. The text is passed through Xml as a whole
    // when it is written, so fourCC and codecName go in unescaped here.
    std::string text = "PID " + Hex(s.pid) + " (" + std::to_string(s.pid) + "), program " + std::to_string(s.program) +
                       ", " + (s.mediaType == 2 ? "video" : s.mediaType == 3 ? "audio" : "other") + ": '" + s.fourCC +
                       "'";
    if (!s.codecName.empty()) text += " " + s.codecName;
    text += stamps ? " \xE2\x80\x94 " + std::to_string(stamps) + " time stamps" : " \xE2\x80\x94 no time stamps";
    std::fprintf(out_,
                 "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" stroke-width=\"3\"/>"
                 "<text x=\"%d\" y=\"%d\">%s</text>\n",
                 kLeft, y - 4, kLeft + 24, y - 4, StreamColour(i), kLeft + 32, y, Xml(text).c_str());
  }
  y += kLegendRow + 6;
  std::fprintf(out_,
               "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#444444\" stroke-width=\"1.5\"/>"
               "<text x=\"%d\" y=\"%d\">DTS (PTS where a header has no DTS)</text>\n"
               "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#444444\" stroke-dasharray=\"4 3\"/>"
               "<text x=\"%d\" y=\"%d\">PTS</text>\n",
               kLeft, y - 4, kLeft + 24, y - 4, kLeft + 32, y, kLeft + 330, y - 4, kLeft + 354, y - 4, kLeft + 362, y);
  y += kLegendRow;
  int x = kLeft;
  for (int k = 0; k < Timeline::kMarkKinds; ++k, x += 250)
    std::fprintf(out_,
                 "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" stroke-width=\"2\"/>"
                 "<text x=\"%d\" y=\"%d\">%s</text>\n",
                 x, y - 4, x + 24, y - 4, kMarkColours[k], x + 32, y, kMarkNames[k]);
  y += kLegendRow;
  // The arguments for %.1f must be doubles, hence the 15.0; a plain int there would be undefined
  // behaviour in fprintf.
  std::fprintf(out_,
               "<path d=\"M%d,%d L%.1f,%.1f L%.1f,%d Z\" fill=\"%s\"/>"
               "<text x=\"%d\" y=\"%d\">a joint the demuxer made: its delivered stamps stop following the raw ones by "
               "the same offset</text>\n",
               kLeft + 9, y - 9, kLeft + 12 - 0.5, y - 9 + kJointSize, kLeft + 15.0, y - 9, kJointColour, kLeft + 32, y);
  y += kLegendRow;
  // The total includes the marks that were dropped before drawing, while the count of labels below
  // is compared only with the marks that were kept.
  size_t labelled = 0, marks = t_.marks_.size() + t_.droppedMarks_;
  for (const Block& b : blocks_)
    for (const LabelSpot& s : b.spots) labelled += s.row >= 0;
  std::string note = std::to_string(marks) + " joint mark(s), " + std::to_string(t_.jointCount()) + " demuxer joint(s)";
  if (t_.droppedMarks_)
    note += ", " + std::to_string(t_.droppedMarks_) + " beyond the first " + std::to_string(Timeline::kMaxMarks) +
            " not drawn";
  if (labelled < t_.marks_.size()) note += ", " + std::to_string(labelled) + " labelled";
  note += ". Each plot column is " + Num(double(t_.fileSize_) / Timeline::kColumns / 1024.0) +
          " KiB of the file; lines show the lowest and highest value in each column.";
  std::fprintf(out_, "<text x=\"%d\" y=\"%d\" fill=\"#444444\">%s</text>\n", kLeft, y, Xml(note).c_str());
  if (spread_)
    std::fprintf(out_,
                 "<text x=\"%d\" y=\"%d\" fill=\"#444444\">Lines that would cover each other are drawn %.0f pixels "
                 "apart, so that equal time stamps stay visible; every other line sits at its values.</text>\n",
                 kLeft, y + kLegendRow, kStreamSpacing);
}

void TimelineSvg::Write(const std::string& title) {
  // Must come first, as the header below needs height_ and the loop needs the blocks with their
  // positions.
  Layout(kStampHeight);
  std::fprintf(out_,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
               "font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"12\">\n",
               kWidth, height_, kWidth, height_);
  std::fprintf(out_, "<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", kWidth, height_);
  std::fprintf(out_, "<text x=\"%d\" y=\"28\" font-size=\"16\" font-weight=\"bold\">%s</text>\n", kLeft,
               Xml(title).c_str());

  for (size_t n = 0; n < blocks_.size(); ++n) {
    const Block& b = blocks_[n];
    const struct {
      Series dts, pts;
      int top, headingY;
      const char* id;
      const char* label;
    } panels[] = {
        {Timeline::RawDts, Timeline::RawPts, b.rawTop, b.top + 14, "raw",
         ": raw DTS / PTS from the PES headers (s, 33-bit values / 90 kHz)"},
        {Timeline::OutDts, Timeline::OutPts, b.outTop, b.outTop - 8, "delivered",
         ": delivered DTS / PTS as DemuxReadPacket hands them out, continuity step applied (s)"},
    };
    for (const auto& p : panels) {
      // The limits start reversed, so lo > hi still holds after the search if the panel has no
      // values. Both Panel and MakeAxis depend on that.
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (size_t i : b.streams)
        for (Series k : {p.dts, p.pts})
          for (const Range& r : t_.streams_[i].series[k])
            if (!r.empty()) lo = std::min(lo, r.lo), hi = std::max(hi, r.hi);
      // Each panel gets its own range over the DTS and PTS of all streams in the block, so equal
      // heights in the raw and the delivered panel need not mean equal times.
      Axis axis = MakeAxis(lo, hi, p.top, stampHeight_, false);
      // The block number makes the ids unique within the document: raw-0, delivered-0, raw-1 and
      // so on.
      Panel(axis, std::string(p.id) + "-" + std::to_string(n), p.headingY,
            "program " + std::to_string(b.program) + p.label, lo > hi);
      StampPanel(b, axis, p.dts, p.pts);
      if (p.dts == Timeline::OutDts) JointMarks(b, p.top);
    }
    Labels(b);
    // Why the two panels' axes may differ.
    if (b.past32)
      std::fprintf(out_,
                   "<text class=\"note\" x=\"%d\" y=\"%d\" font-size=\"11\" fill=\"#a0005a\">"
                   "<tspan>Raw stamps reach 2^32 ticks (47721.86 s) or more. The demuxer keeps the low 32 bits of "
                   "each stamp, so past that point</tspan>"
                   "<tspan x=\"%d\" dy=\"14\">its stamps read 47721.86 s lower, unless its continuity step "
                   "carried them across the crossing.</tspan></text>\n",
                   kLeft, b.outTop + stampHeight_ + 40, kLeft);
  }
  RatePanel(rateTop_);
  // Comes after the stamp panels because its last note depends on spread_, which they set.
  Legend(legendTop_);
  std::fputs("</svg>\n", out_);
}

// Builds a new TimelineSvg for each call, so a Timeline can be written several times. The file is
// left open for the caller.
void Timeline::WriteSvg(FILE* out, const std::string& title) const { TimelineSvg(*this, out).Write(title); }

}  // namespace ormex::tool
