// SPDX-License-Identifier: LGPL-2.1-or-later
// Hand-built headers of the audio codecs beyond the plain stream-type table:
// E-AC-3 dependent substreams, LATM configurations, DTS-HD, TrueHD, Blu-ray
// LPCM, Opus, AC-4 and MPEG-H. One table per parser, fed through a state as
// the probe does.
#include <gtest/gtest.h>

#include "feed.h"

namespace torvan::test {
namespace {

// A case that must not be recognised leaves this value-initialised, so it reads as all zeros.
struct Want {
  int32_t sampleRate, channels, bitsPerSample, bitRate;
};

// The bit rate is a field of the result itself, beside the audio parameters. The checks are EXPECT
// ones, so a single run shows every field that differs.
void ExpectAudio(const FeedResult& r, const Want& w) {
  EXPECT_EQ(r.audio.sampleRate, w.sampleRate);
  EXPECT_EQ(r.audio.channels, w.channels);
  EXPECT_EQ(r.audio.bitsPerSample, w.bitsPerSample);
  EXPECT_EQ(r.bitRate, w.bitRate);
}

// The array reference takes exactly four characters and the terminator, so a shorter code needs
// its blank, as in "AC4 ". Chop spreads the bytes over packets, so a header or a frame may
// continue from one call to the next.
FeedResult FeedAudio(const char (&fourCC)[5], const Bytes& es) {
  return Feed(false, FourCC(fourCC), Chop(es), true, FourCC(fourCC));
}

// E-AC-3 (48 kHz, six blocks) and AC-3 frames.
Bytes Eac3(uint32_t strmtyp, uint32_t substream, uint32_t frmsiz, uint32_t acmod, uint32_t lfe, int chanmap = -1) {
  // frmsiz counts 16-bit words less one: 383 gives (383 + 1) * 2 = 768 bytes and 127 gives 256.
  // With six blocks of 256 samples a frame lasts 1536 samples, the divisor in the expected rates.
  BitWriter w;
  w.Put(0x0B77, 16).Put(strmtyp, 2).Put(substream, 3).Put(frmsiz, 11).Put(0, 2).Put(3, 2);
  w.Put(acmod, 3).Put(lfe, 1).Put(16, 5).Put(31, 5).Put(0, 1);
  // Mode 0 is two independent mono channels, and the second one has its own dialogue level and
  // compression flag. Leaving them out would shift every later bit.
  if (acmod == 0) w.Put(31, 5).Put(0, 1);
  // Only a dependent substream (type 1) has the channel map flag. The default of -1 writes the
  // flag as 0 and no map, which is not the same as an empty map.
  if (strmtyp == 1) {
    w.Put(chanmap >= 0, 1);
    if (chanmap >= 0) w.Put(static_cast<uint32_t>(chanmap), 16);
  }
  Bytes frame = w.bytes();
  // Padding to the stated size puts the next syncword exactly where the frame size points.
  frame.resize((frmsiz + 1) * 2, 0x5A);
  return frame;
}

Bytes Ac3Core51() {  // 48 kHz, 640 kbit/s, 3/2 + LFE, bsid 8
  BitWriter w;
  // Size code 36 is 640 kbit/s: 1536 samples at 48 kHz last 32 ms, which makes 2560 bytes. Mode 7
  // has both a centre and a surround mix level, two bits each, and they must come before the LFE
  // flag.
  w.Put(0x0B77, 16).Put(0x1234, 16).Put(0, 2).Put(36, 6).Put(8, 5).Put(0, 3).Put(7, 3).Put(1, 2).Put(1, 2);
  w.Put(1, 1).Put(0x1F, 5);
  Bytes frame = w.bytes();
  frame.resize(2560, 0xA5);
  return frame;
}

// Start of a further frame, placed after the last whole one so that its end is confirmed by a
// sync.
const Bytes kNextSync = {0x0B, 0x77, 0x00, 0x00};
// The map's first location is its top bit, so location 6 is bit 15 - 6 = 9. One bit stands for two
// speakers here, so 5.1 with this bit gives 6 + 2 = 8 channels.
constexpr int kRearPair = 1 << 9;   // Lrs/Rrs in chanmap
constexpr int kWidePair = 1 << 5;   // Lw/Rw

// The sizes of a programme's substreams add up: (768 + 256) * 8 * 48000 / 1536 = 256000 bit/s.
// Channels grow only by what the map names, so a dependent 5.1 substream without a map leaves six.
// Independent substream 1 is another programme, and neither its channels nor its bytes count: 768
// bytes alone give 192000.
TEST(MoreAudioHeaders, Eac3DependentSubstreamsAddTheirChannels) {
  struct Case {
    const char* what;
    Bytes es;
    Want want;
  } const cases[] = {
      {"5.1 + rear pair: 7.1", Concat({Eac3(0, 0, 383, 7, 1), Eac3(1, 0, 127, 2, 0, kRearPair), kNextSync}),
       {48000, 8, 16, (768 + 256) * 8 * 48000 / 1536}},
      {"5.1 + rear and wide pairs", Concat({Eac3(0, 0, 383, 7, 1), Eac3(1, 0, 127, 6, 0, kRearPair | kWidePair),
                                            kNextSync}),
       {48000, 10, 16, (768 + 256) * 8 * 48000 / 1536}},
      {"dependent without a channel map replaces, adds none",
       Concat({Eac3(0, 0, 383, 7, 1), Eac3(1, 0, 127, 7, 1), kNextSync}),
       {48000, 6, 16, (768 + 256) * 8 * 48000 / 1536}},
      {"AC-3 core + rear pair (Blu-ray)", Concat({Ac3Core51(), Eac3(1, 0, 127, 2, 0, kRearPair), kNextSync}),
       {48000, 8, 16, (2560 + 256) * 8 * 48000 / 1536}},
      {"a second programme is no part of the first", Concat({Eac3(0, 0, 383, 2, 0), Eac3(0, 1, 127, 7, 1),
                                                             kNextSync}),
       {48000, 2, 16, 192000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FeedResult r = FeedAudio("TAC3", c.es);
    EXPECT_EQ(r.last, 1);
    ExpectAudio(r, c.want);
  }
}

// One LOAS frame: sync, length, an AudioMuxElement with its StreamMuxConfig.
struct LatmConfig {
  uint32_t version;
  uint32_t objectType, rateIndex, channelConfig;
  // Written for object types 5 and 29 alone; elsewhere its value has no effect.
  uint32_t extensionRateIndex;  // SBR and PS only
  // When set, the frame refers to an earlier configuration and carries none, so the fields above
  // are ignored.
  bool sameStreamMux = false;
};

// The 11-bit sync and 13-bit length fill three bytes, so the default payload makes a frame of 63
// bytes, the figure in the expected rates. The payload must be long enough for the configuration,
// since resize would cut it off.
Bytes Loas(const LatmConfig& c, size_t payloadBytes = 60) {
  BitWriter w;
  w.Put(c.sameStreamMux, 1);
  if (!c.sameStreamMux) {
    w.Put(c.version, 1);
    if (c.version) w.Put(0, 1).Put(0, 2).Put(0xFF, 8);  // versionA, taraBufferFullness
    w.Put(1, 1).Put(0, 6).Put(0, 4).Put(0, 3);
    if (c.version) w.Put(0, 2).Put(24, 8);  // ascLen
    w.Put(c.objectType, 5).Put(c.rateIndex, 4).Put(c.channelConfig, 4);
    // For SBR and PS the first rate index is the core's. The output rate follows, then object type
    // 2 for the core itself.
    if (c.objectType == 5 || c.objectType == 29) w.Put(c.extensionRateIndex, 4).Put(2, 5);
    w.Put(0, 3).Put(0, 3).Put(0xFF, 8).Put(0, 2);  // GASpecificConfig, framing, fullness, no other data
  }
  Bytes payload = w.bytes();
  payload.resize(payloadBytes, 0x21);
  return Concat({{0x56, static_cast<uint8_t>(0xE0 | payloadBytes >> 8), static_cast<uint8_t>(payloadBytes & 0xFF)},
                 payload});
}

const Bytes kNextLoas = {0x56, 0xE0, 0x10};

// Sixteen frames: the rate is measured over them.
Bytes Frames16(const Bytes& frame) {
  Bytes out;
  for (int i = 0; i < 16; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return Concat({out, kNextLoas});
}

// With HE-AAC the reported rate is the extension's, but a frame still holds 1024 core samples.
// Core index 6 is 24 kHz and extension index 3 is 48 kHz, so 48000 is expected beside 63 * 8 *
// 24000 / 1024 = 11812 bit/s.
TEST(MoreAudioHeaders, LatmStreamMuxConfig) {
  struct Case {
    const char* what;
    Bytes es;
    bool found;
    Want want;
  } const cases[] = {
      {"LC 48 kHz stereo", Frames16(Loas({0, 2, 3, 2, 0})), true, {48000, 2, 16, 63 * 8 * 48000 / 1024}},
      {"version 1, 44.1 kHz 5.1", Frames16(Loas({1, 2, 4, 6, 0})), true,
       {44100, 6, 16, 63 * 8 * 44100 / 1024}},
      {"7.1 configuration", Frames16(Loas({0, 2, 3, 7, 0})), true, {48000, 8, 16, 63 * 8 * 48000 / 1024}},
      {"HE-AAC: the extension rate", Frames16(Loas({0, 5, 6, 2, 3})), true,
       {48000, 2, 16, 63 * 8 * 24000 / 1024}},
      {"HE-AAC v2: mono core, stereo out", Frames16(Loas({0, 29, 6, 1, 3})), true,
       {48000, 2, 16, 63 * 8 * 24000 / 1024}},
      {"config in the second frame", Concat({Loas({0, 2, 3, 2, 0, true}), Frames16(Loas({0, 2, 5, 1, 0}))}), true,
       {32000, 1, 16, 63 * 8 * 32000 / 1024}},
      {"channels from a program config element", Frames16(Loas({0, 2, 3, 0, 0})), false, {}},
      {"no sync where the next frame should be", Concat({Loas({0, 2, 3, 2, 0}), {0x00, 0x00, 0x00}}), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FeedResult r = FeedAudio("LATM", c.es);
    // All expected values are zero here, and a sample rate of 0 is taken as the sign that no
    // header was accepted.
    if (!c.found) {
      EXPECT_EQ(r.audio.sampleRate, 0);
      continue;
    }
    EXPECT_EQ(r.last, 1);
    ExpectAudio(r, c.want);
  }
}

// A DTS core frame: 16 blocks of 32 samples, 48 kHz, 3/2 + LFE, 768 kbit/s.
Bytes DtsCore(uint32_t frameBytes) {
  BitWriter w;
  // Block count and frame size are stored less one: 15 means 16 blocks, and 16 * 32 = 512 samples
  // a frame.
  w.Put(0x7FFE8001, 32).Put(1, 1).Put(31, 5).Put(0, 1).Put(15, 7).Put(frameBytes - 1, 14);
  // Mode 9 has five channels and the LFE field adds the sixth. The rate code names 768 kbit/s, yet
  // the test expects the rate that follows from the size: 1006 * 8 * 48000 / 512 = 754500.
  w.Put(9, 6).Put(13, 4).Put(15, 5).Put(0, 10).Put(1, 2).Put(0, 1).Put(0, 1).Put(7, 4).Put(0, 2).Put(0, 3);
  Bytes frame = w.bytes();
  frame.resize(frameBytes, 0x00);
  return frame;
}

// An extension substream with one asset (bits, rate index, channels) or,
// without static fields, none of them.
Bytes DtsSubstream(uint32_t bytes, bool staticFields, uint32_t bits = 24, uint32_t rateIndex = 12,
                   uint32_t channels = 8) {
  BitWriter w;
  // The zero bit before the sizes selects their short forms, 8 bits for the header and 16 for the
  // substream. Both are stored less one, so 15 is a header of 16 bytes.
  w.Put(0x64582025, 32).Put(0, 8).Put(0, 2).Put(0, 1).Put(15, 8).Put(bytes - 1, 16).Put(staticFields, 1);
  if (staticFields) {
    // Clock code 2 is 48 kHz and duration code 0 is 512 of its ticks. The frame time therefore
    // does not depend on the asset's sample rate, and the 96 kHz case still divides by 512 at
    // 48000. One presentation and one asset follow.
    w.Put(2, 2).Put(0, 3).Put(0, 1).Put(0, 3).Put(0, 3).Put(1, 1).Put(1, 8).Put(0, 1);
  }
  w.Put(bytes - 16, 16);            // nuAssetFsize
  w.Put(20, 9).Put(0, 3);           // descriptor size, index
  if (staticFields) {
    w.Put(0, 1).Put(1, 1).Put(0x656E67, 24).Put(0, 1);  // a language, no info text
    // Resolution and channel count are stored less one. Rate index 12 is 48 kHz and 13 is 96 kHz.
    w.Put(bits - 1, 5).Put(rateIndex, 4).Put(channels - 1, 8);
  }
  Bytes s = w.bytes();
  s.resize(bytes, 0x00);
  return s;
}

const Bytes kNextDts = {0x7F, 0xFE, 0x80, 0x01};
const Bytes kNextSubstream = {0x64, 0x58, 0x20, 0x25};

// Where the substream describes its asset, that description replaces the core's channels and bits;
// otherwise the core's stay. Its bytes count either way: (1006 + 200) * 8 * 48000 / 512 = 904500
// bit/s.
TEST(MoreAudioHeaders, DtsHdCoreAndExtensionSubstream) {
  struct Case {
    const char* what;
    Bytes es;
    bool found;
    Want want;
  } const cases[] = {
      {"core 5.1 + substream of 7.1, 24 bits", Concat({DtsCore(1006), DtsSubstream(200, true), kNextDts}), true,
       {48000, 8, 24, (1006 + 200) * 8 * 48000 / 512}},
      {"substream without static fields: the core's", Concat({DtsCore(1006), DtsSubstream(200, false), kNextDts}),
       true, {48000, 6, 16, (1006 + 200) * 8 * 48000 / 512}},
      // The next core frame shows that no substream came between.
      {"core alone", Concat({DtsCore(1006), DtsCore(1006), kNextDts}), true, {48000, 6, 16, 1006 * 8 * 48000 / 512}},
      {"Express: substream alone, 96 kHz stereo", Concat({DtsSubstream(300, true, 16, 13, 2), kNextSubstream}), true,
       {96000, 2, 16, 300 * 8 * 48000 / 512}},
      {"core followed by neither", Concat({DtsCore(1006), Bytes(80, 0x11)}), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FeedResult r = FeedAudio("DTSH", c.es);
    if (!c.found) {
      EXPECT_EQ(r.audio.sampleRate, 0);
      continue;
    }
    EXPECT_EQ(r.last, 1);
    ExpectAudio(r, c.want);
  }
}

Bytes TrueHdUnit(uint32_t rateCode, uint32_t assignment6, uint32_t assignment8, uint32_t signature = 0xB752) {
  BitWriter w;
  w.Put(0x5020, 16).Put(0x0000, 16);  // access unit header: 32 words
  // The 6-channel and 8-channel assignments are separate bit masks in which a bit may mean one
  // speaker or a pair. 0x0F is 2 + 1 + 1 + 2 = 6 channels, and 0x4F adds a pair for 8.
  w.Put(0xF8726FBA, 32).Put(rateCode, 4).Put(0, 1).Put(1, 1).Put(0, 2).Put(0, 2).Put(0, 2).Put(assignment6, 5);
  w.Put(0, 2).Put(assignment8, 13).Put(signature, 16).Put(0, 16).Put(0, 16).Put(1, 1).Put(1200, 15);
  Bytes unit = w.bytes();
  // 64 bytes match the 32 words in the unit's header, so the following unit starts where that
  // length points.
  unit.resize(64, 0x00);
  // 47 more access units of 16 bytes: 40 ms in all at 1200 units a second.
  for (int i = 0; i < 47; ++i) unit.insert(unit.end(), {0x50, 0x08, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  return unit;
}

// 48 units at 1200 a second last 40 ms, so 816 bytes give 163200 bit/s. A unit holds more samples
// at 96 and 192 kHz but lasts as long, so those cases share this value.
constexpr int32_t kMeasured48 = (64 + 47 * 16) * 8 * 1200 / 48;
// The 44.1 kHz family has 1102.5 units a second. Scaling by ten keeps the arithmetic in whole
// numbers: 816 * 8 * 11025 / 480 = 149940.
constexpr int32_t kMeasured44 = (64 + 47 * 16) * 8 * 11025 / 480;

TEST(MoreAudioHeaders, TrueHdMajorSync) {
  struct Case {
    const char* what;
    Bytes es;
    bool found;
    Want want;
  } const cases[] = {
      {"48 kHz 5.1", TrueHdUnit(0, 0x0F, 0), true, {48000, 6, 24, kMeasured48}},
      {"96 kHz 7.1", TrueHdUnit(1, 0x0F, 0x4F), true, {96000, 8, 24, kMeasured48}},
      {"44.1 kHz stereo", TrueHdUnit(8, 0x01, 0x01), true, {44100, 2, 24, kMeasured44}},
      {"192 kHz, 8 channels with heights", TrueHdUnit(2, 0x0F, 0x1F), true, {192000, 8, 24, kMeasured48}},
      {"reserved rate", TrueHdUnit(3, 0x0F, 0), false, {}},
      {"wrong signature", TrueHdUnit(0, 0x0F, 0, 0xB753), false, {}},
      // Blu-ray: AC-3 core frames between the access units are not counted.
      {"AC-3 frames between the units", [] {
         // One core frame goes in right behind the first 64-byte unit and one at the end. The
         // expected rate is the same as without them, so 5120 bytes have to be skipped and not
         // measured.
         Bytes es = TrueHdUnit(0, 0x0F, 0);
         const Bytes core = Ac3Core51();
         es.insert(es.begin() + 64, core.begin(), core.end());
         es.insert(es.end(), core.begin(), core.end());
         return es;
       }(), true, {48000, 6, 24, kMeasured48}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a state the packet alone tells: the declared peak rate.
    if (c.found) {
      // Only the first unit is given, so there is nothing to measure. The peak field counts
      // sixteenths of a bit per sample: 1200 * 48000 / 16 = 3600000 bit/s.
      FeedResult alone = Feed(false, FourCC("TRHD"), OneChunk(Bytes(c.es.begin(), c.es.begin() + 64)), false);
      EXPECT_EQ(alone.bitRate, 1200 * c.want.sampleRate / 16);
    }
    FeedResult r = FeedAudio("TRHD", c.es);
    if (!c.found) {
      EXPECT_EQ(r.audio.sampleRate, 0);
      continue;
    }
    EXPECT_EQ(r.last, 1);
    ExpectAudio(r, c.want);
  }
}

// Samples travel in an even number of channels and in 16 or 24 bits, and the rate counts what is
// carried while the format tells what is heard. Mono of 20 bits reports 1 and 20, but 48000 * 2 *
// 24 = 2304000 bit/s.
TEST(MoreAudioHeaders, BluRayLpcmHeader) {
  struct Case {
    const char* what;
    uint8_t assignment, rate, bits;
    bool found;
    Want want;
  } const cases[] = {
      {"48 kHz stereo 16", 3, 1, 1, true, {48000, 2, 16, 48000 * 2 * 16}},
      {"96 kHz 5.1 24", 9, 4, 3, true, {96000, 6, 24, 96000 * 6 * 24}},
      {"mono 20 bits: carried as a pair of 24", 1, 1, 2, true, {48000, 1, 20, 48000 * 2 * 24}},
      {"192 kHz 3/0: four carried", 4, 5, 1, true, {192000, 3, 16, 192000 * 4 * 16}},
      {"7.1", 11, 1, 3, true, {48000, 8, 24, 48000 * 8 * 24}},
      {"reserved assignment", 2, 1, 1, false, {}},
      {"reserved rate", 3, 2, 1, false, {}},
      {"reserved bits", 3, 1, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The third byte holds the assignment above the rate, and the fourth has the sample size code
    // in its top two bits.
    Bytes pes = {0x03, 0xC0, static_cast<uint8_t>(c.assignment << 4 | c.rate), static_cast<uint8_t>(c.bits << 6)};
    pes.resize(184, 0x00);
    // The stamp marks this chunk as the start of a PES. The same bytes with -1 are fed further
    // down and must give nothing.
    FeedResult r = Feed(false, FourCC("LPCM"), {Chunk{pes, 900000}}, true, FourCC("LPCM"));
    if (!c.found) {
      EXPECT_EQ(r.audio.sampleRate, 0);
      continue;
    }
    EXPECT_EQ(r.last, 1);
    ExpectAudio(r, c.want);
    // The header is read only where a PES starts.
    FeedResult inside = Feed(false, FourCC("LPCM"), {Chunk{pes, -1}}, true, FourCC("LPCM"));
    EXPECT_EQ(inside.audio.sampleRate, 0);
  }
}

// An Opus access unit: control header (prefix 0x3FF), size, trims, TOC.
Bytes OpusUnit(uint8_t flags, size_t size, const Bytes& packetStart) {
  // The 11-bit prefix leaves the low five bits of the second byte for the flags tested below.
  Bytes unit = {0x7F, static_cast<uint8_t>(0xE0 | flags)};
  // The size is a sum of bytes that ends at the first one below 255: 300 is written as 255, 45,
  // and exactly 255 would be 255, 0. The break comes before the subtraction, so the unsigned count
  // cannot wrap.
  for (size_t left = size; ; left -= 255) {
    unit.push_back(static_cast<uint8_t>(std::min<size_t>(left, 255)));
    if (left < 255) break;
  }
  // Start trim, end trim and extension must keep this order, each present only with its flag. The
  // extension begins with its own length, here 2.
  if (flags & 0x10) unit.insert(unit.end(), {0x00, 0x30});
  if (flags & 0x08) unit.insert(unit.end(), {0x00, 0x10});
  if (flags & 0x04) unit.insert(unit.end(), {0x02, 0xAA, 0xBB});
  Bytes packet = packetStart;
  packet.resize(size, 0x44);
  return Concat({unit, packet});
}

const Bytes kNextOpus = {0x7F, 0xE0, 0x10};

// Ten access units: the rate is measured over them.
Bytes TenUnits(const Bytes& unit) {
  Bytes out;
  for (int i = 0; i < 10; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return Concat({out, kNextOpus});
}

// Durations are in tenths of a millisecond, and only packet bytes count, not the control header:
// 120 * 8 * 10000 / 200 = 48000. 0xF7 is stereo CELT of 10 ms with a frame count in the next byte,
// so 3 frames make 300. The last case has eleven units, of which the first ten are measured: 1300
// bytes in 200 ms are 52000 bit/s.
TEST(MoreAudioHeaders, OpusControlHeaderAndToc) {
  struct Case {
    const char* what;
    Bytes es;
    Want want;
  } const cases[] = {
      {"CELT 20 ms stereo", TenUnits(OpusUnit(0, 120, {0xFC})), {48000, 2, 16, 120 * 8 * 10000 / 200}},
      {"SILK 60 ms mono, size over 255", TenUnits(OpusUnit(0, 300, {0x18})), {48000, 1, 16, 300 * 8 * 10000 / 600}},
      {"three CELT frames of 10 ms", TenUnits(OpusUnit(0, 200, {0xF7, 0x03})), {48000, 2, 16, 200 * 8 * 10000 / 300}},
      {"trims and an extension", TenUnits(OpusUnit(0x1C, 100, {0x7C})), {48000, 2, 16, 100 * 8 * 10000 / 200}},
      {"a larger first unit", Concat({OpusUnit(0, 400, {0xFC}), TenUnits(OpusUnit(0, 100, {0xFC}))}),
       {48000, 2, 16, (400 + 9 * 100) * 8 * 10000 / 2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FeedResult r = FeedAudio("OPUS", c.es);
    EXPECT_EQ(r.last, 1);
    ExpectAudio(r, c.want);
  }
}

TEST(MoreAudioHeaders, OpusKeepsTheChannelsItsEntryStated) {
  // Units of 13 bytes keep all ten and the next header within one packet, so a single call can
  // finish. The TOC byte says stereo, which must not replace the six channels set below.
  Bytes es = TenUnits(OpusUnit(0, 10, {0xFC}));
  std::vector<uint8_t> buffer(4 + es.size());
  std::copy(es.begin(), es.end(), buffer.begin() + 4);
  PacketRecord record{};
  record.buffer = buffer.data();
  record.dataStart = 4;
  record.dataEnd = static_cast<int32_t>(buffer.size());
  record.pts = 0;
  record.dts = -1;
  AudioParams audio{};
  audio.channels = 6;  // from the PMT's channel_config_code
  int32_t bitRate = 0;
  CodecState state{ORMEX_CODEC_INSPECTING, 0, FourCC("OPUS")};
  EXPECT_EQ(TorvanInspectAudio(FourCC("OPUS"), &record, &state, &audio, &bitRate, 0), 1);
  EXPECT_EQ(audio.channels, 6);
  EXPECT_EQ(audio.sampleRate, 48000);
  // The finishing call has no packet and no outputs; it releases what the state holds and leaves
  // the context at 0.
  state.phase = ORMEX_CODEC_FINISHING;
  TorvanInspectAudio(FourCC("OPUS"), nullptr, &state, nullptr, nullptr, 0);
  EXPECT_EQ(state.codecContext, 0u);
}

Bytes Ac4Frame(bool crc, uint32_t frameSize, uint32_t version, bool waitFrames, bool rate48, uint32_t rateIndex) {
  BitWriter w;
  w.Put(crc ? 0xAC41 : 0xAC40, 16).Put(frameSize, 16);
  w.Put(version, 2).Put(0x155, 10).Put(waitFrames, 1);
  // A nonzero count of waiting frames is followed by two more bits, which move the rate fields
  // along.
  if (waitFrames) w.Put(2, 3).Put(0, 2);
  w.Put(rate48, 1).Put(rateIndex, 4);
  Bytes frame = w.bytes();
  // The size field covers neither the four bytes before the frame nor the CRC: 400 becomes 404
  // bytes, and 200 with a CRC becomes 206.
  frame.resize(4 + frameSize + (crc ? 2 : 0), 0x00);
  return Concat({frame, {0xAC, 0x40, 0x00, 0x10}});
}

// Rates are rounded to the nearest bit. At 44.1 kHz the accepted index is 13, with 2048 samples a
// frame: 504 * 8 * 44100 / 2048 = 86821.875, expected as 86822.
TEST(MoreAudioHeaders, Ac4TableOfContents) {
  struct Case {
    const char* what;
    Bytes es;
    bool found;
    int32_t sampleRate, bitRate;
  } const cases[] = {
      {"48 kHz 25 fps", Ac4Frame(false, 400, 2, false, true, 2), true, 48000, 404 * 8 * 25},
      {"with CRC, 60 fps", Ac4Frame(true, 200, 2, false, true, 9), true, 48000, 206 * 8 * 60},
      {"waiting frames", Ac4Frame(false, 300, 1, true, true, 0), true, 48000, 58310},  // 304 bytes at 23.976
      {"44.1 kHz", Ac4Frame(false, 500, 2, false, false, 13), true, 44100, 86822},
      {"44.1 kHz at a 48 kHz rate", Ac4Frame(false, 500, 2, false, false, 2), false, 0, 0},
      {"rate index 14", Ac4Frame(false, 500, 2, false, true, 14), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FeedResult r = FeedAudio("AC4 ", c.es);
    EXPECT_EQ(r.audio.sampleRate, c.sampleRate);
    EXPECT_EQ(r.bitRate, c.bitRate);
    EXPECT_EQ(r.audio.channels, 0);  // not read: the stream settles by its bit rate
  }
}

// MHAS packets: header (type, label, length), then the payload.
Bytes Mhas(uint32_t type, const Bytes& payload) {
  BitWriter w;
  // Type, label and length fill two bytes, so a payload of 400 counts as 402 in the rate.
  w.Put(type, 3).Put(0, 2).Put(payload.size(), 11);
  return Concat({w.bytes(), payload});
}

Bytes MpegHConfig(uint32_t rateIndex, uint32_t layoutType, uint32_t layout, uint32_t explicitRate = 0) {
  BitWriter w;
  w.Put(0x0D, 8).Put(rateIndex, 5);
  // Index 31 is the escape for a rate written out in 24 bits.
  if (rateIndex == 31) w.Put(explicitRate, 24);
  // Frame length index 1 stands for 1024 output samples, the divisor in the expected rates.
  w.Put(1, 3).Put(0, 1).Put(0, 1).Put(layoutType, 2);
  // Layout type 0 names a standard layout by number, such as 6 for 5.1, while type 1 gives the
  // number of speakers less one, so 9 is stored as 8.
  if (layoutType == 0) w.Put(layout, 6);
  if (layoutType == 1) w.Put(layout - 1, 5);
  Bytes config = w.bytes();
  config.resize(12, 0x00);
  return config;
}

// A packet of type 6, label 0 and length 1, whose single byte is the fixed sync value.
const Bytes kMhasSync = {0xC0, 0x01, 0xA5};

// A configuration is accepted after a sync packet or when a further packet follows it; with
// neither, it is refused. The bit rate comes from the audio frame behind it: 402 * 8 * 48000 /
// 1024 = 150750.
TEST(MoreAudioHeaders, MpegHConfigurationPacket) {
  struct Case {
    const char* what;
    Bytes es;
    bool found;
    Want want;
  } const cases[] = {
      {"after a sync packet, 48 kHz 5.1, a frame after it",
       Concat({kMhasSync, Mhas(1, MpegHConfig(3, 0, 6)), Mhas(2, Bytes(400, 0x10))}), true,
       {48000, 6, 16, 402 * 8 * 48000 / 1024}},
      {"22.2", Concat({kMhasSync, Mhas(1, MpegHConfig(3, 0, 13)), Mhas(17, Bytes(8, 0))}), true, {48000, 24, 16, 0}},
      {"no sync, an explicit rate before a frame",
       Concat({Mhas(1, MpegHConfig(31, 0, 2, 44100)), Mhas(2, Bytes(300, 0x10))}), true,
       {44100, 2, 16, 302 * 8 * 44100 / 1024}},
      {"speakers listed", Concat({kMhasSync, Mhas(1, MpegHConfig(4, 1, 9)), Mhas(2, Bytes(200, 0x10))}), true,
       {44100, 9, 16, 202 * 8 * 44100 / 1024}},
      {"neither sync nor a packet after it", Concat({Mhas(1, MpegHConfig(3, 0, 6)), Bytes(40, 0x00)}), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FeedResult r = FeedAudio("MHM1", c.es);
    if (!c.found) {
      EXPECT_EQ(r.audio.sampleRate, 0);
      continue;
    }
    ExpectAudio(r, c.want);
  }
}

}  // namespace
}  // namespace torvan::test
