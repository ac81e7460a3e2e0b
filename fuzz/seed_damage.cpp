// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fuzz/seed_damage.h"

#include <algorithm>
#include <cmath>

namespace ormex::fuzz {

// Each method edits the caller's buffer in place and takes its random choices from one shared
// generator state, so a result depends on the seed and on the order of earlier calls. Units are
// counted from the buffer's current start, so a cut or junk of another length shifts where later
// calls expect packets.
uint32_t Damage::Next() {
  // xorshift32: enough to scatter damage, and the same on every machine.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return state_;
}

void Damage::BitErrors(Bytes& b, double rate) {
  if (b.empty() || rate <= 0) return;
  // Geometric gaps between flipped bits, so sparse rates cost little.
  const double bits = double(b.size()) * 8;
  for (double at = 0;;) {
    // u stays strictly between 0 and 1, so its logarithm is finite and negative. With rate 0.5, u
    // = 0.2 gives 2.32, so two bits are skipped.
    const double u = (double(Next()) + 1.0) / 4294967297.0;
    at += std::floor(std::log(u) / std::log1p(-rate));
    if (at >= bits) return;
    // Bit 19 is byte 2, mask 0x08.
    b[size_t(at / 8)] ^= uint8_t(1u << (size_t(at) % 8));
    // Steps past the flipped bit; otherwise a zero gap would flip it back.
    at += 1;
  }
}

void Damage::DropUnits(Bytes& b, double rate) {
  Bytes out;
  out.reserve(b.size());
  const size_t units = Units(b);
  for (size_t i = 0; i < units; ++i)
    if (!Chance(rate)) out.insert(out.end(), b.begin() + long(i * unit_), b.begin() + long((i + 1) * unit_));
  // An incomplete last unit is kept: 400 bytes in 188-byte units leave 24.
  out.insert(out.end(), b.begin() + long(units * unit_), b.end());
  b.swap(out);
}

void Damage::DuplicateUnits(Bytes& b, double rate) {
  Bytes out;
  out.reserve(b.size() + b.size() / 8);
  const size_t units = Units(b);
  for (size_t i = 0; i < units; ++i) {
    const auto from = b.begin() + long(i * unit_), to = from + unit_;
    out.insert(out.end(), from, to);
    if (Chance(rate)) out.insert(out.end(), from, to);
  }
  out.insert(out.end(), b.begin() + long(units * unit_), b.end());
  b.swap(out);
}

void Damage::ErrorFlags(Bytes& b, double rate) {
  for (size_t i = 0; i < Units(b); ++i)
    if (Chance(rate)) b[PacketAt(i) + 1] |= 0x80;
}

void Damage::ScramblingBits(Bytes& b, double rate) {
  // Keeps the low six bits: 0x17 with value 2 becomes 0x97.
  for (size_t i = 0; i < Units(b); ++i)
    if (Chance(rate)) b[PacketAt(i) + 3] = uint8_t((b[PacketAt(i) + 3] & 0x3F) | ((1 + Next() % 3) << 6));
}

void Damage::Cut(Bytes& b, size_t offset, size_t count) {
  offset = std::min(offset, b.size());
  // Needs the clamped offset, or the subtraction could wrap.
  count = std::min(count, b.size() - offset);
  b.erase(b.begin() + long(offset), b.begin() + long(offset + count));
}

void Damage::Truncate(Bytes& b, size_t size) { b.resize(std::min(size, b.size())); }

void Damage::JunkInFront(Bytes& b, size_t count) {
  Bytes junk(count);
  for (uint8_t& x : junk) x = (Next() % 16 == 0) ? 0x47 : uint8_t(Next());
  b.insert(b.begin(), junk.begin(), junk.end());
}

}  // namespace ormex::fuzz
