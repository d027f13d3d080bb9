// The template matcher with its confidence, the gradient features and the network.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "GlyphRead/Engine.h"

namespace glyphread {

namespace {

// Per-byte scores of four 2-bit groups: paper agreement indexed by (pattern AND template), ink
// agreement by NOT (pattern OR template).
struct ScoreTables {
  // Paper scores lie between 0 and 4 and ink scores between -12 and 8, so both fit an int8.
  std::array<std::int8_t, 256> paper{};
  std::array<std::int8_t, 256> ink{};
  ScoreTables() {
    // A pattern group is 11 for paper or 00 for ink. ANDed with a paper group, the template's own
    // group comes through, so paper earns 1 where the template group is 01 or 11.
    static constexpr int kPaper[4] = {0, 1, 0, 1};   // group value 00, 01, 10, 11
    // For an ink pixel the index is the inverted template group: template 00 earns 1, 01 costs 3,
    // 10 earns 2 and 11 earns nothing. Paper pixels give 00 here and add 0.
    static constexpr int kInk[4] = {0, 2, -3, 1};
    for (int v = 0; v < 256; ++v) {
      int p = 0, i = 0;
      for (int g = 0; g < 4; ++g) {
        p += kPaper[(v >> (2 * g)) & 3];
        i += kInk[(v >> (2 * g)) & 3];
      }
      paper[v] = static_cast<std::int8_t>(p);
      ink[v] = static_cast<std::int8_t>(i);
    }
  }
};

// Built on the first call and shared read-only by later ones.
const ScoreTables& ScoreTablesOnce() {
  static const ScoreTables tables;
  return tables;
}

}  // namespace

// Scores the pattern against classes first to last (inclusive, cut to the set) and returns the two
// best as shares of the pixel count. The packed buffer holds 480 pixels, so the pattern may have
// no more.
TemplateMatch MatchTemplates(const GlyphPattern& p, const TemplateSet& set, int first, int last) {
  const int pixels = kPatternColumns * p.rows;
  const int bytes = pixels / 4;
  std::array<std::uint8_t, 120> packed{};
  // The first pixel of four goes into the top two bits: paper, ink, ink, paper packs to 11000011.
  for (int i = 0; i < pixels; ++i)
    if (p.pixels[i] != 0) packed[i / 4] |= static_cast<std::uint8_t>(3 << (6 - 2 * (i % 4)));
  const ScoreTables& t = ScoreTablesOnce();
  // A class must score above -10 to be taken. With no runner-up, s2 stays at -10 / pixels.
  int bestScore = -10, secondScore = -10;
  TemplateMatch m;
  for (int k = std::max(first, 0); k <= last && k < set.classes; ++k) {
    const std::uint8_t* tpl = set.templates + static_cast<std::size_t>(k) * set.bytesPerTemplate;
    std::int16_t sum = 0;
    for (int b = 0; b < bytes && b < set.bytesPerTemplate; ++b) {
      sum = static_cast<std::int16_t>(sum + t.paper[packed[b] & tpl[b]] +
                                      t.ink[static_cast<std::uint8_t>(~(packed[b] | tpl[b]))]);
    }
    // Ink on a template group of 10 earns 2, so a sum can pass the pixel count; the cap keeps s1
    // and s2 at 1 or less.
    const int score = std::min<int>(sum, pixels);
    // On a tie the earlier class stays best and the later one can become second, which makes the
    // margin 0.
    if (score > bestScore) {
      secondScore = bestScore;
      m.second = m.best;
      bestScore = score;
      m.best = k;
    } else if (score > secondScore) {
      secondScore = score;
      m.second = k;
    }
  }
  m.s1 = static_cast<double>(bestScore) / pixels;
  m.s2 = static_cast<double>(secondScore) / pixels;
  return m;
}

// Confidence falls with the square of the distance from a full score and is scaled down when the
// runner-up is close. With s1 = 0.75 and s2 = 0.71875 the margin 0.03125 gives k = 0.78, so 93
// becomes 72 and the second 71. A margin below 0.05 keeps the first at 78 or less, under the 95
// the MICR reader asks of a sure reading.
Confidences TemplateConfidence(double s1, double s2) {
  const double margin = s1 - s2;
  const double k = margin < 0.03 ? 0.6 : margin < 0.05 ? 0.78 : margin < 0.1 ? 0.96 : 1.0;
  const std::uint8_t b = static_cast<std::uint8_t>(
      static_cast<int>(100 - (s1 - 1) * (s1 - 1) * 100));
  const double second = k * (100 - (s2 - 1) * (s2 - 1) * 100);
  Confidences c;
  c.first = std::min(100, static_cast<int>(k * b));
  // A negative s2 would give a value below 0, hence the lower bound.
  c.second = std::clamp(static_cast<int>(second), 0, 100);
  return c;
}

// Smooths the pattern, takes a Sobel gradient at each inner pixel, and counts directions and
// strengths in 4 x 4 blocks. The work arrays are sized for kMicrPatternRows, so p.rows must not
// exceed it.
std::array<std::int16_t, kFeatures> ExtractFeatures(const GlyphPattern& p) {
  const int R = p.rows, W = kPatternColumns;
  std::array<int, kPatternColumns * kMicrPatternRows> s{};
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < W; ++c) {
      int sum = 0, n = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          const int rr = r + dr, cc = c + dc;
          if (rr < 0 || rr >= R || cc < 0 || cc >= W) continue;
          sum += p.pixels[rr * W + cc];
          ++n;
        }
      // Dividing by the neighbours actually present (4 in a corner, 6 on an edge) keeps the border
      // from looking darker than it is.
      s[r * W + c] = sum / n;
    }
  std::array<std::uint8_t, kPatternColumns * kMicrPatternRows> code{}, level{};
  for (int r = 1; r + 1 < R; ++r)
    for (int c = 1; c + 1 < W; ++c) {
      auto at = [&](int dr, int dc) { return s[(r + dr) * W + c + dc]; };
      const int a = at(-1, -1), b = at(-1, 0), cc = at(-1, 1), d = at(0, -1), f = at(0, 1),
                g = at(1, -1), h = at(1, 0), i = at(1, 1);
      const int H = (a + 2 * d + g) - (cc + 2 * f + i);
      const int V = (a + 2 * b + cc) - (g + 2 * h + i);
      const long M = static_cast<long>(H) * H + static_cast<long>(V) * V;
      // Gradients shorter than 160 count as flat: they keep direction 0 and level 0, as do the
      // border pixels the loop skips.
      if (M < 25600) continue;
      // The branches split the plane into eight octants, and their order matters: 4 takes what 3
      // leaves of its quadrant. H = 300, V = 400 gives 5.
      int dir = 0;
      if (V < 0 && H <= 0)
        dir = V < H ? 1 : 2;
      else if (V >= 0 && H < 0 && V < -H)
        dir = 3;
      else if (V >= 1 && H < 0)
        dir = 4;
      else if (V >= 1 && H >= 0)
        dir = H < V ? 5 : 6;
      else if (V <= 0 && H > 0)
        dir = -V < H ? 7 : 8;
      const long q = M / 16;
      // The bounds are squares of 40, 80 up to 320, and q is M / 16, so each level spans 160 of
      // gradient length. Length 500 gives q = 15625 and level 3.
      static constexpr long kBounds[] = {1600, 6400, 14400, 25600, 40000, 57600, 78400, 102400};
      int lv = 0;
      while (lv < 8 && q >= kBounds[lv]) ++lv;
      code[r * W + c] = static_cast<std::uint8_t>(dir);
      level[r * W + c] = static_cast<std::uint8_t>(lv);
    }
  std::array<std::int16_t, kFeatures> features{};
  const int blockRows = R / 4;
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      // Each block has 9 direction bins followed by 9 level bins, and every pixel in it adds one
      // to each group.
      std::int16_t* bins = &features[(by * 4 + bx) * 18];
      for (int r = by * blockRows; r < (by + 1) * blockRows; ++r)
        for (int c = bx * 6; c < bx * 6 + 6; ++c) {
          ++bins[code[r * W + c]];
          ++bins[9 + level[r * W + c]];
        }
    }
  return features;
}

namespace {
double Logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }
}  // namespace

// One hidden layer, then one logistic output per class. Biases hold the hidden units first and the
// outputs after them; net.hidden may not exceed 64.
NetMatch RunNetwork(const GlyphPattern& p, const FeatureNet& net, int first, int last) {
  const auto features = ExtractFeatures(p);
  std::array<double, 64> hidden{};
  for (int j = 0; j < net.hidden; ++j) {
    long sum = 0;
    for (int i = 0; i < kFeatures; ++i)
      sum += static_cast<long>(net.inputWeights[i * net.hidden + j]) * features[i];
    // The integer division drops the fraction towards zero before the bias is added.
    hidden[j] = Logistic(net.gain * (net.biases[j] + sum / 24));
  }
  auto output = [&](int c) {
    double x = net.biases[net.hidden + c];
    for (int j = 0; j < net.hidden; ++j) x += net.outputWeights[j * net.outputs + c] * hidden[j];
    return Logistic(net.gain * x);
  };
  NetMatch m;
  // Below any logistic value, so the first class tried always becomes best.
  m.bestValue = m.secondValue = -9e10;
  for (int c = std::max(first, 0); c <= last && c < net.outputs; ++c) {
    const double v = output(c);
    if (v > m.bestValue) {
      m.secondValue = m.bestValue;
      m.second = m.best;
      m.bestValue = v;
      m.best = c;
    } else if (v > m.secondValue) {
      m.secondValue = v;
      m.second = c;
    }
  }
  // Computed whatever range first and last select.
  if (net.kind != 2 && net.outputs > 27) m.outputO = output(27);
  return m;
}

RoundPairFeatures MeasureRoundPair(const std::uint8_t* image, int width, int height,
                                   int direction) {
  // Upright extents; a vertical line's component is read transposed.
  const bool turned = direction == 1 || direction == 3;
  // From here on r and c run over the upright box, and only ink() knows how the image is stored.
  const int w = turned ? height : width, h = turned ? width : height;
  auto ink = [&](int r, int c) {
    return (turned ? image[static_cast<std::size_t>(c) * width + r]
                   : image[static_cast<std::size_t>(r) * width + c]) == 0;
  };
  RoundPairFeatures f{};
  if (w <= 0 || h <= 0) return f;
  std::vector<int> left(static_cast<std::size_t>(h), -1), right(static_cast<std::size_t>(h), -1);
  int corner = 0, cornerPixels = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const bool dark = ink(r, c);
      if (dark) {
        if (left[r] < 0) left[r] = c;
        right[r] = c;
      }
      // Within a corner triangle: distances to the nearest sides, as shares of the box, add up
      // to less than 0.3.
      const int dr = 2 * std::min(r, h - 1 - r) + 1, dc = 2 * std::min(c, w - 1 - c) + 1;
      // dr and dc are twice the distance from the pixel's centre to the nearest side, which keeps
      // the test in integers.
      if (10 * (dr * w + dc * h) < 6 * w * h) {
        ++cornerPixels;
        corner += dark;
      }
    }
  f.corner = cornerPixels > 0 ? corner * 100 / cornerPixels : 0;
  auto span = [&](int r) { return left[r] < 0 ? 0 : right[r] - left[r] + 1; };
  // Rows 8 percent in from top and bottom: 4 and 45 for a height of 50. Below 13 rows these are
  // the outermost rows.
  const int edge = h * 8 / 100;
  f.shoulder = (span(edge) + span(h - 1 - edge)) * 100 / (2 * w);
  int lo = w, hi = -1;
  for (int r = 0; r < h; ++r)
    if (left[r] >= 0) {
      lo = std::min(lo, left[r]);
      hi = std::max(hi, right[r]);
    }
  int straight = 0;
  // Counts rows whose ink reaches within one pixel of both outermost columns; blank rows do not
  // count.
  for (int r = 0; r < h; ++r) straight += left[r] >= 0 && left[r] <= lo + 1 && right[r] >= hi - 1;
  f.straight = straight * 100 / h;
  f.aspect = h * 100 / w;
  return f;
}

int RoundPairScore(const RoundPairFeatures& f, const RoundPairRule& rule) {
  return rule.bias + rule.corner * f.corner + rule.shoulder * f.shoulder +
         rule.straight * f.straight + rule.aspect * f.aspect;
}

// The digit's threshold is tested first. A score between the two thresholds returns the null
// character, meaning undecided, not '0'.
char RoundPairVerdict(const RoundPairFeatures& f, const RoundPairRule& rule) {
  const int score = RoundPairScore(f, rule);
  if (score >= rule.zeroFrom) return '0';
  if (score <= rule.letterUpTo) return 'O';
  return 0;
}

}  // namespace glyphread
