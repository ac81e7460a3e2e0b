// Opus in transport streams: the control header (prefix 0x3FF) before each
// Opus packet, and the packet's TOC byte.
#include "codecs.h"

namespace torvan {
namespace {

// Frame duration of each TOC configuration, in units of 0.1 ms.
int FrameDuration(uint32_t config) {
  static const int kSilk[4] = {100, 200, 400, 600};
  static const int kHybrid[2] = {100, 200};
  static const int kCelt[4] = {25, 50, 100, 200};
  if (config < 12) return kSilk[config % 4];
  if (config < 16) return kHybrid[config % 2];
  return kCelt[config % 4];
}

bool IsControlHeader(const uint8_t* p) { return p[0] == 0x7F && (p[1] & 0xE0) == 0xE0; }

}  // namespace

ScanResult ScanOpus(const uint8_t* data, size_t size, bool alone, AudioInfo* out) {
  for (size_t pos = 0; pos + 2 <= size; ++pos) {
    if (!IsControlHeader(data + pos)) continue;
    const uint8_t flags = data[pos + 1];
    size_t at = pos + 2;
    size_t auSize = 0;
    while (at < size && data[at] == 0xFF) {
      auSize += 255;
      ++at;
    }
    if (at >= size) {
      if (alone) break;
      return {Scan::NeedMore, pos};
    }
    auSize += data[at++];
    if (flags & 0x10) at += 2;  // start trim
    if (flags & 0x08) at += 2;  // end trim
    if (flags & 0x04) {         // control extension
      if (at >= size) {
        if (alone) break;
        return {Scan::NeedMore, pos};
      }
      at += 1 + data[at];
    }
    if (auSize == 0) continue;
    if (at + 2 > size) {
      if (alone) break;
      return {Scan::NeedMore, pos};
    }
    const size_t next = at + auSize;
    if (next + 2 <= size && !IsControlHeader(data + next)) continue;
    if (next + 2 > size && !alone) return {Scan::NeedMore, pos, next + 2 - pos};
    const uint8_t toc = data[at];
    const uint32_t code = toc & 3;
    const int frames = code == 0 ? 1 : code < 3 ? 2 : (data[at + 1] & 0x3F);
    if (frames == 0) continue;
    out->sampleRate = 48000;
    out->channels = (toc & 0x04) ? 2 : 1;
    out->bitsPerSample = 16;
    out->bitRate = static_cast<int32_t>(static_cast<uint64_t>(auSize) * 8 * 10000 /
                                        (static_cast<uint64_t>(frames) * FrameDuration(toc >> 3)));
    return {Scan::Found, pos};
  }
  return {Scan::NotFound, size > 1 ? size - 1 : 0};
}

}  // namespace torvan
