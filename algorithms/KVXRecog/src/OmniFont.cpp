/*
 * Turns one zone of the check image into characters with confidences. ReadOmniZone has
 * FindZoneBoxes binarise the zone into the stores and cut it into boxes, then takes each box
 * through BoxFeatures and up to two template passes in Classify, and corrects the result by the
 * box's shape. Cells, zone position and boxes all live in RecogStores, so BoxFeatures needs a
 * FindZoneBoxes run for the same zone first, and the next zone overwrites the last. In OCR-B
 * alphanumeric zones a final pass settles "O" against "0" once all heights are known.
 */
#include "OmniFont.h"

#include <algorithm>
#include <cstdlib>

#include "KVXRecog/readers/BandReader.h"
#include "OmniTemplates.h"

namespace kvxrecog::omni {

namespace {

// How one zone type is read. Classify tries `first`, turns to `second` when the distance is not
// under firstPassBelow, and rejects distances over acceptance. The band is searched `window` lines
// at a time, and cutting stops at maxBoxes boxes.
struct ZoneKind {
  std::uint32_t type;
  bool ocrA;
  bool numeric;
  std::span<const OmniTemplate> first;
  std::span<const OmniTemplate> second;
  std::int32_t acceptance;
  std::int32_t firstPassBelow;
  int window;
  std::size_t maxBoxes;
};

// Compares only the low 16 bits. The numeric types use just the leading entries of the same
// tables, so reordering a table changes what those zones can read.
const ZoneKind* Kind(std::uint32_t type) {
  static const ZoneKind kinds[] = {
      {0x4100, true, true, std::span(kOcrA1).first(28), std::span(kOcrA2).first(215), 205, 123, 30, 70},
      {0x4105, true, false, std::span(kOcrA1), std::span(kOcrA2), 205, 123, 30, 70},
      {0x5104, false, true, std::span(kOcrB1).first(20), std::span(kOcrB2).first(120), 190, 114, 36, 130},
      {0x5105, false, false, std::span(kOcrB1), std::span(kOcrB2), 190, 114, 36, 130},
  };
  for (const ZoneKind& k : kinds) {
    if (k.type == (type & 0xFFFF)) return &k;
  }
  return nullptr;
}

// A cell of 0 is ink. Cells lie line after line, zoneRows to a line; `line` is an image line,
// `row` a zone row, and the caller keeps both inside the zone.
bool ZoneInk(const RecogStores& s, int line, int row) {
  return s.zoneCells[static_cast<std::size_t>(line - s.zoneFirst) * static_cast<std::size_t>(s.zoneRows) +
                     static_cast<std::size_t>(row)] == 0;
}

// Five thousandths make one pixel, rounded to the nearest: 12 gives 2, 13 gives 3.
int Pixels(std::int32_t thousandths) { return (thousandths + 2) / 5; }

}  // namespace

bool KnownZoneType(std::uint32_t type) { return Kind(type) != nullptr; }

bool FindZoneBoxes(RecogStores& s, const ZoneSpec& spec) {
  const ZoneKind* kind = Kind(spec.type);
  s.boxCount = 0;
  if (kind == nullptr) return false;
  int first = Pixels(spec.firstLine), length = Pixels(spec.zoneLength);
  int start = Pixels(spec.startHeight), height = Pixels(spec.zoneHeight);
  // A zone reaching into the 9 lines (rows) at the document's edges starts behind them.
  if (first < 9 && first + length > 9) {
    // The zone's far end stays put: first 4 with length 30 becomes first 9 with length 25.
    length -= 9 - first;
    first = 9;
  }
  if (start < 9 && start + height > 9) {
    height -= 9 - start;
    start = 9;
  }
  if (first <= 8 || first >= s.lineCount - 9 || start <= 8 || start >= s.usedLineHeight - 9) return false;
  length = std::min(length, s.lineCount - 9 - first);
  height = std::min(height, s.usedLineHeight - 9 - start);
  // The cells to be written, length times height, must fit zoneCells; the product is taken in 64
  // bits so that it cannot overflow.
  if (length <= 4 || height <= 4 || height > 800 ||
      static_cast<std::int64_t>(length) * height > static_cast<std::int64_t>(s.zoneCells.size())) {
    return false;
  }
  s.zoneFirst = first;
  s.zoneLines = length;
  s.zoneRows = height;
  band::BinariseRows(s, first, first + length, 800 - start - height, height, s.zoneCells.data(),
                     static_cast<std::size_t>(height), first);

  // The band: the rows of the first tall enough run of inked rows of any window of lines.
  int upper = height, lower = -1;
  // Each window adds at most one run, and the band spans them all, so text that drifts across the
  // rows from window to window still lies within it.
  for (int w = first; w < first + length; w += kind->window) {
    const int end = std::min(first + length, w + kind->window);
    int runStart = -1;
    // The extra step at r == height closes a run that reaches the last row.
    for (int r = 0; r <= height; ++r) {
      int ink = 0;
      if (r < height) {
        for (int l = w; l < end; ++l) ink += ZoneInk(s, l, r);
      }
      if (runStart < 0) {
        if (r < height && ink > 1) runStart = r;
        continue;
      }
      if (r < height && ink > 0) continue;
      // A run opens at two inked cells and goes on while a row has one. It must exceed 15 rows and
      // gains a blank row on either side: rows 20 to 39 give the band 19 to 40.
      if (r - runStart > 15) {
        upper = std::min(upper, std::max(0, runStart - 1));
        lower = std::max(lower, std::min(height - 1, r));
        break;
      }
      runStart = -1;
      if (r < height && ink > 1) runStart = r;
    }
  }
  if (lower < upper) return true;  // no band: no characters

  auto lineInk = [&](int l) {
    int n = 0;
    for (int r = upper; r <= lower; ++r) n += ZoneInk(s, l, r);
    return n;
  };
  for (int l = first; l < first + length && s.boxCount < kind->maxBoxes;) {
    if (lineInk(l) <= 1) {
      ++l;
      continue;
    }
    int e = l + 1;
    while (e < first + length && lineInk(e) >= 2) ++e;
    const int last = e - 1;
    int ink = 0;
    for (int k = l; k <= last; ++k) ink += lineInk(k);
    // A run of inked lines becomes a character only at 3 to 22 lines wide and with at least 31
    // inked cells in the band; other runs are skipped.
    if (last - l + 1 >= 3 && ink >= 31 && last - l <= 21) {
      BandBox box;
      box.first = l;
      box.last = last;
      auto rowInk = [&](int r) {
        int n = 0;
        for (int k = l; k <= last; ++k) n += ZoneInk(s, k, r);
        return n;
      };
      // The box reaches from the first row with more than one inked cell to the last such row;
      // thinner rows in between stay inside.
      for (int r = upper; r <= lower; ++r) {
        if (rowInk(r) > 1) {
          if (box.upper < 0) box.upper = r;
          box.lower = r;
        }
      }
      const bool tooTall = box.upper < 0 || box.lower - box.upper > 50;
      // Both sides must be under 8 for a box to be too small, so a narrow bar or a flat dash is
      // kept.
      const bool tooSmall = last - l + 1 < 8 && box.lower - box.upper + 1 < 8;
      if (!tooTall && last - l <= 50 && !tooSmall) s.boxes[s.boxCount++] = box;
    }
    l = e;
  }
  return true;
}

// Slot 0 holds ten times height over width, slots 1 and 5 the same ink percentage, slot 4 the
// circularity, slots 6 to 45 the bands; 2 and 3 stay 0. The values are compared with stored
// templates, so a changed formula no longer matches the tables.
Features BoxFeatures(const RecogStores& s, const BandBox& box) {
  Features f{};
  const int w = std::min(50, box.last - box.first + 1);
  const int h = std::min(50, box.lower - box.upper + 1);
  const bool fits = box.last - box.first + 1 <= 50 && box.lower - box.upper + 1 <= 50;
  // The character upright in a 50 x 50 cell: column 0 is its left side, its last line.
  std::array<std::array<bool, 50>, 50> ink{};
  int inkCells = 0;
  for (int r = 0; r < h && fits; ++r) {
    for (int c = 0; c < w; ++c) {
      ink[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = ZoneInk(s, box.last - c, box.upper + r);
      inkCells += ink[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    }
  }
  // Outside the box counts as blank, which lets the contour test look past the edges.
  auto at = [&](int r, int c) {
    return r >= 0 && r < h && c >= 0 && c < w && ink[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
  };
  f[0] = static_cast<std::uint8_t>(std::min(100, h * 10 / w));
  f[1] = f[5] = static_cast<std::uint8_t>(inkCells * 100 / (w * h));
  // Circularity: the contour's length squared against the ink's area.
  auto contour = [&](int r, int c) {
    return at(r, c) && (at(r - 1, c) + at(r + 1, c) + at(r, c - 1) + at(r, c + 1)) < 4;
  };
  std::int64_t perimeter1000 = 0;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      if (!contour(r, c)) continue;
      const bool nw = contour(r - 1, c - 1), n = contour(r - 1, c), ne = contour(r - 1, c + 1);
      const bool west = contour(r, c - 1), east = contour(r, c + 1);
      const bool sw = contour(r + 1, c - 1), south = contour(r + 1, c), se = contour(r + 1, c + 1);
      const int neighbours = nw + n + ne + west + east + sw + south + se;
      // Each contour cell adds a length in thousandths: 1414 between two diagonal neighbours, 1000
      // for the side pairs listed below, otherwise 1207, the mean of the two.
      int step = 1207;
      if (neighbours == 2) {
        if (nw + ne + sw + se == 2) {
          step = 1414;
        } else if ((n && west) || (n && east) || (west && east) || (n && south) || (east && south)) {
          step = 1000;
        }
      }
      perimeter1000 += step;
    }
  }
  // Without ink the divisor would be 0, so the feature stays 0. A perimeter of 60 around 100 inked
  // cells gives 28.
  if (inkCells > 0) {
    const auto perimeter = static_cast<std::uint32_t>(perimeter1000 / 1000);
    const std::uint32_t numerator = perimeter * perimeter * 327680u;
    const std::uint32_t denominator = static_cast<std::uint32_t>(inkCells) * 411772u;
    f[4] = static_cast<std::uint8_t>((numerator / denominator) & 0xFF);
  }
  // The ink of 8 row bands by 5 column bands.
  auto bandOf = [](int k, int n, int parts) {
    const int from = k * n / parts;
    const int to = k == 0 ? n / parts + 1 : (k == parts - 1 ? n : (k + 1) * n / parts);
    return std::pair{from, std::min(to, n)};
  };
  for (int rb = 0; rb < 8; ++rb) {
    const auto [r0, r1] = bandOf(rb, h, 8);
    for (int cb = 0; cb < 5; ++cb) {
      const auto [c0, c1] = bandOf(cb, w, 5);
      int cells = 0, inked = 0;
      for (int r = r0; r < r1; ++r) {
        for (int c = c0; c < c1; ++c) {
          ++cells;
          inked += at(r, c);
        }
      }
      f[static_cast<std::size_t>(6 + rb * 5 + cb)] = static_cast<std::uint8_t>(cells ? inked * 100 / cells : 0);
    }
  }
  return f;
}

namespace {

struct Nearest {
  char character = '?';
  std::int32_t distance = INT32_MAX;
};

// Square root rounded down, found one result bit at a time without floating point: 10 gives 3.
std::int32_t IntegerRoot(std::uint32_t v) {
  std::uint32_t r = 0;
  for (std::uint32_t bit = 1u << 30; bit != 0; bit >>= 2) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return static_cast<std::int32_t>(r);
}

// Euclidean distance over all features. Distances are compared after rounding down, and on a tie
// the earlier template wins.
Nearest Closest(const Features& f, std::span<const OmniTemplate> set) {
  Nearest best;
  for (const OmniTemplate& t : set) {
    std::uint32_t sum = 0;
    for (int k = 0; k < kFeatures; ++k) {
      const int d = f[static_cast<std::size_t>(k)] - t.features[static_cast<std::size_t>(k)];
      sum += static_cast<std::uint32_t>(d * d);
    }
    const std::int32_t distance = IntegerRoot(sum);
    if (distance < best.distance) best = {t.character, distance};
  }
  return best;
}

// The second pass replaces the first result even if it is farther away. A rejected character
// becomes "?" but keeps its distance, from which the confidence is computed. For OCR-A, 123 in the
// first set leads to the second, where 205 is still accepted and 206 is not.
Nearest Classify(const RecogStores& s, const BandBox& box, const ZoneKind& kind) {
  const Features f = BoxFeatures(s, box);
  Nearest n = Closest(f, kind.first);
  if (n.distance >= kind.firstPassBelow) n = Closest(f, kind.second);
  if (n.distance > kind.acceptance) n.character = '?';
  return n;
}

char Mapped(char c, bool ocrA) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '-') return c;
  if (ocrA && (c == 'h' || c == 'f' || c == 'c' || c == '|')) return c;
  return '?';
}

// Reorders the values and needs at least one. For an even count it takes the upper of the two
// middle values.
std::int32_t Median(std::int32_t* values, std::size_t n) {
  std::nth_element(values, values + n / 2, values + n);
  return values[n / 2];
}

}  // namespace

bool MedianHeights(const char* characters, const std::int32_t* heights, std::size_t count,
                   const RoundPair& pair, ZoneHeights& out) {
  std::array<std::int32_t, kMaxLineCharacters> letters{}, digits{};
  std::size_t nl = 0, nd = 0;
  for (std::size_t i = 0; i < count && i < kMaxLineCharacters; ++i) {
    const char c = characters[i];
    // Capitals whose boxes hold more than the capital height (a tail, a descent) are left out.
    if (c >= 'A' && c <= 'Z' && c != 'O' && c != 'Q' && c != 'J') letters[nl++] = heights[i];
    if (c >= '1' && c <= '9') digits[nd++] = heights[i];
  }
  if (nl == 0 && nd == 0) return false;
  // Keeps the division below from dividing by 0. With a ratio of 900, a digit median of 24 gives a
  // letter height of 22.
  const std::int32_t ratio = std::max<std::int32_t>(pair.letterToDigit, 1);
  out.letter = nl > 0 ? Median(letters.data(), nl) : (Median(digits.data(), nd) * ratio + 500) / 1000;
  out.digit = nd > 0 ? Median(digits.data(), nd) : (out.letter * 1000 + ratio / 2) / ratio;
  return true;
}

// v is twice the distance of h from the midpoint of the two medians: h 23 between 20 and 24 gives
// 2. A v equal to either limit gives "?".
char DecideRoundPair(std::int32_t h, const ZoneHeights& zone, const RoundPair& pair) {
  const std::int32_t v = 2 * h - zone.letter - zone.digit;
  if (v < pair.letterBelow) return 'O';
  if (v > pair.digitAbove) return '0';
  return '?';
}

// setUp stays false for an unknown type or a failed set-up; a blank zone returns setUp true and
// count 0.
ZoneReading ReadOmniZone(RecogStores& s, const ZoneSpec& spec) {
  ZoneReading reading;
  const ZoneKind* kind = Kind(spec.type);
  if (kind == nullptr || !FindZoneBoxes(s, spec)) return reading;
  reading.setUp = true;
  std::array<std::int32_t, kMaxLineCharacters> heights{};
  std::array<char, kMaxLineCharacters> read{};
  // Reading order: the box nearest the left edge (read last) first.
  for (std::size_t i = s.boxCount; i-- > 0;) {
    // A copy, so the trimming below leaves the stored box alone. Width, height and `small` are
    // taken before trimming, and it is this untrimmed height that later decides "O" or "0".
    BandBox box = s.boxes[i];
    const int width = box.last - box.first + 1;
    const int height = box.lower - box.upper + 1;
    const bool small = width < 8 && height < 8;
    Nearest n = Classify(s, box, *kind);
    if (!kind->ocrA && n.character == 'O') {
      // Trim the rows of thin ink above and below and look again.
      auto rowInk = [&](int r) {
        int k = 0;
        for (int l = box.first; l <= box.last; ++l) k += ZoneInk(s, l, r);
        return k;
      };
      int top = box.upper, bottom = box.lower;
      while (top < bottom && rowInk(top) < 6) ++top;
      while (bottom > top && rowInk(bottom) < 6) --bottom;
      box.upper = top;
      box.lower = bottom;
      // The second look stands whatever it says, even when it turns the "O" into "?".
      n = Classify(s, box, *kind);
    }
    if (!kind->ocrA && n.character == '-' && small) n.character = '?';
    // Shape, not the template, tells a bar from a dash here: one at least as tall as it is wide is
    // a bar.
    if (kind->ocrA && (n.character == '|' || n.character == '-')) {
      n.character = small ? '?' : (width <= height ? '|' : '-');
    }
    if (kind->ocrA && kind->numeric && n.character == '-') n.character = '?';
    std::int32_t confidence = 99;
    // OCR-A numeric zones report 99 throughout, even for "?". Elsewhere confidence falls slowly to
    // 95 at the acceptance distance, then steeply to 0 at 220: with acceptance 190, distance 95
    // gives 98 and 200 gives 64.
    if (!(kind->ocrA && kind->numeric)) {
      const std::int32_t d = n.distance, l = kind->acceptance;
      if (d <= 0) {
        confidence = 100;
      } else if (d >= 220) {
        confidence = 0;
      } else if (d == l) {
        confidence = 95;
      } else if (d < l) {
        confidence = 100 - d * (5000 / (l - 1)) / 1000;
      } else {
        confidence = 95 - (d - l) * (95000 / (220 - l)) / 1000;
      }
      confidence = std::min(confidence, 99);
    }
    const char c = Mapped(n.character, kind->ocrA);
    heights[reading.count] = height;
    read[reading.count] = c;
    reading.characters[reading.count++] = {c, c == ' ' ? 0 : confidence};
  }
  // This has to wait for the whole zone, since the medians come from its other characters. Only
  // the character changes; its confidence stays.
  if (!kind->ocrA && !kind->numeric) {
    ZoneHeights zone;
    const bool known = MedianHeights(read.data(), heights.data(), reading.count, kOcrBRoundPair, zone);
    for (std::size_t i = 0; i < reading.count; ++i) {
      char& c = reading.characters[i].character;
      if (c != 'O' && c != '0') continue;
      c = known ? DecideRoundPair(heights[i], zone, kOcrBRoundPair) : '?';
    }
  }
  return reading;
}

}  // namespace kvxrecog::omni
