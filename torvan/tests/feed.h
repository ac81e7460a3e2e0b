// SPDX-License-Identifier: LGPL-2.1-or-later
// Test helpers: hand-built bit strings, and a driver that feeds elementary
// stream bytes to the entry points the way the probe does (one packet's
// worth at a time, until the parameters are known or the stream is given up).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <ormex/codec.h>

namespace torvan::test {

using Bytes = std::vector<uint8_t>;

class BitWriter {
 public:
  BitWriter& Put(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) PutBit((value >> i) & 1);
    return *this;
  }
  BitWriter& Ue(uint32_t value) {
    uint64_t v = static_cast<uint64_t>(value) + 1;
    int bits = 0;
    while ((v >> bits) > 1) ++bits;
    Put(0, bits);
    return Put(v, bits + 1);
  }
  BitWriter& Se(int32_t value) { return Ue(value > 0 ? 2 * value - 1 : -2 * value); }
  // rbsp_trailing_bits: a one, then zeros to the byte boundary.
  BitWriter& Trailing() {
    PutBit(1);
    while (count_ % 8) PutBit(0);
    return *this;
  }
  Bytes bytes() const { return bytes_; }

 private:
  void PutBit(uint64_t bit) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }
  Bytes bytes_;
  size_t count_ = 0;
};

// Inserts emulation-prevention bytes as an encoder does.
inline Bytes AddEmulationPrevention(const Bytes& rbsp) {
  Bytes out;
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes ReadSample(const std::string& name) {
  std::ifstream in(std::string(TORVAN_SAMPLES_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One chunk of elementary-stream bytes as a packet delivers it.
struct Chunk {
  Bytes bytes;
  int64_t pts = -1;
};

// 184-byte chunks; the first chunk of every unit carries the unit's stamp.
// A unit starts at each start code 00 00 01 unitCode (unitCode < 0: the whole
// stream is one unit).
inline std::vector<Chunk> Chop(const Bytes& es, int unitCode = -1, int64_t stepPts = 400000) {
  std::vector<size_t> starts{0};
  if (unitCode >= 0) {
    for (size_t i = 1; i + 3 < es.size(); ++i) {
      if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == unitCode) starts.push_back(i);
    }
    // Headers before the first picture belong to it.
    if (starts.size() > 1) starts.erase(starts.begin() + 1);
  }
  starts.push_back(es.size());
  std::vector<Chunk> chunks;
  for (size_t u = 0; u + 1 < starts.size(); ++u) {
    for (size_t at = starts[u]; at < starts[u + 1]; at += 184) {
      Chunk c;
      c.bytes.assign(es.begin() + at, es.begin() + std::min(starts[u + 1], at + 184));
      if (at == starts[u]) c.pts = static_cast<int64_t>(u) * stepPts;
      chunks.push_back(c);
    }
  }
  return chunks;
}

struct FeedResult {
  int32_t last = 0;   // result of the last inspection call
  int calls = 0;      // inspection calls made
  VideoParams video{};
  AudioParams audio{};
  int32_t bitRate = 0;
  uint32_t contextBeforeFinal = 0;
  uint32_t contextAfterFinal = 0;
};

inline bool Known(const VideoParams& v) { return v.width != 0 && v.height != 0 && v.frameRate != 0; }
inline bool Known(const AudioParams& a) { return a.sampleRate != 0 && a.channels != 0 && a.bitsPerSample != 0; }

// Each packet's bytes sit in a heap block that ends exactly at dataEnd, so a
// read past it is caught by the address sanitizer; the four bytes before
// dataStart hold a transport header, as in the probe.
inline int32_t CallWith(bool video, uint32_t fourCC, const Chunk& chunk, CodecState* state, void* params,
                        int32_t* bitRate) {
  std::vector<uint8_t> buffer(4 + chunk.bytes.size());
  buffer[0] = 0x47;
  std::memcpy(buffer.data() + 4, chunk.bytes.data(), chunk.bytes.size());
  PacketRecord record{};
  record.mediaType = video ? 2 : 3;
  record.pid = 0x101;
  record.pts = chunk.pts;
  record.dts = -1;
  record.buffer = buffer.data();
  record.dataStart = 4;
  record.dataEnd = static_cast<int32_t>(buffer.size());
  if (state != nullptr) state->phase = ORMEX_CODEC_INSPECTING;
  return video ? TorvanInspectVideo(fourCC, &record, state, params, bitRate, 0)
               : TorvanInspectAudio(fourCC, &record, state, params, bitRate, 0);
}

inline FeedResult Feed(bool video, uint32_t fourCC, const std::vector<Chunk>& chunks, bool withState,
                       uint32_t stateFourCC = 0) {
  FeedResult r;
  CodecState state{0, 0, stateFourCC};
  CodecState* statePtr = withState ? &state : nullptr;
  for (const Chunk& chunk : chunks) {
    void* params = video ? static_cast<void*>(&r.video) : static_cast<void*>(&r.audio);
    r.last = CallWith(video, fourCC, chunk, statePtr, params, &r.bitRate);
    ++r.calls;
    if (r.last == -1 || (video ? Known(r.video) : Known(r.audio))) break;
  }
  if (withState) {
    r.contextBeforeFinal = state.codecContext;
    state.phase = ORMEX_CODEC_FINISHING;
    if (video)
      TorvanInspectVideo(state.fourCC, nullptr, &state, nullptr, nullptr, 0);
    else
      TorvanInspectAudio(state.fourCC, nullptr, &state, nullptr, nullptr, 0);
    r.contextAfterFinal = state.codecContext;
  }
  return r;
}

inline std::vector<Chunk> OneChunk(const Bytes& bytes, int64_t pts = 0) { return {Chunk{bytes, pts}}; }

constexpr uint32_t FourCC(const char (&s)[5]) { return ORMEX_FOURCC(s[0], s[1], s[2], s[3]); }

}  // namespace torvan::test
