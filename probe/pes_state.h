// SPDX-License-Identifier: LGPL-2.1-or-later
// The PES header parser's state after a packet whose own results nobody
// reads, found without gathering the header where the packet holds it all.
#pragma once
#include "ts/pes.h"

namespace ormex {

// Leaves state, collected, packetLength and headerLength as ParsePesHeader
// would for the packet at w (adaptation < stride). The header bytes may
// differ where the packet held the whole header or none: they are read again
// only after the next payload unit start has gathered them anew.
void AdvancePesState(PesHeaderState* state, const uint8_t* w, int adaptation, int stride);

}  // namespace ormex
