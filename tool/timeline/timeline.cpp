// SPDX-License-Identifier: LGPL-2.1-or-later
#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ormex::tool {
namespace {

constexpr int64_t kTicks32 = int64_t(1) << 32;
constexpr int64_t kTicks33 = int64_t(1) << 33;
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

int64_t Stamp33(const uint8_t* p) {
  return (int64_t((p[0] >> 1) & 0x07) << 30) | (int64_t(p[1]) << 22) | (int64_t(p[2] >> 1) << 15) |
         (int64_t(p[3]) << 7) | int64_t(p[4] >> 1);
}

}  // namespace

bool PesTimestamps(const uint8_t* p, int32_t size, int64_t* pts, int64_t* dts) {
  *pts = *dts = -1;
  if (!p || size < 188 || p[0] != 0x47 || !(p[1] & 0x40) || !(p[3] & 0x10)) return false;
  int32_t at = 4;
  if (p[3] & 0x20) at += 1 + p[4];
  // Start code, stream_id, length, two flag bytes, header length, one stamp.
  if (at + 14 > 188) return false;
  const uint8_t* h = p + at;
  if (h[0] != 0 || h[1] != 0 || h[2] != 1) return false;
  uint8_t id = h[3];
  // Streams without the optional PES header carry no time stamps.
  if (id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 || id == 0xFF)
    return false;
  if ((h[6] & 0xC0) != 0x80) return false;
  int flags = h[7] >> 6;
  int headerLength = h[8];
  if (flags & 2) {
    if (headerLength < 5) return false;
    *pts = Stamp33(h + 9);
    if (flags == 3 && headerLength >= 10 && at + 19 <= 188) *dts = Stamp33(h + 14);
  }
  return *pts >= 0;
}

void Timeline::Range::Add(double v) {
  lo = std::min(lo, v);
  hi = std::max(hi, v);
}

Timeline::Timeline(std::vector<TimelineStream> streams, int64_t fileSize)
    : fileSize_(fileSize), slotOfPid_(8192, -1) {
  if (streams.size() > kMaxStreams) streams.resize(kMaxStreams);
  for (TimelineStream& info : streams) {
    uint32_t pid = info.pid & 0x1FFF;
    if (slotOfPid_[pid] >= 0) continue;
    slotOfPid_[pid] = int16_t(streams_.size());
    PerStream s;
    s.info = info;
    for (int k = 0; k < kSeries; ++k) {
      s.series[k].assign(kColumns, Range{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
      s.breaks[k].assign(kColumns, 0);
      s.last[k] = kNone;
    }
    s.bytes.assign(kColumns, 0);
    s.advance.assign(kColumns / kRateColumns, 0);
    s.lastOut = kNone;
    streams_.push_back(std::move(s));
  }
}

int Timeline::Column(int64_t position) const {
  if (fileSize_ <= 0 || position <= 0) return 0;
  if (position >= fileSize_) return kColumns - 1;
  return int(position * kColumns / fileSize_);
}

void Timeline::AddMark(MarkKind kind, int column, double step, Across across, const TimelineStream& stream) {
  uint32_t pid = stream.pid;
  // The same jump on the streams of a program lands a few packets apart.
  for (size_t i = marks_.size(); i-- > 0 && marks_[i].column + 3 >= column;) {
    Mark& m = marks_[i];
    if (m.kind == kind && m.program == stream.program && std::fabs(m.step - step) < 0.5) {
      if (std::find(m.pids.begin(), m.pids.end(), pid) == m.pids.end()) m.pids.push_back(pid);
      m.across = std::max(m.across, across);
      return;
    }
  }
  if (marks_.size() >= kMaxMarks) {
    ++droppedMarks_;
    return;
  }
  marks_.push_back(Mark{kind, stream.program, column, step, across, {pid}});
}

// Both stamps lie on the 33-bit clock, [0, 2^33). The step between them is
// taken the way the values read, unless the other way round the clock,
// through 2^33, is shorter than a quarter of it (6.6 h): a splice may land
// anywhere on the clock, while a stream that passes 2^33 (or jumps back a
// little just after 0) steps across it. A step through 2^33 of at most 2.9 s
// is the clock wrapping; a step of at most 2.9 s past 2^32 is the low 32
// bits the demuxer keeps carrying back to 0.
void Timeline::AddJoint33(PerStream& s, int column, int64_t raw) {
  int64_t step = raw - s.lastRaw;
  const int64_t other = step > 0 ? step - kTicks33 : step + kTicks33;
  if (other < kTicks33 / 4 && other > -kTicks33 / 4) step = other;
  const int64_t from = s.lastRaw, to = s.lastRaw + step;  // to may lie outside [0, 2^33)
  auto floorDiv = [](int64_t v, int64_t d) { return v >= 0 ? v / d : -((-v + d - 1) / d); };
  const bool through33 = floorDiv(from, kTicks33) != floorDiv(to, kTicks33);
  const bool through32 = floorDiv(from, kTicks32) != floorDiv(to, kTicks32);
  if (step > kGapTicks || step < -kGapTicks)
    AddMark(step > 0 ? Forward : Backward, column, double(step) / 90000.0,
            through33 ? Across33 : through32 ? Across32 : AcrossNone, s.info);
  else if (through33 && step > 0)
    AddMark(Wrap, column, 0, AcrossNone, s.info);
  else if (through32 && step > 0)
    AddMark(Carry, column, 0, AcrossNone, s.info);
}

void Timeline::AddJoint(int column, const TimelineStream& stream) {
  uint32_t pid = stream.pid;
  // The demuxer mends the streams of a program a few packets apart, each
  // when its own stamp arrives; in a small file a column is a packet or two.
  constexpr int kSameJoint = 8;
  for (size_t i = joints_.size(); i-- > 0 && joints_[i].column + kSameJoint >= column;) {
    Joint& j = joints_[i];
    if (j.program == stream.program) {
      if (std::find(j.pids.begin(), j.pids.end(), pid) == j.pids.end()) j.pids.push_back(pid);
      return;
    }
  }
  if (joints_.size() >= kMaxMarks) {
    ++droppedJoints_;
    return;
  }
  joints_.push_back(Joint{stream.program, column, {pid}});
}

void Timeline::AddValue(PerStream& s, Series k, int column, double value) {
  Range& r = s.series[k][size_t(column)];
  // A line joins a value to the one before it, however many columns lie
  // between, unless the stream jumped there.
  if (r.empty()) s.breaks[k][size_t(column)] = !(std::fabs(value - s.last[k]) <= kGapSeconds);
  r.Add(value);
  s.last[k] = value;
}

void Timeline::Add(int64_t position, const PacketRecord& r) {
  uint32_t pid = uint32_t(r.pid) & 0x1FFF;
  int slot = slotOfPid_[pid];
  if (slot < 0) return;
  PerStream& s = streams_[size_t(slot)];
  int column = Column(position);
  s.bytes[size_t(column)] += 188;

  int64_t pts, dts;
  const bool stamped = r.buffer && PesTimestamps(r.buffer, 188, &pts, &dts);
  const int64_t raw = stamped ? (dts >= 0 ? dts : pts) : -1;
  if (stamped) {
    AddValue(s, RawDts, column, double(raw) / 90000.0);
    AddValue(s, RawPts, column, double(pts) / 90000.0);
    if (pts != raw) s.ptsDiffers = true;
    if (raw >= kTicks32 || pts >= kTicks32) s.past32 = true;
    if (s.lastRaw >= 0) AddJoint33(s, column, raw);
    s.lastRaw = raw;
  }

  // The delivered stamp of a packet whose PES header carries one against its
  // raw stamp: the demuxer converts the kept low 32 bits and adds an offset
  // of its own, so a change of that offset is a joint the demuxer made.
  if (stamped && r.dts != -1) {
    const int64_t kept = int64_t(double(raw % kTicks32) / 90000.0 * 10000000.0 + 0.5);
    const int64_t offset = r.dts - kept;
    // One 100 ns unit either way is the rounding of the conversion.
    if (s.haveOffset && (offset - s.outOffset > 1 || offset - s.outOffset < -1)) AddJoint(column, s.info);
    s.outOffset = offset;
    s.haveOffset = true;
  }

  if (r.dts != -1) {
    ++s.stamps;
    double t = double(r.dts) / 10000000.0;
    AddValue(s, OutDts, column, t);
    if (r.pts != -1) AddValue(s, OutPts, column, double(r.pts) / 10000000.0);
    if (r.pts != r.dts) s.ptsDiffers = true;
    // The stream's clock runs by its small forward steps only, so that jumps,
    // mended or not, do not stretch or squeeze the bit rate.
    // A jump counts as one more step of the usual size.
    double step = t - s.lastOut;
    if (step > 0 && step <= 2.9) s.lastStep = step;
    else if (!std::isnan(step)) step = s.lastStep;
    if (step > 0) s.advance[size_t(column / kRateColumns)] += step;
    s.lastOut = t;
  }
}

}  // namespace ormex::tool
