// SPDX-License-Identifier: LGPL-2.1-or-later
// Files and operation scripts shared by the robustness tests, and the checks
// that every result is a documented failure value or a sane result.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <ormex/plugin.h>
#include "tests/support/memory_io.h"
#include "tests/support/ts_writer.h"

namespace ormex::test {

// PAT/PMT, H.264 on 0x101 and AAC on 0x102 with rising time stamps.
Bytes AvFile(int unitSize = 188, int frames = 60);
// PAT/PMT and VC-1 on 0x101 (sequence and entry-point headers in every PES).
Bytes Vc1File(int frames = 30);

// What a scenario saw; failures of the checks are added as gtest failures
// with the label in front.
struct Outcome {
  bool described = false;  // GetFileInfo gave a description
  bool opened = false;     // DemuxOpen gave a demuxer
  int packets = 0;         // packets delivered
};

// GetFileInfo: null or a sane description, the read mode given back.
Outcome ProbeScenario(MemoryIo& mem, const std::string& label);

// DemuxOpen, then reads in both modes, index seeks (before the start too),
// time seeks, extra data and close; every result checked. faultAfterOpen is
// applied to mem once the demuxer is open (null: none).
struct Fault {
  int64_t shortReadAt = -1;
  int64_t failSeekAfter = -1;  // counted from the fault's start
  int64_t sizeOverride = -1;
  bool failTell = false;
  void ApplyTo(MemoryIo& mem) const;
  std::string Describe() const;
};
Outcome DemuxScenario(MemoryIo& mem, const std::string& label, const Fault* faultAfterOpen = nullptr);

// Runs f with standard output captured (the probe's table printouts) and
// returns its result; checks stay outside so that their messages are seen.
template <typename F>
auto Quietly(F f) {
  testing::internal::CaptureStdout();
  struct Release {
    ~Release() { testing::internal::GetCapturedStdout(); }
  } release;
  return f();
}

// Every field of a description that a host can read, as text: two
// descriptions are the same to a host exactly when their texts are equal.
std::string DescriptionText(const MediaFileInfo* info);

// Distinct file offsets at which reads started in mem's recorded calls.
std::vector<int64_t> ReadOffsets(const MemoryIo& mem);
// At most n values spread evenly over v (all of them when fewer).
std::vector<int64_t> Spread(const std::vector<int64_t>& v, size_t n);

}  // namespace ormex::test
