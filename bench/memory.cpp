// SPDX-License-Identifier: LGPL-2.1-or-later
// Heap and resident memory: what open keeps, what a probe peaks at, that
// delivery allocates nothing, against libavformat.
#include "bench/bench.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <cinttypes>

#include "tests/support/malloc/counting_malloc.h"
#include "tool/io/file_io.h"

namespace ormex::bench {

namespace {

// Peak RSS of a child process (KiB), or -1.
long ChildRss(const std::vector<std::string>& argv) {
  // execv takes an array of char pointers ending in a null pointer. The pointers in args borrow
  // the strings of argv, which outlive the call. args[0] has to be a path, because execv does not
  // search PATH.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The child's output goes to /dev/null so that it does not mix with the report, which Out also
    // prints to stderr. If the open fails, the child still runs with the inherited descriptors.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and the status 127 makes the parent return -1.
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  // wait4 gives the usage of this one child. getrusage with RUSAGE_CHILDREN would give the largest
  // peak among all children waited for so far, so a small probe run after a big one would show the
  // big one's figure.
  if (wait4(pid, &status, 0, &ru) < 0) return -1;
  // A child that was killed or returned non-zero did not finish its probe, so its peak is dropped
  // instead of being shown as a low figure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss;
}

std::string SelfPath() {
  char buf[4096];
  // readlink writes no terminating zero. One byte is held back for it, so n is at most 4095 and
  // buf[n] stays inside the array.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

}  // namespace

void MeasureMemory(Context& c) {
  Out("\n## Memory\n\n");
  std::vector<uint8_t> buffer(1024);
  // Heap of one open file: what open keeps, its peak, allocations per packet.
  test::MemoryIo src = MemoryFile(c.big);
  // The peak is reset before the snapshot, so that the peak read after open, less the live bytes
  // here, is what open needed at its highest point.
  test::MallocResetPeak();
  const test::MallocCounts before = test::MallocSnapshot();
  Demuxer* d = c.pl.demux->open(src.io(), 0, 0, 0);
  const test::MallocCounts opened = test::MallocSnapshot();
  if (!d) {
    Out("n/a (open failed)\n");
    return;
  }
  PacketRecord r{};
  r.buffer = buffer.data();
  // The first 1000 packets let the demuxer's buffers reach their working size, and the allocations
  // made meanwhile are left out of the per-packet figure. The loop tests n before it reads, so no
  // packet is taken without being counted.
  const int64_t kWarm = 1000;
  int64_t n = 0;
  while (n < kWarm && c.pl.demux->readPacket(d, &r, 0)) ++n;
  const test::MallocCounts warm = test::MallocSnapshot();
  while (c.pl.demux->readPacket(d, &r, 0)) ++n;
  // Taken before close, so that the difference from warm covers packet delivery alone.
  const test::MallocCounts drained = test::MallocSnapshot();
  c.pl.demux->close(d);
  const test::MallocCounts closed = test::MallocSnapshot();
  const int64_t kept = opened.liveBytes - before.liveBytes;
  // With 1500 packets and 5 allocations after the warm-up this is 5 / 500 = 0.01. A file of 1000
  // packets or fewer leaves nothing to divide by and gives -1.
  const double perPacket = n > kWarm ? double(drained.calls - warm.calls) / double(n - kWarm) : -1;

  // GetFileInfo alone, and libavformat's open file for comparison.
  test::MallocResetPeak();
  const test::MallocCounts pi0 = test::MallocSnapshot();
  // The demuxer above has read through this same source, so its position is put back before the
  // probe starts.
  src.io().seek(&src, 0, 0);
  MediaFileInfo* info = c.pl.fileInfo->getFileInfo(src.io());
  const test::MallocCounts pi1 = test::MallocSnapshot();
  if (info) c.pl.mfiRelease(info);

  test::MallocResetPeak();
  const test::MallocCounts av0 = test::MallocSnapshot();
  AvFile f;
  const bool avOk = f.Open(c.big, true);
  // Taken before av_packet_alloc, so that the packet does not count towards the open.
  const test::MallocCounts av1 = test::MallocSnapshot();
  AVPacket* pkt = av_packet_alloc();
  int64_t frames = 0;
  uint64_t avWarmCalls = 0;
  if (avOk) {
    while (av_read_frame(f.fmt, pkt) >= 0) {
      av_packet_unref(pkt);
      // The count is taken once, right after frame 1000, and is later divided over frames - 1000.
      // It stays 0 for a shorter file, which the table below handles by testing frames first.
      if (++frames == 1000) avWarmCalls = test::MallocSnapshot().calls;
    }
  }
  const test::MallocCounts av2 = test::MallocSnapshot();
  av_packet_free(&pkt);
  // An open that failed part way can still hold a context or an I/O object, so the test looks at
  // these and not at avOk.
  if (f.fmt || f.pb) f.Close();

  Out("Counted by replacing malloc/calloc/realloc/free/memalign in the benchmark binary (the plug-in, Vellum and "
      "libavformat all allocate through them); usable sizes.\n\n");
  Out("| measure | Ormex | libavformat |\n|---|---|---|\n");
  // libavformat's first open also frees blocks it made before the snapshot,
  // which can leave its difference below zero: no figure then.
  const int64_t avKept = int64_t(av1.liveBytes) - int64_t(av0.liveBytes);
  char avKeptCell[64];
  if (avKept >= 0)
    std::snprintf(avKeptCell, sizeof avKeptCell, "%.1f KiB", avKept / 1024.0);
  else
    std::snprintf(avKeptCell, sizeof avKeptCell, "n/a");
  Out("| heap kept by one open file (after open) | %.1f KiB | %s (after open + find_stream_info) |\n",
      kept / 1024.0, avKeptCell);
  Out("| heap peak during open | %.1f KiB | %.1f KiB |\n", (opened.peakBytes - before.liveBytes) / 1024.0,
      (av1.peakBytes - av0.liveBytes) / 1024.0);
  Out("| allocations during open | %" PRIu64 " | %" PRIu64 " |\n", opened.calls - before.calls, av1.calls - av0.calls);
  Out("| heap peak of `GetFileInfo` | %.1f KiB | |\n", (pi1.peakBytes - pi0.liveBytes) / 1024.0);
  Out("| allocations per delivered unit after the first 1000 | %.6f (%" PRIu64 " in %" PRId64
      " packets) | %.3f per frame |\n",
      perPacket, drained.calls - warm.calls, n - kWarm,
      frames > 1000 ? double(av2.calls - avWarmCalls) / double(frames - 1000) : -1.0);
  Out("| heap left after close | %" PRId64 " bytes | |\n", closed.liveBytes - before.liveBytes);
  Target("no allocation per delivered packet", Fmt("%" PRIu64 " in %" PRId64 " packets", drained.calls - warm.calls, n - kWarm),
         drained.calls == warm.calls);
  Target("plug-in heap <= 100 KiB per open file (kept after open; peak during open)",
         Fmt("%.1f KiB; %.1f KiB", kept / 1024.0, (opened.peakBytes - before.liveBytes) / 1024.0), kept <= 100 * 1024);
  Out("\nTargets: 0 allocations per packet: %s; heap <= 100 KiB per open file: %s\n",
      Verdict(drained.calls == warm.calls), Verdict(kept <= 100 * 1024));
}

void MeasureRss(Context& c) {
  Out("\n## Peak RSS of a probe process (%s)\n\n", c.big.path.c_str());
  Out("| process | peak RSS KiB |\n|---|---|\n");
  // ChildRss reports failure as -1, and a tool that was not run keeps -1 too; both show as n/a.
  auto cell = [](long kb) { return kb < 0 ? std::string("n/a") : Fmt("%ld", kb); };
  const std::string self = SelfPath();
  // This binary is started again for each library, so neither probe's peak includes the other's.
  // The plug-in path is passed along because the new process does not inherit g_cfg.
  const long oursChild = ChildRss({self, "--rss-child", "ormex", c.big.path, "--plugin", g_cfg.plugin});
  const long avChild = ChildRss({self, "--rss-child", "lavf", c.big.path});
  long tool = -1;
  // A tool that is not configured or not executable is skipped before any fork.
  if (!g_cfg.tool.empty() && access(g_cfg.tool.c_str(), X_OK) == 0) tool = ChildRss({g_cfg.tool, "info", c.big.path});
  const long ffprobe = access("/usr/bin/ffprobe", X_OK) == 0 ? ChildRss({"/usr/bin/ffprobe", c.big.path}) : -1;
  Out("| `ormex info FILE` (host tool, 32-bit) | %s |\n", cell(tool).c_str());
  Out("| `ffprobe FILE` (Debian ffmpeg, 64-bit) | %s |\n", cell(ffprobe).c_str());
  Out("| 32-bit child of this benchmark: dlopen + `GetFileInfo` on the tool's file HostIo | %s |\n", cell(oursChild).c_str());
  Out("| 32-bit child of this benchmark: libavformat open + find_stream_info on the file | %s |\n",
      cell(avChild).c_str());
  if (tool > 0 && ffprobe > 0) Out("\nRatio ffprobe / ormex info: %.2fx\n", double(ffprobe) / double(tool));
}

// The child of MeasureRss: probes one file from disk and exits.
int RssChild(const std::string& kind, const std::string& path) {
  // Any kind other than "ormex" takes the libavformat branch. The return value matters to the
  // parent: ChildRss uses the peak only when the exit status is 0.
  if (kind == "ormex") {
    Plugin pl;
    if (!OpenPlugin(g_cfg.plugin, &pl)) return 1;
    tool::FileReader file;
    // Open returns a string that is empty on success.
    if (!file.Open(path).empty()) return 1;
    MediaFileInfo* info = pl.fileInfo->getFileInfo(file.io());
    if (!info) return 1;
    pl.mfiRelease(info);
    return 0;
  }
  AVFormatContext* fmt = nullptr;
  // The format is given, so libavformat does not have to guess it. On failure avformat_open_input
  // frees the context itself, so there is nothing to close here.
  if (avformat_open_input(&fmt, path.c_str(), av_find_input_format("mpegts"), nullptr) < 0) return 1;
  // The result is held in rc so that the context is closed on both outcomes.
  const int rc = avformat_find_stream_info(fmt, nullptr);
  avformat_close_input(&fmt);
  return rc < 0 ? 1 : 0;
}

}  // namespace ormex::bench
