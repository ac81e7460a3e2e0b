// SPDX-License-Identifier: LGPL-2.1-or-later
// Shared by the probe tests: a recording stand-in for the codec manager and
// the log sink, and helpers that write small transport files.
#pragma once
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <ormex/media_info.h>
#include "probe/probe.h"
#include "tests/support/memory_io.h"
#include "tests/support/ts_writer.h"
#include "ts/fourcc.h"

namespace ormex::test {

struct CodecCall {
  bool video;  // ordinal 200, else 201
  uint32_t fourCC;
  int32_t pid;  // -1 for a final call
  bool withState;
  uint32_t phase;       // of the state at the call
  uint32_t stateFourCC; // of the state at the call
  bool final;           // packet, params and bit rate all null
};

// What the fake codec manager does with an inspection call; returns its result.
using CodecBehaviour = std::function<int32_t(bool video, uint32_t fourCC, PacketRecord* packet, CodecState* state,
                                             void* params, int32_t* bitRate)>;

// Fills every parameter at the first packet, so streams settle at once.
int32_t FillEverything(bool video, uint32_t, PacketRecord*, CodecState*, void* params, int32_t* bitRate);

struct ServiceRecord {
  std::vector<CodecCall> calls;
  std::vector<std::u16string> logs;
  CodecBehaviour behaviour = &FillEverything;
};

// Installs a ServiceRecord for the fakes during a test.
class ProbeTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  static ProbeServices Services();

  struct Release {
    void operator()(MediaFileInfo* info) const { MFIRelease(info); }
  };
  using Description = std::unique_ptr<MediaFileInfo, Release>;

  // Probes the bytes; stdout is captured into printed.
  Description Probe(MemoryIo& io, int32_t* packetSize = nullptr, int32_t* startOffset = nullptr);
  Description Probe(const Bytes& bytes, int32_t* packetSize = nullptr, int32_t* startOffset = nullptr);

  std::vector<CodecCall> FinalCalls() const;
  std::vector<CodecCall> InspectionsOf(int32_t pid) const;

  ServiceRecord record;
  std::string printed;
};

// One PES packet with a PTS on pid, its payload starting with payload.
void TimedPes(TsWriter& w, uint16_t pid, uint8_t streamId, uint64_t pts, const Bytes& payload = {0, 0, 1, 0xB3});
void Nulls(TsWriter& w, int count);

// Video H.264 on 0x101 and AAC on 0x102 in program 1 (PMT 0x100).
std::vector<EsEntry> VideoAndAudio();

std::u16string Text(const char16_t* s);

}  // namespace ormex::test
