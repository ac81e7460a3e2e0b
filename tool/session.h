// SPDX-License-Identifier: LGPL-2.1-or-later
// What the commands share: the file, the loaded plug-in, an opened demuxer
// and the packet line that packets and seek print.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "io/file_io.h"
#include "io/fixed_copy.h"
#include "plugin_host.h"

namespace ormex::tool {

struct Session {
  std::string file;
  FileReader reader;
  Plugin plugin;
};

// Opens args.file (refusing what is not a regular file), routes the
// plug-in's printouts and loads the plug-in. Returns 0, or the exit status
// after printing the error.
int StartSession(const Args& args, Session* session);

// A demuxer over the session's file, closed when this goes.
class DemuxSession {
 public:
  explicit DemuxSession(Session& session) : session_(session) {}
  ~DemuxSession();
  DemuxSession(const DemuxSession&) = delete;
  DemuxSession& operator=(const DemuxSession&) = delete;

  // DemuxOpen and the packet buffer. Returns 0, or the exit status after
  // printing the error.
  int Open();

  // One DemuxReadPacket: mode 1 delivers only pid, any other every PID.
  // The record is cleared first, so fields the plug-in leaves alone read 0
  // (the time stamps -1). Inline: it runs once per packet.
  bool Next(int32_t mode, int32_t pid) {
    CopyFixed<sizeof(PacketRecord)>(reinterpret_cast<uint8_t*>(&record_), reinterpret_cast<const uint8_t*>(&blank_));
    record_.pid = pid;
    return session_.plugin.demux->readPacket(demuxer_, &record_, mode) == 1;
  }
  const PacketRecord& record() const { return record_; }
  int32_t bufferSize() const { return int32_t(buffer_.size()); }
  // Whether the record's [dataStart, dataEnd) lies inside the buffer.
  bool BoundsValid() const {
    return record_.dataStart >= 0 && record_.dataStart <= record_.dataEnd && record_.dataEnd <= bufferSize();
  }

  int64_t Seek(int64_t target, int32_t mode, int32_t pid);
  ExtraData* GetExtraData(int32_t pid);

  // The packet unit (the buffer is two of them) and the byte position of
  // the first packet (where the file stands after a successful open).
  int32_t packetSize() const { return int32_t(buffer_.size() / 2); }
  int64_t firstPacketOffset() const { return firstPacket_; }
  // The packet unit a byte position lies in, counted from the first packet:
  // the index an index seek takes.
  int64_t UnitOf(int64_t pos) const { return (pos - firstPacket_) / packetSize(); }
  // The byte position of the packet the last Next delivered: where the
  // last read into the packet buffer began (a 192-byte unit at the end of
  // the file can be 4 bytes short), while the file still stands where that
  // read ended. Reads elsewhere (the demuxer's look-ahead after a time-stamp
  // jump, which puts the file back) do not count. After a resynchronisation
  // the plug-in moved the file back into what it read; it then stands right
  // after the packet.
  int64_t position() const {
    const FileReader& reader = session_.reader;
    return reader.Tell() == reader.watchedReadEnd() ? reader.watchedReadStart() : reader.Tell() - packetSize();
  }

 private:
  Session& session_;
  Demuxer* demuxer_ = nullptr;
  std::vector<uint8_t> buffer_;
  PacketRecord record_ = {};
  // What each Next starts the record from: the buffer set, the rest cleared.
  PacketRecord blank_ = {};
  int64_t firstPacket_ = 0;
};

// One delivered packet: count n of delivered packets, byte position, packet
// unit, PID, media kind, pts, dts (text: with seconds), dataStart, dataEnd,
// dataLength; as text or as one JSON object.
void PrintPacket(FILE* out, int64_t n, const DemuxSession& demux, bool json);

// A 100 ns count with its seconds: "14800000 (1.480000 s)"; "-1" alone.
std::string TimeText(int64_t units);

// Flushes the tool's output; on a write failure reports it and returns 1.
int FinishOutput(int status);

}  // namespace ormex::tool
