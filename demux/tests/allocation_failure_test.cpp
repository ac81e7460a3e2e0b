// SPDX-License-Identifier: LGPL-2.1-or-later
// The demuxer with the heap exhausted: a packet already read from the host is
// delivered, never turned into an end of file. Every allocation made in this
// test binary goes through the operator new below, which throws while a
// FailingAllocations is alive.
#include <cstdlib>
#include <new>
#include "demux/tests/demux_fixture.h"

namespace {
int gFailing = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (gFailing > 0) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace ormex::test {
namespace {

struct FailingAllocations {
  FailingAllocations() { ++gFailing; }
  ~FailingAllocations() { --gFailing; }
};

// The first time stamp of a PID needs a new continuity entry. Without memory
// for it the packet still comes, with its raw stamps, and the PID's next
// packet makes the entry.
TEST(AllocationFailure, FirstStampOfAPidIsDeliveredWithoutItsEntry) {
  TsWriter w(188);
  WritePsi(w, {{0x0F, kAudioPid, {}}});
  for (uint64_t t : {900000, 903600}) w.Pes(kAudioPid, Stamped(0xC0, t), Bytes(100, 0xA0));
  HandDemuxer h(w.bytes(), 188, 0, {{ORMEX_MEDIA_AUDIO, kAudioPid, kFourCCTaac}});
  for (int i = 0; i < 2; ++i) ASSERT_EQ(h.Read(), 1);  // PAT and PMT: no time stamps, nothing to store
  // The in-memory host records its calls; room for them is made beforehand
  // so that the only allocation left in the read is the demuxer's own.
  const HostIo io = h.mem.io();
  for (int i = 0; i < 64; ++i) io.tell(io.handle);
  h.mem.clearCalls();
  int32_t got = 0;
  {
    FailingAllocations failing;
    got = h.Read();
  }
  ASSERT_EQ(got, 1);
  EXPECT_EQ(h.record.pid, kAudioPid);
  EXPECT_EQ(h.record.dts, Ticks(900000));
  EXPECT_EQ(h.record.pts, Ticks(900000));
  EXPECT_TRUE(h.d.continuity.empty());
  EXPECT_EQ(h.d.packetIndex, 3);
  ASSERT_EQ(h.Read(), 1);
  EXPECT_EQ(h.record.dts, Ticks(903600));
  ASSERT_EQ(h.d.continuity.count(kAudioPid), 1u);
  EXPECT_EQ(h.d.continuity.at(kAudioPid).lastDts, Ticks(903600));
}

// A description set by hand is bound by the first read, which allocates.
// Without memory for it that read fails, in either mode, and throws nothing.
TEST(AllocationFailure, FirstReadThatCannotBindFailsWithoutThrowing) {
  TsWriter w(188);
  WritePsi(w, {{0x0F, kAudioPid, {}}});
  w.Pes(kAudioPid, Stamped(0xC0, 900000), Bytes(100, 0xA0));
  for (int32_t mode : {0, 1}) {
    HandDemuxer h(w.bytes(), 188, 0, {{ORMEX_MEDIA_AUDIO, kAudioPid, kFourCCTaac}});
    int32_t got = -1;
    {
      FailingAllocations failing;
      EXPECT_NO_THROW(got = h.Read(mode, kAudioPid)) << "mode " << mode;
    }
    EXPECT_EQ(got, 0) << "mode " << mode;
  }
}

}  // namespace
}  // namespace ormex::test
