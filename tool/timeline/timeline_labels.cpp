// SPDX-License-Identifier: LGPL-2.1-or-later
#include "timeline_labels.h"

#include <algorithm>

namespace ormex::tool {
namespace {

constexpr double kBeside = 3;  // between a line and its label
constexpr double kApart = 6;   // between two labels, or a label and a line

struct Placed {
  int row;
  double left, right, line;
};

}  // namespace

double TextWidth(const std::string& text, double size) {
  double em = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // UTF-8 continuation byte
    if (c == ' ' || c == '.' || c == ',' || c == ':' || c == ';' || c == 'i' || c == 'j' || c == 'l' ||
        c == 'I' || c == '|' || c == '\'')
      em += 0.34;
    else if (c == 'f' || c == 't' || c == 'r' || c == '-' || c == '(' || c == ')')
      em += 0.45;
    else if (c == 'm' || c == 'w' || c == 'M' || c == 'W' || c == '+' || c >= 0x80)
      em += 0.9;
    else if (c >= 'A' && c <= 'Z')
      em += 0.76;
    else
      em += 0.66;
  }
  return em * size;
}

std::vector<LabelSpot> PlaceLabels(const std::vector<LabelWish>& wishes, double minX, double maxX, int rows) {
  std::vector<LabelSpot> spots(wishes.size());
  std::vector<size_t> order;
  for (size_t i = 0; i < wishes.size(); ++i) {
    const LabelWish& w = wishes[i];
    spots[i].anchorEnd = w.x + kBeside + w.width > maxX && w.x - kBeside - w.width >= minX;
    spots[i].left = spots[i].anchorEnd ? w.x - kBeside - w.width : w.x + kBeside;
    order.push_back(i);
  }
  // A label must sit above the lines it spans, so those labels go first:
  // the ones that end at their line from the left, the others from the right.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (spots[a].anchorEnd != spots[b].anchorEnd) return spots[a].anchorEnd;
    return spots[a].anchorEnd ? wishes[a].x < wishes[b].x : wishes[a].x > wishes[b].x;
  });
  std::vector<Placed> placed;
  for (size_t i : order) {
    const LabelWish& w = wishes[i];
    double left = spots[i].left, right = left + w.width;
    for (int row = 0; row < rows && spots[i].row < 0; ++row) {
      bool clear = true;
      for (const Placed& p : placed) {
        // Another label in this row; a line from a row above through this
        // label; this line through a label in a row below.
        if (p.row == row && left < p.right + kApart && p.left < right + kApart) clear = false;
        if (p.row > row && p.line > left - kApart && p.line < right + kApart) clear = false;
        if (p.row < row && w.x > p.left - kApart && w.x < p.right + kApart) clear = false;
        if (!clear) break;
      }
      if (!clear) continue;
      spots[i].row = row;
      placed.push_back(Placed{row, left, right, w.x});
    }
  }
  return spots;
}

}  // namespace ormex::tool
