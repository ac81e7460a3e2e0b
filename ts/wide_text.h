// SPDX-License-Identifier: LGPL-2.1-or-later
// Narrow (ANSI code page) text to UTF-16, terminator included.
#pragma once

namespace ormex {

// Writes at most capacity code units including the terminator.
void NarrowToWide(const char* text, char16_t* out, int capacity);

}  // namespace ormex
