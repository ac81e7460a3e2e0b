// SPDX-License-Identifier: LGPL-2.1-or-later
// HEVC: the sequence parameter set, from the profile to the VUI timing.
#include <algorithm>

#include "bit_reader.h"
#include "codecs.h"

namespace torvan {
namespace {

// Extracts the picture size and frame rate from an HEVC sequence parameter set; no bit rate is
// read. ScanHevc selects the NAL units and ParseSps walks the payload, leaving the parts whose
// length depends on their own content to the skip helpers. Those helpers must consume the exact
// number of bits, because the timing fields lie near the end, behind all of them. The reference
// picture sets also share an array of counts, since one set can be coded relative to the set
// before it.
constexpr int kSpsNalType = 33;

void SkipProfileTierLevel(BitReader& bits, uint32_t maxSubLayersMinus1) {
  // The general part is 96 bits. Each sub-layer repeats it as 88 bits of profile and 8 of level,
  // each present only if flagged. All flags precede all payloads, hence two loops; the caller's
  // limit of 6 sub-layers keeps the indexes inside the arrays.
  bits.Skip(2 + 1 + 5 + 32 + 4 + 43 + 1 + 8);  // general profile, flags, level
  bool profilePresent[8] = {};
  bool levelPresent[8] = {};
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = bits.Bit();
    levelPresent[i] = bits.Bit();
  }
  // Padding fills the flags up to eight pairs: with 2 sub-layers, 4 flag bits and 12 padding bits.
  // With none there is no padding.
  if (maxSubLayersMinus1 > 0) bits.Skip(2 * (8 - maxSubLayersMinus1));
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i]) bits.Skip(88);
    if (levelPresent[i]) bits.Skip(8);
  }
}

void SkipScalingListData(BitReader& bits) {
  for (int sizeId = 0; sizeId < 4 && bits.good(); ++sizeId) {
    // The largest size codes only matrices 0 and 3, so the step becomes 3.
    for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
      if (!bits.Bit()) {
        bits.Ue();  // scaling_list_pred_matrix_id_delta
        continue;
      }
      // Gives 16 coefficients for sizeId 0 and 64 for the rest, as larger matrices are sent
      // subsampled. Those above sizeId 1 have a separate DC value first.
      int coefficients = std::min(64, 1 << (4 + (sizeId << 1)));
      if (sizeId > 1) bits.Se();
      for (int i = 0; i < coefficients && bits.good(); ++i) bits.Se();
    }
  }
}

// st_ref_pic_set(idx); deltaPocs[idx] receives its NumDeltaPocs.
bool SkipShortTermRefPicSet(BitReader& bits, uint32_t idx, uint32_t* deltaPocs) {
  // Set 0 has no predecessor, so its flag is not coded. Sets must be read in rising order, because
  // prediction needs the count stored for idx - 1.
  bool predicted = idx != 0 && bits.Bit();
  if (predicted) {
    bits.Skip(1);  // delta_rps_sign
    if (bits.Ue() > 32767) return false;
    uint32_t count = 0;
    // Runs once more than the previous set has entries: after a set of 4, five entries are read.
    // The second bit exists only when the first is 0, and an entry with both bits 0 is dropped
    // from the count.
    for (uint32_t j = 0; j <= deltaPocs[idx - 1] && bits.good(); ++j) {
      bool used = bits.Bit();
      bool useDelta = used || bits.Bit();
      if (useDelta) ++count;
    }
    deltaPocs[idx] = count;
  } else {
    uint32_t negative = bits.Ue();
    uint32_t positive = bits.Ue();
    if (negative > 16 || positive > 16) return false;
    for (uint32_t i = 0; i < negative + positive && bits.good(); ++i) {
      bits.Ue();
      bits.Skip(1);
    }
    deltaPocs[idx] = negative + positive;
  }
  // Keeps the next predicted set's loop to at most 33 passes.
  return deltaPocs[idx] <= 32;
}


Parse ParseSps(const std::vector<uint8_t>& rbsp, VideoInfo* out) {
  BitReader bits(rbsp.data(), rbsp.size());
  bits.Skip(4);  // sps_video_parameter_set_id
  uint32_t maxSubLayersMinus1 = bits.Bits(3);
  if (maxSubLayersMinus1 > 6) return Parse::Bad;
  bits.Skip(1);
  SkipProfileTierLevel(bits, maxSubLayersMinus1);
  if (bits.Ue() > 15) return Parse::Bad;  // sps_seq_parameter_set_id
  uint32_t chromaFormat = bits.Ue();
  if (chromaFormat > 3) return Parse::Bad;
  // The flag is in the stream only for format 3; the short circuit keeps it from being read
  // otherwise.
  bool separatePlanes = chromaFormat == 3 && bits.Bit();
  uint64_t width = bits.Ue();
  uint64_t height = bits.Ue();
  uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (bits.Bit()) {
    cropLeft = bits.Ue();
    cropRight = bits.Ue();
    cropTop = bits.Ue();
    cropBottom = bits.Ue();
  }
  if (bits.Ue() > 8 || bits.Ue() > 8) return Parse::Bad;  // bit depths
  uint32_t log2MaxPocLsb = bits.Ue() + 4;
  if (log2MaxPocLsb > 16) return Parse::Bad;
  bool orderingForAll = bits.Bit();
  // Without the flag only one triple is coded, for the highest sub-layer: with maxSubLayersMinus1
  // at 2, one pass instead of three.
  for (uint32_t i = orderingForAll ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
    bits.Ue();
    bits.Ue();
    bits.Ue();
  }
  bits.Ue();  // log2_min_luma_coding_block_size_minus3
  bits.Ue();
  bits.Ue();
  bits.Ue();
  bits.Ue();
  bits.Ue();
  // The second bit is coded only if the first is set, and list data follows only if both are.
  if (bits.Bit() && bits.Bit()) SkipScalingListData(bits);
  bits.Skip(2);  // amp, sample_adaptive_offset
  if (bits.Bit()) {  // pcm_enabled_flag
    bits.Skip(8);
    bits.Ue();
    bits.Ue();
    bits.Skip(1);
  }
  uint32_t sets = bits.Ue();
  // Bounds the indexes into deltaPocs, which has room for 65 counts.
  if (sets > 64) return Parse::Bad;
  uint32_t deltaPocs[65] = {};
  for (uint32_t i = 0; i < sets && bits.good(); ++i) {
    if (!SkipShortTermRefPicSet(bits, i, deltaPocs)) return Parse::Bad;
  }
  if (bits.Bit()) {  // long_term_ref_pics_present_flag
    uint32_t count = bits.Ue();
    if (count > 32) return Parse::Bad;
    // Each entry is a picture order count of log2MaxPocLsb bits plus one flag, so 9 bits when the
    // former is 8.
    for (uint32_t i = 0; i < count && bits.good(); ++i) bits.Skip(log2MaxPocLsb + 1);
  }
  bits.Skip(2);  // temporal MVP, strong intra smoothing
  double frameRate = 0.0;
  if (bits.Bit()) {  // vui_parameters_present_flag
    SkipVuiPictureFields(bits);
    bits.Skip(1);  // neutral_chroma_indication_flag
    // Decides the divisor below: 50 ticks per second mean 50 pictures, but 25 frames if each
    // picture is a field.
    bool fieldSequence = bits.Bit();
    bits.Skip(1);  // frame_field_info_present_flag
    if (bits.Bit()) {  // default display window
      bits.Ue();
      bits.Ue();
      bits.Ue();
      bits.Ue();
    }
    if (bits.Bit()) {  // vui_timing_info_present_flag
      uint32_t unitsInTick = bits.Bits(32);
      uint32_t timeScale = bits.Bits(32);
      // A tick is a picture: a field when the stream codes fields.
      if (unitsInTick != 0 && timeScale != 0)
        frameRate = SnapFrameRate(timeScale / ((fieldSequence ? 2.0 : 1.0) * unitsInTick));
    }
  }
  // Nothing behind the timing fields is read, so Short means that the data ended before that
  // point.
  if (bits.overrun()) return Parse::Short;
  if (!bits.good()) return Parse::Bad;

  // The size is already in luma samples, while crop offsets are in chroma units. In 4:2:0 a height
  // of 1088 with a bottom offset of 4 gives 1088 - 4 * 2 = 1080.
  uint64_t unitX = 1, unitY = 1;
  if (!separatePlanes && chromaFormat != 0) {
    unitX = chromaFormat == 3 ? 1 : 2;
    unitY = chromaFormat == 1 ? 2 : 1;
  }
  uint64_t cropX = (cropLeft + cropRight) * unitX;
  uint64_t cropY = (cropTop + cropBottom) * unitY;
  if (width == 0 || height == 0 || width > 16888 || height > 16888 || cropX >= width || cropY >= height)
    return Parse::Bad;
  VideoInfo info;
  info.width = static_cast<int32_t>(width - cropX);
  info.height = static_cast<int32_t>(height - cropY);
  info.frameRate = frameRate;
  *out = info;
  return Parse::Ok;
}

}  // namespace

ScanResult ScanHevc(const uint8_t* data, size_t size, bool alone, VideoInfo* out) {
  // Layer 0 only: an enhancement layer's SPS may describe another picture.
  auto isSps = [](const uint8_t* h) {
    // The layer id straddles both bytes: the low bit of the first and the top five of the second.
    // Bytes 0x42 0x01 pass, with type 33 and layer 0.
    return (h[0] & 0x80) == 0 && ((h[0] >> 1) & 0x3F) == kSpsNalType && (h[0] & 1) == 0 && (h[1] >> 3) == 0;
  };
  return ScanNalParameterSet<2>(data, size, alone, isSps,
                                [out](const std::vector<uint8_t>& rbsp) { return ParseSps(rbsp, out); });
}

}  // namespace torvan
