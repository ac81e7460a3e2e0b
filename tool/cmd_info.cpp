// SPDX-License-Identifier: LGPL-2.1-or-later
// ormex info: the description GetFileInfo gives, readable or as JSON.
#include <cinttypes>
#include <string>
#include <vector>

#include "description.h"
#include "session.h"
#include "text.h"

namespace ormex::tool {

// Takes the packet layout from a briefly opened demuxer and everything else from the description,
// then renders both into one string, as JSON or as text. Json and Text walk the same tree of
// programs and streams: JSON keeps the 100 ns counts raw, while text converts them and ends with
// the notes on estimated and doubtful durations. The string is complete before any of it is
// printed, so a failed step leaves no partial description on the output.
extern const Command kInfoCommand;

namespace {

// Start times and offsets are 100 ns counts.
std::string Seconds(int64_t units) { return Fixed(double(units) / 10000000.0, 3) + " s"; }
// One millisecond is 10,000 units, so 25,000 units give 2.500 ms.
std::string Milliseconds(int64_t units) { return Fixed(double(units) / 10000.0, 3) + " ms"; }

// Where the packets are, which only an opened demuxer tells.
struct PacketLayout {
  int32_t packetSize;
  int64_t firstPacketOffset;
};

// Appends one complete object to o and no separator; the caller puts the commas between streams.
// The video flag, not the stream's own data, decides whether the picture or the sound fields
// follow the common ones.
void JsonStream(std::string& o, const StreamInfo& s, bool video) {
  o += "{\"pid\":" + std::to_string(s.pid);
  o += ",\"fourCC\":" + JsonString(FourCCText(s.fourCC));
  o += ",\"codecName\":" + JsonString(Utf16ToUtf8(s.codecName));
  o += ",\"codecDescription\":" + JsonString(Utf16ToUtf8(s.codecDescription));
  o += ",\"codecStatus\":" + std::to_string(s.codecStatus);
  o += ",\"duration\":" + JsonNumber(s.duration);
  o += ",\"bitRate\":" + std::to_string(s.bitRate);
  o += ",\"flags\":" + std::to_string(s.flags);
  o += ",\"startTime\":" + std::to_string(s.startTime);
  o += ",\"startOffset\":" + std::to_string(s.startOffset);
  if (video) {
    o += ",\"width\":" + std::to_string(s.width);
    o += ",\"height\":" + std::to_string(s.height);
    o += ",\"frameRate\":" + JsonNumber(s.frameRate);
    o += ",\"frameCount\":" + std::to_string(s.frameCount);
  } else {
    o += ",\"sampleRate\":" + std::to_string(s.sampleRate);
    o += ",\"channels\":" + std::to_string(s.channels);
    o += ",\"bitsPerSample\":" + std::to_string(s.bitsPerSample);
    o += ",\"audioDuration\":" + JsonNumber(s.audioDuration);
  }
  o += "}";
}

// Builds the object by hand on a single line, so each bracket opened in one append has to be
// closed in a later one. Text goes through JsonString and fractional values through JsonNumber,
// while integers are appended directly.
std::string Json(const std::string& file, const MediaFileInfo& info, const PacketLayout& layout) {
  std::string o = "{\"file\":" + JsonString(file);
  o += ",\"format\":{\"fourCC\":" + JsonString(FourCCText(info.containerFourCC));
  o += ",\"name\":" + JsonString(Utf16ToUtf8(info.formatName));
  o += ",\"duration\":" + JsonNumber(info.duration);
  o += ",\"bitRate\":" + std::to_string(info.bitRate);
  o += ",\"packetSize\":" + std::to_string(layout.packetSize);
  o += ",\"firstPacketOffset\":" + std::to_string(layout.firstPacketOffset) + "}";
  o += ",\"programs\":[";
  for (int32_t p = 0; p < Count(info.programCount, info.programs); ++p) {
    const ProgramInfo& prog = info.programs[p];
    // The comma comes before every element except the first, so an empty list stays [] and no list
    // ends in a comma.
    if (p) o += ",";
    o += "{\"number\":" + std::to_string(prog.programNumber);
    o += ",\"pmtPid\":" + std::to_string(prog.pmtPid);
    o += ",\"duration\":" + JsonNumber(prog.duration);
    o += ",\"bitRate\":" + std::to_string(prog.bitRate);
    o += ",\"firstAudioPid\":" + std::to_string(prog.firstAudioPid);
    o += ",\"video\":[";
    for (int32_t i = 0; i < Count(prog.videoStreamCount, prog.videoStreams); ++i) {
      if (i) o += ",";
      JsonStream(o, prog.videoStreams[i], true);
    }
    o += "],\"audio\":[";
    for (int32_t i = 0; i < Count(prog.audioStreamCount, prog.audioStreams); ++i) {
      if (i) o += ",";
      JsonStream(o, prog.audioStreams[i], false);
    }
    o += "],\"subpictures\":[";
    for (int32_t i = 0; i < Count(prog.subPicStreamCount, prog.subPicStreams); ++i) {
      const SubPicStreamInfo& s = prog.subPicStreams[i];
      if (i) o += ",";
      o += "{\"mediaType\":" + std::to_string(s.mediaType) + ",\"pid\":" + std::to_string(s.pid) +
           ",\"fourCC\":" + JsonString(FourCCText(s.fourCC)) + "}";
    }
    o += "]}";
  }
  o += "]}\n";
  return o;
}

// Gives the quoted FourCC, then the name, then the description in parentheses. Empty parts are
// left out, and a description equal to the name is not repeated.
std::string Codec(const StreamInfo& s) {
  std::string o = "'" + FourCCPrintable(s.fourCC) + "'";
  std::string name = Utf16ToUtf8(s.codecName), description = Utf16ToUtf8(s.codecDescription);
  if (!name.empty()) o += " " + name;
  if (!description.empty() && description != name) o += " (" + description + ")";
  return o;
}

// The tail shared by video and audio lines. It starts with a comma because it is appended straight
// after the fields of its kind.
std::string Common(const StreamInfo& s) {
  std::string o = ", bit rate " + std::to_string(s.bitRate) + " b/s, duration " + Fixed(s.duration, 3) + " s";
  // The same flag puts the stream into the first note of Notes, so the mark here and the note
  // there agree.
  if (s.flags & ORMEX_STREAM_DURATION_ESTIMATED) o += " (estimated)";
  o += ", start " + Seconds(s.startTime) + ", start offset " + std::to_string(s.startOffset) + " (" +
       Milliseconds(s.startOffset) + ")";
  o += ", codec status " + std::to_string(s.codecStatus);
  return o;
}

// What the description cannot say itself, each said once.
std::string Notes(const MediaFileInfo& info, int64_t fileSize) {
  // Both lists are collected over all programs first, so that each note appears at most once
  // however many streams it names.
  std::string estimated, wrapped;
  int estimates = 0;
  for (int32_t p = 0; p < Count(info.programCount, info.programs); ++p) {
    const ProgramInfo& prog = info.programs[p];
    // Pointers into the description's own arrays, valid only while it is loaded; they let video
    // and audio streams pass through the same tests.
    std::vector<const StreamInfo*> streams;
    for (int32_t i = 0; i < Count(prog.videoStreamCount, prog.videoStreams); ++i)
      streams.push_back(&prog.videoStreams[i]);
    for (int32_t i = 0; i < Count(prog.audioStreamCount, prog.audioStreams); ++i)
      streams.push_back(&prog.audioStreams[i]);
    for (const StreamInfo* s : streams) {
      if (s->flags & ORMEX_STREAM_DURATION_ESTIMATED) {
        // The count is read before it is raised, so the first PID gets no comma; the final count
        // also picks singular or plural wording below.
        estimated += (estimates++ ? ", " : "") + Hex(s->pid);
        // An estimated duration is the file's own and not measured from time stamps, so the test
        // for a wrapped one does not apply.
        continue;
      }
      // Keeps zero out of the division below; written as a negation, it also turns away a NaN,
      // which a plain <= 0 would let through.
      if (!(s->duration > 0)) continue;
      // A duration measured across a backward jump or a splice is taken
      // modulo 2^32 ticks: hours for a file of seconds. The file's bytes
      // over such a duration make a bit rate far below the declared one.
      double bitsPerSecond = double(fileSize) * 8.0 / s->duration;
      // A tenfold margin keeps ordinary differences between a stream's duration and its program's
      // rate quiet. For example, 10,000,000 bytes over 40,000 s make 2,000 b/s; against a declared
      // 5,000,000 b/s the threshold is 500,000, so the duration is doubtful. With no declared rate
      // to compare, only a duration above one day (86,400 s) counts.
      bool doubtful = prog.bitRate > 0 ? bitsPerSecond < prog.bitRate / 10.0 : s->duration > 86400.0;
      if (!doubtful) continue;
      wrapped += std::string(wrapped.empty() ? "" : "; ") + "PID " + Hex(s->pid) + " " + Fixed(s->duration, 3) +
                 " s (" + std::to_string(fileSize) + " bytes over it make " + Fixed(bitsPerSecond, 0) + " b/s; " +
                 (prog.bitRate > 0 ? "program " + std::to_string(prog.programNumber) + " declares " +
                                         std::to_string(prog.bitRate) + " b/s)"
                                   : "over a day, and program " + std::to_string(prog.programNumber) +
                                         " declares no bit rate)");
    }
  }
  std::string o;
  if (estimates)
    o += std::string("Note: the duration") + (estimates > 1 ? "s of PIDs " : " of PID ") + estimated +
         (estimates > 1 ? " are estimates" : " is an estimate") +
         " (no closing time stamp found: the file's duration stands in), so the demuxer refuses time seeks on "
         + std::string(estimates > 1 ? "them" : "it") + "\n";
  if (!wrapped.empty())
    o += "Note: durations far longer than the file: " + wrapped +
         ". Their time stamps jump back or were spliced; a duration across that is taken modulo 2^32 ticks "
         "(13.26 h), not the file's\n";
  // Empty when there is nothing to note, so Text can append it unconditionally.
  return o;
}

// The file size is needed only for the notes, which compare it with the durations; the lines above
// them come from the description and the layout.
std::string Text(const std::string& file, const MediaFileInfo& info, const PacketLayout& layout, int64_t fileSize) {
  std::string o = "File: " + file + "\n";
  o += "Format: " + Utf16ToUtf8(info.formatName) + " '" + FourCCPrintable(info.containerFourCC) + "', duration " +
       Fixed(info.duration, 3) + " s, bit rate " + std::to_string(info.bitRate) + " b/s, " +
       std::to_string(Count(info.programCount, info.programs)) + " program(s)\n";
  o += "Packets: " + std::to_string(layout.packetSize) + "-byte units, the first at byte " +
       std::to_string(layout.firstPacketOffset) + "\n";
  for (int32_t p = 0; p < Count(info.programCount, info.programs); ++p) {
    const ProgramInfo& prog = info.programs[p];
    // The first audio PID is shown only if the program has audio streams; otherwise the field
    // would name a PID that no line below lists.
    o += "Program " + std::to_string(prog.programNumber) + " (PMT PID " + Hex(prog.pmtPid) + "): duration " +
         Fixed(prog.duration, 3) + " s, bit rate " + std::to_string(prog.bitRate) + " b/s, " +
         (Count(prog.audioStreamCount, prog.audioStreams) ? "first audio PID " + Hex(prog.firstAudioPid) : "no audio") +
         "\n";
    for (int32_t i = 0; i < Count(prog.videoStreamCount, prog.videoStreams); ++i) {
      const StreamInfo& s = prog.videoStreams[i];
      o += "  Video PID " + Hex(s.pid) + ": " + Codec(s) + ", " + std::to_string(s.width) + "x" +
           std::to_string(s.height) + ", " + Fixed(s.frameRate, 3) + " fps, " + std::to_string(s.frameCount) +
           " frames" + Common(s) + "\n";
    }
    for (int32_t i = 0; i < Count(prog.audioStreamCount, prog.audioStreams); ++i) {
      const StreamInfo& s = prog.audioStreams[i];
      o += "  Audio PID " + Hex(s.pid) + ": " + Codec(s) + ", " + std::to_string(s.sampleRate) + " Hz, " +
           std::to_string(s.channels) + " channel(s), " + std::to_string(s.bitsPerSample) + " bits" + Common(s) +
           "\n";
    }
    for (int32_t i = 0; i < Count(prog.subPicStreamCount, prog.subPicStreams); ++i) {
      const SubPicStreamInfo& s = prog.subPicStreams[i];
      o += "  Subpicture PID " + Hex(s.pid) + ": '" + FourCCPrintable(s.fourCC) + "', media type " +
           std::to_string(s.mediaType) + "\n";
    }
  }
  return o + Notes(info, fileSize);
}

int Run(const Args& args) {
  int status = 0;
  Session session;
  if ((status = StartSession(args, &session))) return status;
  PacketLayout layout;
  {
    // The block ends the demuxer's life before the description is loaded, so its two values are
    // copied into layout while it is still open.
    DemuxSession demux(session);
    if ((status = demux.Open())) return status;
    layout = {demux.packetSize(), demux.firstPacketOffset()};
  }
  Description description(session);
  if ((status = description.Load())) return status;
  // Only the chosen form is built. The notes belong to the text form; a JSON reader gets the
  // flags, durations and bit rates they are drawn from, but not the file size.
  std::string out = args.has("--json") ? Json(args.file, description.info(), layout)
                                       : Text(args.file, description.info(), layout, session.reader.Size());
  // Printed as plain data, not as a format, so a percent sign in a file or codec name comes out
  // unchanged.
  std::fputs(out.c_str(), Out());
  return FinishOutput(0);
}

}  // namespace

// The earlier extern declaration gives this const object external linkage; without it, a const at
// namespace scope would be visible in its own source file only.
const Command kInfoCommand = {
    "info",
    "FILE [--json]",
    "describe programs, streams and packet layout; notes on doubtful durations",
    {{"--json", nullptr, "print one JSON object instead of text"}},
    &Run,
};

}  // namespace ormex::tool
