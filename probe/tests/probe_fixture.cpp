// SPDX-License-Identifier: LGPL-2.1-or-later
#include "probe/tests/probe_fixture.h"

namespace ormex::test {
namespace {

// Routes the probe's codec and log callbacks into the ServiceRecord of the running test. The
// callbacks carry no context argument, so they reach the record through g_record, which SetUp
// points at the fixture's member and TearDown clears; they may run only between the two. Both
// codec fakes end in Inspect, which records the call and then lets the record's behaviour produce
// the result. Tests read the calls back through FinalCalls and InspectionsOf.
ServiceRecord* g_record = nullptr;

int32_t Inspect(bool video, uint32_t fourCC, PacketRecord* packet, CodecState* state, void* params,
                int32_t* bitRate) {
  // The state's fields are copied before the behaviour runs, so the record keeps what the probe
  // passed in even if the behaviour changes the state.
  CodecCall call{video, fourCC, packet ? packet->pid : -1, state != nullptr, state ? state->phase : 0,
                 state ? state->fourCC : 0, !packet && !params && !bitRate};
  g_record->calls.push_back(call);
  // A call without a packet is recorded but answered with 0 here, so no behaviour has to handle a
  // null packet.
  if (!packet) return 0;
  return g_record->behaviour(video, fourCC, packet, state, params, bitRate);
}

int32_t ORMEX_CDECL FakeVideo(uint32_t fourCC, PacketRecord* packet, CodecState* state, void* params,
                              int32_t* bitRate, uint32_t) {
  return Inspect(true, fourCC, packet, state, params, bitRate);
}

int32_t ORMEX_CDECL FakeAudio(uint32_t fourCC, PacketRecord* packet, CodecState* state, void* params,
                              int32_t* bitRate, uint32_t) {
  return Inspect(false, fourCC, packet, state, params, bitRate);
}

void ORMEX_CDECL FakeLog(const char16_t* text) { g_record->logs.push_back(text); }

}  // namespace

// The video flag alone decides what params is cast to, so it must match the struct the caller
// passed.
int32_t FillEverything(bool video, uint32_t, PacketRecord*, CodecState*, void* params, int32_t* bitRate) {
  if (video) {
    auto* v = static_cast<VideoParams*>(params);
    v->width = 720;
    v->height = 576;
    v->frameRate = 25.0;
    *bitRate = 4000000;
  } else {
    auto* a = static_cast<AudioParams*>(params);
    a->sampleRate = 48000;
    a->channels = 2;
    a->bitsPerSample = 16;
    *bitRate = 192000;
  }
  return 0;
}

void ProbeTest::SetUp() { g_record = &record; }
void ProbeTest::TearDown() { g_record = nullptr; }

ProbeServices ProbeTest::Services() { return ProbeServices{&FakeVideo, &FakeAudio, &FakeLog}; }

ProbeTest::Description ProbeTest::Probe(MemoryIo& io, int32_t* packetSize, int32_t* startOffset) {
  testing::internal::CaptureStdout();
  // The returned Description owns info and hands it to MFIRelease; a null result releases nothing.
  MediaFileInfo* info = ProbeFileWith(io.io(), packetSize, startOffset, Services());
  printed = testing::internal::GetCapturedStdout();
  return Description(info);
}

ProbeTest::Description ProbeTest::Probe(const Bytes& bytes, int32_t* packetSize, int32_t* startOffset) {
  MemoryIo io(bytes);
  return Probe(io, packetSize, startOffset);
}

std::vector<CodecCall> ProbeTest::FinalCalls() const {
  std::vector<CodecCall> out;
  for (const CodecCall& c : record.calls)
    if (c.final) out.push_back(c);
  return out;
}

std::vector<CodecCall> ProbeTest::InspectionsOf(int32_t pid) const {
  std::vector<CodecCall> out;
  for (const CodecCall& c : record.calls)
    if (!c.final && c.pid == pid) out.push_back(c);
  return out;
}

void TimedPes(TsWriter& w, uint16_t pid, uint8_t streamId, uint64_t pts, const Bytes& payload) {
  PesFields f;
  f.streamId = streamId;
  f.pts = pts;
  w.Pes(pid, f, payload);
}

void Nulls(TsWriter& w, int count) {
  for (int i = 0; i < count; ++i) w.Null();
}

std::vector<EsEntry> VideoAndAudio() { return {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}}; }

std::u16string Text(const char16_t* s) { return std::u16string(s); }

}  // namespace ormex::test
