// SPDX-License-Identifier: LGPL-2.1-or-later
// Packet delivery: memcpy as the physical limit, all-PID and single-PID
// delivery against libavformat, through the host tool's file reader, and
// this build against a baseline build.
#include "bench/bench.h"

#include <cinttypes>
#include <cstring>

#include "tool/io/file_io.h"

namespace ormex::bench {

namespace {

// One all-PID drain from memory through a plug-in; seconds, or -1.
double TimeOurDrain(const Plugin& pl, const Mapped& m, uint8_t* buffer, int64_t* packets) {
  // Declared before the demuxer and still alive at close, because the demuxer reads through it.
  test::MemoryIo src = MemoryFile(m);
  Demuxer* d = pl.demux->open(src.io(), 0, 0, 0);
  if (!d) return -1;
  // The clock starts after open, so only the packet reads are timed.
  const double t0 = Now();
  *packets = DrainOurs(pl, d, ORMEX_READ_ALL_PIDS, 0, buffer);
  const double t = Now() - t0;
  pl.demux->close(d);
  // A drain that delivered nothing would look extremely fast, so it counts as failed. Callers keep
  // only positive times.
  return *packets > 0 ? t : -1;
}

// av_read_frame over the whole file after open + find_stream_info; seconds, or -1.
double TimeAvDrain(const Mapped& m, AVPacket* pkt, int64_t* frames) {
  AvFile f;
  if (!f.Open(m, true)) {
    // A failed Open can leave things behind: only pb when the input was refused, both pb and fmt
    // when find_stream_info failed. Close copes with either case.
    if (f.fmt || f.pb) f.Close();
    return -1;
  }
  // find_stream_info has already read ahead; going back to byte 0 drops those packets, so the
  // timed drain parses the whole file.
  av_seek_frame(f.fmt, -1, 0, AVSEEK_FLAG_BYTE);
  int64_t bytes = 0;
  const double t0 = Now();
  *frames = DrainAv(f.fmt, pkt, &bytes);
  const double t = Now() - t0;
  f.Close();
  return *frames > 0 ? t : -1;
}

}  // namespace

// Sets the upper bound that delivery is compared with. The 188-byte copies mimic handing out one
// packet at a time, the large blocks show plain memory bandwidth. Both results are stored in the
// context as bytes per second, so this has to run before ReportDelivery.
void MeasureMemcpy(Context& c) {
  const Mapped& m = c.big;
  alignas(64) static uint8_t small[376];
  // Rounded down to whole packets so that the last copy stays inside the mapping: 1000 bytes give
  // 940, or five copies.
  const int64_t whole = m.size / 188 * 188;
  Stats s188 = Repeat([&](double* t) {
    const double t0 = Now();
    for (int64_t off = 0; off < whole; off += 188) {
      std::memcpy(small, m.data + off, 188);
      // Nothing reads the copied bytes, so without this the compiler could drop the copies.
      Keep(small);
    }
    *t = Now() - t0;
    return true;
  });
  const size_t kBlock = size_t(8) << 20;
  std::vector<uint8_t> dst(kBlock);
  Stats sLarge = Repeat([&](double* t) {
    const double t0 = Now();
    for (int64_t off = 0; off < m.size; off += int64_t(kBlock)) {
      // The last block is cut to what is left: a file of 20000000 bytes is copied as two blocks of
      // 8388608 and one of 3222784.
      std::memcpy(dst.data(), m.data + off, size_t(std::min<int64_t>(int64_t(kBlock), m.size - off)));
      Keep(dst[0]);
    }
    *t = Now() - t0;
    return true;
  });
  // 0 stands for no measurement; ReportDelivery tests memcpy188 for it before dividing.
  c.memcpy188 = s188.n ? double(whole) / s188.median : 0;
  c.memcpyLarge = sLarge.n ? double(m.size) / sLarge.median : 0;
  Out("\n## Physical limit: memcpy over the same file buffer\n\n");
  Out("| copy | MB/s |\n|---|---|\n");
  Out("| 188-byte copies, file buffer into a 376-byte buffer | %s |\n", RateCell(s188, double(whole), 1e6).c_str());
  Out("| 8 MiB block copies over the whole file | %s |\n", RateCell(sLarge, double(m.size), 1e6).c_str());
}

// Times both systems over the same mapped file, all of ours first and then all of libavformat's.
// With singlePid set, both are narrowed to the audio PID found by the probe in Run.
Delivery MeasureDelivery(Context& c, bool singlePid) {
  Delivery r;
  const int32_t pid = singlePid ? c.ids.audio : 0;
  std::vector<uint8_t> buffer(1024);
  // Without an audio stream our side is not run, so r.ours.n stays 0 and the ratio in the report
  // comes out as 0.
  if (!singlePid || pid >= 0) {
    r.ours = Repeat([&](double* t) {
      test::MemoryIo src = MemoryFile(c.big);
      Demuxer* d = c.pl.demux->open(src.io(), 0, 0, 0);
      if (!d) return false;
      const double t0 = Now();
      r.oursPackets = DrainOurs(c.pl, d, singlePid ? ORMEX_READ_ONE_PID : ORMEX_READ_ALL_PIDS, pid, buffer.data());
      *t = Now() - t0;
      c.pl.demux->close(d);
      // Returning false ends the whole Repeat and discards the times gathered so far, so one
      // failed repetition leaves the measure without a figure.
      return r.oursPackets > 0;
    });
  }
  AVPacket* pkt = av_packet_alloc();
  r.theirs = Repeat([&](double* t) {
    AvFile f;
    if (!f.Open(c.big, true)) return false;
    if (singlePid) {
      // StreamOfPid gives -1 when no stream has the PID; that matches no index, so the loop below
      // then discards every stream.
      const int keep = f.StreamOfPid(c.ids.audio >= 0 ? c.ids.audio : 0x101);
      for (unsigned i = 0; i < f.fmt->nb_streams; ++i)
        f.fmt->streams[i]->discard = int(i) == keep ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    // Back to the start so that the frames find_stream_info kept are not
    // handed out for free.
    av_seek_frame(f.fmt, -1, 0, AVSEEK_FLAG_BYTE);
    // DrainAv adds to the byte count instead of setting it. Without the reset, one warm-up and
    // five repetitions would report six times the real amount.
    r.theirBytes = 0;
    const double t0 = Now();
    r.theirFrames = DrainAv(f.fmt, pkt, &r.theirBytes);
    *t = Now() - t0;
    f.Close();
    return r.theirFrames > 0;
  });
  av_packet_free(&pkt);
  return r;
}

void ReportDelivery(Context& c, const Delivery& all, const Delivery& one, const Stats& fileIo) {
  // Both systems are rated by the file's size and packet count, not by the units they deliver, as
  // packets and frames are not comparable. A 94 MB file holds 500000 packets; drained in 0.5 s,
  // that is 188 MB/s and 1.00 Mpackets/s.
  const double bytes = double(c.big.size);
  const double pk = double(c.tsPackets);
  Out("\n## Packet delivery, all PIDs (%s, %.1f MB, %" PRId64 " transport packets)\n\n", c.big.path.c_str(),
      bytes / 1e6, c.tsPackets);
  Out("Transport packets/s counts the file's packets for both sides (one `DemuxReadPacket` call delivers one; "
      "`av_read_frame` delivers whole PES frames: %" PRId64 " frames, %.1f MB of frame data). MB/s is file bytes "
      "per second.\n\n",
      all.theirFrames, double(all.theirBytes) / 1e6);
  Out("| system | delivered units | time ms | Mpackets/s | MB/s |\n|---|---|---|---|---|\n");
  Out("| Ormex `DemuxReadPacket` (memory HostIo) | %" PRId64 " packets | %s | %s | %s |\n", all.oursPackets,
      TimeCell(all.ours).c_str(), RateCell(all.ours, pk, 1e6, "%.2f").c_str(), RateCell(all.ours, bytes, 1e6).c_str());
  Out("| libavformat `av_read_frame` (AVIOContext) | %" PRId64 " frames | %s | %s | %s |\n", all.theirFrames,
      TimeCell(all.theirs).c_str(), RateCell(all.theirs, pk, 1e6, "%.2f").c_str(),
      RateCell(all.theirs, bytes, 1e6).c_str());
  Out("| Ormex through the host tool's file HostIo (`FileReader`, %d KiB window, page cache warm) | | %s | %s | %s |\n",
      int(tool::FileReader::kWindowSize / 1024), TimeCell(fileIo).c_str(), RateCell(fileIo, pk, 1e6, "%.2f").c_str(),
      RateCell(fileIo, bytes, 1e6).c_str());
  // The work is the same on both sides, so the ratio of rates is the inverse ratio of times: 300
  // ms against 100 ms gives 3.00x. If either side has no figure the ratio is 0, and the target is
  // recorded as missed.
  const double ratio = all.ours.n && all.theirs.n ? all.theirs.median / all.ours.median : 0;
  Out("\nRatio Ormex / libavformat (packets/s, same file): **%.2fx** (target >= 3x: %s)\n", ratio,
      Verdict(ratio >= 3.0));
  Target("all-PID delivery >= 3x libavformat's transport packets/s", Fmt("%.2fx", ratio), ratio >= 3.0);
  if (all.ours.n && c.memcpy188 > 0) {
    const double mem = bytes / all.ours.median;
    Out("\nDelivery as a share of memcpy: memory HostIo %.1f %% of 188-byte copies, %.1f %% of large copies\n",
        100 * mem / c.memcpy188, 100 * mem / c.memcpyLarge);
  }
  // Here a missing figure leaves the target out of the summary altogether, unlike the all-PID
  // target above, which is always recorded.
  if (fileIo.n && c.memcpy188 > 0) {
    const double fb = bytes / fileIo.median;
    Out("\nDelivery through the host tool's file HostIo: %.1f %% of 188-byte memcpy, %.1f %% of large memcpy (target >= 30 %%: "
        "%s)\n",
        100 * fb / c.memcpy188, 100 * fb / c.memcpyLarge, Verdict(fb >= 0.3 * c.memcpy188));
    // Judged against the 188-byte copies, not the large ones: at 10 GB/s for those copies,
    // delivery has to reach 3 GB/s.
    Target("delivery through the host tool's file HostIo >= 30 % of memcpy (188-byte copies)",
           Fmt("%.1f %%", 100 * fb / c.memcpy188), fb >= 0.3 * c.memcpy188);
  }

  Out("\n## Single-PID delivery (audio PID 0x%X)\n\n", unsigned(c.ids.audio));
  Out("Ormex mode 1 with the PID; libavformat with every other stream discarded (`AVDISCARD_ALL`).\n\n");
  Out("| system | delivered units | time ms | file Mpackets/s | MB/s of file |\n|---|---|---|---|---|\n");
  Out("| Ormex | %" PRId64 " packets | %s | %s | %s |\n", one.oursPackets, TimeCell(one.ours).c_str(),
      RateCell(one.ours, pk, 1e6, "%.2f").c_str(), RateCell(one.ours, bytes, 1e6).c_str());
  Out("| libavformat | %" PRId64 " frames | %s | %s | %s |\n", one.theirFrames, TimeCell(one.theirs).c_str(),
      RateCell(one.theirs, pk, 1e6, "%.2f").c_str(), RateCell(one.theirs, bytes, 1e6).c_str());
  // Reported for information; no target is attached to single-PID delivery.
  const double r1 = one.ours.n && one.theirs.n ? one.theirs.median / one.ours.median : 0;
  Out("\nRatio Ormex / libavformat: **%.2fx**\n", r1);
}

// The same drain as in MeasureDelivery, but with the bytes coming through the host tool's
// FileReader, so the difference between the two is the cost of file reading. MapFile has already
// touched every page of this file, so the reads normally come from the page cache and not from the
// disk.
Stats MeasureFileIo(Context& c) {
  std::vector<uint8_t> buffer(1024);
  return Repeat([&](double* t) {
    // A new reader for each repetition, so none starts with a window filled by the one before.
    // Opening it is not timed.
    tool::FileReader file;
    if (!file.Open(c.big.path).empty()) return false;
    Demuxer* d = c.pl.demux->open(file.io(), 0, 0, 0);
    if (!d) return false;
    const double t0 = Now();
    const int64_t n = DrainOurs(c.pl, d, ORMEX_READ_ALL_PIDS, 0, buffer.data());
    *t = Now() - t0;
    c.pl.demux->close(d);
    return n > 0;
  });
}

// This build, the baseline build and libavformat in turn, rep by rep, so that
// the shared machine's drift falls on all three alike.
DeliveryRound MeasureDeliveryRound(const Context& c, const Plugin* base, const Mapped& m) {
  DeliveryRound r;
  // Only the file name goes into the tables: "/data/a.ts" becomes "a.ts", and a path without a
  // slash is used whole.
  const char* slash = std::strrchr(m.path.c_str(), '/');
  r.name = slash ? slash + 1 : m.path;
  r.size = m.size;
  r.tsPackets = m.size / 188;
  std::vector<uint8_t> buffer(1024);
  std::vector<double> now, old, av;
  AVPacket* pkt = av_packet_alloc();
  // The two plug-ins alternate, pair by pair; libavformat, whose drain takes
  // many times longer and sweeps the caches, runs after them.
  for (int i = 0; i < g_cfg.warmup + g_cfg.reps; ++i) {
    // Kept apart so that the baseline's count does not overwrite this build's in r.packets.
    int64_t basePackets = 0;
    const double a = TimeOurDrain(c.pl, m, buffer.data(), &r.packets);
    // Without a baseline the -1 is filtered out below, old stays empty and Summarise returns n =
    // 0, which the report shows as n/a.
    const double b = base ? TimeOurDrain(*base, m, buffer.data(), &basePackets) : -1;
    // Warm-up rounds do the full work of both plug-ins and only their times are dropped.
    if (i < g_cfg.warmup) continue;
    // A failed repetition is left out and the loop goes on, unlike in Repeat, so n can be smaller
    // than the number of repetitions asked for.
    if (a > 0) now.push_back(a);
    if (b > 0) old.push_back(b);
  }
  for (int i = 0; i < g_cfg.warmup + g_cfg.reps; ++i) {
    const double v = TimeAvDrain(m, pkt, &r.frames);
    if (i >= g_cfg.warmup && v > 0) av.push_back(v);
  }
  av_packet_free(&pkt);
  r.now = Summarise(now);
  r.base = Summarise(old);
  r.av = Summarise(av);
  return r;
}

// Writes the times of each file first, then the ratios between the systems, and records the
// targets while it goes through the ratios.
void ReportDeliveryRounds(const std::vector<DeliveryRound>& rounds, bool haveBase, bool haveMpeg2) {
  Out("\n## All-PID delivery: this build, the baseline build and libavformat\n\n");
  Out("Each repetition drains the file with this build's `DemuxReadPacket`, then with the baseline build's (%s); "
      "libavformat's `av_read_frame` drains it as many times afterwards. All from memory; transport packets/s counts "
      "the file's packets for all three.\n\n",
      haveBase ? ("`" + g_cfg.baseline + "`").c_str() : "not given");
  Out("| file | system | time ms | Mpackets/s |\n|---|---|---|---|\n");
  for (const DeliveryRound& r : rounds) {
    const double pk = double(r.tsPackets);
    Out("| %s | Ormex, this build | %s | %s |\n", r.name.c_str(), TimeCell(r.now).c_str(),
        RateCell(r.now, pk, 1e6, "%.2f").c_str());
    if (haveBase)
      Out("| %s | Ormex, baseline build | %s | %s |\n", r.name.c_str(), TimeCell(r.base).c_str(),
          RateCell(r.base, pk, 1e6, "%.2f").c_str());
    Out("| %s | libavformat `av_read_frame` (%" PRId64 " frames) | %s | %s |\n", r.name.c_str(), r.frames,
        TimeCell(r.av).c_str(), RateCell(r.av, pk, 1e6, "%.2f").c_str());
  }
  Out("\n| file | this build / baseline | this build / libavformat | baseline / libavformat |\n|---|---|---|---|\n");
  // Indexed because the last round is treated differently: when haveMpeg2 is set, Run has put the
  // MPEG-2 file there.
  for (size_t i = 0; i < rounds.size(); ++i) {
    const DeliveryRound& r = rounds[i];
    // Above 1 means this build is faster: 105 ms for the baseline against 100 ms now is 1.05x. 0
    // marks a missing side.
    const double overBase = r.now.n && r.base.n ? r.base.median / r.now.median : 0;
    const double overAv = r.now.n && r.av.n ? r.av.median / r.now.median : 0;
    const double baseOverAv = r.base.n && r.av.n ? r.av.median / r.base.median : 0;
    Out("| %s | %s | %s | %s |\n", r.name.c_str(), overBase > 0 ? Fmt("%.2fx", overBase).c_str() : "n/a",
        overAv > 0 ? Fmt("%.2fx", overAv).c_str() : "n/a", baseOverAv > 0 ? Fmt("%.2fx", baseOverAv).c_str() : "n/a");
    // A missing figure shows as n/a in the table above, but enters the target as 0.00x and so as
    // missed.
    if (haveBase)
      // The baseline is the tree before the latest round of work: delivery
      // should hold its speed, within the run-to-run noise of this machine.
      Target("all-PID delivery >= 0.95x the baseline build's packets/s (" + r.name + ")", Fmt("%.2fx", overBase),
             overBase >= 0.95);
    // The libavformat goal is set on a file from ffmpeg's own muxer.
    if (haveMpeg2 && i + 1 == rounds.size())
      Target("all-PID delivery >= 6.5x libavformat's packets/s (" + r.name + ")", Fmt("%.2fx", overAv), overAv >= 6.5);
  }
}

}  // namespace ormex::bench
