// SPDX-License-Identifier: LGPL-2.1-or-later
// Our log sink: each message becomes one UTF-8 line on standard error.
#include <cstdio>
#include <string>
#include <ormex/codec.h>

namespace {

// The branch picks the length: the lead byte takes the high bits and each further byte takes six.
// 0x20AC takes the third branch and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

extern "C" KDLOG_API void ORMEX_CDECL KdLogWrite(const char16_t* text) {
  if (!text) return;
  std::string line;
  for (const char16_t* p = text; *p; ++p) {
    uint32_t c = *p;
    // Reading p[1] stays in bounds: *p is not zero, so p[1] is at worst the terminator, which
    // fails the range test.
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // lone surrogate
    }
    if (c == '\n' || c == '\r') continue;  // one message, one line
    AppendUtf8(line, c);
  }
  // An empty message still writes its line feed.
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}
