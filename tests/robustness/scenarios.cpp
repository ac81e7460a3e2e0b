// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tests/robustness/scenarios.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstddef>
#include <set>
#include "plugin/entry.h"

namespace ormex::test {

namespace {

// Builds small transport streams in memory and drives the plug-in's probe and demuxer through
// fixed scripts over them. Frames are 3600 ticks of 90 kHz apart, 40 ms, with each video PTS one
// frame after its DTS. A caller wraps the bytes in a MemoryIo, and the scenarios set its read
// mode, call through the plug-in's descriptors and check each step. A null description or demuxer
// is an accepted outcome, recorded in Outcome. The helpers at the end turn results and recorded
// calls into values that can be compared or sampled.
void TimedAv(TsWriter& w, uint16_t video, uint16_t audio, int frames, const Bytes& vpayload) {
  for (int i = 0; i < frames; ++i) {
    PesFields v;
    v.pts = 900000 + uint64_t(i) * 3600 + 3600;
    v.dts = 900000 + uint64_t(i) * 3600;
    w.Pes(video, v, vpayload);
    if (audio) {
      PesFields a;
      a.streamId = 0xC0;
      a.pts = 900000 + uint64_t(i) * 3600;
      a.bounded = true;
      w.Pes(audio, a, {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21, 0x00, 0x49, 0x90, 0x02});
    }
    w.Null();
  }
}

// A failed ASSERT leaves only this function, before programs is dereferenced; the caller still
// goes on to release the description.
void CheckDescription(const MediaFileInfo* info, const std::string& label) {
  ASSERT_GT(info->programCount, 0) << label;
  ASSERT_NE(info->programs, nullptr) << label;
  for (int32_t p = 0; p < info->programCount; ++p) {
    const ProgramInfo& program = info->programs[p];
    EXPECT_GE(program.videoStreamCount + program.audioStreamCount, 1) << label;
    EXPECT_GE(program.duration, 0.0) << label;
  }
  EXPECT_GE(info->duration, 0.0) << label;
}

void CheckPacket(const PacketRecord& r, int32_t bufferSize, const std::string& label) {
  EXPECT_GE(r.pid, 0) << label;
  EXPECT_LE(r.pid, 0x1FFF) << label;
  // Data offsets are checked for video and audio only. An empty range, dataStart equal to dataEnd,
  // passes.
  if (r.mediaType != ORMEX_MEDIA_VIDEO && r.mediaType != ORMEX_MEDIA_AUDIO) return;
  EXPECT_GE(r.dataStart, 0) << label;
  EXPECT_LE(r.dataStart, r.dataEnd) << label;
  EXPECT_LE(r.dataEnd, bufferSize) << label;
}

}  // namespace

Bytes AvFile(int unitSize, int frames) {
  TsWriter w(unitSize);
  WritePsi(w, {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}});
  // The default 60 frames span 59 * 3600 = 212400 ticks from first to last DTS, 2.36 s.
  TimedAv(w, 0x101, 0x102, frames, {0, 0, 0, 1, 0x09, 0xF0});
  return w.bytes();
}

Bytes Vc1File(int frames) {
  TsWriter w;
  WritePsi(w, {{0xEA, 0x101, {}}});
  // Audio PID 0 makes TimedAv leave out the audio packets.
  TimedAv(w, 0x101, 0, frames,
          {0, 0, 1, 0x0F, 0xCA, 0x86, 0x13, 0xF0, 0xEF, 0x88, 0x80, 0, 0, 1, 0x0E, 0x48, 0xC4, 0, 0, 1, 0x0D, 0x10});
  return w.bytes();
}

void Fault::ApplyTo(MemoryIo& mem) const {
  mem.shortReadAt = shortReadAt;
  // MemoryIo counts seeks from its creation, so those already made are added: 2 after 10 recorded
  // seeks becomes 12. A negative value stays -1, which injects nothing.
  mem.failSeekAfter = failSeekAfter < 0 ? -1 : failSeekAfter + int64_t(mem.count(IoCall::Seek));
  mem.sizeOverride = sizeOverride;
  mem.failTell = failTell;
}

std::string Fault::Describe() const {
  return "shortReadAt=" + std::to_string(shortReadAt) + " failSeekAfter=" + std::to_string(failSeekAfter) +
         " sizeOverride=" + std::to_string(sizeOverride) + " failTell=" + std::to_string(failTell);
}

Outcome ProbeScenario(MemoryIo& mem, const std::string& label) {
  Outcome out;
  // Set beforehand so that a probe which leaves a mode of its own behind is noticed below.
  mem.setReadMode(7);
  const FileInfoDescriptor& fd = GetFileInfoSupport()[0];
  MediaFileInfo* info = Quietly([&] { return fd.getFileInfo(mem.io()); });
  EXPECT_EQ(mem.readMode(), 7) << label << ": read mode not given back";
  if (info) {
    out.described = true;
    CheckDescription(info, label);
    MFIRelease(info);
  }
  return out;
}

Outcome DemuxScenario(MemoryIo& mem, const std::string& label, const Fault* faultAfterOpen) {
  Outcome out;
  const DemuxDescriptor& dd = GetDemuxInfoArray()[0];
  mem.setReadMode(7);
  ::Demuxer* d = Quietly([&] { return dd.open(mem.io(), 0, 0, 0); });
  if (!d) {
    EXPECT_NE(mem.readMode(), 1) << label << ": a failed open left read mode 1";
    return out;
  }
  out.opened = true;
  EXPECT_EQ(mem.readMode(), 1) << label;
  // Applied only now, so that this fault strikes the reads and seeks and not the open.
  if (faultAfterOpen) faultAfterOpen->ApplyTo(mem);

  const int32_t bufferSize = dd.getBufferSize(d);
  // Two packet units of 188, 192 or 204 bytes.
  EXPECT_TRUE(bufferSize == 376 || bufferSize == 384 || bufferSize == 408) << label;
  // The check above doesn't stop the run, so a negative size is clamped here before it could turn
  // into a huge size_t.
  std::vector<uint8_t> buffer(size_t(std::max(bufferSize, 0)));
  PacketRecord r{};
  r.buffer = buffer.data();
  const auto readSome = [&](int mode, int32_t pid, int n) {
    for (int i = 0; i < n; ++i) {
      // The record's pid is both request and result: a read can overwrite it, so it is set again
      // each time.
      r.pid = pid;
      const int32_t got = dd.readPacket(d, &r, mode);
      EXPECT_TRUE(got == 0 || got == 1) << label;
      if (got != 1) break;
      ++out.packets;
      CheckPacket(r, bufferSize, label);
      if (mode == 1) {
        EXPECT_EQ(r.pid, pid) << label;
      }
    }
    EXPECT_EQ(mem.readMode(), 1) << label << ": after reads in mode " << mode;
  };
  const auto seek = [&](int64_t target, int32_t mode, int32_t pid) {
    const int64_t result = dd.seek(d, target, mode, pid);
    // The result is checked only for modes with bit 4 set, where -1 is the lowest allowed value;
    // other modes have just the read mode checked.
    if (mode & 4) {
      EXPECT_GE(result, -1) << label;
    }
    EXPECT_EQ(mem.readMode(), 1) << label << ": after seek mode " << mode << " target " << target;
    return result;
  };

  readSome(0, 0, 40);
  readSome(1, 0x101, 10);
  readSome(1, 0x102, 10);
  // Neither AvFile nor Vc1File has a packet with this PID.
  readSome(1, 0x555, 1);
  seek(5, ORMEX_SEEK_INDEX, 0);
  readSome(0, 0, 3);
  seek(-5, ORMEX_SEEK_INDEX, 0);  // before the start
  seek(1 << 20, ORMEX_SEEK_INDEX, 0);  // past the end
  readSome(0, 0, 2);
  seek(0, ORMEX_SEEK_TIME, 0x101);
  seek(10000000, ORMEX_SEEK_TIME, 0x101);
  seek(-10000000, ORMEX_SEEK_TIME, 0x102);
  // The largest target leaves no room for adding a start time to it.
  seek(INT64_MAX, ORMEX_SEEK_TIME, 0x101);
  seek(5, 2, 0x101);
  readSome(0, 0, 5);
  // Null is accepted here; Vc1File, for one, has no stream on 0x102.
  for (int32_t pid : {0x101, 0x102}) {
    ExtraData* extra = dd.getExtraData(d, pid);
    EXPECT_EQ(mem.readMode(), 1) << label << ": after extra data";
    if (extra) {
      EXPECT_TRUE(extra->size == 0 || extra->data != nullptr) << label;
      FreeExtraData(extra);
    }
  }
  readSome(0, 0, 5);
  dd.close(d);
  return out;
}

namespace {

// size bytes of a record in hex, on a line of their own.
void Hex(std::string& out, const void* record, size_t size) {
  // High digit first: the byte 0x4A becomes "4a".
  static const char kDigits[] = "0123456789abcdef";
  const auto* b = static_cast<const uint8_t*>(record);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[b[i] >> 4];
    out += kDigits[b[i] & 15];
  }
  out += '\n';
}

}  // namespace

std::string DescriptionText(const MediaFileInfo* info) {
  if (!info) return "null";
  std::string out;
  Hex(out, info, offsetof(MediaFileInfo, programs));  // all but the array pointer
  for (int32_t i = 0; i < info->programCount; ++i) {
    const ProgramInfo& p = info->programs[i];
    out += "program " + std::to_string(p.programNumber) + " " + std::to_string(p.pmtPid) + " " +
           std::to_string(p.bitRate) + " " + std::to_string(p.firstAudioPid) + " ";
    // The raw bytes show a difference in the last bit, which std::to_string with its six decimals
    // would hide.
    Hex(out, &p.duration, sizeof p.duration);
    for (int32_t v = 0; v < p.videoStreamCount; ++v) Hex(out, &p.videoStreams[v], sizeof(StreamInfo));
    // The labels keep a stream that moved from one list to another from giving the same text.
    out += "audio\n";
    for (int32_t a = 0; a < p.audioStreamCount; ++a) Hex(out, &p.audioStreams[a], sizeof(StreamInfo));
    out += "subpictures\n";
    for (int32_t k = 0; k < p.subPicStreamCount; ++k) Hex(out, &p.subPicStreams[k], sizeof(SubPicStreamInfo));
  }
  return out;
}

std::vector<int64_t> ReadOffsets(const MemoryIo& mem) {
  std::set<int64_t> offsets;
  for (const IoCall& c : mem.calls())
    if (c.kind == IoCall::Read && c.result > 0) offsets.insert(c.position - c.result);
  // The recorded position is the one after the read, so a read of 376 bytes that ended at 1128
  // started at 752. The set sorts the offsets and drops repeats.
  return {offsets.begin(), offsets.end()};
}

std::vector<int64_t> Spread(const std::vector<int64_t>& v, size_t n) {
  if (v.size() <= n) return v;
  std::vector<int64_t> out;
  // Ten values with n = 4 give indexes 0, 2, 5 and 7: the first value is included, the last is
  // not.
  for (size_t i = 0; i < n; ++i) out.push_back(v[i * v.size() / n]);
  return out;
}

}  // namespace ormex::test
