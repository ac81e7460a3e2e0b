// SPDX-License-Identifier: LGPL-2.1-or-later
// ormex_bench: the plug-in, loaded as a host loads it, against libavformat's
// mpegts demuxer on the same bytes in memory, in one run. Prints Markdown.
//
//   ormex_bench --input FILE [--samples DIR] [--plugin LIB] [--tool EXE]
//               [--reps N] [--warmup N] [--seeks N] [--out FILE]
//               [--baseline LIB [--baseline-label TEXT]] [--mpeg2 FILE] [--pair-runs N]
//   ormex_bench --tool-only --mpeg2 FILE --tool EXE [--pair-runs N] [--out FILE]
//               (the host tool against ffmpeg and ffprobe, whole processes)
//   ormex_bench --input FILE --only ours-delivery|ours-fileio|ours-seek|ours-probe
//               (one measure of the plug-in alone, for perf or callgrind)
#include "bench/bench.h"

#include <dirent.h>
#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "tool/io/file_io.h"

extern "C" {
#include <libavutil/log.h>
}

namespace ormex::bench {
namespace {

// Lists the transport stream files directly in dir, as full paths. An empty or unreadable
// directory gives an empty list, so the report just has no sample rows.
std::vector<std::string> SampleFiles(const std::string& dir) {
  std::vector<std::string> files;
  if (dir.empty()) return files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      const size_t dot = name.rfind('.');
      if (dot == std::string::npos) continue;
      // Only the last suffix counts, so "a.b.ts" gives ".ts". The comparison is case-sensitive.
      const std::string ext = name.substr(dot);
      if (ext == ".ts" || ext == ".m2ts" || ext == ".tp" || ext == ".trp") files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  // readdir promises no order; sorting keeps the report's rows in the same order from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

// One of our measures alone, for perf and callgrind.
int RunOnly(Context& c) {
  std::vector<uint8_t> buffer(1024);
  // No clock and no warm-up here, since the profiler outside does the measuring. A failed open
  // ends the run with 1, an unknown name with 2.
  for (int rep = 0; rep < g_cfg.reps; ++rep) {
    if (g_cfg.only == "ours-delivery" || g_cfg.only == "ours-seek") {
      // The demuxer reads through src, so src has to stay in scope until close.
      test::MemoryIo src = MemoryFile(c.big);
      Demuxer* d = c.pl.demux->open(src.io(), 0, 0, 0);
      if (!d) return 1;
      if (g_cfg.only == "ours-delivery") {
        DrainOurs(c.pl, d, ORMEX_READ_ALL_PIDS, 0, buffer.data());
      } else {
        // The fixed seed, set anew in each repetition, makes every repetition and every run seek
        // to the same positions.
        std::mt19937 rng(6);
        std::uniform_real_distribution<double> pick(0.0, c.ids.duration - 1.0);
        // The picked position is in seconds and becomes 100 ns units: 2.5 s is passed as 25000000.
        for (int i = 0; i < g_cfg.seeks; ++i) c.pl.demux->seek(d, int64_t(pick(rng) * 1e7), ORMEX_SEEK_TIME, c.ids.video);
      }
      c.pl.demux->close(d);
    } else if (g_cfg.only == "ours-fileio") {
      tool::FileReader file;
      // Open returns an error text, so an empty string means success.
      if (!file.Open(c.big.path).empty()) return 1;
      Demuxer* d = c.pl.demux->open(file.io(), 0, 0, 0);
      if (!d) return 1;
      DrainOurs(c.pl, d, ORMEX_READ_ALL_PIDS, 0, buffer.data());
      c.pl.demux->close(d);
    } else if (g_cfg.only == "ours-probe") {
      // One probe is short, so each repetition makes 100: five repetitions give the profiler 500
      // probes. Each gets its own MemoryIo and so starts from a fresh reader.
      for (int i = 0; i < 100; ++i) {
        test::MemoryIo src = MemoryFile(c.big);
        MediaFileInfo* info = c.pl.fileInfo->getFileInfo(src.io());
        if (info) c.pl.mfiRelease(info);
      }
    } else {
      std::fprintf(stderr, "unknown measure %s\n", g_cfg.only.c_str());
      return 2;
    }
  }
  return 0;
}

// Needs neither the plug-in nor --input, which is why Run branches here before it maps or loads
// anything.
int ToolOnly() {
  Out("# Benchmarks: the host tool against ffmpeg\n\n");
  Machine();
  g_summaryAt = g_md.size();
  MeasureToolPair(g_cfg.mpeg2);
  WriteOut();
  return 0;
}

// Maps the inputs and loads the plug-ins first, so that a bad path ends the run with 1 before any
// measuring. Then it probes the main input for its stream PIDs, writes the report's head, and runs
// the measures one after another, each adding its own section to g_md.
int Run() {
  if (g_cfg.toolOnly) return ToolOnly();
  Context c;
  if (!MapFile(g_cfg.input, &c.big)) {
    std::fprintf(stderr, "cannot map %s\n", g_cfg.input.c_str());
    return 1;
  }
  // Integer division leaves out a partial packet at the end: 1000 bytes count as 5 packets.
  c.tsPackets = c.big.size / 188;
  if (!OpenPlugin(g_cfg.plugin, &c.pl)) {
    std::fprintf(stderr, "cannot load the plug-in %s\n", g_cfg.plugin.c_str());
    return 1;
  }
  Plugin basePlugin;
  // Null means no baseline, and the measures and reports below test for that. Otherwise it points
  // at basePlugin, which lives until Run returns.
  const Plugin* base = nullptr;
  if (!g_cfg.baseline.empty()) {
    if (!OpenPlugin(g_cfg.baseline, &basePlugin)) {
      std::fprintf(stderr, "cannot load the baseline plug-in %s\n", g_cfg.baseline.c_str());
      return 1;
    }
    base = &basePlugin;
  }
  Mapped mpeg2;
  // The file is optional, but one that was named and cannot be mapped stops the run. When none was
  // named, mpeg2.data stays null and the steps below skip it.
  if (!g_cfg.mpeg2.empty() && !MapFile(g_cfg.mpeg2, &mpeg2)) {
    std::fprintf(stderr, "cannot map %s\n", g_cfg.mpeg2.c_str());
    return 1;
  }
  {
    test::MemoryIo src = MemoryFile(c.big);
    MediaFileInfo* info = c.pl.fileInfo->getFileInfo(src.io());
    // Has to come before the release, as it reads the PIDs and the duration out of info. After a
    // failed probe the PIDs stay -1 and the duration 0, and the run goes on with a warning.
    c.ids = FirstStreams(info);
    if (info) c.pl.mfiRelease(info);
    else std::fprintf(stderr, "warning: GetFileInfo failed on %s\n", g_cfg.input.c_str());
  }
  Out("# Benchmarks: Ormex against libavformat\n\n");
  Out("Written by `bench/run.sh` from one run of `ormex_bench`; both systems read the same bytes from memory "
      "(a memory-mapped file, pages touched beforehand) unless a row says otherwise.\n\n");
  Machine();
  Out("- Input: `%s`, %.1f MB, %" PRId64 " transport packets; media duration %.1f s (from the plug-in)\n",
      c.big.path.c_str(), c.big.size / 1e6, c.tsPackets, c.ids.duration);
  if (mpeg2.data) Out("- MPEG-2 input: `%s`, %.1f MB (MPEG-2 video + MP2 audio from ffmpeg's mpegts muxer)\n",
                      mpeg2.path.c_str(), mpeg2.size / 1e6);
  // The joined string is a temporary that lives to the end of the full statement, so the pointer
  // from c_str() holds for the whole call.
  Out("- Baseline build: %s\n", base ? ("`" + g_cfg.baseline + "`" +
                                         (g_cfg.baselineLabel.empty() ? "" : " (" + g_cfg.baselineLabel + ")")).c_str()
                                      : "none");
  // The targets are known only after the measures have run, so the position is kept now and
  // WriteOut fills in the table. It must be taken after the head and before the first section.
  g_summaryAt = g_md.size();

  // Leaves before WriteOut, so a profiling run gets the report's head but no summary table.
  if (!g_cfg.only.empty()) return RunOnly(c);
  MeasureMemcpy(c);
  // Measured here but reported together below, so that one section can set the memory, file and
  // single-PID figures side by side.
  const Delivery all = MeasureDelivery(c, false);
  const Stats fileIo = MeasureFileIo(c);
  const Delivery one = MeasureDelivery(c, true);
  ReportDelivery(c, all, one, fileIo);

  std::vector<DeliveryRound> rounds;
  rounds.push_back(MeasureDeliveryRound(c, base, c.big));
  // Has to stay the last round: ReportDeliveryRounds applies the 6.5x goal to the last entry when
  // there is an MPEG-2 file.
  if (mpeg2.data) rounds.push_back(MeasureDeliveryRound(c, base, mpeg2));
  ReportDeliveryRounds(rounds, base != nullptr, mpeg2.data != nullptr);

  std::vector<ProbeRound> rows;
  rows.push_back(MeasureProbeRound(c, base, c.big));
  if (mpeg2.data) {
    // Its probe is held at its host-call floor by the scans' packet budgets;
    // libavformat reads less of it. Reported, not judged against that target.
    rows.push_back(MeasureProbeRound(c, base, mpeg2));
    rows.back().avTarget = false;
  }
  for (const std::string& path : SampleFiles(g_cfg.samples)) {
    Mapped m;
    // Unlike the named inputs, a sample that cannot be mapped is skipped and gets no row.
    if (!MapFile(path, &m)) continue;
    rows.push_back(MeasureProbeRound(c, base, m));
    // The row keeps its own strings and figures, so the mapping can go at once and a large
    // directory is never mapped as a whole.
    munmap(const_cast<uint8_t*>(m.data), size_t(m.size));
  }
  ReportProbeRounds(rows, base != nullptr);
  MeasureSeek(c);
  MeasureMemory(c);
  MeasureRss(c);
  MeasureToolPair(g_cfg.mpeg2);
  WriteOut();
  return 0;
}

}  // namespace
}  // namespace ormex::bench

int main(int argc, char** argv) {
  using ormex::bench::g_cfg;
  std::string rssKind, rssFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument and moves i past it. At the end of the line it gives an empty
    // string, so a trailing --reps becomes atoi("") = 0 and is raised to 1.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--input") g_cfg.input = next();
    else if (a == "--samples") g_cfg.samples = next();
    else if (a == "--plugin") g_cfg.plugin = next();
    else if (a == "--tool") g_cfg.tool = next();
    else if (a == "--out") g_cfg.out = next();
    else if (a == "--reps") g_cfg.reps = std::max(1, std::atoi(next().c_str()));
    else if (a == "--warmup") g_cfg.warmup = std::max(0, std::atoi(next().c_str()));
    else if (a == "--seeks") g_cfg.seeks = std::max(1, std::atoi(next().c_str()));
    else if (a == "--only") g_cfg.only = next();
    else if (a == "--baseline") g_cfg.baseline = next();
    else if (a == "--baseline-label") g_cfg.baselineLabel = next();
    else if (a == "--mpeg2") g_cfg.mpeg2 = next();
    else if (a == "--ffmpeg") g_cfg.ffmpeg = next();
    else if (a == "--ffprobe") g_cfg.ffprobe = next();
    else if (a == "--pair-runs") g_cfg.pairRuns = std::max(1, std::atoi(next().c_str()));
    else if (a == "--tool-only") g_cfg.toolOnly = true;
    else if (a == "--rss-child") {
      // Two values follow the option, the kind first and then the file; the order of these calls
      // decides which is which.
      rssKind = next();
      rssFile = next();
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  // libavformat logs to standard error, where Out echoes the report, so its messages would mix
  // with it.
  av_log_set_level(AV_LOG_QUIET);
  // The child leaves before the input is mapped or the plug-in loaded by Run, so that its memory
  // figure does not include them. It also comes before the --input check, which it need not pass.
  if (!rssKind.empty()) return ormex::bench::RssChild(rssKind, rssFile);
  if (g_cfg.input.empty() && !g_cfg.toolOnly) {
    std::fprintf(stderr, "usage: %s --input FILE [--samples DIR] [--plugin LIB] [--tool EXE] [--reps N] "
                         "[--warmup N] [--seeks N] [--out FILE]\n", argv[0]);
    return 2;
  }
  const int rc = ormex::bench::Run();
  // Opened only after a full run, as mode "w" empties the file: a failed run leaves an earlier
  // report in place.
  if (rc == 0 && !g_cfg.out.empty()) {
    FILE* f = std::fopen(g_cfg.out.c_str(), "w");
    if (!f) return 1;
    std::fputs(ormex::bench::g_md.c_str(), f);
    std::fclose(f);
  }
  return rc;
}
