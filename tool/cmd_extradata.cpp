// SPDX-License-Identifier: LGPL-2.1-or-later
// ormex extradata: the codec set-up bytes DemuxGetExtraData gives for a PID.
#include <cinttypes>

#include "description.h"
#include "session.h"

namespace ormex::tool {

// Asks an opened demuxer for the set-up bytes of one PID and prints them as a hex dump, sixteen
// bytes to a line. The PID is checked against the description first, and a block handed over by
// the plug-in goes back through freeExtraData whether it was printed or rejected.
extern const Command kExtradataCommand;

namespace {

// Extra data is a few headers; anything near this is not.
constexpr uint32_t kMaxExtraData = 1u << 24;

int Run(const Args& args) {
  int status = 0;
  int32_t pid = 0;
  if (!args.has("--pid")) return UsageError(&kExtradataCommand, "--pid PID is required");
  if (!PidOption(kExtradataCommand, args, "--pid", &pid, &status)) return status;

  Session session;
  if ((status = StartSession(args, &session))) return status;
  {
    Description description(session);
    if ((status = description.Load())) return status;
    if ((status = RequireMediaPid(args.file, description.info(), pid))) return status;
  }
  DemuxSession demux(session);
  if ((status = demux.Open())) return status;
  ExtraData* extra = demux.GetExtraData(pid);
  // No block is an ordinary answer: it is reported on the normal output and there is nothing to
  // free.
  if (!extra) {
    std::fprintf(Out(), "PID %" PRId32 " (0x%" PRIX32 ") has no extra data\n", pid, uint32_t(pid));
    return FinishOutput(0);
  }
  if (extra->size > kMaxExtraData || (extra->size && !extra->data)) {
    // The size is copied out because the message needs it after the block is freed.
    uint32_t size = extra->size;
    session.plugin.freeExtraData(extra);
    return Failure("the plug-in returned extra data of " + std::to_string(size) + " bytes without a usable block");
  }
  std::fprintf(Out(), "PID %" PRId32 " (0x%" PRIX32 "): %" PRIu32 " bytes of extra data\n", pid, uint32_t(pid),
               extra->size);
  // Twenty bytes break after i = 15 and again after i = 19, so the dump ends with a newline; size
  // 0 prints only the heading.
  for (uint32_t i = 0; i < extra->size; ++i)
    std::fprintf(Out(), "%02x%s", extra->data[i], (i % 16 == 15 || i + 1 == extra->size) ? "\n" : " ");
  session.plugin.freeExtraData(extra);
  return FinishOutput(0);
}

}  // namespace

const Command kExtradataCommand = {
    "extradata",
    "FILE --pid PID",
    "print the codec set-up bytes (VC-1 headers) of a stream in hex",
    {{"--pid", "PID", "the video or audio stream's PID"}},
    &Run,
};

}  // namespace ormex::tool
