// SPDX-License-Identifier: LGPL-2.1-or-later
// What the parts of ormex_bench share: timing, the configuration, the
// Markdown report, the inputs, the plug-in loaded through the host tool's
// loader, libavformat over the same bytes, and the measures each part runs.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <ormex/plugin.h>

#include "bench/bench_io.h"
#include "tests/support/memory_io.h"
#include "tool/plugin_host.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace ormex::bench {

// ---------------------------------------------------------------- timing

double Now();

template <typename T>
inline void Keep(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

struct Stats {
  double median = 0, min = 0, max = 0;
  int n = 0;
};

Stats Summarise(std::vector<double> v);

struct Config {
  std::string input;
  std::string samples;
  std::string plugin = ORMEX_PLUGIN_PATH;
  std::string tool = ORMEX_TOOL_PATH;
  std::string out;
  int reps = 5;
  int warmup = 1;
  int seeks = 50;
  std::string only;  // profiling: run just one measure (ours-delivery, ours-fileio, ours-seek, ours-probe)
  std::string baselineLabel;
  std::string baseline;  // an earlier build of the plug-in, measured beside this one
  std::string mpeg2;     // an MPEG-2 + MP2 file from ffmpeg's muxer
  std::string ffmpeg = "/usr/bin/ffmpeg";
  std::string ffprobe = "/usr/bin/ffprobe";
  int pairRuns = 11;
  bool toolOnly = false;  // just the whole-process pair of the host tool and ffmpeg
};

extern Config g_cfg;

// Runs fn warmup + reps times; returns the timed seconds of the last reps.
// fn returns false when the run failed (the measure is then reported n/a).
Stats Repeat(const std::function<bool(double*)>& fn);

// ---------------------------------------------------------------- report

extern std::string g_md;
extern size_t g_summaryAt;  // where the table of targets goes

// Appends to the report (and echoes to standard error).
void Out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "median (min-max)" of a rate derived from times: work / t.
std::string RateCell(const Stats& s, double work, double scale, const char* f = "%.1f");
std::string TimeCell(const Stats& s);
std::string Ratio(double ours, double theirs, const char* f = "%.2fx");
const char* Verdict(bool ok);
// A row of the summary table at the top: goal, measured, verdict.
void Target(const std::string& goal, const std::string& measured, bool ok);
// The machine, the build and the repetitions.
void Machine();
// Puts the summary table in its place.
void WriteOut();

// ---------------------------------------------------------------- inputs

struct Mapped {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  std::string path;
};

bool MapFile(const std::string& path, Mapped* m);

// The in-memory HostIo over a mapped file: no copy, calls counted only.
test::MemoryIo MemoryFile(const Mapped& m);

// ---------------------------------------------------------------- plug-in

using Plugin = tool::Plugin;

// The host tool's loader; false (with the reason on standard error) when
// the plug-in cannot be loaded.
bool OpenPlugin(const std::string& path, Plugin* p);

struct StreamIds {
  int32_t video = -1, audio = -1;
  double duration = 0;
};

StreamIds FirstStreams(const MediaFileInfo* info);

// Reads every packet (mode 0) or one PID's (mode 1). Returns the count.
int64_t DrainOurs(const Plugin& pl, Demuxer* d, int32_t mode, int32_t pid, uint8_t* buffer);

// ---------------------------------------------------------------- libavformat

struct AvFile {
  MemSource src;
  AVIOContext* pb = nullptr;
  AVFormatContext* fmt = nullptr;

  bool Open(const Mapped& m, bool findInfo) {
    src = MemSource{m.data, m.size, 0};
    pb = NewMemAvio(&src);
    if (!pb) return false;
    fmt = avformat_alloc_context();
    fmt->pb = pb;
    if (avformat_open_input(&fmt, nullptr, av_find_input_format("mpegts"), nullptr) < 0) {
      fmt = nullptr;
      return false;
    }
    return !findInfo || avformat_find_stream_info(fmt, nullptr) >= 0;
  }
  void Close() {
    avformat_close_input(&fmt);
    FreeMemAvio(&pb);
  }
  int StreamOfPid(int pid) const {
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
      if (fmt->streams[i]->id == pid) return int(i);
    return -1;
  }
};

int64_t DrainAv(AVFormatContext* fmt, AVPacket* pkt, int64_t* bytes);

// ---------------------------------------------------------------- measures

struct Context {
  Plugin pl;
  Mapped big;
  StreamIds ids;
  int64_t tsPackets = 0;
  double memcpy188 = 0;    // bytes/s
  double memcpyLarge = 0;  // bytes/s
};

// delivery.cpp
void MeasureMemcpy(Context& c);
struct Delivery {
  Stats ours, theirs;
  int64_t oursPackets = 0, theirFrames = 0, theirBytes = 0;
};

Delivery MeasureDelivery(Context& c, bool singlePid);
Stats MeasureFileIo(Context& c);
void ReportDelivery(Context& c, const Delivery& all, const Delivery& one, const Stats& fileIo);
struct DeliveryRound {
  std::string name;
  int64_t size = 0, tsPackets = 0, packets = 0, frames = 0;
  Stats now, base, av;
};

DeliveryRound MeasureDeliveryRound(const Context& c, const Plugin* base, const Mapped& m);
void ReportDeliveryRounds(const std::vector<DeliveryRound>& rounds, bool haveBase, bool haveMpeg2);

// probe_floor.cpp
struct ProbeRound {
  std::string name;
  Stats now, base, floor, av;
  size_t calls = 0, reads = 0;
  bool sameCalls = true;  // the baseline build made the very same host calls
  bool avTarget = true;   // counts for the target against libavformat
  std::string nowDur, avDur;
};

ProbeRound MeasureProbeRound(const Context& c, const Plugin* base, const Mapped& m);
void ReportProbeRounds(const std::vector<ProbeRound>& rows, bool haveBase);

// seek.cpp
void MeasureSeek(Context& c);

// tool_pair.cpp
void MeasureToolPair(const std::string& file);

// memory.cpp
void MeasureMemory(Context& c);
void MeasureRss(Context& c);
// The child of MeasureRss: probes one file from disk and exits.
int RssChild(const std::string& kind, const std::string& path);

}  // namespace ormex::bench
