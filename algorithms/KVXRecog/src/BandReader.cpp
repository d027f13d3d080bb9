#include "KVXRecog/readers/BandReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "E13BDrawing/E13BDrawing.h"
#include "E13BDrawing/PrintLimits.h"
#include "E13BImageTemplates.h"
#include "E13BLearnt.h"

namespace kvxrecog::band {

namespace {

constexpr int kHalf = 9;  // the threshold's neighbourhood: 9 lines and 9 rows on each side

constexpr std::array<std::uint8_t, 360> MakeThresholds() {
  std::array<std::uint8_t, 360> t{};
  for (int i = 0; i < 360; ++i) t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::min(218, 51 + 57 * i / 100));
  return t;
}
constexpr std::array<std::uint8_t, 360> kThreshold = MakeThresholds();

std::uint8_t& Cell(RecogStores& s, int line, int row) {
  return s.band[static_cast<std::size_t>(line) * kBandCells + static_cast<std::size_t>(row)];
}

// The darkness sums of 19 rows around each of `rows` rows from `firstByte` of one line (zeros
// outside the image).
void ColumnSums(const RecogStores& s, int line, int firstByte, int rows, std::int32_t* out) {
  if (line < 0 || line >= s.lineCount) {
    std::fill(out, out + rows, 0);
    return;
  }
  const std::uint8_t* p = s.lineImage.data() + static_cast<std::size_t>(line) * kLineBytes;
  auto at = [&](int b) { return b >= 0 && b < static_cast<int>(kLineBytes) ? p[b] : 0; };
  std::int32_t sum = 0;
  for (int b = firstByte - kHalf; b <= firstByte + kHalf; ++b) sum += at(b);
  out[0] = sum;
  for (int r = 1; r < rows; ++r) {
    sum += at(firstByte + r + kHalf) - at(firstByte + r - kHalf - 1);
    out[r] = sum;
  }
}

void Binarise(RecogStores& s, int from, int to) {
  BinariseRows(s, from, to, kBandFirstByte, kBandRows, s.band.data(), kBandCells, 0);
}

// A row holds the code line's ink when its count over the examined lines exceeds the
// threshold; a count of 2,600 or more is a rule or an edge running the whole way.
bool Qualifies(std::int32_t count, int threshold) { return count > threshold && count < 2600; }

void SetBand(RecogStores& s, int from, int to, int first, int last) {
  s.bandUpper = std::max(0, first - 2);
  s.bandLower = std::min(kBandRows - 1, last + 2);
  for (int l = from; l < to; ++l) {
    for (int row = 0; row < kBandRows; ++row) {
      if (row < s.bandUpper || row > s.bandLower) Cell(s, l, row) = 1;
    }
  }
}

// The first run of at least `least` and at most `most` qualifying rows, as [first, last].
bool FirstRun(const std::int32_t* counts, int threshold, int least, int most, int& first, int& last) {
  int runStart = -1;
  for (int r = 0; r <= kBandRows; ++r) {
    if (r < kBandRows && Qualifies(counts[r], threshold)) {
      if (runStart < 0) runStart = r;
      continue;
    }
    if (runStart >= 0 && r - runStart >= least && r - runStart <= most) {
      first = runStart;
      last = r - 1;
      return true;
    }
    runStart = -1;
  }
  return false;
}

// A dash's bars are 0.047 in high, about 9 rows at 200 dpi; with the edge tolerances and the
// binarisation's rounding at their ends they qualify over 7 to 10 rows, and a few more where noise
// tips the rows beside them over the threshold. Every other character stands the whole 0.117-in
// height (23 rows), with the dash bars about its middle; a line holding one of them reaches the
// threshold over more than 14 rows.
constexpr int kLeastDashRows = 7;
constexpr int kMostDashRows = 14;
constexpr int kCharacterRows = 23;

bool LocateBand(RecogStores& s, int from, int to, int threshold) {
  std::int32_t counts[kBandRows] = {};
  for (int l = from; l < to; ++l) {
    for (int r = 0; r < kBandRows; ++r) counts[r] += Cell(s, l, r) == 0;
  }
  int first = 0, last = 0;
  if (!FirstRun(counts, threshold, 11, 50, first, last)) {
    // Rows this few are a line only when they are broken into characters: a dash leaves light
    // the lines between its bars and between its neighbours, where a rule or a bar inks them all.
    if (!FirstRun(counts, threshold, kLeastDashRows, 10, first, last)) return false;
    for (int r = first; r <= last; ++r) {
      if (4 * counts[r] > 3 * (to - from)) return false;
    }
  }
  // A line of dashes (with at most a few other symbols) puts more than the threshold only into the
  // dash bars' rows: the rows above and below hold just the other symbols' strokes. Its band is the
  // characters' height about the bars, so that those symbols keep their height.
  if (last - first + 1 <= kMostDashRows) {
    const int upper = (first + last + 1) / 2 - kCharacterRows / 2;
    first = std::max(0, std::min(first, upper));
    last = std::min(kBandRows - 1, std::max(last, upper + kCharacterRows - 1));
  }
  SetBand(s, from, to, first, last);
  return true;
}

// A run of ink holds this many ink cells over its first four lines: a stroke's, never a spot's.
constexpr int kLeastRunInk = 20;

// Runs of ink lines, from the right, and their grouping into character boxes.
void Segment(RecogStores& s, int from, int to) {
  auto C = [&](int l) { return l >= from && l < to ? s.lineInk[static_cast<std::size_t>(l)] : 0; };
  auto P = [&](int l) { return l >= from && l < to ? s.pairInk[static_cast<std::size_t>(l)] : 0; };
  for (int l = from; l < to; ++l) {
    int c = 0, pair = 0;
    for (int r = s.bandUpper; r <= s.bandLower; ++r) {
      const bool here = Cell(s, l, r) == 0;
      c += here;
      pair += here || (l + 1 < to && Cell(s, l + 1, r) == 0);
    }
    s.lineInk[static_cast<std::size_t>(l)] = c;
    s.pairInk[static_cast<std::size_t>(l)] = pair;
  }
  std::size_t runs = 0;
  int cur = from;
  while (runs < kMaxRuns) {
    int start = cur;
    while (start < to - 4 && P(start) <= 5) ++start;
    if (start >= to - 4) break;
    // The run begins at the steepest rise of the ink count.
    if (start == 0) {
      if (C(0) < C(1) - C(0)) start = 1;
    } else if (C(start + 2) - C(start + 1) > C(start + 1) - C(start)) {
      ++start;
      if (C(start + 2) - C(start + 1) > C(start + 1) - C(start)) ++start;
    }
    if (C(start) + C(start + 1) + C(start + 2) + C(start + 3) < kLeastRunInk) {
      cur = start + 1;
      continue;
    }
    int last;
    if (start >= to - 2) {
      last = start + 1;
    } else {
      int e = start + 2;
      while (e < to - 2 && P(e) > 3) ++e;
      last = e - 1;
      if (C(e) - C(e + 1) > C(e - 1) - C(e)) last = e;  // a steeper fall one line on
      last = std::min(last, to - 1);
    }
    s.runs[runs++] = {start, last};
    cur = last + 1;
  }

  s.boxCount = 0;
  std::size_t i = 0;
  while (i < runs && s.boxCount < s.boxes.size()) {
    const int first = s.runs[i][0];
    int last = s.runs[i][1];
    std::size_t j = i + 1;
    for (; j < runs; ++j) {
      const int span = s.runs[j][1] - first;
      // The paper between them: lines of ink too thin to carry a run (a character's thin bars
      // between its strokes) are no gap.
      int gap = 0;
      for (int l = last + 1; l < s.runs[j][0]; ++l) gap += C(l) == 0;
      const int runWidth = s.runs[j][1] - s.runs[j][0] + 1;
      const int groupWidth = last - first + 1;
      const int allowed = runWidth >= groupWidth && (span > 17 || runWidth < 5 || groupWidth < 5) ? 5 : 7;
      if (span > 22 || gap > allowed) break;
      last = s.runs[j][1];
    }
    if (last - first + 1 < kLeastBoxLines) {
      ++i;  // too narrow for a character: its first run is passed over
      continue;
    }
    BandBox box;
    box.first = first;
    box.last = last;
    auto rowInk = [&](int r) {
      int n = 0;
      for (int l = first; l <= last; ++l) n += Cell(s, l, r) == 0;
      return n;
    };
    for (int r = s.bandUpper; r <= s.bandLower && box.upper < 0; ++r) {
      if (rowInk(r) > 2) box.upper = r;
    }
    for (int r = s.bandLower; r >= s.bandUpper && box.lower < 0; --r) {
      if (rowInk(r) > 2) box.lower = r;
    }
    box.centreLine = (first + last) / 2;
    box.centreRow = (box.upper + box.lower) / 2;
    s.boxes[s.boxCount++] = box;
    i = j;
  }
}

// The percentage of a point list's points that match the box.
int ListScore(const RecogStores& s, const BandBox& box,
              const std::array<std::array<std::int8_t, 2>, kMaxPoints>& points, int count, bool light) {
  if (count == 0) return 100;
  int matched = 0;
  for (int k = 0; k < count; ++k) {
    const auto& p = points[static_cast<std::size_t>(k)];
    matched += PointMatches(s, box, p[0], p[1], light);
  }
  if (light && matched == count - 1) return 99;
  return 100 * matched / count;
}

}  // namespace

const std::array<std::uint8_t, 360>& ThresholdTable() { return kThreshold; }

const std::array<ImageTemplate, 14>& E13BImageTemplates() { return kImageTemplates; }

void BinariseRows(RecogStores& s, int from, int to, int firstByte, int rows, std::uint8_t* out,
                  std::size_t stride, int origin) {
  constexpr int kRing = 2 * kHalf + 1;
  auto ring = [&](int line) {
    return s.thresholdRing.data() + static_cast<std::size_t>(((line % kRing) + kRing) % kRing) * kLineBytes;
  };
  std::int32_t* window = s.thresholdWindow.data();
  std::fill(window, window + rows, 0);
  for (int l = from - kHalf; l <= from + kHalf; ++l) {
    ColumnSums(s, l, firstByte, rows, ring(l));
    for (int r = 0; r < rows; ++r) window[r] += ring(l)[r];
  }
  for (int l = from; l < to; ++l) {
    const std::uint8_t* p = s.lineImage.data() + static_cast<std::size_t>(l) * kLineBytes;
    std::uint8_t* cells = out + static_cast<std::size_t>(l - origin) * stride;
    for (int r = 0; r < rows; ++r) {
      cells[r] = p[firstByte + r] < kThreshold[static_cast<std::size_t>(window[r] / 256)] ? 1 : 0;
    }
    // Slide: the line 9 back leaves, the line 10 on enters (the same ring slot).
    std::int32_t* leaving = ring(l - kHalf);
    for (int r = 0; r < rows; ++r) window[r] -= leaving[r];
    ColumnSums(s, l + kHalf + 1, firstByte, rows, leaving);
    for (int r = 0; r < rows; ++r) window[r] += leaving[r];
  }
}

bool Accepted(char c) {
  return (c >= '0' && c <= '9') || c == ' ' || c == 'A' || c == 'D' || c == 'O' || c == 'T';
}

bool PointMatches(const RecogStores& s, const BandBox& box, int vertical, int horizontal, bool light) {
  const int width = box.last - box.first + 1;
  const int height = box.lower - box.upper + 1;
  const int row = box.centreRow + height * vertical / 100;
  const int line = box.centreLine + width * horizontal / 100;
  int lightCells = 0, inkCells = 0;
  for (int dl = -1; dl <= 1; ++dl) {
    for (int dr = -1; dr <= 1; ++dr) {
      const int l = line + dl, r = row + dr;
      if (r < 0 || r >= kBandRows || l < s.bandFrom || l >= s.bandTo) continue;
      if (s.band[static_cast<std::size_t>(l) * kBandCells + static_cast<std::size_t>(r)] == 0) {
        ++inkCells;
      } else {
        ++lightCells;
      }
    }
  }
  return light ? lightCells > 2 : inkCells > 1;
}

bool Ink(const RecogStores& stores, int line, int row) {
  if (line < stores.bandFrom || line >= stores.bandTo || row < 0 || row >= kBandRows) return false;
  return stores.band[static_cast<std::size_t>(line) * kBandCells + static_cast<std::size_t>(row)] == 0;
}

bool FindBoxes(RecogStores& stores, int from, int to, int threshold) {
  from = std::max(from, 0);
  to = std::min(to, stores.lineCount);
  stores.boxCount = 0;
  stores.bandFrom = from;
  stores.bandTo = std::max(from, to);
  if (to - from < 1) return false;
  Binarise(stores, from, to);
  if (!LocateBand(stores, from, to, threshold)) return false;
  Segment(stores, from, to);
  return true;
}

static_assert(kMostLightCoreShare == ::e13b::kPrintLimits.combinedVoidShare);

namespace {

// A character's standard outline laid on a box: grid squares from its right edge (x) and from
// the top of the rows its runs reach (y) for each line and row of the box.
class Placement {
 public:
  Placement(const BandBox& box, char character) : glyph_(::e13b::Find(character)), box_(box) {
    if (glyph_ == nullptr || box.upper < 0 || box.lower < box.upper || box.last < box.first) {
      glyph_ = nullptr;
      return;
    }
    // The outline's ink spans its width and, across the line, the rows its runs reach (the dash
    // stands about the middle, the transit symbol short of the top and bottom): the box's ink is
    // laid on that span, centred.
    double bottom = 0;
    top_ = ::e13b::kRows;
    for (int c = 0; c < glyph_->width; ++c) {
      for (const ::e13b::Run& r : glyph_->columns[static_cast<std::size_t>(c)]) {
        if (r.top >= r.bottom) continue;
        top_ = std::min(top_, r.top);
        bottom = std::max(bottom, r.bottom);
      }
    }
    if (top_ >= bottom) {
      glyph_ = nullptr;
      return;
    }
    lineOffset_ = (box.last - box.first + 1 - glyph_->width * kLinesPerSquare) / 2;
    rowOffset_ = (box.lower - box.upper + 1 - (bottom - top_) * kLinesPerSquare) / 2;
  }
  bool valid() const { return glyph_ != nullptr; }
  int width() const { return glyph_->width; }
  // The outline's grid column (from its right edge) under `line`; outside it, -1 or its width.
  int Column(int line) const {
    const double x = (line + 0.5 - box_.first - lineOffset_) / kLinesPerSquare;
    return std::clamp(static_cast<int>(std::floor(x)), -1, glyph_->width);
  }
  // How many of the nine points `reach` squares apart around a cell's centre the outline inks.
  int InkedAround(int line, int row, double reach) const {
    const double x = (line + 0.5 - box_.first - lineOffset_) / kLinesPerSquare;
    const double y = top_ + (row + 0.5 - box_.upper - rowOffset_) / kLinesPerSquare;
    int n = 0;
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) n += glyph_->Inked(x + dx * reach, y + dy * reach);
    }
    return n;
  }

 private:
  const ::e13b::Character* glyph_;
  BandBox box_;
  double top_ = 0, lineOffset_ = 0, rowOffset_ = 0;
};

}  // namespace

OutlineFit FitOutline(const RecogStores& stores, const BandBox& box, char character) {
  OutlineFit fit;
  const Placement outline(box, character);
  if (!outline.valid()) return fit;
  // Two lines and rows beyond the box: ink there that the outline does not have is stray ink too.
  for (int line = box.first - 2; line <= box.last + 2; ++line) {
    const int column = outline.Column(line);
    for (int row = box.upper - 2; row <= box.lower + 2; ++row) {
      const bool ink = Ink(stores, line, row);
      if (outline.InkedAround(line, row, kStrokeCoreSquares) == 9) {
        ++fit.coreCells;
        fit.lightCore += !ink;
        if (column >= 0 && column < outline.width()) {
          ++fit.columnCore[static_cast<std::size_t>(column)];
          fit.columnLight[static_cast<std::size_t>(column)] += !ink;
        }
      } else if (outline.InkedAround(line, row, kOpenPaperSquares) == 0) {
        ++fit.openCells;
        fit.inkedOpen += ink;
      }
    }
  }
  // A stroke that runs on past the box's first or last line: the box holds part of a character.
  for (int row = box.upper; row <= box.lower; ++row) {
    bool after = true, before = true;
    for (int k = 0; k <= kCutStrokeLines; ++k) {
      after = after && Ink(stores, box.last + k, row);
      before = before && Ink(stores, box.first - k, row);
    }
    fit.cut = fit.cut || after || before;
  }
  // A column's voids take at most the same share of its core; two light cells more are a void's
  // edges caught by the cells' grid.
  bool columnsHold = true;
  for (std::size_t c = 0; c < fit.columnCore.size(); ++c)
    columnsHold = columnsHold && fit.columnLight[c] <= kMostLightCoreShare * fit.columnCore[c] + 2;
  fit.fits = fit.coreCells > 0 && fit.lightCore <= kMostLightCoreShare * fit.coreCells &&
             columnsHold && fit.inkedOpen <= kMostInkedOpenCells && !fit.cut;
  return fit;
}

BoxReading ReadBox(const RecogStores& stores, const BandBox& box, int acceptance) {
  BoxReading best;
  if (box.upper < 0 || box.lower < 0) return best;
  const int width = box.last - box.first + 1;
  const int height = box.lower - box.upper + 1;
  int bestScore = -1;
  int runnerUp = -1;  // the best score of any other character
  int bestWidth = 0, runnerUpWidth = 0;
  char runnerUpCharacter = '?';
  for (const ImageTemplate& t : stores.learnt ? stores.learnt->images : kImageTemplates) {
    if (std::abs(width - t.width) > 5 || std::abs(height - t.height) > 5) continue;
    const int score = (ListScore(stores, box, t.light, t.lightCount, true) +
                       ListScore(stores, box, t.dark, t.darkCount, false)) / 2;
    if (score > bestScore) {
      runnerUp = bestScore;
      runnerUpWidth = bestWidth;
      runnerUpCharacter = best.character;
      bestScore = score;
      bestWidth = t.width;
      best.character = t.character;
    } else if (score > runnerUp) {
      runnerUp = score;
      runnerUpWidth = t.width;
      runnerUpCharacter = t.character;
    }
  }
  best.score = std::max(bestScore, 0);
  // Within the margin the box's width still tells two good matches of different widths apart:
  // the best is named when its template is the box's width and the runner-up's is not.
  const bool sized = bestScore >= kWholeLineAcceptance && std::abs(width - bestWidth) <= kWidthFit &&
                     std::abs(width - runnerUpWidth) >= kWidthMiss &&
                     !FitOutline(stores, box, runnerUpCharacter).fits;
  if (bestScore < acceptance || (bestScore - runnerUp < kNameMargin && !sized)) best.character = '?';
  if (best.character != '?' && !FitOutline(stores, box, best.character).fits) best.character = '?';
  return best;
}

// The widest character's print with both edges' irregularities at their limit stays short of a
// pitch, and the places' spacing of two neighbours (each within the limit of its own place) is
// what the window of the cut allows.
static_assert((7 * 0.013 + 2 * ::e13b::kPrintLimits.irregularEdgeInch) * kLinesPerInch <=
              kWidestLines);
static_assert(kWidestLines < kPitchLines);
static_assert(kPitchLines == 0.125 * kLinesPerInch);
static_assert(kSpacingLines - 2 * ::e13b::kPrintLimits.spacingInch * kLinesPerInch < 1e-9 &&
              2 * ::e13b::kPrintLimits.spacingInch * kLinesPerInch - kSpacingLines < 1e-9);

void CutBoxesAtThePitch(RecogStores& stores) {
  std::array<BandBox, kMaxLineCharacters> cut;
  std::size_t n = 0;
  for (std::size_t i = 0; i < stores.boxCount; ++i) {
    BandBox box = stores.boxes[i];
    // Room for this box's places and one for each box after it.
    const std::size_t later = stores.boxCount - i - 1;
    const BandBox* next = later > 0 ? &stores.boxes[i + 1] : nullptr;
    // A doubtful box after a place that ends within the widest print of the place's first line
    // is the rest of that character (a symbol's bars past the space its ink bridged): the next
    // character's first line lies at least a pitch less twice the spacing on, and its ink reaches
    // past the widest print.
    auto restOf = [&](const BandBox* b, int place) {
      return b != nullptr && b->character == '?' && b->last < place + kWidestLines;
    };
    const int origin = box.first;
    int cuts = 0;
    while (box.last - box.first + 1 > kPitchLines && n + 1 + later < cut.size()) {
      const int nominal = box.first + kPitchLines;
      int at = nominal;
      int least = -1;
      for (int l = nominal - kSpacingLines; l <= std::min(box.last, nominal + kSpacingLines); ++l) {
        const int ink = stores.lineInk[static_cast<std::size_t>(l)];
        if (least < 0 || ink < least ||
            (ink == least && std::abs(l - nominal) < std::abs(at - nominal))) {
          least = ink;
          at = l;
        }
      }
      // The rest must be wide enough for a character; and when it is the last place, the next
      // box must begin where the place after it may stand, unless it is the rest of the last
      // place's character: a box there holds a character of these places (the box did not begin
      // at a character's edge, but within a character whose rest it holds).
      if (box.last - at + 1 < kLeastBoxLines) break;
      if (box.last - at + 1 <= kPitchLines && next != nullptr &&
          next->first < origin + (cuts + 2) * kPitchLines - 2 * kSpacingLines &&
          !restOf(next, at)) {
        break;
      }
      BandBox place = box;
      place.last = at - 1;
      place.centreLine = (place.first + place.last) / 2;
      place.character = '?';
      place.score = 0;
      cut[n++] = place;
      box.first = at;
      ++cuts;
    }
    const bool wasCut = cuts > 0;
    while (wasCut && restOf(next, box.first)) {
      box.last = std::max(box.last, next->last);
      ++i;
      next = i + 1 < stores.boxCount ? &stores.boxes[i + 1] : nullptr;
    }
    if (wasCut) {
      box.centreLine = (box.first + box.last) / 2;
      box.character = '?';
      box.score = 0;
    }
    cut[n++] = box;
  }
  std::copy(cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(n), stores.boxes.begin());
  stores.boxCount = n;
}

namespace {

BandBox MarkedPlace(const RecogStores& s, int first, int last) {
  BandBox box;
  box.first = first;
  box.last = last;
  box.upper = s.bandUpper;
  box.lower = s.bandLower;
  box.centreLine = (first + last) / 2;
  box.centreRow = (s.bandUpper + s.bandLower) / 2;
  box.character = '?';
  box.score = 0;
  return box;
}

}  // namespace

// Segmentation passes over a group of runs narrower than a character; ink of a stroke it leaves
// outside every box is still a character's.
void MarkPassedOverInk(RecogStores& s) {
  const int from = s.bandFrom, to = s.bandTo;
  auto C = [&](int l) { return l >= from && l < to ? s.lineInk[static_cast<std::size_t>(l)] : 0; };
  std::size_t next = 0;  // the first box that ends at or after the line
  int l = from;
  while (l < to) {
    while (next < s.boxCount && s.boxes[next].last < l) ++next;
    if (next < s.boxCount && s.boxes[next].first <= l) {
      l = s.boxes[next].last + 1;
      continue;
    }
    // Lines [l, end) lie in no box.
    const int end = next < s.boxCount ? std::min(to, s.boxes[next].first) : to;
    bool stroke = false;
    for (int k = l; k + 3 < end && !stroke; ++k)
      stroke = C(k) + C(k + 1) + C(k + 2) + C(k + 3) >= kLeastRunInk;
    if (!stroke) {
      l = end;
      continue;
    }
    int first = l, last = end - 1;
    while (C(first) < kLeastMarkedInk) ++first;
    while (C(last) < kLeastMarkedInk) --last;
    BandBox* before = next > 0 ? &s.boxes[next - 1] : nullptr;
    BandBox* after = next < s.boxCount ? &s.boxes[next] : nullptr;
    if (after != nullptr && after->last - first + 1 <= kWidestLines) {
      *after = MarkedPlace(s, first, after->last);
    } else if (before != nullptr && last - before->first + 1 <= kWidestLines) {
      *before = MarkedPlace(s, before->first, last);
    } else if (s.boxCount < s.boxes.size()) {
      std::copy_backward(s.boxes.begin() + static_cast<std::ptrdiff_t>(next),
                         s.boxes.begin() + static_cast<std::ptrdiff_t>(s.boxCount),
                         s.boxes.begin() + static_cast<std::ptrdiff_t>(s.boxCount + 1));
      s.boxes[next] = MarkedPlace(s, first, last);
      ++s.boxCount;
    } else {
      BandBox& nearest = after != nullptr ? *after : *before;
      nearest = MarkedPlace(s, std::min(nearest.first, first), std::max(nearest.last, last));
    }
    l = end;
  }
}

namespace {

bool ReadLinesOf(RecogStores& stores, int from, int to, int threshold, int acceptance) {
  if (!FindBoxes(stores, from, to, threshold)) return false;
  for (std::size_t i = 0; i < stores.boxCount; ++i) {
    const BoxReading r = ReadBox(stores, stores.boxes[i], acceptance);
    stores.boxes[i].character = r.character;
    stores.boxes[i].score = r.score;
  }
  CutBoxesAtThePitch(stores);
  MarkPassedOverInk(stores);
  return true;
}

}  // namespace

void MarkUnexaminedInk(RecogStores& s) {
  const int from = s.bandFrom, to = s.bandTo, count = s.lineCount;
  if (to <= from || count <= 0) return;
  // The strips binarised as the examined lines are (the threshold's neighbourhood reaches across
  // the border either way); the examined lines' cells and counts stay as they are.
  if (from > 0) BinariseRows(s, 0, from, kBandFirstByte, kBandRows, s.band.data(), kBandCells, 0);
  if (to < count) BinariseRows(s, to, count, kBandFirstByte, kBandRows, s.band.data(), kBandCells, 0);
  auto ink = [&](int l) {
    if (l < 0 || l >= count) return false;
    if (l >= from && l < to) return s.lineInk[static_cast<std::size_t>(l)] >= kLeastMarkedInk;
    int n = 0;
    for (int r = s.bandUpper; r <= s.bandLower; ++r) n += Cell(s, l, r) == 0;
    return n >= kLeastMarkedInk;
  };
  std::array<BandBox, kMaxLineCharacters> marks;
  std::size_t n = 0;

  // The right strip, from the document's edge: a place at its first ink, and another wherever ink
  // stands a pitch less twice the spacing on after paper, or a pitch and the spacing on at all.
  int start = -1, lastInk = -1;
  for (int l = 0; l < from && n + 1 < marks.size(); ++l) {
    if (!ink(l)) continue;
    if (start < 0) {
      start = l;
    } else if ((l - start >= kPitchLines - 2 * kSpacingLines && l - lastInk > 1) ||
               l - start >= kPitchLines + kSpacingLines) {
      marks[n++] = MarkedPlace(s, start, l - 1);
      start = l;
    }
    lastInk = l;
  }
  if (start >= 0) {
    // The strip's last character may run on across the border, and a box found there then began
    // within it: every box that begins before the next character can (a pitch less the spacing
    // after the place) goes into the place; when such boxes reach past that, the next character
    // began within them, and its place, at its first ink there, takes the boxes that begin before
    // the character after it can, and so on.
    std::size_t i = 0;
    int place = start;
    while (n < marks.size()) {
      const int next = place + kPitchLines - kSpacingLines;
      int reach = std::max(place, std::min(lastInk, from - 1));
      while (i < s.boxCount && s.boxes[i].first < next) reach = std::max(reach, s.boxes[i++].last);
      marks[n++] = MarkedPlace(s, place, std::min(reach, next - 1));
      if (reach < next) break;
      int l = next;
      while (l < reach && !ink(l)) ++l;
      place = l;
    }
    // The boxes taken into places leave; the rest follow the places.
    const std::size_t kept = std::min(s.boxCount - i, s.boxes.size() - n);
    std::copy(s.boxes.begin() + static_cast<std::ptrdiff_t>(i),
              s.boxes.begin() + static_cast<std::ptrdiff_t>(i + kept), marks.begin() + static_cast<std::ptrdiff_t>(n));
    std::copy(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(n + kept), s.boxes.begin());
    s.boxCount = n + kept;
  }

  // The left strip: ink there belongs to a character whose first line lies where its ink that
  // reaches back across the border begins (or in the strip itself).
  int first = -1;
  for (int l = to; l < count; ++l) {
    if (ink(l)) {
      first = l;
      break;
    }
  }
  if (first < 0) return;
  const int lastBoxEnd = s.boxCount > 0 ? s.boxes[s.boxCount - 1].last : -1;
  // Back across the gaps of one character (its narrow strokes make no box of their own), within
  // the widest character's span and after the last box.
  const int lowest = std::max({lastBoxEnd + 1, from, first - kWidestLines + 1});
  for (int l = first - 1; l >= lowest; --l) {
    if (ink(l)) first = l;
  }
  if (s.boxCount > 0 && first < s.boxes[s.boxCount - 1].first + kPitchLines - kSpacingLines) {
    BandBox& box = s.boxes[s.boxCount - 1];
    box = MarkedPlace(s, box.first, count - 1);
  } else if (s.boxCount < s.boxes.size()) {
    s.boxes[s.boxCount++] = MarkedPlace(s, first, count - 1);
  } else {
    BandBox& box = s.boxes[s.boxCount - 1];
    box = MarkedPlace(s, box.first, count - 1);
  }
}

static_assert(kUnexaminedRightLines ==
              static_cast<int>((5.0 / 16 - ::e13b::kPrintLimits.spacingInch -
                                ::e13b::kPrintLimits.averageEdgeInch -
                                ::e13b::kPrintLimits.irregularEdgeInch) * kLinesPerInch));

bool ReadCodeLine(RecogStores& stores, int threshold) {
  if (!ReadLinesOf(stores, kUnexaminedRightLines, stores.lineCount - kUnexaminedLeftLines, threshold,
                   kWholeLineAcceptance)) {
    return false;
  }
  MarkUnexaminedInk(stores);
  return true;
}

bool ReadCodeLineRegion(RecogStores& stores, int firstLine, int lineCount, int threshold) {
  return ReadLinesOf(stores, firstLine, firstLine + lineCount, threshold, kRegionAcceptance) &&
         stores.boxCount > 0;
}

namespace {

void Replace(LineRecord& line, LineCharacter& c, char now) {
  if (c.character == now) return;
  if (c.character == '?') --line.rejects;
  if (now == '?') ++line.rejects;
  if (c.character == 'O') --line.onUs;
  if (now == 'O') ++line.onUs;
  c.character = now;
}

// The characters a reject of the line would take from the image, by its index (0: none).
using Fills = std::array<char, kMaxLineCharacters>;

// The left-edge group: the characters nearest the document's left edge, read again from the
// image with the region's high acceptance level; rejects among them would take the image's
// reading (noted in `fills`).
void LeftEdgeGroup(RecogStores& stores, const PreparedWaveform& waveform, Fills& fills) {
  LineRecord& line = stores.line;
  if (line.count < 2 || waveform.rate == 0) return;
  const auto total = static_cast<std::int64_t>(waveform.samples.size());
  auto fromEnd = [&](std::size_t i) {
    return static_cast<std::int32_t>((total - line.characters[i].position) * 10000 / waveform.rate);
  };
  const std::size_t lastIndex = line.count - 1;
  if (fromEnd(lastIndex) > 1750) return;
  std::size_t group = 0;  // first character of the group
  for (std::size_t i = lastIndex; i-- > 0;) {
    if (fromEnd(i) - fromEnd(i + 1) > 187 && fromEnd(i) > 1750) {
      if (i + 1 == lastIndex) return;  // the gap lies right after the last character
      group = i + 1;
      break;
    }
  }
  const std::int32_t lines = stores.lineCount;
  std::int32_t start = lines - fromEnd(group) / 5;
  if (start > 15) start -= 15;
  const std::int32_t end = std::min(lines, lines - fromEnd(lastIndex) / 5 + 46);
  const std::int32_t length = end - start;
  if (start < 0 || length <= 0 || lines - length < 71) return;
  const auto size = static_cast<int>(line.count - group);
  if (!ReadCodeLineRegion(stores, start, length, size)) return;
  if (stores.boxCount != line.count - group) return;
  for (std::size_t k = line.count; k-- > group;) {
    LineCharacter& c = line.characters[k];
    const char b = stores.boxes[k - group].character;
    if (c.character == '?' && b != '?' && b != ' ' && IsPossible(c.possible, b)) fills[k] = b;
  }
}

// The waveform's characters matched with the image's boxes by their predicted lines. False when
// a character finds no box or a box is left over where the last character could have taken it.
bool Align(const RecogStores& stores, const PreparedWaveform& waveform,
           std::array<std::int32_t, kMaxLineCharacters>& boxOf) {
  const LineRecord& line = stores.line;
  if (stores.boxCount == 0 || line.count == 0) return false;
  const std::int64_t c = (waveform.rate + 5) / 10;
  if (c == 0) return false;
  std::array<std::int32_t, kMaxLineCharacters> predicted{};
  for (std::size_t i = 0; i < line.count; ++i) {
    predicted[i] = stores.boxes[0].first +
                   static_cast<std::int32_t>((line.characters[i].position - line.characters[0].position) * 200 / c);
  }
  struct Tolerance {
    int low, high;
  };
  auto tolerance = [&](std::size_t i) {
    const int before = i > 0 ? predicted[i] - predicted[i - 1] : 1 << 20;
    const int after = i + 1 < line.count ? predicted[i + 1] - predicted[i] : 1 << 20;
    const int t = before >= 38 && after >= 38 ? 6 : 0;
    const bool wide = before > 112 && after > 112;
    const int u = wide ? 12 : t;
    return Tolerance{wide ? -24 : -12 - t, 37 + u};
  };
  std::size_t next = 0;
  int previousD = 0;
  for (std::size_t i = 0; i < line.count; ++i) {
    const Tolerance tol = tolerance(i);
    const int apart = i > 0 ? predicted[i] - predicted[i - 1] : 1 << 20;
    bool found = false;
    for (std::size_t b = next; b < stores.boxCount; ++b) {
      const int d = predicted[i] - stores.boxes[b].first;
      if (d < tol.low || d > tol.high) continue;
      if (i > 0 && apart < 400 && std::abs(d - previousD) > apart / 20 + 12) continue;
      boxOf[i] = static_cast<std::int32_t>(b);
      next = b + 1;
      previousD = d;
      found = true;
      break;
    }
    if (!found) return false;
  }
  const Tolerance tol = tolerance(line.count - 1);
  for (std::size_t b = next; b < stores.boxCount; ++b) {
    const int d = predicted[line.count - 1] - stores.boxes[b].first;
    if (d >= tol.low && d <= tol.high) return false;
  }
  return true;
}

// The image's character for each of the line's characters, a blank or a box of no character
// taken as "?". False when the image gives no line or its boxes cannot be aligned.
bool SeenInImage(RecogStores& stores, const PreparedWaveform& waveform,
                 std::array<char, kLaidOutTextBytes>& seen) {
  const LineRecord& line = stores.line;
  std::array<std::int32_t, kMaxLineCharacters> boxOf{};
  if (!ReadCodeLine(stores, static_cast<int>(line.count)) || !Align(stores, waveform, boxOf))
    return false;
  for (std::size_t i = 0; i < line.count; ++i) {
    char b = stores.boxes[static_cast<std::size_t>(boxOf[i])].character;
    if (!Accepted(b) || b == ' ') b = '?';
    seen[i] = b;
  }
  return true;
}

}  // namespace

AssistOutcome ImageAssist(RecogStores& stores, const PreparedWaveform& waveform, std::int32_t directive) {
  AssistOutcome outcome;
  if (stores.lineCount <= 0) return outcome;
  LineRecord& line = stores.line;
  Fills fills{};
  LeftEdgeGroup(stores, waveform, fills);
  bool seen = false;
  if (directive != 0) {
    if (!SeenInImage(stores, waveform, outcome.seen)) {
      outcome.kind = AssistOutcome::Kind::kFailed;
      return outcome;
    }
    seen = true;
    outcome.kind = AssistOutcome::Kind::kRead;
    for (std::size_t i = 0; i < line.count; ++i) {
      const char b = outcome.seen[i];
      LineCharacter& c = line.characters[i];
      // A reject takes the image's character only where the waveform left that character
      // possible: the image of another printer's glyph may match a template of another character
      // with a margin, and a reject the person would retype must not become a confident wrong
      // character.
      if ((directive & 1) && c.character == '?' && b != '?' && IsPossible(c.possible, b)) {
        fills[i] = b;
      } else if ((directive & 2) && c.character != '?' && b != '?' && c.character != b) {
        Replace(line, c, '?');
      }
    }
  }
  // Filling a line's rejects hides every doubt the reading had about it when no reject is left:
  // the line then reaches the caller as read. A line is filled so only where the image settles
  // each of its other characters too, reading the same character there; where the image reads
  // another or none, the waveform's character may be wrong (the one reject a misread line
  // carries may lie elsewhere), and the line stays flagged as the waveform alone returns it.
  std::int32_t filled = 0;
  for (std::size_t i = 0; i < line.count; ++i) filled += fills[i] != 0 ? 1 : 0;
  if (filled > 0 && line.rejects <= filled) {
    std::array<char, kLaidOutTextBytes> own{};
    const std::array<char, kLaidOutTextBytes>* image = &outcome.seen;
    if (!seen) {
      if (!SeenInImage(stores, waveform, own)) return outcome;
      image = &own;
    }
    for (std::size_t i = 0; i < line.count; ++i) {
      if (fills[i] == 0 && line.characters[i].character != (*image)[i]) return outcome;
    }
  }
  for (std::size_t i = 0; i < line.count; ++i) {
    if (fills[i] != 0) Replace(line, line.characters[i], fills[i]);
  }
  return outcome;
}

}  // namespace kvxrecog::band
