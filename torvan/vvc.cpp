// SPDX-License-Identifier: LGPL-2.1-or-later
// VVC: the picture size from the sequence parameter set. The frame rate,
// far behind it in the VUI, comes from the time stamps.
#include "bit_reader.h"
#include "codecs.h"

namespace torvan {
namespace {

constexpr int kSpsNalType = 15;
constexpr int kConstraintFlagBits = 71;  // the fixed part of general_constraints_info

void ByteAlign(BitReader& bits) {
  while (bits.bitPosition() % 8 != 0 && !bits.overrun()) bits.Skip(1);
}

void SkipProfileTierLevel(BitReader& bits, uint32_t maxSubLayersMinus1) {
  bits.Skip(7 + 1 + 8 + 1 + 1);  // profile, tier, level, frame-only, multilayer
  if (bits.Bit()) {              // gci_present_flag
    bits.Skip(kConstraintFlagBits);
    bits.Skip(bits.Bits(8));     // gci_num_additional_bits
  }
  ByteAlign(bits);
  bool levelPresent[8] = {};
  for (int i = static_cast<int>(maxSubLayersMinus1) - 1; i >= 0; --i) levelPresent[i] = bits.Bit();
  ByteAlign(bits);
  for (int i = static_cast<int>(maxSubLayersMinus1) - 1; i >= 0; --i)
    if (levelPresent[i]) bits.Skip(8);
  uint32_t subProfiles = bits.Bits(8);
  bits.Skip(32 * subProfiles);
}


Parse ParseSps(const std::vector<uint8_t>& rbsp, VideoInfo* out) {
  BitReader bits(rbsp.data(), rbsp.size());
  bits.Skip(4 + 4);  // sps and vps ids
  uint32_t maxSubLayersMinus1 = bits.Bits(3);
  uint32_t chromaFormat = bits.Bits(2);
  bits.Skip(2);  // sps_log2_ctu_size_minus5
  if (maxSubLayersMinus1 > 6) return Parse::Bad;
  if (bits.Bit()) SkipProfileTierLevel(bits, maxSubLayersMinus1);
  bits.Skip(1);                // sps_gdr_enabled_flag
  if (bits.Bit()) bits.Skip(1);  // resampling, resolution change
  uint64_t width = bits.Ue();
  uint64_t height = bits.Ue();
  uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (bits.Bit()) {
    cropLeft = bits.Ue();
    cropRight = bits.Ue();
    cropTop = bits.Ue();
    cropBottom = bits.Ue();
  }
  if (bits.overrun()) return Parse::Short;
  if (!bits.good()) return Parse::Bad;
  const uint64_t unitX = chromaFormat == 1 || chromaFormat == 2 ? 2 : 1;
  const uint64_t unitY = chromaFormat == 1 ? 2 : 1;
  const uint64_t cropX = (cropLeft + cropRight) * unitX;
  const uint64_t cropY = (cropTop + cropBottom) * unitY;
  if (width == 0 || height == 0 || width > 16888 || height > 16888 || cropX >= width || cropY >= height)
    return Parse::Bad;
  VideoInfo info;
  info.width = static_cast<int32_t>(width - cropX);
  info.height = static_cast<int32_t>(height - cropY);
  *out = info;
  return Parse::Ok;
}

}  // namespace

ScanResult ScanVvc(const uint8_t* data, size_t size, bool alone, VideoInfo* out) {
  // Forbidden and reserved bits 0, layer 0, temporal id 1 or more.
  auto isSps = [](const uint8_t* h) { return h[0] == 0 && (h[1] >> 3) == kSpsNalType && (h[1] & 7) != 0; };
  return ScanNalParameterSet<2>(data, size, alone, isSps,
                                [out](const std::vector<uint8_t>& rbsp) { return ParseSps(rbsp, out); });
}

}  // namespace torvan
