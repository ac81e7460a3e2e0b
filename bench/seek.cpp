// SPDX-License-Identifier: LGPL-2.1-or-later
// Time seeks: random and edge targets, where they land and how long they take.
#include "bench/bench.h"

#include <algorithm>
#include <random>

namespace ormex::bench {

void MeasureSeek(Context& c) {
  // Video is preferred and audio is the fallback. A negative PID means that the stream is absent,
  // and if both are, the section ends below.
  const int32_t pid = c.ids.video >= 0 ? c.ids.video : c.ids.audio;
  Out("\n## Time seek: %d random targets on PID 0x%X\n\n", g_cfg.seeks, unsigned(pid));
  // The form !(x > 2) also catches NaN. It keeps the upper bound of the random targets, duration -
  // 1, above 1 s.
  if (pid < 0 || !(c.ids.duration > 2)) {
    Out("n/a (no stream or duration from the plug-in)\n");
    return;
  }
  // The seed is fixed, so each run with the same duration and count draws the same targets, and
  // both systems seek to the same list.
  std::mt19937 rng(6);
  std::uniform_real_distribution<double> pick(0.0, c.ids.duration - 1.0);
  std::vector<double> targets(size_t(g_cfg.seeks));
  for (double& t : targets) t = pick(rng);

  std::vector<uint8_t> buffer(1024);
  std::vector<double> ours, theirs;
  std::vector<double> ourErr, theirErr;
  int violations = 0, ourFailures = 0, theirFailures = 0;
  std::vector<std::string> violationNotes;

  test::MemoryIo src = MemoryFile(c.big);
  Demuxer* d = c.pl.demux->open(src.io(), 0, 0, 0);
  if (!d) {
    Out("n/a (open failed)\n");
    return;
  }
  // The stream's first time stamp, on the same timeline as DemuxSeek's.
  PacketRecord r{};
  r.buffer = buffer.data();
  int64_t first = -1;
  // Looks for the first packet of the PID with a time stamp, giving up after 100000 reads. The
  // record carries the wanted PID in and the packet's values out, so pid is set again before each
  // read. If none is found, first stays -1 and each random target counts as a violation.
  for (int i = 0; i < 100000 && first < 0; ++i) {
    r.pid = pid;
    if (!c.pl.demux->readPacket(d, &r, ORMEX_READ_ONE_PID)) break;
    first = r.dts;
  }
  for (int rep = 0; rep <= 1; ++rep) {  // the first pass warms up
    for (double target : targets) {
      // Seconds to 100 ns units: 1.5 s becomes 15000000.
      const int64_t t100ns = int64_t(target * 1e7);
      const double t0 = Now();
      const int64_t got = c.pl.demux->seek(d, t100ns, ORMEX_SEEK_TIME, pid);
      const double dt = Now() - t0;
      if (rep == 0) continue;
      ours.push_back(dt);
      r.pid = pid;
      // Cleared so that a dts left over from the previous target cannot pass for the landing of
      // this one.
      r.dts = -1;
      int64_t landed = -1;
      for (int k = 0; k < 100000 && landed < 0; ++k) {
        if (!c.pl.demux->readPacket(d, &r, ORMEX_READ_ONE_PID)) break;
        landed = r.dts;
        r.pid = pid;
      }
      // A failed seek is counted here, but its time stays in the latency figures and its landing
      // is still checked.
      if (got < 0) ++ourFailures;
      // Example: with first = 9000000 and a target of 2 s the goal is 29000000. Landing at
      // 28000000 gives an error of 1000000, which is 100 ms before the goal and inside the window.
      const int64_t error = first + t100ns - landed;  // > 0: before the goal
      // The window is 5000000 units, or 0.5 s, before the goal and nothing after it. Without a
      // landing or a first time stamp the error has no meaning, so those cases are tested as well.
      if (landed < 0 || first < 0 || error < 0 || error > 5000000) {
        ++violations;
        // Only the first 8 are described, to keep the report short; violations still counts them
        // all.
        if (violationNotes.size() < 8)
          violationNotes.push_back(Fmt("target %.3f s: goal %" PRId64 ", DemuxSeek returned %" PRId64
                                       ", next packet dts %" PRId64 " (error %+.1f ms)",
                                       target, first + t100ns, got, landed, double(error) / 1e4));
      }
      // Seeks after which no time stamp was found are left out, since their error would distort
      // the median and the range.
      if (landed >= 0) ourErr.push_back(double(error) / 1e4);
    }
  }
  // Targets at the edges of the stream, checked apart from the random ones.
  std::string edges;
  int edgeViolations = 0;
  // The same seek and window as above, without timing. At target 0 the goal is the first time
  // stamp itself, so landing on any later packet is outside.
  for (double target : {0.0, 0.1, 0.3, c.ids.duration - 1.0}) {
    const int64_t t100ns = int64_t(target * 1e7);
    const int64_t got = c.pl.demux->seek(d, t100ns, ORMEX_SEEK_TIME, pid);
    r.pid = pid;
    r.dts = -1;
    int64_t landed = -1;
    for (int k = 0; k < 100000 && landed < 0; ++k) {
      if (!c.pl.demux->readPacket(d, &r, ORMEX_READ_ONE_PID)) break;
      landed = r.dts;
      r.pid = pid;
    }
    const int64_t error = first + t100ns - landed;
    const bool inside = landed >= 0 && error >= 0 && error <= 5000000;
    if (!inside) ++edgeViolations;
    edges += Fmt("%s%.1f s: %+.1f ms%s (returned %" PRId64 ")", edges.empty() ? "" : "; ", target, double(error) / 1e4,
                 inside ? "" : " **outside**", got);
  }
  c.pl.demux->close(d);

  AvFile f;
  if (f.Open(c.big, true)) {
    const int si = f.StreamOfPid(pid);
    // If libavformat does not list the PID, st is null and the loop below does not run. theirs
    // then stays empty and the table shows n/a.
    AVStream* st = si >= 0 ? f.fmt->streams[si] : nullptr;
    AVPacket* pkt = av_packet_alloc();
    for (int rep = 0; st && rep <= 1; ++rep) {
      for (double target : targets) {
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        // The goal is in the stream's own time base and counts from its start. With a base of
        // 1/90000, a target of 2 s adds 180000 ticks to start.
        const int64_t goal = start + av_rescale_q(int64_t(target * 1e7), AVRational{1, 10000000}, st->time_base);
        const double t0 = Now();
        const int rc = av_seek_frame(f.fmt, si, goal, AVSEEK_FLAG_BACKWARD);
        const double dt = Now() - t0;
        if (rep == 0) continue;
        // Stored before rc is checked, so failed seeks count in the latency here just as they do
        // for Ormex.
        theirs.push_back(dt);
        if (rc < 0) {
          ++theirFailures;
          continue;
        }
        while (av_read_frame(f.fmt, pkt) >= 0) {
          // Decided before av_packet_unref, which resets the packet's fields. Packets of other
          // streams, or without a dts, are skipped until the first match.
          const bool mine = pkt->stream_index == si && pkt->dts != AV_NOPTS_VALUE;
          if (mine) theirErr.push_back(double(av_rescale_q(goal - pkt->dts, st->time_base, AVRational{1, 1000})));
          av_packet_unref(pkt);
          if (mine) break;
        }
      }
    }
    av_packet_free(&pkt);
    f.Close();
  }
  const Stats so = Summarise(ours), sa = Summarise(theirs);
  const Stats eo = Summarise(ourErr), ea = Summarise(theirErr);
  Out("Latency is the seek call alone (Ormex `DemuxSeek` mode 1, target relative to the stream's first time stamp; "
      "libavformat `av_seek_frame` with `AVSEEK_FLAG_BACKWARD` on the stream's time base). Landing error = goal - dts "
      "of the next packet of the PID (positive: before the goal), ms.\n\n");
  Out("| system | median ms | worst ms | best ms | failed | landing error median ms | landing error range ms |\n"
      "|---|---|---|---|---|---|---|\n");
  Out("| Ormex | %.3f | %.3f | %.3f | %d | %.1f | %.1f .. %.1f |\n", so.median * 1e3, so.max * 1e3, so.min * 1e3,
      ourFailures, eo.median, eo.min, eo.max);
  if (sa.n)
    Out("| libavformat | %.3f | %.3f | %.3f | %d | %.1f | %.1f .. %.1f |\n", sa.median * 1e3, sa.max * 1e3,
        sa.min * 1e3, theirFailures, ea.median, ea.min, ea.max);
  else
    Out("| libavformat | n/a | | | | | |\n");
  Out("\nRatio of medians libavformat / Ormex: %s (target: Ormex median below libavformat's: %s). Ormex landings "
      "outside [goal - 0.5 s, goal]: **%d** of %d (target 0: %s)\n",
      Ratio(sa.median, so.median).c_str(), Verdict(so.n && sa.n && so.median < sa.median), violations, so.n,
      Verdict(violations == 0 && so.n > 0));
  // Both sides need samples. Otherwise a missing result could win or lose the comparison by its
  // empty statistics.
  Target("time seek median below libavformat's", Fmt("%.3f ms vs %.3f ms", so.median * 1e3, sa.median * 1e3),
         so.n && sa.n && so.median < sa.median);
  Target("time seek lands in [goal - 0.5 s, goal], random targets", Fmt("%d outside of %d", violations, so.n),
         violations == 0 && so.n > 0);
  Target("time seek lands in the window, edge targets 0, 0.1, 0.3 s, end - 1 s",
         Fmt("%d outside of 4", edgeViolations), edgeViolations == 0);
  Out("\nEdge targets (Ormex, landing error goal - dts): %s. Outside the window: %d of 4 (%s)\n", edges.c_str(),
      edgeViolations, Verdict(edgeViolations == 0));
  if (!violationNotes.empty()) {
    Out("\nLandings outside the window (100 ns units):\n\n");
    for (const std::string& v : violationNotes) Out("- %s\n", v.c_str());
  }
}

}  // namespace ormex::bench
