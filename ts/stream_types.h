// SPDX-License-Identifier: LGPL-2.1-or-later
// The stream_type values the plug-in knows, and the standard's names of all.
#pragma once
#include <cstdint>

namespace ormex {

struct StreamTypeEntry {
  uint32_t streamType;
  uint32_t fourCC;
  uint32_t mediaKind;
  char name[64];
  char description[64];
};

constexpr int kStreamTypeCount = 21;
extern const StreamTypeEntry StreamTypeTable[kStreamTypeCount];

const StreamTypeEntry* FindStreamType(uint32_t streamType);
const char* StreamTypeName(uint8_t streamType);

// What a PMT says of an entry's codec beyond its stream_type.
struct CodecSignals {
  bool hdmv = false;          // the 'HDMV' registration (Blu-ray), on the program or the entry
  uint32_t registration = 0;  // format_identifier of the entry's own registration descriptor
  uint8_t codecTag = 0;       // a DVB codec descriptor: 0x6A AC-3, 0x7A E-AC-3, 0x7B DTS
  uint8_t extensionTag = 0;   // tag_extension of a DVB extension descriptor: 0x15 AC-4, 0x0E DTS-HD
};

// The row a PMT entry is described by: the stream_type's own row, or one
// that its descriptors, its registration or the program's 'HDMV'
// registration name. None for an entry without a row.
const StreamTypeEntry* FindStreamCodec(uint32_t streamType, const CodecSignals& signals);

// Big-endian format_identifier of a registration descriptor.
constexpr uint32_t RegistrationId(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

}  // namespace ormex
