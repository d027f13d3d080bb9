// The OCR-A / OCR-B line reader: histogram-valley threshold, smoothing, segmentation in reading
// order, bar and character shapes, the template matcher with the network's second opinion, blanks.
#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <vector>

#include "Band.h"
#include "GlyphRead/Engine.h"
#include "Segment.h"

namespace glyphread {

namespace {

constexpr int kMaxComponents = 164;
constexpr int kSlotEntries = 168;

// The grey levels under which a pixel is ink (-1 when the area has no usable ink peak).
struct Thresholds {
  int halfWay = -1;  // at least half-way from the ink peak to the paper
  int lower = -1;    // at least 35% of the way
};
Thresholds ValleyThreshold(const std::uint8_t* px, std::size_t n) {
  std::array<std::uint32_t, 256> count{};
  for (std::size_t i = 0; i < n; ++i) ++count[px[i]];
  int mode = 0;
  for (int v = 0; v < 256; ++v)
    if (count[v] >= count[mode]) mode = v;
  const int d = mode > 99 ? 17 : 7, e = d / 2, W = mode > 99 ? 21 : 7;
  std::array<long, 256> S{};
  for (int i = e; i < 255 - e; ++i) {
    long sum = 0;
    for (int k = i - e; k <= i + e - 1; ++k) sum += count[k];
    S[i] = sum / d;
  }
  int peak = 254;
  for (int i = 1; i <= 254;) {
    if (S[i] < S[i - 1]) {
      ++i;
      continue;
    }
    int higher = -1;
    for (int j = i + 1; j < std::min(256, i + W); ++j)
      if (S[j] >= S[i]) {
        higher = j;
        break;
      }
    if (higher < 0) {
      peak = i;
      break;
    }
    i = higher;
  }
  if (peak >= 160) return {};
  const int limit = static_cast<int>(160 * (1 - std::exp(-static_cast<double>(peak / 20))));
  int j = peak + 1;
  long rise = 0;
  bool stopped = false;
  while (j < limit) {
    if (S[j] > S[j - 1]) {
      ++j;
      continue;
    }
    int lower = -1;
    long highest = 0;
    for (int k = j + 1; k <= j + 15 && k < 256; ++k) {
      if (S[k] <= S[j]) {
        lower = k;
        break;
      }
      highest = std::max(highest, S[k] - S[j]);
    }
    if (lower >= 0) {
      j = lower;
      continue;
    }
    rise = std::max(rise, highest);
    if (rise <= 5) {
      rise = 0;
      ++j;
      continue;
    }
    stopped = true;
    break;
  }
  const int threshold = stopped ? j : limit - 1;
  if (threshold > 200) return {};
  // The walk stops at the first rise of the histogram, which background print and noise put
  // close above the ink peak: the threshold then keeps only the dark core of the strokes, thin
  // diagonals fall into dots and round strokes open (a Z lost, an O read as C). A pixel at
  // least half-way from the ink peak to the paper (the mode) is ink; the lower threshold, 35%
  // of the way, serves the second reading of a blurred line.
  Thresholds t;
  t.halfWay = std::max(threshold, std::min(200, (peak + mode) / 2));
  t.lower = std::max(threshold, std::min(200, peak + (mode - peak) * 35 / 100));
  return t;
}

// Clears lone ink pixels and one-pixel bumps.
void Smooth(std::uint8_t* px, int W, int H) {
  auto ink = [&](int r, int c) { return px[r * W + c] == kInk; };
  for (int r = 1; r + 1 < H; ++r)
    for (int c = 1; c + 1 < W; ++c) {
      if (!ink(r, c)) continue;
      const bool n[3][3] = {{ink(r - 1, c - 1), ink(r - 1, c), ink(r - 1, c + 1)},
                            {ink(r, c - 1), false, ink(r, c + 1)},
                            {ink(r + 1, c - 1), ink(r + 1, c), ink(r + 1, c + 1)}};
      int total = 0;
      for (const auto& row : n)
        for (bool b : row) total += b;
      const bool above = n[0][0] && n[0][1] && n[0][2];
      const bool below = n[2][0] && n[2][1] && n[2][2];
      const bool left = n[0][0] && n[1][0] && n[2][0];
      const bool right = n[0][2] && n[1][2] && n[2][2];
      if (total == 0 || (total == 3 && (above || below || left || right))) px[r * W + c] = kPaper;
    }
}

GlyphPattern ScaleAndTurn(const Component& comp, int direction) {
  const bool upright = direction == 0 || direction == 2;
  const int outW = upright ? 16 : 24, outH = upright ? 24 : 16;
  std::array<std::uint8_t, 24 * 24> scaled{};
  for (int r = 0; r < outH; ++r)
    for (int k = 0; k < outW; ++k)
      scaled[r * outW + k] =
          comp.image[static_cast<std::size_t>(r * comp.height / outH) * comp.width +
                     k * comp.width / outW];
  GlyphPattern p;
  p.rows = kOcrPatternRows;
  p.pixels.fill(255);
  for (int r = 0; r < outH; ++r)
    for (int c = 0; c < outW; ++c) {
      int dr = r, dc = c;
      switch (direction) {
        case 0: dr = c; dc = 23 - r; break;        // quarter turn clockwise
        case 1: break;
        case 2: dr = 15 - c; dc = r; break;        // quarter turn counter-clockwise
        default: dr = 15 - r; dc = 23 - c; break;  // half turn
      }
      p.pixels[dr * kPatternColumns + dc] = scaled[r * outW + c];
    }
  return p;
}

bool RingShaped(const GlyphPattern& p) {
  auto ink = [&](int r, int c) { return p.pixels[r * kPatternColumns + c] == 0; };
  for (int c = 3; c <= 20; ++c) {
    for (int band : {0, 12}) {
      bool found = false;
      for (int r = band; r <= band + 3 && !found; ++r) found = ink(r, c) && ink(r, c + 1);
      if (!found) return false;
    }
  }
  for (int r = 3; r <= 12; ++r) {
    for (int band : {0, 20}) {
      bool found = false;
      for (int c = band; c <= band + 3 && !found; ++c) found = ink(r, c) && ink(r + 1, c);
      if (!found) return false;
    }
  }
  for (int r = 6; r <= 9; ++r) {
    bool bridged = false;
    for (int c = 10; c <= 13; ++c) bridged = bridged || (ink(r, c) && ink(r + 1, c));
    if (!bridged) return true;
  }
  return false;
}

struct Slot {
  const Tables* tables;
  int fontType;
  int direction;
  const TemplateSet* set;
  const FeatureNet* net;
  int first, last;  // class range
  int lowerRatio;    // the least along x 100 / across of a character
};

constexpr int kBackingMargin = 60;

// What a ring reads as in the slot's field: the digit 0 where digits may stand (where the letter
// O may stand too, the character's measures decide afterwards), the letter O in a field of
// letters only, nothing where neither may stand.
char RingAnswer(const Slot& slot) {
  const char* chars = slot.set->characters;
  for (char want : {'0', 'O'})
    for (int i = slot.first; i <= slot.last; ++i)
      if (chars[i] == want) return want;
  return 0;
}

bool Round(char c) { return c == '0' || c == 'O'; }

CharacterEntry ClassifyPattern(const GlyphPattern& p, const Slot& slot) {
  const TemplateMatch m = MatchTemplates(p, *slot.set, slot.first, slot.last);
  const Confidences conf = TemplateConfidence(m.s1, m.s2);
  const char* chars = slot.set->characters;
  const std::uint8_t c1 = m.best >= 0 ? chars[m.best] : '?';
  const std::uint8_t c2 = m.second >= 0 ? chars[m.second] : '?';
  const int h = conf.first, l = conf.second;
  CharacterEntry e{c1, static_cast<std::uint8_t>(h), c2, static_cast<std::uint8_t>(l)};
  if (h >= 95) return e;
  NetMatch nm = RunNetwork(p, *slot.net, slot.first, slot.last);
  if (slot.fontType == 0 || slot.fontType == 2) {
    // The letter O counts for the digit 0.
    if (nm.outputO > nm.bestValue) {
      nm.second = nm.best;
      nm.secondValue = nm.bestValue;
      nm.best = 3;
      nm.bestValue = nm.outputO;
    } else if (nm.outputO > nm.secondValue) {
      nm.second = 3;
      nm.secondValue = nm.outputO;
    }
  }
  std::uint8_t n = nm.best >= 0 ? chars[nm.best] : '?';
  int t = nm.bestValue > 0 ? static_cast<int>((1 - nm.secondValue / nm.bestValue) * 100) : 0;
  t = std::clamp(t, 0, 100);
  // The network backs a doubtful template reading only with a margin of at least
  // kBackingMargin; a network that barely prefers its class rejects the character instead
  // (it prefers the template's class, or 0 and O of OCR-B, by a hair about as often wrongly).
  const bool backs = t >= kBackingMargin;
  if (t >= 95 && n != c1) {
    t = 95;
  } else if (t < 95) {
    const bool roundN = n == '0' || n == 'O';
    if (n == c1 && backs) {
      t = 95;
    } else if (const char round = RingAnswer(slot); round != 0 && RingShaped(p)) {
      t = 95;
      n = static_cast<std::uint8_t>(round);
    } else if (slot.fontType == 3 && roundN && backs &&
               (c1 == '0' || c1 == 'O' || nm.bestValue > 0.95)) {
      t = 95;
    } else if (slot.fontType == 3 && roundN && Round(c1) && Round(c2) && nm.second >= 0 &&
               Round(chars[nm.second])) {
      // Both classifiers see 0 and O first and second, and only which of the two is in doubt:
      // the line decides that (DecideRoundPair).
      t = 95;
    } else {
      n = '?';
      t = 95;
    }
  }
  const bool same = n == c1;
  if (h < t) return {n, static_cast<std::uint8_t>(t), same ? c2 : c1,
                     static_cast<std::uint8_t>(same ? l : h)};
  if (l < t) return {c1, static_cast<std::uint8_t>(h), same ? c2 : n,
                     static_cast<std::uint8_t>(same ? l : t)};
  return e;
}

// A spot of print touching a character widens its box by a dot or two, and the pattern, scaled
// from the box, moves the character off its place: a K with a spot beside its stem matched the
// X's template and network. Up to kSpurLines outermost rows or columns of the component holding
// no more than kSpurInk ink pixels each, with at least kSpurNext in the line past them, are such
// a spur; where the component without its spurs is read, with confidence, as another character,
// the reading is rejected.
constexpr int kSpurInk = 2;
constexpr int kSpurLines = 3;
constexpr int kSpurNext = 6;
Component WithoutSpurs(const Component& comp) {
  auto inkIn = [&](bool row, int at, int a, int b) {
    int n = 0;
    for (int k = a; k < b; ++k)
      n += comp.image[row ? static_cast<std::size_t>(at) * comp.width + k
                          : static_cast<std::size_t>(k) * comp.width + at] == 0;
    return n;
  };
  // How many lines from `from` inward (step +1 or -1) are a spur: each holding little ink, the
  // first line past them a whole stroke's worth (a stroke's own end thins out gradually or stays
  // as thick as the stroke).
  auto spurLines = [&](bool row, int from, int step, int a, int b, int room) {
    for (int k = 0; k < kSpurLines && k + 2 < room; ++k) {
      const int n = inkIn(row, from + step * k, a, b);
      if (n >= kSpurNext) return k;
      if (n > kSpurInk) return 0;
    }
    return 0;
  };
  int top = 0, bottom = comp.height, left = 0, right = comp.width;
  top += spurLines(true, top, 1, left, right, bottom - top);
  bottom -= spurLines(true, bottom - 1, -1, left, right, bottom - top);
  left += spurLines(false, left, 1, top, bottom, right - left);
  right -= spurLines(false, right - 1, -1, top, bottom, right - left);
  Component trimmed;
  trimmed.column = comp.column + left;
  trimmed.row = comp.row + top;
  trimmed.width = right - left;
  trimmed.height = bottom - top;
  trimmed.image.resize(static_cast<std::size_t>(trimmed.width) * trimmed.height);
  for (int r = 0; r < trimmed.height; ++r)
    std::copy_n(&comp.image[static_cast<std::size_t>(r + top) * comp.width + left], trimmed.width,
                &trimmed.image[static_cast<std::size_t>(r) * trimmed.width]);
  return trimmed;
}

// A round OCR-B reading's component measures, by its box: the line's decision (DecideRoundPair)
// looks at the component's shape again.
struct RoundShape {
  int column, row, width, height;
  RoundPairFeatures measures;
};
using RoundShapes = std::vector<RoundShape>;

// A round OCR-B reading that the component's measures left open: the line decides.
constexpr std::uint8_t kUnconfirmed = 94;
// One that the component's measures named the other way (their word in firstChar, the
// classifiers' in secondChar): the line's heights may still name it, otherwise it is rejected.
constexpr std::uint8_t kDisputed = 93;

// OCR-B's 0 and O where both may stand (font type 3). The pattern classifiers see the pair a
// pixel apart after scaling and read it the wrong way round by wide margins; where the
// component's own measures (the digit's straight sides and full shoulders) name the other one,
// the character is rejected (taking the measures' word instead gave more mistakes than it
// mended); where they cannot tell, the line's heights decide (DecideRoundPair).
constexpr int kLeastCornerOfD = 12;
CharacterEntry ClassifyCharacter(const GlyphPattern& p, const Slot& slot, const Component& comp,
                                 RoundShapes& shapes) {
  CharacterEntry e = ClassifyPattern(p, slot);
  if (e.firstChar != '?') {
    const Component trimmed = WithoutSpurs(comp);
    if (trimmed.width != comp.width || trimmed.height != comp.height) {
      const CharacterEntry again = ClassifyPattern(ScaleAndTurn(trimmed, slot.direction), slot);
      // OCR-B's 0 and O read the other way round without a thin edge row are left to the line
      // (DecideRoundPair), which measures the whole component: an O's round top and bottom end
      // in a row of a dot or two, which the trimmed component, a dot lower, lacks.
      const bool roundPair = slot.fontType == 3 && Round(static_cast<char>(e.firstChar)) &&
                             Round(static_cast<char>(again.firstChar));
      if (again.firstChar != e.firstChar && again.firstChar != '?' && again.firstConf >= 95 &&
          !roundPair) {
        e.secondChar = e.firstChar;
        e.secondConf = e.firstConf;
        e.firstChar = '?';
        return e;
      }
    }
  }
  // OCR-B's D has two square corners, the O none: a D whose corners hold next to no ink is an O
  // the classifiers took for it (corner ink of D's from 22% up, of those O's 4-5%). Rejected.
  if (slot.set == &slot.tables->ocrB && e.firstChar == 'D' &&
      MeasureRoundPair(comp.image.data(), comp.width, comp.height, slot.direction).corner <
          kLeastCornerOfD) {
    e.secondChar = e.firstChar;
    e.secondConf = e.firstConf;
    e.firstChar = '?';
    return e;
  }
  if (slot.fontType != 3 || (e.firstChar != '0' && e.firstChar != 'O')) return e;
  const RoundPairFeatures measures =
      MeasureRoundPair(comp.image.data(), comp.width, comp.height, slot.direction);
  shapes.push_back({comp.column, comp.row, comp.width, comp.height, measures});
  const char verdict = RoundPairVerdict(measures, slot.tables->ocrBRoundPair);
  if (verdict == e.firstChar) return e;
  if (verdict == 0) {  // the line's heights decide (DecideRoundPair)
    e.firstConf = kUnconfirmed;
    return e;
  }
  e.secondChar = e.firstChar;
  e.secondConf = e.firstConf;
  e.firstChar = static_cast<std::uint8_t>(verdict);
  e.firstConf = kDisputed;
  return e;
}

// OCR-B's 0 and O where both may stand (font type 3), decided on the line: the font's digits
// stand taller than its capitals, its digit 0 as tall as the other digits, and its letter O at
// the capitals' height, a dot above at most, whatever the face and print size. The heights of
// the line's sure digits and sure letters (three or more of either) are the measure: a round
// reading stands only where its height fits its own character and not the other one (a 0 at
// least as tall as the digits and taller than the letters; an O lower than the digits and at
// most a dot above the letters). Otherwise it is rejected, never turned into the other: blur
// and bold print move a height by a dot. The component's own shape measures (ClassifyCharacter)
// scale with the character and serve as a veto only: on a face or size they were not learnt
// from they named the wrong one of the two. Where the tables hold the classes' heights and the
// line has characters enough to measure its scale by, the scale and the component's shape decide
// instead (RoundByScale), whichever of the two the classifiers and the measures named.
constexpr int kLeastReferences = 3;
constexpr int kClearlyLower = 2;
int MedianOf(std::vector<int>& v) {
  if (static_cast<int>(v.size()) < kLeastReferences) return -1;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The line's scale from its sure characters (OcrBLineScale); -1 when the tables hold no class
// heights or the line has too few characters to tell.
double LineScale(const CharacterList& list, int direction, const Tables& tables) {
  const std::int32_t* shares = tables.ocrBHeights;
  if (shares == nullptr || shares[3] <= shares[27] || shares[27] <= 0) return -1;
  const bool upright = direction == 0 || direction == 2;
  std::vector<ClassHeight> sure;
  for (const CharacterEntry& e : list) {
    if (e.firstConf < 95 || e.firstChar == 0 || e.firstChar == '?') continue;
    for (int k = 0; kOcrBClasses[k] != 0; ++k)
      if (kOcrBClasses[k] == e.firstChar) sure.push_back({k, upright ? e.height : e.width});
  }
  return OcrBLineScale(sure, shares);
}

// A round character measured against the line's scale: the height the scale gives the digit 0
// (its class height share) less the character's own. The digit stands at that height or up to a
// dot above; the letter a dot or two under it, on every outline learnt or not, but an O of light
// print whose thin top and bottom strokes go can stand as low as two dots under, and one of
// heavy print as high as the digit. Within kZeroFrom of the digit's height the height names the
// digit, kLetterFrom or more under it the letter, in between neither (rejected). The height
// alone took letters of heavy print for the digit: the digit's corners hold ink (its straight
// sides and flat shoulders), the letter's do not, so the digit stands only with corner ink
// (kZeroCorner, or kZeroLeastCorner with full shoulders) and straight sides (kZeroStraight: an
// O of heavy print at the digit's height had corner ink like a light digit's, but its sides
// bow); more than kZeroLow under the digit's height, where a large O of heavy print stands too,
// only with full shoulders (kZeroShoulder: the O's round off). The letter stands only without
// much corner ink (a 0 of light print a dot under the digit's height keeps its corners).
constexpr double kZeroFrom = -0.6;
constexpr double kZeroLow = -0.3;
constexpr double kLetterFrom = -0.8;
constexpr int kZeroCorner = 9;
constexpr int kZeroLeastCorner = 7;
constexpr int kZeroShoulder = 58;
constexpr int kZeroStraight = 62;
constexpr int kLetterCorner = 18;
// Corners with next to no ink are the letter's whatever its height (the digit's hold 7% or more
// on every outline, learnt or not), where the box has a round character's proportions: a digit
// joined to a spot beside it has a box too wide for it, and its corners empty.
constexpr int kLetterOnlyCorner = 4;
constexpr int kRoundAspect = 136;
char RoundByScale(int h, double scale, const std::int32_t* shares, const RoundPairFeatures& f) {
  if (f.corner <= kLetterOnlyCorner && f.aspect >= kRoundAspect) return 'O';
  const double under = h - scale * shares[3] / 1000;
  if (under >= kZeroFrom) {
    const bool corners =
        f.corner >= kZeroCorner || (f.corner >= kZeroLeastCorner && f.shoulder >= kZeroShoulder);
    const bool shoulders = under >= kZeroLow || f.shoulder >= kZeroShoulder;
    return corners && shoulders && f.straight >= kZeroStraight ? '0' : 0;
  }
  if (under <= kLetterFrom) return f.corner <= kLetterCorner ? 'O' : 0;
  return 0;
}

void DecideRoundPair(CharacterList& list, int direction, const Tables& tables,
                     const RoundShapes& shapes) {
  const bool upright = direction == 0 || direction == 2;
  auto across = [&](const CharacterEntry& e) { return static_cast<int>(upright ? e.height : e.width); };
  std::vector<int> digits, letters;
  for (const CharacterEntry& e : list) {
    if (e.firstConf < 95) continue;
    if (e.firstChar >= '1' && e.firstChar <= '9') digits.push_back(across(e));
    if (e.firstChar >= 'A' && e.firstChar <= 'Z' && e.firstChar != 'O') letters.push_back(across(e));
  }
  const int digit = MedianOf(digits), letter = MedianOf(letters);
  const double scale = LineScale(list, direction, tables);
  for (CharacterEntry& e : list) {
    const bool zero = e.firstChar == '0';
    if (!zero && e.firstChar != 'O') continue;
    const int h = across(e);
    const RoundShape* shape = nullptr;
    for (const RoundShape& r : shapes)
      if (r.column == e.column && r.row == e.row && r.width == e.width && r.height == e.height)
        shape = &r;
    if (scale > 0 && shape != nullptr) {
      // The classifiers' word, kept as the second choice where the line names the other one.
      const std::uint8_t named = e.firstConf == kDisputed ? e.secondChar : e.firstChar;
      const char round = RoundByScale(h, scale, tables.ocrBHeights, shape->measures);
      if (round != named) {
        e.secondChar = named;
        e.secondConf = std::min<std::uint8_t>(e.firstConf, kUnconfirmed);
      }
      e.firstChar = round != 0 ? static_cast<std::uint8_t>(round) : '?';
      e.firstConf = round != 0 ? std::max<std::uint8_t>(e.firstConf, 95) : e.firstConf;
      continue;
    }
    // No higher than the letters and two dots or more under the digits: the letter O, whichever
    // of the two the classifiers or the measures named (the digit 0 stands at the digits' height,
    // and blur moves a height by a dot).
    if (digit >= 0 && letter >= 0 && h <= letter && h + kClearlyLower <= digit) {
      if (!zero && e.firstConf != kDisputed) {
        e.firstConf = std::max<std::uint8_t>(e.firstConf, 95);
      } else {
        e.secondChar = zero ? '0' : e.secondChar;
        e.secondConf = zero ? e.firstConf : e.secondConf;
        e.firstChar = 'O';
        e.firstConf = 95;
      }
      continue;
    }
    if (e.firstConf == kDisputed) {  // the measures named the other one
      e.firstChar = '?';
      continue;
    }
    const bool zeroFits = (digit < 0 || h >= digit) && (letter < 0 || h > letter);
    const bool letterFits = (digit < 0 || h < digit) && (letter < 0 || h <= letter + 1);
    // Without digits or letters to measure by both fit, and the reading is rejected.
    const bool fits = zero ? zeroFits : letterFits, otherFits = zero ? letterFits : zeroFits;
    if (fits && !otherFits) {
      e.firstConf = std::max<std::uint8_t>(e.firstConf, 95);
    } else {
      e.secondChar = e.firstChar;
      e.secondConf = e.firstConf;
      e.firstChar = '?';
    }
  }
}

int Gap(const CharacterEntry& a, const CharacterEntry& b, int direction) {
  switch (direction) {
    case 0: return b.column - a.column - a.width;
    case 1: return b.row - a.row - a.height;
    case 2: return a.column - b.width - b.column;
    default: return a.row - b.height - b.row;
  }
}

// A character is never longer along the line than it is high: a component that is, and high as a
// character, is characters run together (bold print, spread ink, spacing at its limit).
constexpr int kRunTogetherAcross = 12;
// The places of the line that such a component covers: a place is about as long as a character
// is high.
constexpr double kPlacePerHeight = 0.95;

// A component of characters run together answers a reject for each place it covers, in reading
// order: a character dropped would be a wrong reading that nobody sees as doubtful.
void AddRunTogether(CharacterList& list, const Component& comp, int direction) {
  const bool upright = direction == 0 || direction == 2;
  const int along = upright ? comp.width : comp.height;
  const int across = upright ? comp.height : comp.width;
  const int places = std::max(2, static_cast<int>(std::lround(along / (kPlacePerHeight * across))));
  // A line holds no more entries than its slots, however long the component.
  for (int k = 0; k < places && list.size() < static_cast<std::size_t>(kSlotEntries); ++k) {
    // Reading order: left to right, top to bottom, or the reverse for the turned directions.
    const int slot = direction == 0 || direction == 1 ? k : places - 1 - k;
    const int from = along * slot / places, to = along * (slot + 1) / places;
    CharacterEntry e{'?', 0, ' ', 0};
    e.column = static_cast<std::uint16_t>(comp.column + (upright ? from : 0));
    e.row = static_cast<std::uint16_t>(comp.row + (upright ? 0 : from));
    e.width = static_cast<std::uint16_t>(upright ? to - from : comp.width);
    e.height = static_cast<std::uint16_t>(upright ? comp.height : to - from);
    list.push_back(e);
  }
}

// Segmentation of a binarised area in reading order: components, merging, shapes,
// classification, compaction and the font type's 0/O rule.
CharacterList SegmentArea(std::uint8_t* binary, int W, int H, const Slot& slot,
                          const OcrAreaRecord& area, const CandidateObserver* watch) {
  const bool upright = area.direction == 0 || area.direction == 2;
  const Limits limits{upright ? 50 : 30, upright ? 30 : 50, 16, true, kRunTogetherAcross, !upright};
  Bits bits{binary, W, H};
  Merger merger(limits);
  CharacterList list;
  RoundShapes shapes;
  int components = 0;
  const int outer = upright ? W : H, inner = upright ? H : W;
  for (int o = 0; o < outer && components < kMaxComponents; ++o) {
    for (int i = 0; i < inner && components < kMaxComponents; ++i) {
      int r = 0, c = 0;
      switch (area.direction) {
        case 0: c = o; r = i; break;
        case 1: r = o; c = i; break;
        case 2: c = W - 1 - o; r = i; break;
        default: r = H - 1 - o; c = i; break;
      }
      if (!bits.unvisitedInk(r, c)) continue;
      Component comp;
      if (!FindComponent(bits, c, r, limits, comp)) {
        if (comp.tooLarge && (upright ? comp.width > comp.height : comp.height > comp.width) &&
            (upright ? comp.height : comp.width) >= kRunTogetherAcross &&
            (upright ? comp.height <= limits.maxRows : comp.width <= limits.maxColumns)) {
          ++components;
          AddRunTogether(list, comp, area.direction);
        }
        continue;
      }
      ++components;
      const bool merged = merger.Merge(comp);
      const int along = upright ? comp.width : comp.height;
      const int across = upright ? comp.height : comp.width;
      const int ratio = along * 100 / across;
      char bar = 0;
      bool character = false;
      if (along > across && across >= kRunTogetherAcross) {
        AddRunTogether(list, comp, area.direction);
        merger.Record(comp, list.size() - 1);
        continue;
      }
      if (along < 7) {
        if (ratio >= 5 && ratio <= 30) bar = '|';
      } else if (ratio >= slot.lowerRatio && ratio <= 100) {
        character = true;
      } else if (ratio >= 200 && ratio <= 700) {
        bar = '-';
      }
      CharacterEntry e;
      if (bar != 0) {
        int paper = 0, ink = 0;
        for (std::uint8_t v : comp.image) (v == 0 ? ink : paper)++;
        const int conf = 99 - 10 * paper / (paper + ink);
        if (conf >= 95) e = {static_cast<std::uint8_t>(bar), static_cast<std::uint8_t>(conf), ' ', 100};
      } else if (character) {
        const GlyphPattern p = ScaleAndTurn(comp, area.direction);
        if (watch != nullptr && *watch)
          (*watch)(Candidate{p, area.x + comp.column, area.y + comp.row, comp.width,
                             comp.height, 0, {}, comp.image});
        e = ClassifyCharacter(p, slot, comp, shapes);
      }
      e.column = static_cast<std::uint16_t>(comp.column);
      e.row = static_cast<std::uint16_t>(comp.row);
      e.width = static_cast<std::uint16_t>(comp.width);
      e.height = static_cast<std::uint16_t>(comp.height);
      list.push_back(e);
      merger.Record(comp, list.size() - 1);
      if (merged && (bar != 0 || character)) merger.Collapse(list);
    }
  }
  Compact(list);
  if (slot.fontType == 3) DecideRoundPair(list, area.direction, *slot.tables, shapes);
  for (CharacterEntry& e : list) {
    if ((area.fontType == 6 || area.fontType == 7) && e.firstChar == 'O') e.firstChar = '0';
    if ((area.fontType == 8 || area.fontType == 9) && e.firstChar == '0') e.firstChar = 'O';
  }
  return list;
}

// Characters read with confidence, less two for each reject.
constexpr int kClearlyBetter = 4;
int Sure(const CharacterList& list) {
  int n = 0;
  for (const CharacterEntry& e : list) {
    if (e.firstChar == '?') n -= 2;
    else if (e.firstChar != 0 && e.firstConf >= 95) ++n;
  }
  return n;
}

// Where the two thresholds' readings both name a character at the same place with confidence,
// and not the same one, the character is in doubt and rejected: the ink that one threshold
// adds or takes away decides between the two (a P's bowl closed or left open at its corner
// makes an F of it), and a reading that an edge's grey decides is not sure.
constexpr int kSamePlace = 2;
void RejectDisagreements(CharacterList& list, const CharacterList& other) {
  for (CharacterEntry& e : list) {
    if (e.firstChar == 0 || e.firstChar == '?' || e.firstChar == ' ' || e.firstConf < 95) continue;
    for (const CharacterEntry& o : other) {
      if (std::abs(o.column - e.column) > kSamePlace || std::abs(o.row - e.row) > kSamePlace) continue;
      if (o.firstChar != 0 && o.firstChar != '?' && o.firstConf >= 95 && o.firstChar != e.firstChar) {
        e.secondChar = e.firstChar;
        e.secondConf = e.firstConf;
        e.firstChar = '?';
      }
      break;
    }
  }
}

}  // namespace

double OcrBLineScale(const std::vector<ClassHeight>& characters, const std::int32_t* shares) {
  std::vector<double> v;
  for (const ClassHeight& c : characters) {
    if (c.ocrClass < 0 || c.ocrClass >= 39 || kOcrBClasses[c.ocrClass] == '0' ||
        kOcrBClasses[c.ocrClass] == 'O' || shares[c.ocrClass] <= 0)
      continue;
    v.push_back(1000.0 * c.height / shares[c.ocrClass]);
  }
  if (static_cast<int>(v.size()) < kLeastScaleCharacters) return -1;
  // A character joined to a spot, or cut short, is no measure.
  return TrimmedMean(v);
}

double TrimmedMean(std::vector<double>& values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t cut = values.size() / 5;
  double sum = 0;
  for (std::size_t i = cut; i < values.size() - cut; ++i) sum += values[i];
  return sum / static_cast<double>(values.size() - 2 * cut);
}

kj::base::StatusOr<CharacterList> ReadOcrLine(const std::uint8_t* pixels,
                                              const OcrImageRecord& image,
                                              const OcrAreaRecord& area,
                                              const CandidateObserver* observer,
                                              Scratch* scratch, const Tables* tables) {
  Scratch own;
  Scratch& take = scratch != nullptr ? *scratch : own;
  Slot slot{};
  slot.tables = tables != nullptr ? tables : &CheckedInTables();
  slot.fontType = area.fontType;
  slot.direction = area.direction;
  const bool ocrA = area.fontType == 0 || area.fontType == 1 || area.fontType == 4 ||
                    area.fontType == 6 || area.fontType == 8;
  slot.set = ocrA ? &slot.tables->ocrA : &slot.tables->ocrB;
  slot.net = ocrA ? &slot.tables->ocrANet : &slot.tables->ocrBNet;
  slot.lowerRatio = ocrA ? 40 : 30;
  if (area.x >= image.width || area.y >= image.height)
    return Fail(Failure::kNothingRead, "the area lies outside the image");
  const int W = std::min(area.areaWidth, image.width - area.x);
  const int H = std::min(area.areaHeight, image.height - area.y);
  switch (area.fontType) {
    case 0: case 2: slot.first = 3; slot.last = 12; break;
    case 4: case 5: slot.first = 13; slot.last = 38; break;
    default: slot.first = 0; slot.last = 38; break;
  }
  std::vector<std::uint8_t> work;
  if (!take.Take(work, static_cast<std::size_t>(W) * H))
    return Fail(Failure::kNothingRead, "no memory for the area");
  for (int r = 0; r < H; ++r)
    std::copy_n(pixels + static_cast<std::size_t>(area.y + r) * image.width + area.x, W,
                &work[static_cast<std::size_t>(r) * W]);
  const Thresholds thresholds = ValleyThreshold(work.data(), work.size());
  if (thresholds.halfWay < 0) return Fail(Failure::kNothingRead, "no ink in the area");

  std::vector<std::uint8_t> bits;
  if (!take.Take(bits, work.size())) return Fail(Failure::kNothingRead, "no memory for the area");
  auto readAt = [&](int threshold, const CandidateObserver* watch) {
    for (std::size_t i = 0; i < work.size(); ++i) bits[i] = work[i] > threshold ? kPaper : kInk;
    Smooth(bits.data(), W, H);
    return SegmentArea(bits.data(), W, H, slot, area, watch);
  };
  // Heavy blur and bold print close the counters and gaps of strokes binarised half-way (a B
  // becomes an 8, pieces of two characters join); the area is read again at 35% of the way,
  // and that reading is taken when it is clearly better: by more than one character read with
  // confidence (a reject counts as two against). Training patterns come from the half-way
  // reading alone.
  CharacterList list = readAt(thresholds.halfWay, observer);
  if (observer == nullptr && thresholds.lower < thresholds.halfWay) {
    CharacterList thinner = readAt(thresholds.lower, nullptr);
    if (Sure(thinner) >= Sure(list) + kClearlyBetter) std::swap(list, thinner);
    RejectDisagreements(list, thinner);
  }
  if (area.insertSpaces != 0 && list.size() >= 2) {
    CharacterList spaced;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (spaced.size() >= kSlotEntries) break;
      spaced.push_back(list[i]);
      if (i + 1 == list.size()) break;
      const CharacterEntry& a = list[i];
      const int blanks = Gap(a, list[i + 1], area.direction) / 25;
      for (int k = 0; k < blanks && spaced.size() < kSlotEntries; ++k) {
        CharacterEntry b{' ', 100, ' ', 100, a.column, a.row, 0, 0};
        const int step = 25 * k;
        switch (area.direction) {
          case 0: b.column = static_cast<std::uint16_t>(a.column + step); break;
          case 1: b.row = static_cast<std::uint16_t>(a.row + step); break;
          case 2: b.column = static_cast<std::uint16_t>(a.column - step); break;
          default: b.row = static_cast<std::uint16_t>(a.row - step); break;
        }
        spaced.push_back(b);
      }
    }
    list = spaced;
  }
  if (list.empty() || (list.size() == 1 && (list[0].firstChar == 0 || list[0].firstChar == ' ')))
    return Fail(Failure::kNothingRead, "no character in the area");
  return list;
}

}  // namespace glyphread
