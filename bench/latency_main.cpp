// SPDX-License-Identifier: LGPL-2.1-or-later
// ormex_latency: the worst single call of each operation on damaged files,
// over the host tool's file HostIo, beside the replay of that call's own
// host calls (the same reads, seeks, tells, sizes and read-mode calls, from
// the same position, with nothing in between). A player has about 40 ms per
// video frame for a call.
//
//   ormex_latency [--plugin LIB] [--label TEXT] [--data-dir DIR] [--size MIB] [--out FILE]
//
// The files are written into the data folder when missing. The plug-in is
// loaded with dlopen, as a host does; run the program once per build to
// compare builds.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ormex/media_info.h>
#include <ormex/plugin.h>

#include "bench/latency_files.h"
#include "tool/io/file_io.h"

namespace ormex::bench {
namespace {

struct HostCall {
  enum Op : uint8_t { Read, Seek, Tell, Size, SetReadMode } op;
  int32_t value;   // read: bytes asked for; seek: origin; setReadMode: mode
  int64_t offset;  // seek: offset
};

// Passes every call on to the file and records it; the record is started
// afresh for each timed call.
class Recorder {
 public:
  // Room for the calls of a call that reads a gigabyte in packet units,
  // touched once here so that no timed call pays for the pages.
  explicit Recorder(HostIo inner) : inner_(inner) {
    calls_.resize(size_t(6) << 20);
    calls_.clear();
  }
  HostIo io() {
    HostIo io{};
    io.handle = this;
    io.read = &ReadFn;
    io.seek = &SeekFn;
    io.tell = &TellFn;
    io.size = &SizeFn;
    io.setReadMode = &ModeFn;
    return io;
  }
  std::vector<HostCall>& calls() { return calls_; }
  int64_t bytesRead = 0;

 private:
  static Recorder& Self(void* h) { return *static_cast<Recorder*>(h); }
  static int32_t ORMEX_CDECL ReadFn(void* h, void* b, int32_t n) {
    Recorder& r = Self(h);
    r.calls_.push_back({HostCall::Read, n, 0});
    const int32_t got = r.inner_.read(r.inner_.handle, b, n);
    if (got > 0) r.bytesRead += got;
    return got;
  }
  static int32_t ORMEX_CDECL SeekFn(void* h, int64_t offset, int32_t origin) {
    Recorder& r = Self(h);
    r.calls_.push_back({HostCall::Seek, origin, offset});
    return r.inner_.seek(r.inner_.handle, offset, origin);
  }
  static int64_t ORMEX_CDECL TellFn(void* h) {
    Recorder& r = Self(h);
    r.calls_.push_back({HostCall::Tell, 0, 0});
    return r.inner_.tell(r.inner_.handle);
  }
  static int64_t ORMEX_CDECL SizeFn(void* h) {
    Recorder& r = Self(h);
    r.calls_.push_back({HostCall::Size, 0, 0});
    return r.inner_.size(r.inner_.handle);
  }
  static int32_t ORMEX_CDECL ModeFn(void* h, int32_t mode) {
    Recorder& r = Self(h);
    r.calls_.push_back({HostCall::SetReadMode, mode, 0});
    return r.inner_.setReadMode(r.inner_.handle, mode);
  }
  HostIo inner_;
  std::vector<HostCall> calls_;
};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Plugin {
  void* lib = nullptr;
  const DemuxDescriptor* demux = nullptr;
  const FileInfoDescriptor* info = nullptr;
  void(ORMEX_CDECL* release)(MediaFileInfo*) = nullptr;
  void(ORMEX_CDECL* freeExtra)(ExtraData*) = nullptr;
};

bool Load(const std::string& path, Plugin* p) {
  p->lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!p->lib) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return false;
  }
  auto demux = reinterpret_cast<GetDemuxInfoArrayFn>(dlsym(p->lib, "GetDemuxInfoArray"));
  auto info = reinterpret_cast<GetFileInfoSupportFn>(dlsym(p->lib, "GetFileInfoSupport"));
  p->release = reinterpret_cast<void(ORMEX_CDECL*)(MediaFileInfo*)>(dlsym(p->lib, "MFIRelease"));
  p->freeExtra = reinterpret_cast<void(ORMEX_CDECL*)(ExtraData*)>(dlsym(p->lib, "FreeExtraData"));
  if (!demux || !info || !p->release) return false;
  p->demux = demux();
  p->info = info();
  return p->demux && p->info;
}

// The worst call of one operation: its time, its host calls, where the file
// stood when it began, and the replay of those calls.
struct Worst {
  double seconds = -1;
  std::vector<HostCall> calls;
  int64_t startPosition = 0;
  int64_t bytes = 0;
  int32_t startMode = 0;
  double replay = 0;
  int64_t count = 0;   // calls of the operation measured
  int64_t index = -1;  // of the worst call among them
  double fastest = 1e30;  // of all calls (for an operation repeated as it is)
};

class Session {
 public:
  explicit Session(tool::FileReader& file) : file_(file), rec_(file.io()) {}
  HostIo io() { return rec_.io(); }

  // Times op as one call and keeps it when it is the worst so far.
  template <typename Op>
  auto Time(Worst& worst, Op op) {
    rec_.calls().clear();
    rec_.bytesRead = 0;
    const int64_t start = file_.Tell();
    const int32_t mode = file_.readMode();
    const double t0 = Now();
    auto result = op();
    const double t = Now() - t0;
    worst.fastest = std::min(worst.fastest, t);
    if (t > worst.seconds) {
      worst.index = worst.count;
      worst.seconds = t;
      worst.calls = rec_.calls();
      worst.startPosition = start;
      worst.startMode = mode;
      worst.bytes = rec_.bytesRead;
    }
    ++worst.count;
    return result;
  }

  // Times the worst call again, made the same way from the same state: its
  // time is the fastest of all tries, as the replay's is, so that neither
  // side of the comparison carries a stall of the machine.
  template <typename Op>
  void Retime(Worst& worst, Op op) {
    rec_.calls().clear();
    const double t0 = Now();
    op();
    worst.seconds = std::min(worst.seconds, Now() - t0);
  }

  // Makes the worst call's host calls again from where it began, through
  // the same recorder; the best of three.
  void Replay(Worst& worst) {
    if (worst.seconds < 0) return;
    std::vector<uint8_t> scratch(1 << 20);
    HostIo io = rec_.io();
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
      const int64_t pos = file_.Tell();
      const int32_t mode = file_.readMode();
      file_.Seek(worst.startPosition, 0);
      file_.SetReadMode(worst.startMode);
      rec_.calls().clear();
      const double t0 = Now();
      for (const HostCall& c : worst.calls) {
        switch (c.op) {
          case HostCall::Read:
            io.read(io.handle, scratch.data(), std::min<int32_t>(c.value, int32_t(scratch.size())));
            break;
          case HostCall::Seek: io.seek(io.handle, c.offset, c.value); break;
          case HostCall::Tell: io.tell(io.handle); break;
          case HostCall::Size: io.size(io.handle); break;
          case HostCall::SetReadMode: io.setReadMode(io.handle, c.value); break;
        }
      }
      best = std::min(best, Now() - t0);
      file_.Seek(pos, 0);
      file_.SetReadMode(mode);
    }
    worst.replay = best;
  }

 private:
  tool::FileReader& file_;
  Recorder rec_;
};

struct Row {
  std::string file, op;
  Worst worst;
};

size_t CountOf(const std::vector<HostCall>& calls, HostCall::Op op) {
  return size_t(std::count_if(calls.begin(), calls.end(), [op](const HostCall& c) { return c.op == op; }));
}

// Every operation once or more on one file; the worst call of each.
std::vector<Row> MeasureFile(const Plugin& pl, const std::string& path, const std::string& name) {
  std::vector<Row> rows;
  tool::FileReader file;
  if (!file.Open(path).empty()) return rows;
  Session s(file);
  auto add = [&](const char* op, Worst& w) {
    s.Replay(w);
    rows.push_back({name, op, w});
  };

  Worst info;
  MediaFileInfo* description = nullptr;
  for (int i = 0; i < 3; ++i) {
    MediaFileInfo* d = s.Time(info, [&] { return pl.info->getFileInfo(s.io()); });
    if (description) pl.release(description);
    description = d;
  }
  info.seconds = info.fastest;  // the same call three times
  add("GetFileInfo", info);
  double duration = description ? description->duration : 0;
  if (description) pl.release(description);

  Worst open;
  ::Demuxer* d = nullptr;
  for (int i = 0; i < 3; ++i) {
    ::Demuxer* x = s.Time(open, [&] { return pl.demux->open(s.io(), 0, 0, 0); });
    if (d) pl.demux->close(d);
    d = x;
  }
  open.seconds = open.fastest;
  add("DemuxOpen", open);
  if (!d) return rows;

  std::vector<uint8_t> buffer(4096);
  PacketRecord r{};
  r.buffer = buffer.data();
  Worst all;
  while (s.Time(all, [&] { return pl.demux->readPacket(d, &r, 0); })) {
  }
  pl.demux->seek(d, 0, ORMEX_SEEK_INDEX, kLatencyVideoPid);
  Worst single;
  for (;;) {
    r.pid = kLatencyVideoPid;
    if (!s.Time(single, [&] { return pl.demux->readPacket(d, &r, 1); })) break;
  }
  // Each read pass's worst call twice more, on a demuxer opened afresh and
  // brought to it untimed.
  auto retime = [&](Worst& w, int32_t mode) {
    for (int round = 0; round < 2 && w.index >= 0; ++round) {
      ::Demuxer* again = pl.demux->open(s.io(), 0, 0, 0);
      if (!again) return;
      if (mode == 1) pl.demux->seek(again, 0, ORMEX_SEEK_INDEX, kLatencyVideoPid);
      for (int64_t n = 0; n < w.index; ++n) {
        r.pid = kLatencyVideoPid;
        pl.demux->readPacket(again, &r, mode);
      }
      r.pid = kLatencyVideoPid;
      s.Retime(w, [&] { return pl.demux->readPacket(again, &r, mode); });
      pl.demux->close(again);
    }
  };
  retime(all, 0);
  retime(single, 1);
  add("DemuxReadPacket, all PIDs", all);
  add("DemuxReadPacket, video PID", single);

  Worst timeSeek, indexSeek;
  const int64_t packets = file.Size() / 188;
  for (int k = 0; k <= 20; ++k) {
    const int64_t target = int64_t(duration * 1e7 * k / 20);
    s.Time(timeSeek, [&] { return pl.demux->seek(d, target, ORMEX_SEEK_TIME, kLatencyVideoPid); });
    s.Time(indexSeek, [&] { return pl.demux->seek(d, packets * k / 20, ORMEX_SEEK_INDEX, kLatencyVideoPid); });
  }
  add("DemuxSeek by time", timeSeek);
  add("DemuxSeek by index", indexSeek);

  Worst extra;
  ExtraData* e = s.Time(extra, [&] { return pl.demux->getExtraData(d, kLatencyVideoPid); });
  if (e && pl.freeExtra) pl.freeExtra(e);
  add("DemuxGetExtraData", extra);

  Worst close;
  s.Time(close, [&] {
    pl.demux->close(d);
    return 0;
  });
  add("DemuxClose", close);
  return rows;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace
}  // namespace ormex::bench

int main(int argc, char** argv) {
  using namespace ormex::bench;
  std::string plugin = ORMEX_PLUGIN_PATH, label = "this build", dataDir = "build/bench/latency-data", out;
  double mib = 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--plugin") plugin = argv[i + 1];
    else if (a == "--label") label = argv[i + 1];
    else if (a == "--data-dir") dataDir = argv[i + 1];
    else if (a == "--size") mib = std::atof(argv[i + 1]);
    else if (a == "--out") out = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  Plugin pl;
  if (!Load(plugin, &pl)) return 1;
  mkdir(dataDir.c_str(), 0755);
  std::vector<Row> rows;
  for (const LatencyFile& f : LatencyFiles()) {
    std::string path = dataDir + "/latency_" + std::to_string(int(mib)) + "MiB_" + std::to_string(int(f.damage)) + ".ts";
    if (!Exists(path) && !WriteLatencyFile(path, f.damage, int64_t(mib * 1048576.0))) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::fprintf(stderr, "%s: %s\n", f.name, path.c_str());
    std::vector<Row> r = MeasureFile(pl, path, f.name);
    rows.insert(rows.end(), r.begin(), r.end());
  }
  std::FILE* o = out.empty() ? stdout : std::fopen(out.c_str(), "w");
  if (!o) return 1;
  std::fprintf(o, "### %s\n\n", label.c_str());
  std::fprintf(o,
               "GetFileInfo and DemuxOpen: the same call three times, the fastest. Reads: every call of a pass over "
               "the whole file (all PIDs, then the video PID from index 0), the slowest one timed twice more from "
               "the same state on a demuxer opened afresh, the fastest of its three times. Seeks: 21 targets "
               "spread over the file, the slowest. The replay is the fastest of three.\n\n");
  std::fprintf(o,
               "| file | operation | calls made | worst call ms | its host reads | its seeks | its MB read | replay of its "
               "host calls ms | worst / replay |\n|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    const Worst& w = r.worst;
    const double ratio = w.replay > 0 ? w.seconds / w.replay : 0;
    char cell[32] = "-";
    // A call of a few host calls is all overhead of its own: no ratio.
    if (ratio > 0 && w.calls.size() >= 100) std::snprintf(cell, sizeof cell, "%.2f", ratio);
    std::fprintf(o, "| %s | %s | %lld | %.3f | %zu | %zu | %.1f | %.3f | %s |\n", r.file.c_str(), r.op.c_str(),
                 static_cast<long long>(w.count), w.seconds * 1e3, CountOf(w.calls, HostCall::Read),
                 CountOf(w.calls, HostCall::Seek), double(w.bytes) / 1e6, w.replay * 1e3, cell);
  }
  if (o != stdout) std::fclose(o);
  return 0;
}
