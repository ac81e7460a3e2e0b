// SPDX-License-Identifier: LGPL-2.1-or-later
// Stream-type lookups and the narrow-to-UTF-16 conversion of their names.
#include "ts/stream_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "ts/fourcc.h"
#include "ts/wide_text.h"

namespace ormex {
namespace {

// Covers listed types, gaps between them, and a value wider than a byte.
TEST(FindStreamType, KnownAndUnknownTypes) {
  struct Case {
    // Wider than the eight bits of a PMT's stream_type on purpose: 0x181 cut to a byte would be
    // 0x81 and wrongly find the AC-3 row.
    uint32_t type;
    // A separate flag is needed because type 0x00 is listed with kFourCCNone and kind 0, so those
    // values cannot mark a missing row.
    bool found;
    uint32_t fourCC;
    uint32_t kind;
    const char* name;
    const char* description;
  } cases[] = {
      {0x00, true, kFourCCNone, 0, "", ""},
      {0x03, true, kFourCCMp1a, 3, "MPEG-1 Audio", "ISO/IEC 11172 Audio"},
      {0x06, true, kFourCCNone, 0, "ISO/IEC 13818-1 Private PES data packets",
       "ISO/IEC 13818-1 Private PES data packets"},
      {0x1B, true, kFourCCT264, 2, "H.264 Video", "H.264 Video"},
      {0x81, true, kFourCCTac3, 3, "AC3 Audio", "AC-3 Audio"},
      {0x8A, true, kFourCCDts, 3, "DTS Audio", "DTS Audio"},
      {0xEA, true, kFourCCTvc1, 2, "VC1 Video", "Microsoft VC1 Video"},
      {0x11, false, 0, 0, nullptr, nullptr},
      {0x80, false, 0, 0, nullptr, nullptr},
      {0x1C, false, 0, 0, nullptr, nullptr},
      {0x181, false, 0, 0, nullptr, nullptr},  // a 32-bit value, not truncated
  };
  for (const Case& c : cases) {
    const StreamTypeEntry* e = FindStreamType(c.type);
    if (!c.found) {
      EXPECT_EQ(e, nullptr) << std::hex << c.type;
      // Rows not found have no entry to read and hold nullptr for both texts.
      continue;
    }
    ASSERT_NE(e, nullptr) << std::hex << c.type;
    EXPECT_EQ(e->streamType, c.type);
    EXPECT_EQ(e->fourCC, c.fourCC) << std::hex << c.type;
    EXPECT_EQ(e->mediaKind, c.kind) << std::hex << c.type;
    EXPECT_STREQ(e->name, c.name);
    EXPECT_STREQ(e->description, c.description);
  }
}

// Walks the table itself, so a newly added row is checked too.
TEST(StreamTypeTable, RowsAreUniqueAndFitTheirFields) {
  std::set<uint32_t> seen;
  for (const StreamTypeEntry& e : StreamTypeTable) {
    // insert reports false in second when the type was already seen, which catches a duplicate
    // row.
    EXPECT_TRUE(seen.insert(e.streamType).second) << std::hex << e.streamType;
    // At most 63 characters, leaving one of 64 units for the terminator.
    EXPECT_LT(std::strlen(e.name), 64u);
    EXPECT_LT(std::strlen(e.description), 64u);
    // Compares addresses: the lookup must return this very row.
    EXPECT_EQ(FindStreamType(e.streamType), &e);
  }
  // Adding or removing a row means updating this count and the last index, 20, below.
  EXPECT_EQ(seen.size(), 21u);
  EXPECT_EQ(StreamTypeTable[0].streamType, 0x00u);
  EXPECT_EQ(StreamTypeTable[20].streamType, 0xEAu);
}

// These names differ from FindStreamType's: 0x1B is H.264 there but reserved here. 0x7F and 0x80
// pin the border where user private types begin.
TEST(StreamTypeName, StandardNames) {
  struct Case {
    uint8_t type;
    const char* name;
  } cases[] = {
      {0x00, "Reserved"},
      {0x03, "ISO/IEC 11172 Audio"},
      {0x0E, "ISO/IEC 13818-1 auxillary"},
      {0x0F, "ISO/IEC 13818-1 reserved"},
      {0x1B, "ISO/IEC 13818-1 reserved"},
      {0x7F, "ISO/IEC 13818-1 reserved"},
      {0x80, "User Private"},
      {0x81, "User Private"},
      {0xEA, "User Private"},
      {0xFF, "User Private"},
  };
  // The cast to int makes a failure print the type as a number, not as a character.
  for (const Case& c : cases) EXPECT_STREQ(StreamTypeName(c.type), c.name) << std::hex << int(c.type);
  EXPECT_STREQ(StreamTypeName(0x03), FindStreamType(0x03)->description);
}

// The '#' filler reveals any write beyond the terminator.
TEST(NarrowToWide, WidensAndAlwaysTerminatesInsideCapacity) {
  char16_t out[8];
  std::fill(std::begin(out), std::end(out), u'#');
  NarrowToWide("DTS", out, 8);
  EXPECT_EQ(std::u16string(out), u"DTS");
  EXPECT_EQ(out[4], u'#');  // nothing written past the terminator

  std::fill(std::begin(out), std::end(out), u'#');
  // Capacity counts the terminator: 5 units hold four characters and a zero in out[4], so out[5]
  // keeps its filler.
  NarrowToWide("Microsoft VC1 Video", out, 5);
  EXPECT_EQ(std::u16string(out), u"Micr");
  EXPECT_EQ(out[5], u'#');

  NarrowToWide("", out, 8);
  EXPECT_EQ(out[0], 0);
  // With a capacity of 1 there is room for the terminator alone, so no character of the text is
  // kept.
  NarrowToWide("abc", out, 1);
  EXPECT_EQ(out[0], 0);
}

}  // namespace
}  // namespace ormex
