// SPDX-License-Identifier: LGPL-2.1-or-later
// Finding the packet grid again after a unit that does not start with a
// sync byte, in the host's own packet buffer.
#pragma once
#include <ormex/host_io.h>

namespace ormex {

// The smallest i in [from, to) with a[i] and b[i] both sync bytes, or to.
int FirstSyncPair(const uint8_t* a, const uint8_t* b, int from, int to);

// buf holds P bytes that do not start with a sync byte and room for P more.
// Reads P bytes at a time behind them until a sync byte at some offset i of
// the first unit is confirmed by one a unit later, moves the unit that starts
// there to buf and seeks back so that the file stands right after it. When
// no offset is confirmed the second unit takes the first one's place (and is
// itself taken when it starts with a sync byte). False on a short read. The
// 2 * P bytes of buf end as a memmove of each second unit onto the first
// would leave them.
bool ResynchroniseUnit(const HostIo& io, uint8_t* buf, int P);

}  // namespace ormex
