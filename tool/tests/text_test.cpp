// SPDX-License-Identifier: LGPL-2.1-or-later
// The text helpers: numbers that read back exactly, UTF-16 to UTF-8, JSON
// string escapes, FourCCs with their trailing spaces.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "text.h"

namespace ormex::tool {
namespace {

// Literal inputs go to the helpers, and the results are compared byte for byte or, for doubles,
// parsed back; the tests share no state.
TEST(JsonNumber, ShortestFormThatRoundTrips) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0"}, {2.96, "2.96"}, {25.0, "25"}, {29.97002997002997, "29.97002997002997"},
      {0.1 + 0.2, "0.30000000000000004"}, {-1.5, "-1.5"}, {1e-7, "1e-07"}, {1e300, "1e+300"},
      {NAN, "null"}, {INFINITY, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonNumber(c.value), c.text);
  // Includes the smallest subnormal, 4.9e-324; the comparison has no tolerance, so one digit too
  // few fails.
  for (double v : {DBL_MIN, DBL_MAX, 1.0 / 3.0, 2.0 / 3.0 * 1e10, 4.9e-324, 123456789.123456789}) {
    std::string text = JsonNumber(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

TEST(Utf16ToUtf8, DecodesPairsAndStopsAtTheEnd) {
  // 0xD83C 0xDFAC join to U+1F3AC; the unpaired 0xDC00 becomes U+FFFD, and the zero keeps 'y' out.
  const char16_t text[] = {u'H', 0x00E9, 0x20AC, 0xD83C, 0xDFAC, 0xDC00, u'x', 0, u'y'};
  EXPECT_EQ(Utf16ToUtf8(text, 9), "H\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC\xEF\xBF\xBDx");
  EXPECT_EQ(Utf16ToUtf8(text, 3), "H\xC3\xA9\xE2\x82\xAC");  // a full field without a zero
  const char16_t lone[] = {0xD800};
  EXPECT_EQ(Utf16ToUtf8(lone, 1), "\xEF\xBF\xBD");
}

TEST(JsonString, EscapesAndRepairs) {
  EXPECT_EQ(JsonString("a\"b\\c\n\x01\xC3\xA9"), "\"a\\\"b\\\\c\\n\\u0001\xC3\xA9\"");
  // 0xFF and the cut-off lead byte 0xC3 each give one replacement escape.
  EXPECT_EQ(JsonString("bad\xFF\xC3"), "\"bad\\ufffd\\ufffd\"");
}

TEST(FourCC, KeepsTrailingSpaces) {
  // The lowest byte comes first: 0x54 'T', 0x53 'S', then two spaces.
  EXPECT_EQ(FourCCText(0x20205354u), "TS  ");
  EXPECT_EQ(FourCCText(0x20334341u), "AC3 ");
  // The explicit length keeps the zeros, where a plain literal would end at 'A'.
  EXPECT_EQ(FourCCText(0x00000041u), std::string("A\0\0\0", 4));
  EXPECT_EQ(JsonString(FourCCText(0x00000041u)), "\"A\\u0000\\u0000\\u0000\"");
  EXPECT_EQ(FourCCPrintable(0x0A203241u), "A2 .");
}

}  // namespace
}  // namespace ormex::tool
