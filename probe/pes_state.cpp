// SPDX-License-Identifier: LGPL-2.1-or-later
#include "probe/pes_state.h"

namespace ormex {
namespace {

constexpr int kFixedHeaderBytes = 9;

bool IsGatheredStreamId(uint8_t id) { return (id >= 0xC0 && id <= 0xEF) || id == 0xBD || id == 0xFD; }

}  // namespace

void AdvancePesState(PesHeaderState* state, const uint8_t* w, int adaptation, int stride) {
  const int start = 4 + adaptation;
  const int length = stride - start;
  if (!PayloadUnitStart(w)) {
    // In the remaining states a header is still being gathered, so a continuation packet falls
    // through to the full parser.
    if (state->state == PesPayload || state->state == PesIdle) return;  // nothing to gather
  } else if (length >= kFixedHeaderBytes) {
    const uint8_t* d = w + start;
    if (!(d[0] == 0 && d[1] == 0 && d[2] == 1 && IsGatheredStreamId(d[3]))) {
      state->collected = kFixedHeaderBytes;
      state->state = PesIdle;
      return;
    }
    const int headerLength = kFixedHeaderBytes + d[8];
    if (length >= headerLength) {
      const int pesLength = (d[4] << 8) | d[5];
      // The length field counts only the bytes after itself, so the 6 before them are added: 2000
      // gives 2006. A zero field stays 0 instead of becoming 6.
      state->packetLength = pesLength ? pesLength + 6 : 0;
      state->headerLength = headerLength;
      state->collected = headerLength;
      state->state = PesPayload;
      return;
    }
  }
  // Reached when the header runs past this packet's end or continues from an earlier one, so its
  // bytes have to be gathered; the four outputs are dropped.
  uint32_t pts = kNoTimestamp, dts = kNoTimestamp;
  int32_t offset = 0, payload = 0;
  ParsePesHeader(state, w + start, length, w[1] & 0x40, &pts, &dts, &offset, &payload);
}

}  // namespace ormex
