// SPDX-License-Identifier: LGPL-2.1-or-later
// The one way the codec parsers look at bits: reads past the end yield zeros
// and mark the reader as overrun instead of touching memory outside the span.
#pragma once
#include <cstddef>
#include <cstdint>

namespace torvan {

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Up to 32 bits, most significant first.
  uint32_t Bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | Bit();
    return value;
  }

  uint32_t Bit() {
    if (pos_ >= size_ * 8) {
      overrun_ = true;
      return 0;
    }
    uint32_t bit = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
    ++pos_;
    return bit;
  }

  void Skip(size_t count) {
    if (count > size_ * 8 - pos_) {
      pos_ = size_ * 8;
      overrun_ = true;
      return;
    }
    pos_ += count;
  }

  // Unsigned exp-Golomb; codes longer than 32 bits are invalid input.
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0) {
      if (overrun_) return 0;
      if (++zeros > 31) {
        invalid_ = true;
        return 0;
      }
    }
    if (zeros == 0) return 0;
    return ((1u << zeros) - 1u) + Bits(zeros);
  }

  int32_t Se() {
    uint32_t k = Ue();
    return (k & 1u) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }

  // A marker bit that must be 1.
  void Marker() {
    if (Bit() != 1) invalid_ = true;
  }

  // The caller found a value out of range.
  void Fail() { invalid_ = true; }

  bool overrun() const { return overrun_; }
  bool invalid() const { return invalid_; }
  bool good() const { return !overrun_ && !invalid_; }
  size_t bitPosition() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool overrun_ = false;
  bool invalid_ = false;
};

// The start of an H.264 or HEVC VUI, the same in both: aspect ratio,
// overscan, video signal type and chroma sample location, skipped.
inline void SkipVuiPictureFields(BitReader& bits) {
  if (bits.Bit() && bits.Bits(8) == 255) bits.Skip(32);  // aspect_ratio_idc 255: sar width and height
  if (bits.Bit()) bits.Skip(1);                           // overscan
  if (bits.Bit()) {                                       // video signal type
    bits.Skip(4);
    if (bits.Bit()) bits.Skip(24);  // colour description
  }
  if (bits.Bit()) {  // chroma sample location
    bits.Ue();
    bits.Ue();
  }
}

}  // namespace torvan
