// SPDX-License-Identifier: LGPL-2.1-or-later
// H.264: the sequence parameter set, from the profile to the VUI timing and
// HRD bit rate.
#include "bit_reader.h"
#include "codecs.h"

namespace torvan {
namespace {

// Walks a sequence parameter set bit by bit and keeps only the picture size, frame rate and bit
// rate. ScanH264 gives ScanNalParameterSet a header test and a callback into ParseSps, whose
// result separates data that ends early (Short) from data that breaks a rule (Bad). The syntax
// carries no offsets, so unused fields must still be consumed in order: one bit missed shifts
// everything behind it. Most reads go unchecked, and the reader's state is tested once before the
// size is worked out. The caller's VideoInfo is written only on Ok.
bool HasChromaFields(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83:
    case 86: case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

void SkipScalingList(BitReader& bits, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && bits.good(); ++j) {
    // Once next reaches 0 no more deltas are coded and the remaining entries repeat last. A first
    // delta of -8 gives (8 - 8 + 256) % 256 = 0, so the other passes read nothing.
    if (next != 0) next = (last + bits.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// Returns the bit rate of the first schedule (bits per second).
uint64_t ReadHrd(BitReader& bits) {
  uint32_t count = bits.Ue() + 1;
  if (count > 32) {
    bits.Fail();
    return 0;
  }
  uint32_t rateScale = bits.Bits(4);
  bits.Skip(4);
  uint64_t first = 0;
  for (uint32_t i = 0; i < count && bits.good(); ++i) {
    uint64_t value = static_cast<uint64_t>(bits.Ue()) + 1;
    bits.Ue();
    bits.Skip(1);
    // The unit is 64 bits per second, doubled for each step of rateScale: value 15625 with scale 0
    // gives 1000000. The shift is at most 21, which 64 bits can hold. Later schedules are still
    // read, since more fields follow them.
    if (i == 0) first = value << (6 + rateScale);
  }
  bits.Skip(5 + 5 + 5 + 5);
  return first;
}


Parse ParseSps(const std::vector<uint8_t>& rbsp, VideoInfo* out) {
  BitReader bits(rbsp.data(), rbsp.size());
  uint32_t profile = bits.Bits(8);
  bits.Skip(16);  // constraint flags, level_idc
  if (bits.Ue() > 31) return Parse::Bad;
  // Profiles that carry no chroma fields are 4:2:0, which is format 1.
  uint32_t chromaFormat = 1;
  bool separatePlanes = false;
  if (HasChromaFields(profile)) {
    chromaFormat = bits.Ue();
    if (chromaFormat > 3) return Parse::Bad;
    if (chromaFormat == 3) separatePlanes = bits.Bit();
    if (bits.Ue() > 6 || bits.Ue() > 6) return Parse::Bad;  // bit depths
    bits.Skip(1);
    if (bits.Bit()) {  // seq_scaling_matrix_present_flag
      int lists = chromaFormat != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i) {
        if (bits.Bit()) SkipScalingList(bits, i < 6 ? 16 : 64);
      }
    }
  }
  if (bits.Ue() > 12) return Parse::Bad;  // log2_max_frame_num_minus4
  uint32_t pocType = bits.Ue();
  if (pocType == 0) {
    if (bits.Ue() > 12) return Parse::Bad;
  } else if (pocType == 1) {
    bits.Skip(1);
    bits.Se();
    bits.Se();
    uint32_t cycle = bits.Ue();
    if (cycle > 255) return Parse::Bad;
    // The cap of 255 bounds this loop, which does not test the reader itself.
    for (uint32_t i = 0; i < cycle; ++i) bits.Se();
  } else if (pocType != 2) {
    return Parse::Bad;
  }
  bits.Ue();      // max_num_ref_frames
  bits.Skip(1);   // gaps_in_frame_num_value_allowed_flag
  // Widened before the addition so that the largest code cannot wrap to 0 and slip past the size
  // limit below.
  uint64_t widthMbs = static_cast<uint64_t>(bits.Ue()) + 1;
  uint64_t heightUnits = static_cast<uint64_t>(bits.Ue()) + 1;
  bool frameMbsOnly = bits.Bit();
  if (!frameMbsOnly) bits.Skip(1);
  bits.Skip(1);  // direct_8x8_inference_flag
  uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (bits.Bit()) {
    cropLeft = bits.Ue();
    cropRight = bits.Ue();
    cropTop = bits.Ue();
    cropBottom = bits.Ue();
  }
  double frameRate = 0.0;
  uint64_t bitRate = 0;
  if (bits.Bit()) {  // vui_parameters_present_flag
    SkipVuiPictureFields(bits);
    if (bits.Bit()) {  // timing_info_present_flag
      uint32_t unitsInTick = bits.Bits(32);
      uint32_t timeScale = bits.Bits(32);
      const bool fixedRate = bits.Bit();
      // One tick is a field period: a frame lasts two. Without
      // fixed_frame_rate_flag the two only state a clock, not the rate.
      if (fixedRate && unitsInTick != 0 && timeScale != 0) frameRate = timeScale / (2.0 * unitsInTick);
    }
    bool nalHrd = bits.Bit();
    if (nalHrd) bitRate = ReadHrd(bits);
    bool vclHrd = bits.Bit();
    if (vclHrd) {
      uint64_t vclRate = ReadHrd(bits);
      // The NAL rate wins; the VCL rate fills in when the first is absent or 0.
      if (bitRate == 0) bitRate = vclRate;
    }
  }
  // Overrun is asked first, so that truncated data is reported as Short and not as Bad.
  if (bits.overrun()) return Parse::Short;
  if (!bits.good()) return Parse::Bad;

  uint32_t chromaArrayType = separatePlanes ? 0 : chromaFormat;
  // Crop offsets count chroma samples, and frame rows in pairs when fields are allowed. For 1080
  // lines in 4:2:0 frames, 68 units give 1088 and a bottom offset of 4 times 2 removes 8.
  uint64_t cropUnitX = 1, cropUnitY = frameMbsOnly ? 1 : 2;
  if (chromaArrayType != 0) {
    cropUnitX = chromaArrayType == 3 ? 1 : 2;
    cropUnitY *= chromaArrayType == 1 ? 2 : 1;
  }
  uint64_t width = widthMbs * 16;
  uint64_t height = heightUnits * 16 * (frameMbsOnly ? 1 : 2);
  uint64_t cropX = (cropLeft + cropRight) * cropUnitX;
  uint64_t cropY = (cropTop + cropBottom) * cropUnitY;
  // These limits also make the int32_t casts fit and leave at least one pixel each way.
  if (width > 16384 || height > 16384 || cropX >= width || cropY >= height) return Parse::Bad;

  VideoInfo info;
  info.width = static_cast<int32_t>(width - cropX);
  info.height = static_cast<int32_t>(height - cropY);
  info.frameRate = frameRate;
  if (bitRate <= 0x7FFFFFFF) info.bitRate = static_cast<int32_t>(bitRate);
  *out = info;
  return Parse::Ok;
}

}  // namespace

ScanResult ScanH264(const uint8_t* data, size_t size, bool alone, VideoInfo* out) {
  // The two reference bits are ignored, so 0x67 and 0x27 both match.
  return ScanNalParameterSet<1>(
      data, size, alone, [](const uint8_t* h) { return (h[0] & 0x80) == 0 && (h[0] & 0x1F) == 7; },
      [out](const std::vector<uint8_t>& rbsp) { return ParseSps(rbsp, out); });
}

}  // namespace torvan
