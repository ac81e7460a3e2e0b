// SPDX-License-Identifier: LGPL-2.1-or-later
// The damage a broadcast picks up between the air and a file, applied to a
// clean stream of the test writer: bit errors, lost and repeated packets,
// error and scrambling flags, cuts, junk in front. Deterministic: the same
// seed gives the same file.
#pragma once
#include <cstdint>
#include "tests/support/ts_writer.h"

namespace ormex::fuzz {

using test::Bytes;

class Damage {
 public:
  // unitSize 188, 192 or 204: where each unit's transport packet sits.
  Damage(int unitSize, uint32_t seed) : unit_(unitSize), state_(seed ? seed : 1) {}

  // Flips each bit with the given probability (1e-6 .. 1e-4 for a weak signal).
  void BitErrors(Bytes& b, double rate);
  // Removes or repeats whole units, each with the given probability.
  void DropUnits(Bytes& b, double rate);
  void DuplicateUnits(Bytes& b, double rate);
  // Sets transport_error_indicator, or a scrambling control value (1..3),
  // on packets chosen with the given probability.
  void ErrorFlags(Bytes& b, double rate);
  void ScramblingBits(Bytes& b, double rate);
  // Removes count bytes at a byte offset that need not be a unit boundary.
  void Cut(Bytes& b, size_t offset, size_t count);
  // Ends the file at a byte offset.
  void Truncate(Bytes& b, size_t size);
  // Bytes before the first packet: random, with stray sync bytes among them.
  void JunkInFront(Bytes& b, size_t count);

 private:
  uint32_t Next();
  bool Chance(double p) { return Next() < p * 4294967296.0; }
  // Offset of the transport packet in unit i.
  size_t PacketAt(size_t i) const { return i * size_t(unit_) + (unit_ == 192 ? 4 : 0); }
  size_t Units(const Bytes& b) const { return b.size() / size_t(unit_); }

  int unit_;
  uint32_t state_;
};

}  // namespace ormex::fuzz
