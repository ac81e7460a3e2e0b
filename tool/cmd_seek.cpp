// ormex seek: DemuxSeek's result, then the next packets of the PID.
#include <cinttypes>
#include <cmath>

#include "session.h"

namespace ormex::tool {

extern const Command kSeekCommand;

namespace {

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
  DemuxSession demux(session);
  if ((status = demux.Open())) return status;
  int64_t result = demux.Seek(target, mode, pid);
  std::fprintf(Out(), "%" PRId64 "\n", result);
  for (int64_t n = 0; n < then && demux.Next(ORMEX_READ_ONE_PID, pid); ++n) PrintPacket(Out(), n, demux.record(), json);
  return FinishOutput(0);
}

}  // namespace

const Command kSeekCommand = {
    "seek",
    "FILE --pid PID (--time SECONDS | --index N) [--then N] [--json]",
    "print DemuxSeek's result, then the next packets of the PID",
    {
        {"--pid", "PID", "the stream whose time stamps a time seek uses, and whose packets follow"},
        {"--time", "SECONDS", "seek by time, relative to the stream's first time stamp"},
        {"--index", "N", "seek to packet index N"},
        {"--then", "N", "print the next N packets of the PID after the result (default 1)"},
        {"--json", nullptr, "print the packets as JSON objects, one per line"},
    },
    &Run,
};

}  // namespace ormex::tool
