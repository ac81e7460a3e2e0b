// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's HostIo over a real file: the seek/read/tell/size contract the
// plug-in relies on, the window across refills and backward steps, and
// positions past 4 GiB in a sparse file.
#include <algorithm>
#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

#include "io/file_io.h"
#include "tool_harness.h"

namespace ormex::tool::test {
namespace {

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t((i * 2654435761u) >> 13);
  return b;
}

class FileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = Pattern(3 * FileReader::kWindowSize + 777);
    path_ = dir_.File("data.bin");
    WriteFile(path_, data_);
    ASSERT_EQ(reader_.Open(path_), "");
    io_ = reader_.io();
  }
  int32_t Read(std::vector<uint8_t>* out, int32_t size) {
    out->assign(size_t(size), 0xEE);
    int32_t n = io_.read(io_.handle, out->data(), size);
    if (n >= 0) out->resize(size_t(n));
    return n;
  }
  std::vector<uint8_t> At(int64_t offset, size_t size) const {
    return std::vector<uint8_t>(data_.begin() + offset, data_.begin() + offset + int64_t(size));
  }

  ScratchDir dir_;
  std::vector<uint8_t> data_;
  std::string path_;
  FileReader reader_;
  HostIo io_{};
};

TEST_F(FileReaderTest, SeekTellSizeAndReadMode) {
  const int64_t size = int64_t(data_.size());
  EXPECT_EQ(io_.size(io_.handle), size);
  struct Case {
    int64_t offset;
    int32_t origin;
    int32_t result;
    int64_t position;  // after the call
  };
  const Case cases[] = {
      {1000, 0, 0, 1000},
      {-376, 1, 0, 624},
      {-625, 1, -1, 624},  // before the start: fails, position kept
      {-1, 0, -1, 624},
      {size + 5000, 0, 0, size + 5000},  // past the end succeeds
      {0, 0, 0, 0},
      {-188, 2, 0, size - 188},
      {0, 7, -1, size - 188},  // unknown origin
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
    EXPECT_EQ(io_.seek(io_.handle, c.offset, c.origin), c.result);
    EXPECT_EQ(io_.tell(io_.handle), c.position);
  }
  EXPECT_EQ(io_.setReadMode(io_.handle, 0), 0);
  EXPECT_EQ(io_.setReadMode(io_.handle, 1), 0);
  EXPECT_EQ(io_.setReadMode(io_.handle, 0), 1);
}

TEST_F(FileReaderTest, ReadsAreExactAcrossRefillsAndAtTheEnd) {
  std::vector<uint8_t> got;
  // Packet by packet across a window boundary.
  const int64_t start = FileReader::kWindowSize - 2 * 188 - 17;
  ASSERT_EQ(io_.seek(io_.handle, start, 0), 0);
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(Read(&got, 188), 188);
    EXPECT_TRUE(got == At(start + 188 * i, 188)) << "packet " << i;
  }
  EXPECT_EQ(io_.tell(io_.handle), start + 6 * 188);
  // Larger than the window, straight into the buffer.
  ASSERT_EQ(io_.seek(io_.handle, 5, 0), 0);
  ASSERT_EQ(Read(&got, FileReader::kWindowSize + 100), FileReader::kWindowSize + 100);
  EXPECT_TRUE(got == At(5, FileReader::kWindowSize + 100));
  // A short read at the end, then 0 at and past the end.
  const int64_t size = int64_t(data_.size());
  ASSERT_EQ(io_.seek(io_.handle, size - 100, 0), 0);
  EXPECT_EQ(Read(&got, 188), 100);
  EXPECT_TRUE(got == At(size - 100, 100));
  EXPECT_EQ(io_.tell(io_.handle), size);
  EXPECT_EQ(Read(&got, 188), 0);
  ASSERT_EQ(io_.seek(io_.handle, size + 1000, 0), 0);
  EXPECT_EQ(Read(&got, 188), 0);
  EXPECT_EQ(io_.tell(io_.handle), size + 1000);
}

// Reads into the watched buffer (anywhere inside it) are remembered apart
// from reads elsewhere, on the fast path, through a refill and at the end of
// the file; an empty read into it counts too.
TEST_F(FileReaderTest, ReadsIntoTheWatchedBufferAreKeptApart) {
  std::vector<uint8_t> packet(384), other(384);
  reader_.WatchBuffer(packet.data(), packet.size());
  EXPECT_EQ(reader_.watchedReadStart(), 0);
  EXPECT_EQ(reader_.watchedReadEnd(), 0);
  const int64_t size = int64_t(data_.size());
  const struct {
    int64_t at;
    bool watched;   // into the packet buffer (else into the other one)
    size_t offset;  // where in it
    int32_t want, got;
  } reads[] = {
      {1000, true, 0, 192, 192},
      {5000, false, 0, 192, 192},                        // the watched span stays
      {1192, true, 192, 192, 192},                       // the buffer's second half
      {FileReader::kWindowSize - 100, true, 0, 188, 188},  // across a refill
      {size - 100, false, 0, 188, 100},
      {size - 188, true, 0, 192, 188},                   // the short last unit
      {size, false, 0, 188, 0},                          // the scan's empty read at the end
      {size, true, 0, 188, 0},
  };
  int64_t start = 0, end = 0;
  for (const auto& r : reads) {
    SCOPED_TRACE(r.at);
    ASSERT_EQ(io_.seek(io_.handle, r.at, 0), 0);
    uint8_t* dst = (r.watched ? packet.data() : other.data()) + r.offset;
    ASSERT_EQ(io_.read(io_.handle, dst, r.want), r.got);
    if (r.watched) start = r.at, end = r.at + r.got;
    EXPECT_EQ(reader_.watchedReadStart(), start);
    EXPECT_EQ(reader_.watchedReadEnd(), end);
    EXPECT_EQ(reader_.lastReadStart(), r.at);
  }
}

// Every packet unit size (copied with fixed-size moves) and an odd one,
// packet by packet across a window boundary; the last read's span is kept.
TEST_F(FileReaderTest, UnitReadsOfEverySizeAreExact) {
  std::vector<uint8_t> got;
  for (int32_t size : {188, 192, 204, 17, 1000}) {
    SCOPED_TRACE(size);
    const int64_t start = FileReader::kWindowSize - 3 * size - 5;
    ASSERT_EQ(io_.seek(io_.handle, start, 0), 0);
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(Read(&got, size), size);
      EXPECT_TRUE(got == At(start + int64_t(size) * i, size_t(size))) << "read " << i;
      EXPECT_EQ(reader_.lastReadStart(), start + int64_t(size) * i);
      EXPECT_EQ(reader_.lastReadEnd(), start + int64_t(size) * (i + 1));
    }
  }
  const int64_t size = int64_t(data_.size());
  ASSERT_EQ(io_.seek(io_.handle, size - 188, 0), 0);
  EXPECT_EQ(Read(&got, 192), 188);
  EXPECT_EQ(reader_.lastReadStart(), size - 188);
  EXPECT_EQ(reader_.lastReadEnd(), size);
}

// The end locator reads a packet, steps two packets back, reads again: those
// steps stay inside one window instead of refilling on every read.
TEST_F(FileReaderTest, BackwardStepsHitTheWindow) {
  std::vector<uint8_t> got;
  int64_t pos = int64_t(data_.size()) - 188;
  ASSERT_EQ(io_.seek(io_.handle, pos, 0), 0);
  const int steps = int(std::min<int64_t>(2000, int64_t(data_.size()) / 188 - 2));
  for (int i = 0; i < steps; ++i) {
    ASSERT_EQ(Read(&got, 188), 188);
    ASSERT_TRUE(got == At(pos, 188)) << "step " << i;
    ASSERT_EQ(io_.seek(io_.handle, -2 * 188, 1), 0);
    pos -= 188;
  }
  EXPECT_LE(reader_.fills(), 2 + steps * 188 / (FileReader::kWindowSize / 2));
}

// A long walk of seeks and reads of every kind, checked step by step
// against the file's bytes: the window's cursor must follow every way the
// position moves (seeks from each origin, reads straight into the buffer,
// refills, the end of the file).
TEST_F(FileReaderTest, WalkOfSeeksAndReadsMatchesTheFile) {
  const int64_t size = int64_t(data_.size());
  const int32_t sizes[] = {188, 192, 204, 188, 188, 1, 17, 1000, FileReader::kWindowSize + 5};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  int64_t pos = 0;
  std::vector<uint8_t> got;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step) + " at " + std::to_string(pos));
    switch (next(8)) {
      case 0: {  // anywhere, sometimes past the end
        int64_t to = int64_t(next(uint32_t(size + 400)));
        ASSERT_EQ(io_.seek(io_.handle, to, 0), 0);
        pos = to;
        break;
      }
      case 1: {  // a small step either way
        int64_t by = int64_t(next(2001)) - 1000;
        int32_t result = io_.seek(io_.handle, by, 1);
        ASSERT_EQ(result, pos + by < 0 ? -1 : 0);
        if (result == 0) pos += by;
        break;
      }
      case 2: {  // near the end
        int64_t by = -int64_t(next(3000));
        ASSERT_EQ(io_.seek(io_.handle, by, 2), 0);
        pos = size + by;
        break;
      }
      default: {
        const int32_t want = sizes[next(sizeof sizes / sizeof sizes[0])];
        const int64_t expected = std::max<int64_t>(0, std::min<int64_t>(want, size - pos));
        ASSERT_EQ(Read(&got, want), expected) << "reading " << want;
        ASSERT_TRUE(got == At(pos, size_t(expected))) << "reading " << want;
        EXPECT_EQ(reader_.lastReadStart(), pos);
        EXPECT_EQ(reader_.lastReadEnd(), pos + expected);
        pos += expected;
        break;
      }
    }
    ASSERT_EQ(io_.tell(io_.handle), pos);
  }
}

// A file cut short while it is read: the reads end where the file now ends
// (bytes already in the window may still be given), nothing past the cut is
// invented, and the reader goes on working after a seek back.
TEST_F(FileReaderTest, AFileCutShortEndsTheReads) {
  std::vector<uint8_t> got;
  ASSERT_EQ(Read(&got, 188), 188);  // the first window is in
  const int64_t cut = 2 * int64_t(FileReader::kWindowSize) + 1000;
  ASSERT_EQ(truncate(path_.c_str(), off_t(cut)), 0);
  ASSERT_EQ(io_.seek(io_.handle, cut - 100, 0), 0);
  EXPECT_EQ(Read(&got, 188), 100);
  EXPECT_TRUE(got == At(cut - 100, 100));
  EXPECT_EQ(Read(&got, 188), 0);
  ASSERT_EQ(io_.seek(io_.handle, cut + 5000, 0), 0);
  EXPECT_EQ(Read(&got, 188), 0);
  EXPECT_EQ(io_.tell(io_.handle), cut + 5000);
  ASSERT_EQ(io_.seek(io_.handle, 376, 0), 0);
  ASSERT_EQ(Read(&got, 188), 188);
  EXPECT_TRUE(got == At(376, 188));
}

TEST(FileReaderSparse, PositionsPastFourGiB) {
  ScratchDir dir;
  const std::string path = dir.File("sparse.bin");
  const int64_t far = (int64_t(1) << 32) + 12345;  // beyond 32 bits
  const std::vector<uint8_t> marker = Pattern(4096);
  {
    std::ofstream f(path, std::ios::binary);
    f.seekp(std::streamoff(far));
    f.write(reinterpret_cast<const char*>(marker.data()), std::streamsize(marker.size()));
    ASSERT_TRUE(f.good());
  }
  FileReader reader;
  ASSERT_EQ(reader.Open(path), "");
  HostIo io = reader.io();
  EXPECT_EQ(io.size(io.handle), far + 4096);
  std::vector<uint8_t> got(188);
  ASSERT_EQ(io.seek(io.handle, far, 0), 0);
  ASSERT_EQ(io.read(io.handle, got.data(), 188), 188);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), marker.begin()));
  EXPECT_EQ(io.tell(io.handle), far + 188);
  // Back across the 4 GiB line, into the hole.
  ASSERT_EQ(io.seek(io.handle, -(12345 + 188 + 1000), 1), 0);
  EXPECT_EQ(io.tell(io.handle), (int64_t(1) << 32) - 1000);
  ASSERT_EQ(io.read(io.handle, got.data(), 188), 188);
  EXPECT_EQ(got, std::vector<uint8_t>(188, 0));
}

TEST(FileReaderOpen, RefusesWhatIsNotARegularFile) {
  ScratchDir dir;
  FileReader reader;
  EXPECT_EQ(reader.Open(dir.path()), "not a regular file (a directory)");
  EXPECT_EQ(reader.Open(dir.File("none")), "cannot open (no such file or directory)");
  EXPECT_FALSE(reader.isOpen());
  std::vector<uint8_t> got(16);
  HostIo io = reader.io();
  EXPECT_EQ(io.read(io.handle, got.data(), 16), 0);
}

}  // namespace
}  // namespace ormex::tool::test
