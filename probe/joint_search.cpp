// SPDX-License-Identifier: LGPL-2.1-or-later
// The joint table: where each program's reference stream jumps, wraps or
// restarts, found after the end scan by sampling its stamps across the file,
// bisecting the stretches that do not add up and reading the last ones
// whole. Nothing runs, and no host call is made, unless the gate finds the
// program's stamps suspect from what the earlier scans read; a budget bounds
// the reads and seeks whatever the file's size.
#include "probe/joint_search.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include "plugin/pid_lookup.h"
#include "ts/pes.h"

namespace ormex {
namespace {

constexpr int64_t kJumpLimit = 29000000;       // 2.9 s in 100 ns: what the continuity step counts as a jump
constexpr int32_t kJumpTicks = 261000;         // the same on the 90 kHz clock
constexpr int64_t kScanPackets = budget::kScan.seekIterationPackets;  // one scan
constexpr int64_t kWholeWindow = 1024;         // a stretch this short is read whole
constexpr int64_t kSmallestWindow = 16;        // ... and bisected down to this while the budget cannot read it
constexpr int64_t kShortLook = 64;             // read before a stretch for the step before its first stamp
constexpr int64_t kMaxReads = int64_t(1) << 18;
constexpr int64_t kMaxSeeks = 4096;
constexpr int kMinSamples = 16, kMaxSamples = 512;
constexpr int64_t kPacketsPerSample = 256;
constexpr double kTicksPerSecond = 90000.0;
constexpr double kNearRate = 0.25;  // pairs within this share of the rate seen make the estimate

int32_t S32(uint32_t d) { return int32_t(d); }
int64_t R(uint32_t ticks) { return TicksTo100ns(ticks); }
bool IsJump(const PidStamp& u, const PidStamp& v) {
  const int64_t d = R(v.ticks) - R(u.ticks);
  return d > kJumpLimit || d < -kJumpLimit;
}
bool IsAvStream(const StreamInfo& s) { return s.mediaType == ORMEX_MEDIA_VIDEO || s.mediaType == ORMEX_MEDIA_AUDIO; }
// A stream the second rebuild keeps.
bool Kept(const StreamInfo& s) { return std::fabs(s.duration) > 0.001; }

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  const size_t m = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + m, v.end());
  return v[m];
}

// 100 ns to ticks, rounded half away from zero.
int64_t To90k(int64_t units) { return (units * 9 + (units >= 0 ? 500 : -500)) / 1000; }

// A piece between two marks, on one jump-free stretch of the clock. A
// stream other than the reference may start a little after the reference's
// stamp that bounds it: that small negative piece is taken as it is.
int64_t Piece(uint32_t from, uint32_t to) {
  const int32_t d = S32(to - from);
  if (d < 0 && d > -kJumpTicks) return d;
  return int64_t(uint32_t(to - from));
}

struct Found {
  PidStamp before, after;
  int64_t step;  // 100 ns
  bool stepKnown;
};

struct Pair {
  PidStamp a, b;
  int64_t hi;  // no stamp of the reference lies in [hi, b.index)
};

class ProgramSearch {
 public:
  ProgramSearch(ProbeContext& c, StampScanner& scan, uint32_t ref, const StreamMarks& m, int64_t packets,
                double lengthTicks, double seenRate)
      : c_(c), scan_(scan), ref_(ref), first_{m.firstIndex, m.firstTicks}, last_{m.lastIndex, m.lastTicks},
        packets_(packets), lengthTicks_(lengthTicks), fallbackRate_(seenRate) {}

  void Run(ProgramTimeline* out) {
    int64_t k = int64_t(lengthTicks_ / (10.0 * kTicksPerSecond));
    k = std::clamp<int64_t>(k, kMinSamples, kMaxSamples);
    k = std::min<int64_t>(k, packets_ / kPacketsPerSample);
    if (k < 1) k = 1;
    // What the scans from the first packet read needs no reading again:
    // their jumps of the reference are joints, and the search starts at the
    // last stamp they saw.
    for (const SeenJump& j : c_.watch.JumpsFromStart(ref_))
      if (j.after.index > first_.index && j.after.index <= last_.index) Add(Found{j.before, j.after, j.step, j.stepKnown});
    PidStamp seen;
    if (c_.watch.CoveredTo(c_.startOffset, c_.stride) >= last_.index) {
      Settle(out);
      out->covered = true;
      return;
    }
    if (c_.watch.LastFromStart(ref_, &seen) && seen.index > first_.index && seen.index < last_.index) first_ = seen;
    const int64_t readsBefore = c_.jointCost.reads;
    Pass(k);
    // A jump smaller than a variable rate's noise can hide from the first
    // pass: where joints were found, once more four times denser.
    const int64_t perSample = k > 1 ? (c_.jointCost.reads - readsBefore) / k + 1 : kScanPackets;
    if (!found_.empty() && complete_ && scan_.seeksLeft() > 4 * k && scan_.readsLeft() > 4 * k * perSample)
      Pass(4 * k);
    out->covered = complete_ && open_.empty();
    Settle(out);
  }

 private:
  void Pass(int64_t k) {
    std::vector<PidStamp> anchors{first_};
    for (int64_t j = 1; j < k; ++j) {
      int64_t pos = first_.index + (last_.index - first_.index) * j / k;
      pos = std::max(pos, anchors.back().index + 1);
      const int64_t limit = std::min(kScanPackets, last_.index - pos);
      if (limit <= 0) continue;
      PidStamp x;
      if (scan_.Next(ref_, pos, limit, &x)) {
        anchors.push_back(x);
      } else if (scan_.Spent()) {
        complete_ = false;
        break;
      }
    }
    anchors.push_back(last_);

    // Pairs that hold a joint already known are neither rated nor searched.
    std::vector<bool> skip(anchors.size() - 1, false);
    for (size_t i = 0; i + 1 < anchors.size(); ++i)
      for (const Found& f : found_)
        if (f.after.index > anchors[i].index && f.after.index <= anchors[i + 1].index) skip[i] = true;
    rate_ = RateOfAnchors(anchors, skip, fallbackRate_);

    std::vector<Pair> stack;
    for (size_t i = anchors.size() - 1; i-- > 0;)
      if (!skip[i]) stack.push_back(Pair{anchors[i], anchors[i + 1], anchors[i + 1].index});
    while (!stack.empty()) {
      const Pair p = stack.back();
      stack.pop_back();
      if (!PairSuspicious(p.a, p.b, rate_)) continue;
      const int64_t span = p.hi - p.a.index;
      if (span > kWholeWindow || (span > kSmallestWindow && !scan_.Affords(span))) {
        const int64_t mid = p.a.index + (p.hi - p.a.index) / 2;
        PidStamp x;
        if (scan_.Next(ref_, mid, std::min(kScanPackets, p.hi - mid), &x)) {
          stack.push_back(Pair{x, p.b, p.hi});
          stack.push_back(Pair{p.a, x, x.index});
        } else if (scan_.Spent()) {
          Open(p);
        } else {
          stack.push_back(Pair{p.a, p.b, mid});
        }
      } else if (!ReadWhole(p)) {
        Open(p);
      }
    }
  }

  // Every consecutive pair of the reference's stamps in the stretch that
  // lies more than 2.9 s apart is a joint.
  bool ReadWhole(const Pair& p) {
    std::vector<PidStamp> stamps;
    if (!scan_.All(ref_, p.a.index, p.hi, &stamps)) return false;
    if (stamps.empty() || stamps.back().index < p.b.index) stamps.push_back(p.b);
    for (size_t i = 1; i < stamps.size(); ++i) {
      const PidStamp& u = stamps[i - 1];
      const PidStamp& v = stamps[i];
      if (v.index <= p.a.index || !IsJump(u, v)) continue;
      Found f{u, v, 0, false};
      if (i >= 2 && !IsJump(stamps[i - 2], u)) {
        f.step = R(u.ticks) - R(stamps[i - 2].ticks);
        f.stepKnown = true;
      } else if (i < 2) {
        // The stamp before the joint opens the stretch: the one before it
        // comes from a short read ending there, a longer one if need be.
        std::vector<PidStamp> behind;
        for (int64_t look : {kShortLook, kWholeWindow}) {
          const int64_t back = std::max<int64_t>(0, u.index - look);
          if (!scan_.All(ref_, back, u.index, &behind) || !behind.empty() || back == 0) break;
        }
        if (!behind.empty() && !IsJump(behind.back(), u)) {
          f.step = R(u.ticks) - R(behind.back().ticks);
          f.stepKnown = true;
        }
      }
      Add(f);
    }
    return true;
  }

  void Add(const Found& f) {
    if (known_.insert(f.after.index).second) found_.push_back(f);
  }

  void Open(const Pair& p) {
    OpenInterval o;
    o.firstIndex = p.a.index;
    o.lastIndex = p.b.index;
    o.firstTicks = p.a.ticks;
    o.lastTicks = p.b.ticks;
    // Without a rate from the anchors, the one the earlier scans saw.
    const double rho = rate_.rho > 0.0 ? rate_.rho : fallbackRate_;
    o.estimate = int64_t(double(p.b.index - p.a.index) * rho / kTicksPerSecond * 10000000.0 + 0.5);
    open_.push_back(o);
  }

  void Settle(ProgramTimeline* out) {
    std::sort(found_.begin(), found_.end(), [](const Found& x, const Found& y) { return x.after.index < y.after.index; });
    std::vector<bool> known;
    for (const Found& f : found_) {
      Joint j;
      j.index = f.after.index;
      j.beforeTicks = f.before.ticks;
      j.afterTicks = f.after.ticks;
      j.step = f.step;
      j.kind = std::abs(int64_t(S32(f.after.ticks - f.before.ticks))) > kJumpTicks ? JointKind::Jump : JointKind::Wrap;
      out->joints.push_back(j);
      known.push_back(f.stepKnown);
    }
    SettleOffsets(&out->joints, known);
    std::sort(open_.begin(), open_.end(),
              [](const OpenInterval& x, const OpenInterval& y) { return x.firstIndex < y.firstIndex; });
    out->open = open_;
  }

  ProbeContext& c_;
  StampScanner& scan_;
  uint32_t ref_;
  PidStamp first_, last_;
  int64_t packets_;
  double lengthTicks_;
  double fallbackRate_;
  AnchorRate rate_;
  bool complete_ = true;
  std::vector<Found> found_;
  std::set<int64_t> known_;  // the packet indexes of found_
  std::vector<OpenInterval> open_;
};

// The program's reference stream: its first audio stream that the second
// rebuild keeps, else its first such video stream.
const StreamInfo* ReferenceOf(MediaFileInfo* info, const ProgramInfo& p) {
  for (int32_t a = 0; a < p.audioStreamCount; ++a)
    if (Kept(p.audioStreams[a])) return &p.audioStreams[a];
  for (int32_t v = 0; v < p.videoStreamCount; ++v)
    if (Kept(p.videoStreams[v])) return &p.videoStreams[v];
  return nullptr;
}

template <typename Fn>
void ForEachStreamOf(ProgramInfo& p, Fn fn) {
  for (int32_t v = 0; v < p.videoStreamCount; ++v) fn(p.videoStreams[v]);
  for (int32_t a = 0; a < p.audioStreamCount; ++a) fn(p.audioStreams[a]);
}

// The gate: a closing stamp below its first one, a reference whose length
// is far from what its packets predict, or a jump seen in the packets read.
bool Suspect(ProbeContext& c, ProgramInfo& p, const StreamInfo& ref, const StreamMarks& rm, double rate) {
  bool suspect = false;
  ForEachStreamOf(p, [&](const StreamInfo& s) {
    if (!IsAvStream(s)) return;
    auto it = c.marks.find(s.pid);
    if (it != c.marks.end() && it->second.firstIndex >= 0 && it->second.lastIndex >= 0 &&
        it->second.lastTicks < it->second.firstTicks)
      suspect = true;
    if (c.watch.SawJump(s.pid)) suspect = true;
  });
  if (suspect) return true;
  if (rate > 0.0) {
    const double predicted = rate * double(rm.lastIndex - rm.firstIndex);
    const double measured = double(uint32_t(rm.lastTicks - rm.firstTicks));
    if (measured > 3.0 * predicted || 3.0 * measured < predicted) return true;
  }
  return false;
}

void PutOnTimeline(ProbeContext& c, ProgramInfo& p, const ProgramTimeline& t) {
  ForEachStreamOf(p, [&](StreamInfo& s) {
    if (!IsAvStream(s) || FindStreamByPid(c.info, s.pid) != &s) return;
    auto it = c.marks.find(s.pid);
    if (it == c.marks.end() || it->second.firstIndex < 0) return;
    const StreamMarks& m = it->second;
    int64_t total = 0;
    // A stamp that would lie before the timeline's start is no part of it:
    // the stream keeps its own start time.
    if (s.startTime != -1 && TotalInForce(t, m.firstIndex, &total) && int64_t(m.firstTicks) * 1000 / 9 + total >= 0)
      s.startTime = int64_t(m.firstTicks) * 1000 / 9 + total;
    int64_t ticks = 0;
    if (s.duration > 0.0 && m.lastIndex >= 0 && LengthAcrossMarks(t, m, &ticks) && ticks > 0) {
      s.duration = double(ticks) / kTicksPerSecond;
      if (s.mediaType == ORMEX_MEDIA_VIDEO)
        s.frameCount = FrameCount(s.duration, s.frameRate);
      else
        s.audioDuration = s.duration;
    }
  });
}

}  // namespace

AnchorRate RateOfAnchors(const std::vector<PidStamp>& anchors, const std::vector<bool>& skip, double seen) {
  std::vector<double> rates;
  for (size_t i = 0; i + 1 < anchors.size(); ++i) {
    if (i < skip.size() && skip[i]) continue;
    const int64_t n = anchors[i + 1].index - anchors[i].index;
    const int32_t d = S32(anchors[i + 1].ticks - anchors[i].ticks);
    if (n > 0 && d > 0) rates.push_back(double(d) / double(n));
  }
  // Where most pairs hold a joint their median is a joint's: the pairs near
  // the rate the earlier scans saw (or near the median) make the estimate
  // when there are a few of them.
  const double center = seen > 0.0 ? seen : Median(rates);
  std::vector<double> near;
  for (double x : rates)
    if (std::fabs(x - center) <= kNearRate * center) near.push_back(x);
  if (near.size() >= 3) rates.swap(near);
  AnchorRate r;
  r.rho = Median(rates);
  for (double& x : rates) x = std::fabs(x - r.rho);
  r.sigma = 1.4826 * Median(rates);
  return r;
}

bool PairSuspicious(const PidStamp& a, const PidStamp& b, const AnchorRate& rate) {
  const int32_t d = S32(b.ticks - a.ticks);
  if (b.ticks < a.ticks && d >= 0) return true;  // the 32-bit value wrapped inside
  const double n = double(b.index - a.index);
  const double excess = std::fabs(double(d) - n * rate.rho);
  return excess > 130500.0 + n * (5.0 * rate.sigma + 0.02 * rate.rho);
}

bool TotalInForce(const ProgramTimeline& t, int64_t index, int64_t* total) {
  bool any = false;
  for (const Joint& j : t.joints) {
    if (j.index > index) break;
    *total = j.total;
    any = true;
  }
  return any;
}

bool LengthAcrossMarks(const ProgramTimeline& t, const StreamMarks& m, int64_t* ticks) {
  struct Mark {
    int64_t index;
    uint32_t before, after;
    int64_t inserted;  // ticks the timeline gains across it
  };
  std::vector<Mark> marks;
  for (const Joint& j : t.joints) {
    if (j.index <= m.firstIndex || j.index > m.lastIndex) continue;
    const int64_t inserted = j.kind == JointKind::Wrap ? int64_t(S32(j.afterTicks - j.beforeTicks)) : To90k(j.step);
    marks.push_back(Mark{j.index, j.beforeTicks, j.afterTicks, inserted});
  }
  for (const OpenInterval& o : t.open) {
    if (o.lastIndex <= m.firstIndex || o.firstIndex >= m.lastIndex) continue;
    marks.push_back(Mark{o.lastIndex, o.firstTicks, o.lastTicks, To90k(o.estimate)});
  }
  if (marks.empty()) return false;
  std::sort(marks.begin(), marks.end(), [](const Mark& x, const Mark& y) { return x.index < y.index; });
  int64_t total = 0;
  uint32_t from = m.firstTicks;
  for (const Mark& k : marks) {
    total += Piece(from, k.before) + k.inserted;
    from = k.after;
  }
  total += Piece(from, m.lastTicks);
  *ticks = total;
  return true;
}

void SettleOffsets(std::vector<Joint>* joints, const std::vector<bool>& stepKnown) {
  int64_t total = 0, lastStep = 0;
  for (size_t i = 0; i < joints->size(); ++i) {
    Joint& j = (*joints)[i];
    // A step not measured is the one the continuity step still holds: the
    // step before the joint before (a jump is not a step).
    if (i < stepKnown.size() && !stepKnown[i]) j.step = lastStep;
    lastStep = j.step;
    j.offset = j.step - (R(j.afterTicks) - R(j.beforeTicks));
    total += j.offset;
    j.total = total;
  }
}

void FindJoints(ProbeContext& c) {
  JointTable table;
  const int64_t packets = c.stride > 0 ? (c.fileSize - c.startOffset) / c.stride : 0;
  StampScanner scan(c, std::min(kMaxReads, packets / 4), kMaxSeeks, &c.jointCost);
  int room = JointTable::kMaxJoints;
  for (int32_t i = 0; i < c.info->programCount; ++i) {
    ProgramInfo& p = c.info->programs[i];
    const StreamInfo* ref = ReferenceOf(c.info, p);
    if (!ref || !(ref->duration > 0.0)) continue;
    auto it = c.marks.find(ref->pid);
    if (it == c.marks.end()) continue;
    const StreamMarks rm = it->second;
    if (rm.firstIndex < 0 || rm.lastIndex <= rm.firstIndex) continue;
    const double rate = c.watch.Rate(ref->pid);
    if (!Suspect(c, p, *ref, rm, rate)) continue;

    ProgramTimeline t;
    t.programNumber = uint16_t(p.programNumber);
    t.referencePid = ref->pid;
    const double length = rate > 0.0 ? rate * double(rm.lastIndex - rm.firstIndex)
                                     : double(uint32_t(rm.lastTicks - rm.firstTicks));
    ProgramSearch(c, scan, ref->pid, rm, packets, length, rate).Run(&t);
    if (int(t.joints.size()) > room) t.joints.resize(size_t(room));
    room -= int(t.joints.size());
    PutOnTimeline(c, p, t);
    table.programs.push_back(std::move(t));
  }
  if (c.joints) *c.joints = std::move(table);
}

}  // namespace ormex
