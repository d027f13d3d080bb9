// The fourteen E-13B characters as they are printed: on a grid of 0.013-inch squares, nine squares
// (0.117 inch) high and four to seven wide, one character to each 0.125-inch place, placed by its
// right edge. A character is drawn column by column from its right edge (the order in which a
// read head moving right to left meets them): each column holds up to three vertical runs of
// ink, in grid squares from the character's top. kFont is the standard's coarse outline (its
// strokes on grid lines, its small roundings left out); kOutlineCount outlines in all, chosen by
// index, draw the characters as different printers' fonts do. What the generators add to an
// outline, stroke width, edge position, voids, spots, skew and the signal's strength, are the
// print's tolerances.
//
// The magnetic reader sees, for each column, the ink's vertical extent: every change of it at a
// grid line is an edge, rising where ink begins (the head meets the character's right edge first)
// and falling where it ends. Those edges are what the waveform readers name the characters by.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace e13b {

inline constexpr double kGridInch = 0.013;
inline constexpr double kHeightInch = 0.117;
inline constexpr double kPitchInch = 0.125;
inline constexpr int kRows = 9;
inline constexpr int kMaxColumns = 7;
inline constexpr int kMaxRuns = 3;
inline constexpr std::string_view kCharacters = "0123456789TDAO";

struct Run {
  double top = 0;     // grid squares from the character's top
  double bottom = 0;  // top == bottom: no ink
  constexpr double length() const { return bottom - top; }
};

struct Character {
  char code;
  int width;  // in grid columns
  std::array<std::array<Run, kMaxRuns>, kMaxColumns> columns;

  // The ink's vertical extent in column c (0 at the right edge), in grid squares.
  constexpr double Extent(int c) const {
    if (c < 0 || c >= kMaxColumns) return 0;
    double sum = 0;
    for (const Run& r : columns[static_cast<std::size_t>(c)]) sum += r.length();
    return sum;
  }
  // Whether the point x grid squares left of the right edge and y below the top is ink.
  constexpr bool Inked(double x, double y) const {
    if (x < 0 || x >= width) return false;
    for (const Run& r : columns[static_cast<std::size_t>(x)]) {
      if (r.top < r.bottom && y >= r.top && y < r.bottom) return true;
    }
    return false;
  }
};

// An edge of a character: at grid line `slot` (0 the right edge) the extent changes by `rise`.
struct Edge {
  int slot;
  double rise;
};

// The edges of a character in the order the head meets them (at most kMaxColumns + 1).
struct Edges {
  std::array<Edge, kMaxColumns + 1> at{};
  std::size_t count = 0;
};
constexpr Edges EdgesOf(const Character& ch) {
  Edges e;
  double previous = 0;
  for (int c = 0; c <= kMaxColumns; ++c) {
    const double extent = ch.Extent(c);
    if (extent != previous) e.at[e.count++] = Edge{c, extent - previous};
    previous = extent;
  }
  return e;
}

using R = Run;
// clang-format off
inline constexpr std::array<Character, 14> kFont{{
    // "0": two upright strokes a column wide, joined by the top and bottom bars.
    {'0', 7, {{{R{0, 9}}, {R{0, 1.5}, R{7.5, 9}}, {R{0, 1.5}, R{7.5, 9}}, {R{0, 1.5}, R{7.5, 9}},
               {R{0, 1.5}, R{7.5, 9}}, {R{0, 1.5}, R{7.5, 9}}, {R{0, 9}}}}},
    // "1": the foot to the right of the stem's lower half, the stem two columns wide.
    {'1', 4, {{{R{5, 9}}, {R{5, 9}}, {R{0, 9}}, {R{0, 9}}}}},
    // "2": the upper right stroke down to the middle, the three bars, the lower left stroke.
    {'2', 4, {{{R{0, 4.5}, R{7.5, 9}}, {R{0, 1.5}, R{3.5, 5}, R{7.5, 9}},
               {R{0, 1.5}, R{3.5, 5}, R{7.5, 9}}, {R{0, 1.5}, R{3.5, 9}}}}},
    // "3": the stem a column in from the right, its two bowls bulging beyond it, the middle bar
    // short of the left ends of the top and bottom ones.
    {'3', 5, {{{R{1, 3.25}, R{5.75, 8}}, {R{0, 9}}, {R{0, 1.8}, R{3.6, 5.4}, R{7.2, 9}},
               {R{0, 1.8}, R{3.6, 5.4}, R{7.2, 9}}, {R{0, 2.7}, R{6.3, 9}}}}},
    // "4": the short right stroke, the cross bar, the tall left stroke.
    {'4', 6, {{{R{3.6, 9}}, {R{3.6, 9}}, {R{5, 7.7}}, {R{5, 7.7}}, {R{0, 8.5}}, {R{0, 8.5}}}}},
    // "5": the lower right bowl, the three bars, the upper left stroke.
    {'5', 5, {{{R{3.2, 9}}, {R{0, 1.05}, R{3.2, 4.25}, R{7.95, 9}},
               {R{0, 1.05}, R{3.2, 4.25}, R{7.95, 9}}, {R{0, 1.05}, R{3.2, 4.25}, R{7.95, 9}},
               {R{0, 5}, R{7.95, 9}}}}},
    // "6": the lower right bowl, the hook's end at the top, the tall left stroke.
    {'6', 6, {{{R{5, 8.6}}, {R{4, 5}, R{7.6, 9}}, {R{0, 1}, R{4, 5}, R{7.6, 9}},
               {R{0, 1}, R{7.6, 9}}, {R{0, 1}, R{7.6, 9}}, {R{0.7, 9}}}}},
    // "7": the upper right stroke, the top bar, the stem with its foot.
    {'7', 5, {{{R{0, 4}}, {R{0, 1.35}, R{7.65, 9}}, {R{0, 9}}, {R{0, 2.25}}, {R{0, 3.15}}}}},
    // "8": the lower right bowl, the tall stroke, the three bars, the left strokes.
    {'8', 7, {{{R{5, 8.6}}, {R{0, 9}}, {R{0, 1.2}, R{3.9, 5.1}, R{7.8, 9}},
               {R{0, 1.2}, R{3.9, 5.1}, R{7.8, 9}}, {R{0, 1.2}, R{3.9, 5.1}, R{7.8, 9}},
               {R{0.3, 8.8}}, {R{0, 2.25}, R{5.85, 8.1}}}}},
    // "9": the tall right stroke two columns wide, the three bars, the upper left stroke.
    {'9', 6, {{{R{0, 9}}, {R{0, 9}}, {R{0, 1.35}, R{3.6, 4.95}, R{7.65, 9}},
               {R{0, 1.35}, R{3.6, 4.95}, R{7.65, 9}}, {R{0, 1.35}, R{3.6, 4.95}, R{7.65, 9}},
               {R{0, 6.3}}}}},
    // Transit: two squares on the right, the bar on the left.
    {'T', 7, {{{R{0.9, 3.15}, R{5.85, 8.1}}, {R{0.9, 3.15}, R{5.85, 8.1}},
               {R{0.9, 3.15}, R{5.85, 8.1}}, {}, {}, {R{1.35, 7.65}}, {R{1.35, 7.65}}}}},
    // Dash: three short bars about the middle.
    {'D', 7, {{{R{2.7, 6.3}}, {}, {R{2.7, 6.3}}, {R{2.7, 6.3}}, {}, {R{2.7, 6.3}},
               {R{2.7, 6.3}}}}},
    // Amount: the upper right bar, the middle stroke, the lower left bar.
    {'A', 7, {{{R{0, 3.8}}, {R{0, 3.8}}, {}, {R{0.9, 8.1}}, {}, {R{5.2, 9}}, {R{5.2, 9}}}}},
    // On-us: two squares on the right, the upper and the lower stroke on the left.
    {'O', 7, {{{R{2.25, 4.5}, R{6.75, 9}}, {R{2.25, 4.5}, R{6.75, 9}}, {R{2.25, 4.5}, R{6.75, 9}},
               {}, {R{0, 5.5}}, {}, {R{3.5, 9}}}}},
}};
// clang-format on

// Other printers' outlines of the same fourteen characters. Each keeps every edge on a grid line
// the readers' slot rules allow (below) and every character's width, but sets its own bar
// thicknesses, its own placing of the inner bars and bowls, rounds or squares its corners, and
// takes or leaves the edges a character may lack (the "1"'s stem step, the "6"'s and "9"'s inner
// falls, the "7"'s foot, the "8"'s left bowl): so the strengths of a character's edges stand in
// other proportions than in kFont. Outline 0 is kFont.
using Font = std::array<Character, 14>;
// clang-format off
inline constexpr Font kHeavyBarFont{{
    // Bars 1.8 squares thick, the "2"'s inner fall nearly gone, two-column stroke steps.
    {'0', 7, {{{R{0, 9}}, {R{0, 1.8}, R{7.2, 9}}, {R{0, 1.8}, R{7.2, 9}}, {R{0, 1.8}, R{7.2, 9}},
               {R{0, 1.8}, R{7.2, 9}}, {R{0, 1.8}, R{7.2, 9}}, {R{0, 9}}}}},
    {'1', 4, {{{R{5.5, 9}}, {R{5.5, 9}}, {R{0, 9}}, {R{0, 9}}}}},
    {'2', 4, {{{R{0, 4.2}, R{7.2, 9}}, {R{0, 1.8}, R{3.6, 5.4}, R{7.2, 9}},
               {R{0, 1.8}, R{3.6, 5.4}, R{7.2, 9}}, {R{0, 1.8}, R{3.6, 9}}}}},
    {'3', 5, {{{R{1.2, 3.4}, R{5.6, 7.8}}, {R{0, 9}}, {R{0, 1.5}, R{3.75, 5.25}, R{7.5, 9}},
               {R{0, 1.5}, R{3.75, 5.25}, R{7.5, 9}}, {R{0, 2.25}, R{6.75, 9}}}}},
    {'4', 6, {{{R{3.2, 9}}, {R{3.2, 9}}, {R{5.2, 7.2}}, {R{5.2, 7.2}}, {R{0, 8.2}}, {R{0, 8.2}}}}},
    {'5', 5, {{{R{3.4, 9}}, {R{0, 1.4}, R{3.4, 4.8}, R{7.6, 9}},
               {R{0, 1.4}, R{3.4, 4.8}, R{7.6, 9}}, {R{0, 1.4}, R{3.4, 4.8}, R{7.6, 9}},
               {R{0, 4.8}, R{7.6, 9}}}}},
    // The bowl's top bar as thick as its right side is tall: no fall at slot 1.
    {'6', 6, {{{R{4.75, 8.5}}, {R{3.5, 5.5}, R{7.25, 9}}, {R{0, 1.25}, R{3.5, 5.5}, R{7.25, 9}},
               {R{0, 1.25}, R{7.25, 9}}, {R{0, 1.25}, R{7.25, 9}}, {R{0.5, 9}}}}},
    // The foot runs to the stem's left edge: no rise at slot 4.
    {'7', 5, {{{R{0, 4.5}}, {R{0, 1.5}, R{7.5, 9}}, {R{0, 9}}, {R{0, 2.4}}, {R{0, 2.4}}}}},
    // The left stroke two columns wide, no fall at slot 6.
    {'8', 7, {{{R{4.8, 8.4}}, {R{0, 9}}, {R{0, 1.5}, R{3.75, 5.25}, R{7.5, 9}},
               {R{0, 1.5}, R{3.75, 5.25}, R{7.5, 9}}, {R{0, 1.5}, R{3.75, 5.25}, R{7.5, 9}},
               {R{0.4, 8.6}}, {R{0.4, 8.6}}}}},
    // The right stroke's second column rounded at the top: a small fall at slot 1.
    {'9', 6, {{{R{0, 9}}, {R{0.4, 9}}, {R{0, 1.5}, R{3.75, 5.25}, R{7.5, 9}},
               {R{0, 1.5}, R{3.75, 5.25}, R{7.5, 9}}, {R{0, 1.5}, R{3.75, 5.25}, R{7.5, 9}},
               {R{0, 6.0}}}}},
    {'T', 7, {{{R{0.7, 3.2}, R{5.8, 8.3}}, {R{0.7, 3.2}, R{5.8, 8.3}},
               {R{0.7, 3.2}, R{5.8, 8.3}}, {}, {}, {R{1.1, 7.9}}, {R{1.1, 7.9}}}}},
    {'D', 7, {{{R{2.5, 6.5}}, {}, {R{2.5, 6.5}}, {R{2.5, 6.5}}, {}, {R{2.5, 6.5}},
               {R{2.5, 6.5}}}}},
    {'A', 7, {{{R{0, 4.0}}, {R{0, 4.0}}, {}, {R{0.7, 8.3}}, {}, {R{5.0, 9}}, {R{5.0, 9}}}}},
    {'O', 7, {{{R{2.0, 4.5}, R{6.5, 9}}, {R{2.0, 4.5}, R{6.5, 9}}, {R{2.0, 4.5}, R{6.5, 9}},
               {}, {R{0, 5.8}}, {}, {R{3.2, 9}}}}},
}};

inline constexpr Font kLightBarFont{{
    // Bars 1.1 squares thick, the middle bars set lower, the "2"'s inner fall stronger than its
    // rise at slot 3.
    {'0', 7, {{{R{0, 9}}, {R{0, 1.1}, R{7.9, 9}}, {R{0, 1.1}, R{7.9, 9}}, {R{0, 1.1}, R{7.9, 9}},
               {R{0, 1.1}, R{7.9, 9}}, {R{0, 1.1}, R{7.9, 9}}, {R{0, 9}}}}},
    // The stem's right column full height, its left column stopping short of the foot line.
    {'1', 4, {{{R{4.5, 9}}, {R{4.5, 9}}, {R{0, 9}}, {R{0, 6.5}}}}},
    {'2', 4, {{{R{0, 5.1}, R{7.6, 9}}, {R{0, 1.1}, R{4.0, 5.1}, R{7.9, 9}},
               {R{0, 1.1}, R{4.0, 5.1}, R{7.9, 9}}, {R{0, 1.1}, R{4.0, 9}}}}},
    {'3', 5, {{{R{0.8, 3.6}, R{5.4, 8.2}}, {R{0, 9}}, {R{0, 1.2}, R{3.9, 5.1}, R{7.8, 9}},
               {R{0, 1.2}, R{3.9, 5.1}, R{7.8, 9}}, {R{0, 1.8}, R{7.2, 9}}}}},
    {'4', 6, {{{R{4.0, 9}}, {R{4.0, 9}}, {R{4.8, 7.8}}, {R{4.8, 7.8}}, {R{0, 8.8}}, {R{0, 8.8}}}}},
    {'5', 5, {{{R{3.0, 9}}, {R{0, 1.2}, R{3.0, 4.2}, R{7.8, 9}},
               {R{0, 1.2}, R{3.0, 4.2}, R{7.8, 9}}, {R{0, 1.2}, R{3.0, 4.2}, R{7.8, 9}},
               {R{0, 4.2}, R{7.8, 9}}}}},
    // The bowl's middle bar runs on to the left stroke: no fall at slot 3.
    {'6', 6, {{{R{5.2, 8.8}}, {R{4.2, 5.2}, R{7.9, 9}}, {R{0, 1.1}, R{4.2, 5.2}, R{7.9, 9}},
               {R{0, 1.1}, R{4.2, 5.2}, R{7.9, 9}}, {R{0, 1.1}, R{4.2, 5.2}, R{7.9, 9}},
               {R{0.5, 9}}}}},
    {'7', 5, {{{R{0, 3.6}}, {R{0, 1.2}, R{7.8, 9}}, {R{0, 9}}, {R{0, 1.6}}, {R{0, 2.8}}}}},
    {'8', 7, {{{R{5.2, 8.8}}, {R{0, 9}}, {R{0, 1.1}, R{3.95, 5.05}, R{7.9, 9}},
               {R{0, 1.1}, R{3.95, 5.05}, R{7.9, 9}}, {R{0, 1.1}, R{3.95, 5.05}, R{7.9, 9}},
               {R{0.5, 8.5}}, {R{0.2, 3.4}, R{5.4, 8.6}}}}},
    {'9', 6, {{{R{0, 9}}, {R{0, 9}}, {R{0, 1.1}, R{3.9, 5.0}, R{7.9, 9}},
               {R{0, 1.1}, R{3.9, 5.0}, R{7.9, 9}}, {R{0, 1.1}, R{3.9, 5.0}, R{7.9, 9}},
               {R{0, 5.0}}}}},
    {'T', 7, {{{R{1.0, 3.0}, R{6.0, 8.0}}, {R{1.0, 3.0}, R{6.0, 8.0}},
               {R{1.0, 3.0}, R{6.0, 8.0}}, {}, {}, {R{1.5, 7.5}}, {R{1.5, 7.5}}}}},
    {'D', 7, {{{R{2.9, 6.1}}, {}, {R{2.9, 6.1}}, {R{2.9, 6.1}}, {}, {R{2.9, 6.1}},
               {R{2.9, 6.1}}}}},
    {'A', 7, {{{R{0, 3.5}}, {R{0, 3.5}}, {}, {R{1.1, 7.9}}, {}, {R{5.5, 9}}, {R{5.5, 9}}}}},
    {'O', 7, {{{R{2.5, 4.5}, R{7.0, 9}}, {R{2.5, 4.5}, R{7.0, 9}}, {R{2.5, 4.5}, R{7.0, 9}},
               {}, {R{0, 5.2}}, {}, {R{3.8, 9}}}}},
}};

inline constexpr Font kRoundedFont{{
    // Rounded corners (the upright strokes short of the bars' outer edges), uneven bars, the
    // inner bars set higher.
    {'0', 7, {{{R{0.4, 8.6}}, {R{0, 1.3}, R{7.3, 9}}, {R{0, 1.3}, R{7.3, 9}}, {R{0, 1.3}, R{7.3, 9}},
               {R{0, 1.3}, R{7.3, 9}}, {R{0, 1.3}, R{7.3, 9}}, {R{0.4, 8.6}}}}},
    {'1', 4, {{{R{6.0, 9}}, {R{6.0, 9}}, {R{0, 9}}, {R{0.8, 9}}}}},
    {'2', 4, {{{R{0, 4.8}, R{7.6, 9}}, {R{0, 1.4}, R{3.8, 5.2}, R{7.6, 9}},
               {R{0, 1.4}, R{3.8, 5.2}, R{7.6, 9}}, {R{0, 1.4}, R{3.8, 9}}}}},
    {'3', 5, {{{R{1.5, 3.0}, R{6.0, 7.5}}, {R{0, 9}}, {R{0, 2.0}, R{3.5, 5.5}, R{7.0, 9}},
               {R{0, 2.0}, R{3.5, 5.5}, R{7.0, 9}}, {R{0, 3.0}, R{6.0, 9}}}}},
    {'4', 6, {{{R{3.4, 9}}, {R{3.4, 9}}, {R{5.3, 7.5}}, {R{5.3, 7.5}}, {R{0, 7.9}}, {R{0, 7.9}}}}},
    {'5', 5, {{{R{3.6, 8.6}}, {R{0, 1.25}, R{3.6, 4.85}, R{7.75, 9}},
               {R{0, 1.25}, R{3.6, 4.85}, R{7.75, 9}}, {R{0, 1.25}, R{3.6, 4.85}, R{7.75, 9}},
               {R{0, 5.2}, R{7.75, 9}}}}},
    {'6', 6, {{{R{4.6, 8.5}}, {R{3.8, 5.2}, R{7.6, 9}}, {R{0, 1.3}, R{3.8, 5.2}, R{7.6, 9}},
               {R{0, 1.3}, R{7.6, 9}}, {R{0, 1.3}, R{7.6, 9}}, {R{0.9, 9}}}}},
    {'7', 5, {{{R{0, 4.2}}, {R{0, 1.3}, R{7.7, 9}}, {R{0, 9}}, {R{0, 2.0}}, {R{0, 3.6}}}}},
    {'8', 7, {{{R{4.6, 8.2}}, {R{0, 9}}, {R{0, 1.3}, R{3.85, 5.15}, R{7.7, 9}},
               {R{0, 1.3}, R{3.85, 5.15}, R{7.7, 9}}, {R{0, 1.3}, R{3.85, 5.15}, R{7.7, 9}},
               {R{0.3, 8.7}}, {R{0.8, 3.6}, R{5.2, 8.0}}}}},
    {'9', 6, {{{R{0, 9}}, {R{0, 8.4}}, {R{0, 1.3}, R{3.5, 4.8}, R{7.7, 9}},
               {R{0, 1.3}, R{3.5, 4.8}, R{7.7, 9}}, {R{0, 1.3}, R{3.5, 4.8}, R{7.7, 9}},
               {R{0.3, 5.8}}}}},
    {'T', 7, {{{R{0.8, 3.3}, R{5.7, 8.2}}, {R{0.8, 3.3}, R{5.7, 8.2}},
               {R{0.8, 3.3}, R{5.7, 8.2}}, {}, {}, {R{1.2, 7.8}}, {R{1.2, 7.8}}}}},
    {'D', 7, {{{R{2.8, 6.2}}, {}, {R{2.6, 6.4}}, {R{2.6, 6.4}}, {}, {R{2.7, 6.3}},
               {R{2.7, 6.3}}}}},
    {'A', 7, {{{R{0.2, 3.9}}, {R{0.2, 3.9}}, {}, {R{0.9, 8.1}}, {}, {R{5.1, 8.8}}, {R{5.1, 8.8}}}}},
    {'O', 7, {{{R{2.2, 4.6}, R{6.6, 9}}, {R{2.2, 4.6}, R{6.6, 9}}, {R{2.2, 4.6}, R{6.6, 9}},
               {}, {R{0.2, 5.6}}, {}, {R{3.4, 8.8}}}}},
}};
// clang-format on

// The outlines by index: 0 is kFont, the project's own drawing; the others are the fonts above.
inline constexpr int kOutlineCount = 4;
inline constexpr std::array<std::string_view, kOutlineCount> kOutlineNames{"standard", "heavy-bar", "light-bar",
                                                                           "rounded"};
constexpr const Font& OutlineFont(int outline) {
  switch (outline) {
    case 1: return kHeavyBarFont;
    case 2: return kLightBarFont;
    case 3: return kRoundedFont;
    default: return kFont;
  }
}

// What the magnetic readers know of each character's edges: the signed slots an edge other than
// the first (the rise at slot 0) may lie on, and the slots that must hold one (0 ends a list).
struct SlotRule {
  char code;
  std::array<int, 5> allowed;
  std::array<int, 5> required;
};
inline constexpr std::array<SlotRule, 14> kSlotRules{{
    {'0', {-1, 6, -7}, {1, 6, 7}},          {'1', {2, -4, -3}, {2, 4}},
    {'2', {-1, 3, -4}, {1, 3, 4}},          {'3', {1, -2, -5}, {1, 2, 5}},
    {'4', {-2, 4, -6}, {2, 4, 6}},          {'5', {-1, 4, -5}, {1, 4, 5}},
    {'6', {-6, 5, 2, -1, -3}, {2, 5, 6}},   {'7', {-1, 2, -3, -5, 4}, {1, 2, 3, 5}},
    {'8', {1, -2, 5, -7, -6}, {1, 2, 5, 7}}, {'9', {-2, 5, -6, -1}, {2, 5, 6}},
    {'T', {-3, 5, -7}, {3, 5, 7}},          {'D', {-1, 2, -4, 5, -7}, {1, 2, 4, 5, 7}},
    {'A', {-2, 3, -4, 5, -7}, {2, 3, 4, 5, 7}}, {'O', {-3, 4, -5, 6, -7}, {3, 4, 5, 6, 7}},
}};

constexpr const SlotRule* RuleOf(char code) {
  for (const SlotRule& r : kSlotRules) {
    if (r.code == code) return &r;
  }
  return nullptr;
}

// The character `code` of outline `outline` (0 to kOutlineCount - 1; any other index is outline
// 0); null for a code not in the font.
constexpr const Character* Find(char code, int outline) {
  for (const Character& ch : OutlineFont(outline)) {
    if (ch.code == code) return &ch;
  }
  return nullptr;
}
constexpr const Character* Find(char code) { return Find(code, 0); }

}  // namespace e13b
