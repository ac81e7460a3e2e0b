// SPDX-License-Identifier: LGPL-2.1-or-later
// Writes the seed corpora: small files made with the test writer (every unit
// size, junk, several programs, VC-1, PES-only streams, broken headers),
// broadcasts as they reach a file (several programs, PMT version changes,
// null padding, SI tables, time stamp splices and 33-bit wraps) clean and
// damaged, and the given sample files, laid out as each target reads its
// input.
//   ormex_fuzz_seeds OUTDIR [SAMPLE...]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "fuzz/seed_damage.h"
#include "tests/support/ts_writer.h"

using namespace ormex::test;
using ormex::fuzz::Damage;

namespace {

// 262144 bytes. ReadFile cuts the given samples to this size; the generated files do not pass
// through it.
constexpr size_t kMaxFile = 256 << 10;  // the fuzzers' -max_len

Bytes H264Payload() { return {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0, 0x47}; }
Bytes AdtsPayload() { return {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21, 0x00, 0x49, 0x90, 0x02}; }
Bytes Vc1Payload() {
  return {0, 0, 1, 0x0F, 0xCA, 0x86, 0x13, 0xF0, 0xEF, 0x88, 0x80, 0, 0, 1, 0x0E, 0x48, 0xC4, 0, 0, 1, 0x0D, 0x10};
}

// Video and audio with rising time stamps, nulls between.
void Timed(TsWriter& w, uint16_t video, uint16_t audio, int frames, uint64_t firstPts, const Bytes& vpayload) {
  // One round writes a video PES, an audio PES and a null packet. Video dts rises by 3600 and pts
  // is one step later. With firstPts 900000, round 2 gives dts 907200, pts 910800 and audio pts
  // 903840.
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

// The PSI goes out once, in front of all media. Its PIDs 0x101 and 0x102 must be the ones handed
// to Timed, or the tables would announce streams that never come.
Bytes Simple(int unit, int frames, uint64_t firstPts = 900000) {
  TsWriter w(unit);
  WritePsi(w, {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}});
  Timed(w, 0x101, 0x102, frames, firstPts, H264Payload());
  return w.bytes();
}

// A generic long-form SI section (NIT, SDT, EIT) with its CRC_32.
Bytes SiSection(uint8_t tableId, uint16_t idExtension, const Bytes& body) {
  // Bytes 1 and 2 are placeholders until the length is known.
  Bytes s{tableId, 0xF0, 0x00, uint8_t(idExtension >> 8), uint8_t(idExtension), 0xC1, 0x00, 0x00};
  s.insert(s.end(), body.begin(), body.end());
  // The length counts what follows the first three bytes, including the four CRC bytes not yet
  // appended. A 4-byte body makes s 12 bytes long, so the length is 12 - 3 + 4 = 13 and the
  // finished section has 16 bytes. It must stay below 4096 to fit its 12 bits.
  const size_t length = s.size() - 3 + 4;
  s[1] = uint8_t(0xF0 | (length >> 8));
  s[2] = uint8_t(length);
  // The CRC covers the length field, so it is computed after bytes 1 and 2 are filled in; its own
  // bytes follow, high byte first.
  const uint32_t crc = Crc32Mpeg(s.data(), s.size());
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(uint8_t(crc >> shift));
  return s;
}

void SiTables(TsWriter& w) {
  w.Psi(0x10, SiSection(0x40, 1, {0xF0, 0x00, 0xF0, 0x00}));                       // NIT, empty loops
  w.Psi(0x11, SiSection(0x42, 1, {0x00, 0x01, 0xFF, 0x00, 0x01, 0xFC, 0x80, 0x00}));  // SDT, one service
  w.Psi(0x12, SiSection(0x4E, 1, {0x00, 0x01, 0x00, 0x01, 0x00, 0x4E}));            // EIT p/f, no events
  // Written directly because SiSection would append a CRC. The length byte 5 covers the rest of
  // the 8 bytes.
  w.Psi(0x14, {0x70, 0x70, 0x05, 0xE6, 0x40, 0x12, 0x00, 0x00});                    // TDT, no CRC
}

// A payload already at or over the size comes back unchanged. Neighbouring filler bytes differ by
// 7, so the filler never holds a 00 00 01 start code, but it does hold sync bytes: index 193 gives
// 1351, whose low byte is 0x47.
Bytes Padded(Bytes payload, size_t size) {
  for (size_t i = payload.size(); i < size; ++i) payload.push_back(uint8_t(i * 7));
  return payload;
}

struct Shape {
  int unit = 188;
  int frames = 60;
  uint64_t firstPts = 900000;
  bool psi = true;
  // Time stamp jumps (90 kHz ticks) after a third and two thirds of the file.
  int64_t jumpForward = 0;
  // Added like the forward jump, so a step back must be given as a negative number.
  int64_t jumpBackward = 0;
};

// Three programs as a multiplex carries them: PSI and SI repeated, a PMT
// version change half-way (program 2's audio moves to another PID), null
// padding, 25 video frames a second.
Bytes Broadcast(const Shape& shape) {
  TsWriter w(shape.unit);
  // Program number 0 names the network PID, where SiTables puts the NIT, so it gets no PMT.
  const std::vector<Program> programs = {{0, 0x10}, {1, 0x100}, {2, 0x200}, {3, 0x300}};
  const std::vector<EsEntry> one = {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}};
  const std::vector<EsEntry> twoV0 = {{0x02, 0x201, {}}, {0x04, 0x202, {}}, {0x81, 0x203, {}}};
  const std::vector<EsEntry> twoV1 = {{0x02, 0x201, {}}, {0x04, 0x204, {}}, {0x81, 0x203, {}}};
  // PID 0x302 is announced here, but no packet is written for it.
  const std::vector<EsEntry> three = {{0xEA, 0x301, {}}, {0x06, 0x302, {0x56, 0x05, 'd', 'e', 'u', 0x09, 0x00}}};
  const Bytes h264 = Padded(H264Payload(), 700);
  const Bytes mpeg2 = Padded({0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0xFF, 0xFF, 0xE0, 0x18, 0, 0, 1, 0xB8}, 500);
  const Bytes vc1 = Padded(Vc1Payload(), 300);
  const Bytes mp2 = Padded({0xFF, 0xFD, 0xA4, 0x04}, 160);
  const Bytes ac3 = Padded({0x0B, 0x77, 0x3C, 0x8E, 0x14, 0x40}, 120);
  int64_t jump = 0;
  for (int i = 0; i < shape.frames; ++i) {
    if (shape.psi && i % 10 == 0) {
      w.Pat(programs);
      w.Pmt(0x100, 1, 0x101, one);
      // The switch to twoV1 must fall on a PSI round. With 60 frames it comes at i = 30, a
      // multiple of 10, so the new PMT precedes the first audio PES on 0x204. A frame count whose
      // half is not a multiple of 10 would move the audio before its PMT.
      w.Pmt(0x200, 2, 0x201, i < shape.frames / 2 ? twoV0 : twoV1, {}, i < shape.frames / 2 ? 0 : 1);
      w.Pmt(0x300, 3, 0x301, three);
    }
    // The offset 5 spreads the SI tables: in 60 frames they come at i = 5, 30 and 55.
    if (shape.psi && i % 25 == 5) SiTables(w);
    // The jumps add up, so the last third carries both. The splice file has +162000000 from frame
    // 20 and a net -63000000 from frame 40.
    if (i == shape.frames / 3) jump += shape.jumpForward;
    if (i == 2 * shape.frames / 3) jump += shape.jumpBackward;
    // The sum may be negative or exceed 33 bits; the mask wraps it either way. In the splice file,
    // frame 40 has 900000 - 63000000 + 144000 = -61956000, which becomes 8527978592.
    const auto ticks = [&](int64_t t) { return uint64_t(int64_t(shape.firstPts) + jump + t) & 0x1FFFFFFFFull; };
    PesFields v;
    v.streamId = 0xE0;
    v.dts = ticks(int64_t(i) * 3600);
    v.pts = ticks(int64_t(i) * 3600 + 7200);
    w.Pes(0x101, v, h264);
    PesFields a;
    a.streamId = 0xC0;
    a.bounded = true;
    // One audio PES goes with each video frame, but its step is 144 ticks shorter, so by i = 59 it
    // is 8496 ticks behind the video dts.
    a.pts = ticks(int64_t(i) * 3456);
    w.Pes(0x102, a, AdtsPayload());
    // v and a are reused for program 2; only their time stamps change, the other fields stay as
    // set above.
    v.dts = ticks(int64_t(i) * 3600 + 100);
    v.pts = ticks(int64_t(i) * 3600 + 3700);
    w.Pes(0x201, v, mpeg2);
    a.pts = ticks(int64_t(i) * 2160 + 50);
    w.Pes(i < shape.frames / 2 ? 0x202 : 0x204, a, mp2);
    PesFields p;
    p.streamId = 0xBD;
    p.bounded = true;
    p.pts = ticks(int64_t(i) * 2880 + 80);
    w.Pes(0x203, p, ac3);
    // Program 3 gets a PES every other frame, so its time stamps lie 7200 ticks apart.
    if (i % 2 == 0) {
      PesFields x;
      x.streamId = 0xFD;
      x.pts = ticks(int64_t(i) * 3600 + 20);
      w.Pes(0x301, x, vc1);
    }
    w.Null();
    if (i % 3 == 0) w.Null();
  }
  return w.bytes();
}

// Each kind of damage alone, then all of them together, on one broadcast.
void DamagedBroadcasts(std::vector<std::pair<std::string, Bytes>>& files, int unit) {
  const std::string u = "_" + std::to_string(unit);
  Shape shape;
  shape.unit = unit;
  files.push_back({"broadcast" + u, Broadcast(shape)});
  Shape wrap = shape;
  // Frame 30 has dts 0x1FFFFFFFF exactly, and frame 31 wraps to 3599. The pts runs 7200 ahead and
  // wraps two frames sooner, at frame 29.
  wrap.firstPts = 0x1FFFFFFFFull - 30 * 3600;  // the 33-bit counter wraps half-way
  files.push_back({"broadcast_wrap" + u, Broadcast(wrap)});
  Shape spliced = shape;
  spliced.jumpForward = 90000LL * 1800;  // +30 min
  spliced.jumpBackward = -90000LL * 2500;  // back to before the first splice
  const Bytes base = Broadcast(spliced);
  files.push_back({"broadcast_splices" + u, base});

  const uint32_t seed = uint32_t(unit);
  const auto damaged = [&](const std::string& name, auto apply) {
    // Each kind works on its own copy, so damage does not pile up from one file to the next.
    Bytes b = base;
    // Mixing in the name gives each kind its own seed. Since std::hash differs between standard
    // libraries, so may the damaged files.
    Damage d(unit, seed ^ uint32_t(std::hash<std::string>{}(name)));
    apply(d, b);
    files.push_back({"broadcast_" + name + u, b});
  };
  for (double rate : {1e-6, 1e-5, 1e-4}) {
    char name[32];
    // Gives names such as bits_1e-06, which become part of the file name.
    std::snprintf(name, sizeof name, "bits_%.0e", rate);
    damaged(name, [rate](Damage& d, Bytes& b) { d.BitErrors(b, rate); });
  }
  damaged("dropped", [](Damage& d, Bytes& b) { d.DropUnits(b, 0.01); });
  damaged("duplicated", [](Damage& d, Bytes& b) { d.DuplicateUnits(b, 0.01); });
  damaged("tei", [](Damage& d, Bytes& b) { d.ErrorFlags(b, 0.02); });
  damaged("scrambled", [](Damage& d, Bytes& b) { d.ScramblingBits(b, 0.05); });
  damaged("cut", [](Damage& d, Bytes& b) {
    d.Cut(b, 12345, 1001);
    // The size is read again at each step, after the earlier ones have changed it, so reordering
    // the steps changes the result.
    d.Cut(b, b.size() / 2 + 77, 50000);
    d.Truncate(b, b.size() - 777);
  });
  damaged("junk_in_front", [](Damage& d, Bytes& b) { d.JunkInFront(b, 1000); });
  damaged("all", [](Damage& d, Bytes& b) {
    d.JunkInFront(b, 333);
    d.BitErrors(b, 1e-5);
    d.DropUnits(b, 0.005);
    d.DuplicateUnits(b, 0.005);
    d.ErrorFlags(b, 0.01);
    d.ScramblingBits(b, 0.01);
    d.Cut(b, b.size() / 3 + 11, 3000);
    d.Truncate(b, b.size() - 99);
  });
}

// Each name becomes a file name in all three target directories, so names must be unique: a second
// file of the same name would replace the first.
std::vector<std::pair<std::string, Bytes>> WriterFiles() {
  std::vector<std::pair<std::string, Bytes>> files;
  files.push_back({"h264_aac_188", Simple(188, 40)});
  files.push_back({"h264_aac_192", Simple(192, 40)});
  files.push_back({"h264_aac_204", Simple(204, 40)});
  // The video pts passes the 33-bit limit in round 8, the dts in round 9 and the audio in round
  // 16.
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
    // PID 0x101 is also listed by program 1, there with stream type 0x02 and here with 0x1B.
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
      // 50 is not a multiple of the packet size, so the packets after it leave the grid of those
      // before.
      w.Junk(50, 0x47);
    }
    files.push_back({"broken_headers", w.bytes()});
  }
  // Thirteen files for each unit size.
  for (int unit : {188, 192, 204}) DamagedBroadcasts(files, unit);
  {
    // Long enough to spend the PAT search and the end scan's windows.
    Shape longer;
    longer.frames = 100;
    // This turns off the SI tables as well as the PAT and PMTs.
    longer.psi = false;
    longer.jumpForward = 90000LL * 10;
    files.push_back({"broadcast_no_psi_long", Broadcast(longer)});
  }
  return files;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The cut may fall inside a packet. A path that cannot be opened gives an empty result, not an
  // error.
  if (b.size() > kMaxFile) b.resize(kMaxFile);
  return b;
}

// The prefix is the target's control data and may be empty. If the file cannot be opened, the
// writes do nothing and the result is false.
bool Write(const std::string& path, const Bytes& prefix, const Bytes& body) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(prefix.data()), std::streamsize(prefix.size()));
  out.write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
  return bool(out);
}

// Demuxer scripts: 8-byte ops (code, arg, six value bytes).
std::vector<Bytes> Scripts() {
  // The value's low 48 bits are stored low byte first: -5 becomes FB FF FF FF FF FF, and
  // int64_t(20) << 40 sets only the last byte, to 20.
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
  // A script starts with its number of ops in one byte, so it can hold at most 255. These 16 ops
  // make 129 bytes.
  Bytes all{uint8_t(ops.size())};
  for (const Bytes& o : ops) all.insert(all.end(), o.begin(), o.end());
  // The count is written by hand here and must match the two ops appended below.
  Bytes reads{2};
  for (const Bytes& o : {op(0, 63, 0), op(0, 63, 0)}) reads.insert(reads.end(), o.begin(), o.end());
  // Reads far enough to cross a broadcast's splices, in both modes, then
  // time seeks on either side of them.
  Bytes jumps{0};
  // Keeps the count in byte 0 in step with the ops; the finished script has 31.
  const auto add = [&jumps](const Bytes& o) {
    jumps.insert(jumps.end(), o.begin(), o.end());
    ++jumps[0];
  };
  for (int i = 0; i < 12; ++i) add(op(1, uint8_t(i % 2), int64_t(63) << 40));
  for (int i = 0; i < 12; ++i) add(op(0, 63, 0));
  for (int64_t t : {int64_t(20000000), int64_t(18000000000), int64_t(-5000000000)}) {
    add(op(3, 0, t));
    add(op(0, 63, 0));
  }
  add(op(4, 6, 0));
  // The position in this list becomes the suffix _0, _1 or _2 of the demux seeds.
  return {all, reads, jumps};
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
    // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
    name = name.substr(name.find_last_of('/') + 1);
    files.push_back({"sample_" + name, ReadFile(argv[i])});
  }
  const std::vector<Bytes> scripts = Scripts();
  // In the updates below the work stands left of && ok, so it still runs after an earlier failure
  // and one bad file does not stop the rest.
  bool ok = true;
  for (const char* dir : {"probe_fuzzer", "demux_fuzzer", "pes_sync_fuzzer"})
    ok = std::system(("mkdir -p '" + out + "/" + dir + "'").c_str()) == 0 && ok;
  for (const auto& [name, bytes] : files) {
    ok = Write(out + "/probe_fuzzer/" + name, {}, bytes) && ok;
    for (size_t s = 0; s < scripts.size(); ++s)
      ok = Write(out + "/demux_fuzzer/" + name + "_" + std::to_string(s), scripts[s], bytes) && ok;
    // The parser and searches work on a few packets.
    Bytes head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 4096));
    // The target takes the first 8 bytes as controls. These give pieces of 1, 181, 5 and 1 bytes
    // in turn, a new header at pieces that begin with 0, stride 188, a video record and both block
    // searches. With a full 4096-byte head the searches start 11797504 % 4097 = 2241 bytes into
    // it.
    ok = Write(out + "/pes_sync_fuzzer/" + name, {184, 180, 4, 0, 0x80, 0, 1, 1}, head) && ok;
  }
  if (!ok) std::fprintf(stderr, "%s: could not write the seeds\n", argv[0]);
  return ok ? 0 : 1;
}
