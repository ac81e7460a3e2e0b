// SPDX-License-Identifier: LGPL-2.1-or-later
// The PES header parser and the sync searches on raw bytes: the parser fed in
// fuzzer-sized pieces with a carried state, one packet through
// ParsePacketPes, the in-memory sync run at every stride, and the two block
// searches in the file from fuzzer-chosen positions.
#include <cstdlib>
#include <cstring>
#include <vector>
#include "tests/support/memory_io.h"
#include "ts/packet.h"
#include "ts/pes.h"

using namespace ormex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint8_t control[8] = {data[0], data[1], data[2], data[3], data[4], data[5], data[6], data[7]};
  data += 8;
  size -= 8;

  // Pieces as packets would cut them; each on its own heap block so an
  // over-read is seen.
  PesHeaderState state = FreshPesState();
  size_t pos = 0;
  int piece = 0;
  while (pos < size) {
    size_t n = 1 + (control[piece++ % 4] % 184);
    if (n > size - pos) n = size - pos;
    std::vector<uint8_t> chunk(data + pos, data + pos + n);
    uint32_t pts = kNoTimestamp, dts = kNoTimestamp;
    int32_t offset = 0, length = 0;
    ParsePesHeader(&state, chunk.data(), int(n), piece == 1 || (control[4] & 0x80 && data[pos] == 0), &pts, &dts,
                   &offset, &length);
    if (offset < 0 || length < 0 || size_t(offset) + size_t(length) > n) std::abort();
    if (state.state == PesOptionalHeader && (state.headerLength > int(sizeof(state.header)))) std::abort();
    pos += n;
  }
  // Without a state the header must lie inside one call's bytes.
  {
    std::vector<uint8_t> chunk(data, data + size);
    uint32_t pts = kNoTimestamp, dts = kNoTimestamp;
    int32_t offset = 0, length = 0;
    ParsePesHeader(nullptr, chunk.data(), int(size), 1, &pts, &dts, &offset, &length);
    if (offset < 0 || length < 0 || size_t(offset) + size_t(length) > size) std::abort();
  }

  // One packet unit in a buffer of twice the unit, as the demuxer's host gives.
  static const int kStrides[3] = {188, 192, 204};
  const int stride = kStrides[control[5] % 3];
  if (size >= size_t(stride)) {
    std::vector<uint8_t> buf(data, data + 2 * stride <= data + size ? data + 2 * stride : data + size);
    buf.resize(size_t(2 * stride));
    PesHeaderState s = FreshPesState();
    PacketRecord r{};
    r.mediaType = (control[6] & 1) ? ORMEX_MEDIA_VIDEO : ORMEX_MEDIA_AUDIO;
    r.buffer = buf.data();
    r.dataEnd = stride;
    const int a = AdaptationFieldSize(buf.data());
    if (a + 4 < kTsPacketSize) {
      ParsePacketPes(&r, a, &s, stride);
      if (r.dataStart < 0 || r.dataStart > r.dataEnd || r.dataEnd > stride) std::abort();
    }
  }

  // The sync run over the raw bytes.
  std::vector<uint8_t> whole(data, data + size);
  const uint8_t* sync = nullptr;
  for (int st : kStrides) {
    sync = nullptr;
    const int count = CountSyncRun(whole.data(), int(size), st, &sync);
    if (count > 0 && (sync < whole.data() || sync >= whole.data() + size || *sync != kSyncByte)) std::abort();
  }

  // The block searches with the bytes as the middle of a file whose clean
  // packets before and after end every search within a few blocks (on bytes
  // alone each search would spend its whole budget of blocks).
  std::vector<uint8_t> file;
  const auto clean = [&](int packets) {
    for (int i = 0; i < packets; ++i) {
      const size_t at = file.size();
      file.resize(at + size_t(stride), 0xFF);
      file[at] = kSyncByte;
      file[at + 1] = 0x1F;
      file[at + 3] = 0x10;
    }
  };
  clean(24);
  const size_t lead = file.size();
  file.insert(file.end(), data, data + size);
  clean(24);
  test::MemoryIo io(file.data(), file.size());
  io.recordCalls = false;
  HostIo h = io.io();
  const int64_t at = int64_t(lead + (uint32_t(control[1]) << 16 | uint32_t(control[2]) << 8 | control[3]) % (size + 1));
  h.seek(h.handle, at, 0);
  const int64_t found = ScanForSync(stride, control[7] & 1, h);
  if (found < -1 || (found >= 0 && (found >= int64_t(file.size()) || file[size_t(found)] != kSyncByte))) std::abort();
  // Its fine phase may walk 10 MiB of blocks past the end: one input in four.
  const int64_t last = control[7] & 6 ? -1 : FindLastSyncBefore(at, stride, h);
  if (last < -1 || (last >= 0 && (last >= int64_t(file.size()) || file[size_t(last)] != kSyncByte))) std::abort();
  return 0;
}
