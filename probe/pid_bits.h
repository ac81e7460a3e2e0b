// SPDX-License-Identifier: LGPL-2.1-or-later
// A set of transport PIDs that changes during a scan, one bit per PID.
#pragma once
#include <cstdint>

namespace ormex {

class PidBits {
 public:
  bool Contains(uint32_t pid) const { return pid < kPids && ((bits_[pid >> 5] >> (pid & 31)) & 1) != 0; }
  void Add(uint32_t pid) {
    if (pid < kPids) bits_[pid >> 5] |= 1u << (pid & 31);
  }
  void Remove(uint32_t pid) {
    if (pid < kPids) bits_[pid >> 5] &= ~(1u << (pid & 31));
  }

 private:
  static constexpr uint32_t kPids = 8192;  // a transport PID has 13 bits
  uint32_t bits_[kPids / 32] = {};
};

}  // namespace ormex
