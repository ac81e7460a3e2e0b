// SPDX-License-Identifier: LGPL-2.1-or-later
// HostIo implementations whose bytes are computed from the position, so that
// files of any size cost nothing to hold: a pseudo-random garbage file and a
// valid transport file (PAT, PMT, then H.264 PES with rising time stamps).
#pragma once
#include <cstdint>
#include <ormex/host_io.h>

namespace ormex::test {

class GeneratedIo {
 public:
  explicit GeneratedIo(int64_t size) : size_(size) {}
  virtual ~GeneratedIo() = default;

  HostIo io();

  int64_t size() const { return size_; }
  int64_t position() const { return pos_; }
  int32_t readMode() const { return mode_; }
  // Host calls of every kind so far, and bytes delivered.
  int64_t calls() const { return calls_; }
  int64_t reads() const { return reads_; }
  int64_t bytesRead() const { return bytesRead_; }
  void resetCounts() { calls_ = reads_ = bytesRead_ = 0; }

 protected:
  // Fills out with the n bytes at pos (all inside the file).
  virtual void Generate(int64_t pos, uint8_t* out, int32_t n) const = 0;

 private:
  static int32_t ORMEX_CDECL Read(void* h, void* buffer, int32_t size);
  static int32_t ORMEX_CDECL Seek(void* h, int64_t offset, int32_t origin);
  static int64_t ORMEX_CDECL Tell(void* h);
  static int64_t ORMEX_CDECL Size(void* h);
  static int32_t ORMEX_CDECL SetReadMode(void* h, int32_t mode);

  int64_t size_;
  int64_t pos_ = 0;
  int32_t mode_ = 7;
  int64_t calls_ = 0, reads_ = 0, bytesRead_ = 0;
};

// Bytes of a 64-bit hash of their 8-byte block: no structure at all.
class GarbageIo : public GeneratedIo {
 public:
  using GeneratedIo::GeneratedIo;

 protected:
  void Generate(int64_t pos, uint8_t* out, int32_t n) const override;
};

// 188-byte packets: 0 is the PAT (program 1, PMT PID 0x100), 1 the PMT (H.264
// on 0x101), then every packetsPerPes-th packet from 2 on starts a PES with
// PTS = 90000 + k * ticksPerPes (k counting PES); the other packets carry
// their own 64-bit index in the first payload bytes (0xFF after it).
class PatternIo : public GeneratedIo {
 public:
  PatternIo(int64_t packets, int64_t packetsPerPes, uint32_t ticksPerPes);

  static constexpr uint16_t kVideoPid = 0x101;
  static constexpr uint64_t kFirstPts = 90000;

  int64_t packets() const { return packets_; }
  bool StartsPes(int64_t index) const { return index >= 2 && (index - 2) % perPes_ == 0; }
  uint64_t PtsAt(int64_t index) const { return kFirstPts + uint64_t((index - 2) / perPes_) * ticks_; }
  int64_t LastPesIndex() const { return 2 + (packets_ - 3) / perPes_ * perPes_; }
  // The packet at index, as the file holds it.
  void PacketAt(int64_t index, uint8_t* out) const;

 protected:
  void Generate(int64_t pos, uint8_t* out, int32_t n) const override;

 private:
  int64_t packets_;
  int64_t perPes_;
  uint32_t ticks_;
  uint8_t pat_[188];
  uint8_t pmt_[188];
};

}  // namespace ormex::test
