// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fuzz/psi_mutator.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ormex::fuzz {

namespace {

constexpr size_t kPacket = 188;
constexpr size_t kRoom = 184;
constexpr size_t kLargestSection = 1021;  // section_length the decoders take
constexpr size_t kNone = SIZE_MAX;

struct Rng {
  uint32_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
};

uint16_t PidOf(const uint8_t* p) { return uint16_t(((p[1] & 0x1F) << 8) | p[2]); }

// Offsets of the sync bytes on the first grid of three (or of as many
// packets as the file holds) found from the start.
std::vector<size_t> FindPackets(const uint8_t* f, size_t size) {
  std::vector<size_t> packets;
  for (size_t o = 0; o < std::min<size_t>(size, 4096) && o + kPacket <= size; ++o) {
    if (f[o] != 0x47) continue;
    for (size_t unit : {size_t(188), size_t(192), size_t(204)}) {
      bool grid = true;
      for (size_t k = 1; k < 3 && o + k * unit + kPacket <= size; ++k) grid = grid && f[o + k * unit] == 0x47;
      if (!grid) continue;
      for (size_t at = o; at + kPacket <= size; at += unit) packets.push_back(at);
      return packets;
    }
  }
  return packets;
}

// Where a packet's payload starts, or kNone when it has none that a PSI
// decoder would read.
size_t PayloadStart(const uint8_t* p) {
  if (!(p[3] & 0x10)) return kNone;
  const size_t at = (p[3] & 0x20) ? 5u + p[4] : 4u;
  return at < kPacket ? at : kNone;
}

// One reassembled section: the file offset of each of its bytes.
using Section = std::vector<size_t>;

// The complete sections of a PID, gathered the way the PSI decoder gathers
// them (pointer_field, several sections per packet, sections too long
// dropped); continuity is not looked at.
std::vector<Section> SectionsOf(const uint8_t* f, const std::vector<size_t>& packets, uint16_t pid) {
  std::vector<Section> done;
  Section cur;
  bool active = false;
  size_t need = 3;
  for (size_t po : packets) {
    const uint8_t* p = f + po;
    if (PidOf(p) != pid) continue;
    const size_t start = PayloadStart(p);
    if (start == kNone) continue;
    const size_t end = po + kPacket;
    size_t pos = po + start;
    size_t next = kNone;
    if (p[1] & 0x40) {
      next = pos + 1 + f[pos];
      if (next > end) continue;  // a pointer past the packet: never pushed
      ++pos;
    }
    while (true) {
      if (!active) {
        if (next == kNone || next >= end) break;
        pos = next;
        next = kNone;
        active = true;
        need = 3;
        cur.clear();
      }
      if (pos >= end) break;
      cur.push_back(pos++);
      if (cur.size() == 3) {
        need = 3 + (((f[cur[1]] & 0x0F) << 8) | f[cur[2]]);
        if (need - 3 > kLargestSection) {
          active = false;
          continue;
        }
      }
      if (cur.size() == need) {
        done.push_back(cur);
        active = false;
        if (next == kNone && pos < end && f[pos] != 0xFF) next = pos;
      }
    }
  }
  return done;
}

uint32_t Crc32(const uint8_t* f, const Section& s, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t(f[s[i]]) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

void FixCrc(uint8_t* f, const Section& s) {
  if (s.size() < 3 + 4 || !(f[s[1]] & 0x80)) return;  // no CRC_32 to fix
  const uint32_t crc = Crc32(f, s, s.size() - 4);
  for (size_t i = 0; i < 4; ++i) f[s[s.size() - 4 + i]] = uint8_t(crc >> (24 - 8 * i));
}

std::vector<uint16_t> PmtPids(const uint8_t* f, const std::vector<Section>& pat) {
  std::vector<uint16_t> pids;
  for (const Section& s : pat) {
    if (f[s[0]] != 0x00) continue;
    for (size_t i = 8; i + 4 + 4 <= s.size() && pids.size() < 32; i += 4) {
      const uint16_t number = uint16_t((f[s[i]] << 8) | f[s[i + 1]]);
      const uint16_t pid = uint16_t(((f[s[i + 2]] & 0x1F) << 8) | f[s[i + 3]]);
      if (number != 0 && pid != 0 && std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
    }
  }
  return pids;
}

// --- Structural changes of one section ---

size_t Get12(const uint8_t* f, const Section& s, size_t i) { return ((f[s[i]] & 0x0F) << 8) | f[s[i + 1]]; }
void Put12(uint8_t* f, const Section& s, size_t i, size_t v) {
  f[s[i]] = uint8_t((f[s[i]] & 0xF0) | ((v >> 8) & 0x0F));
  f[s[i + 1]] = uint8_t(v);
}

size_t Pick12(Rng& r, size_t v) {
  switch (r.Below(6)) {
    case 0: return (v + 1) & 0xFFF;
    case 1: return (v - 1) & 0xFFF;
    case 2: return 0xFFF;
    case 3: return (v + 2 + r.Below(16)) & 0xFFF;
    case 4: return r.Below(2) ? kLargestSection : kLargestSection + 1;
    default: return r.Below(4096);
  }
}

uint8_t Pick8(Rng& r, uint8_t v) {
  switch (r.Below(4)) {
    case 0: return uint8_t(v + 1);
    case 1: return uint8_t(v - 1);
    case 2: return 0xFF;
    default: return uint8_t(r.Below(256));
  }
}

// The section indices of a PMT's length fields within its bytes.
struct PmtFields {
  std::vector<size_t> esInfoLengths;      // index of each ES_info_length
  std::vector<size_t> descriptorLengths;  // index of each descriptor_length
};

PmtFields WalkPmt(const uint8_t* f, const Section& s) {
  PmtFields out;
  const size_t end = s.size() - 4;
  auto descriptors = [&](size_t from, size_t to) {
    for (size_t i = from; i + 2 <= std::min(to, end); i += 2 + f[s[i + 1]]) out.descriptorLengths.push_back(i + 1);
  };
  if (end < 12) return out;
  const size_t programEnd = 12 + Get12(f, s, 10);
  descriptors(12, programEnd);
  for (size_t i = programEnd; i + 5 <= end; i += 5 + Get12(f, s, i + 3)) {
    out.esInfoLengths.push_back(i + 3);
    descriptors(i + 5, i + 5 + Get12(f, s, i + 3));
  }
  return out;
}

void ChangeField(uint8_t* f, const Section& s, Rng& r) {
  const bool pmt = f[s[0]] == 0x02 && s.size() >= 16;
  switch (r.Below(pmt ? 6 : 3)) {
    case 0: Put12(f, s, 1, Pick12(r, Get12(f, s, 1))); break;  // section_length
    case 1:                                                     // version_number
      if (s.size() > 5) f[s[5]] = uint8_t((f[s[5]] & 0xC1) | (r.Below(32) << 1));
      break;
    case 2:  // section_number, last_section_number
      if (s.size() > 7) f[s[6 + r.Below(2)]] = Pick8(r, f[s[6]]);
      break;
    case 3: Put12(f, s, 10, Pick12(r, Get12(f, s, 10))); break;  // program_info_length
    case 4: {
      const PmtFields fields = WalkPmt(f, s);
      if (!fields.esInfoLengths.empty()) {
        const size_t at = fields.esInfoLengths[r.Below(uint32_t(fields.esInfoLengths.size()))];
        Put12(f, s, at, Pick12(r, Get12(f, s, at)));
      }
      break;
    }
    default: {
      const PmtFields fields = WalkPmt(f, s);
      if (!fields.descriptorLengths.empty()) {
        const size_t at = fields.descriptorLengths[r.Below(uint32_t(fields.descriptorLengths.size()))];
        f[s[at]] = Pick8(r, f[s[at]]);
      }
      break;
    }
  }
}

// --- The PID's sections laid out again in its packets ---

enum Start { kBackToBack, kSplitHeader, kNextPacket };

struct Layout {
  const std::vector<std::vector<uint8_t>>* sections;
  const std::vector<Start>* starts;
  size_t section = 0, byte = 0;  // the next byte to place
  bool started = false;

  // One packet's 184 payload bytes. With a pointer_field, sections may start
  // in it: the first where the pointer says, the others right after the one
  // before (the decoder takes a byte other than 0xFF there as a new
  // section). Returns whether a section started.
  bool Fill(uint8_t* out, bool withPointer) {
    std::memset(out, 0xFF, kRoom);
    uint8_t* data = out + (withPointer ? 1 : 0);
    const size_t room = kRoom - (withPointer ? 1 : 0);
    size_t pos = 0;
    int pointer = -1;
    while (pos < room && section < sections->size()) {
      const std::vector<uint8_t>& s = (*sections)[section];
      if (started) {
        const size_t n = std::min(room - pos, s.size() - byte);
        std::memcpy(data + pos, s.data() + byte, n);
        pos += n;
        byte += n;
        if (byte == s.size()) {
          ++section;
          byte = 0;
          started = false;
        }
        continue;
      }
      if (!withPointer) break;
      size_t at = pos;
      if ((*starts)[section] == kSplitHeader) {
        const size_t headerHere = 1 + section % 2;  // 1 or 2 of the 3 header bytes
        if (room - pos > headerHere) at = room - headerHere;
      } else if ((*starts)[section] == kNextPacket && pos > 0) {
        break;
      }
      if (pointer < 0) {
        pointer = int(at);
      } else if (at != pos) {
        break;  // after stuffing only a pointer_field would find it
      }
      pos = at;
      started = true;
    }
    if (withPointer) out[0] = uint8_t(pointer < 0 ? 0 : pointer);
    return pointer >= 0;
  }
};

void Relayout(uint8_t* f, const std::vector<size_t>& packets, uint16_t pid, const std::vector<Section>& found,
              Rng& r) {
  std::vector<std::vector<uint8_t>> sections;
  std::vector<Start> starts;
  for (const Section& s : found) {
    std::vector<uint8_t> bytes;
    for (size_t at : s) bytes.push_back(f[at]);
    sections.push_back(bytes);
    starts.push_back(Start(r.Below(3)));
  }
  // Sometimes one section twice: two in one packet even from a single one.
  if (!sections.empty() && r.Below(2)) {
    const size_t k = r.Below(uint32_t(sections.size()));
    sections.insert(sections.begin() + k, sections[k]);
    starts.insert(starts.begin() + k, kBackToBack);
  }
  Layout layout{&sections, &starts};
  for (size_t po : packets) {
    uint8_t* p = f + po;
    if (PidOf(p) != pid) continue;
    uint8_t payload[kRoom];
    Layout tryPointer = layout;
    bool pusi = tryPointer.Fill(payload, true);
    if (pusi) {
      layout = tryPointer;
    } else {
      layout.Fill(payload, false);
    }
    p[1] = uint8_t((p[1] & ~0x40) | (pusi ? 0x40 : 0x00));
    p[3] = uint8_t(0x10 | (p[3] & 0x0F));  // payload only
    std::memcpy(p + 4, payload, kRoom);
  }
}

}  // namespace

void MutatePsi(uint8_t* file, size_t size, unsigned seed) {
  Rng r{seed * 2654435761u + 1};
  const std::vector<size_t> packets = FindPackets(file, size);
  if (packets.empty()) return;

  if (r.Below(2)) {
    std::vector<uint16_t> pids = {0};
    const std::vector<uint16_t> pmts = PmtPids(file, SectionsOf(file, packets, 0));
    pids.insert(pids.end(), pmts.begin(), pmts.end());
    const uint16_t pid = pids[r.Below(uint32_t(pids.size()))];
    const std::vector<Section> sections = SectionsOf(file, packets, pid);
    if (!sections.empty()) {
      if (r.Below(4) == 0) {
        Relayout(file, packets, pid, sections, r);
      } else {
        ChangeField(file, sections[r.Below(uint32_t(sections.size()))], r);
      }
    }
  }

  // One pass in eight keeps whatever CRC_32 the mutation left.
  if (r.Below(8) == 0) return;
  for (const Section& s : SectionsOf(file, packets, 0)) FixCrc(file, s);
  for (uint16_t pid : PmtPids(file, SectionsOf(file, packets, 0))) {
    for (const Section& s : SectionsOf(file, packets, pid)) FixCrc(file, s);
  }
}

}  // namespace ormex::fuzz
