// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bench/stream_gen.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "tests/support/ts_writer.h"

namespace ormex::bench {

using test::Bytes;

namespace {

constexpr int kWidthMbs = 8;   // 128 x 96: 48 I_PCM macroblocks, ~18.5 KB a frame
constexpr int kHeightMbs = 6;
constexpr uint64_t kFrameTicks = 3600;  // 25 frames/s
constexpr uint64_t kAacTicks = 1920;    // 1024 samples at 48 kHz
constexpr uint64_t kPsiTicks = 9000;    // 100 ms
constexpr uint64_t kStartTicks = 900000;

class BitWriter {
 public:
  void Bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) Bit((value >> i) & 1);
  }
  void Bit(uint32_t b) {
    cur_ = uint8_t((cur_ << 1) | (b & 1));
    if (++n_ == 8) Flush();
  }
  void Ue(uint32_t v) {
    const uint32_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    Bits(0, len);
    Bits(x, len + 1);
  }
  void Se(int32_t v) { Ue(v <= 0 ? uint32_t(-2 * v) : uint32_t(2 * v - 1)); }
  void AlignZero() {
    while (n_) Bit(0);
  }
  void Trailing() {
    Bit(1);
    AlignZero();
  }
  bool aligned() const { return n_ == 0; }
  void Byte(uint8_t b) { out_.push_back(b); }  // only when aligned
  Bytes& bytes() { return out_; }

 private:
  void Flush() {
    out_.push_back(cur_);
    cur_ = 0;
    n_ = 0;
  }
  Bytes out_;
  uint8_t cur_ = 0;
  int n_ = 0;
};

// Start code, then the NAL with emulation prevention bytes.
void AppendNal(Bytes& out, uint8_t header, const Bytes& rbsp) {
  out.insert(out.end(), {0x00, 0x00, 0x00, 0x01, header});
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(0x03);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

Bytes Sps() {
  BitWriter w;
  w.Bits(66, 8);    // Baseline
  w.Bits(0xC0, 8);  // constraint_set0/1
  w.Bits(30, 8);    // level 3.0
  w.Ue(0);          // seq_parameter_set_id
  w.Ue(0);          // log2_max_frame_num_minus4
  w.Ue(2);          // pic_order_cnt_type
  w.Ue(1);          // max_num_ref_frames
  w.Bit(0);         // gaps_in_frame_num_value_allowed_flag
  w.Ue(kWidthMbs - 1);
  w.Ue(kHeightMbs - 1);
  w.Bit(1);  // frame_mbs_only_flag
  w.Bit(1);  // direct_8x8_inference_flag
  w.Bit(0);  // frame_cropping_flag
  w.Bit(1);  // vui_parameters_present_flag
  w.Bit(0);  // aspect_ratio_info_present_flag
  w.Bit(0);  // overscan_info_present_flag
  w.Bit(0);  // video_signal_type_present_flag
  w.Bit(0);  // chroma_loc_info_present_flag
  w.Bit(1);  // timing_info_present_flag
  w.Bits(1, 32);
  w.Bits(50, 32);  // 25 frames/s
  w.Bit(1);        // fixed_frame_rate_flag
  w.Bit(0);        // nal_hrd
  w.Bit(0);        // vcl_hrd
  w.Bit(0);        // pic_struct_present_flag
  w.Bit(0);        // bitstream_restriction_flag
  w.Trailing();
  return w.bytes();
}

Bytes Pps() {
  BitWriter w;
  w.Ue(0);   // pic_parameter_set_id
  w.Ue(0);   // seq_parameter_set_id
  w.Bit(0);  // entropy_coding_mode_flag (CAVLC)
  w.Bit(0);  // bottom_field_pic_order_in_frame_present_flag
  w.Ue(0);   // num_slice_groups_minus1
  w.Ue(0);   // num_ref_idx_l0_default_active_minus1
  w.Ue(0);   // num_ref_idx_l1_default_active_minus1
  w.Bit(0);  // weighted_pred_flag
  w.Bits(0, 2);
  w.Se(0);   // pic_init_qp_minus26
  w.Se(0);   // pic_init_qs_minus26
  w.Se(0);   // chroma_qp_index_offset
  w.Bit(1);  // deblocking_filter_control_present_flag
  w.Bit(0);  // constrained_intra_pred_flag
  w.Bit(0);  // redundant_pic_cnt_present_flag
  w.Trailing();
  return w.bytes();
}

// An IDR slice of I_PCM macroblocks with pseudo-random samples.
Bytes IdrSlice(uint32_t idrPicId, std::mt19937& rng) {
  BitWriter w;
  w.Ue(0);  // first_mb_in_slice
  w.Ue(7);  // slice_type I (all slices)
  w.Ue(0);  // pic_parameter_set_id
  w.Bits(0, 4);  // frame_num
  w.Ue(idrPicId & 1);
  w.Bit(0);  // no_output_of_prior_pics_flag
  w.Bit(0);  // long_term_reference_flag
  w.Se(0);   // slice_qp_delta
  w.Ue(1);   // disable_deblocking_filter_idc
  for (int mb = 0; mb < kWidthMbs * kHeightMbs; ++mb) {
    w.Ue(25);  // I_PCM
    w.AlignZero();
    for (int i = 0; i < 384; i += 4) {
      const uint32_t r = rng();
      for (int k = 0; k < 4; ++k) w.Byte(uint8_t(r >> (8 * k)));
    }
  }
  w.Trailing();
  return w.bytes();
}

Bytes AccessUnit(uint32_t frame, const Bytes& sps, const Bytes& pps, std::mt19937& rng) {
  Bytes au;
  AppendNal(au, 0x09, {0xF0});  // access unit delimiter
  AppendNal(au, 0x67, sps);
  AppendNal(au, 0x68, pps);
  AppendNal(au, 0x65, IdrSlice(frame, rng));
  return au;
}

// ADTS AAC-LC, 48 kHz mono: a silent single channel element and a fill
// element of pseudo-random bytes (about 100 kbit/s).
Bytes AdtsFrame(std::mt19937& rng) {
  constexpr int kFill = 262;  // count 15 + esc 248 - 1
  BitWriter w;
  w.Bits(0, 3);    // ID_SCE
  w.Bits(0, 4);    // element_instance_tag
  w.Bits(100, 8);  // global_gain
  w.Bit(0);        // ics_reserved_bit
  w.Bits(0, 2);    // ONLY_LONG_SEQUENCE
  w.Bit(0);        // window_shape
  w.Bits(0, 6);    // max_sfb
  w.Bit(0);        // predictor_data_present
  w.Bit(0);        // pulse_data_present
  w.Bit(0);        // tns_data_present
  w.Bit(0);        // gain_control_data_present
  w.Bits(6, 3);    // ID_FIL
  w.Bits(15, 4);
  w.Bits(kFill - 14, 8);
  w.Bits(0, 8);  // EXT_FILL, fill_nibble
  for (int i = 1; i < kFill; ++i) w.Bits(rng() & 0xFF, 8);
  w.Bits(7, 3);  // ID_END
  w.AlignZero();
  const Bytes& raw = w.bytes();
  const uint32_t len = uint32_t(raw.size() + 7);
  Bytes f = {0xFF, 0xF1,  // MPEG-4, layer 0, no CRC
             uint8_t((1 << 6) | (3 << 2) | 0),  // LC, 48000 Hz, channel config high bit 0
             uint8_t((1 << 6) | ((len >> 11) & 3)), uint8_t(len >> 3), uint8_t(((len & 7) << 5) | 0x1F), 0xFC};
  f.reserve(len);  // room first: GCC 12 misreads the growth inside insert as out of bounds
  f.insert(f.end(), raw.begin(), raw.end());
  return f;
}

// An adaptation-only packet carrying a PCR (the counter does not advance
// without payload, so it stays 0).
Bytes PcrPacket(uint16_t pid, uint64_t ticks) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = uint8_t(pid >> 8);
  p[2] = uint8_t(pid);
  p[3] = 0x20;
  p[4] = 183;
  p[5] = 0x10;  // PCR_flag
  const uint64_t base = ticks & ((uint64_t(1) << 33) - 1);
  p[6] = uint8_t(base >> 25);
  p[7] = uint8_t(base >> 17);
  p[8] = uint8_t(base >> 9);
  p[9] = uint8_t(base >> 1);
  p[10] = uint8_t(((base & 1) << 7) | 0x7E);
  p[11] = 0x00;
  return p;
}

}  // namespace

bool GenerateFile(const std::string& path, const GenOptions& options, GenResult* result) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const int programs = options.programs < 1 ? 1 : options.programs;
  std::mt19937 rng(options.seed);
  const Bytes sps = Sps();
  const Bytes pps = Pps();

  std::vector<test::Program> pat;
  for (int p = 0; p < programs; ++p) pat.push_back({uint16_t(p + 1), uint16_t(GenLayout::kPmtPid + p)});

  test::TsWriter w(188);
  std::vector<uint64_t> nextVideo(programs), nextAudio(programs), nextPcr(programs);
  std::vector<uint32_t> frames(programs, 0);
  for (int p = 0; p < programs; ++p) nextVideo[p] = nextAudio[p] = nextPcr[p] = kStartTicks + uint64_t(p) * 450;
  uint64_t nextPsi = kStartTicks;
  int64_t written = 0;
  uint64_t lastTicks = kStartTicks;
  bool ok = true;

  while (ok && written + int64_t(w.bytes().size()) < options.targetBytes) {
    // The earliest pending event goes first.
    uint64_t t = nextPsi;
    for (int p = 0; p < programs; ++p) t = std::min({t, nextVideo[p], nextAudio[p], nextPcr[p]});
    if (t == nextPsi) {
      w.Pat(pat);
      for (int p = 0; p < programs; ++p) {
        const uint16_t base = uint16_t(16 * p);
        w.Pmt(uint16_t(GenLayout::kPmtPid + p), uint16_t(p + 1), uint16_t(GenLayout::kPcrPid + base),
              {{0x1B, uint16_t(GenLayout::kVideoPid + base), {}}, {0x0F, uint16_t(GenLayout::kAudioPid + base), {}}});
      }
      nextPsi += kPsiTicks;
    }
    for (int p = 0; p < programs; ++p) {
      const uint16_t base = uint16_t(16 * p);
      if (t == nextPcr[p]) {
        w.RawPacket(PcrPacket(uint16_t(GenLayout::kPcrPid + base), t - 9000));
        nextPcr[p] += kFrameTicks;
      }
      if (t == nextVideo[p]) {
        test::PesFields pes;
        pes.streamId = 0xE0;
        pes.dts = t;
        pes.pts = t + kFrameTicks;
        w.Pes(uint16_t(GenLayout::kVideoPid + base), pes, AccessUnit(frames[p]++, sps, pps, rng));
        nextVideo[p] += kFrameTicks;
      }
      if (t == nextAudio[p]) {
        test::PesFields pes;
        pes.streamId = 0xC0;
        pes.pts = t;
        pes.bounded = true;
        w.Pes(uint16_t(GenLayout::kAudioPid + base), pes, AdtsFrame(rng));
        nextAudio[p] += kAacTicks;
      }
    }
    lastTicks = t;
    if (w.bytes().size() >= (size_t(4) << 20)) {
      ok = std::fwrite(w.bytes().data(), 1, w.bytes().size(), f) == w.bytes().size();
      written += int64_t(w.bytes().size());
      w.bytes().clear();
    }
  }
  if (ok && !w.bytes().empty()) {
    ok = std::fwrite(w.bytes().data(), 1, w.bytes().size(), f) == w.bytes().size();
    written += int64_t(w.bytes().size());
  }
  ok = (std::fclose(f) == 0) && ok;
  if (result) {
    result->bytes = written;
    result->packets = written / 188;
    result->seconds = double(lastTicks - kStartTicks) / 90000.0;
  }
  return ok;
}

}  // namespace ormex::bench
