// SPDX-License-Identifier: LGPL-2.1-or-later
// What the probe reads beside its phases on files whose time stamps jump:
// a generated file with joints against the same file without them, its
// extra host reads and seeks, and how far the described duration lies from
// the timeline the demuxer delivers. Prints a Markdown section.
//   ormex_joint_cost [--smoke]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>
#include "probe/probe.h"
#include "tests/support/ts_writer.h"

using namespace ormex;

namespace {

constexpr int kPacket = 188;
constexpr uint16_t kVideo = 0x101, kAudio = 0x102;
constexpr uint64_t kFrameTicks = 3600;  // 25 frames a second
constexpr uint64_t kClock = uint64_t(1) << 33;

// A file computed from the position: PAT and PMT, then per frame a video
// PES start, an audio PES start and null packets. The frames run in
// segments, each on its own clock.
class JointFile {
 public:
  JointFile(int64_t frames, int packetsPerFrame, int joints) : frames_(frames), per_(packetsPerFrame) {
    test::TsWriter w;
    test::WritePsi(w, {{0x1B, kVideo, {}}, {0x0F, kAudio, {}}}, kVideo);
    psi_ = w.bytes();
    // Joints evenly spread; their clocks forward by up to an hour, back,
    // and one segment that crosses 2^33.
    uint64_t base = 900000;
    segments_.push_back({0, base});
    for (int j = 1; j <= joints; ++j) {
      const int64_t at = frames * j / (joints + 1);
      switch (j % 4) {
        case 1: base = (base + 3600 * 90000ull * (1 + j % 3)) % kClock; break;
        case 2: base = (base + 50000ull * 90000) % kClock; break;  // an advert's clock
        case 3: base = kClock - 90000ull * 2; break;  // crosses 2^33 two seconds in
        default: base = 90000ull * (j % 5); break;  // a restart
      }
      segments_.push_back({at, base});
    }
  }

  int64_t packets() const { return 2 + frames_ * per_; }
  // Joints the continuity step meets: one per segment, and the wrap inside
  // each segment that crosses 2^33.
  int jointsBuilt() const {
    int n = int(segments_.size()) - 1;
    for (size_t s = 0; s < segments_.size(); ++s) {
      const int64_t end = s + 1 < segments_.size() ? segments_[s + 1].first : frames_;
      if (segments_[s].second + uint64_t(end - segments_[s].first) * kFrameTicks > kClock) ++n;
    }
    return n;
  }
  int64_t size() const { return packets() * kPacket; }
  double playedSeconds() const { return double(frames_ - 1) * 0.04; }

  void Packet(int64_t index, uint8_t* out) const {
    if (index < 2) {
      std::memcpy(out, psi_.data() + index * kPacket, kPacket);
      return;
    }
    const int64_t frame = (index - 2) / per_;
    const int slot = int((index - 2) % per_);
    std::memset(out, 0xFF, kPacket);
    if (slot >= 2) {  // a null packet
      out[0] = 0x47, out[1] = 0x1F, out[2] = 0xFF, out[3] = 0x10;
      return;
    }
    const uint16_t pid = slot == 0 ? kVideo : kAudio;
    const uint8_t cc = uint8_t(frame & 0x0F);
    out[0] = 0x47, out[1] = uint8_t(0x40 | (pid >> 8)), out[2] = uint8_t(pid & 0xFF), out[3] = uint8_t(0x10 | cc);
    const uint8_t pes[] = {0, 0, 1, uint8_t(slot == 0 ? 0xE0 : 0xC0), 0, 0, 0x80, 0x80, 5};
    std::memcpy(out + 4, pes, sizeof pes);
    test::PutTimestamp(out + 4 + sizeof pes, 0x2, PtsOf(frame));
  }

 private:
  uint64_t PtsOf(int64_t frame) const {
    size_t s = 0;
    while (s + 1 < segments_.size() && segments_[s + 1].first <= frame) ++s;
    return (segments_[s].second + uint64_t(frame - segments_[s].first) * kFrameTicks) % kClock;
  }

  int64_t frames_;
  int per_;
  std::vector<std::pair<int64_t, uint64_t>> segments_;
  test::Bytes psi_;
};

struct Io {
  const JointFile* file;
  int64_t pos = 0;
  int64_t reads = 0, seeks = 0;

  static int32_t ORMEX_CDECL Read(void* h, void* buffer, int32_t size) {
    Io& io = *static_cast<Io*>(h);
    ++io.reads;
    uint8_t packet[kPacket];
    int32_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < size && io.pos < io.file->size()) {
      io.file->Packet(io.pos / kPacket, packet);
      const int32_t at = int32_t(io.pos % kPacket);
      const int32_t n = std::min<int32_t>(kPacket - at, size - done);
      std::memcpy(out + done, packet + at, size_t(n));
      done += n;
      io.pos += n;
    }
    return done;
  }
  static int32_t ORMEX_CDECL Seek(void* h, int64_t offset, int32_t origin) {
    Io& io = *static_cast<Io*>(h);
    ++io.seeks;
    const int64_t to = origin == 0 ? offset : origin == 1 ? io.pos + offset : io.file->size() + offset;
    if (to < 0) return -1;
    io.pos = to;
    return 0;
  }
  static int64_t ORMEX_CDECL Tell(void* h) { return static_cast<Io*>(h)->pos; }
  static int64_t ORMEX_CDECL Size(void* h) { return static_cast<Io*>(h)->file->size(); }
  static int32_t ORMEX_CDECL Mode(void*, int32_t) { return 0; }

  HostIo host() {
    HostIo h{};
    h.handle = this;
    h.read = &Read;
    h.seek = &Seek;
    h.tell = &Tell;
    h.size = &Size;
    h.setReadMode = &Mode;
    return h;
  }
};

int32_t ORMEX_CDECL Inspect(uint32_t, PacketRecord* packet, CodecState*, void*, int32_t* bitRate, uint32_t) {
  if (packet && bitRate) *bitRate = 1000000;
  return 0;
}
void ORMEX_CDECL Log(const char16_t*) {}

struct Probed {
  int64_t reads, seeks;
  double duration;
  size_t joints, open;
  double ms;
};

Probed Probe(const JointFile& file) {
  Io io{&file};
  const ProbeServices services{&Inspect, &Inspect, &Log};
  JointTable table;
  const auto t0 = std::chrono::steady_clock::now();
  MediaFileInfo* info = ProbeFileWith(io.host(), nullptr, nullptr, services, &table);
  const auto t1 = std::chrono::steady_clock::now();
  Probed p{io.reads, io.seeks, info ? info->duration : -1.0, 0, 0,
           std::chrono::duration<double, std::milli>(t1 - t0).count()};
  for (const ProgramTimeline& t : table.programs) {
    p.joints += t.joints.size();
    p.open += t.open.size();
  }
  MFIRelease(info);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  // The plug-in prints every PAT and PMT it decodes; the table goes to the
  // standard output as it was.
  std::fflush(stdout);
  const int table = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  FILE* out = fdopen(table, "w");
  struct Row {
    const char* what;
    int64_t frames;
    int perFrame;
    int joints;
  };
  // 1 h at 25 frames/s; about 4 GB in 5 h. The smoke run takes a tenth.
  const Row rows[] = {{"1 h, 20 joints", 90000, 50, 20}, {"4 GB, 460 joints", 457000, 50, 460}};
  std::fprintf(out, "## Probe: extra reads and seeks on files whose time stamps jump\n\n");
  std::fprintf(out, "Generated files (188-byte packets; per frame at 25 frames/s a video and an audio PES start and 48 "
              "null packets; joints evenly spread, forward by hours, back, across 2^33 and onto an advert clock), "
              "probed with a stand-in codec manager, their bytes computed in memory (so the probe ms say nothing of a disk). Extra = this file's host calls minus the same file's "
              "without joints. Budget: min(2^18, packets / 4) reads and 4096 seeks.\n\n");
  std::fprintf(out, "| file | packets | joints found | open | extra reads | read budget | extra seeks | duration error | probe ms |\n");
  std::fprintf(out, "|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    const int64_t frames = smoke ? r.frames / 10 : r.frames;
    const int joints = smoke ? r.joints / 10 : r.joints;
    const JointFile with(frames, r.perFrame, joints), without(frames, r.perFrame, 0);
    const Probed a = Probe(with), b = Probe(without);
    const double error = std::fabs(a.duration - with.playedSeconds());
    const int64_t budget = std::min<int64_t>(int64_t(1) << 18, with.packets() / 4);
    std::fprintf(out, "| %s%s | %lld | %zu of %d | %zu | %lld | %lld | %lld | %.3f s (%.3f %%) | %.0f |\n", r.what,
                smoke ? " (smoke: a tenth)" : "", (long long)with.packets(), a.joints, with.jointsBuilt(), a.open,
                (long long)(a.reads - b.reads), (long long)budget, (long long)(a.seeks - b.seeks), error,
                100.0 * error / with.playedSeconds(), a.ms);
  }
  std::fclose(out);
  return 0;
}
