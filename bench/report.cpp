// SPDX-License-Identifier: LGPL-2.1-or-later
// The Markdown report: cells, the summary table of targets, the machine.
#include "bench/bench.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace ormex::bench {

// The whole report as text. Out appends to it, and WriteOut puts the summary in afterwards.
std::string g_md;
// Byte offset in g_md where WriteOut inserts the summary. Text before this offset must not change
// length once it is set.
size_t g_summaryAt = 0;

namespace {

struct TargetRow {
  std::string goal, measured;
  bool ok;
};
// Filled by Target in the order of the calls, which is also the row order of the summary.
std::vector<TargetRow> g_targets;

}  // namespace

// Adds the text to the report and echoes it to stderr, so progress can be followed during a run.
// One call holds at most 4095 bytes; vsnprintf cuts the rest.
void Out(const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_md += buf;
  std::fputs(buf, stderr);
}

// Formats into a string of at most 511 bytes; longer text is cut.
std::string Fmt(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// "median (min-max)" of a rate derived from times: work / t.
std::string RateCell(const Stats& s, double work, double scale, const char* f) {
  if (!s.n) return "n/a";
  const std::string m = Fmt(f, work / s.median / scale);
  if (s.n == 1) return m;
  // The longest time gives the lowest rate, so max comes first. With work 100, scale 1 and times
  // of 1, 2 and 4 s, the median is 50 and the range 25-100.
  return m + " (" + Fmt(f, work / s.max / scale) + "-" + Fmt(f, work / s.min / scale) + ")";
}

std::string TimeCell(const Stats& s) {
  if (!s.n) return "n/a";
  const std::string m = Fmt("%.3f", s.median * 1e3);
  if (s.n == 1) return m;
  return m + " (" + Fmt("%.3f", s.min * 1e3) + "-" + Fmt("%.3f", s.max * 1e3) + ")";
}

std::string Ratio(double ours, double theirs, const char* f) {
  // Written as !(x > 0) so that a NaN gives n/a as well as zero and negative values.
  if (!(ours > 0) || !(theirs > 0)) return "n/a";
  return Fmt(f, ours / theirs);
}

const char* Verdict(bool ok) { return ok ? "met" : "**not met**"; }

// Rows of the summary table at the top: goal, measured, verdict.

void Target(const std::string& goal, const std::string& measured, bool ok) { g_targets.push_back({goal, measured, ok}); }

void Machine() {
  std::string cpu = "unknown";
  if (FILE* f = std::fopen("/proc/cpuinfo", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
      // The file repeats this line for each processor; the first one is enough.
      if (std::strncmp(line, "model name", 10) == 0) {
        const char* c = std::strchr(line, ':');
        if (c) {
          cpu = c + 2;
          // Cuts the line end that fgets keeps, which would otherwise break the list item in the
          // report.
          cpu.erase(cpu.find_last_not_of("\r\n") + 1);
        }
        break;
      }
    }
    std::fclose(f);
  }
  char date[64];
  const time_t t = time(nullptr);
  strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", gmtime(&t));
  std::string load = "?";
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char line[128] = {};
    // Keeps the text before the first space, which is the one-minute average: "0.52 0.58 0.59"
    // gives "0.52".
    if (std::fgets(line, sizeof line, f)) load = std::string(line).substr(0, std::string(line).find(' '));
    std::fclose(f);
  }
  Out("- Date: %s\n- Machine: %ld cores (nproc), CPU \"%s\", load average %s at the start (the machine is shared, "
      "so expect run-to-run spread)\n",
      date, sysconf(_SC_NPROCESSORS_ONLN), cpu.c_str(), load.c_str());
  Out("- Build: 32-bit Linux (i386), plug-in loaded with dlopen from `%s`; libavformat %s (Debian, i386)\n",
      g_cfg.plugin.c_str(), LIBAVFORMAT_IDENT);
  Out("- Repetitions: %d timed after %d warm-up; cells are median (min-max)\n", g_cfg.reps, g_cfg.warmup);
}

// Call it once, after the last Target: rows added later would be missing, and a second call would
// insert a second table. It completes g_md but does not write it to a file.
void WriteOut() {
  std::string summary = "\n## Targets\n\n| goal | measured | verdict |\n|---|---|---|\n";
  for (const TargetRow& t : g_targets)
    summary += "| " + t.goal + " | " + t.measured + " | " + Verdict(t.ok) + " |\n";
  g_md.insert(g_summaryAt, summary);
  std::fputs(summary.c_str(), stderr);
}

}  // namespace ormex::bench
