// SPDX-License-Identifier: LGPL-2.1-or-later
// Files past 4 GiB and past 2^31 packet units, served by position: the probe,
// index and time seeks and the end-of-file scan work in 64-bit positions, and
// the host tool reads a sparse file past 4 GiB.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include "plugin/entry.h"
#include "tests/robustness/generated_io.h"
#include "tests/robustness/scenarios.h"
#include "tests/support/ts_writer.h"

namespace ormex::test {
namespace {

constexpr int64_t kPacketsPerPes = 1000;
constexpr uint32_t kTicksPerPes = 1800;

struct LargeCase {
  const char* name;
  int64_t packets;
};

class LargeFile : public testing::TestWithParam<LargeCase> {};

// 4.9 GB: past 2^32 bytes; 404 GB: past 2^31 packet units.
INSTANTIATE_TEST_SUITE_P(Sizes, LargeFile,
                         testing::Values(LargeCase{"Past4GiB", 26000000}, LargeCase{"Past2Pow31Units", 2150000000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(LargeFile, ProbeMeasuresTheWholeFile) {
  PatternIo file(GetParam().packets, kPacketsPerPes, kTicksPerPes);
  MediaFileInfo* info = Quietly([&] { return GetFileInfo(file.io()); });
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->programCount, 1);
  ASSERT_EQ(info->programs[0].videoStreamCount, 1);
  const double expected = double(file.PtsAt(file.LastPesIndex()) - PatternIo::kFirstPts) / 90000.0;
  EXPECT_NEAR(info->programs[0].videoStreams[0].duration, expected, 0.001);
  EXPECT_NEAR(info->duration, expected, 0.001);
  EXPECT_EQ(file.readMode(), 7);
  // The end scan reads near the end, not the file.
  EXPECT_LT(file.bytesRead(), int64_t(200) << 20);
  MFIRelease(info);
}

TEST_P(LargeFile, IndexAndTimeSeeksLandPast4GiB) {
  PatternIo file(GetParam().packets, kPacketsPerPes, kTicksPerPes);
  ::Demuxer* d = Quietly([&] { return DemuxOpen(file.io(), 0, 0, 0); });
  ASSERT_NE(d, nullptr);
  uint8_t buffer[376];
  PacketRecord record{};
  record.buffer = buffer;

  // Index seek: exact, one packet before a known continuation packet.
  const int64_t index = GetParam().packets - 12345;
  ASSERT_GT(index * 188, int64_t(1) << 32);
  ASSERT_FALSE(file.StartsPes(index));
  EXPECT_EQ(DemuxSeek(d, index, ORMEX_SEEK_INDEX, 0), index);
  EXPECT_EQ(file.position(), index * 188);
  ASSERT_EQ(DemuxReadPacket(d, &record, ORMEX_READ_ALL_PIDS), 1);
  int64_t got = 0;
  std::memcpy(&got, buffer + 4, 8);
  EXPECT_EQ(got, index);

  // Time seek to 95 % of the duration: a PES start at most 0.5 s before the goal.
  const int64_t first = int64_t(std::lround(double(PatternIo::kFirstPts) / 90000.0 * 1e7));
  const double duration = double(file.PtsAt(file.LastPesIndex()) - PatternIo::kFirstPts) / 90000.0;
  const int64_t target = int64_t(duration * 0.95 * 1e7);
  const int64_t landed = DemuxSeek(d, target, ORMEX_SEEK_TIME, PatternIo::kVideoPid);
  ASSERT_NE(landed, -1);
  EXPECT_GE(first + target - landed, 0);
  EXPECT_LE(first + target - landed, 5000000);
  const int64_t at = file.position();
  EXPECT_GT(at, int64_t(1) << 32);
  EXPECT_EQ(at % 188, 0);
  EXPECT_TRUE(file.StartsPes(at / 188));
  EXPECT_EQ(file.readMode(), 1);
  ASSERT_EQ(DemuxReadPacket(d, &record, ORMEX_READ_ONE_PID), 1);
  EXPECT_EQ(record.dts, landed);
  DemuxClose(d);
}

// A sparse file past 4 GiB with packets at the start and at the end only;
// `ormex info` reads it and measures from the first to the last time stamp.
TEST(SparseFile, ToolReadsPast4GiB) {
  char path[] = "/tmp/ormex_sparse_XXXXXX";
  const int fd = mkstemp64(path);  // large-file aware on 32-bit
  ASSERT_GE(fd, 0);
  const int64_t packets = 24000000;  // 4.5 GB
  TsWriter head;
  WritePsi(head, {{0x1B, 0x101, {}}});
  PesFields f;
  f.pts = 90000;
  // More than the probe's first 81920 bytes: the packet size is found there.
  for (int i = 0; i < 500; ++i) head.Pes(0x101, f, {0, 0, 0, 1, 0x09, 0xF0});
  TsWriter tail;
  f.pts = 90000 + 90000 * 100;  // 100 s later
  for (int i = 0; i < 20; ++i) tail.Pes(0x101, f, {0, 0, 0, 1, 0x09, 0xF0});
  const int64_t tailAt = (packets - int64_t(tail.packetCount())) * 188;
  bool written = ftruncate64(fd, packets * 188) == 0 &&
                 pwrite(fd, head.bytes().data(), head.bytes().size(), 0) == ssize_t(head.bytes().size()) &&
                 pwrite64(fd, tail.bytes().data(), tail.bytes().size(), tailAt) == ssize_t(tail.bytes().size());
  close(fd);
  if (!written) {
    unlink(path);
    GTEST_SKIP() << "the filesystem refused a sparse 4.5 GB file: " << std::strerror(errno);
  }
  const std::string command = std::string(ORMEX_TOOL_PATH) + " info '" + path + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  const int status = pclose(p);
  unlink(path);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("Format: Transport Stream 'TS  ', duration 100.000 s"), std::string::npos) << out;
}

}  // namespace
}  // namespace ormex::test
