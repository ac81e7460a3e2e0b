// SPDX-License-Identifier: LGPL-2.1-or-later
// The joints of each program's timeline, found by the probe and kept by the
// demuxer, so that durations, time seeks and delivered stamps agree on files
// whose time stamps jump, wrap or restart.
#pragma once
#include <cstdint>
#include <vector>

namespace ormex {

enum class JointKind : uint8_t {
  Jump,  // |s32(after - before)| > 2.9 s on the 90 kHz clock
  Wrap,  // a 2^33 wrap or a 2^32 carry of the kept 32-bit value
};

// Where the program's reference stream has two consecutive timestamped PES
// starts whose 100 ns stamps differ by more than 2.9 s.
struct Joint {
  int64_t index = 0;         // packet index of the reference's first PES start after the joint
  uint32_t beforeTicks = 0;  // the reference's stamp before the joint (low 32 bits, 90 kHz)
  uint32_t afterTicks = 0;   // and after it
  int64_t step = 0;          // the reference's last step before it that was no jump (100 ns)
  int64_t offset = 0;        // step - (r(after) - r(before)), what the continuity step adds here (100 ns)
  int64_t total = 0;         // running total of offsets up to and including this joint (100 ns)
  JointKind kind = JointKind::Jump;
};

// A stretch the probe's budget left unresolved: it may hold joints.
struct OpenInterval {
  int64_t firstIndex = 0;  // packet indexes, [firstIndex, lastIndex)
  int64_t lastIndex = 0;
  uint32_t firstTicks = 0;  // the reference's stamps at firstIndex and lastIndex (low 32 bits, 90 kHz)
  uint32_t lastTicks = 0;
  int64_t estimate = 0;     // its estimated length, 100 ns
};

struct ProgramTimeline {
  uint16_t programNumber = 0;
  uint32_t referencePid = 0;   // first audio stream, else first video stream
  // The probe looked at the whole program (the gate fired and the search ran).
  bool covered = false;
  std::vector<Joint> joints;   // in packet order, at most kMaxJoints per file
  std::vector<OpenInterval> open;
};

struct JointTable {
  static constexpr int kMaxJoints = 1024;
  std::vector<ProgramTimeline> programs;  // only programs with at least one joint or open interval need an entry

  bool Empty() const {
    for (const ProgramTimeline& p : programs)
      if (!p.joints.empty() || !p.open.empty()) return false;
    return true;
  }
};

}  // namespace ormex
