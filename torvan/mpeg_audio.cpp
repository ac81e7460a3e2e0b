// SPDX-License-Identifier: LGPL-2.1-or-later
// MPEG audio (MPEG-1, MPEG-2, MPEG-2.5; layers I to III): the frame header,
// confirmed by the header of the frame after it.
#include "codecs.h"

namespace torvan {
namespace {

// Tries a frame header at each byte offset and accepts it when a matching header stands exactly
// one frame length later. ReadHeader decodes the four bytes and derives that length, and
// ScanMpegAudio uses it to find the second header. If the second header lies beyond the span, more
// data is requested, or with alone set the first header is enough.
const uint16_t kBitRates[2][3][16] = {
    // MPEG-1: layers I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    // MPEG-2 and 2.5
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
const int32_t kSampleRates[3] = {44100, 48000, 32000};  // MPEG-1; halved for 2, quartered for 2.5

struct Header {
  int version;  // 1, 2 or 25
  int layer;    // 1..3
  int sampleRateIndex;
  int32_t sampleRate;
  int32_t bitRate;
  int channels;
  size_t frameBytes;
};

bool ReadHeader(const uint8_t* p, Header* h) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  int versionBits = (p[1] >> 3) & 3;
  int layerBits = (p[1] >> 1) & 3;
  int rateIndex = p[2] >> 4;
  int srIndex = (p[2] >> 2) & 3;
  // Besides reserved codes this drops rate index 0, which states no bit rate and so gives no frame
  // length. Index 3 would also run past kSampleRates.
  if (versionBits == 1 || layerBits == 0 || rateIndex == 0 || rateIndex == 15 || srIndex == 3) return false;
  h->version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  h->layer = 4 - layerBits;
  h->sampleRateIndex = srIndex;
  h->sampleRate = kSampleRates[srIndex] >> (h->version == 1 ? 0 : h->version == 2 ? 1 : 2);
  h->bitRate = kBitRates[h->version == 1 ? 0 : 1][h->layer - 1][rateIndex] * 1000;
  h->channels = (p[3] >> 6) == 3 ? 1 : 2;
  int padding = (p[2] >> 1) & 1;
  if (h->layer == 1) {
    h->frameBytes = static_cast<size_t>((12 * h->bitRate / h->sampleRate + padding) * 4);
  } else {
    // Layer III of MPEG-2 and 2.5 has half the samples per frame, hence half the factor. For
    // MPEG-1 at 128000 and 44100, 144 * 128000 / 44100 is 417, or 418 with padding.
    int factor = (h->layer == 3 && h->version != 1) ? 72 : 144;
    h->frameBytes = static_cast<size_t>(factor * h->bitRate / h->sampleRate + padding);
  }
  return true;
}

}  // namespace

ScanResult ScanMpegAudio(const uint8_t* data, size_t size, bool alone, AudioInfo* out) {
  for (size_t pos = 0; pos + 4 <= size; ++pos) {
    Header h;
    if (!ReadHeader(data + pos, &h)) continue;
    size_t next = pos + h.frameBytes;
    if (next + 4 > size) {
      if (!alone) return {Scan::NeedMore, pos};
    } else {
      Header n;
      // Bit rate and channels may differ between the two headers, as with variable rate streams.
      if (!ReadHeader(data + next, &n) || n.version != h.version || n.layer != h.layer ||
          n.sampleRateIndex != h.sampleRateIndex) {
        // Moves on by one byte, not one frame, since the supposed length came from a false match.
        continue;
      }
    }
    out->sampleRate = h.sampleRate;
    out->channels = h.channels;
    out->bitsPerSample = 16;
    out->bitRate = h.bitRate;
    return {Scan::Found, pos};
  }
  return {Scan::NotFound, size > 3 ? size - 3 : 0};
}

}  // namespace torvan
