// SPDX-License-Identifier: LGPL-2.1-or-later
// The probe: GetFileInfo against its host-call floor (the same host calls
// replayed with nothing in between) and libavformat's open.
#include "bench/bench.h"

#include <algorithm>
#include <cstring>

namespace ormex::bench {

namespace {

// Runs one probe on a recording source and returns its host calls in order. A probe that fails
// still yields the calls it made up to that point.
std::vector<test::IoCall> TraceProbe(const Plugin& pl, const Mapped& m) {
  test::MemoryIo rec(m.data, size_t(m.size));
  rec.reserveCalls(1 << 16);
  MediaFileInfo* info = pl.fileInfo->getFileInfo(rec.io());
  if (info) pl.mfiRelease(info);
  return rec.calls();
}

// The same calls with the same arguments, in the same order.
bool SameCalls(const std::vector<test::IoCall>& a, const std::vector<test::IoCall>& b) {
  // Comparing the sizes first keeps the index valid for both lists, and a trace that is only the
  // beginning of the other counts as different.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].kind != b[i].kind || a[i].arg1 != b[i].arg1 || a[i].arg2 != b[i].arg2) return false;
  return true;
}

// Makes the recorded calls again, in order, through io: reads of the same
// sizes into scratch (at least the largest read), the same seeks, tells,
// sizes and read-mode calls. Returns the bytes the reads delivered.
int64_t ReplayHostCalls(const std::vector<test::IoCall>& calls, HostIo io, uint8_t* scratch) {
  using test::IoCall;
  // Besides the bytes read, the sum takes the lowest bit of each tell and size result, so that
  // these results are used too. A read of 188 bytes and a tell that returns 5 give 189.
  int64_t delivered = 0;
  for (const IoCall& c : calls) {
    switch (c.kind) {
      case IoCall::Read: {
        // Each read overwrites scratch from its start, since the content is not needed. A negative
        // result adds nothing.
        const int32_t n = io.read(io.handle, scratch, int32_t(c.arg1));
        if (n > 0) delivered += n;
        break;
      }
      case IoCall::Seek: io.seek(io.handle, c.arg1, int32_t(c.arg2)); break;
      case IoCall::Tell: delivered += io.tell(io.handle) & 1; break;
      case IoCall::Size: delivered += io.size(io.handle) & 1; break;
      case IoCall::SetReadMode: io.setReadMode(io.handle, int32_t(c.arg1)); break;
    }
  }
  return delivered;
}

// Times one GetFileInfo in seconds. The source is built before the clock starts and the result is
// released after it stops, so neither is counted. On failure it returns -1 and leaves *duration as
// it was.
double TimeProbe(const Plugin& pl, const Mapped& m, double* duration) {
  test::MemoryIo src = MemoryFile(m);
  const double t0 = Now();
  MediaFileInfo* info = pl.fileInfo->getFileInfo(src.io());
  const double t = Now() - t0;
  if (!info) return -1;
  *duration = info->duration;
  pl.mfiRelease(info);
  return t;
}

}  // namespace

ProbeRound MeasureProbeRound(const Context& c, const Plugin* base, const Mapped& m) {
  ProbeRound r;
  const char* slash = std::strrchr(m.path.c_str(), '/');
  // Keeps the part after the last slash: "/a/b.ts" becomes "b.ts". A path without a slash is used
  // whole.
  r.name = slash ? slash + 1 : m.path;
  // This one trace serves three ends: the call counts in the table, the comparison with the
  // baseline and the replay that forms the floor.
  const std::vector<test::IoCall> trace = TraceProbe(c.pl, m);
  r.calls = trace.size();
  for (const test::IoCall& h : trace) r.reads += h.kind == test::IoCall::Read;
  if (base) r.sameCalls = SameCalls(trace, TraceProbe(*base, m));
  std::vector<uint8_t> scratch(1 << 20);
  std::vector<double> now, old, floor, av;
  double ourDuration = -1, theirDuration = -1, ignored = 0;
  // The probes are short: each system runs a block of calls in a row (the
  // first of a block, with caches cold from the others, is not kept), and
  // the blocks take turns, so that drift falls on all alike.
  constexpr int kBlock = 6;
  // At least 5 rounds run, however few repetitions are set. With reps = 3 there are 6 rounds, and
  // as each block keeps 5 of its 6 calls, up to 30 times are kept for each system.
  const int rounds = std::max(g_cfg.reps * 2, 5);
  auto block = [&](std::vector<double>* kept, const std::function<double()>& once) {
    for (int k = 0; k < kBlock; ++k) {
      const double t = once();
      // k > 0 drops the first call of the block. t > 0 drops the -1 of a failed call, so a system
      // that fails every time ends with no samples and not with false ones.
      if (k > 0 && t > 0) kept->push_back(t);
    }
  };
  for (int i = 0; i < rounds; ++i) {
    block(&now, [&] { return TimeProbe(c.pl, m, &ourDuration); });
    if (base) block(&old, [&] { return TimeProbe(*base, m, &ignored); });
    // The clock starts after the source is made, as in TimeProbe, so both times cover the same
    // span. Keep takes the sum so that the replay has a use for its result.
    block(&floor, [&] {
      test::MemoryIo src = MemoryFile(m);
      const double f0 = Now();
      Keep(ReplayHostCalls(trace, src.io(), scratch.data()));
      return Now() - f0;
    });
    // Only Open is timed; closing comes after the clock has stopped. A failed open is closed as
    // well if it left anything behind, and returns -1 so that block drops it.
    block(&av, [&] {
      AvFile v;
      const double v0 = Now();
      const bool ok = v.Open(m, true);
      const double vt = Now() - v0;
      // libavformat gives the duration in units of 1 / AV_TIME_BASE second, which is a
      // microsecond: 12500000 becomes 12.5 s.
      if (ok && v.fmt->duration != AV_NOPTS_VALUE) theirDuration = double(v.fmt->duration) / AV_TIME_BASE;
      if (v.fmt || v.pb) v.Close();
      return ok ? vt : -1.0;
    });
  }
  r.now = Summarise(now);
  r.base = Summarise(old);
  r.floor = Summarise(floor);
  r.av = Summarise(av);
  // The duration is the one from the last call that succeeded. Without a kept sample the cell
  // shows a dash.
  r.nowDur = r.now.n ? Fmt("%.2f", ourDuration) : "-";
  r.avDur = r.av.n ? Fmt("%.2f", theirDuration) : "-";
  return r;
}

void ReportProbeRounds(const std::vector<ProbeRound>& rows, bool haveBase) {
  Out("\n## Probe: `GetFileInfo` against its host-call floor and libavformat\n\n");
  Out("The floor is one `GetFileInfo` traced through a recording `HostIo` and replayed: the same reads (same sizes), "
      "seeks, tells, sizes and read-mode calls in the same order, through the same in-memory `HostIo`, with nothing "
      "in between. libavformat is `avformat_open_input` (mpegts demuxer given) + `avformat_find_stream_info`, from "
      "memory; the target of a third of its time is judged on the generated file and the samples. This build, the baseline build, the floor and libavformat take turns in blocks of 6 calls in a row (the "
      "first call of a block is not kept); times in ms, median (min-max) of the kept calls.\n\n");
  Out("| file | host calls (reads) | this build ms | floor ms | this build / floor | baseline ms | baseline / floor | "
      "same calls as baseline | libavformat ms | this build / libavformat | duration s (Ormex / libavformat) |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|\n");
  double worstFloor = 0, worstAv = 0;
  // An empty table must not pass, so all starts false when there are no rows.
  bool all = !rows.empty(), same = true;
  for (const ProbeRound& r : rows) {
    // A ratio of 0 means that one of the two systems has no samples. A median of 1.2 ms over a
    // floor of 1.0 ms gives 1.20, which meets the 1.3 target.
    const double qf = r.now.n && r.floor.n ? r.now.median / r.floor.median : 0;
    const double qb = r.base.n && r.floor.n ? r.base.median / r.floor.median : 0;
    const double qa = r.now.n && r.av.n ? r.now.median / r.av.median : 0;
    // One file without a floor ratio or a libavformat ratio makes both timing targets fail, even
    // if the other files are fast enough. A missing baseline does not count here.
    all = all && qf > 0 && qa > 0;
    same = same && r.sameCalls;
    worstFloor = std::max(worstFloor, qf);
    // Rows without avTarget still appear in the table, but their ratio does not enter the worst
    // case against libavformat.
    if (r.avTarget) worstAv = std::max(worstAv, qa);
    Out("| %s | %zu (%zu) | %s | %s | %s | %s | %s | %s | %s | %s | %s / %s |\n", r.name.c_str(), r.calls, r.reads,
        TimeCell(r.now).c_str(), TimeCell(r.floor).c_str(), qf > 0 ? Fmt("%.2f", qf).c_str() : "n/a",
        haveBase ? TimeCell(r.base).c_str() : "-", qb > 0 ? Fmt("%.2f", qb).c_str() : "-",
        haveBase ? (r.sameCalls ? "yes" : "**no**") : "-", TimeCell(r.av).c_str(),
        qa > 0 ? Fmt("%.3f", qa).c_str() : "n/a", r.nowDur.c_str(), r.avDur.c_str());
  }
  Target("probe <= 1.3x its host-call floor (worst file)", Fmt("%.2f", worstFloor), all && worstFloor <= 1.3);
  if (haveBase) Target("probe makes the same host calls as the baseline build (every file)", same ? "yes" : "no", same);
  // The limit is written 1.0 / 3 because the integer division 1 / 3 would give 0.
  Target("probe <= 1/3 of libavformat's open + find_stream_info (worst of the generated file and the samples)",
         Fmt("%.3f", worstAv), all && worstAv <= 1.0 / 3);
}

}  // namespace ormex::bench
