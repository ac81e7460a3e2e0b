// SPDX-License-Identifier: LGPL-2.1-or-later
// Narrow text to UTF-16: the ANSI code page on Windows, byte by byte
// elsewhere (every text the plug-in widens is ASCII).
#include "ts/wide_text.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace ormex {

void NarrowToWide(const char* text, char16_t* out, int capacity) {
  if (out == nullptr || capacity <= 0) return;
  if (text == nullptr) {
    out[0] = 0;
    return;
  }
  const int length = int(std::strlen(text));
  const int units = length + 1 < capacity ? length + 1 : capacity;
#ifdef _WIN32
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
  int written = MultiByteToWideChar(CP_ACP, 0, text, units, reinterpret_cast<wchar_t*>(out), units);
  if (written <= 0) written = 0;
  if (written >= capacity) written = capacity - 1;
  out[written] = 0;
#else
  for (int i = 0; i + 1 < units; ++i) out[i] = char16_t(static_cast<unsigned char>(text[i]));
  out[units - 1] = 0;
#endif
}

}  // namespace ormex
