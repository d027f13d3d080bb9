// A print variation of its own: bars split by a hairline void. A printer whose ink leaves a thin
// line of paper through a bar (a worn ribbon's crease, a toner gap) prints every bar two columns
// wide or more with a void down it from the bar's top to its bottom. Such a void is as narrow as
// the print limits' hairline, so it may be of any length, and it takes less than the combined
// share of a column's ink across the column: good print, which a reader must read as the
// character and never as two strokes.
//
// A bar here is a run of ink at the same heights in two or more neighbouring columns; the void
// lies at `at` of the bar's width from its right edge (0.5: down the middle) and runs the run's
// full height. Places are in grid squares from the character's right edge, heights in grid
// squares from its top, as in the drawing.
#pragma once

#include <cstddef>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "E13BDrawing/PrintLimits.h"

namespace e13b {

struct HairlineVoid {
  double x = 0;      // the void's right edge, grid squares from the character's right edge
  double width = 0;  // grid squares
  double top = 0;    // grid squares from the character's top
  double bottom = 0;
};

// The voids splitting every bar of `ch` two columns wide or more, `widthInch` wide (at most the
// hairline limit) at `at` (0 to 1) of each bar's width.
inline std::vector<HairlineVoid> SplitBars(const Character& ch,
                                           double widthInch = kPrintLimits.hairlineVoidInch,
                                           double at = 0.5) {
  std::vector<HairlineVoid> voids;
  const double width = widthInch / kGridInch;
  auto same = [](const Run& a, const Run& b) { return a.top == b.top && a.bottom == b.bottom; };
  for (int c = 0; c < ch.width; ++c) {
    for (const Run& run : ch.columns[static_cast<std::size_t>(c)]) {
      if (run.top >= run.bottom) continue;
      auto holds = [&](int column) {
        if (column < 0 || column >= ch.width) return false;
        for (const Run& r : ch.columns[static_cast<std::size_t>(column)])
          if (same(r, run)) return true;
        return false;
      };
      if (holds(c - 1)) continue;  // not the bar's first (right-hand) column
      int last = c;
      while (holds(last + 1)) ++last;
      if (last == c) continue;  // one column: a stroke, not a bar
      const double span = static_cast<double>(last - c + 1);
      voids.push_back({static_cast<double>(c) + at * (span - width), width, run.top, run.bottom});
    }
  }
  return voids;
}

// The ink of column `c` (0 at the right edge) at place x within it (0 to 1 of the column) once
// the voids are taken out: the column's extent less the heights of the voids over that place.
inline double ExtentWithVoids(const Character& ch, const std::vector<HairlineVoid>& voids, int c,
                              double x) {
  double extent = ch.Extent(c);
  const double at = static_cast<double>(c) + x;
  for (const HairlineVoid& v : voids)
    if (at >= v.x && at < v.x + v.width) extent -= v.bottom - v.top;
  return extent;
}

}  // namespace e13b
