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

}  // namespace ormex
