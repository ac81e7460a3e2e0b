// SPDX-License-Identifier: LGPL-2.1-or-later
#include "session.h"

#include <cinttypes>
#include <cstring>

#include "description.h"
#include "text.h"

namespace ormex::tool {
namespace {

// Larger than any packet unit twice over: a plug-in asking for more is broken.
constexpr int32_t kMaxBufferSize = 1 << 16;

const char* KindName(int32_t mediaType) {
  switch (mediaType) {
    case ORMEX_MEDIA_VIDEO: return "video";
    case ORMEX_MEDIA_AUDIO: return "audio";
    case ORMEX_MEDIA_PRIVATE_STREAM_2: return "private2";
    case ORMEX_MEDIA_NONE: return "other";
    default: return "unknown";
  }
}

}  // namespace

// The order matters: a bad file is reported before any descriptor changes, and output is routed
// before the load so that printouts made while the library loads are redirected too.
int StartSession(const Args& args, Session* session) {
  session->file = args.file;
  std::string cause = session->reader.Open(args.file);
  if (!cause.empty()) return FileError(args.file, cause);
  if (!RoutePluginOutput(args.has("--verbose"))) return Failure("cannot redirect standard output");
  std::string error = LoadPlugin(args.get("--plugin"), &session->plugin);
  if (!error.empty()) return Failure(error);
  return 0;
}

DemuxSession::~DemuxSession() {
  // Null when Open was not called or failed to get a demuxer. The call goes through the session's
  // plug-in, so the session must outlive this object.
  if (demuxer_) session_.plugin.demux->close(demuxer_);
}

int DemuxSession::Open() {
  demuxer_ = session_.plugin.demux->open(session_.reader.io(), 0, 0, 0);
  if (!demuxer_) return NotDescribedError(session_.reader, session_.file);
  int32_t size = session_.plugin.demux->getBufferSize(demuxer_);
  // Checked while still signed: a negative size cast to size_t would become a huge allocation.
  if (size <= 0 || size > kMaxBufferSize)
    return Failure("the plug-in asks for a packet buffer of " + std::to_string(size) + " bytes");
  buffer_.assign(size_t(size), 0);
  // The reader and blank_ both hold this address from here on, so buffer_ must not be resized
  // afterwards.
  session_.reader.WatchBuffer(buffer_.data(), buffer_.size());
  blank_.pts = blank_.dts = -1;
  blank_.buffer = buffer_.data();
  // Taken before the first Next moves the file; UnitOf counts from here.
  firstPacket_ = session_.reader.Tell();
  return 0;
}

// Uses demuxer_ unchecked, so Open must have returned 0 first.
int64_t DemuxSession::Seek(int64_t target, int32_t mode, int32_t pid) {
  return session_.plugin.demux->seek(demuxer_, target, mode, pid);
}

ExtraData* DemuxSession::GetExtraData(int32_t pid) { return session_.plugin.demux->getExtraData(demuxer_, pid); }

std::string TimeText(int64_t units) {
  if (units == -1) return "-1";
  return std::to_string(units) + " (" + Fixed(double(units) / 10000000.0, 6) + " s)";
}

void PrintPacket(FILE* out, int64_t n, const DemuxSession& demux, bool json) {
  const PacketRecord& r = demux.record();
  // Derived from where the file stands now, so print before another read or seek. With a 376-byte
  // buffer the unit is 188 bytes; a first packet at 0 and pos 564 give unit 3.
  const int64_t pos = demux.position(), unit = demux.UnitOf(pos);
  if (json)
    std::fprintf(out,
                 "{\"index\":%" PRId64 ",\"pos\":%" PRId64 ",\"unit\":%" PRId64 ",\"pid\":%" PRId32
                 ",\"mediaType\":%" PRId32 ",\"pts\":%" PRId64 ",\"dts\":%" PRId64 ",\"dataStart\":%" PRId32
                 ",\"dataEnd\":%" PRId32 ",\"dataLength\":%" PRId32 "}\n",
                 n, pos, unit, r.pid, r.mediaType, r.pts, r.dts, r.dataStart, r.dataEnd, r.dataLength);
  else
    std::fprintf(out,
                 "n=%" PRId64 " pos=%" PRId64 " unit=%" PRId64 " pid=%" PRId32 " %s pts=%s dts=%s dataStart=%" PRId32
                 " dataEnd=%" PRId32 " dataLength=%" PRId32 "\n",
                 n, pos, unit, r.pid, KindName(r.mediaType), TimeText(r.pts).c_str(), TimeText(r.dts).c_str(),
                 r.dataStart, r.dataEnd, r.dataLength);
}

int FinishOutput(int status) {
  // A failed flush replaces the given status, so lost output is not reported as success.
  if (!FlushOut()) return Failure("cannot write the output");
  return status;
}

}  // namespace ormex::tool
