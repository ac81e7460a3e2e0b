// SPDX-License-Identifier: LGPL-2.1-or-later
// Our codec manager: the inspection and final calls of ordinals 200 and 201.
// A call with a CodecState keeps a per-PID context that gathers bytes across
// packets; a call without one works from the packet's bytes alone.
#include <algorithm>
#include <cstring>
#include <vector>

#include <ormex/codec.h>

#include "codecs.h"

static_assert(sizeof(void*) == 4, "CodecState.codecContext holds a pointer");

namespace torvan {
namespace {

constexpr uint32_t kMp1v = ORMEX_FOURCC('M', 'P', '1', 'V');
constexpr uint32_t kMp2v = ORMEX_FOURCC('M', 'P', '2', 'V');
constexpr uint32_t kMp4v = ORMEX_FOURCC('M', 'P', '4', 'V');
constexpr uint32_t kT264 = ORMEX_FOURCC('T', '2', '6', '4');
constexpr uint32_t kH264 = ORMEX_FOURCC('H', '2', '6', '4');
constexpr uint32_t kTvc1 = ORMEX_FOURCC('T', 'V', 'C', '1');
constexpr uint32_t kVc1 = ORMEX_FOURCC('V', 'C', '1', ' ');
constexpr uint32_t kMp1a = ORMEX_FOURCC('M', 'P', '1', 'A');
constexpr uint32_t kMp2a = ORMEX_FOURCC('M', 'P', '2', 'A');
constexpr uint32_t kMp3 = ORMEX_FOURCC('M', 'P', '3', ' ');
constexpr uint32_t kTaac = ORMEX_FOURCC('T', 'A', 'A', 'C');
constexpr uint32_t kTac3 = ORMEX_FOURCC('T', 'A', 'C', '3');
constexpr uint32_t kAc3 = ORMEX_FOURCC('A', 'C', '3', ' ');
constexpr uint32_t kDts = ORMEX_FOURCC('D', 'T', 'S', ' ');
constexpr uint32_t kT265 = ORMEX_FOURCC('T', '2', '6', '5');
constexpr uint32_t kT266 = ORMEX_FOURCC('T', '2', '6', '6');
constexpr uint32_t kLatm = ORMEX_FOURCC('L', 'A', 'T', 'M');
constexpr uint32_t kMhm1 = ORMEX_FOURCC('M', 'H', 'M', '1');
constexpr uint32_t kAc4 = ORMEX_FOURCC('A', 'C', '4', ' ');
constexpr uint32_t kOpus = ORMEX_FOURCC('O', 'P', 'U', 'S');
constexpr uint32_t kDtsh = ORMEX_FOURCC('D', 'T', 'S', 'H');
constexpr uint32_t kTrhd = ORMEX_FOURCC('T', 'R', 'H', 'D');
constexpr uint32_t kLpcm = ORMEX_FOURCC('L', 'P', 'C', 'M');

// A stream that shows no header within this many bytes is given up.
constexpr uint64_t kByteBudget = 2u * 1024 * 1024;
// Bytes gathered while a header is still incomplete.
constexpr size_t kGatherLimit = 64 * 1024;
// Time stamps collected when the frame rate must come from them.
constexpr int kStampsWanted = 8;

using VideoScan = ScanResult (*)(const uint8_t*, size_t, bool, VideoInfo*);
using AudioScan = ScanResult (*)(const uint8_t*, size_t, bool, AudioInfo*);

VideoScan VideoScanFor(uint32_t fourCC) {
  switch (fourCC) {
    case kMp1v: case kMp2v: return ScanMpegVideo;
    case kMp4v: return ScanMpeg4Video;
    case kT264: case kH264: return ScanH264;
    case kTvc1: case kVc1: return ScanVc1;
    case kT265: return ScanHevc;
    case kT266: return ScanVvc;
    default: return nullptr;
  }
}

AudioScan AudioScanFor(uint32_t fourCC) {
  switch (fourCC) {
    case kMp1a: case kMp2a: case kMp3: return ScanMpegAudio;
    case kTaac: return ScanAdts;
    case kTac3: case kAc3: return ScanAc3;
    case kDts: return ScanDts;
    case kDtsh: return ScanDtsHd;
    case kLatm: return ScanLatm;
    case kTrhd: return ScanTrueHd;
    case kOpus: return ScanOpus;
    case kAc4: return ScanAc4;
    case kMhm1: return ScanMpegH;
    case kLpcm: return ScanLpcm;
    default: return nullptr;
  }
}

struct Context {
  uint32_t fourCC = 0;
  std::vector<uint8_t> gathered;
  size_t rescanAt = 0;  // gathered bytes before a scan can answer otherwise; 0: scan every time
  AdtsChain adts;       // an ADTS chain walked over the gathered bytes so far
  uint64_t bytesSeen = 0;
  bool haveVideo = false;  // header found, frame rate still to come from time stamps
  VideoInfo video;
  std::vector<int64_t> stamps;
  bool done = false;
};

Context* ContextOf(CodecState* state) { return reinterpret_cast<Context*>(state->codecContext); }

void Release(CodecState* state) {
  delete ContextOf(state);
  state->codecContext = 0;
}

Context* ContextFor(CodecState* state, uint32_t fourCC) {
  Context* context = ContextOf(state);
  if (context != nullptr && context->fourCC != fourCC) {
    Release(state);
    context = nullptr;
  }
  if (context == nullptr) {
    context = new Context;
    context->fourCC = fourCC;
    state->codecContext = reinterpret_cast<uint32_t>(context);
  }
  return context;
}

// The packet's elementary-stream bytes, or an empty span when its bounds are
// not those of a transport packet.
bool PacketBytes(const PacketRecord* packet, const uint8_t** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  if (packet->buffer == nullptr || packet->dataStart < 0 || packet->dataStart > packet->dataEnd ||
      packet->dataEnd > 188) {
    return false;
  }
  *data = packet->buffer + packet->dataStart;
  *size = static_cast<size_t>(packet->dataEnd - packet->dataStart);
  return true;
}

int64_t StampOf(const PacketRecord* packet) { return packet->dts >= 0 ? packet->dts : packet->pts; }

// Runs a scanner over the context's gathered bytes with the new packet
// appended; keeps only what may still belong to a header.
template <typename Info, typename ScanFn>
bool GatherAndScan(Context* context, const uint8_t* data, size_t size, ScanFn scan, Info* info) {
  std::vector<uint8_t>& buffer = context->gathered;
  buffer.insert(buffer.end(), data, data + size);
  // The last scan wanted more than this: it would say the same again.
  if (buffer.size() < context->rescanAt && buffer.size() < kGatherLimit) return false;
  context->rescanAt = 0;
  ScanResult result = scan(buffer.data(), buffer.size(), false, info);
  if (result.status == Scan::NeedMore && buffer.size() >= kGatherLimit) {
    context->adts.valid = false;
    result = scan(buffer.data(), buffer.size(), true, info);
    if (result.status != Scan::Found) result = {Scan::NotFound, std::min(buffer.size(), result.resume + 1)};
  }
  if (result.status == Scan::Found) {
    buffer.clear();
    buffer.shrink_to_fit();
    return true;
  }
  size_t keep = std::min(result.resume, buffer.size());
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(keep));
  if (result.status == Scan::NeedMore && result.needSize > keep) context->rescanAt = result.needSize - keep;
  if (buffer.size() > kGatherLimit) {
    buffer.erase(buffer.begin(), buffer.end() - kGatherLimit);
    context->rescanAt = 0;
    context->adts.valid = false;
  }
  return false;
}

void WriteVideo(const VideoInfo& info, void* params, int32_t* bitRate) {
  auto* video = static_cast<VideoParams*>(params);
  video->width = info.width;
  video->height = info.height;
  video->frameRate = info.frameRate;
  if (bitRate != nullptr && info.bitRate > 0) *bitRate = info.bitRate;
}

void WriteAudio(const AudioInfo& info, void* params, int32_t* bitRate, uint32_t fourCC = 0) {
  auto* audio = static_cast<AudioParams*>(params);
  audio->sampleRate = info.sampleRate;
  // An Opus stream's channels come from its PMT entry where it states them;
  // the packet's TOC only tells mono from stereo.
  if (fourCC != kOpus || audio->channels == 0) audio->channels = info.channels;
  audio->bitsPerSample = info.bitsPerSample;
  if (bitRate != nullptr && info.bitRate > 0) *bitRate = info.bitRate;
}

// Without a context, the frame rate of a header that does not state it comes
// from two successive stamped packets; the previous stamp waits in the spare
// word of the caller's video block (bit 31 set while one is held).
struct VideoScratch {
  static uint32_t* Word(void* params) {
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(params) + offsetof(VideoParams, frameCount) + 4);
  }
};
static_assert(offsetof(VideoParams, frameCount) + 8 <= sizeof(VideoParams), "spare word inside the block");

int32_t InspectVideoAlone(VideoScan scan, const PacketRecord* packet, const uint8_t* data, size_t size,
                          void* params, int32_t* bitRate) {
  auto* video = static_cast<VideoParams*>(params);
  uint32_t* scratch = VideoScratch::Word(params);
  VideoInfo info;
  bool found = scan(data, size, true, &info).status == Scan::Found;
  if (found && info.frameRate > 0) {
    *scratch = 0;
    WriteVideo(info, params, bitRate);
    return 1;
  }
  if (found && (video->width != info.width || video->height != info.height)) {
    // Size known, rate to come: start over with the stamps.
    video->width = info.width;
    video->height = info.height;
    video->frameRate = 0.0;
    *scratch = 0;
    if (bitRate != nullptr && info.bitRate > 0) *bitRate = info.bitRate;
  }
  int64_t stamp = StampOf(packet);
  if (video->width == 0 || video->height == 0 || stamp < 0) return 0;
  uint32_t low = static_cast<uint32_t>(stamp) & 0x7FFFFFFFu;
  if (*scratch & 0x80000000u) {
    uint32_t step = (low - (*scratch & 0x7FFFFFFFu)) & 0x7FFFFFFFu;
    double rate = FrameRateFromStep(step);
    if (rate > 0 && step < 20000000u) {  // a step of 2 s or more is no frame period
      *scratch = 0;
      video->frameRate = rate;
      return 1;
    }
  }
  *scratch = 0x80000000u | low;
  return 0;
}

int32_t InspectVideoWithContext(VideoScan scan, uint32_t fourCC, const PacketRecord* packet, CodecState* state,
                                const uint8_t* data, size_t size, void* params, int32_t* bitRate) {
  Context* context = ContextFor(state, fourCC);
  if (context->done) return 0;
  context->bytesSeen += size;
  int64_t stamp = StampOf(packet);
  if (stamp >= 0 && static_cast<int>(context->stamps.size()) < kStampsWanted) context->stamps.push_back(stamp);

  if (!context->haveVideo) {
    VideoInfo info;
    if (GatherAndScan(context, data, size, scan, &info)) {
      context->haveVideo = true;
      context->video = info;
    }
  }
  if (context->haveVideo) {
    if (context->video.frameRate <= 0 && static_cast<int>(context->stamps.size()) >= kStampsWanted) {
      context->video.frameRate = FrameRateFromStamps(context->stamps);
    }
    if (context->video.frameRate > 0) {
      WriteVideo(context->video, params, bitRate);
      context->done = true;
      return 1;
    }
  }
  if (context->bytesSeen > kByteBudget) {
    if (context->haveVideo) WriteVideo(context->video, params, bitRate);  // size without a rate
    context->done = true;
    return -1;
  }
  return 0;
}

int32_t InspectAudioWithContext(AudioScan scan, uint32_t fourCC, CodecState* state, const uint8_t* data,
                                size_t size, void* params, int32_t* bitRate) {
  Context* context = ContextFor(state, fourCC);
  if (context->done) return 0;
  context->bytesSeen += size;
  AudioInfo info;
  // ADTS goes on with the chain of frames it walked over the bytes gathered
  // so far; the answers are those of a scan from the start.
  auto adts = [context](const uint8_t* bytes, size_t n, bool alone, AudioInfo* out) {
    return ScanAdtsGathering(bytes, n, alone, out, &context->adts);
  };
  const bool found = scan == ScanAdts ? GatherAndScan(context, data, size, adts, &info)
                                      : GatherAndScan(context, data, size, scan, &info);
  if (found) {
    WriteAudio(info, params, bitRate, fourCC);
    context->done = true;
    return 1;
  }
  if (context->bytesSeen > kByteBudget) {
    context->done = true;
    return -1;
  }
  return 0;
}

// Nothing may be thrown out of the library: the caller has a runtime of its
// own, and an exception reaching it ends the host. A call that runs out of
// memory gives the stream up, as for a stream that shows no header.
template <typename Body>
int32_t Contained(Body body) {
  try {
    return body();
  } catch (...) {
    return -1;
  }
}

}  // namespace
}  // namespace torvan

using namespace torvan;

extern "C" {

TORVAN_API int32_t ORMEX_CDECL TorvanInspectVideo(uint32_t fourCC, PacketRecord* packet, CodecState* state,
                                                  void* params, int32_t* bitRate, uint32_t reserved) {
  if (state != nullptr && state->phase == ORMEX_CODEC_FINISHING) {
    Release(state);
    return 0;
  }
  VideoScan scan = VideoScanFor(fourCC);
  if (scan == nullptr) return -1;
  if (packet == nullptr || params == nullptr) return 0;
  const uint8_t* data;
  size_t size;
  PacketBytes(packet, &data, &size);
  return Contained([&] {
    if (state == nullptr) return InspectVideoAlone(scan, packet, data, size, params, bitRate);
    return InspectVideoWithContext(scan, fourCC, packet, state, data, size, params, bitRate);
  });
}

TORVAN_API int32_t ORMEX_CDECL TorvanInspectAudio(uint32_t fourCC, PacketRecord* packet, CodecState* state,
                                                  void* params, int32_t* bitRate, uint32_t reserved) {
  if (state != nullptr && state->phase == ORMEX_CODEC_FINISHING) {
    Release(state);
    return 0;
  }
  AudioScan scan = AudioScanFor(fourCC);
  if (scan == nullptr) return -1;
  if (packet == nullptr || params == nullptr) return 0;
  const uint8_t* data;
  size_t size;
  PacketBytes(packet, &data, &size);
  return Contained([&] {
    // LPCM's header opens each PES payload and nothing else marks it: only
    // a packet that starts a PES is read, on its own.
    if (fourCC == kLpcm && StampOf(packet) < 0) return 0;
    if (state == nullptr || fourCC == kLpcm) {
      AudioInfo info;
      if (scan(data, size, true, &info).status != Scan::Found) return 0;
      WriteAudio(info, params, bitRate, fourCC);
      return 1;
    }
    return InspectAudioWithContext(scan, fourCC, state, data, size, params, bitRate);
  });
}

}  // extern "C"
