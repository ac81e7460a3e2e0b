// Writes the seed corpora: small files made with the test writer (every unit
// size, junk, several programs, VC-1, PES-only streams, broken headers) and
// the given sample files, laid out as each target reads its input.
//   ormex_fuzz_seeds OUTDIR [SAMPLE...]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "tests/support/ts_writer.h"

using namespace ormex::test;

namespace {

constexpr size_t kMaxFile = 1 << 20;  // the fuzzers' -max_len

Bytes H264Payload() { return {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0, 0x47}; }
Bytes AdtsPayload() { return {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21, 0x00, 0x49, 0x90, 0x02}; }
Bytes Vc1Payload() {
  return {0, 0, 1, 0x0F, 0xCA, 0x86, 0x13, 0xF0, 0xEF, 0x88, 0x80, 0, 0, 1, 0x0E, 0x48, 0xC4, 0, 0, 1, 0x0D, 0x10};
}

// Video and audio with rising time stamps, nulls between.
void Timed(TsWriter& w, uint16_t video, uint16_t audio, int frames, uint64_t firstPts, const Bytes& vpayload) {
  for (int i = 0; i < frames; ++i) {
    PesFields v;
    v.streamId = 0xE0;
    v.pts = firstPts + uint64_t(i) * 3600 + 3600;
    v.dts = firstPts + uint64_t(i) * 3600;
    w.Pes(video, v, vpayload);
    PesFields a;
    a.streamId = 0xC0;
    a.pts = firstPts + uint64_t(i) * 1920;
    a.bounded = true;
    w.Pes(audio, a, AdtsPayload());
    w.Null();
  }
}

Bytes Simple(int unit, int frames, uint64_t firstPts = 900000) {
  TsWriter w(unit);
  WritePsi(w, {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}});
  Timed(w, 0x101, 0x102, frames, firstPts, H264Payload());
  return w.bytes();
}

std::vector<std::pair<std::string, Bytes>> WriterFiles() {
  std::vector<std::pair<std::string, Bytes>> files;
  files.push_back({"h264_aac_188", Simple(188, 40)});
  files.push_back({"h264_aac_192", Simple(192, 40)});
  files.push_back({"h264_aac_204", Simple(204, 40)});
  files.push_back({"wrapping_pts", Simple(188, 40, 0x1FFFFFFFFull - 30000)});
  {
    TsWriter w;
    w.Junk(333, 0x47);
    WritePsi(w, {{0xEA, 0x101, {}}, {0x81, 0x102, {0x05, 0x04, 'A', 'C', '-', '3'}}});
    Timed(w, 0x101, 0x102, 30, 5000, Vc1Payload());
    files.push_back({"vc1_ac3_junk", w.bytes()});
  }
  {
    TsWriter w;
    w.Pat({{1, 0x100}, {2, 0x200}, {3, 0x300}});
    w.Pmt(0x100, 1, 0x101, {{0x02, 0x101, {}}, {0x04, 0x102, {}}});
    w.Pmt(0x200, 2, 0x201, {{0x1B, 0x201, {}}, {0x0F, 0x202, {}}});
    w.Pmt(0x300, 3, 0x101, {{0x1B, 0x101, {}}, {0x06, 0x302, {0x6A, 0x00}}});
    Timed(w, 0x101, 0x102, 15, 1000, {0, 0, 1, 0xB3, 0x16, 0x00, 0xF0, 0x15, 0xFF, 0xFF, 0xE0, 0x18});
    Timed(w, 0x201, 0x202, 15, 2000, H264Payload());
    files.push_back({"three_programs_shared_pid", w.bytes()});
  }
  {
    // No PSI at all: the PES scan alone.
    TsWriter w;
    Timed(w, 0x44, 0x45, 40, 100, H264Payload());
    files.push_back({"pes_only", w.bytes()});
  }
  {
    TsWriter w;
    WritePsi(w, {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}});
    for (int i = 0; i < 20; ++i) {
      PesFields v;
      v.pts = 0xFFFFFFFFull;
      v.extraHeaderBytes = 240;
      w.Pes(0x101, v, H264Payload());
      w.Packet(0x102, true, {0, 0, 1, 0xC0, 0, 0, 0x80, 0xFF, 0xFF}, 100);
      w.Junk(50, 0x47);
    }
    files.push_back({"broken_headers", w.bytes()});
  }
  return files;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() > kMaxFile) b.resize(kMaxFile);
  return b;
}

bool Write(const std::string& path, const Bytes& prefix, const Bytes& body) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(prefix.data()), std::streamsize(prefix.size()));
  out.write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
  return bool(out);
}

// Demuxer scripts: 8-byte ops (code, arg, six value bytes).
std::vector<Bytes> Scripts() {
  auto op = [](uint8_t code, uint8_t arg, int64_t v) {
    Bytes b{code, arg};
    for (int i = 0; i < 6; ++i) b.push_back(uint8_t(uint64_t(v) >> (8 * i)));
    return b;
  };
  std::vector<Bytes> ops = {
      op(0, 63, 0),        op(1, 0, int64_t(20) << 40), op(2, 0, 30),        op(0, 10, 0),
      op(3, 0, 10000000),  op(1, 1, int64_t(5) << 40),  op(4, 0, 0),         op(4, 1, 0),
      op(2, 0, -5),        op(0, 5, 0),                 op(3, 1, 400000000), op(0, 5, 0),
      op(5, 1, 0),         op(6, 6, 0),                 op(7, 0, int64_t(2) << 32), op(2, 0x80, 0),
  };
  Bytes all{uint8_t(ops.size())};
  for (const Bytes& o : ops) all.insert(all.end(), o.begin(), o.end());
  Bytes reads{2};
  for (const Bytes& o : {op(0, 63, 0), op(0, 63, 0)}) reads.insert(reads.end(), o.begin(), o.end());
  return {all, reads};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [SAMPLE...]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  std::vector<std::pair<std::string, Bytes>> files = WriterFiles();
  for (int i = 2; i < argc; ++i) {
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    files.push_back({"sample_" + name, ReadFile(argv[i])});
  }
  const std::vector<Bytes> scripts = Scripts();
  bool ok = true;
  for (const char* dir : {"probe_fuzzer", "demux_fuzzer", "pes_sync_fuzzer"})
    ok = std::system(("mkdir -p '" + out + "/" + dir + "'").c_str()) == 0 && ok;
  for (const auto& [name, bytes] : files) {
    ok = Write(out + "/probe_fuzzer/" + name, {}, bytes) && ok;
    for (size_t s = 0; s < scripts.size(); ++s)
      ok = Write(out + "/demux_fuzzer/" + name + "_" + std::to_string(s), scripts[s], bytes) && ok;
    // The parser and searches work on a few packets.
    Bytes head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 4096));
    ok = Write(out + "/pes_sync_fuzzer/" + name, {184, 180, 4, 0, 0x80, 0, 1, 1}, head) && ok;
  }
  if (!ok) std::fprintf(stderr, "%s: could not write the seeds\n", argv[0]);
  return ok ? 0 : 1;
}
