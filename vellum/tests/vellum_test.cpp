// SPDX-License-Identifier: LGPL-2.1-or-later
// The media description library's contract: zeroed records, arrays that
// grow (pointers re-read after additions), release of everything.
#include <gtest/gtest.h>
#include <cstring>
#include <ormex/media_info.h>

namespace {

// Exercises the library through its C interface, from creating a description to adding programs
// and streams and releasing it. This helper backs the zero-fill checks: it scans a record's raw
// bytes, padding included, starting at an offset that skips the fields the caller has just set.
template <typename T>
bool AllZeroFrom(const T& record, size_t from) {
  const auto* b = reinterpret_cast<const uint8_t*>(&record);
  for (size_t i = from; i < sizeof(T); ++i)
    if (b[i]) return false;
  return true;
}

TEST(Vellum, CreateGivesAnEmptyDescription) {
  MediaFileInfo* info = MFICreate();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(AllZeroFrom(*info, 0));
  MFIRelease(info);
  MFIRelease(nullptr);  // harmless
}

TEST(Vellum, StreamsGoToTheArrayOfTheirMediaType) {
  MediaFileInfo* info = MFICreate();
  ProgramInfo* p = MFIAddProgram(info, 7, 0x100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->programNumber, 7u);
  EXPECT_EQ(p->pmtPid, 0x100u);
  // Offset 8 skips the two 32-bit values passed in; the stream arrays and their counts must start
  // out zero.
  EXPECT_TRUE(AllZeroFrom(*p, 8));

  StreamInfo* v = MFIAddStream(p, 2, 0x101, 0x34363254);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->mediaType, 2u);
  EXPECT_EQ(v->pid, 0x101u);
  EXPECT_EQ(v->fourCC, 0x34363254u);
  EXPECT_TRUE(AllZeroFrom(*v, 12));
  StreamInfo* a = MFIAddStream(p, 3, 0x102, 0x43414154);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(p->videoStreamCount, 1);
  EXPECT_EQ(p->audioStreamCount, 1);
  EXPECT_EQ(p->audioStreams[0].pid, 0x102u);
  // Other media kinds (data, subtitles) are not described.
  EXPECT_EQ(MFIAddStream(p, 0, 0x103, 0x20202020), nullptr);
  EXPECT_EQ(p->videoStreamCount + p->audioStreamCount, 2);

  // Unlike MFIAddStream, this call stores the media type without checking it, so 5 is accepted.
  SubPicStreamInfo* sp = MFIAddSubPicStream(p, 5, 0x104, 0x1234);
  ASSERT_NE(sp, nullptr);
  EXPECT_EQ(p->subPicStreamCount, 1);
  EXPECT_EQ(sp->pid, 0x104u);
  EXPECT_TRUE(AllZeroFrom(*sp, 12));
  MFIRelease(info);
}

TEST(Vellum, ArraysGrowAndKeepTheirContents) {
  MediaFileInfo* info = MFICreate();
  // Capacity starts at 4 and doubles whenever the count reaches it, so 300 programs force
  // reallocations at counts 4, 8, 16 and so on up to 256, where it becomes 512.
  for (uint32_t n = 1; n <= 300; ++n) {
    ProgramInfo* p = MFIAddProgram(info, n, 0x1000 + n);
    ASSERT_NE(p, nullptr);
    // The program array may move: re-read it from the parent record.
    ASSERT_EQ(&info->programs[n - 1], p);
  }
  ProgramInfo* p = &info->programs[0];
  for (uint32_t i = 0; i < 100; ++i) ASSERT_NE(MFIAddStream(p, 2, i, 0), nullptr);
  // Adding streams never moves the program array.
  EXPECT_EQ(p, &info->programs[0]);
  // Early pids were written before the array grew past 4, 8, 16, 32 and 64 entries, so they
  // survive only if each move copies them.
  for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(p->videoStreams[i].pid, i);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(info->programs[i].programNumber, uint32_t(i + 1));
  MFIRelease(info);
}

TEST(Vellum, ExtraDataAndItsBlockAreFreedTogether) {
  ExtraData* e = MallocExtraData();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(AllZeroFrom(*e, 0));
  // The block must come from KdMalloc because FreeExtraData releases it together with the record;
  // freeing it separately would be a double free.
  e->data = static_cast<uint8_t*>(KdMalloc(40));
  ASSERT_NE(e->data, nullptr);
  std::memset(e->data, 0xAB, 40);
  e->size = 40;
  FreeExtraData(e);
  FreeExtraData(nullptr);
}

}  // namespace
