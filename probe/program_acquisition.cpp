// SPDX-License-Identifier: LGPL-2.1-or-later
// Programs and streams: the PAT and PMTs through libdvbpsi, then streams
// recognised from PES headers and payload signatures.
#include <cstdio>
#include <vector>
#include "plugin/pid_lookup.h"
#include "probe/pes_state.h"
#include "probe/pid_bits.h"
#include "probe/probe_context.h"
#include "ts/fourcc.h"
#include "ts/pes.h"
#include "ts/psi_handlers.h"

namespace ormex {
namespace {

constexpr int kPatPacketLimit = budget::kScan.patPackets;
constexpr int kPmtSightingLimit = 10;
constexpr int kPmtGapLimit = budget::kScan.patPackets;  // packets in a row without a PMT packet
constexpr uint32_t kLastReservedPid = 0x10;

// libdvbpsi's own complaints (bad CRC and the like) go to standard error.
void PsiMessage(dvbpsi_t*, const dvbpsi_msg_level_t, const char* message) {
  std::fprintf(stderr, "libdvbpsi: %s\n", message);
}

dvbpsi_t* NewPsiHandle() { return dvbpsi_new(&PsiMessage, DVBPSI_MSG_ERROR); }

void Push(dvbpsi_t* decoder, uint8_t* window) {
  if (decoder && SafeForDvbpsi(window)) dvbpsi_packet_push(decoder, window);
}

// One PMT decoder per program, in program order; a decoder that could not
// be made stays null and its packets go nowhere.
class PmtDecoders {
 public:
  explicit PmtDecoders(MediaFileInfo* info) : decoders_(size_t(info->programCount), nullptr) {
    for (size_t i = 0; i < decoders_.size(); ++i) {
      dvbpsi_t* h = NewPsiHandle();
      if (h && !dvbpsi_pmt_attach(h, uint16_t(info->programs[i].programNumber), &OnPmtDecoded, info)) {
        dvbpsi_delete(h);
        h = nullptr;
      }
      decoders_[i] = h;
    }
  }
  ~PmtDecoders() {
    for (dvbpsi_t* h : decoders_) {
      if (!h) continue;
      dvbpsi_pmt_detach(h);
      dvbpsi_delete(h);
    }
  }
  PmtDecoders(const PmtDecoders&) = delete;
  PmtDecoders& operator=(const PmtDecoders&) = delete;
  dvbpsi_t* operator[](size_t i) const { return decoders_[i]; }

 private:
  std::vector<dvbpsi_t*> decoders_;
};

bool EveryProgramHasStreams(const MediaFileInfo* info) {
  for (int32_t i = 0; i < info->programCount; ++i) {
    const ProgramInfo& p = info->programs[i];
    if (p.videoStreamCount == 0 && p.audioStreamCount == 0) return false;
  }
  return true;
}

// One row of the PES scan's recognition table.
struct PesKind {
  uint32_t mediaType;
  uint32_t fourCC;
  const char16_t* name;
};

const PesKind kMp1a{ORMEX_MEDIA_AUDIO, kFourCCMp1a, u"MPEG-1 Audio"};
const PesKind kMp2a{ORMEX_MEDIA_AUDIO, kFourCCMp2a, u"MPEG-2 Audio"};
const PesKind kMp3{ORMEX_MEDIA_AUDIO, kFourCCMp3, u"MP3 Audio"};
const PesKind kAac{ORMEX_MEDIA_AUDIO, kFourCCTaac, u"AAC Audio"};
const PesKind kAc3{ORMEX_MEDIA_AUDIO, kFourCCTac3, u"AC3 Audio"};
const PesKind kDts{ORMEX_MEDIA_AUDIO, kFourCCDts, u"DTS Audio"};
const PesKind kMpeg2Video{ORMEX_MEDIA_VIDEO, kFourCCMp2v, u"MPEG-2 Video"};
const PesKind kH264{ORMEX_MEDIA_VIDEO, kFourCCT264, u"H.264 Video"};
const PesKind kVc1{ORMEX_MEDIA_VIDEO, kFourCCTvc1, u"VC1 Video"};
const PesKind kEac3{ORMEX_MEDIA_AUDIO, kFourCCTac3, u"E-AC-3 Audio"};
const PesKind kHevc{ORMEX_MEDIA_VIDEO, kFourCCT265, u"HEVC Video"};
const PesKind kDtsHd{ORMEX_MEDIA_AUDIO, kFourCCDtsh, u"DTS-HD Audio"};
const PesKind kTrueHd{ORMEX_MEDIA_AUDIO, kFourCCTrhd, u"TrueHD Audio"};
const PesKind kLatm{ORMEX_MEDIA_AUDIO, kFourCCLatm, u"AAC LATM Audio"};

bool IsMpegAudioHeader(const uint8_t* b) { return b[0] == 0xFF && b[1] != 0xFF && (b[1] & 0xF0) == 0xF0; }

// Layer bits 11, 10, 01 are layers I, II, III; 00 is ADTS.
const PesKind* MpegAudioLayer(const uint8_t* b) {
  static const PesKind* const kByLayerBits[4] = {&kAac, &kMp3, &kMp2a, &kMp1a};
  return kByLayerBits[(b[1] >> 1) & 3];
}

bool IsAc3Sync(const uint8_t* p) { return p[0] == 0x0B && p[1] == 0x77; }
bool IsDtsSync(const uint8_t* p) { return p[0] == 0x7F && p[1] == 0xFE && p[2] == 0x80 && p[3] == 0x01; }
// The DTS-HD extension substream's own sync (a stream without a core).
bool IsDtsHdSync(const uint8_t* p) { return p[0] == 0x64 && p[1] == 0x58 && p[2] == 0x20 && p[3] == 0x25; }
// A TrueHD access unit: 4 bytes of unit header, then the major sync.
bool IsTrueHdUnit(const uint8_t* p, int l) {
  return l >= 8 && p[4] == 0xF8 && p[5] == 0x72 && p[6] == 0x6F && p[7] == 0xBA;
}

// A LOAS frame (AAC in LATM): 11-bit sync 0x2B7, then a 13-bit length of
// a few bytes at least; where the payload holds the next frame's start, its
// sync too.
bool IsLoasFrame(const uint8_t* p, int l) {
  if (p[0] != 0x56 || (p[1] & 0xE0) != 0xE0) return false;
  const int length = ((p[1] & 0x1F) << 8) | p[2];
  if (length < 8) return false;
  const int next = 3 + length;
  return next + 2 > l || (p[next] == 0x56 && (p[next + 1] & 0xE0) == 0xE0);
}

// A 0B 77 sync frame: bsid (the top five bits of byte 5) above 10 is E-AC-3.
// A payload too short to show bsid is taken for AC-3.
const PesKind* Ac3Family(const uint8_t* p, int l) { return l >= 6 && (p[5] >> 3) > 10 ? &kEac3 : &kAc3; }

// An HEVC NAL header of layer 0 (forbidden bit 0, temporal id 1 to 7) of a
// type a stream starts with: parameter sets, delimiter, SEI, random access.
// Its first byte is even: the H.264 codes recognised below are odd, and the
// MPEG-2 codes 0x00 and 0xB8 are no such HEVC header.
bool IsHevcNal(const uint8_t* h) {
  if ((h[0] & 0x81) != 0 || h[1] == 0 || h[1] > 7) return false;
  const int type = h[0] >> 1;
  return (type >= 16 && type <= 21) || (type >= 32 && type <= 35) || type == 39;
}

// p points at the elementary-stream bytes, length l. The signature tests read
// a few bytes at p whatever l says; they stay inside the probe buffer.
const PesKind* RecogniseMpegAudio(const uint8_t* window, const uint8_t* p, int l) {
  if (IsMpegAudioHeader(p)) return MpegAudioLayer(p);
  if (IsAc3Sync(p)) return Ac3Family(p, l);
  if (IsDtsSync(p)) return &kDts;
  if (IsLoasFrame(p, l)) return &kLatm;
  if (IsScrambled(window)) return nullptr;
  for (int i = 0; i < l; ++i) {
    if (IsMpegAudioHeader(p + i)) return MpegAudioLayer(p + i);
  }
  return nullptr;
}

const PesKind* RecogniseMpegVideo(const uint8_t* p, int l) {
  int i = 0;
  if (l > 3) {
    while (i < l - 3) {
      if (p[i] != 0) return nullptr;
      if (p[i + 1] != 0 || p[i + 2] != 0) break;
      ++i;
    }
  }
  if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) return nullptr;
  if (i + 5 <= l && IsHevcNal(p + i + 3)) return &kHevc;
  const uint8_t code = p[i + 3];
  if (code == 0xB3 || code == 0xB8 || code == 0x00) return &kMpeg2Video;
  const uint8_t nal = code & 0x1F;
  if (nal == 9 || nal == 7 || nal == 1 || nal == 5) return &kH264;
  return nullptr;
}

const PesKind* RecognisePrivateStream1(const uint8_t* p, int l) {
  if (IsAc3Sync(p)) return Ac3Family(p, l);
  if (IsDtsSync(p)) return &kDts;
  if (IsDtsHdSync(p)) return &kDtsHd;
  if (IsTrueHdUnit(p, l)) return &kTrueHd;
  return nullptr;
}

// Blu-ray carries DTS-HD, TrueHD and E-AC-3 under the extended stream_id.
const PesKind* RecogniseExtendedStream(const uint8_t* p, int l) {
  if (IsAc3Sync(p)) return Ac3Family(p, l);
  if (IsDtsSync(p) || IsDtsHdSync(p)) return &kDtsHd;
  if (IsTrueHdUnit(p, l)) return &kTrueHd;
  if (p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] == 0x0F || p[3] == 0x0E || p[3] == 0x0D)) return &kVc1;
  return nullptr;
}

// The PIDs FindStreamByPid knows in the description: their packets can
// describe nothing new in the PES scan.
PidBits DescribedPids(MediaFileInfo* info) {
  PidBits pids;
  ForEachAvStream(info, [&](const StreamInfo& s) { pids.Add(s.pid); });
  return pids;
}

void CopyName(char16_t* to, const char16_t* name) {
  int i = 0;
  while ((to[i] = name[i]) != 0) ++i;
}

}  // namespace

void AcquirePat(ProbeContext& c) {
  SeekToStart(c);
  dvbpsi_t* decoder = NewPsiHandle();
  if (decoder && !dvbpsi_pat_attach(decoder, &OnPatDecoded, c.info)) {
    dvbpsi_delete(decoder);
    decoder = nullptr;
  }
  uint8_t* const w = c.buffer;
  if (ReadExact(c, w, c.stride)) {
    for (int counter = 0; counter < kPatPacketLimit; ++counter) {
      if (PacketPid(w) == 0) Push(decoder, w);
      if (c.info->programCount > 0) break;
      if (!ReadExact(c, w, c.stride)) break;
    }
  }
  if (decoder) {
    dvbpsi_pat_detach(decoder);
    dvbpsi_delete(decoder);
  }
}

void AcquirePmts(ProbeContext& c) {
  if (c.info->programCount < 1) return;
  SeekToStart(c);
  {
    MediaFileInfo* const info = c.info;
    PmtDecoders decoders(info);
    std::vector<int32_t> sightings(size_t(info->programCount), 0);
    uint8_t* const w = c.buffer;
    // A PMT that is never sent would keep the loop reading to the end of
    // the file: it gives up after as many packets in a row without a PMT
    // packet as the PAT acquisition reads, far more than the gap between
    // repeats of a broadcast PMT.
    int sincePmt = 0;
    bool more = ReadExact(c, w, c.stride);
    while (more) {
      const uint32_t pid = PacketPid(w);
      int32_t i = 0;
      while (i < info->programCount && info->programs[i].pmtPid != pid) ++i;
      if (i < info->programCount) {
        sincePmt = 0;
        Push(decoders[size_t(i)], w);
        const int32_t seen = ++sightings[size_t(i)];
        // Completeness is judged only at a PMT PID's first packet.
        if (seen == 1 && EveryProgramHasStreams(info)) break;
        if (seen >= kPmtSightingLimit) break;
      } else if (++sincePmt >= kPmtGapLimit) {
        break;
      }
      more = ReadExact(c, w, c.stride);
    }
  }
  c.info = DropProgramsWithoutStreams(c.info);
}

namespace {

// The PES scan's state: the parser state shared by all PIDs, the
// target program and the PIDs already described.
struct PesScan {
  ProgramInfo* target;
  PesHeaderState state;
  PidBits described;
};

// A packet of a PID not yet described: parsed, and recognised when it
// starts a PES with time stamps. Out of line: most packets are of PIDs the
// description already has.
[[gnu::noinline]] void ExamineUndescribed(ProbeContext& c, PesScan& scan, uint8_t* w, uint32_t pid, int adaptation) {
  const int stride = c.stride;
  // Only whether the packet has time stamps matters here, so they stay in
  // ticks.
  uint32_t pts, dts;
  const EsBytes es = ParseView(ViewPacket(w, adaptation, stride), &scan.state, &pts, &dts);
  if (pts == kNoTimestamp && dts == kNoTimestamp) return;
  const uint8_t* h = scan.state.header;
  if (h[0] != 0 || h[1] != 0 || h[2] != 1) return;
  // The elementary-stream range lies inside the 188-byte packet, so p + 4
  // and p + l stay inside the buffer.
  const uint8_t sid = h[3];
  const uint8_t* p = w + WithinPacket(es.start);
  const int l = WithinPacket(es.start + es.length) - WithinPacket(es.start);
  const bool audio = sid >= 0xC0 && sid <= 0xDF;
  const bool video = sid >= 0xE0 && sid <= 0xEF;
  if (!audio && !video && sid != 0xBD && sid != 0xFD) return;
  if (FindStreamByPid(c.info, pid)) return;
  const PesKind* kind = audio   ? RecogniseMpegAudio(w, p, l)
                        : video ? RecogniseMpegVideo(p, l)
                        : sid == 0xBD ? RecognisePrivateStream1(p, l)
                                      : RecogniseExtendedStream(p, l);
  if (!kind) return;
  if (!scan.target) scan.target = MFIAddProgram(c.info, 1, 1);
  if (!scan.target) return;
  StreamInfo* s = MFIAddStream(scan.target, kind->mediaType, pid, 0);
  if (!s) return;
  s->startTime = -1;
  CopyName(s->codecName, kind->name);
  CopyName(s->codecDescription, kind->name);
  s->fourCC = kind->fourCC;
  if (FindStreamByPid(c.info, pid)) scan.described.Add(pid);
}

}  // namespace

void DiscoverPesStreams(ProbeContext& c) {
  PesScan scan{};
  scan.target = c.info->programCount == 1 ? &c.info->programs[0] : nullptr;
  SeekToStart(c);
  scan.state = FreshPesState();
  // A packet of a described PID ends at the FindStreamByPid test whatever
  // it holds, so of its parse only what it leaves in the shared state counts.
  scan.described = DescribedPids(c.info);
  const int stride = c.stride;
  ScanPackets(c, kForwardScanLimit, [&](uint8_t* w, uint32_t pid) {
    if (pid <= kLastReservedPid) return true;
    if (scan.described.Contains(pid)) {
      // Most of them continue a PES whose header is whole, or none: the
      // parser would leave its state as it is.
      if (!PayloadUnitStart(w) && (scan.state.state == PesPayload || scan.state.state == PesIdle)) return true;
      const int adaptation = AdaptationFieldSize(w);
      if (adaptation < stride) AdvancePesState(&scan.state, w, adaptation, stride);
      return true;
    }
    const int adaptation = AdaptationFieldSize(w);
    if (adaptation >= stride) return true;  // nothing parsed: no time stamps
    ExamineUndescribed(c, scan, w, pid, adaptation);
    return true;
  });
}

}  // namespace ormex
