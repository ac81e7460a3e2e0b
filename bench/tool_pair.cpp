// SPDX-License-Identifier: LGPL-2.1-or-later
// The host tool against ffmpeg and ffprobe, whole processes in turn.
#include "bench/bench.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace ormex::bench {

namespace {

// Wall seconds of one whole process (output thrown away), or -1 when it
// could not run or failed. posix_spawn, not fork: this process maps the
// large input, and copying its page tables would be timed with the child.
double WallOf(const std::vector<std::string>& argv) {
  // The pointers refer into argv's own strings without copying them, so argv must be non-empty and
  // stay unchanged until the spawn returns.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With standard input on /dev/null the child reads end of file at once and can't sit waiting for
  // a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The clock starts after the file actions are built, so the interval runs from the spawn to the
  // end of waitpid.
  const double t0 = Now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  const double t = Now() - t0;
  // A non-zero exit status or death by signal gives -1, so a command that fails early never counts
  // as a fast one.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

struct PairResult {
  Stats a, b, ratio;
};

// A and B in turn, one warm-up pair, then runs pairs; the ratio A/B is taken
// pair by pair.
PairResult RunPair(const std::vector<std::string>& a, const std::vector<std::string>& b, int runs) {
  std::vector<double> ta, tb, q;
  // The bound is inclusive because pass 0 is the warm-up: with runs = 5, six pairs run and five
  // are kept.
  for (int i = 0; i <= runs; ++i) {
    const double x = WallOf(a);
    const double y = WallOf(b);
    // One failure, even in the warm-up, drops the whole measurement; the empty result has n == 0,
    // which the callers print as n/a.
    if (x < 0 || y < 0) return PairResult{};
    if (i == 0) continue;
    ta.push_back(x);
    tb.push_back(y);
    // The median of these quotients is not the quotient of the medians: pairs 10/100, 30/100 and
    // 20/50 give 0.1, 0.3 and 0.4, median 0.3, while the medians 20 and 100 would give 0.2.
    q.push_back(x / y);
  }
  return PairResult{Summarise(ta), Summarise(tb), Summarise(q)};
}

std::string RatioCell(const Stats& s) {
  if (!s.n) return "n/a";
  return Fmt("%.3f (%.3f-%.3f)", s.median, s.min, s.max);
}

}  // namespace

void MeasureToolPair(const std::string& file) {
  Out("\n## The host tool against ffmpeg (whole processes)\n\n");
  // Neither access nor posix_spawn searches PATH, so the configured values must be paths, not bare
  // command names.
  const bool haveTool = !g_cfg.tool.empty() && access(g_cfg.tool.c_str(), X_OK) == 0;
  const bool haveFfmpeg = access(g_cfg.ffmpeg.c_str(), X_OK) == 0 && access(g_cfg.ffprobe.c_str(), X_OK) == 0;
  // Leaving here also skips both Target calls below, so no target is reported for a setup that
  // cannot run.
  if (file.empty() || !haveTool || !haveFfmpeg) {
    Out("n/a (needs the MPEG-2 file, the host tool and ffmpeg/ffprobe: `scripts/setup.sh --tools`)\n");
    return;
  }
  struct stat st;
  // The size is only printed; a failed stat shows 0.0 MB and the runs go ahead.
  const double mb = ::stat(file.c_str(), &st) == 0 ? double(st.st_size) / 1e6 : 0;
  Out("On `%s` (%.1f MB, MPEG-2 video + MP2 audio from ffmpeg's mpegts muxer), page cache warm. Each pair runs the "
      "host tool, then ffmpeg; %d pairs after one warm-up pair; wall time from spawn to exit, output to /dev/null; "
      "the ratio is taken pair by pair. Times in ms, median (min-max).\n\n",
      file.c_str(), mb, g_cfg.pairRuns);
  const std::string pid = "0x100";
  // Stream copy into the null muxer makes ffmpeg demux every mapped stream without decoding it.
  const PairResult extract =
      RunPair({g_cfg.tool, "extract", file, "--pid", pid, "--all-pids", "-o", "/dev/null"},
              {g_cfg.ffmpeg, "-nostdin", "-i", file, "-map", "0", "-c", "copy", "-f", "null", "-"},
              g_cfg.pairRuns);
  const PairResult info = RunPair({g_cfg.tool, "info", file},
                                  {g_cfg.ffprobe, "-show_streams", "-show_format", file},
                                  g_cfg.pairRuns);
  Out("| command A | command B | A ms | B ms | A / B | target |\n|---|---|---|---|---|---|\n");
  Out("| `ormex extract FILE --pid %s --all-pids -o /dev/null` | `ffmpeg -nostdin -i FILE -map 0 -c copy -f "
      "null -` | %s | %s | %s | <= 0.22: %s |\n",
      pid.c_str(), TimeCell(extract.a).c_str(), TimeCell(extract.b).c_str(), RatioCell(extract.ratio).c_str(),
      extract.ratio.n ? Verdict(extract.ratio.median <= 0.22) : "n/a");
  Out("| `ormex info FILE` | `ffprobe -show_streams -show_format FILE` | %s | %s | %s | <= 0.10: %s |\n",
      TimeCell(info.a).c_str(), TimeCell(info.b).c_str(), RatioCell(info.ratio).c_str(),
      info.ratio.n ? Verdict(info.ratio.median <= 0.10) : "n/a");
  // Testing ratio.n first makes a failed measurement count as a missed target, whatever its median
  // holds.
  Target("`ormex extract --all-pids` <= 0.22x ffmpeg `-c copy -f null` (whole processes)",
         extract.ratio.n ? Fmt("%.3f", extract.ratio.median) : "n/a", extract.ratio.n && extract.ratio.median <= 0.22);
  Target("`ormex info` <= 0.10x `ffprobe -show_streams -show_format` (whole processes)",
         info.ratio.n ? Fmt("%.3f", info.ratio.median) : "n/a", info.ratio.n && info.ratio.median <= 0.10);
}

}  // namespace ormex::bench
