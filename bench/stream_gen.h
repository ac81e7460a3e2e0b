// SPDX-License-Identifier: LGPL-2.1-or-later
// Writes a long multi-program transport file for the benchmarks: H.264
// access units (every frame an IDR of I_PCM macroblocks, so any decoder
// accepts it) and AAC-LC ADTS frames, PAT/PMT every 100 ms, PCR every 40 ms.
#pragma once
#include <cstdint>
#include <string>

namespace ormex::bench {

struct GenOptions {
  int64_t targetBytes = int64_t(1) << 30;
  int programs = 3;
  uint32_t seed = 1;
};

struct GenLayout {
  // PIDs of program p (0-based): video kVideoPid + 16p, audio kAudioPid + 16p.
  static constexpr uint16_t kPmtPid = 0x1000;
  static constexpr uint16_t kVideoPid = 0x100;
  static constexpr uint16_t kAudioPid = 0x101;
  static constexpr uint16_t kPcrPid = 0x102;
};

struct GenResult {
  int64_t bytes = 0;
  int64_t packets = 0;
  double seconds = 0;  // media duration
};

// Returns false when the file cannot be written.
bool GenerateFile(const std::string& path, const GenOptions& options, GenResult* result);

}  // namespace ormex::bench
