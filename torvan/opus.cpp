// SPDX-License-Identifier: LGPL-2.1-or-later
// Opus in transport streams: the control header (prefix 0x3FF) before each
// Opus packet, and the packet's TOC byte.
#include "codecs.h"

namespace torvan {
namespace {

constexpr int kUnitsMeasured = 10;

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

struct Unit {
  size_t size = 0;      // of the Opus packet
  size_t next = 0;      // where the next access unit starts
  uint8_t toc = 0;
  int duration = 0;     // 0.1 ms
};

enum class Read { Ok, Short, Bad };

// The access unit whose control header is at pos.
Read ReadUnit(const uint8_t* data, size_t size, size_t pos, Unit* u) {
  if (pos + 2 > size) return Read::Short;
  if (!IsControlHeader(data + pos)) return Read::Bad;
  const uint8_t flags = data[pos + 1];
  size_t at = pos + 2;
  size_t auSize = 0;
  while (at < size && data[at] == 0xFF) {
    auSize += 255;
    ++at;
  }
  if (at >= size) return Read::Short;
  auSize += data[at++];
  if (flags & 0x10) at += 2;  // start trim
  if (flags & 0x08) at += 2;  // end trim
  if (flags & 0x04) {         // control extension
    if (at >= size) return Read::Short;
    at += 1 + data[at];
  }
  if (auSize == 0) return Read::Bad;
  if (at + 2 > size) return Read::Short;
  const uint8_t toc = data[at];
  const uint32_t code = toc & 3;
  const int frames = code == 0 ? 1 : code < 3 ? 2 : (data[at + 1] & 0x3F);
  if (frames == 0) return Read::Bad;
  u->size = auSize;
  u->next = at + auSize;
  u->toc = toc;
  u->duration = frames * FrameDuration(toc >> 3);
  return Read::Ok;
}

}  // namespace

ScanResult ScanOpus(const uint8_t* data, size_t size, bool alone, AudioInfo* out) {
  for (size_t pos = 0; pos + 2 <= size; ++pos) {
    if (!IsControlHeader(data + pos)) continue;
    Unit first;
    const Read r = ReadUnit(data, size, pos, &first);
    if (r == Read::Bad) continue;
    if (r == Read::Short) {
      if (alone) break;
      return {Scan::NeedMore, pos};
    }
    if (first.next + 2 <= size && !IsControlHeader(data + first.next)) continue;
    // The rate over the units that follow (ten of them, as far as the span
    // holds them without a state).
    uint64_t bytes = first.size;
    uint64_t duration = static_cast<uint64_t>(first.duration);
    int units = 1;
    size_t at = first.next;
    Unit u;
    while (units < kUnitsMeasured && ReadUnit(data, size, at, &u) == Read::Ok && u.next <= size) {
      bytes += u.size;
      duration += static_cast<uint64_t>(u.duration);
      at = u.next;
      ++units;
    }
    if (units < kUnitsMeasured && !alone) return {Scan::NeedMore, pos};
    out->sampleRate = 48000;
    out->channels = (first.toc & 0x04) ? 2 : 1;
    out->bitsPerSample = 16;
    out->bitRate = ClampBitRate(bytes * 8 * 10000 / duration);
    return {Scan::Found, pos};
  }
  return {Scan::NotFound, size > 1 ? size - 1 : 0};
}

}  // namespace torvan
