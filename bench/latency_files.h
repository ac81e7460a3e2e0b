// SPDX-License-Identifier: LGPL-2.1-or-later
// The damaged files of the latency benchmark: 8 Mbit/s MPEG-2-shaped video
// and MP2 audio in one program, each shaped like one kind of real damage.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ormex::bench {

enum class Damage {
  None,          // clean, for reference
  GlitchBack,    // one video PES stamped 3 s early
  GlitchAhead,   // one video PES stamped 1000 s late
  AvSplice,      // video and audio jump 600 s ahead half-way
  VideoSplice,   // only the video jumps 600 s ahead half-way
  NoPmt,         // the PAT names a PMT that is never sent
  NoPat,         // the PMT is sent, the PAT never
  ZeroHole,      // 60 % of the file, in its middle, is zeros
};

struct LatencyFile {
  Damage damage;
  const char* name;
};

const std::vector<LatencyFile>& LatencyFiles();

constexpr uint16_t kLatencyVideoPid = 0x101;
constexpr uint16_t kLatencyAudioPid = 0x102;

// Writes the file of about targetBytes; false when it cannot be written.
bool WriteLatencyFile(const std::string& path, Damage damage, int64_t targetBytes);

}  // namespace ormex::bench
