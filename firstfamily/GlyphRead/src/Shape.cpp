#include "Shape.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "E13BDrawing/Variants.h"

namespace glyphread {

namespace {

// Grid squares round a point that must all be ink (or all paper) for the point to be sure. The
// print's stroke width and edge position tolerances and binarisation move an edge by about a
// dot (a third of a square at 200 dots per inch); paper is held to a wider margin, since a bold
// stroke and blur spread ink into it.
constexpr double kInkMargin = 0.3, kPaperMargin = 0.5;

// Dots a grid square takes along the line: the line's pitch is 25 rows (200 dots per inch).
constexpr double kDotsPerSquare = 25 * e13b::kGridInch / e13b::kPitchInch;

// A piece of stroke with fewer sure dots than this is too small to be told from print noise.
constexpr int kLeastPiece = 3;

struct Extent {
  double top = e13b::kRows, bottom = 0;
};

Extent InkExtent(const e13b::Character& ch) {
  Extent e;
  for (int c = 0; c < ch.width; ++c)
    for (const e13b::Run& r : ch.columns[static_cast<std::size_t>(c)])
      if (r.top < r.bottom) {
        e.top = std::min(e.top, r.top);
        e.bottom = std::max(e.bottom, r.bottom);
      }
  return e;
}

// 1 sure ink, -1 sure paper, 0 near an edge.
int Sure(const e13b::Character& ch, double x, double y) {
  const bool ink = ch.Inked(x, y);
  const double m = ink ? kInkMargin : kPaperMargin;
  for (double dx : {-m, 0.0, m})
    for (double dy : {-m, 0.0, m})
      if (ch.Inked(x + dx, y + dy) != ink) return 0;
  return ink ? 1 : -1;
}

bool InkAt(const Bits& bits, int c, int r) {
  return r >= 0 && r < bits.rows && c >= 0 && c < bits.width &&
         bits.pixels[static_cast<std::size_t>(r) * bits.width + c] != 255;
}

// Ink where the drawing has sure ink: ink at the dot or next to it (the edge tolerance), or a
// paper dot with ink close on both sides along the row or the column: binarisation leaves the
// middle of a wide stroke paper at times, its threshold following the edges.
constexpr int kHole = 3;
bool InkNear(const Bits& bits, int c, int r) {
  for (int dr = -1; dr <= 1; ++dr)
    for (int dc = -1; dc <= 1; ++dc)
      if (InkAt(bits, c + dc, r + dr)) return true;
  auto inked = [&](int dc, int dr) {
    for (int k = 2; k <= kHole; ++k)
      if (InkAt(bits, c + dc * k, r + dr * k)) return true;
    return false;
  };
  return (inked(-1, 0) && inked(1, 0)) || (inked(0, -1) && inked(0, 1));
}

// The fit with the character's right edge at row `right` (fractional), squares of the fixed size
// along the line and the box's columns spread over the drawing's ink from top to bottom.
ShapeFit FitAt(const Bits& bits, int column, int row, int width, int height,
               const e13b::Character& ch, const Extent& e, double right, LineSpan line) {
  ShapeFit fit;
  if (line.height > 0) {  // the drawing's whole height over the line's span
    column = line.top;
    width = line.height;
  }
  const double top = line.height > 0 ? 0 : e.top;
  const double bottom = line.height > 0 ? e13b::kRows : e.bottom;
  int inkSure = 0, inkHit = 0, paperSure = 0, paperHit = 0;
  std::array<std::array<int, e13b::kMaxRuns>, e13b::kMaxColumns> runSure{}, runHit{};
  // Sure paper and its hits per gap of a column (above its first run, between runs, below).
  std::array<std::array<int, e13b::kMaxRuns + 1>, e13b::kMaxColumns> gapSure{}, gapHit{};
  for (int r = row - 2; r < row + height + 2; ++r)
    for (int c = column; c < column + width; ++c) {
      const double x = (r + 0.5 - right) / kDotsPerSquare;
      if (x < -1 || x > ch.width + 1) continue;
      const double y = top + (c - column + 0.5) / width * (bottom - top);
      const int sure = Sure(ch, x, y);
      if (sure == 0) continue;
      if (sure < 0) {
        const bool paper = !InkAt(bits, c, r);
        ++paperSure;
        paperHit += paper;
        if (x >= 0 && x < ch.width) {
          const auto k = static_cast<std::size_t>(x);
          std::size_t gap = 0;  // the runs of a column lie top first
          for (const e13b::Run& run : ch.columns[k])
            if (run.top < run.bottom && y >= run.bottom) ++gap;
          ++gapSure[k][gap];
          gapHit[k][gap] += paper;
        }
        continue;
      }
      const bool ink = InkNear(bits, c, r);
      ++inkSure;
      inkHit += ink;
      const auto k = static_cast<std::size_t>(x);
      for (std::size_t j = 0; j < e13b::kMaxRuns; ++j) {
        const e13b::Run& run = ch.columns[k][j];
        if (y >= run.top && y < run.bottom) {
          ++runSure[k][j];
          runHit[k][j] += ink;
        }
      }
    }
  if (inkSure > 0) fit.ink = inkHit * 100 / inkSure;
  if (paperSure > 0) fit.paper = paperHit * 100 / paperSure;
  for (std::size_t k = 0; k < e13b::kMaxColumns; ++k)
    for (std::size_t j = 0; j < e13b::kMaxRuns; ++j)
      if (runSure[k][j] >= kLeastPiece)
        fit.piece = std::min(fit.piece, runHit[k][j] * 100 / runSure[k][j]);
  for (std::size_t k = 0; k < e13b::kMaxColumns; ++k)
    for (std::size_t j = 0; j <= e13b::kMaxRuns; ++j)
      if (gapSure[k][j] >= kLeastPiece)
        fit.gap = std::min(fit.gap, gapHit[k][j] * 100 / gapSure[k][j]);
  return fit;
}

// How far a fit is from being kept: the largest shortfall of its measures.
int Shortfall(const ShapeFit& f) {
  return std::max(
      {kShapeInk - f.ink, kShapePaper - f.paper, kShapePiece - f.piece, kShapeGap - f.gap});
}

}  // namespace

int DrawingCount() { return e13b::kOutlineCount; }

const e13b::Character* DrawingOf(int outline, char code) {
  if (outline < 0 || outline >= DrawingCount()) return nullptr;
  return e13b::Find(code, outline);
}

Rows OwnPlace(int row, int height, char code, int outline) {
  const e13b::Character* ch = DrawingOf(outline, code);
  if (ch == nullptr) return {};
  // Blur and the edge tolerance spread a stroke by up to two dots; characters stand at a pitch
  // of 0.125 inch, 0.010 inch closer at the least.
  constexpr int kSpread = 2;
  constexpr double kClosest = 200 * (e13b::kPitchInch - 0.010);
  const double left = std::max<double>(row + height, row + ch->width * kDotsPerSquare);
  const int from = static_cast<int>(left) + kSpread + 1;
  return {from, row + static_cast<int>(kClosest) - kSpread};
}

namespace {

// The drawings of a character in an outline the check knows: the outline's own, and the same
// with an inner bar carried on across the next columns' gap (e13b::CarriedOn), as the training
// variants draw it: a printer may run a bowl's or a middle bar on to the stroke beside it.
const std::vector<const e13b::Character*>& DrawingsOf(int outline, char code) {
  struct Known {
    std::vector<std::vector<e13b::Character>> carried;
    std::vector<std::vector<const e13b::Character*>> all;
  };
  static const Known known = [] {
    Known k;
    const int n = DrawingCount() * static_cast<int>(e13b::kCharacters.size());
    k.carried.resize(static_cast<std::size_t>(n));
    k.all.resize(static_cast<std::size_t>(n));
    for (int o = 0; o < DrawingCount(); ++o)
      for (std::size_t c = 0; c < e13b::kCharacters.size(); ++c) {
        const std::size_t i = static_cast<std::size_t>(o) * e13b::kCharacters.size() + c;
        const e13b::Character* base = DrawingOf(o, e13b::kCharacters[c]);
        k.carried[i] = e13b::CarriedOn(*base);
        k.all[i].push_back(base);
      }
    for (std::size_t i = 0; i < k.all.size(); ++i)
      for (const e13b::Character& ch : k.carried[i]) k.all[i].push_back(&ch);
    return k;
  }();
  static const std::vector<const e13b::Character*> none;
  const std::size_t c = e13b::kCharacters.find(code);
  if (outline < 0 || outline >= DrawingCount() || c == std::string_view::npos) return none;
  return known.all[static_cast<std::size_t>(outline) * e13b::kCharacters.size() + c];
}

// The drawing and the placing that fit a candidate best.
struct Placing {
  ShapeFit fit;
  const e13b::Character* ch = nullptr;
  int outline = -1;
  double right = 0;
};

// Every placing of every drawing of `code` (of the outlines asked for) over the box, with its fit:
// `visit(drawing, outline, right, fit)`; a visit that returns true ends the walk, and so true is
// returned. The box's ends are where the ink ends: a bold or blurred stroke, a speck at an end,
// stretch it. So a drawing is laid with its right edge or its left edge near the box's end, a dot
// either way.
template <typename Visit>
bool AnyPlacing(const Bits& bits, int column, int row, int width, int height, char code,
                LineSpan line, std::uint32_t outlines, Visit&& visit) {
  for (int k = 0; k < DrawingCount() && k < 32; ++k) {
    if ((outlines >> k & 1u) == 0) continue;
    for (const e13b::Character* ch : DrawingsOf(k, code)) {
      const Extent e = InkExtent(*ch);
      const double span = ch->width * kDotsPerSquare;
      for (double right : {static_cast<double>(row), row + height - span})
        for (int shift = -1; shift <= 1; ++shift) {
          const double at = right + shift;
          if (visit(*ch, k, at, FitAt(bits, column, row, width, height, *ch, e, at, line)))
            return true;
        }
    }
  }
  return false;
}

// The best of the placings and of the outlines' drawings.
Placing BestPlacing(const Bits& bits, int column, int row, int width, int height, char code,
                    LineSpan line, std::uint32_t outlines) {
  Placing best;
  int bestShortfall = 1 << 20;
  if (width <= 0 || height <= 0) return best;
  AnyPlacing(bits, column, row, width, height, code, line, outlines,
             [&](const e13b::Character& ch, int k, double right, const ShapeFit& f) {
               const int s = Shortfall(f);
               if (s < bestShortfall) {
                 best = {f, &ch, k, right};
                 bestShortfall = s;
               }
               return false;
             });
  return best;
}

// The band's columns a drawing's height is laid over, and the heights (in grid squares) at their
// two ends: the line's span when it is known (the whole grid), else the box matched to the
// drawing's own ink.
struct Across {
  int column = 0, width = 0;
  double top = 0, bottom = 0;
};
Across AcrossOf(const e13b::Character& ch, int column, int width, LineSpan line) {
  if (line.height > 0) return {line.top, line.height, 0.0, static_cast<double>(e13b::kRows)};
  const Extent e = InkExtent(ch);
  return {column, width, e.top, e.bottom};
}

// The point of a drawing laid at `right` that a dot of the band falls on: 1 sure ink, -1 sure
// paper, 0 near an edge or outside the drawing's reach.
int SureAt(const e13b::Character& ch, double right, int column, int width, LineSpan line, int c,
           int r) {
  const Across across = AcrossOf(ch, column, width, line);
  column = across.column;
  width = across.width;
  const double top = across.top, bottom = across.bottom;
  const double x = (r + 0.5 - right) / kDotsPerSquare;
  if (x < -1 || x > ch.width + 1) return 0;
  const double y = top + (c - column + 0.5) / width * (bottom - top);
  return Sure(ch, x, y);
}

}  // namespace

bool DrawingWithin(char code, char other, std::uint32_t outlines) {
  const std::size_t n = e13b::kCharacters.size();
  static const std::vector<bool> within = [] {
    std::vector<bool> t(static_cast<std::size_t>(DrawingCount()) * n * n);
    // A dot of the band in grid squares: along the line, and across it over the line's height.
    constexpr double kAcross = e13b::kRows / (200 * 0.117);
    for (int o = 0; o < DrawingCount(); ++o)
      for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b < n; ++b) {
          const e13b::Character* own = DrawingOf(o, e13b::kCharacters[a]);
          const e13b::Character* rival = DrawingOf(o, e13b::kCharacters[b]);
          int dots = 0;
          for (double x = 0.5 / kDotsPerSquare; x < own->width; x += 1 / kDotsPerSquare)
            for (double y = kAcross / 2; y < e13b::kRows; y += kAcross)
              dots += Sure(*own, x, y) > 0 && Sure(*rival, x, y) < 0;
          t[(static_cast<std::size_t>(o) * n + a) * n + b] = dots < kLeastDifference;
        }
    return t;
  }();
  const std::size_t a = e13b::kCharacters.find(code), b = e13b::kCharacters.find(other);
  if (a == std::string_view::npos || b == std::string_view::npos || a == b) return false;
  for (int o = 0; o < DrawingCount() && o < 32; ++o)
    if ((outlines >> o & 1u) != 0 && within[(static_cast<std::size_t>(o) * n + a) * n + b])
      return true;
  return false;
}

ShapeFit FitToDrawing(const Bits& bits, int column, int row, int width, int height, char code,
                      LineSpan line, std::uint32_t outlines, int* outline) {
  const Placing p = BestPlacing(bits, column, row, width, height, code, line, outlines);
  if (outline != nullptr) *outline = p.outline;
  return p.fit;
}

Difference Differ(const Bits& bits, int column, int row, int width, int height, char code,
                  char other, LineSpan line, std::uint32_t outlines, const Bits* counted,
                  Difference* onCounted) {
  Difference d;
  Difference alsoSeen;
  const bool also = counted != nullptr && onCounted != nullptr;
  const Placing own = BestPlacing(bits, column, row, width, height, code, line, outlines);
  const Placing rival = BestPlacing(bits, column, row, width, height, other, line, outlines);
  if (own.ch == nullptr || rival.ch == nullptr) return d;
  const int from = static_cast<int>(std::min(own.right, rival.right)) - 2;
  const int to = static_cast<int>(std::max(own.right + own.ch->width * kDotsPerSquare,
                                           rival.right + rival.ch->width * kDotsPerSquare)) +
                 2;
  const int left = line.height > 0 ? line.top : column;
  const int right = line.height > 0 ? line.top + line.height : column + width;
  for (int r = from; r < to; ++r)
    for (int c = left; c < right; ++c) {
      const int a = SureAt(*own.ch, own.right, column, width, line, c, r);
      const int b = SureAt(*rival.ch, rival.right, column, width, line, c, r);
      if (a == 0 || b == 0 || a == b) continue;
      if (a > 0) {
        ++d.own;
        d.ownInked += InkAt(bits, c, r);
        if (also) alsoSeen.ownInked += InkAt(*counted, c, r);
      } else {
        ++d.rival;
        d.rivalPaper += !InkAt(bits, c, r);
        if (also) alsoSeen.rivalPaper += !InkAt(*counted, c, r);
      }
    }
  if (also) {
    alsoSeen.own = d.own;
    alsoSeen.rival = d.rival;
    *onCounted = alsoSeen;
  }
  return d;
}

int OwnShare(const Bits& bits, int column, int row, int width, int height, char code, char other,
             LineSpan line, std::uint32_t outlines) {
  const Difference d = Differ(bits, column, row, width, height, code, other, line, outlines);
  const int differ = d.own + d.rival;
  return differ < kLeastDifference ? 0 : (d.ownInked + d.rivalPaper) * 100 / differ;
}

InkBounds InkBoundsIn(const Bits& bits, int column, int row, int width, int height) {
  const int c0 = std::max(0, column), c1 = std::min(bits.width, column + width);
  const int r0 = std::max(0, row), r1 = std::min(bits.rows, row + height);
  InkBounds e{c1, c0 - 1, r1, r0 - 1};
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c)
      if (InkAt(bits, c, r)) {
        e.top = std::min(e.top, c);
        e.bottom = std::max(e.bottom, c);
        e.first = std::min(e.first, r);
        e.last = std::max(e.last, r);
      }
  return e;
}

bool ShowsCrossBar(const Bits& bits, int column, int row, int width, int height, char code,
                   LineSpan line, std::uint32_t outlines) {
  if (code != '4') return true;
  const Placing p = BestPlacing(bits, column, row, width, height, code, line, outlines);
  if (p.ch == nullptr) return false;
  const int top = line.height > 0 ? line.top : column;
  const int across = line.height > 0 ? line.height : width;
  // The rows whose middles lie between the cross bar's ends, grid columns 2 and 3 from the right
  // edge: each must hold ink somewhere across the line.
  const int from = static_cast<int>(std::ceil(p.right + 2 * kDotsPerSquare - 0.5));
  const int to = static_cast<int>(std::floor(p.right + 4 * kDotsPerSquare - 0.5));
  for (int r = from; r <= to; ++r) {
    bool ink = false;
    for (int c = top; c < top + across && !ink; ++c) ink = InkAt(bits, c, r);
    if (!ink) return false;
  }
  return true;
}

namespace {

// Whether column k of a drawing holds ink beside the run (a run overlapping its heights): the
// run is then a piece of a stroke that goes on across that column.
bool Carried(const e13b::Character& ch, int k, const e13b::Run& run) {
  if (k < 0 || k >= ch.width) return false;
  for (const e13b::Run& r : ch.columns[static_cast<std::size_t>(k)])
    if (r.top < r.bottom && r.top < run.bottom && run.top < r.bottom) return true;
  return false;
}

// Whether column k of a drawing holds a stroke across the line (a run `kAcrossStroke` squares high
// or more) at the run's heights.
bool Stroke(const e13b::Character& ch, int k, const e13b::Run& run) {
  if (k < 0 || k >= ch.width) return false;
  for (const e13b::Run& r : ch.columns[static_cast<std::size_t>(k)])
    if (r.bottom - r.top >= kAcrossStroke && r.top < run.bottom && run.top < r.bottom) return true;
  return false;
}

// Whether the bars of a drawing laid at `right` are inked along their lengths (ShowsEveryStroke).
bool BarsInked(const Bits& bits, const Bits* grey, const e13b::Character& ch, double right,
               int column, int width, LineSpan line) {
  auto inkAt = [&](int c, int r) {
    return InkAt(bits, c, r) || (grey != nullptr && InkAt(*grey, c, r));
  };
  const Across across = AcrossOf(ch, column, width, line);
  column = across.column;
  width = across.width;
  const double top = across.top, bottom = across.bottom;
  if (bottom <= top) return false;
  // A height in grid squares to the band's column it falls in.
  auto columnAt = [&](double y) {
    return column + static_cast<int>(std::floor((y - top) / (bottom - top) * width));
  };
  // The empty rows a piece of bar ends with, carried on to the bar's piece in the next grid
  // column (-1: not a piece of a bar going on across the column).
  std::array<std::array<int, e13b::kMaxRuns>, e13b::kMaxColumns> trailing{};
  for (auto& t : trailing) t.fill(-1);
  for (int k = 0; k < ch.width; ++k) {
    // The rows whose middles lie in the grid column; consecutive columns share none.
    const int from = static_cast<int>(std::ceil(right + k * kDotsPerSquare - 0.5));
    const int to = static_cast<int>(std::ceil(right + (k + 1) * kDotsPerSquare - 0.5));
    const auto& runs = ch.columns[static_cast<std::size_t>(k)];
    for (std::size_t j = 0; j < runs.size(); ++j) {
      const e13b::Run& run = runs[j];
      if (run.top >= run.bottom || !Carried(ch, k - 1, run) || !Carried(ch, k + 1, run)) continue;
      int stretch = 0;
      if (k > 0)
        for (std::size_t i = 0; i < runs.size(); ++i) {
          const e13b::Run& before = ch.columns[static_cast<std::size_t>(k - 1)][i];
          if (before.top < run.bottom && run.top < before.bottom)
            stretch = std::max(stretch, trailing[static_cast<std::size_t>(k - 1)][i]);
        }
      const int c0 = columnAt(run.top - kStrokeSlack);
      const int c1 = columnAt(run.bottom + kStrokeSlack);
      // A bar whose row runs from one stroke to another (the 9's top and middle bars, the 0's
      // bars) is asked in the binarised band alone: beside a stroke the grey darker than halfway
      // is that stroke's blurred edge, a dot beyond it, and taken for the bar it hid a row at
      // either end of a gap the bar does not fill. A 4 whose cross bar stands between its
      // strokes below a 9's top bar left that bar missing over four rows, one of them grey.
      int k0 = k, k1 = k;
      while (Carried(ch, k0 - 1, run)) --k0;
      while (Carried(ch, k1 + 1, run)) ++k1;
      const bool betweenStrokes = Stroke(ch, k0, run) && Stroke(ch, k1, run);
      for (int r = from; r < to; ++r) {
        bool ink = false;
        for (int c = c0; c <= c1 && !ink; ++c)
          ink = betweenStrokes ? InkAt(bits, c, r) : inkAt(c, r);
        stretch = ink ? 0 : stretch + 1;
        if (stretch > kStrokeVoidRows) return false;
      }
      trailing[static_cast<std::size_t>(k)][j] = stretch;
    }
  }
  // The strokes across the line: every band column of a run `kAcrossStroke` squares high or more
  // holds ink in the rows of its grid column, reached a square further either way, but for at
  // most `kStrokeVoidRows` band columns in a row. A 3 whose bars come out bold kept the shape of a
  // 9 whose upper left stroke, all that tells the two apart, stood nowhere in its ink.
  const double perColumn = (bottom - top) / width;  // grid squares across one band column
  for (int k = 0; k < ch.width; ++k) {
    const int from = static_cast<int>(std::ceil(right + (k - kStrokeReach) * kDotsPerSquare - 0.5));
    const int to =
        static_cast<int>(std::ceil(right + (k + 1 + kStrokeReach) * kDotsPerSquare - 0.5));
    for (const e13b::Run& run : ch.columns[static_cast<std::size_t>(k)]) {
      if (run.bottom - run.top < kAcrossStroke) continue;
      // The band columns whose middles lie within the run's height.
      const int c0 = column + static_cast<int>(std::ceil((run.top - top) / perColumn - 0.5));
      const int c1 = column + static_cast<int>(std::ceil((run.bottom - top) / perColumn - 0.5));
      int stretch = 0;
      for (int c = c0; c < c1; ++c) {
        bool ink = false;
        for (int r = from; r < to && !ink; ++r) ink = inkAt(c, r);
        stretch = ink ? 0 : stretch + 1;
        if (stretch > kStrokeVoidRows) return false;
      }
    }
  }
  return true;
}

}  // namespace

bool ShowsEveryStroke(const Bits& bits, int column, int row, int width, int height, char code,
                      LineSpan line, std::uint32_t outlines, const Bits* grey) {
  if (width <= 0 || height <= 0) return false;
  // Any drawing of the character that keeps its shape over the candidate, laid as BestPlacing
  // lays them: a printer's bar carried on to the next stroke (e13b::CarriedOn) is a drawing of
  // its own, not a bar every such character has.
  return AnyPlacing(bits, column, row, width, height, code, line, outlines,
                    [&](const e13b::Character& ch, int, double right, const ShapeFit& f) {
                      return KeepsShape(f) && BarsInked(bits, grey, ch, right, column, width, line);
                    });
}

bool ShowsThreeBars(const Bits& bits, int column, int row, int width, int height) {
  const InkBounds e = InkBoundsIn(bits, column, row, width, height);
  if (!e.any()) return false;
  const int top = e.top, bottom = e.bottom;
  int first = e.first, last = e.last;
  const int across = bottom - top + 1;
  int bars = 0;
  bool inBar = false, barRow = false;
  for (int r = first; r <= last; ++r) {
    int ink = 0;
    for (int c = top; c <= bottom; ++c) ink += InkAt(bits, c, r);
    if (ink * 4 <= across) {  // a row between bars
      if (inBar && !barRow) return false;
      inBar = false;
      continue;
    }
    if (!inBar) {
      ++bars;
      inBar = true;
      barRow = false;
    }
    barRow = barRow || ink * 2 >= across;
  }
  return bars == 3 && barRow;
}

bool ShowsGapsOf(const Bits& bits, int column, int row, int width, int height, char code) {
  // The empty grid columns of the symbols (counted from the character's right edge, the box's
  // first row), and a column between them, which holds a bar: where each symbol's magnetic edges
  // say its ink stops and starts again.
  int gaps[2], bar;
  if (code == 'A') {
    gaps[0] = 2, gaps[1] = 4, bar = 3;
  } else if (code == 'O') {
    gaps[0] = 3, gaps[1] = 5, bar = 4;
  } else if (code == 'D') {
    gaps[0] = 1, gaps[1] = 4, bar = 2;
  } else {
    return true;
  }
  const InkBounds e = InkBoundsIn(bits, column, row, width, height);
  if (!e.any()) return false;
  const int top = e.top, bottom = e.bottom;
  int first = e.first, last = e.last;
  const int across = bottom - top + 1;
  auto inkIn = [&](int r) {
    int ink = 0;
    for (int c = top; c <= bottom; ++c) ink += InkAt(bits, c, r);
    return ink;
  };
  // The character's extent along the line: rows inked across a quarter of it or more (a blurred
  // edge or a spot beside it does not stretch it).
  while (first < last && inkIn(first) * 4 < across) ++first;
  while (last > first && inkIn(last) * 4 < across) --last;
  const double along = last - first + 1;
  // A gap: some row of the column (a tenth of a column's slack either side) inked across a
  // third of the character or less; heavy bars and blur leave a gap column a row or two, partly
  // filled. The bar: a row in the middle 70 % of its column (or the one nearest its centre; a
  // column is about 2.6 rows at 200 dpi) inked across half of it or more. The bar between the gaps
  // tells the two symbols apart: it is the other's gap.
  auto inkOf = [&](int gridColumn, bool most) {
    const double from = most ? gridColumn + 0.15 : gridColumn - 0.1;
    const double to = most ? gridColumn + 0.85 : gridColumn + 1.1;
    const int centre = first + static_cast<int>((gridColumn + 0.5) * along / 7);
    int result = inkIn(std::clamp(centre, first, last));
    for (int r = first; r <= last; ++r) {
      const double at = (r - first + 0.5) * 7 / along;
      if (at < from || at > to) continue;
      result = most ? std::max(result, inkIn(r)) : std::min(result, inkIn(r));
    }
    return result;
  };
  // Each gap of the symbol is a run of such rows centred in its own column. Print moves both
  // edges of a gap alike (a bar's edge and the next bar's edge each within the edge limit), so a
  // gap narrowed to a row or two keeps its centre; the other symbol's gaps lie a column over.
  // Another hand's on-us symbol whose bars' blurred edges left single light rows at the ends of
  // the amount symbol's gap columns passed with rows anywhere in them.
  auto centredGap = [&](int gridColumn) {
    for (int r = first; r <= last;) {
      if (inkIn(r) * 3 > across) {
        ++r;
        continue;
      }
      int end = r;
      while (end + 1 <= last && inkIn(end + 1) * 3 <= across) ++end;
      const double centre = ((r + end) / 2.0 - first + 0.5) * 7 / along;
      if (centre >= gridColumn && centre <= gridColumn + 1) return true;
      r = end + 1;
    }
    return false;
  };
  return inkOf(gaps[0], false) * 3 <= across && inkOf(gaps[1], false) * 3 <= across &&
         centredGap(gaps[0]) && centredGap(gaps[1]) && inkOf(bar, true) * 2 >= across;
}

}  // namespace glyphread
