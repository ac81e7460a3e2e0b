// SPDX-License-Identifier: LGPL-2.1-or-later
// The stream_type values the plug-in describes, and the standard's names.
#include "ts/stream_types.h"

#include <ormex/abi.h>

#include "ts/fourcc.h"

namespace ormex {

namespace {
// Maps a stream_type, with whatever a PMT's descriptors add to it, to a constant row holding
// FourCC, media kind and texts. FindStreamCodec is the full lookup: it tries the descriptor rows
// for private PES, then the Blu-ray rows, then types that name a codec by themselves, and last the
// plain table through FindStreamType. Lookups return pointers to static rows, which callers must
// not free, or null when nothing matches. StreamTypeName is separate and gives printable text for
// any value.
constexpr uint32_t kVideo = ORMEX_MEDIA_VIDEO;
constexpr uint32_t kAudio = ORMEX_MEDIA_AUDIO;
constexpr uint32_t kNone = ORMEX_MEDIA_NONE;
}  // namespace

// Searched by value, so gaps between types are fine. The array size is fixed in the header: a row
// too many does not compile, and one too few leaves a zero-filled row at the end. Rows with kNone
// name a type without naming a codec.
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

namespace {

// Rows beyond the plain table: stream types that name a codec by
// themselves, and what descriptors, registrations and Blu-ray's 'HDMV'
// registration name. streamType is the listed type (0x06 for descriptor rows).
const StreamTypeEntry kHevc{0x24, kFourCCT265, kVideo, "HEVC Video", "H.265/HEVC Video"};
// The rows from here to kEac3 are reached through OwnCodec, not FindStreamType, so a lookup in the
// plain table alone does not find them.
const StreamTypeEntry kVvc{0x33, kFourCCT266, kVideo, "VVC Video", "H.266/VVC Video"};
const StreamTypeEntry kLatm{0x11, kFourCCLatm, kAudio, "AAC LATM Audio", "AAC Audio (LATM)"};
const StreamTypeEntry kMpegH{0x2D, kFourCCMhm1, kAudio, "MPEG-H Audio", "MPEG-H 3D Audio"};
// E-AC-3 keeps the AC-3 family's FourCC: hosts compare it.
const StreamTypeEntry kEac3{0x87, kFourCCTac3, kAudio, "E-AC-3 Audio", "E-AC-3 Audio"};
// Same codec as kEac3, but streamType records the 0x06 the entry was listed with.
const StreamTypeEntry kEac3Dvb{0x06, kFourCCTac3, kAudio, "E-AC-3 Audio", "E-AC-3 Audio"};
const StreamTypeEntry kDtsDvb{0x06, kFourCCDts, kAudio, "DTS Audio", "DTS Audio"};
const StreamTypeEntry kDtsHdDvb{0x06, kFourCCDtsh, kAudio, "DTS-HD Audio", "DTS-HD Audio"};
const StreamTypeEntry kAc4{0x06, kFourCCAc4, kAudio, "AC-4 Audio", "AC-4 Audio"};
const StreamTypeEntry kOpus{0x06, kFourCCOpus, kAudio, "Opus Audio", "Opus Audio"};
// For HEVC carried as private PES and named only by its registration; type 0x24 uses kHevc
// instead.
const StreamTypeEntry kHevcRegistered{0x06, kFourCCT265, kVideo, "HEVC Video", "H.265/HEVC Video"};

// These types count only under an HDMV registration: 0x82 is DTS there, and without it has no row
// at all. 0x81 is absent because the plain table's AC-3 row already serves both cases.
const StreamTypeEntry kBluRay[] = {
    {0x80, kFourCCLpcm, kAudio, "LPCM Audio", "Blu-ray LPCM Audio"},
    {0x82, kFourCCDts, kAudio, "DTS Audio", "DTS Audio"},
    {0x83, kFourCCTrhd, kAudio, "TrueHD Audio", "Dolby TrueHD Audio"},
    {0x84, kFourCCTac3, kAudio, "E-AC-3 Audio", "E-AC-3 Audio"},
    {0x85, kFourCCDtsh, kAudio, "DTS-HD Audio", "DTS-HD High Resolution Audio"},
    {0x86, kFourCCDtsh, kAudio, "DTS-HD MA Audio", "DTS-HD Master Audio"},
    {0xA1, kFourCCTac3, kAudio, "E-AC-3 Audio", "E-AC-3 Secondary Audio"},
    {0xA2, kFourCCDtsh, kAudio, "DTS-HD Audio", "DTS-HD Secondary Audio"},
};

constexpr uint32_t kPrivatePes = 0x06;

// Signals are tried in a fixed order: extension tag, then codec descriptor, then registration. An
// entry with codecTag 0x7A and registration "AC-3" is therefore E-AC-3. A value no case knows
// falls through to the next signal, and null means none named a codec.
const StreamTypeEntry* PrivatePesCodec(const CodecSignals& s) {
  switch (s.extensionTag) {
    case 0x15: return &kAc4;
    case 0x0E: return &kDtsHdDvb;
    default: break;
  }
  switch (s.codecTag) {
    // Borrows the plain AC-3 row, so the returned row's streamType is 0x81 although the entry was
    // listed as 0x06.
    case 0x6A: return FindStreamType(0x81);
    case 0x7A: return &kEac3Dvb;
    case 0x7B: return &kDtsDvb;
    default: break;
  }
  switch (s.registration) {
    // RegistrationId is constexpr, which lets the four letters serve as case labels.
    case RegistrationId("Opus"): return &kOpus;
    case RegistrationId("AC-3"): return FindStreamType(0x81);
    case RegistrationId("EAC3"): return &kEac3Dvb;
    case RegistrationId("DTS1"): case RegistrationId("DTS2"): case RegistrationId("DTS3"): return &kDtsDvb;
    case RegistrationId("HEVC"): return &kHevcRegistered;
    default: return nullptr;
  }
}

// These types need no descriptor and mean the same with or without the HDMV registration, unless a
// Blu-ray row claims the type first.
const StreamTypeEntry* OwnCodec(uint32_t streamType) {
  switch (streamType) {
    case 0x11: return &kLatm;
    case 0x24: return &kHevc;
    case 0x2D: return &kMpegH;
    case 0x33: return &kVvc;
    case 0x87: return &kEac3;
    default: return nullptr;
  }
}

// Call only when the HDMV signal is set; the function itself does not check it.
const StreamTypeEntry* BluRayCodec(uint32_t streamType) {
  for (const StreamTypeEntry& e : kBluRay)
    if (e.streamType == streamType) return &e;
  return nullptr;
}

}  // namespace

const StreamTypeEntry* FindStreamCodec(uint32_t streamType, const CodecSignals& signals) {
  // Descriptors and registrations are consulted for 0x06 only, so they cannot override a type that
  // already names its codec. If they name nothing, the search goes on and ends at the table's
  // private PES row.
  if (streamType == kPrivatePes) {
    if (const StreamTypeEntry* e = PrivatePesCodec(signals)) return e;
  }
  // Comes before the general rows so that a Blu-ray meaning wins where both exist. Type 0x84 gives
  // E-AC-3 with the signal and null without it.
  if (signals.hdmv) {
    if (const StreamTypeEntry* e = BluRayCodec(streamType)) return e;
  }
  if (const StreamTypeEntry* e = OwnCodec(streamType)) return e;
  return FindStreamType(streamType);
}

// A linear search that returns the first match. Null is a normal answer for types outside the
// table, such as 0x24, so callers must check it.
const StreamTypeEntry* FindStreamType(uint32_t streamType) {
  for (const StreamTypeEntry& entry : StreamTypeTable) {
    if (entry.streamType == streamType) return &entry;
  }
  return nullptr;
}

// Does not use StreamTypeTable: 0x1B has an H.264 row there, but is named "ISO/IEC 13818-1
// reserved" here. The result is a string literal and never null.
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
  // The array index is the stream_type itself, so entries must stay in order without gaps. The
  // fifteen names cover 0x00 to 0x0E; 0x0F is the first value to reach the range tests below.
  if (streamType < sizeof(kNames) / sizeof(kNames[0])) return kNames[streamType];
  if (streamType < 0x80) return "ISO/IEC 13818-1 reserved";
  return "User Private";
}

}  // namespace ormex
