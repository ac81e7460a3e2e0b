// SPDX-License-Identifier: LGPL-2.1-or-later
// ormex extract: the elementary-stream bytes of one PID, as the demuxer
// delivers them, into a file or standard output.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "io/chunked_output.h"
#include "description.h"
#include "platform.h"
#include "session.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace ormex::tool {

extern const Command kExtractCommand;

namespace {

// Packets between looks at the progress.
constexpr int64_t kProgressEvery = 4096;

FILE* OpenOutput(const std::string& path) {
#ifdef _WIN32
  return _wfopen(Widen(path).c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

// Writing the output over the input would destroy what is being read.
bool SameFile(const std::string& a, const std::string& b) {
#ifdef _WIN32
  // Same volume and file index: the same file under any name.
  auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* id) {
    HANDLE h = CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, id) != 0;
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return identify(a, &ia) && identify(b, &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
#else
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

// Shows how far the reading is, when the percentage changed.
[[gnu::noinline, gnu::cold]] void ShowProgress(const FileReader& reader, int32_t pid, const ChunkedOutput& sink,
                                               int* lastPercent) {
  if (reader.Size() <= 0) return;
  int percent = int(reader.Tell() * 100 / reader.Size());
  if (percent == *lastPercent) return;
  std::fprintf(Err(), "\rextracting PID %" PRId32 ": %3d%% (%" PRId64 " bytes)", pid, percent, sink.bytes());
  *lastPercent = percent;
}

// Puts the payload of every delivered packet of pid into sink, until the end
// of the file or a failed write. Returns how many packets of pid had data
// bounds outside the buffer (those are skipped).
int64_t CopyPayloads(DemuxSession& demux, const FileReader& reader, int32_t mode, int32_t pid, bool progress,
                     ChunkedOutput& sink) {
  const PacketRecord& r = demux.record();
  const size_t bufferSize = size_t(demux.bufferSize());
  int lastPercent = -1;
  int64_t packets = 0, skipped = 0;
  while (demux.Next(mode, pid)) {
    if (r.pid != pid) continue;
    ++packets;
    if (!demux.BoundsValid()) {
      ++skipped;
      continue;
    }
    if (!sink.PutPayload(r.buffer + r.dataStart, size_t(r.dataEnd - r.dataStart), bufferSize - size_t(r.dataStart)))
      break;
    if (progress && packets % kProgressEvery == 0) ShowProgress(reader, pid, sink, &lastPercent);
  }
  if (lastPercent >= 0) std::fprintf(Err(), "\r%60s\r", "");
  return skipped;
}

int Run(const Args& args) {
  int status = 0;
  int32_t pid = 0;
  if (!args.has("--pid")) return UsageError(&kExtractCommand, "--pid PID is required");
  if (!PidOption(kExtractCommand, args, "--pid", &pid, &status)) return status;
  if (!args.has("-o")) return UsageError(&kExtractCommand, "-o OUT is required");
  std::string outPath = args.get("-o");
  if (outPath.empty()) return UsageError(&kExtractCommand, "-o needs a file name or -");
  bool toStdout = outPath == "-";
  int32_t mode = args.has("--all-pids") ? ORMEX_READ_ALL_PIDS : ORMEX_READ_ONE_PID;

  Session session;
  if ((status = StartSession(args, &session))) return status;
  if (!toStdout && SameFile(outPath, args.file)) return FileError(outPath, "is the input file");
  {
    // Checked before anything is created: for any other PID the demuxer has
    // no data bounds, and all-PID reading would hand over whole packets.
    Description description(session);
    if ((status = description.Load())) return status;
    if ((status = RequireMediaPid(args.file, description.info(), pid))) return status;
  }
  DemuxSession demux(session);
  if ((status = demux.Open())) return status;

  FILE* out = toStdout ? Out() : OpenOutput(outPath);
  if (!out) return FileError(outPath, std::string("cannot create (") + std::strerror(errno) + ")");
  // Whole chunks go straight to the file.
  if (!toStdout) std::setvbuf(out, nullptr, _IONBF, 0);
  ChunkedOutput sink(out);
  const bool progress = IsTerminal(Err()) && !args.has("--quiet");
  const int64_t skipped = CopyPayloads(demux, session.reader, mode, pid, progress, sink);
  bool written = sink.Finish();
  if (toStdout) {
    if (!written) return Failure("cannot write standard output (" + sink.cause() + ")");
  } else {
    bool closed = std::fclose(out) == 0;
    if (!written) return FileError(outPath, "cannot write (" + sink.cause() + ")");
    if (!closed) return FileError(outPath, std::string("cannot write (") + std::strerror(errno) + ")");
  }
  if (skipped)
    std::fprintf(Err(), "ormex: %s: %" PRId64 " packet(s) of PID %" PRId32 " had data bounds outside the buffer; skipped\n",
                 args.file.c_str(), skipped, pid);
  return 0;
}

}  // namespace

const Command kExtractCommand = {
    "extract",
    "FILE --pid PID -o OUT [--all-pids]",
    "write the elementary-stream bytes of one PID to OUT (- for standard output)",
    {
        {"--pid", "PID", "the video or audio PID to extract"},
        {"-o", "OUT", "output file; - writes to standard output"},
        {"--all-pids", nullptr, "read every PID and keep PID's packets (else single-PID reading)"},
    },
    &Run,
};

}  // namespace ormex::tool
