// SPDX-License-Identifier: LGPL-2.1-or-later
// The demuxer's per-packet path against a plain reader: units read one at a
// time, the PES parser run on every video or audio packet with that PID's own
// state. Both must hand the host the same records, packet for packet, on
// generated corner files and on the bundled samples.
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "demux/tests/demux_fixture.h"
#include "ts/packet.h"

namespace ormex::test {
namespace {

// One read of the plain reader: the record and the packet count after it.
struct Step {
  Delivered record;
  int64_t packetIndex;
};

// The read loop written out step by step, over the whole file in memory.
class PlainReader {
 public:
  PlainReader(const Bytes& file, int packetSize, int startOffset, const MediaFileInfo* info)
      : file_(file), P_(packetSize), pos_(size_t(startOffset)), info_(info), buf_(size_t(2 * packetSize), 0) {
    record_.buffer = buf_.data();
  }

  std::vector<Step> ReadAll(int32_t mode, int32_t wanted) {
    std::vector<Step> out;
    if (mode == 1 && !FindStreamByPid(info_, uint32_t(wanted))) return out;
    while (Next(mode, wanted)) out.push_back(Step{Snapshot(record_), index_});
    return out;
  }

 private:
  // Up to n bytes of the file into to; the count.
  int32_t Read(uint8_t* to, int32_t n) {
    const size_t left = pos_ < file_.size() ? file_.size() - pos_ : 0;
    const size_t got = std::min(left, size_t(n));
    std::copy(file_.begin() + std::ptrdiff_t(pos_), file_.begin() + std::ptrdiff_t(pos_ + got), to);
    pos_ += got;
    return int32_t(got);
  }

  bool ReadUnit() {
    const int32_t n = Read(buf_.data(), P_);
    record_.dataEnd = n;
    if (n == P_) return true;
    // The last unit of a 192-byte file lacks the prefix that would follow it.
    if (P_ == 192 && n == 188 && buf_[0] == 0x47) {
      std::fill(buf_.begin() + 188, buf_.begin() + 192, 0);
      return true;
    }
    return false;
  }

  bool Realign() {
    for (;;) {
      if (Read(buf_.data() + P_, P_) != P_) return false;
      int i = 1;
      while (i < P_ && !(buf_[size_t(i)] == 0x47 && buf_[size_t(i + P_)] == 0x47)) ++i;
      std::copy(buf_.begin() + i, buf_.begin() + i + P_, buf_.begin());
      if (i < P_) {
        pos_ -= size_t(P_ - i);
        return true;
      }
      if (buf_[0] == 0x47) return true;
    }
  }

  bool Next(int32_t mode, int32_t wanted) {
    for (;;) {
      if (!ReadUnit()) return false;
      ++index_;
      if (buf_[0] != 0x47 && !Realign()) return false;
      const uint32_t pid = PacketPid(buf_.data());
      if (mode == 1 && pid != uint32_t(wanted)) continue;
      record_.pid = int32_t(pid);
      record_.mediaType = StreamKindOfPid(info_, pid);
      const uint8_t flags = buf_[3];
      const int a = (flags & 0x20) ? buf_[4] + 1 : 0;
      if (a + 4 >= 188 || !(flags & 0x10)) continue;
      PesHeaderState* state = nullptr;
      if (FindStreamByPid(info_, pid)) state = &states_.try_emplace(pid, FreshPesState()).first->second;
      ParsePacketPes(&record_, a, state, P_);
      CountDeliveredPayload(state, record_.dataEnd - record_.dataStart);
      return true;
    }
  }

  const Bytes& file_;
  const int P_;
  size_t pos_;
  const MediaFileInfo* info_;
  Bytes buf_;
  PacketRecord record_{};
  int64_t index_ = 0;
  std::map<uint32_t, PesHeaderState> states_;
};

void ExpectSameRecords(const std::vector<Step>& want, Demuxer& d, PacketRecord& record, int32_t mode, int32_t pid) {
  for (size_t i = 0; i < want.size(); ++i) {
    if (mode == 1) record.pid = pid;
    ASSERT_EQ(d.ReadPacket(&record, mode), 1) << "read " << i;
    const Delivered got = Snapshot(record);
    const Delivered& w = want[i].record;
    ASSERT_EQ(got.pid, w.pid) << "read " << i;
    ASSERT_EQ(got.mediaType, w.mediaType) << "read " << i;
    ASSERT_EQ(got.pts, w.pts) << "read " << i;
    ASSERT_EQ(got.dts, w.dts) << "read " << i;
    ASSERT_EQ(got.dataStart, w.dataStart) << "read " << i;
    ASSERT_EQ(got.dataEnd, w.dataEnd) << "read " << i;
    ASSERT_EQ(got.dataLength, w.dataLength) << "read " << i;
    ASSERT_EQ(d.packetIndex, want[i].packetIndex) << "read " << i;
  }
  if (mode == 1) record.pid = pid;
  EXPECT_EQ(d.ReadPacket(&record, mode), 0) << "one read too many";
}

// A raw 188-byte packet: adaptationLength < 0 means no adaptation field;
// the payload bytes follow the field (what does not fit is cut).
Bytes RawPacket(uint16_t pid, bool unitStart, int adaptationLength, bool payloadFlag, const uint8_t* payload,
                size_t size, uint8_t scrambling = 0, uint8_t cc = 0) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = uint8_t((unitStart ? 0x40 : 0) | (pid >> 8));
  p[2] = uint8_t(pid);
  p[3] = uint8_t((scrambling << 6) | (adaptationLength >= 0 ? 0x20 : 0) | (payloadFlag ? 0x10 : 0) | (cc & 0x0F));
  size_t at = 4;
  if (adaptationLength >= 0) {
    p[4] = uint8_t(adaptationLength);
    at = 5 + size_t(adaptationLength);
  }
  for (size_t i = 0; at + i < 188 && i < size; ++i) p[at + i] = payload[i];
  return p;
}

// Adaptation lengths that sit on the edges of the payload's room.
constexpr int kEdgeAdaptation[] = {0, 1, 181, 182, 183, 184, 185, 186, 187, 190, 199, 200, 255};

// One PID's PES packets, handed out packet by packet.
struct PesSource {
  uint16_t pid;
  Bytes pes;         // the PES being cut
  size_t at = 0;     // bytes already placed in packets
  size_t header = 0; // its header size
  uint64_t pts = 0;
};

class CornerFile {
 public:
  CornerFile(int unit, uint32_t seed) : w_(unit), rng_(seed) {}

  Bytes Make(int packets) {
    PesSource video{kVideoPid, {}, 0, 0, 900000};
    PesSource audio{kAudioPid, {}, 0, 0, 900000};
    for (int i = 0; i < packets; ++i) {
      const unsigned roll = Pick(100);
      if (roll < 40) {
        Emit(video, false);
      } else if (roll < 70) {
        Emit(audio, true);
      } else if (roll < 75) {
        w_.Null();
      } else if (roll < 80) {
        // private_stream_2 on PID 0xBF, sometimes with a 00 00 01 prefix.
        Bytes b(184, uint8_t(Pick(256)));
        b[0] = 0, b[1] = 0, b[2] = 1, b[3] = 0xBF;
        w_.RawPacket(RawPacket(0xBF, Pick(2) != 0, Adaptation(), true, b.data(), b.size()));
      } else if (roll < 84) {
        w_.RawPacket(RawPacket(uint16_t(Pick(2) ? kVideoPid : kAudioPid), false, Adaptation(), false, nullptr, 0));
      } else if (roll < 88) {
        // Scrambled bytes on a stream PID, never inside a PES header.
        PesSource& s = Pick(2) ? video : audio;
        if (s.at >= s.header) {
          Bytes b(184);
          for (uint8_t& x : b) x = uint8_t(Pick(256));
          w_.RawPacket(RawPacket(s.pid, false, Adaptation(), true, b.data(), b.size(), uint8_t(1 + Pick(3))));
        }
      } else if (roll < 92) {
        // A PES start that the parser does not take (padding, private_stream_2, 0xF0).
        const uint8_t ids[] = {0xBE, 0xBF, 0xF0};
        Bytes b(184, 0x00);
        b[2] = 1, b[3] = ids[Pick(3)], b[5] = 40;
        PesSource& s = Pick(2) ? video : audio;
        if (s.at >= s.pes.size()) w_.RawPacket(RawPacket(s.pid, true, Adaptation(), true, b.data(), b.size()));
      } else if (roll < 96) {
        // A lost packet: the start of a PES, or payload after its header.
        PesSource& s = Pick(2) ? video : audio;
        if (s.at >= s.pes.size()) {
          NextPes(s, &s == &audio);
          s.at = std::min(s.pes.size(), size_t(184));
        } else if (s.at >= s.header) {
          s.at = std::min(s.pes.size(), s.at + 184);
        }
      } else {
        Bytes b(184, uint8_t(Pick(256)));
        w_.RawPacket(RawPacket(uint16_t(Pick(2) ? 0 : 0x100), true, Adaptation(), true, b.data(), b.size()));
      }
    }
    return w_.bytes();
  }

 private:
  unsigned Pick(unsigned n) { return unsigned(rng_() % n); }

  // No field, a small one, or one on the edge of the room.
  int Adaptation() {
    const unsigned r = Pick(10);
    if (r < 5) return -1;
    if (r < 7) return int(Pick(20));
    return kEdgeAdaptation[Pick(std::size(kEdgeAdaptation))];
  }

  void NextPes(PesSource& s, bool audio) {
    PesFields f;
    f.streamId = audio ? 0xC0 : 0xE0;
    f.pts = s.pts;
    if (!audio && Pick(2)) f.dts = s.pts - 3600;
    s.pts += audio ? 1920 : 3600;
    f.bounded = audio || Pick(4) == 0;
    f.extraHeaderBytes = uint8_t(Pick(4) == 0 ? Pick(40) : 0);
    Bytes payload(size_t(1 + Pick(audio ? 500 : 1500)), uint8_t(Pick(256)));
    s.pes = MakePes(f, payload);
    s.header = size_t(9 + s.pes[8]);
    s.at = 0;
    if (f.bounded && Pick(6) == 0) {
      // A PES_packet_length that does not match: shorter than the payload,
      // or shorter even than the header.
      const int length = Pick(2) ? int(Pick(uint32_t(s.pes.size()))) : int(Pick(uint32_t(s.header)));
      s.pes[4] = uint8_t(length >> 8);
      s.pes[5] = uint8_t(length);
    }
  }

  void Emit(PesSource& s, bool audio) {
    const bool start = s.at >= s.pes.size();
    if (start) NextPes(s, audio);
    const int a = Adaptation();
    const size_t room = a < 0 ? 184 : a >= 183 ? 0 : size_t(183 - a);
    // A start that would not fit its first byte is written as a continuation
    // of nothing, a packet whose field fills it.
    const size_t take = std::min(room, s.pes.size() - s.at);
    w_.RawPacket(RawPacket(s.pid, start && take > 0, a, true, s.pes.data() + s.at, take));
    s.at += take;
  }

  TsWriter w_;
  std::mt19937 rng_;
};

const std::vector<StreamSpec> kStreams = {
    {ORMEX_MEDIA_VIDEO, kVideoPid, kFourCCT264},
    {ORMEX_MEDIA_AUDIO, kAudioPid, kFourCCTaac},
};

TEST(DeliveryAgreement, GeneratedCornerFiles) {
  for (int unit : {188, 192, 204}) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      Bytes file = CornerFile(unit, seed * 7919u + uint32_t(unit)).Make(600);
      // Cut tails: a whole file, one ending inside its last unit, one ending
      // inside its last packet.
      for (size_t cut : {size_t(0), size_t(unit - 1), size_t(100 + seed)}) {
        Bytes bytes(file.begin(), file.end() - std::ptrdiff_t(cut));
        const int start = unit == 192 ? 4 : 0;
        for (int32_t pid : {0, int32_t(kVideoPid), int32_t(kAudioPid)}) {
          SCOPED_TRACE(testing::Message() << "unit " << unit << " seed " << seed << " cut " << cut << " pid " << pid);
          const int32_t mode = pid == 0 ? 0 : 1;
          HandDemuxer h(bytes, unit, start, kStreams);
          const std::vector<Step> want = PlainReader(bytes, unit, start, h.d.fileInfo).ReadAll(mode, pid);
          ASSERT_GT(want.size(), 50u);
          ExpectSameRecords(want, h.d, h.record, mode, pid);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

Bytes Sample(const std::string& name) {
  std::ifstream in(std::string(ORMEX_SAMPLES_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// On the samples every stream's time stamps run without a jump, so the
// continuity step leaves them as the parser found them.
TEST(DeliveryAgreement, BundledSamples) {
  for (const char* name : {"h264_aac.ts", "h264_ac3.m2ts", "junk_prefix.ts", "mpeg2_ac3_dvb.ts", "mpeg2_mp2.ts"}) {
    SCOPED_TRACE(name);
    const Bytes bytes = Sample(name);
    ASSERT_FALSE(bytes.empty());
    std::vector<int32_t> pids = {0};
    {
      OpenedDemuxer probe(bytes);
      ASSERT_TRUE(probe.d);
      const MediaFileInfo* info = probe.d->fileInfo;
      for (int32_t p = 0; p < info->programCount; ++p) {
        for (int32_t v = 0; v < info->programs[p].videoStreamCount; ++v)
          pids.push_back(int32_t(info->programs[p].videoStreams[v].pid));
        for (int32_t a = 0; a < info->programs[p].audioStreamCount; ++a)
          pids.push_back(int32_t(info->programs[p].audioStreams[a].pid));
      }
    }
    for (int32_t pid : pids) {
      SCOPED_TRACE(pid);
      OpenedDemuxer o(bytes);
      const int32_t mode = pid == 0 ? 0 : 1;
      const std::vector<Step> want =
          PlainReader(bytes, o.d->packetSize, o.d->startOffset, o.d->fileInfo).ReadAll(mode, pid);
      ASSERT_GT(want.size(), 10u);
      ExpectSameRecords(want, *o.d, o.record, mode, pid);
      for (const auto& [p, c] : o.d->continuity) EXPECT_EQ(c.offset, 0) << p;
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace ormex::test
