// SPDX-License-Identifier: LGPL-2.1-or-later
// ormex seek: DemuxSeek's result, then the next packets of the PID.
#include <cinttypes>
#include <cmath>

#include "description.h"
#include "session.h"
#include "text.h"

namespace ormex::tool {

extern const Command kSeekCommand;

namespace {

std::string Seconds(int64_t units) { return Fixed(double(units) / 10000000.0, 6) + " s"; }

// The stream's first time stamp as the time seek's own scan reads it: the
// description keeps ticks * 1000 / 9 truncated, and the scan rounds
// ticks / 90000 * 10^7. At most one tick count gives that start time.
int64_t FirstDts(int64_t startTime) {
  if (startTime < 0) return startTime;
  int64_t ticks = (startTime * 9 + 999) / 1000;
  return int64_t(double(ticks) / 90000.0 * 10000000.0 + 0.5);
}

struct Place {
  int64_t unit, pos;
  bool pastEnd;
};

std::string PlaceText(const Place& p) {
  return "packet unit " + std::to_string(p.unit) + ", byte " + std::to_string(p.pos) +
         (p.pastEnd ? " (past the end of the file)" : "");
}

int Run(const Args& args) {
  int status = 0;
  int32_t pid = 0;
  if (!args.has("--pid")) return UsageError(&kSeekCommand, "--pid PID is required");
  if (!PidOption(kSeekCommand, args, "--pid", &pid, &status)) return status;
  bool byTime = args.has("--time"), byIndex = args.has("--index");
  if (byTime == byIndex) return UsageError(&kSeekCommand, "give one of --time SECONDS and --index N");
  int64_t target = 0;
  int32_t mode;
  if (byTime) {
    double seconds = 0;
    if (!ParseSeconds(args.get("--time"), &seconds) || seconds > 9.0e11)
      return UsageError(&kSeekCommand, "invalid time '" + args.get("--time") + "' for --time (seconds, 0 or more)");
    target = std::llround(seconds * 10000000.0);
    mode = ORMEX_SEEK_TIME;
  } else {
    if (!CountOption(kSeekCommand, args, "--index", &target, &status)) return status;
    mode = ORMEX_SEEK_INDEX;
  }
  int64_t then = 1;
  if (args.has("--then") && !CountOption(kSeekCommand, args, "--then", &then, &status)) return status;
  bool json = args.has("--json");

  Session session;
  if ((status = StartSession(args, &session))) return status;
  int64_t firstDts = -1;
  std::string refusal;  // why the demuxer refuses this seek, if it does
  {
    Description description(session);
    if ((status = description.Load())) return status;
    if ((status = RequireMediaPid(args.file, description.info(), pid))) return status;
    firstDts = FirstDts(FindMediaStream(description.info(), pid)->startTime);
    // A time seek needs the measured duration of its own stream; index
    // seeks always work.
    const StreamInfo* own = FindMediaStream(description.info(), pid);
    if (byTime && own && (own->flags & ORMEX_STREAM_DURATION_ESTIMATED))
      refusal = "time seeks on PID " + Hex(own->pid) + " are off: its duration is an estimate (no closing time stamp "
                "found)";
  }
  DemuxSession demux(session);
  if ((status = demux.Open())) return status;
  int64_t result = demux.Seek(target, mode, pid);
  const int64_t at = session.reader.Tell();
  std::fprintf(Out(), "%" PRId64 "\n", result);

  // The packet after the seek tells whether a time seek landed: the landing
  // packet is the next one of the PID, right where the file stands, and its
  // DTS is the result.
  bool delivered = demux.Next(ORMEX_READ_ONE_PID, pid);
  const PacketRecord& next = demux.record();
  Place place = {demux.UnitOf(at), at, at >= session.reader.Size()};
  // On a terminal the result line comes first, then the words about it.
  std::fflush(Out());
  if (result == -1) {
    std::string why = !refusal.empty() ? refusal
                      : byTime        ? "no time stamp of PID " + Hex(uint32_t(pid)) + " near the start of the file"
                                      : "the demuxer cannot seek";
    std::fprintf(Err(), "seek: failed (-1): %s\n", why.c_str());
  } else if (byIndex) {
    std::fprintf(Err(), "seek: at %s\n", PlaceText(place).c_str());
  } else if (delivered && demux.position() == at && next.dts == result) {
    std::string goal = firstDts >= 0 ? ", " + Seconds(firstDts + target - result) + " before the goal (first DTS " +
                                           Seconds(firstDts) + " + " + Seconds(target) + ")"
                                     : "";
    std::fprintf(Err(), "seek: landed on %s: DTS %s%s\n", PlaceText(place).c_str(), Seconds(result).c_str(),
                 goal.c_str());
  } else if (result == target) {
    std::fprintf(Err(),
                 "seek: no packet within 0.5 s before the goal was found; fell back to an estimated %s, and the "
                 "result is the target itself\n",
                 PlaceText(place).c_str());
  } else {
    std::fprintf(Err(), "seek: result %" PRId64 " at %s\n", result, PlaceText(place).c_str());
  }

  for (int64_t n = 0; n < then && delivered; ++n) {
    PrintPacket(Out(), n, demux, json);
    if (n + 1 < then) delivered = demux.Next(ORMEX_READ_ONE_PID, pid);
  }
  return FinishOutput(0);
}

}  // namespace

const Command kSeekCommand = {
    "seek",
    "FILE --pid PID (--time SECONDS | --index N) [--then N] [--json]",
    "print DemuxSeek's result, then the next packets; where it landed on standard error",
    {
        {"--pid", "PID", "the video or audio stream whose time stamps a time seek uses, and whose packets follow"},
        {"--time", "SECONDS", "seek by time, relative to the stream's first time stamp"},
        {"--index", "N", "seek to packet index N"},
        {"--then", "N", "print the next N packets of the PID after the result (default 1)"},
        {"--json", nullptr, "print the packets as JSON objects, one per line"},
    },
    &Run,
};

}  // namespace ormex::tool
