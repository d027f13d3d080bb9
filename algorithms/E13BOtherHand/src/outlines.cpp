// The fourteen E-13B outlines, drawn on the 0.013-in grid from the published shapes.
//
// Each row lists boxes in grid squares: x from the character's left edge, y from its top edge,
// 9 squares high. Boxes that meet overlap by a whole stroke (a bar runs across the strokes it
// joins), so a union with no seams inside it is what the hands thicken and thin. Beside each
// character, the ink height of its columns read from the right edge (squares of ink in the
// column), which is what the magnetic head sees.

#include <array>

#include "e13b_other_hand/other_hand.h"

namespace e13b_other_hand {
namespace {

struct GridBox {
  double x0, y0, x1, y1;
};

struct GridOutline {
  char code;
  int width;  // squares
  std::array<GridBox, 8> boxes;
  int count;
};

constexpr std::array<GridOutline, 14> kOutlines = {{
    // 0: a ring, sides one square. From the right: 9 | 2 2 2 2 | 9.
    {'0', 7, {{{0, 0, 7, 1}, {0, 8, 7, 9}, {0, 0, 1, 9}, {6, 0, 7, 9}}}, 4},
    // 1: a stem two squares wide with a heavy foot running right. From the right: 4 4 | 9 9.
    {'1', 4, {{{0, 0, 2, 9}, {0, 5, 4, 9}}}, 2},
    // 2: upper stroke at the right, lower at the left. From the right: 6 | 3 3 | 6.
    {'2', 4, {{{0, 0, 4, 1}, {3, 0, 4, 5}, {0, 4, 4, 5}, {0, 4, 1, 9}, {0, 8, 4, 9}}}, 5},
    // 3: three bars, the lower half of the right stroke heavy. From the right: 5 | 9 | 3.5 x3.
    {'3', 5, {{{0, 0, 5, 1}, {0, 4, 5, 5}, {0, 7.5, 5, 9}, {3, 0, 4, 9}, {3, 4, 5, 9}}}, 5},
    // 4: upper left stroke and lower right stem, two squares each, a crossbar.
    // From the right: 7 7 | 1 1 | 6 6.
    {'4', 6, {{{0, 0, 2, 6}, {4, 2, 6, 9}, {0, 5, 6, 6}}}, 3},
    // 5: upper stroke at the left, lower at the right. From the right: 6 | 3 3 3 | 6.
    {'5', 5, {{{0, 0, 5, 1}, {0, 0, 1, 5}, {0, 4, 5, 5}, {4, 4, 5, 9}, {0, 8, 5, 9}}}, 5},
    // 6: full left stroke, a short heavy top arm, a lower bowl.
    // From the right: 5 | 2 | 3.5 3.5 3.5 | 9.
    {'6', 6, {{{0, 0, 1, 9}, {0, 0, 4, 1.5}, {0, 4, 6, 5}, {0, 8, 6, 9}, {5, 4, 6, 9}}}, 5},
    // 7: a heavy top bar, the upper right stroke, a step to the lower stem.
    // From the right: 4 | 2.5 | 7.5 | 1.5 1.5.
    {'7', 5, {{{0, 0, 5, 1.5}, {4, 0, 5, 4}, {2, 3, 5, 4}, {2, 3, 3, 9}}}, 4},
    // 8: a narrow upper loop on a wider, heavier lower one. From the right: 5 | 9 | 3 3 3 | 9 | 5.
    {'8', 7,
     {{{1, 0, 6, 1}, {1, 0, 2, 5}, {5, 0, 6, 5}, {0, 4, 7, 5}, {0, 4, 2, 9}, {5, 4, 7, 9},
       {0, 8, 7, 9}}},
     7},
    // 9: an upper loop on a full right stem two squares wide. From the right: 9 9 | 2 2 2 | 5.
    {'9', 6, {{{4, 0, 6, 9}, {0, 0, 6, 1}, {0, 4, 6, 5}, {0, 0, 1, 5}}}, 4},
    // Transit: two squares at the right, a full bar at the left. From the right: 6 6 6 | 0 0 | 9 9.
    {'T', 7, {{{0, 0, 2, 9}, {4, 0, 7, 3}, {4, 6, 7, 9}}}, 3},
    // Dash: three bars of the same height, one, two and two squares wide.
    // From the right: 5 | 0 | 5 5 | 0 | 5 5.
    {'D', 7, {{{6, 2, 7, 7}, {3, 2, 5, 7}, {0, 2, 2, 7}}}, 3},
    // Amount: a bar two squares wide, a thin bar, two blocks at the left.
    // From the right: 7 7 | 0 | 7 | 0 | 5 5.
    {'A', 7, {{{5, 1, 7, 8}, {3, 1, 4, 8}, {0, 1, 2, 3.5}, {0, 5.5, 2, 8}}}, 4},
    // On-us: a block in the upper half at the right, two full thin bars at the left.
    // From the right: 4 4 4 | 0 | 9 | 0 | 9.
    {'O', 7, {{{4, 0, 7, 4}, {2, 0, 3, 9}, {0, 0, 1, 9}}}, 3},
}};

}  // namespace

std::optional<Outline> NominalOutline(char code) {
  if (code == '-') code = 'D';
  for (const GridOutline& g : kOutlines) {
    if (g.code != code) continue;
    Outline out;
    out.code = g.code;
    out.width_in = g.width * kSquareIn;
    for (int i = 0; i < g.count; ++i) {
      const GridBox& b = g.boxes[static_cast<std::size_t>(i)];
      out.boxes.push_back(
          {b.x0 * kSquareIn, b.y0 * kSquareIn, b.x1 * kSquareIn, b.y1 * kSquareIn});
    }
    return out;
  }
  return std::nullopt;
}

std::string_view HandName(Hand hand) {
  switch (hand) {
    case Hand::kBlock: return "block";
    case Hand::kRound: return "round";
    case Hand::kHeavy: return "heavy";
    case Hand::kSplit: return "split";
  }
  return "?";
}

double HandEdgeOffsetIn(Hand hand) {
  switch (hand) {
    case Hand::kRound: return -0.001;
    case Hand::kHeavy: return 0.001;
    case Hand::kBlock:
    case Hand::kSplit: return 0.0;
  }
  return 0.0;
}

Variation Variation::None() {
  Variation v;
  v.share = 0.0;
  v.edge_offset = v.irregular_edges = v.voids = v.spots = v.spacing = v.skew = false;
  v.signal_level = v.waveform_noise = v.image_noise = false;
  return v;
}

}  // namespace e13b_other_hand
