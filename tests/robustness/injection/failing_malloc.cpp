// SPDX-License-Identifier: LGPL-2.1-or-later
// Allocation failures on demand, through the counting malloc of the whole
// program: while armed, every allocation is counted and the chosen one is
// refused.
#include "tests/robustness/injection/injection.h"
#include "tests/support/malloc/counting_malloc.h"

namespace ormex::test {
namespace {

FailingCalls g_allocations;

bool RefuseChosen() { return g_allocations.NextFails(); }

// Installed before main, so that no test allocates before the hook is there.
[[maybe_unused]] const bool g_installed = (SetMallocRefusal(&RefuseChosen), true);

}  // namespace

FailingCalls& Allocations() { return g_allocations; }
int64_t LiveBlocks() { return MallocSnapshot().liveBlocks; }

}  // namespace ormex::test
