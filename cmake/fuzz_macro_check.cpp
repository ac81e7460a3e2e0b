// SPDX-License-Identifier: LGPL-2.1-or-later
// Compiled by a test with the conventional fuzzing macro: it must fail
// unless the fuzz build's own macro is there too.
#include "ts/scan_budgets.h"

int main() { return ormex::budget::kDivisor == 1 ? 0 : 1; }
