// Variants of an outline for training: the same characters with their inner bars and bowls
// thicker or thinner and set higher or lower, and the corners of the outer strokes squared or
// rounded off, as another printer's drawing of the same outline might have them. A reader learnt
// from a few outlines and their variants meets print it has not seen with less surprise than one
// learnt from the outlines alone.
//
// A variant keeps every character's width, its empty columns and the runs of each column in
// their order: the heights at which runs begin and end move, and now and then an inner bar is
// carried on across the next column's gap (ExtendBars). Every run end at one height of a
// character moves together (a bar's edge is one edge across its columns), each height by its own
// amount within `reach` grid squares either way; an outer end (the character's top or bottom) of
// the first or last column may be cut back by up to `reach`, the way a rounded corner is. No run
// or gap between runs is left shorter than `kLeastRun` squares, so no bar or gap of the outline
// disappears.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "E13BDrawing/PrintLimits.h"

namespace e13b {

// The shortest run or gap a variant leaves: the thinnest bar the print limits allow (0.011 inch,
// 0.85 squares).
inline constexpr double kLeastRun = kPrintLimits.minHorizontalBarInch / kGridInch;

// The chance that a variant carries an inner bar on into the next column (ExtendBars).
inline constexpr double kExtendChance = 0.2;

namespace variant_detail {
// splitmix64: a variant is a pure function of its seed.
inline std::uint64_t Next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
inline double Uniform(std::uint64_t& state, double lo, double hi) {
  return lo + (hi - lo) * static_cast<double>(Next(state) >> 11) / 9007199254740992.0;
}

inline bool Sound(const Character& ch) {
  for (int c = 0; c < ch.width; ++c) {
    bool first = true;
    double last = 0;
    for (const Run& r : ch.columns[static_cast<std::size_t>(c)]) {
      if (r.top == r.bottom) continue;
      if (r.top < 0 || r.bottom > kRows || r.length() < kLeastRun) return false;
      if (!first && r.top - last < kLeastRun) return false;
      first = false;
      last = r.bottom;
    }
  }
  return true;
}
}  // namespace variant_detail

// Carries `bar` into column n when it lies in a gap of that column with room for a run or the
// column's end on either side; false (and nothing changed) otherwise. Only into columns that hold
// ink (the pieces of a symbol stay apart) and never into a column with three runs; into the
// character's first or last column only with `sides`.
inline bool CarryInto(Character& ch, int n, const Run& bar, bool sides = true) {
  if (n < 0 || n >= ch.width || (!sides && (n == 0 || n == ch.width - 1))) return false;
  auto& runs = ch.columns[static_cast<std::size_t>(n)];
  double above = 0, below = kRows;
  int used = 0;
  bool inked = false;
  for (const Run& r : runs) {
    if (r.top >= r.bottom) continue;
    ++used;
    if (r.bottom <= bar.top) above = std::max(above, r.bottom);
    else if (r.top >= bar.bottom) below = std::min(below, r.top);
    else inked = true;
  }
  if (inked || used == 0 || used == kMaxRuns) return false;
  if (bar.top - above < kLeastRun && above > 0) return false;
  if (below - bar.bottom < kLeastRun && below < kRows) return false;
  if (above == 0 && bar.top < kLeastRun) return false;
  if (below == kRows && kRows - bar.bottom < kLeastRun) return false;
  // Insert in order, top first.
  std::array<Run, kMaxRuns> sorted{};
  std::size_t k = 0;
  bool placed = false;
  for (const Run& r : runs) {
    if (r.top >= r.bottom) continue;
    if (!placed && r.top > bar.top) {
      sorted[k++] = bar;
      placed = true;
    }
    sorted[k++] = r;
  }
  if (!placed) sorted[k++] = bar;
  runs = sorted;
  return true;
}

inline bool InnerBar(const Run& r) { return r.top < r.bottom && r.top > 0 && r.bottom < kRows; }

// An inner bar (a run that touches neither the top nor the bottom) carried on across the gap of
// the next column, and at even odds the next, as far as the gap lasts: a bowl's or a middle bar
// that runs on to the stroke beside it, as some printers draw it.
inline void ExtendBars(Character& ch, std::uint64_t& state, double chance) {
  using namespace variant_detail;
  for (int c = 0; c < ch.width; ++c)
    for (std::size_t j = 0; j < kMaxRuns; ++j) {
      const Run bar = ch.columns[static_cast<std::size_t>(c)][j];
      if (!InnerBar(bar)) continue;
      if (Uniform(state, 0, 1) >= chance) continue;
      const int step = Uniform(state, 0, 1) < 0.5 ? 1 : -1;
      for (int n = c + step; CarryInto(ch, n, bar); n += step)
        if (Uniform(state, 0, 1) < 0.5) break;
    }
}

// The drawings ExtendBars makes of `base` with one bar carried on within the character, one
// column or as far as it goes, either way (each once). A bar carried to the first or last column
// closes the character's side, which is what tells a 3 from an 8: a reader that takes such a
// drawing for the character's own names shapes the font does not have.
inline std::vector<Character> CarriedOn(const Character& base) {
  std::vector<Character> out;
  auto same = [](const Character& a, const Character& b) {
    for (std::size_t c = 0; c < kMaxColumns; ++c)
      for (std::size_t j = 0; j < kMaxRuns; ++j)
        if (a.columns[c][j].top != b.columns[c][j].top ||
            a.columns[c][j].bottom != b.columns[c][j].bottom)
          return false;
    return true;
  };
  auto add = [&](const Character& ch) {
    for (const Character& o : out)
      if (same(o, ch)) return;
    out.push_back(ch);
  };
  for (int c = 0; c < base.width; ++c)
    for (const Run& bar : base.columns[static_cast<std::size_t>(c)]) {
      if (!InnerBar(bar)) continue;
      for (int step : {1, -1}) {
        Character ch = base;
        for (int n = c + step; CarryInto(ch, n, bar, false); n += step) add(ch);
      }
    }
  return out;
}

// One character of a variant. A try whose moves would close a run or a gap is drawn again with
// half the reach; the character stays as it is when none is sound.
inline Character VariedCharacter(const Character& base, std::uint64_t& state, double reach) {
  using namespace variant_detail;
  std::vector<double> heights;  // inner run ends, each once
  for (int c = 0; c < base.width; ++c)
    for (const Run& r : base.columns[static_cast<std::size_t>(c)]) {
      if (r.top >= r.bottom) continue;
      for (double h : {r.top, r.bottom})
        if (h > 0 && h < kRows && std::find(heights.begin(), heights.end(), h) == heights.end())
          heights.push_back(h);
    }
  std::sort(heights.begin(), heights.end());
  for (double r = reach; r > 0.05; r /= 2) {
    std::vector<double> moved(heights.size());
    for (std::size_t i = 0; i < heights.size(); ++i) moved[i] = heights[i] + Uniform(state, -r, r);
    // Rounded corners: the outer ends of the first and last columns, each on its own.
    std::array<double, 4> corner{};
    for (double& k : corner) k = Uniform(state, 0, 1) < 0.3 ? Uniform(state, 0, r) : 0;
    Character ch = base;
    for (int c = 0; c < ch.width; ++c) {
      const bool outer = c == 0 || c == ch.width - 1;
      const std::size_t side = c == 0 ? 0 : 2;
      for (Run& run : ch.columns[static_cast<std::size_t>(c)]) {
        if (run.top >= run.bottom) continue;
        auto move = [&](double h, bool top) {
          if (h <= 0) return outer && top ? corner[side] : 0.0;
          if (h >= kRows) return outer && !top ? kRows - corner[side + 1] : double{kRows};
          const auto at = std::find(heights.begin(), heights.end(), h);
          return moved[static_cast<std::size_t>(at - heights.begin())];
        };
        const double top = move(run.top, true), bottom = move(run.bottom, false);
        run = Run{top, bottom};
      }
    }
    if (Sound(ch)) {
      ExtendBars(ch, state, kExtendChance);
      return ch;
    }
  }
  return base;
}

// A variant of a whole outline, every character from the same seed's stream.
inline Font Varied(const Font& base, std::uint64_t seed, double reach) {
  Font f = base;
  std::uint64_t state = seed;
  for (Character& ch : f) ch = VariedCharacter(ch, state, reach);
  return f;
}

}  // namespace e13b
