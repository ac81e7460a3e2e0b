// The stream_type values the plug-in describes, and the standard's names.
#include "ts/stream_types.h"

#include <ormex/abi.h>

#include "ts/fourcc.h"

namespace ormex {

namespace {
constexpr uint32_t kVideo = ORMEX_MEDIA_VIDEO;
constexpr uint32_t kAudio = ORMEX_MEDIA_AUDIO;
constexpr uint32_t kNone = ORMEX_MEDIA_NONE;
}  // namespace

const StreamTypeEntry StreamTypeTable[kStreamTypeCount] = {
    {0x00, kFourCCNone, kNone, "", ""},
    {0x01, kFourCCMp1v, kVideo, "MPEG-1 Video", "ISO/IEC 11172 Video"},
    {0x02, kFourCCMp2v, kVideo, "MPEG-2 Video", "ISO/IEC 13818-2 Video"},
    {0x03, kFourCCMp1a, kAudio, "MPEG-1 Audio", "ISO/IEC 11172 Audio"},
    {0x04, kFourCCMp2a, kAudio, "MPEG-2 Audio", "ISO/IEC 13818-3 Audio"},
    {0x05, kFourCCNone, kNone, "ISO/IEC 13818-1 Private Section", "ISO/IEC 13818-1 Private Section"},
    {0x06, kFourCCNone, kNone, "ISO/IEC 13818-1 Private PES data packets", "ISO/IEC 13818-1 Private PES data packets"},
    {0x07, kFourCCNone, kNone, "ISO/IEC 13522 MHEG", "ISO/IEC 13522 MHEG"},
    {0x08, kFourCCNone, kNone, "ISO/IEC 13818-1 Annex A DSM CC", "ISO/IEC 13818-1 Annex A DSM CC"},
    {0x09, kFourCCNone, kNone, "H222.1", "H222.1"},
    {0x0A, kFourCCNone, kNone, "ISO/IEC 13818-6 type A", "ISO/IEC 13818-6 type A"},
    {0x0B, kFourCCNone, kNone, "ISO/IEC 13818-6 type B", "ISO/IEC 13818-6 type B"},
    {0x0C, kFourCCNone, kNone, "ISO/IEC 13818-6 type C", "ISO/IEC 13818-6 type C"},
    {0x0D, kFourCCNone, kNone, "ISO/IEC 13818-6 type D", "ISO/IEC 13818-6 type D"},
    {0x0E, kFourCCNone, kNone, "ISO/IEC 13818-1 auxillary", "ISO/IEC 13818-1 auxillary"},
    {0x0F, kFourCCTaac, kAudio, "AAC Audio", "AAC Audio"},
    {0x10, kFourCCMp4v, kVideo, "MPEG-4 Video", "MPEG-4 Video"},
    {0x1B, kFourCCT264, kVideo, "H.264 Video", "H.264 Video"},
    {0x81, kFourCCTac3, kAudio, "AC3 Audio", "AC-3 Audio"},
    {0x8A, kFourCCDts, kAudio, "DTS Audio", "DTS Audio"},
    {0xEA, kFourCCTvc1, kVideo, "VC1 Video", "Microsoft VC1 Video"},
};

const StreamTypeEntry* FindStreamType(uint32_t streamType) {
  for (const StreamTypeEntry& entry : StreamTypeTable) {
    if (entry.streamType == streamType) return &entry;
  }
  return nullptr;
}

const char* StreamTypeName(uint8_t streamType) {
  static const char* const kNames[] = {
      "Reserved",
      "ISO/IEC 11172 Video",
      "ISO/IEC 13818-2 Video",
      "ISO/IEC 11172 Audio",
      "ISO/IEC 13818-3 Audio",
      "ISO/IEC 13818-1 Private Section",
      "ISO/IEC 13818-1 Private PES data packets",
      "ISO/IEC 13522 MHEG",
      "ISO/IEC 13818-1 Annex A DSM CC",
      "H222.1",
      "ISO/IEC 13818-6 type A",
      "ISO/IEC 13818-6 type B",
      "ISO/IEC 13818-6 type C",
      "ISO/IEC 13818-6 type D",
      "ISO/IEC 13818-1 auxillary",
  };
  if (streamType < sizeof(kNames) / sizeof(kNames[0])) return kNames[streamType];
  if (streamType < 0x80) return "ISO/IEC 13818-1 reserved";
  return "User Private";
}

}  // namespace ormex
