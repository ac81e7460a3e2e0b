// Packet reading: one transport packet per call, straight into the host's
// buffer, with its elementary-stream bounds and time stamps.
#include <cstring>
#include "demux/demuxer.h"
#include "ts/packet.h"

namespace ormex {

namespace {

constexpr int kM2tsStride = 192;

// Moves buf (which does not start with a sync byte) onto the next confirmed
// packet start, reading a second packet behind the first one into buf + P.
// Leaves the file right after the realigned packet. False on a short read.
bool Resynchronise(const HostIo& io, uint8_t* buf, int P) {
  for (;;) {
    if (io.read(io.handle, buf + P, P) != P) return false;
    int i = 1;
    while (i < P && !(buf[i] == kSyncByte && buf[i + P] == kSyncByte)) ++i;
    std::memmove(buf, buf + i, size_t(P));
    if (i < P) {
      io.seek(io.handle, int64_t(i) - P, 1);
      return true;
    }
    if (IsSync(buf)) return true;
  }
}

}  // namespace

// One unit of P bytes into buf; the count goes to dataEnd. At stride 192 the
// file's last unit has no trailing prefix, so a final 188-byte read that
// starts with a sync byte is a whole packet too.
bool Demuxer::ReadUnit(uint8_t* buf, PacketRecord* record) {
  const int32_t P = packetSize;
  const int32_t n = io->read(io->handle, buf, P);
  record->dataEnd = n;
  if (n == P) return true;
  if (P == kM2tsStride && n == kTsPacketSize && IsSync(buf)) {
    // The absent prefix must not be parsed as whatever the buffer held before.
    std::memset(buf + kTsPacketSize, 0, size_t(P - kTsPacketSize));
    return true;
  }
  return false;
}

int32_t Demuxer::ReadTransportPacket(PacketRecord* record, int32_t mode) {
  if (!io || !record) return 0;
  const bool singlePid = mode == 1;
  if (singlePid && !FindPidStream(uint32_t(record->pid))) return 0;

  uint8_t* buf = record->buffer;
  if (!ReadUnit(buf, record)) return 0;
  for (;;) {
    ++packetIndex;
    if (!IsSync(buf) && !Resynchronise(*io, buf, packetSize)) return 0;

    const uint32_t pid = PacketPid(buf);
    if (!singlePid || pid == uint32_t(record->pid)) {
      PidStream* entry = FindPidStream(pid);
      record->pid = int32_t(pid);
      record->mediaType = KindOf(pid, entry);
      const int a = AdaptationFieldSize(buf);
      // An adaptation field that fills the 188-byte packet leaves no payload,
      // whatever the unit's trailing bytes hold.
      if (a + 4 < kTsPacketSize && HasPayload(buf)) {
        ParsePacketPes(record, a, entry ? &entry->pes : nullptr, packetSize);
        return 1;
      }
    }
    if (!ReadUnit(buf, record)) return 0;
  }
}

int32_t Demuxer::ReadPacket(PacketRecord* record, int32_t mode) {
  if (!ReadTransportPacket(record, mode)) return 0;
  if (record->dts == -1) return 1;
  ApplyContinuity(record);
  return 1;
}

}  // namespace ormex
