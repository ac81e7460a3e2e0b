// SPDX-License-Identifier: LGPL-2.1-or-later
// Recordings whose clock jumps, written with the project's writer, together
// with the joint table that describes them and the timeline a host is
// delivered when it plays them from the start.
#pragma once
#include <cstdint>
#include <vector>
#include "demux/tests/demux_fixture.h"
#include "probe/joint_table.h"

namespace ormex::test {

// One stretch of the recording: `steps` frames of 40 ms whose audio clock
// starts at `start` ticks (33 bits, as written into the PES headers).
struct Stretch {
  uint64_t start;
  int steps;
};

struct JointedFile {
  Bytes bytes;
  JointTable table;        // one program (1), reference = audio, or video without audio
  int64_t firstStamp = 0;  // the reference's first stamp, 100 ns
  int64_t span = 0;        // delivered span of the reference's stamps, 100 ns
  uint32_t firstTicks = 0;
};

constexpr uint64_t kFrameTicks = 3600;  // 40 ms
constexpr uint64_t kLagTicks = 900;     // video dts 10 ms after the audio's
constexpr uint64_t kPtsLead = 7200;     // video pts two frames after its dts

// Per step an audio PES of one packet (unless videoOnly) and a video PES of
// videoPackets packets; PAT/PMT first and every 50 steps again. The joints
// are where the reference's consecutive stamps (low 32 bits) lie more than
// 2.9 s apart, each with the offset the continuity step gives it.
inline JointedFile MakeJointedFile(const std::vector<Stretch>& stretches, bool videoOnly = false,
                                   int videoPackets = 3) {
  JointedFile f;
  TsWriter w(188);
  const std::vector<EsEntry> streams = videoOnly ? std::vector<EsEntry>{{0x1B, kVideoPid, {}}}
                                                 : std::vector<EsEntry>{{0x1B, kVideoPid, {}}, {0x0F, kAudioPid, {}}};
  ProgramTimeline t;
  t.programNumber = 1;
  t.referencePid = videoOnly ? kVideoPid : kAudioPid;
  t.covered = true;
  Bytes adts = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21, 0x00, 0x49, 0x90, 0x02};
  adts.resize(150, 0x11);
  const uint64_t mask33 = (uint64_t(1) << 33) - 1;
  bool haveLast = false;
  uint32_t lastTicks = 0;
  int64_t lastStep = 0, total = 0, timeline = 0;
  int step = 0;
  for (const Stretch& s : stretches) {
    for (int k = 0; k < s.steps; ++k, ++step) {
      if (step % 50 == 0) WritePsi(w, streams);
      const uint64_t audio = (s.start + kFrameTicks * uint64_t(k)) & mask33;
      const uint64_t dts = (audio + kLagTicks) & mask33;
      const uint32_t ref = uint32_t(videoOnly ? dts : audio);
      const int64_t refIndex = int64_t(w.packetCount());
      if (!haveLast) {
        f.firstStamp = Ticks(ref);
        f.firstTicks = ref;
      } else {
        const int64_t d = Ticks(ref) - Ticks(lastTicks);
        if (d > 29000000 || d < -29000000) {
          Joint j;
          j.index = refIndex;
          j.beforeTicks = lastTicks;
          j.afterTicks = ref;
          j.step = lastStep;
          j.offset = lastStep - d;
          total += j.offset;
          j.total = total;
          const int32_t ticks = int32_t(ref - lastTicks);
          j.kind = (ticks > 261000 || ticks < -261000) ? JointKind::Jump : JointKind::Wrap;
          t.joints.push_back(j);
          timeline += lastStep;
        } else {
          lastStep = d;
          timeline += d;
        }
      }
      haveLast = true;
      lastTicks = ref;
      if (!videoOnly) w.Pes(kAudioPid, Stamped(0xC0, audio, std::nullopt, true), adts);
      Bytes frame = {0, 0, 0, 1, 0x09, 0xF0};
      frame.resize(size_t(184 * videoPackets - 40), 0x22);
      w.Pes(kVideoPid, Stamped(0xE0, (dts + kPtsLead) & mask33, dts), frame);
    }
  }
  f.span = timeline;
  if (!t.joints.empty()) f.table.programs.push_back(t);
  f.bytes = w.bytes();
  return f;
}

// What a HandDemuxer needs to see the file as the probe describes it: the
// table, the file's duration and the reference's start time and duration.
inline void DescribeJointedFile(HandDemuxer& h, const JointedFile& f, bool videoOnly = false) {
  h.d.joints = f.table;
  h.d.fileInfo->duration = double(f.span) / 10000000.0;
  ProgramInfo& p = h.d.fileInfo->programs[0];
  StreamInfo& ref = videoOnly ? p.videoStreams[0] : p.audioStreams[0];
  ref.startTime = int64_t(f.firstTicks) * 1000 / 9;
  ref.duration = double(f.span) / 10000000.0;
}

}  // namespace ormex::test
