// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tool_streams.h"

namespace ormex::tool::test {

using ormex::test::PesFields;
using ormex::test::TsWriter;

// Builds the in-memory transport stream the tests feed to the tool, together with the payload
// bytes it carries. MakeStream writes the tables first, then a video and an audio PES per index,
// appending each payload to its record as it goes. Payload bytes depend on size and seed alone, so
// runs repeat exactly.
Bytes Payload(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(seed * 31 + i * 7);
  return b;
}

TestStream MakeStream(int pesCount, int unitSize) {
  TestStream t;
  TsWriter w(unitSize);
  ormex::test::WritePsi(w, {{0x02, kVideoPid, {}}, {0x03, kAudioPid, {}}}, kVideoPid);
  for (int i = 0; i < pesCount; ++i) {
    PesFields v;
    v.streamId = 0xE0;
    v.pts = kFirstPts + 3600 * uint64_t(i) + 3600;
    v.dts = kFirstPts + 3600 * uint64_t(i);
    // Sizes cycle through 500, 600 and 700 bytes.
    Bytes vp = Payload(500 + (i % 3) * 100, uint8_t(i));
    w.Pes(kVideoPid, v, vp);
    t.videoPayload.insert(t.videoPayload.end(), vp.begin(), vp.end());
    ++t.videoPes;

    PesFields a;
    a.streamId = 0xC0;
    a.pts = kFirstPts + 3600 * uint64_t(i);
    a.bounded = true;
    Bytes ap = Payload(92, uint8_t(100 + i));
    w.Pes(kAudioPid, a, ap);
    t.audioPayload.insert(t.audioPayload.end(), ap.begin(), ap.end());
    ++t.audioPes;
  }
  t.file = w.bytes();
  return t;
}

}  // namespace ormex::tool::test
