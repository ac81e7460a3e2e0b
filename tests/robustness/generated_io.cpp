// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tests/robustness/generated_io.h"

#include <algorithm>
#include <cstring>
#include "tests/support/ts_writer.h"

namespace ormex::test {

namespace {

GeneratedIo& Self(void* h) { return *static_cast<GeneratedIo*>(h); }

// The SplitMix64 step: a pure function of x with no state, so the same input gives the same word
// in whatever order the file is read.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

HostIo GeneratedIo::io() {
  HostIo h{};
  h.handle = this;
  h.read = &Read;
  h.seek = &Seek;
  h.tell = &Tell;
  h.size = &Size;
  h.setReadMode = &SetReadMode;
  return h;
}

int32_t ORMEX_CDECL GeneratedIo::Read(void* h, void* buffer, int32_t size) {
  GeneratedIo& g = Self(h);
  ++g.calls_;
  ++g.reads_;
  if (size < 0) return -1;
  // At or past the end the difference is zero or negative and clamps to 0, so the read returns 0
  // and the position stays. With 10 bytes left, a read of 188 returns 10.
  const int64_t n = std::clamp<int64_t>(g.size_ - g.pos_, 0, size);
  if (n > 0) g.Generate(g.pos_, static_cast<uint8_t*>(buffer), int32_t(n));
  g.pos_ += n;
  g.bytesRead_ += n;
  return int32_t(n);
}

int32_t ORMEX_CDECL GeneratedIo::Seek(void* h, int64_t offset, int32_t origin) {
  GeneratedIo& g = Self(h);
  ++g.calls_;
  int64_t target = offset;
  // Every refusal comes before pos_ is set, so a failed seek leaves the position alone. A target
  // past the end is accepted; reads there give 0 bytes.
  if (origin == 1 && __builtin_add_overflow(g.pos_, offset, &target)) return -1;
  if ((origin != 0 && origin != 1) || target < 0) return -1;
  g.pos_ = target;
  return 0;
}

int64_t ORMEX_CDECL GeneratedIo::Tell(void* h) {
  ++Self(h).calls_;
  return Self(h).pos_;
}

int64_t ORMEX_CDECL GeneratedIo::Size(void* h) {
  ++Self(h).calls_;
  return Self(h).size_;
}

int32_t ORMEX_CDECL GeneratedIo::SetReadMode(void* h, int32_t mode) {
  GeneratedIo& g = Self(h);
  ++g.calls_;
  const int32_t previous = g.mode_;
  g.mode_ = mode;
  return previous;
}

void GarbageIo::Generate(int64_t pos, uint8_t* out, int32_t n) const {
  for (int32_t i = 0; i < n;) {
    const int64_t at = pos + i;
    // Each word covers eight aligned file bytes, so a byte depends only on its position, not on
    // how reads are split. Position 13 with n = 6 takes bytes 5 to 7 of word 1, then 0 to 2 of
    // word 2.
    const uint64_t word = Mix(uint64_t(at) / 8);
    for (int b = int(at % 8); b < 8 && i < n; ++b, ++i) out[i] = uint8_t(word >> (8 * b));
  }
}

PatternIo::PatternIo(int64_t packets, int64_t packetsPerPes, uint32_t ticksPerPes)
    : GeneratedIo(packets * 188), packets_(packets), perPes_(packetsPerPes), ticks_(ticksPerPes) {
  TsWriter w;
  w.Pat({{1, 0x100}});
  w.Pmt(0x100, 1, kVideoPid, {{0x1B, kVideoPid, {}}});
  // Relies on the writer giving one 188-byte packet per table, in call order.
  std::memcpy(pat_, w.bytes().data(), 188);
  std::memcpy(pmt_, w.bytes().data() + 188, 188);
}

void PatternIo::PacketAt(int64_t index, uint8_t* p) const {
  if (index == 0) {
    std::memcpy(p, pat_, 188);
    return;
  }
  if (index == 1) {
    std::memcpy(p, pmt_, 188);
    return;
  }
  std::memset(p, 0xFF, 188);
  const bool start = StartsPes(index);
  p[0] = 0x47;
  p[1] = uint8_t((start ? 0x40 : 0x00) | (kVideoPid >> 8));
  p[2] = uint8_t(kVideoPid & 0xFF);
  // Payload only, with the continuity counter starting at 0 on packet 2 and wrapping after packet
  // 17. All later packets share one PID, so the index alone gives the counter.
  p[3] = uint8_t(0x10 | ((index - 2) & 0x0F));
  if (start) {
    // The last byte announces five more header bytes, the time stamp at 4 + 9 = 13; the payload
    // therefore starts at 18.
    const uint8_t pes[] = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5};
    std::memcpy(p + 4, pes, sizeof pes);
    PutTimestamp(p + 13, 0x2, PtsAt(index));
    const uint8_t au[] = {0, 0, 0, 1, 0x09, 0xF0};
    std::memcpy(p + 18, au, sizeof au);
  } else {
    for (int b = 0; b < 8; ++b) p[4 + b] = uint8_t(uint64_t(index) >> (8 * b));
  }
}

void PatternIo::Generate(int64_t pos, uint8_t* out, int32_t n) const {
  uint8_t packet[188];
  int64_t index = pos / 188;
  // Only the first packet can start partway in. Position 200 with n = 300 copies 176 bytes of
  // packet 1 from offset 12, then 124 of packet 2.
  int32_t skip = int32_t(pos % 188);
  for (int32_t done = 0; done < n; ++index, skip = 0) {
    PacketAt(index, packet);
    const int32_t take = std::min<int32_t>(188 - skip, n - done);
    std::memcpy(out + done, packet + skip, size_t(take));
    done += take;
  }
}

}  // namespace ormex::test
