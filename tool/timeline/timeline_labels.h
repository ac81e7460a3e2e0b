// SPDX-License-Identifier: LGPL-2.1-or-later
// Placing the jump labels of the timeline picture: each label sits in one of
// a few rows above its panel, beside its mark line, so that no label covers
// another label or another mark's line.
#pragma once
#include <string>
#include <vector>

namespace ormex::tool {

// Width in pixels of text in the picture's sans-serif font at size px, erring
// on the wide side so that placed labels keep apart in any sans font.
double TextWidth(const std::string& text, double size);

struct LabelWish {
  double x;      // the mark line
  double width;  // the label's text
};

struct LabelSpot {
  int row = -1;       // 0 next to the panel, counting away from it; -1: no room
  double left = 0;    // the label's left edge
  bool anchorEnd = false;  // the label ends at the line (near the right edge)
};

// One spot per wish, in the same order. A label starts just right of its line
// or, where it would pass maxX, ends just left of it. A line runs from its
// label's row down to the panel, so labels in the rows below keep clear of it.
std::vector<LabelSpot> PlaceLabels(const std::vector<LabelWish>& wishes, double minX, double maxX, int rows);

}  // namespace ormex::tool
