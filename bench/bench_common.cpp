// SPDX-License-Identifier: LGPL-2.1-or-later
// Timing, the configuration, the inputs, the plug-in and libavformat.
#include "bench/bench.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace ormex::bench {

Config g_cfg;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

Stats Summarise(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.n = int(v.size());
  s.min = v.front();
  s.max = v.back();
  s.median = v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
  return s;
}

// Runs fn warmup + reps times; returns the timed seconds of the last reps.
// fn returns false when the run failed (the measure is then reported n/a).
Stats Repeat(const std::function<bool(double*)>& fn) {
  std::vector<double> times;
  for (int i = 0; i < g_cfg.warmup + g_cfg.reps; ++i) {
    double t = 0;
    if (!fn(&t)) return Stats{};
    if (i >= g_cfg.warmup) times.push_back(t);
  }
  return Summarise(times);
}

bool MapFile(const std::string& path, Mapped* m) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
    ::close(fd);
    return false;
  }
  void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return false;
  m->data = static_cast<const uint8_t*>(p);
  m->size = st.st_size;
  m->path = path;
  // Touch every page so that neither side pays for faults.
  volatile uint32_t sum = 0;
  for (int64_t i = 0; i < m->size; i += 4096) sum += m->data[i];
  return true;
}

bool OpenPlugin(const std::string& path, Plugin* p) {
  const std::string error = tool::LoadPlugin(path, p);
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  return error.empty();
}

test::MemoryIo MemoryFile(const Mapped& m) {
  test::MemoryIo io(m.data, size_t(m.size));
  io.recordCalls = false;
  return io;
}

StreamIds FirstStreams(const MediaFileInfo* info) {
  StreamIds ids;
  if (!info) return ids;
  ids.duration = info->duration;
  for (int32_t p = 0; p < info->programCount; ++p) {
    const ProgramInfo& prog = info->programs[p];
    if (ids.video < 0 && prog.videoStreamCount > 0) ids.video = int32_t(prog.videoStreams[0].pid);
    if (ids.audio < 0 && prog.audioStreamCount > 0) ids.audio = int32_t(prog.audioStreams[0].pid);
  }
  return ids;
}

// Reads every packet (mode 0) or one PID's (mode 1). Returns the count.
int64_t DrainOurs(const Plugin& pl, Demuxer* d, int32_t mode, int32_t pid, uint8_t* buffer) {
  PacketRecord r{};
  r.buffer = buffer;
  r.pid = pid;
  int64_t n = 0;
  while (pl.demux->readPacket(d, &r, mode)) {
    ++n;
    Keep(r);
    r.pid = pid;
  }
  return n;
}

int64_t DrainAv(AVFormatContext* fmt, AVPacket* pkt, int64_t* bytes) {
  int64_t n = 0;
  while (av_read_frame(fmt, pkt) >= 0) {
    ++n;
    *bytes += pkt->size;
    av_packet_unref(pkt);
  }
  return n;
}

}  // namespace ormex::bench
