// SPDX-License-Identifier: LGPL-2.1-or-later
// ormex timeline: one SVG picture of a file's time stamps and bit rates per
// PID against the file position, read once through the demuxer.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <set>

#include "description.h"
#include "platform.h"
#include "session.h"
#include "text.h"
#include "timeline/timeline.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace ormex::tool {

// Reads the file once through the demuxer, hands each packet's position and record to a Timeline,
// and writes the resulting picture as SVG. Streams turns the description into the list of PIDs to
// draw, which --pid can narrow. That list and the file size must be known before the Timeline is
// built. The output is opened only after the last packet, so an error before then leaves an
// existing file of that name as it was.
extern const Command kTimelineCommand;

namespace {

constexpr int64_t kProgressEvery = 8192;         // packets between looks at the progress
constexpr int64_t kLongFile = int64_t(64) << 20; // shorter files show no progress line

FILE* OpenOutput(const std::string& path) {
#ifdef _WIN32
  // The wide call takes names outside the current code page. Binary mode keeps newlines as
  // written, and an existing file is emptied on opening.
  return _wfopen(Widen(path).c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

// Writing the picture over the file being read would destroy it.
bool SameFile(const std::string& a, const std::string& b) {
#ifdef _WIN32
  // Compares the absolute spellings without regard to case, so a relative and a full path to one
  // file match. Neither file has to exist, and a path that cannot be resolved counts as different.
  std::wstring fa(32768, L'\0'), fb(32768, L'\0');
  DWORD na = GetFullPathNameW(Widen(a).c_str(), DWORD(fa.size()), &fa[0], nullptr);
  DWORD nb = GetFullPathNameW(Widen(b).c_str(), DWORD(fb.size()), &fb[0], nullptr);
  return na && nb && _wcsicmp(fa.c_str(), fb.c_str()) == 0;
#else
  struct stat sa, sb;
  // An output that does not exist yet fails stat and counts as different, which is the usual case.
  // Device and inode together also match when the two names are links to one file.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

// "--pid 0x101,0x102": the set of PIDs, or a usage error.
bool PidList(const Args& args, std::set<uint32_t>* pids, int* status) {
  // For "0x101,0x102" the first comma is at 5, so the first item is characters 0 to 4 and start
  // moves to 6; no comma follows, and the rest is the last item. PIDs before an invalid item stay
  // in the set, but the caller gives up then.
  std::string text = args.get("--pid");
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int32_t pid = 0;
    if (!ParsePid(item, &pid)) {
      *status = UsageError(&kTimelineCommand, "invalid PID '" + item + "' for --pid (decimal or 0x hexadecimal, 0 to 8191)");
      return false;
    }
    pids->insert(uint32_t(pid));
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}


// The video and audio streams of the description, in program order, each
// PID once.
std::vector<TimelineStream> Streams(const MediaFileInfo& info) {
  std::vector<TimelineStream> out;
  std::set<uint32_t> seen;
  int32_t programs = info.programs ? info.programCount : 0;
  for (int32_t p = 0; p < programs; ++p) {
    const ProgramInfo& prog = info.programs[p];
    auto add = [&](const StreamInfo* streams, int32_t count) {
      for (int32_t i = 0; streams && i < count; ++i) {
        const StreamInfo& s = streams[i];
        // PIDs have 13 bits, so higher bits are masked off before comparing. A PID shared by two
        // programs keeps the entry, and the program number, of the first.
        if (!seen.insert(s.pid & 0x1FFF).second) continue;
        TimelineStream t;
        t.pid = s.pid & 0x1FFF;
        t.program = prog.programNumber;
        t.mediaType = s.mediaType;
        t.fourCC = FourCCPrintable(s.fourCC);
        t.codecName = Utf16ToUtf8(s.codecName);
        out.push_back(t);
      }
    };
    add(prog.videoStreams, prog.videoStreamCount);
    add(prog.audioStreams, prog.audioStreamCount);
  }
  return out;
}

int Run(const Args& args) {
  int status = 0;
  if (!args.has("-o")) return UsageError(&kTimelineCommand, "-o OUT.svg is required");
  std::string outPath = args.get("-o");
  if (outPath.empty()) return UsageError(&kTimelineCommand, "-o needs a file name or -");
  bool toStdout = outPath == "-";
  std::set<uint32_t> wanted;
  if (args.has("--pid") && !PidList(args, &wanted, &status)) return status;

  Session session;
  if ((status = StartSession(args, &session))) return status;
  if (!toStdout && SameFile(outPath, args.file)) return FileError(outPath, "is the input file");

  MediaFileInfo* info = session.plugin.fileInfo->getFileInfo(session.reader.io());
  if (!info) return NotDescribedError(session.reader, args.file);
  // Each requested PID must be a described stream, or the command stops. The description is held
  // by a bare pointer here, so this early return has to release it as well.
  for (uint32_t pid : wanted) {
    if ((status = RequireMediaPid(args.file, *info, int32_t(pid)))) {
      session.plugin.mfiRelease(info);
      return status;
    }
  }
  std::vector<TimelineStream> all = Streams(*info);
  // The list must not point into the description, which ends here.
  session.plugin.mfiRelease(info);
  std::vector<TimelineStream> streams;
  for (const TimelineStream& s : all)
    if (wanted.empty() || wanted.count(s.pid)) streams.push_back(s);
  if (streams.empty()) return FileError(args.file, "no video or audio streams");
  if (streams.size() > Timeline::kMaxStreams)
    std::fprintf(Err(), "ormex: %s: %zu streams; the picture shows the first %zu (choose with --pid)\n",
                 args.file.c_str(), streams.size(), Timeline::kMaxStreams);

  int64_t size = session.reader.Size();
  Timeline timeline(streams, size);
  DemuxSession demux(session);
  if ((status = demux.Open())) return status;
  int32_t packetSize = demux.bufferSize() / 2;

  // The minimum size also guarantees that the percentage below never divides by zero.
  bool progress = IsTerminal(Err()) && !args.has("--quiet") && size >= kLongFile;
  int lastPercent = -1;
  int64_t packets = 0;
  // All-PID reading: the demuxer applies its continuity step there, and the
  // file is read once from start to end.
  while (demux.Next(ORMEX_READ_ALL_PIDS, 0)) {
    timeline.Add(demux.position(), demux.record());
    // The counter moves only while progress is shown, because && stops before it otherwise.
    if (progress && ++packets % kProgressEvery == 0) {
      int percent = int(session.reader.Tell() * 100 / size);
      if (percent != lastPercent) {
        std::fprintf(Err(), "\rtimeline: %3d%% of %s", percent, args.file.c_str());
        lastPercent = percent;
      }
    }
  }
  // The line's fixed text takes 18 characters at 100%, so the name's length plus 20 blanks covers
  // it. A lastPercent of -1 means that no line was shown.
  if (lastPercent >= 0) std::fprintf(Err(), "\r%*s\r", int(args.file.size()) + 20, "");

  FILE* out = toStdout ? Out() : OpenOutput(outPath);
  if (!out) return FileError(outPath, std::string("cannot create (") + std::strerror(errno) + ")");
  std::string title = "ormex timeline: " + args.file + " (" + std::to_string(size) + " bytes, " +
                      std::to_string(packetSize) + "-byte packets)";
  timeline.WriteSvg(out, title);
  if (toStdout) return FinishOutput(0);
  // The error flag must be read before fclose, after which the stream may not be used. Closing
  // writes out what is still buffered, so its own result counts too.
  bool written = std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !written) return FileError(outPath, "cannot write");
  return 0;
}

}  // namespace

const Command kTimelineCommand = {
    "timeline",
    "FILE -o OUT.svg [--pid PID,...]",
    "picture each PID's PTS/DTS (raw and delivered), jumps and bit rate as SVG",
    {
        {"-o", "OUT.svg", "the picture to write; - writes to standard output"},
        {"--pid", "PID,...", "only these video/audio PIDs (comma-separated); else every one"},
    },
    &Run,
};

}  // namespace ormex::tool
