/*
 * Condenses a stream of delivered transport packets into per-column minima, maxima and byte
 * counts, then draws them as one SVG of time stamps and bit rate against file position. The
 * constructor gives each PID a slot. Add then takes packets one at a time, reads raw stamps from
 * the packet bytes through PesTimestamps and delivered ones from the record, and hands raw jumps
 * to AddMark. WriteSvg only reads what has been gathered, so it belongs after the last Add.
 * Packets should arrive in file order, because both the jump test and the merging of marks compare
 * with what came just before.
 */
#include "timeline.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <limits>

#include "text.h"

namespace ormex::tool {
namespace {

// One full turn of the stamp clock: 2^33 ticks at 90 kHz is about 95443.7 s, or 26.5 hours.
constexpr int64_t kTicks33 = int64_t(1) << 33;
// Stands for "no delivered stamp yet". Every ordered comparison with NaN is false, so the first
// step of a stream adds nothing to its clock.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Page layout, in pixels. The plot is exactly one pixel per column.
constexpr int kLeft = 90;
constexpr int kPlotWidth = Timeline::kColumns;
constexpr int kWidth = kLeft + kPlotWidth + 40;
constexpr int kRawTop = 60;
constexpr int kStampHeight = 240;
// The 60 pixels between panels hold the tick labels (13 below the frame), the axis caption (26
// below) and the next panel's title (8 above its frame). A smaller gap makes them collide.
constexpr int kOutTop = kRawTop + kStampHeight + 60;
constexpr int kRateTop = kOutTop + kStampHeight + 60;
constexpr int kRateHeight = 180;
constexpr int kLegendTop = kRateTop + kRateHeight + 60;
constexpr int kLegendRow = 18;
// Marks beyond this many keep their line but get no label.
constexpr size_t kLabelledMarks = 40;
// Columns without data after which a line is broken rather than joined.
constexpr int kJoinGap = 20;

// Picked by stream index modulo the table size of 12, so the thirteenth stream shares the first
// one's colour.
const char* const kStreamColours[] = {"#1f77b4", "#2ca02c", "#8c564b", "#17becf", "#bcbd22", "#7f7f7f",
                                      "#393b79", "#637939", "#843c39", "#5254a3", "#6b6ecf", "#9c9ede"};
// Mark lines, and a darker shade of each for their labels, so that only the
// lines carry the exact mark colour.
const char* const kMarkColours[] = {"#e6007e", "#ff7f0e", "#7b2cbf"};
const char* const kMarkLabelColours[] = {"#a0005a", "#b35900", "#4f1c7a"};
// The three mark tables are indexed by the MarkKind value, so their entries must stay in the order
// of that enum.
const char* const kMarkNames[] = {"gap over 2.9 s", "backward step", "33-bit wrap"};

const char* StreamColour(size_t i) { return kStreamColours[i % (sizeof kStreamColours / sizeof *kStreamColours)]; }

// Joins the 3 + 8 + 7 + 8 + 7 value bits of a five-byte PES stamp; the shifts drop the marker bits
// between them. For example 21 00 05 BF 21 (hex) gives 2 << 15 = 65536, plus 191 << 7 = 24448,
// plus 16, which is 90000 ticks or one second. The result is never negative, which leaves -1 free
// to mean "absent".
int64_t Stamp33(const uint8_t* p) {
  return (int64_t((p[0] >> 1) & 0x07) << 30) | (int64_t(p[1]) << 22) | (int64_t(p[2] >> 1) << 15) |
         (int64_t(p[3]) << 7) | int64_t(p[4] >> 1);
}

// Works byte by byte: the bytes of a multi-byte UTF-8 character match none of the cases and pass
// through unchanged. The ampersand has its own case, so text that already looks like an entity is
// shown literally.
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
  // Written as a negated test so that NaN is refused as well. The caller then gets no ticks and
  // draws no grid lines.
  if (!(span > 0) || !std::isfinite(span)) return out;
  double raw = span / target;
  double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  double n = raw / magnitude;
  // Rounds the raw step to 1, 2, 5 or 10 times a power of ten. A span of 2.1 with target 6 gives
  // raw 0.35, magnitude 0.1 and n 3.5, hence a step of 0.5 and one decimal. The 1e-9 in the next
  // line keeps a logarithm that lands just under a whole number from costing an extra decimal.
  double step = (n < 1.5 ? 1 : n < 3 ? 2 : n < 7 ? 5 : 10) * magnitude;
  *decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
  // Starts at the first multiple of the step not below lo. The small slack at the top keeps a tick
  // that falls on hi from being lost to the rounding of repeated additions.
  for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step)
    out.push_back(std::fabs(v) < step * 1e-6 ? 0.0 : v);  // no "-0"

  return out;
}

struct Axis {
  double lo, hi;
  int top, height;
  // SVG y grows downwards, so lo maps to the bottom edge and hi to the top. With lo 0, hi 10, top
  // 60 and height 240, the value 2.5 lands at 60 + 240 - 60 = 240. It needs hi != lo, which
  // MakeAxis provides.
  double Y(double v) const { return top + height - (v - lo) / (hi - lo) * height; }
};

// A value range with a margin; a flat or empty one gets a span of its own.
Axis MakeAxis(double lo, double hi, int top, int height, bool fromZero) {
  // With no data lo is still +infinity and hi -infinity; the axis then becomes 0 to 1 before its
  // margin.
  if (!(lo <= hi)) lo = 0, hi = 1;
  if (fromZero) lo = std::min(lo, 0.0);
  double span = hi - lo;
  // Only the margin is taken from this substitute span: a flat line at 5000 gets a span of 50 and
  // a pad of 2.5, so the axis runs from 4997.5 to 5002.5.
  if (span <= 0) span = std::max(1.0, std::fabs(hi) * 0.01);
  double pad = span * 0.05;
  // An axis that starts at zero gets no margin below, so that zero sits exactly on the frame.
  return Axis{fromZero && lo >= 0 ? lo : lo - pad, hi + pad, top, height};
}

struct XUnit {
  const char* name;
  double bytes;
};

// Moves to the next unit only from ten of it upwards, so a 5 MiB file is still labelled in KiB, up
// to 5120.
XUnit FileUnit(int64_t size) {
  if (size < 10 * 1024) return {"bytes", 1};
  if (size < 10 * 1024 * 1024) return {"KiB", 1024};
  // The product is 10737418240, too large for a 32-bit int, hence the 64-bit first factor.
  if (size < int64_t(10) * 1024 * 1024 * 1024) return {"MiB", 1024.0 * 1024};
  return {"GiB", 1024.0 * 1024 * 1024};
}

}  // namespace

bool PesTimestamps(const uint8_t* p, int32_t size, int64_t* pts, int64_t* dts) {
  *pts = *dts = -1;
  // Needs the sync byte, the flag that a payload unit starts in this packet, and the bit that says
  // a payload is present at all.
  if (!p || size < 188 || p[0] != 0x47 || !(p[1] & 0x40) || !(p[3] & 0x10)) return false;
  int32_t at = 4;
  // Skips the adaptation field: its length byte plus that many bytes. A length up to 255 can push
  // the offset past the packet, which the bound below catches before anything is read there.
  if (p[3] & 0x20) at += 1 + p[4];
  // Start code, stream_id, length, two flag bytes, header length, one stamp.
  if (at + 14 > 188) return false;
  const uint8_t* h = p + at;
  if (h[0] != 0 || h[1] != 0 || h[2] != 1) return false;
  uint8_t id = h[3];
  // Streams without the optional PES header carry no time stamps.
  if (id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 || id == 0xFF)
    return false;
  // The two top bits must be binary 10, the mark of the optional PES header; without it the flag
  // bytes mean something else.
  if ((h[6] & 0xC0) != 0x80) return false;
  int flags = h[7] >> 6;
  int headerLength = h[8];
  // The upper flag bit announces a PTS; both bits together announce a PTS followed by a DTS.
  if (flags & 2) {
    if (headerLength < 5) return false;
    *pts = Stamp33(h + 9);
    // The DTS ends 19 bytes into the header (9 fixed, 5 for each stamp). If it is cut off by the
    // end of the packet it stays -1, and the PTS is still reported.
    if (flags == 3 && headerLength >= 10 && at + 19 <= 188) *dts = Stamp33(h + 14);
  }
  return *pts >= 0;
}

// A range starts at +infinity and -infinity, so the first value becomes both ends without a
// special case.
void Timeline::Range::Add(double v) {
  lo = std::min(lo, v);
  hi = std::max(hi, v);
}

Timeline::Timeline(std::vector<TimelineStream> streams, int64_t fileSize)
    : fileSize_(fileSize), slotOfPid_(8192, -1) {
  // Trimming comes before duplicates are skipped, so a repeated PID uses up one of the allowed
  // places.
  if (streams.size() > kMaxStreams) streams.resize(kMaxStreams);
  for (TimelineStream& info : streams) {
    uint32_t pid = info.pid & 0x1FFF;
    // The first entry for a PID wins. Skipping the others before taking a slot number keeps
    // slotOfPid_ and streams_ in step.
    if (slotOfPid_[pid] >= 0) continue;
    slotOfPid_[pid] = int16_t(streams_.size());
    PerStream s;
    s.info = info;
    // All column storage is sized here, so Add can index it directly and memory does not grow with
    // the length of the file.
    for (auto& series : s.series)
      series.assign(kColumns, Range{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
    s.bytes.assign(kColumns, 0);
    s.advance.assign(kColumns / kRateColumns, 0);
    s.lastOut = kNone;
    streams_.push_back(std::move(s));
  }
}

// Clamps to the first and last column, which keeps the result a valid index for any position. With
// 1000 columns and a file of 5000000 bytes, position 2500000 gives column 500.
int Timeline::Column(int64_t position) const {
  if (fileSize_ <= 0 || position <= 0) return 0;
  if (position >= fileSize_) return kColumns - 1;
  return int(position * kColumns / fileSize_);
}

// Either adds the PID to a recent mark of the same jump or appends a new mark. The backward search
// stops at the first mark more than 3 columns behind, which relies on marks being stored in column
// order.
void Timeline::AddMark(MarkKind kind, int column, double step, uint32_t pid) {
  // The same jump on the streams of a program lands a few packets apart.
  for (size_t i = marks_.size(); i-- > 0 && marks_[i].column + 3 >= column;) {
    Mark& m = marks_[i];
    // Steps within half a second count as the same jump: gaps of 10.0 s at column 500 and 10.3 s
    // at column 502 share one mark, which keeps the first step.
    if (m.kind == kind && std::fabs(m.step - step) < 0.5) {
      if (std::find(m.pids.begin(), m.pids.end(), pid) == m.pids.end()) m.pids.push_back(pid);
      return;
    }
  }
  // Checked after the search, so once the list is full a jump can still join an existing mark;
  // only new ones are counted as dropped.
  if (marks_.size() >= kMaxMarks) {
    ++droppedMarks_;
    return;
  }
  marks_.push_back(Mark{kind, column, step, {pid}});
}

void Timeline::Add(int64_t position, const PacketRecord& r) {
  // The mask keeps the index inside the 8192 entries of slotOfPid_, whatever the record holds.
  uint32_t pid = uint32_t(r.pid) & 0x1FFF;
  int slot = slotOfPid_[pid];
  if (slot < 0) return;
  PerStream& s = streams_[size_t(slot)];
  int column = Column(position);
  // Counted before any stamp is looked at: the bit rate needs packets without stamps too.
  s.bytes[size_t(column)] += 188;

  int64_t pts, dts;
  if (r.buffer && PesTimestamps(r.buffer, 188, &pts, &dts)) {
    // Jumps are judged on decoding order: PTS goes back and forth where frames are reordered, so
    // it is used only when there is no DTS.
    int64_t raw = dts >= 0 ? dts : pts;
    s.series[RawDts][size_t(column)].Add(double(raw) / 90000.0);
    s.series[RawPts][size_t(column)].Add(double(pts) / 90000.0);
    if (pts != raw) s.ptsDiffers = true;
    if (s.lastRaw >= 0) {
      int64_t delta = raw - s.lastRaw;
      if (delta < 0) {
        // Forward round the 33-bit circle is the shorter way: a wrap.
        int64_t forward = delta + kTicks33;
        // From 9000 ticks before 2^33 to 9000 after 0, forward is 18000 against a huge backward
        // distance: a wrap of 0.2 s. From 900000 to 0 the backward way is shorter, giving a step
        // of -10 s.
        if (forward < -delta) AddMark(Wrap, column, double(forward) / 90000.0, pid);
        else AddMark(Backward, column, double(delta) / 90000.0, pid);
      } else if (delta > kTicks33 / 2) {
        // A rise of more than half the circle is read as a small step back through zero: from 9000
        // to 2^33 - 9000 counts as -0.2 s.
        AddMark(Backward, column, double(delta - kTicks33) / 90000.0, pid);
      } else if (delta > kGapTicks) {
        AddMark(Gap, column, double(delta) / 90000.0, pid);
      }
    }
    // Updated after a jump as well, so that the next stamp is measured from the new position and
    // the jump is marked once.
    s.lastRaw = raw;
  }

  if (r.dts != -1) {
    ++s.stamps;
    // Delivered stamps are in units of 100 ns, unlike the 90 kHz ticks of the raw ones.
    double t = double(r.dts) / 10000000.0;
    s.series[OutDts][size_t(column)].Add(t);
    if (r.pts != -1) s.series[OutPts][size_t(column)].Add(double(r.pts) / 10000000.0);
    if (r.pts != r.dts) s.ptsDiffers = true;
    // The stream's clock runs by its small forward steps only, so that jumps,
    // mended or not, do not stretch or squeeze the bit rate.
    // A jump counts as one more step of the usual size.
    double step = t - s.lastOut;
    // With steps of 0.04 s, a jump of 100 s adds 0.04 s. Zero and negative steps are replaced in
    // the same way; the NaN of the first stamp is left alone and fails the test below.
    if (step > 0 && step <= 2.9) s.lastStep = step;
    else if (!std::isnan(step)) step = s.lastStep;
    if (step > 0) s.advance[size_t(column / kRateColumns)] += step;
    s.lastOut = t;
  }
}

// SVG paints in document order, so each panel's frame and grid are written first, then its lines,
// then the marks on top.
void Timeline::WriteSvg(FILE* out, const std::string& title) const {
  size_t legendRows = streams_.size() + 5;
  int height = kLegendTop + int(legendRows) * kLegendRow + 20;
  std::fprintf(out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
               "font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"12\">\n",
               kWidth, height, kWidth, height);
  std::fprintf(out, "<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", kWidth, height);
  std::fprintf(out, "<text x=\"%d\" y=\"28\" font-size=\"16\" font-weight=\"bold\">%s</text>\n", kLeft,
               Xml(title).c_str());

  XUnit unit = FileUnit(fileSize_);
  int xDecimals = 0;
  std::vector<double> xTicks = Ticks(0, double(fileSize_) / unit.bytes, 10, &xDecimals);
  // The lower limit of 1 avoids dividing by zero for an empty file.
  auto xOf = [&](double units) { return kLeft + units * unit.bytes / double(std::max<int64_t>(fileSize_, 1)) * kPlotWidth; };

  // Frame, grid and axes of one panel.
  auto panel = [&](const Axis& axis, const std::string& yLabel, bool empty) {
    std::fprintf(out, "<g>\n<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#fafafa\" stroke=\"#444444\"/>\n",
                 kLeft, axis.top, kPlotWidth, axis.height);
    for (double u : xTicks) {
      double x = xOf(u);
      std::fprintf(out,
                   "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#e4e4e4\"/>"
                   "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" font-size=\"10\">%s</text>\n",
                   x, axis.top, x, axis.top + axis.height, x, axis.top + axis.height + 13,
                   Fixed(u, xDecimals).c_str());
    }
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\" font-size=\"10\">file position (%s)</text>\n",
                 kLeft + kPlotWidth, axis.top + axis.height + 26, unit.name);
    int yDecimals = 0;
    for (double v : Ticks(axis.lo, axis.hi, 6, &yDecimals)) {
      double y = axis.Y(v);
      std::fprintf(out,
                   "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#e4e4e4\"/>"
                   "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\" font-size=\"10\">%s</text>\n",
                   kLeft, y, kLeft + kPlotWidth, y, kLeft - 4, y + 3, Fixed(v, yDecimals).c_str());
    }
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-weight=\"bold\">%s</text>\n</g>\n", kLeft, axis.top - 8,
                 Xml(yLabel).c_str());
    if (empty)
      std::fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" fill=\"#888888\">no data</text>\n",
                   kLeft + kPlotWidth / 2, axis.top + axis.height / 2);
  };

  // One series as polylines: each column contributes its min and max, in the
  // order that continues the line.
  auto series = [&](const std::vector<Range>& ranges, const Axis& axis, const char* colour, const char* style) {
    std::string points;
    // Far enough left that column 0 already counts as a new line; the flush this causes finds no
    // points and writes nothing.
    int lastColumn = -kJoinGap - 1;
    double last = 0;
    auto flush = [&]() {
      if (!points.empty())
        std::fprintf(out, "<polyline fill=\"none\" stroke=\"%s\" %s points=\"%s\"/>\n", colour, style,
                     points.c_str());
      points.clear();
    };
    for (int c = 0; c < kColumns; ++c) {
      const Range& r = ranges[size_t(c)];
      if (r.empty()) continue;
      // Columns 10 and 30 are joined, 10 and 31 are not.
      if (c - lastColumn > kJoinGap) flush();
      char buf[64];
      double x = kLeft + c + 0.5;
      // Enters the column at its low end if the line comes from below, otherwise at its high end.
      // For a column of 6 to 9, a previous value of 5 gives 6 then 9, and 12 gives 9 then 6.
      double first = last <= r.lo ? r.lo : r.hi, second = last <= r.lo ? r.hi : r.lo;
      std::snprintf(buf, sizeof buf, "%.1f,%.2f ", x, axis.Y(first));
      points += buf;
      if (second != first) {
        std::snprintf(buf, sizeof buf, "%.1f,%.2f ", x, axis.Y(second));
        points += buf;
      }
      last = second;
      lastColumn = c;
    }
    flush();
  };

  auto marks = [&](const Axis& axis, bool labels) {
    for (size_t i = 0; i < marks_.size(); ++i) {
      const Mark& m = marks_[i];
      // The half pixel puts the line in the centre of its column, in line with the data points.
      double x = kLeft + m.column + 0.5;
      std::fprintf(out,
                   "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"%s\" stroke-width=\"1\" "
                   "shape-rendering=\"crispEdges\"/>\n",
                   x, axis.top + 1, x, axis.top + axis.height - 1, kMarkColours[m.kind]);
      if (!labels || i >= kLabelledMarks) continue;
      // The step of a backward mark is negative and is printed with its sign. A wrap shows its
      // step only when it also skipped more than 2.9 s.
      std::string text = m.kind == Gap ? "gap +" + Fixed(m.step, 2) + " s"
                         : m.kind == Backward ? "back " + Fixed(m.step, 2) + " s"
                                              : "33-bit wrap" + (m.step > 2.9 ? ", +" + Fixed(m.step, 2) + " s" : "");
      text += " PID";
      for (size_t p = 0; p < m.pids.size(); ++p) text += (p ? ", " : " ") + Hex(m.pids[p]);
      // Turned by -90 degrees and anchored at its end, the label hangs down from the top of the
      // panel just left of its line.
      std::fprintf(out,
                   "<text x=\"%.1f\" y=\"%d\" transform=\"rotate(-90 %.1f %d)\" text-anchor=\"end\" "
                   "font-size=\"10\" fill=\"%s\">%s</text>\n",
                   x - 3, axis.top + 6, x - 3, axis.top + 6, kMarkLabelColours[m.kind], Xml(text).c_str());
    }
  };

  // Time stamp panels: raw, then as delivered.
  const struct {
    Series dts, pts;
    int top;
    const char* label;
  } stampPanels[] = {
      {RawDts, RawPts, kRawTop, "raw DTS / PTS from the PES headers (s, 33-bit values / 90 kHz)"},
      {OutDts, OutPts, kOutTop,
       "delivered DTS / PTS as DemuxReadPacket hands them out, continuity step applied (s)"},
  };
  for (const auto& sp : stampPanels) {
    // One range over all streams and both stamp kinds, so every line in the panel shares an axis.
    // It stays inverted when there is no data, which is what the "no data" test below relies on.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const PerStream& s : streams_)
      for (Series k : {sp.dts, sp.pts})
        for (const Range& r : s.series[k])
          if (!r.empty()) lo = std::min(lo, r.lo), hi = std::max(hi, r.hi);
    Axis axis = MakeAxis(lo, hi, sp.top, kStampHeight, false);
    panel(axis, sp.label, lo > hi);
    for (size_t i = 0; i < streams_.size(); ++i) {
      const PerStream& s = streams_[i];
      // The dashed PTS goes first so that the solid DTS lies over it; when the two never differed
      // it would only hide beneath.
      if (s.ptsDiffers) series(s.series[sp.pts], axis, StreamColour(i), "stroke-width=\"1\" stroke-dasharray=\"4 3\"");
      series(s.series[sp.dts], axis, StreamColour(i), "stroke-width=\"1.5\"");
    }
    marks(axis, sp.top == kRawTop);
  }

  // Bit rate: transport bytes of each PID per step, over the time the
  // delivered clocks ran in that step (the stream whose clock ran longest);
  // a step where no clock ran takes the mean.
  constexpr int kSteps = kColumns / kRateColumns;
  std::vector<double> stepSeconds(kSteps, 0);
  double total = 0;
  int timed = 0;
  for (int k = 0; k < kSteps; ++k) {
    // The longest clock is used because a stream with sparse stamps may show little or no advance
    // within a step.
    for (const PerStream& s : streams_) stepSeconds[size_t(k)] = std::max(stepSeconds[size_t(k)], s.advance[size_t(k)]);
    if (stepSeconds[size_t(k)] > 0) total += stepSeconds[size_t(k)], ++timed;
  }
  // Stays 0 when no delivered clock ran anywhere; the panel then says "no data" and no rate lines
  // are drawn.
  double mean = timed ? total / timed : 0;
  for (double& d : stepSeconds)
    if (!(d > 0)) d = mean;
  std::vector<std::vector<double>> rates(streams_.size(), std::vector<double>(kSteps, 0));
  double rateMax = 0;
  for (size_t i = 0; i < streams_.size(); ++i)
    for (int k = 0; k < kSteps; ++k) {
      int64_t bytes = 0;
      for (int c = k * kRateColumns; c < (k + 1) * kRateColumns; ++c) bytes += streams_[i].bytes[size_t(c)];
      double seconds = stepSeconds[size_t(k)];
      // 188000 bytes in 0.5 s give 188000 * 8 / 0.5 / 1000 = 3008 kbit/s.
      double kbits = seconds > 0 ? double(bytes) * 8 / seconds / 1000 : 0;
      rates[i][size_t(k)] = kbits;
      rateMax = std::max(rateMax, kbits);
    }
  Axis rateAxis = MakeAxis(0, rateMax, kRateTop, kRateHeight, true);
  panel(rateAxis, "bit rate per PID (kbit/s, transport packets over the delivered clock)", !(mean > 0));
  if (mean > 0)
    for (size_t i = 0; i < streams_.size(); ++i) {
      std::string points;
      for (int k = 0; k < kSteps; ++k) {
        char buf[96];
        double y = rateAxis.Y(rates[i][size_t(k)]);
        // Two points at the same height, at the left and right edge of the step, make the line a
        // staircase instead of sloping between rates.
        std::snprintf(buf, sizeof buf, "%d,%.2f %d,%.2f ", kLeft + k * kRateColumns, y, kLeft + (k + 1) * kRateColumns,
                      y);
        points += buf;
      }
      std::fprintf(out, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" points=\"%s\"/>\n",
                   StreamColour(i), points.c_str());
    }
  marks(rateAxis, false);

  // Legend: one row per PID, then the line styles and the mark kinds.
  int y = kLegendTop;
  std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-weight=\"bold\">Streams</text>\n", kLeft, y - 4);
  for (size_t i = 0; i < streams_.size(); ++i) {
    const PerStream& s = streams_[i];
    y += kLegendRow;
    std::string text = "PID " + Hex(s.info.pid) + " (" + std::to_string(s.info.pid) + "), program " +
                       std::to_string(s.info.program) + ", " +
                       (s.info.mediaType == 2 ? "video" : s.info.mediaType == 3 ? "audio" : "other") + ": '" +
                       s.info.fourCC + "'";
    if (!s.info.codecName.empty()) text += " " + s.info.codecName;
    text += s.stamps ? " \xE2\x80\x94 " + std::to_string(s.stamps) + " time stamps" : " \xE2\x80\x94 no time stamps";
    // Uses the same stream index as the plots, which is what ties a legend row to its line colour.
    std::fprintf(out,
                 "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" stroke-width=\"3\"/>"
                 "<text x=\"%d\" y=\"%d\">%s</text>\n",
                 kLeft, y - 4, kLeft + 24, y - 4, StreamColour(i), kLeft + 32, y, Xml(text).c_str());
  }
  y += kLegendRow + 6;
  std::fprintf(out,
               "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#444444\" stroke-width=\"1.5\"/>"
               "<text x=\"%d\" y=\"%d\">DTS (PTS where a header has no DTS)</text>\n"
               "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#444444\" stroke-dasharray=\"4 3\"/>"
               "<text x=\"%d\" y=\"%d\">PTS</text>\n",
               kLeft, y - 4, kLeft + 24, y - 4, kLeft + 32, y, kLeft + 330, y - 4, kLeft + 354, y - 4, kLeft + 362, y);
  y += kLegendRow;
  int x = kLeft;
  for (int k = 0; k < 3; ++k, x += 220)
    std::fprintf(out,
                 "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" stroke-width=\"2\"/>"
                 "<text x=\"%d\" y=\"%d\">%s</text>\n",
                 x, y - 4, x + 24, y - 4, kMarkColours[k], x + 32, y, kMarkNames[k]);
  y += kLegendRow;
  // Dropped marks are included in the total, so the count stays true when not all of them are
  // drawn.
  std::string note = std::to_string(marks_.size() + droppedMarks_) + " jump mark(s)";
  if (droppedMarks_) note += ", " + std::to_string(droppedMarks_) + " beyond the first " + std::to_string(kMaxMarks) + " not drawn";
  if (marks_.size() > kLabelledMarks) note += ", the first " + std::to_string(kLabelledMarks) + " labelled";
  note += ". Each plot column is " + Num(double(fileSize_) / kColumns / 1024.0) +
          " KiB of the file; lines show the lowest and highest value in each column.";
  std::fprintf(out, "<text x=\"%d\" y=\"%d\" fill=\"#444444\">%s</text>\n", kLeft, y, Xml(note).c_str());
  std::fputs("</svg>\n", out);
}

}  // namespace ormex::tool
