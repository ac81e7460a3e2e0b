// SPDX-License-Identifier: LGPL-2.1-or-later
// Every FourCC the plug-in stores or compares, as <ormex/abi.h> publishes them.
// First character in the lowest byte.
#pragma once
#include <ormex/abi.h>

namespace ormex {

// The array reference of length 5 accepts four characters and the terminating zero, so a literal
// of any other length does not compile. Shorter names have to be padded with spaces by the caller.
constexpr uint32_t FourCC(const char (&s)[5]) { return ORMEX_FOURCC(s[0], s[1], s[2], s[3]); }

constexpr uint32_t kFourCCTs = ORMEX_FOURCC_TS;
constexpr uint32_t kFourCCNone = ORMEX_FOURCC_NONE;
constexpr uint32_t kFourCCMp1v = ORMEX_FOURCC_MP1V;
constexpr uint32_t kFourCCMp2v = ORMEX_FOURCC_MP2V;
constexpr uint32_t kFourCCMp1a = ORMEX_FOURCC_MP1A;
constexpr uint32_t kFourCCMp2a = ORMEX_FOURCC_MP2A;
constexpr uint32_t kFourCCMp3 = ORMEX_FOURCC_MP3;
constexpr uint32_t kFourCCTaac = ORMEX_FOURCC_TAAC;
constexpr uint32_t kFourCCMp4v = ORMEX_FOURCC_MP4V;
constexpr uint32_t kFourCCT264 = ORMEX_FOURCC_T264;
constexpr uint32_t kFourCCH264 = ORMEX_FOURCC_H264;
constexpr uint32_t kFourCCTac3 = ORMEX_FOURCC_TAC3;
constexpr uint32_t kFourCCAc3 = ORMEX_FOURCC_AC3;
constexpr uint32_t kFourCCDts = ORMEX_FOURCC_DTS;
constexpr uint32_t kFourCCTvc1 = ORMEX_FOURCC_TVC1;
constexpr uint32_t kFourCCVc1 = ORMEX_FOURCC_VC1;
constexpr uint32_t kFourCCT265 = ORMEX_FOURCC_T265;
constexpr uint32_t kFourCCT266 = ORMEX_FOURCC_T266;
constexpr uint32_t kFourCCLatm = ORMEX_FOURCC_LATM;
constexpr uint32_t kFourCCMhm1 = ORMEX_FOURCC_MHM1;
constexpr uint32_t kFourCCAc4 = ORMEX_FOURCC_AC4;
constexpr uint32_t kFourCCOpus = ORMEX_FOURCC_OPUS;
constexpr uint32_t kFourCCDtsh = ORMEX_FOURCC_DTSH;
constexpr uint32_t kFourCCTrhd = ORMEX_FOURCC_TRHD;
constexpr uint32_t kFourCCLpcm = ORMEX_FOURCC_LPCM;

// These pin the header's values at compile time: a header that disagrees stops the build instead
// of silently changing what is stored or compared. Read from the lowest byte up, 0x20205354 is 54
// 53 20 20, which is T, S and two spaces.
static_assert(kFourCCTs == 0x20205354u);
static_assert(kFourCCMp1v == 0x5631504Du);
static_assert(kFourCCMp2v == 0x5632504Du);
static_assert(kFourCCMp1a == 0x4131504Du);
static_assert(kFourCCMp2a == 0x4132504Du);
// A three-character code carries its padding space in the highest byte, here 0x20, and the space
// takes part in every comparison.
static_assert(kFourCCMp3 == 0x2033504Du);
static_assert(kFourCCTaac == 0x43414154u);
static_assert(kFourCCMp4v == 0x5634504Du);
static_assert(kFourCCT264 == 0x34363254u);
static_assert(kFourCCH264 == 0x34363248u);
static_assert(kFourCCTac3 == 0x33434154u);
static_assert(kFourCCAc3 == 0x20334341u);
static_assert(kFourCCDts == 0x20535444u);
static_assert(kFourCCTvc1 == 0x31435654u);
static_assert(kFourCCVc1 == 0x20314356u);

// Codecs our codec manager reads with a state of its own per PID, beyond
// the AC-3 and AAC families.
inline bool IsNewVideoCodec(uint32_t f) { return f == kFourCCT265 || f == kFourCCT266; }
// kFourCCDtsh is in this set but kFourCCDts is not, so the two must not be treated as
// interchangeable when choosing a reader.
inline bool IsNewAudioCodec(uint32_t f) {
  return f == kFourCCLatm || f == kFourCCMhm1 || f == kFourCCAc4 || f == kFourCCOpus || f == kFourCCDtsh ||
         f == kFourCCTrhd || f == kFourCCLpcm;
}

// Two codes count as the same codec here, so comparing with just one of them would miss streams
// labelled with the other.
inline bool IsVc1(uint32_t f) { return f == kFourCCTvc1 || f == kFourCCVc1; }
// The pair differs only in the lowest byte, 0x54 against 0x48.
inline bool IsH264(uint32_t f) { return f == kFourCCT264 || f == kFourCCH264; }

}  // namespace ormex
