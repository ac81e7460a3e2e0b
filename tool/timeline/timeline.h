// SPDX-License-Identifier: LGPL-2.1-or-later
// The picture behind `ormex timeline`: the time stamps of each PID against
// the file position, raw (from the PES headers in the delivered bytes) and as
// the demuxer delivers them, with each joint of the raw stamps named by what
// it is on the 33-bit clock and the demuxer's own joints marked, and the bit
// rate per PID. Each program gets its own pair of time stamp panels.
// Memory is fixed by the picture: a fixed number of columns, a min/max per
// column and PID, and bounded lists of marks.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <ormex/host_io.h>

namespace ormex::tool {

// The 33-bit PTS and DTS of a PES header that starts in a 188-byte transport
// packet, -1 for each one not present. False when the packet starts no PES
// header or its time stamps do not lie inside the packet.
bool PesTimestamps(const uint8_t* packet, int32_t size, int64_t* pts, int64_t* dts);

struct TimelineStream {
  uint32_t pid = 0;
  uint32_t program = 0;
  uint32_t mediaType = 0;
  std::string fourCC;     // printable, as "MP2V"
  std::string codecName;  // UTF-8, may be empty
};

class Timeline {
 public:
  static constexpr int kColumns = 1000;  // one column per pixel of plot width
  static constexpr int kRateColumns = 10; // columns per bit-rate step
  static constexpr size_t kMaxMarks = 256;
  static constexpr size_t kMaxStreams = 64;
  // Gaps above this many 90 kHz ticks (2.9 s) are jumps, as for the demuxer.
  static constexpr int64_t kGapTicks = 261000;
  static constexpr double kGapSeconds = 2.9;

  // What a joint of a PID's raw stamps is on the 33-bit clock: a jump
  // forward or backward by more than 2.9 s, the clock passing 2^33 ticks and
  // starting again at 0, or the clock passing 2^32 ticks, where the low 32
  // bits the demuxer keeps carry back to 0.
  enum MarkKind { Forward, Backward, Wrap, Carry, kMarkKinds };
  // What a jump passes on its way: nothing, a multiple of 2^32 ticks (the
  // kept low 32 bits carry), or 2^33 (the clock wraps).
  enum Across { AcrossNone, Across32, Across33 };

  // streams beyond kMaxStreams are dropped (the caller warns).
  Timeline(std::vector<TimelineStream> streams, int64_t fileSize);

  // One delivered packet: the file position of its first byte, its bytes (the
  // transport packet at the start) and the record as the demuxer filled it.
  void Add(int64_t position, const PacketRecord& record);

  // The whole picture as one SVG document.
  void WriteSvg(FILE* out, const std::string& title) const;

  // Column (0 .. kColumns-1) of a file position; public for the caller's
  // progress arithmetic and for predictable mark placement.
  int Column(int64_t position) const;

  size_t streamCount() const { return streams_.size(); }
  size_t markCount() const { return marks_.size() + droppedMarks_; }
  size_t jointCount() const { return joints_.size() + droppedJoints_; }

 private:
  friend class TimelineSvg;

  struct Range {
    double lo, hi;
    bool empty() const { return lo > hi; }
    void Add(double v);
  };
  enum Series { RawDts, RawPts, OutDts, OutPts, kSeries };
  struct PerStream {
    TimelineStream info;
    std::vector<Range> series[kSeries];  // kColumns each, seconds
    // kColumns each: 1 where the column's first value does not continue the
    // one before it (the first value, or a step of more than 2.9 s).
    std::vector<uint8_t> breaks[kSeries];
    double last[kSeries];                // last value of each series, seconds; NaN before the first
    std::vector<int64_t> bytes;          // kColumns: transport bytes
    std::vector<double> advance;         // kColumns / kRateColumns: seconds the stream's clock ran
    double lastOut;                      // last delivered dts, seconds; NaN before the first
    double lastStep = 0;                 // last step of at most 2.9 s, seconds
    int64_t lastRaw = -1;                // last raw dts (pts when none), ticks
    // What the demuxer adds to the kept low 32 bits of a raw dts (in 100 ns,
    // after the conversion): it changes only where the demuxer made a joint.
    int64_t outOffset = 0;
    bool haveOffset = false;
    bool ptsDiffers = false;
    bool past32 = false;                 // a raw stamp of 2^32 ticks or more
    int64_t stamps = 0;
  };
  struct Mark {
    MarkKind kind;
    uint32_t program;
    int column;
    double step;  // seconds, raw: the jump (0 for a wrap or a carry)
    Across across = AcrossNone;
    std::vector<uint32_t> pids;
  };
  // Where the demuxer's delivered stamps stop following the raw ones by the
  // same offset: a joint the demuxer made (it mended a jump, or carried its
  // kept value across 2^32).
  struct Joint {
    uint32_t program;
    int column;
    std::vector<uint32_t> pids;
  };

  void AddMark(MarkKind kind, int column, double step, Across across, const TimelineStream& stream);
  void AddJoint33(PerStream& s, int column, int64_t raw);
  void AddJoint(int column, const TimelineStream& stream);
  static void AddValue(PerStream& s, Series k, int column, double value);

  int64_t fileSize_;
  std::vector<PerStream> streams_;
  std::vector<int16_t> slotOfPid_;  // 8192 entries, -1 for none
  std::vector<Mark> marks_;
  size_t droppedMarks_ = 0;
  std::vector<Joint> joints_;
  size_t droppedJoints_ = 0;
};

}  // namespace ormex::tool
