// ormex info: the description GetFileInfo gives, readable or as JSON.
#include <cinttypes>
#include <string>

#include "session.h"
#include "text.h"

namespace ormex::tool {

extern const Command kInfoCommand;

namespace {

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%" PRIX32, v);
  return buf;
}

// Start times are 100 ns counts.
std::string Seconds(int64_t units) { return Fixed(double(units) / 10000000.0, 3) + " s"; }

template <typename T>
int32_t Count(int32_t count, const T* array) {
  return (count > 0 && array) ? count : 0;
}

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

std::string Json(const std::string& file, const MediaFileInfo& info) {
  std::string o = "{\"file\":" + JsonString(file);
  o += ",\"format\":{\"fourCC\":" + JsonString(FourCCText(info.containerFourCC));
  o += ",\"name\":" + JsonString(Utf16ToUtf8(info.formatName));
  o += ",\"duration\":" + JsonNumber(info.duration);
  o += ",\"bitRate\":" + std::to_string(info.bitRate) + "}";
  o += ",\"programs\":[";
  for (int32_t p = 0; p < Count(info.programCount, info.programs); ++p) {
    const ProgramInfo& prog = info.programs[p];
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

std::string Codec(const StreamInfo& s) {
  std::string o = "'" + FourCCPrintable(s.fourCC) + "'";
  std::string name = Utf16ToUtf8(s.codecName), description = Utf16ToUtf8(s.codecDescription);
  if (!name.empty()) o += " " + name;
  if (!description.empty() && description != name) o += " (" + description + ")";
  return o;
}

std::string Common(const StreamInfo& s) {
  std::string o = ", bit rate " + std::to_string(s.bitRate) + " b/s, duration " + Fixed(s.duration, 3) + " s";
  if (s.flags & ORMEX_STREAM_DURATION_ESTIMATED) o += " (estimated)";
  o += ", start " + Seconds(s.startTime) + ", start offset " + std::to_string(s.startOffset);
  o += ", codec status " + std::to_string(s.codecStatus);
  return o;
}

std::string Text(const std::string& file, const MediaFileInfo& info) {
  std::string o = "File: " + file + "\n";
  o += "Format: " + Utf16ToUtf8(info.formatName) + " '" + FourCCPrintable(info.containerFourCC) + "', duration " +
       Fixed(info.duration, 3) + " s, bit rate " + std::to_string(info.bitRate) + " b/s, " +
       std::to_string(Count(info.programCount, info.programs)) + " program(s)\n";
  for (int32_t p = 0; p < Count(info.programCount, info.programs); ++p) {
    const ProgramInfo& prog = info.programs[p];
    o += "Program " + std::to_string(prog.programNumber) + " (PMT PID " + Hex(prog.pmtPid) + "): duration " +
         Fixed(prog.duration, 3) + " s, bit rate " + std::to_string(prog.bitRate) + " b/s, first audio PID " +
         Hex(prog.firstAudioPid) + "\n";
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
  return o;
}

int Run(const Args& args) {
  Session session;
  if (int status = StartSession(args, &session)) return status;
  MediaFileInfo* info = session.plugin.fileInfo->getFileInfo(session.reader.io());
  if (!info) return FileError(args.file, "not a transport stream");
  std::string out = args.has("--json") ? Json(args.file, *info) : Text(args.file, *info);
  session.plugin.mfiRelease(info);
  std::fputs(out.c_str(), Out());
  return FinishOutput(0);
}

}  // namespace

const Command kInfoCommand = {
    "info",
    "FILE [--json]",
    "describe the programs and streams of a file",
    {{"--json", nullptr, "print one JSON object instead of text"}},
    &Run,
};

}  // namespace ormex::tool
