// SPDX-License-Identifier: LGPL-2.1-or-later
// The plug-in as a host sees it: libormex.so loaded with dlopen, the two
// exports resolved by name, everything else reached through the descriptors.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <ormex/plugin.h>

#include "tests/support/memory_io.h"
#include "tests/support/ts_writer.h"

namespace ormex::test {
namespace {

// The library is loaded once for the whole suite, so the handle and both array pointers are
// static. The arrays live inside the library: demux_ and files_ may be used only until
// TearDownTestSuite closes it.
class PluginSurface : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and RTLD_LOCAL
    // keeps the library's symbols out of the global scope, so the tests have to go through dlsym.
    library_ = dlopen(ORMEX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    auto demux = reinterpret_cast<GetDemuxInfoArrayFn>(dlsym(library_, "GetDemuxInfoArray"));
    auto files = reinterpret_cast<GetFileInfoSupportFn>(dlsym(library_, "GetFileInfoSupport"));
    ASSERT_NE(demux, nullptr);
    ASSERT_NE(files, nullptr);
    demux_ = demux();
    files_ = files();
  }
  static void TearDownTestSuite() {
    if (library_) dlclose(library_);
    library_ = nullptr;
  }
  void SetUp() override {
    // A failed ASSERT leaves only the function it stands in, so a load that failed above is caught
    // here again before a test body dereferences a null pointer.
    ASSERT_NE(demux_, nullptr);
    ASSERT_NE(files_, nullptr);
  }

  static void* library_;
  static const DemuxDescriptor* demux_;
  static const FileInfoDescriptor* files_;
};

void* PluginSurface::library_ = nullptr;
const DemuxDescriptor* PluginSurface::demux_ = nullptr;
const FileInfoDescriptor* PluginSurface::files_ = nullptr;

// Little-endian byte images, built without the record declarations.
void PutWide(std::vector<uint8_t>& out, size_t offset, const char* ascii) {
  // 'T' becomes 54 00. No terminator is written: the caller's buffer is already zero, and that
  // also covers the unused rest of the name field.
  for (size_t i = 0; ascii[i]; ++i) {
    out[offset + 2 * i] = uint8_t(ascii[i]);
    out[offset + 2 * i + 1] = 0;
  }
}
void PutWord(std::vector<uint8_t>& out, size_t offset, uint32_t v) {
  // The lowest byte goes first: 15 becomes 0F 00 00 00.
  for (int i = 0; i < 4; ++i) out[offset + i] = uint8_t(v >> (8 * i));
}
uint32_t WordAt(const void* record, size_t offset) {
  uint32_t v;
  // Copying the bytes avoids an unaligned or wrongly typed read through the record pointer. The
  // result is in the host's byte order.
  std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, 4);
  return v;
}

// The expected layout is 256 bytes of name, the FourCC at 256, the flags at 260 and six four-byte
// slots from 264 to 287, which makes 288. Slots of that size hold only 32-bit pointers.
TEST_F(PluginSurface, DemuxDescriptorBytes) {
  std::vector<uint8_t> want(288, 0);
  PutWide(want, 0, "Transport Stream Demuxer");
  std::memcpy(&want[256], "TS  ", 4);
  PutWord(want, 260, 15);
  // Name, FourCC and flags byte for byte; the six operation slots set.
  EXPECT_EQ(0, std::memcmp(&demux_[0], want.data(), 264));
  // The bytes 54 53 20 20 read as a little-endian word.
  EXPECT_EQ(WordAt(&demux_[0], 256), 0x20205354u);
  // The slots hold addresses that depend on where the library was loaded, so they are only tested
  // for being set.
  for (size_t slot = 264; slot < 288; slot += 4) EXPECT_NE(WordAt(&demux_[0], slot), 0u) << "slot at " << slot;

  const std::vector<uint8_t> zero(288, 0);
  EXPECT_EQ(0, std::memcmp(&demux_[1], zero.data(), 288)) << "terminator entry";
}

TEST_F(PluginSurface, FileInfoDescriptorBytes) {
  // The extension list takes the 256 bytes from 260 to 515, which puts the flags at 516 and the
  // single operation slot at 520.
  std::vector<uint8_t> want(524, 0);
  PutWide(want, 0, "Transport Stream");
  std::memcpy(&want[256], "TS  ", 4);
  PutWide(want, 260, ".ts;.tp;.trp;.m2ts");
  PutWord(want, 516, 15);
  EXPECT_EQ(0, std::memcmp(&files_[0], want.data(), 520));
  EXPECT_NE(WordAt(&files_[0], 520), 0u) << "GetFileInfo slot";

  const std::vector<uint8_t> zero(524, 0);
  EXPECT_EQ(0, std::memcmp(&files_[1], zero.data(), 524)) << "terminator entry";
}

TEST_F(PluginSurface, ExportsReturnTheSameStaticArrays) {
  auto demux = reinterpret_cast<GetDemuxInfoArrayFn>(dlsym(library_, "GetDemuxInfoArray"));
  auto files = reinterpret_cast<GetFileInfoSupportFn>(dlsym(library_, "GetFileInfoSupport"));
  // Pointers are compared, not contents: a fresh copy on each call would fail here.
  EXPECT_EQ(demux(), demux_);
  EXPECT_EQ(files(), files_);
}

TEST_F(PluginSurface, NullDemuxerGetsTheTableValues) {
  const DemuxDescriptor& d = demux_[0];
  // The fill pattern makes a stray write into the packet buffer show up in the last check.
  std::vector<uint8_t> buffer(2 * 204, 0xAA);
  PacketRecord packet{};
  packet.buffer = buffer.data();
  // Taken after the buffer pointer is set, so the later comparison covers that member too.
  PacketRecord before = packet;

  EXPECT_EQ(d.getBufferSize(nullptr), 0);
  for (int32_t mode : {0, 1, 7}) EXPECT_EQ(d.readPacket(nullptr, &packet, mode), 0);
  EXPECT_EQ(d.readPacket(nullptr, nullptr, 0), 0);
  // The null result of a seek is 0, not the -1 of a refused seek.
  for (int32_t mode : {0, ORMEX_SEEK_TIME, ORMEX_SEEK_INDEX})
    EXPECT_EQ(d.seek(nullptr, 12345, mode, 0x100), 0) << "mode " << mode;
  EXPECT_EQ(d.getExtraData(nullptr, 0x100), nullptr);
  d.close(nullptr);

  EXPECT_EQ(0, std::memcmp(&packet, &before, sizeof packet)) << "the record is left alone";
  EXPECT_EQ(buffer, std::vector<uint8_t>(2 * 204, 0xAA));
}

// A host record whose every member counts its calls and ignores the handle,
// so that a call made through a bad record is seen rather than crashing.
int hostCalls = 0;
// The comma expression counts the call first and then yields 0.
int32_t ORMEX_CDECL CountRead(void*, void*, int32_t) { return ++hostCalls, 0; }
int32_t ORMEX_CDECL CountSeek(void*, int64_t, int32_t) { return ++hostCalls, 0; }
int64_t ORMEX_CDECL CountTell(void*) { return ++hostCalls, 0; }
int64_t ORMEX_CDECL CountSize(void*) { return ++hostCalls, 0; }
int32_t ORMEX_CDECL CountSetReadMode(void*, int32_t) { return ++hostCalls, 0; }

HostIo CountingIo() {
  // Static, so the address stays valid after the return. Only its being non-null matters, as the
  // counting functions ignore it.
  static int handle;
  return HostIo{&handle, &CountRead, &CountSeek, &CountTell, &CountSize, &CountSetReadMode, nullptr, nullptr};
}

TEST_F(PluginSurface, RefusedRecordsReachNoHostFunction) {
  struct Case {
    const char* what;
    bool open;  // DemuxOpen, else GetFileInfo
    void (*spoil)(HostIo&);
  };
  const Case cases[] = {
      {"GetFileInfo, null read", false, [](HostIo& io) { io.read = nullptr; }},
      {"GetFileInfo, null seek", false, [](HostIo& io) { io.seek = nullptr; }},
      {"GetFileInfo, null read and seek", false, [](HostIo& io) { io.read = nullptr, io.seek = nullptr; }},
      {"DemuxOpen, zero handle", true, [](HostIo& io) { io.handle = nullptr; }},
      {"DemuxOpen, null seek", true, [](HostIo& io) { io.seek = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a complete record, so the refusal can come only from what spoil
    // cleared.
    HostIo io = CountingIo();
    c.spoil(io);
    hostCalls = 0;
    if (c.open) {
      Demuxer* d = demux_[0].open(io, 0, 0, 0);
      EXPECT_EQ(d, nullptr);
      // Closing comes before the count is checked, so a host call made by close would be counted
      // as well.
      demux_[0].close(d);
    } else {
      EXPECT_EQ(files_[0].getFileInfo(io), nullptr);
    }
    EXPECT_EQ(hostCalls, 0);
  }
}

// One program: H.264 on 0x200 (also the PCR PID) and AAC on 0x201, each with
// PES packets carrying time stamps over two seconds.
Bytes SmallProgramStream() {
  TsWriter w;
  WritePsi(w, {{0x1B, 0x200, {}}, {0x0F, 0x201, {}}}, 0x200);
  const Bytes video = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x64, 0x00, 0x0D};
  const Bytes audio = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21, 0x00};
  for (int i = 0; i < 50; ++i) {
    // At 90 kHz a step of 3600 ticks is 40 ms, so 50 steps make two seconds. In the first round
    // the video has DTS 126000 and PTS 129600, and the audio has PTS 126000.
    const uint64_t t = 126000 + uint64_t(i) * 3600;
    PesFields v;
    v.pts = t + 3600;
    v.dts = t;
    w.Pes(0x200, v, video);
    PesFields a;
    a.streamId = 0xC0;
    a.pts = t;
    a.bounded = true;
    w.Pes(0x201, a, audio);
    // Repeats the tables at rounds 0, 10, 20, 30 and 40, after the copy written before the loop.
    if (i % 10 == 0) WritePsi(w, {{0x1B, 0x200, {}}, {0x0F, 0x201, {}}}, 0x200);
  }
  return w.bytes();
}

// Everything a host can observe of an open: the result, the buffer size, the
// first packets delivered and every call made on the record.
struct OpenTrace {
  bool opened = false;
  int32_t bufferSize = 0;
  std::vector<std::vector<int64_t>> packets;
  std::vector<std::vector<int64_t>> calls;
};

OpenTrace TraceOpen(const DemuxDescriptor& d, const Bytes& file, uint32_t w1, uint32_t w2, uint32_t w3) {
  MemoryIo mem(file);
  OpenTrace t;
  Demuxer* demuxer = d.open(mem.io(), w1, w2, w3);
  t.opened = demuxer != nullptr;
  if (demuxer) {
    t.bufferSize = d.getBufferSize(demuxer);
    // A negative size would turn into a huge size_t, so it becomes an empty buffer and the read
    // loop is skipped.
    std::vector<uint8_t> buffer(size_t(t.bufferSize > 0 ? t.bufferSize : 0));
    for (int i = 0; i < 20 && t.bufferSize > 0; ++i) {
      // A fresh record for each read keeps values of the previous packet out of the trace.
      PacketRecord p{};
      p.buffer = buffer.data();
      int32_t got = d.readPacket(demuxer, &p, 0);
      // Stored before the stop test, so the read that returned 0 is part of the trace too.
      t.packets.push_back({got, p.mediaType, p.pid, p.pts, p.dts, p.dataStart, p.dataEnd, p.dataLength});
      if (!got) break;
    }
    d.close(demuxer);
  }
  // Gathered after close, so calls made while closing are compared as well. Plain number rows let
  // EXPECT_EQ compare and print them.
  for (const IoCall& c : mem.calls()) t.calls.push_back({c.kind, c.arg1, c.arg2, c.result, c.position});
  return t;
}

TEST_F(PluginSurface, TrailingOpenWordsHaveNoEffect) {
  const Bytes file = SmallProgramStream();
  const OpenTrace plain = TraceOpen(demux_[0], file, 0, 0, 0);
  // Without these checks, opens that all fail alike would compare equal and prove nothing.
  ASSERT_TRUE(plain.opened);
  EXPECT_EQ(plain.bufferSize, 2 * 188);
  ASSERT_FALSE(plain.packets.empty());
  const uint32_t words[][3] = {{1, 2, 3}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, {0, 0x80000000u, 0xDEADBEEFu}};
  for (const auto& w : words) {
    SCOPED_TRACE(testing::Message() << std::hex << w[0] << " " << w[1] << " " << w[2]);
    const OpenTrace other = TraceOpen(demux_[0], file, w[0], w[1], w[2]);
    EXPECT_EQ(other.opened, plain.opened);
    EXPECT_EQ(other.bufferSize, plain.bufferSize);
    EXPECT_EQ(other.packets, plain.packets);
    EXPECT_EQ(other.calls, plain.calls);
  }
}

}  // namespace
}  // namespace ormex::test
