// SPDX-License-Identifier: LGPL-2.1-or-later
// ormex packets: every packet the demuxer delivers, one line each.
#include "description.h"
#include "session.h"

namespace ormex::tool {

// Reads packets one after another and prints each before asking for the next. With --pid the PID
// is first checked against the description and the demuxer then reads that PID alone; without it,
// packets of every PID come through and the description is not loaded.
extern const Command kPacketsCommand;

namespace {

int Run(const Args& args) {
  int status = 0;
  int32_t pid = 0;
  // Without --limit, this bound leaves the end of the loop to Next.
  int64_t limit = INT64_MAX;
  bool onePid = args.has("--pid");
  if (onePid && !PidOption(kPacketsCommand, args, "--pid", &pid, &status)) return status;
  if (args.has("--limit") && !CountOption(kPacketsCommand, args, "--limit", &limit, &status)) return status;
  bool json = args.has("--json");

  Session session;
  if ((status = StartSession(args, &session))) return status;
  if (onePid) {
    Description description(session);
    if ((status = description.Load())) return status;
    if ((status = RequireMediaPid(args.file, description.info(), pid))) return status;
  }
  DemuxSession demux(session);
  if ((status = demux.Open())) return status;
  int32_t mode = onePid ? ORMEX_READ_ONE_PID : ORMEX_READ_ALL_PIDS;
  // The count is tested before Next is called, so a limit of 3 prints n = 0, 1 and 2 and does not
  // read a fourth packet.
  for (int64_t n = 0; n < limit && demux.Next(mode, pid); ++n) PrintPacket(Out(), n, demux, json);
  return FinishOutput(0);
}

}  // namespace

const Command kPacketsCommand = {
    "packets",
    "FILE [--pid PID] [--limit N] [--json]",
    "list the delivered packets: n, pos, unit, PID, kind, pts, dts, data bounds",
    {
        {"--pid", "PID", "only this video or audio PID (single-PID reading); else every PID"},
        {"--limit", "N", "stop after N packets"},
        {"--json", nullptr, "one JSON object per line (times as 100 ns integers)"},
    },
    &Run,
};

}  // namespace ormex::tool
