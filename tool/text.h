// SPDX-License-Identifier: LGPL-2.1-or-later
// Text helpers shared by the commands: UTF-16 fields to UTF-8, JSON strings
// and numbers, FourCCs. Everything is locale-independent so that the Linux and
// the Windows build print the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ormex::tool {

// A zero-ended UTF-16 field of at most maxChars characters, as UTF-8.
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t maxChars);

template <size_t N>
std::string Utf16ToUtf8(const char16_t (&field)[N]) {
  return Utf16ToUtf8(field, N);
}

// A quoted JSON string. Bytes that are not valid UTF-8 become U+FFFD.
std::string JsonString(const std::string& utf8);

// The shortest decimal form that reads back to the same double; null for
// values JSON cannot hold (NaN, infinities).
std::string JsonNumber(double value);

// value with a fixed number of decimals ("12.345").
std::string Fixed(double value, int decimals);

// The four characters of a FourCC, first character from the lowest byte,
// trailing spaces kept. Bytes above 0x7F are taken as Latin-1.
std::string FourCCText(uint32_t fourCC);

// The same for human readers: control characters shown as '.'.
std::string FourCCPrintable(uint32_t fourCC);

}  // namespace ormex::tool
