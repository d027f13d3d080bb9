// What the E-13B characters must look like, written apart from the drawing: each character's ink
// height in every 0.013-in column, right to left (the order a read head meets them), and the
// rows its ink spans. Widths run from 4 columns ("1", "2") to 7; every glyph is 9 rows high but
// the dash, whose bars stand across the middle (rows 2 to 7). Horizontal bars are one square
// (0.013 in) thick; "1", "3" and "8" are bold at the bottom; the "6" has a closed bowl and a top
// arm that turns down in a hook; the "4"'s crossbar is a common bar.
#pragma once

#include <array>
#include <vector>

namespace e13b_third_hand::testing {

struct GlyphColumns {
  char code;
  std::vector<int> heights;  // squares of ink per column, right to left
  int bottom, top;           // rows spanned by the ink, squares from the character's bottom
};

inline const std::array<GlyphColumns, 14>& ExpectedGlyphs() {
  static const std::array<GlyphColumns, 14> kGlyphs = {{
      {'0', {9, 2, 2, 2, 2, 2, 9}, 0, 9},
      {'1', {3, 3, 9, 9}, 0, 9},
      {'2', {6, 3, 3, 6}, 0, 9},
      {'3', {5, 9, 3, 3, 3}, 0, 9},
      {'4', {9, 9, 1, 1, 6, 6}, 0, 9},
      {'5', {6, 3, 3, 3, 6}, 0, 9},
      {'6', {5, 2, 5, 3, 3, 9}, 0, 9},
      {'7', {4, 1, 9, 1, 3}, 0, 9},
      {'8', {5, 9, 3, 3, 3, 9, 5}, 0, 9},
      {'9', {9, 9, 2, 2, 2, 5}, 0, 9},
      {'T', {6, 6, 6, 0, 0, 9, 9}, 0, 9},
      {'A', {4, 4, 0, 9, 0, 4, 4}, 0, 9},
      {'O', {4, 4, 4, 0, 9, 0, 9}, 0, 9},
      {'D', {5, 0, 5, 5, 0, 5, 5}, 2, 7},
  }};
  return kGlyphs;
}

// The edges a head meets in a character: where the column height changes, in squares from the
// character's right edge, with the sign of the change (+1 more ink, -1 less).
struct ExpectedEdge {
  int at;
  int change;
};
inline std::vector<ExpectedEdge> EdgesOf(const GlyphColumns& g) {
  std::vector<ExpectedEdge> edges;
  int previous = 0;
  for (std::size_t i = 0; i <= g.heights.size(); ++i) {
    const int h = i < g.heights.size() ? g.heights[i] : 0;
    if (h != previous) edges.push_back({static_cast<int>(i), h - previous});
    previous = h;
  }
  return edges;
}

// The edges a single-gap head must find in each printed character, as slots of 0.013 in from its
// first (right) edge, signed by polarity (+ more ink, - less): every slot a clean character may
// show, and the slots it must show (by magnitude). Written from the waveform signatures of the
// E-13B print, apart from the column table above, so the two check each other.
struct EdgeSignature {
  char code;
  std::vector<int> may;   // signed slots, 0 (the first edge, always positive) included
  std::vector<int> must;  // slot magnitudes
};
inline const std::array<EdgeSignature, 14>& ExpectedSignatures() {
  static const std::array<EdgeSignature, 14> kSignatures = {{
      {'0', {0, -1, 6, -7}, {1, 6, 7}},
      {'1', {0, 2, -4, -3}, {2, 4}},
      {'2', {0, -1, 3, -4}, {1, 3, 4}},
      {'3', {0, 1, -2, -5}, {1, 2, 5}},
      {'4', {0, -2, 4, -6}, {2, 4, 6}},
      {'5', {0, -1, 4, -5}, {1, 4, 5}},
      {'6', {0, -6, 5, 2, -1, -3}, {2, 5, 6}},
      {'7', {0, -1, 2, -3, -5, 4}, {1, 2, 3, 5}},
      {'8', {0, 1, -2, 5, -7, -6}, {1, 2, 5, 7}},
      {'9', {0, -2, 5, -6, -1}, {2, 5, 6}},
      {'T', {0, -3, 5, -7}, {3, 5, 7}},
      {'A', {0, -2, 3, -4, 5, -7}, {2, 3, 4, 5, 7}},
      {'O', {0, -3, 4, -5, 6, -7}, {3, 4, 5, 6, 7}},
      {'D', {0, -1, 2, -4, 5, -7}, {1, 2, 4, 5, 7}},
  }};
  return kSignatures;
}

}  // namespace e13b_third_hand::testing
