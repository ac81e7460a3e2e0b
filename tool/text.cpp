// SPDX-License-Identifier: LGPL-2.1-or-later
#include "text.h"

#include <charconv>
#include <cmath>

namespace ormex::tool {
namespace {

// Converts UTF-16 text, numbers and FourCC codes to UTF-8 and JSON text. AppendUtf8 does the
// encoding for Utf16ToUtf8 and FourCCText, while DecodeUtf8 checks the bytes that JsonString is
// about to quote. The functions share no mutable state, so the order of calls does not matter.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the bytes
// there are not a valid, shortest-form sequence.
size_t DecodeUtf8(const std::string& s, size_t i, uint32_t* cp) {
  const auto byte = [&](size_t k) { return uint8_t(s[k]); };
  uint8_t b0 = byte(i);
  size_t len;
  uint32_t min;
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this length; the check at the end uses it to
    // reject longer spellings.
    len = 2, min = 0x80, *cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, *cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, *cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (byte(i + k) & 0x3F);
  }
  // C0 AF, for example, decodes to 0x2F, which is below 0x80 and so refused. Surrogates are
  // refused too.
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string Utf16ToUtf8(const char16_t* text, size_t maxChars) {
  std::string out;
  // Stops at maxChars as well, so a full array needs no terminator.
  for (size_t i = 0; i < maxChars && text[i] != 0; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < maxChars && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string JsonString(const std::string& utf8) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp;
    size_t len = DecodeUtf8(utf8, i, &cp);
    // Skips only one byte, so a valid sequence right after a bad byte is still found.
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp < 0x20) {
          out += "\\u00";
          out += kHex[cp >> 4];
          out += kHex[cp & 15];
        } else {
          out.append(utf8, i, len);
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string JsonNumber(double value) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(value)) return "null";
  // to_chars without a precision gives the shortest form that round-trips,
  // the same on every platform (printf's exponent format is not).
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string Fixed(double value, int decimals) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  // The largest double has 309 digits before the point, which leaves room for a moderate number of
  // decimals; beyond that to_chars reports an error and the result is "?".
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "?";
  return std::string(buf, r.ptr);
}

std::string FourCCText(uint32_t fourCC) {
  std::string out;
  // The lowest byte comes first: 0x20205354 becomes "TS  ".
  for (int i = 0; i < 4; ++i) AppendUtf8(out, (fourCC >> (8 * i)) & 0xFF);
  return out;
}

std::string FourCCPrintable(uint32_t fourCC) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    char c = char((fourCC >> (8 * i)) & 0xFF);
    // Bytes from 0x80 up become dots whether char is signed or not.
    out += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return out;
}

}  // namespace ormex::tool
