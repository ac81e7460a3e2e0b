// SPDX-License-Identifier: LGPL-2.1-or-later
// MPEG-H 3D audio in MHAS: the configuration packet's sampling rate and
// reference channel layout.
#include <algorithm>

#include "bit_reader.h"
#include "codecs.h"

namespace torvan {
namespace {

// Finds a configuration packet at any byte offset and reads the sampling rate and channel count
// from its start. A packet type alone is weak evidence, so ScanMpegH also demands a sync packet
// before it or a plausible packet header after it. ReadPacket decodes both headers, with Escaped
// handling their variable-length fields. If a frame packet comes next, its size also yields a bit
// rate.
constexpr uint32_t kConfigPacket = 1;
constexpr uint32_t kFramePacket = 2;
constexpr uint32_t kSyncPacket = 6;
constexpr uint32_t kLastPacketType = 19;

const int32_t kRates[32] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025,
                            8000,  7350,  0,     0,     57600, 51200, 40000, 38400, 34150, 28800, 25600,
                            20000, 19200, 17075, 14400, 12800, 9600,  0,     0,     0,     0};
// Channels of the ChannelConfiguration (CICP) layouts 0 to 20.
const int kLayoutChannels[21] = {0, 1, 2, 3, 4, 5, 6, 8, 2, 3, 4, 7, 8, 24, 8, 12, 10, 12, 14, 12, 14};
const int kFrameLengths[5] = {768, 1024, 2048, 2048, 4096};

uint32_t Escaped(BitReader& bits, int n1, int n2, int n3) {
  uint32_t value = bits.Bits(n1);
  // All ones means that a further field is added. With widths 3 and 8, a 7 followed by 5 gives 12;
  // a 7 followed by 255 also adds the third field.
  if (value == (1u << n1) - 1) {
    uint32_t more = bits.Bits(n2);
    value += more;
    if (more == (1u << n2) - 1) value += bits.Bits(n3);
  }
  return value;
}

struct Packet {
  uint32_t type = 0;
  size_t headerBytes = 0;
  size_t length = 0;
};

// An MHAS packet header at p; false when the span ends inside it.
bool ReadPacket(const uint8_t* p, size_t left, Packet* packet) {
  // The longest header takes 3+8+8 + 2+8+32 + 11+24+24 = 120 bits, or 15 bytes, so the cap of 16
  // never cuts one off.
  BitReader bits(p, std::min<size_t>(left, 16));
  packet->type = Escaped(bits, 3, 8, 8);
  Escaped(bits, 2, 8, 32);  // label
  packet->length = Escaped(bits, 11, 24, 24);
  if (bits.overrun()) return false;
  packet->headerBytes = (bits.bitPosition() + 7) / 8;
  return true;
}

}  // namespace

ScanResult ScanMpegH(const uint8_t* data, size_t size, bool alone, AudioInfo* out) {
  for (size_t pos = 0; pos + 3 <= size; ++pos) {
    Packet packet;
    if (!ReadPacket(data + pos, size - pos, &packet) || packet.type != kConfigPacket || packet.length < 3) continue;
    // Taken only after a sync packet or before another packet header.
    const bool afterSync = pos >= 3 && data[pos - 3] == 0xC0 && data[pos - 2] == 0x01 && data[pos - 1] == 0xA5;
    const size_t body = pos + packet.headerBytes;
    const size_t next = body + packet.length;
    if (next > size) {
      if (alone) continue;
      // The third value counts from pos and includes 3 bytes of the next header: a 2-byte header
      // and a 40-byte body ask for 45.
      return {Scan::NeedMore, pos, next + 3 - pos};
    }
    Packet following;
    // Type 0 is excluded because a run of zero bytes would otherwise pass as a packet header.
    const bool beforePacket = next + 3 <= size && ReadPacket(data + next, size - next, &following) &&
                              following.type != 0 && following.type <= kLastPacketType &&
                              following.type != kSyncPacket;
    if (!afterSync && !beforePacket) {
      if (next + 3 > size && !alone) return {Scan::NeedMore, pos, next + 3 - pos};
      continue;
    }
    // Limited to the packet's own body, so a short configuration overruns instead of reading the
    // next packet.
    BitReader bits(data + body, packet.length);
    bits.Skip(8);  // mpegh3daProfileLevelIndication
    uint32_t rateIndex = bits.Bits(5);
    int32_t rate = rateIndex == 31 ? static_cast<int32_t>(bits.Bits(24)) : kRates[rateIndex];
    uint32_t frameLengthIndex = bits.Bits(3);
    bits.Skip(2);  // cfg_reserved, receiverDelayCompensation
    uint32_t layoutType = bits.Bits(2);
    // Stays 0 for a layout that is not in the table or for layoutType 3; the configuration is
    // still reported as found.
    int channels = 0;
    if (layoutType == 0) {
      uint32_t layout = bits.Bits(6);
      channels = layout < 21 ? kLayoutChannels[layout] : 0;
    } else if (layoutType == 1 || layoutType == 2) {
      // The count is coded minus one, so 11 means 12 speakers.
      channels = static_cast<int>(Escaped(bits, 5, 8, 16)) + 1;  // numSpeakers
    }
    if (bits.overrun() || rate == 0 || frameLengthIndex > 4) continue;
    out->sampleRate = rate;
    out->channels = channels;
    out->bitsPerSample = 16;
    out->bitRate = 0;
    if (beforePacket && following.type == kFramePacket) {
      const uint64_t frameBytes = following.headerBytes + following.length;
      // An estimate from one frame, header included: 800 bytes at 48000 Hz with 1024 samples give
      // 800 * 8 * 48000 / 1024 = 300000. Without a frame packet next, the rate stays 0.
      out->bitRate = ClampBitRate(frameBytes * 8 * static_cast<uint64_t>(rate) / kFrameLengths[frameLengthIndex]);
    }
    return {Scan::Found, pos};
  }
  return {Scan::NotFound, size > 16 ? size - 16 : 0};  // a packet header may start there
}

}  // namespace torvan
