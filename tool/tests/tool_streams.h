// SPDX-License-Identifier: LGPL-2.1-or-later
// Transport streams for the tool's tests, made with the project's writer.
#pragma once
#include <cstdint>

#include "tests/support/ts_writer.h"

namespace ormex::tool::test {

using ormex::test::Bytes;

constexpr uint16_t kVideoPid = 0x101;
constexpr uint16_t kAudioPid = 0x102;
constexpr uint64_t kFirstPts = 90000;  // 1 s in 90 kHz ticks

// Distinct bytes per PES so that a wrong or reordered extract shows.
Bytes Payload(size_t size, uint8_t seed);

// Files under 20480 bytes are not recognised, so every stream here has at
// least 30 PES of each kind.
// A program with an MPEG-2 video stream (a PES every 40 ms, PTS and DTS)
// and an MPEG-1 layer II audio stream (a PES every 40 ms, PTS only, a short
// bounded PES), interleaved. The payloads written are kept for comparison.
struct TestStream {
  Bytes file;
  Bytes videoPayload, audioPayload;
  int videoPes = 0, audioPes = 0;
};

TestStream MakeStream(int pesCount = 50, int unitSize = 188);

}  // namespace ormex::tool::test
