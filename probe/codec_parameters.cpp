// SPDX-License-Identifier: LGPL-2.1-or-later
// Codec inspection: each video and audio stream's packets go to the codec
// manager until the stream is settled; then the final calls, the bit-rate
// sums and the format name.
#include "probe/pid_bits.h"
#include "probe/probe_context.h"
#include "ts/fourcc.h"
#include "ts/pes.h"

namespace ormex {
namespace {

constexpr int kAc3SyncFrameBytes = 6;  // sync word, CRC, fscod/frmsizecod, bsid
constexpr uint8_t kMaxAc3Bsid = 12;    // above that it is E-AC-3

bool HasVideoCodecState(uint32_t fourCC) { return IsVc1(fourCC) || IsH264(fourCC) || IsNewVideoCodec(fourCC); }
bool RegistersAudioCodecState(uint32_t fourCC) {
  return fourCC == kFourCCTaac || fourCC == kFourCCTac3 || IsNewAudioCodec(fourCC);
}

bool SameText(const char16_t* a, const char16_t* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

// E-AC-3 shares 'TAC3' with AC-3; its name tells them apart. Its frames may
// start with an AC-3 core (Blu-ray), which must not turn it into 'AC3 '.
bool NamedEac3(const StreamInfo& s) { return SameText(s.codecName, u"E-AC-3 Audio"); }

// A layer III frame header at the start of a PES payload of an MPEG audio
// stream ('MP1A' or 'MP2A' by its stream type): the name then says so.
bool StartsLayer3Frame(const PacketRecord& rec) {
  if (rec.pts < 0 && rec.dts < 0) return false;
  if (rec.dataEnd - rec.dataStart < 3) return false;
  const uint8_t* b = rec.buffer + rec.dataStart;
  return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 1) & 3) == 1 && (b[2] >> 4) != 0 &&
         (b[2] >> 4) != 15 && ((b[2] >> 2) & 3) != 3;
}

void NameLayer3(StreamInfo* s) {
  const char16_t kName[] = u"MP3 Audio";
  for (size_t i = 0; i < sizeof(kName) / sizeof(kName[0]); ++i) s->codecName[i] = kName[i];
}
bool HasAudioCodecState(uint32_t fourCC) {
  return RegistersAudioCodecState(fourCC) || fourCC == kFourCCMp1a || fourCC == kFourCCMp2a;
}

bool VideoKnown(const StreamInfo& s) { return s.width != 0 && s.height != 0 && s.frameRate != 0.0; }
bool AudioKnown(const StreamInfo& s) { return s.sampleRate != 0 && s.channels != 0 && s.bitsPerSample != 0; }

bool Settled(const MediaFileInfo* info) {
  for (int32_t i = 0; i < info->programCount; ++i) {
    const ProgramInfo& p = info->programs[i];
    if (p.videoStreamCount == 0 && p.audioStreamCount == 0) return false;
    for (int32_t v = 0; v < p.videoStreamCount; ++v) {
      const StreamInfo& s = p.videoStreams[v];
      if (s.frameRate == 0.0 && s.codecStatus == 0) return false;
    }
    for (int32_t a = 0; a < p.audioStreamCount; ++a) {
      const StreamInfo& s = p.audioStreams[a];
      if (s.bitRate == 0 && s.codecStatus == 0) return false;
    }
  }
  return true;
}

StreamInfo* FirstWithPid(StreamInfo* streams, int32_t count, uint32_t pid) {
  for (int32_t i = 0; i < count; ++i)
    if (streams[i].pid == pid) return &streams[i];
  return nullptr;
}

// An AC-3 (not E-AC-3) sync frame among the packet's elementary-stream bytes.
bool HoldsAc3Frame(const PacketRecord& rec) {
  const uint8_t* b = rec.buffer;
  for (int p = rec.dataStart; p + kAc3SyncFrameBytes <= rec.dataEnd; ++p) {
    if (b[p] == 0x0B && b[p + 1] == 0x77 && (b[p + 5] >> 3) < kMaxAc3Bsid) return true;
  }
  return false;
}

// The PIDs that still have a stream to inspect (not abandoned, parameters
// not yet known). A packet on any other PID would make no call and feed no
// parser, so the pass only reads past it. A stream leaves the set only
// through a call made for it, and never comes back (it gets no more calls),
// so the set is brought up to date only when a stream inspected here is
// through; until then it may hold a PID too many, never one too few.
void UpdateInspectedPids(MediaFileInfo* info, PidBits* pids) {
  ForEachAvStream(info, [&](const StreamInfo& s) { pids->Remove(s.pid); });
  for (int32_t i = 0; i < info->programCount; ++i) {
    const ProgramInfo& p = info->programs[i];
    for (int32_t v = 0; v < p.videoStreamCount; ++v) {
      const StreamInfo& s = p.videoStreams[v];
      if (s.codecStatus == 0 && !VideoKnown(s)) pids->Add(s.pid);
    }
    for (int32_t a = 0; a < p.audioStreamCount; ++a) {
      const StreamInfo& s = p.audioStreams[a];
      if (s.codecStatus == 0 && !AudioKnown(s)) pids->Add(s.pid);
    }
  }
}

CodecState* Inspecting(ProbeContext& c, uint32_t pid) {
  CodecState* state = &c.codecStates[pid];
  state->phase = ORMEX_CODEC_INSPECTING;
  return state;
}

void RegisterCodecStates(ProbeContext& c) {
  MediaFileInfo* info = c.info;
  for (int32_t i = 0; i < info->programCount; ++i) {
    const ProgramInfo& p = info->programs[i];
    for (int32_t v = 0; v < p.videoStreamCount; ++v) {
      const StreamInfo& s = p.videoStreams[v];
      if (HasVideoCodecState(s.fourCC)) c.codecStates[s.pid] = CodecState{0, 0, s.fourCC};
    }
    for (int32_t a = 0; a < p.audioStreamCount; ++a) {
      const StreamInfo& s = p.audioStreams[a];
      if (RegistersAudioCodecState(s.fourCC)) c.codecStates[s.pid] = CodecState{0, 0, s.fourCC};
    }
  }
}

void FinishCodecStates(ProbeContext& c) {
  for (auto& entry : c.codecStates) {
    CodecState& state = entry.second;
    state.phase = ORMEX_CODEC_FINISHING;
    CodecInspectFn fn = HasVideoCodecState(state.fourCC) ? c.services->inspectVideo : c.services->inspectAudio;
    fn(state.fourCC, nullptr, &state, nullptr, nullptr, 0);
  }
}

void SumBitRates(MediaFileInfo* info) {
  int32_t best = 0;
  for (int32_t i = 0; i < info->programCount; ++i) {
    ProgramInfo& p = info->programs[i];
    uint32_t sum = 0;  // 32-bit, wrapping like the record's field
    for (int32_t v = 0; v < p.videoStreamCount; ++v) sum += uint32_t(p.videoStreams[v].bitRate);
    for (int32_t a = 0; a < p.audioStreamCount; ++a) sum += uint32_t(p.audioStreams[a].bitRate);
    p.bitRate = int32_t(sum);
    if (p.bitRate > best) best = p.bitRate;
  }
  info->bitRate = best;
}

void SetFormatName(MediaFileInfo* info) {
  const char16_t kName[] = u"Transport Stream";
  for (size_t i = 0; i < sizeof(kName) / sizeof(kName[0]); ++i) info->formatName[i] = kName[i];
}

void InspectionPass(ProbeContext& c) {
  RegisterCodecStates(c);
  PesHeaderState pes = FreshPesState();
  const int stride = c.stride;
  // The stop test only changes when an inspection call was made, so it is
  // taken again only then; most packets belong to no stream still inspected.
  bool settled = Settled(c.info);
  PidBits inspectedPids;  // no stream is added or removed here
  UpdateInspectedPids(c.info, &inspectedPids);
  ScanPackets(c, kForwardScanLimit, [&](uint8_t* w, uint32_t pid) {
    if (!inspectedPids.Contains(pid)) return !settled;
    // The record is prepared afresh, but only for a packet of some stream.
    PacketRecord rec;
    bool prepared = false;
    auto prepare = [&] {
      if (prepared) return;
      rec = PacketRecord{};
      rec.pid = int32_t(pid);
      rec.buffer = w;
      prepared = true;
    };
    MediaFileInfo* info = c.info;
    bool inspected = false;
    bool finished = false;  // some stream inspected here needs no more calls
    for (int32_t i = 0; i < info->programCount; ++i) {
      ProgramInfo& p = info->programs[i];
      if (StreamInfo* s = FirstWithPid(p.videoStreams, p.videoStreamCount, pid)) {
        prepare();
        rec.mediaType = ORMEX_MEDIA_VIDEO;
        if (s->codecStatus == 0 && !VideoKnown(*s)) {
          inspected = true;
          ParsePacketPes(&rec, AdaptationFieldSize(&rec), &pes, stride);
          CodecState* state = HasVideoCodecState(s->fourCC) ? Inspecting(c, pid) : nullptr;
          if (c.services->inspectVideo(s->fourCC, &rec, state, ORMEX_STREAM_VIDEO_PARAMS(s), &s->bitRate, 0) == -1)
            s->codecStatus = -1;
          finished = finished || s->codecStatus != 0 || VideoKnown(*s);
        }
      }
      if (StreamInfo* s = FirstWithPid(p.audioStreams, p.audioStreamCount, pid)) {
        prepare();
        rec.mediaType = ORMEX_MEDIA_AUDIO;
        if (s->codecStatus == 0 && !AudioKnown(*s)) {
          inspected = true;
          ParsePacketPes(&rec, AdaptationFieldSize(&rec), &pes, stride);
          CodecState* state = HasAudioCodecState(s->fourCC) ? Inspecting(c, pid) : nullptr;
          if ((s->fourCC == kFourCCMp1a || s->fourCC == kFourCCMp2a) && StartsLayer3Frame(rec)) NameLayer3(s);
          // Plain AC-3 needs no state of its own; its entry keeps phase 1.
          if (s->fourCC == kFourCCTac3 && !NamedEac3(*s) && HoldsAc3Frame(rec)) {
            s->fourCC = kFourCCAc3;
            state = nullptr;
          }
          if (c.services->inspectAudio(s->fourCC, &rec, state, ORMEX_STREAM_AUDIO_PARAMS(s), &s->bitRate, 0) == -1)
            s->codecStatus = -1;
          finished = finished || s->codecStatus != 0 || AudioKnown(*s);
        }
      }
    }
    if (inspected) settled = Settled(info);
    if (finished) UpdateInspectedPids(info, &inspectedPids);
    return !settled;
  });
}

}  // namespace

void InspectCodecs(ProbeContext& c) {
  SeekToStart(c);
  c.codecStates.clear();
  // The codec manager lets go of what it holds for a PID only in its final
  // call, so a pass cut short by a failed allocation still makes them.
  try {
    InspectionPass(c);
  } catch (...) {
    FinishCodecStates(c);
    throw;
  }
  FinishCodecStates(c);
  SumBitRates(c.info);
  SetFormatName(c.info);
}

}  // namespace ormex
