// The fourteen E-13B characters as unions of bars on the 0.013-in grid.
//
// Every character is 9 squares (0.117 in) high; the widths run from 4 squares ("1", "2") to 7
// ("0", "8" and the four symbols). Bars are given in squares, x leftwards from the character's
// right edge (the edge a read head meets first), y upwards from its bottom. Beside each glyph its
// ink heights per square column, right to left, which is what a magnetic head sums.
#include <array>

#include "internal.h"

namespace e13b_third_hand::internal {
namespace {

// "0": a ring, 1-square sides, 1-square top and bottom.                 heights 9 2 2 2 2 2 9
constexpr std::array<Bar, 4> k0 = {{{0, 1, 0, 9}, {6, 7, 0, 9}, {1, 6, 0, 1}, {1, 6, 8, 9}}};
// "1": a 2-square stem with a heavy foot to its right.                  heights 3 3 9 9
constexpr std::array<Bar, 2> k1 = {{{2, 4, 0, 9}, {0, 2, 0, 3}}};
// "2": right limb above the middle, left limb below it, three bars.     heights 6 3 3 6
constexpr std::array<Bar, 5> k2 = {
    {{0, 4, 8, 9}, {0, 1, 4, 8}, {0, 4, 4, 5}, {3, 4, 1, 4}, {0, 4, 0, 1}}};
// "3": a full spine, the lower bowl a square wider, three bars.         heights 5 9 3 3 3
constexpr std::array<Bar, 5> k3 = {
    {{1, 2, 0, 9}, {0, 1, 0, 5}, {2, 5, 8, 9}, {2, 5, 4, 5}, {2, 5, 0, 1}}};
// "4": a 2-square stem, a 2-square upper left limb, a crossbar of the common bar width.
//                                                                        heights 9 9 1 1 6 6
constexpr std::array<Bar, 3> k4 = {{{0, 2, 0, 9}, {2, 4, 3, 4}, {4, 6, 3, 9}}};
// "5": "2" turned over, a square wider.                                 heights 6 3 3 3 6
constexpr std::array<Bar, 5> k5 = {
    {{0, 5, 8, 9}, {4, 5, 4, 8}, {0, 5, 4, 5}, {0, 1, 1, 4}, {0, 5, 0, 1}}};
// "6": a full left side, a closed bowl low on the right, and a top arm from the left side that
// stops short of the right side and turns down in a hook.              heights 5 2 5 3 3 9
constexpr std::array<Bar, 6> k6 = {
    {{5, 6, 0, 9}, {0, 5, 0, 1}, {0, 1, 1, 5}, {1, 5, 4, 5}, {2, 5, 8, 9}, {2, 3, 6, 8}}};
// "7": a top bar, a short right limb, a full stem in the middle, a short left limb.
//                                                                        heights 4 1 9 1 3
constexpr std::array<Bar, 4> k7 = {{{0, 5, 8, 9}, {0, 1, 5, 8}, {2, 3, 0, 8}, {4, 5, 6, 8}}};
// "8": a narrow upper loop over a lower loop a square wider on each side (its bold bottom).
//                                                                        heights 5 9 3 3 3 9 5
constexpr std::array<Bar, 7> k8 = {{{1, 2, 0, 9},
                                    {0, 1, 0, 5},
                                    {2, 5, 8, 9},
                                    {2, 5, 4, 5},
                                    {2, 5, 0, 1},
                                    {5, 6, 0, 9},
                                    {6, 7, 0, 5}}};
// "9": a 2-square right side, the bowl above the middle.                heights 9 9 2 2 2 5
constexpr std::array<Bar, 4> k9 = {{{0, 2, 0, 9}, {2, 6, 8, 9}, {2, 6, 4, 5}, {5, 6, 5, 8}}};
// Transit: a 2-square bar on the left, two 3-square blocks on the right. heights 6 6 6 0 0 9 9
constexpr std::array<Bar, 3> kTransit = {{{0, 3, 0, 3}, {0, 3, 6, 9}, {5, 7, 0, 9}}};
// Amount: a thin full bar in the middle, a block low on the right and one high on the left.
//                                                                        heights 4 4 0 9 0 4 4
constexpr std::array<Bar, 3> kAmount = {{{0, 2, 0, 4}, {3, 4, 0, 9}, {5, 7, 5, 9}}};
// On-us: two thin bars on the left, a 3-square block low on the right. The print makes this
// symbol lower than the digits by an amount not known here; its bars stand full height.
//                                                                        heights 4 4 4 0 9 0 9
constexpr std::array<Bar, 3> kOnUs = {{{0, 3, 0, 4}, {4, 5, 0, 9}, {6, 7, 0, 9}}};
// Dash: three bars of one height across the middle, 1, 2 and 2 squares wide.
//                                                                        heights 5 0 5 5 0 5 5
constexpr std::array<Bar, 3> kDash = {{{0, 1, 2, 7}, {2, 4, 2, 7}, {5, 7, 2, 7}}};

constexpr std::array<Glyph, 14> kGlyphs = {{
    {'0', 7, k0},
    {'1', 4, k1},
    {'2', 4, k2},
    {'3', 5, k3},
    {'4', 6, k4},
    {'5', 5, k5},
    {'6', 6, k6},
    {'7', 5, k7},
    {'8', 7, k8},
    {'9', 6, k9},
    {'T', 7, kTransit},
    {'A', 7, kAmount},
    {'O', 7, kOnUs},
    {'D', 7, kDash},
}};

}  // namespace

const Glyph* FindGlyph(char code) {
  for (const Glyph& g : kGlyphs) {
    if (g.code == code) return &g;
  }
  return nullptr;
}

int GlyphIndex(char code) {
  for (std::size_t i = 0; i < kGlyphs.size(); ++i) {
    if (kGlyphs[i].code == code) return static_cast<int>(i);
  }
  return -1;
}

int CodeOf(char c) {
  if (c == ' ') return 0;
  if (c == '-') return 'D';
  if ((c >= '0' && c <= '9') || c == 'T' || c == 'A' || c == 'O' || c == 'D') return c;
  return -1;
}

}  // namespace e13b_third_hand::internal
