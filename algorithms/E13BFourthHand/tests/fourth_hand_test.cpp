#include "e13b_fourth_hand/fourth_hand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace e13b_fourth_hand {
namespace {

using kj::base::StatusKind;

// At 10 in/s and 40,000 samples a second one sample is 1/4000 in: one unit of the reader's
// distance scale, so a grid square (0.013 in) is 52 samples.
constexpr double kRate = 40000.0;
constexpr double kSpeed = 10.0;
constexpr double kUnitsPerSquare = 52.0;

struct Peak {
  double pos;  // samples
  double amp;
};

// Local extrema at least `threshold` in size that are the largest of their sign within `reach`
// samples either side.
std::vector<Peak> FindPeaks(const std::vector<double>& v, double threshold, int reach) {
  std::vector<Peak> out;
  const int n = static_cast<int>(v.size());
  for (int i = 1; i + 1 < n; ++i) {
    const double a = v[static_cast<std::size_t>(i)];
    if (std::fabs(a) < threshold) continue;
    const double sign = a > 0 ? 1.0 : -1.0;
    bool top = true;
    for (int k = std::max(0, i - reach); k <= std::min(n - 1, i + reach) && top; ++k) {
      const double b = sign * v[static_cast<std::size_t>(k)];
      if (b > sign * a || (b == sign * a && k < i)) top = false;
    }
    if (!top) continue;
    // Parabola through the three samples about the top.
    const double l = v[static_cast<std::size_t>(i - 1)], r = v[static_cast<std::size_t>(i + 1)];
    const double den = l - 2 * a + r;
    const double off = den != 0 ? 0.5 * (l - r) / den : 0.0;
    out.push_back({i + off, a});
  }
  return out;
}

std::vector<double> Smooth(const std::vector<double>& v, int half) {
  std::vector<double> out(v.size(), 0.0);
  for (std::size_t i = 0; i < v.size(); ++i) {
    double sum = 0;
    int n = 0;
    for (int k = -half; k <= half; ++k) {
      const long j = static_cast<long>(i) + k;
      if (j < 0 || j >= static_cast<long>(v.size())) continue;
      sum += v[static_cast<std::size_t>(j)];
      ++n;
    }
    out[i] = sum / n;
  }
  return out;
}

LineRequest Clean(const std::string& text, Style style = Style::kToner600) {
  LineRequest r;
  r.text = text;
  r.style = style;
  r.vary = false;
  r.want_image = false;
  r.sample_rate_hz = kRate;
  r.speed_ips = kSpeed;
  return r;
}

// One character's pulses: signed grid place (negative for a negative pulse), distance from the
// first pulse in units, amplitude.
struct Slot {
  int slot;
  double dist;
  double amp;
};

std::vector<Slot> SlotsOf(const std::vector<double>& samples, const PrintedCharacter& c,
                          double threshold, int reach) {
  std::vector<Slot> out;
  const auto peaks = FindPeaks(samples, threshold, reach);
  // The character's pulses lie from its right edge to 8 squares after it.
  std::vector<Peak> mine;
  for (const Peak& p : peaks) {
    const double d = p.pos - c.first_edge_sample;
    if (d > -20 && d < 8 * kUnitsPerSquare) mine.push_back(p);
  }
  if (mine.empty() || mine.front().amp <= 0) return out;
  const double first = mine.front().pos;
  for (const Peak& p : mine) {
    const double d = p.pos - first;
    const int cell = static_cast<int>(std::lround(d / kUnitsPerSquare));
    out.push_back({p.amp > 0 ? cell : -cell, d, p.amp});
  }
  return out;
}

// The E-13B reader's candidate table: the slots the 4th and later pulses of each character may
// take, and the slot magnitudes that must be there.
struct Rule {
  char code;
  std::set<int> allowed;
  std::set<int> required;
};
const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = {
      {'0', {-1, 6, -7}, {1, 6, 7}},           {'1', {2, -4, -3}, {2, 4}},
      {'2', {-1, 3, -4}, {1, 3, 4}},           {'3', {1, -2, -5}, {1, 2, 5}},
      {'4', {-2, 4, -6}, {2, 4, 6}},           {'5', {-1, 4, -5}, {1, 4, 5}},
      {'6', {-6, 5, 2, -1, -3}, {2, 5, 6}},    {'7', {-1, 2, -3, -5, 4}, {1, 2, 3, 5}},
      {'8', {1, -2, 5, -7, -6}, {1, 2, 5, 7}}, {'9', {-2, 5, -6, -1}, {2, 5, 6}},
      {'T', {-3, 5, -7}, {3, 5, 7}},           {'D', {-1, 2, -4, 5, -7}, {1, 2, 4, 5, 7}},
      {'A', {-2, 3, -4, 5, -7}, {2, 3, 4, 5, 7}}, {'O', {-3, 4, -5, 6, -7}, {3, 4, 5, 6, 7}},
  };
  return rules;
}

const Slot* Find(const std::vector<Slot>& slots, int slot) {
  for (const Slot& s : slots) {
    if (s.slot == slot) return &s;
  }
  return nullptr;
}

// The magnitudes in decreasing order.
std::vector<double> Ranked(const std::vector<Slot>& slots) {
  std::vector<double> m;
  for (const Slot& s : slots) m.push_back(std::fabs(s.amp));
  std::sort(m.rbegin(), m.rend());
  return m;
}

// Every character, alone and clean, in every style: each pulse on a grid place, the first one at
// the character's right edge, only the slots the reader allows, every slot it requires, and the
// per-character shape rules the reader applies.
TEST(FourthHandEdges, EveryCharacterStandsOnTheReadersGrid) {
  for (Style style : kAllStyles) {
    for (const Rule& rule : Rules()) {
      SCOPED_TRACE(std::string(StyleName(style)) + " '" + rule.code + "'");
      auto line = PrintLine(Clean(std::string(1, rule.code), style));
      ASSERT_TRUE(line.ok()) << line.status().ToString();
      ASSERT_EQ(line->characters.size(), 1u);
      const PrintedCharacter& c = line->characters[0];
      const auto slots = SlotsOf(line->samples, c, 4.0, 20);
      ASSERT_GE(slots.size(), 3u);
      std::set<int> magnitudes;
      for (std::size_t i = 0; i < slots.size(); ++i) {
        const Slot& s = slots[i];
        const double residual = s.dist - std::abs(s.slot) * kUnitsPerSquare;
        EXPECT_LE(std::fabs(residual), 12.0) << "slot " << s.slot << " at " << s.dist;
        magnitudes.insert(std::abs(s.slot));
        if (i > 0) {
          EXPECT_TRUE(rule.allowed.count(s.slot)) << "slot " << s.slot << " not allowed";
        }
      }
      for (int r : rule.required) EXPECT_TRUE(magnitudes.count(r)) << "slot " << r << " missing";
      EXPECT_EQ(slots[0].slot, 0);
      // The thinning moves the right edge in by 3 units (it passes the head a little later), the
      // printer's raster by up to 3.3 either way.
      const auto first = FindPeaks(line->samples, 4.0, 20);
      double first_pos = -1;
      for (const Peak& p : first) {
        if (p.pos > c.first_edge_sample - 20) {
          first_pos = p.pos;
          break;
        }
      }
      EXPECT_NEAR(first_pos - c.first_edge_sample, 3.0, 4.5);

      // The shape rules.
      const auto m = Ranked(slots);
      auto amp = [&](int slot) {
        const Slot* s = Find(slots, slot);
        return s ? s->amp : 0.0;
      };
      auto dist = [&](int slot) {
        const Slot* s = Find(slots, slot);
        return s ? s->dist : -1.0;
      };
      switch (rule.code) {
        case '0': EXPECT_GE(3 * m[3], m[0]); break;
        case '1':
          if (Find(slots, -3)) {
            EXPECT_LE(dist(-4) - dist(-3), 73);
          }
          break;
        case '2':
          EXPECT_LE(std::fabs(amp(-1)), std::fabs(amp(-4)));
          EXPECT_LE(std::fabs(amp(-1)), amp(0));
          EXPECT_LT(dist(3), 177);
          break;
        case '4': EXPECT_LE(dist(4), 228); break;
        case '5':
          EXPECT_GE(dist(4), 186);
          EXPECT_LE(dist(4), 218);
          break;
        case '6': {
          // The three strongest in time order: 4 x (|first of them| + |4th largest|) < 5 x |last|.
          std::vector<Slot> top = slots;
          std::sort(top.begin(), top.end(),
                    [](const Slot& a, const Slot& b) { return std::fabs(a.amp) > std::fabs(b.amp); });
          top.resize(3);
          std::sort(top.begin(), top.end(), [](const Slot& a, const Slot& b) { return a.dist < b.dist; });
          EXPECT_LT(4 * (std::fabs(top[0].amp) + m[3]), 5 * std::fabs(top[2].amp));
          break;
        }
        case '7': EXPECT_GE(2 * std::fabs(amp(-3)), m[0]); break;
        case '8': EXPECT_LE(dist(-2), 124); break;
        case '9':
          EXPECT_LT(4 * m[3], 3 * amp(0));
          EXPECT_GE(3 * std::fabs(amp(-2)), m[3]);
          break;
        case 'T': EXPECT_GT(dist(-3), 129); break;
        case 'D': EXPECT_GE(5 * m[5], 2 * m[0]); break;
        default: break;
      }
    }
  }
}

// A varied line keeps every pulse of the clean drawing on its place: the variation moves no edge
// out of its grid cell and drops none, in any style, for several seeds.
TEST(FourthHandEdges, VariationKeepsEachPulseOnItsPlace) {
  const std::string text = "0123456789TDAO";
  for (Style style : kAllStyles) {
    auto clean = PrintLine(Clean(text, style));
    ASSERT_TRUE(clean.ok());
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(StyleName(style)) + " seed " + std::to_string(seed));
      LineRequest req = Clean(text, style);
      req.vary = true;
      req.seed = seed;
      auto varied = PrintLine(req);
      ASSERT_TRUE(varied.ok());
      ASSERT_EQ(varied->samples.size(), clean->samples.size());
      const auto smooth = Smooth(varied->samples, 4);
      for (const PrintedCharacter& c : clean->characters) {
        SCOPED_TRACE(std::string(1, c.code));
        const auto want = SlotsOf(clean->samples, c, 4.0, 20);
        const auto got = SlotsOf(smooth, c, 5.0, 20);
        ASSERT_FALSE(got.empty());
        const double strongest = Ranked(want)[0];
        for (const Slot& w : want) {
          if (std::fabs(w.amp) < 0.2 * strongest) continue;
          // The same pulse, within 14 units of its grid place (thinning, ragged edges and the
          // printer's raster at both of the edges measured), at least half as high.
          const Slot* g = Find(got, w.slot);
          ASSERT_NE(g, nullptr) << "slot " << w.slot;
          EXPECT_NEAR(g->dist, std::abs(w.slot) * kUnitsPerSquare, 14.0) << "slot " << w.slot;
          EXPECT_GE(std::fabs(g->amp), 0.5 * std::fabs(w.amp)) << "slot " << w.slot;
        }
        // No strong pulse the clean drawing does not have.
        for (const Slot& g : got) {
          if (std::fabs(g.amp) < 0.3 * strongest) continue;
          EXPECT_NE(Find(want, g.slot), nullptr) << "extra slot " << g.slot;
        }
      }
    }
  }
}

// The height of the on-us symbol's two bars (nominal strokes) against the nominal drawing: the
// level of a character.
double OnUsLevel(const LineRequest& req, const PrintedLine& nominal) {
  auto line = PrintLine(req);
  EXPECT_TRUE(line.ok());
  const auto s = Smooth(line->samples, 2);
  const auto n = Smooth(nominal.samples, 2);
  const PrintedCharacter& c = nominal.characters[0];
  const auto slots = SlotsOf(nominal.samples, c, 4.0, 20);
  double sum = 0, ref = 0;
  for (int want : {4, 6}) {
    const Slot* slot = Find(slots, want);
    EXPECT_NE(slot, nullptr);
    if (slot == nullptr) return 0;
    const int at = static_cast<int>(std::lround(slots[0].dist + slot->dist + c.first_edge_sample));
    double top = -1e9, top_n = -1e9;
    for (int k = at - 12; k <= at + 12; ++k) {
      top = std::max(top, s[static_cast<std::size_t>(k)]);
      top_n = std::max(top_n, n[static_cast<std::size_t>(k)]);
    }
    sum += top;
    ref += top_n;
  }
  return sum / ref;
}

// Level 1 (over 0, no departure at all) gives unit_peak at a nominal stroke; the light end lies at
// 50-65 % of it, a quarter past the tolerances lower still.
TEST(FourthHandSignal, NominalStrokeAndTheBottomOfTheRange) {
  LineRequest nominal_req = Clean("O");
  nominal_req.over = 0;
  nominal_req.unit_peak = 80;
  auto nominal = PrintLine(nominal_req);
  ASSERT_TRUE(nominal.ok());
  {
    const auto slots = SlotsOf(nominal->samples, nominal->characters[0], 4.0, 20);
    const Slot* bar = Find(slots, 4);
    ASSERT_NE(bar, nullptr);
    // A bar of the on-us symbol is a nominal stroke; its neighbours' pulses move it a little.
    EXPECT_NEAR(bar->amp / 80.0, 1.0, 0.08);
  }
  LineRequest clean = Clean("O");
  clean.unit_peak = 80;
  EXPECT_NEAR(OnUsLevel(clean, *nominal), 0.575, 0.03);

  for (Style style : kAllStyles) {
    double sum1 = 0, sum125 = 0;
    double low = 1, high = 0;
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(std::string(StyleName(style)) + " seed " + std::to_string(seed));
      LineRequest req = Clean("O", style);
      req.unit_peak = 80;
      req.vary = true;
      req.seed = seed;
      const double l1 = OnUsLevel(req, *nominal);
      low = std::min(low, l1);
      high = std::max(high, l1);
      sum1 += l1;
      req.over = 1.25;
      sum125 += OnUsLevel(req, *nominal);
    }
    SCOPED_TRACE(StyleName(style));
    // 50-65 % with head noise, voids and ragged edges on top.
    EXPECT_GE(low, 0.44);
    EXPECT_LE(high, 0.70);
    EXPECT_LT(sum125 / 6, sum1 / 6 - 0.05);
  }
}

// The strip: margins, places, blanks, the dash's two spellings, the sample and pixel counts, and
// the image's ink where the characters stand and nowhere else.
TEST(FourthHandStrip, PlacesEdgesCountsAndInk) {
  LineRequest req;
  req.text = "0 -8D";
  req.vary = false;
  req.dpi = 400;
  req.sample_rate_hz = 27126;
  req.speed_ips = 10;
  auto line = PrintLine(req);
  ASSERT_TRUE(line.ok());
  EXPECT_DOUBLE_EQ(line->strip_width_in, 0.5 + 5 * 0.125);
  ASSERT_EQ(line->characters.size(), 4u);
  const std::vector<std::pair<char, int>> want = {{'0', 0}, {'D', 2}, {'8', 3}, {'D', 4}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& c = line->characters[i];
    EXPECT_EQ(c.code, want[i].first);
    EXPECT_EQ(c.place, want[i].second);
    EXPECT_NEAR(c.right_edge_in, 0.25 + 0.125 * c.place + 0.108, 1e-12);
    EXPECT_NEAR(c.first_edge_sample, (line->strip_width_in - c.right_edge_in) * 2712.6, 1e-6);
  }
  EXPECT_EQ(line->samples.size(), static_cast<std::size_t>(std::floor(1.125 * 2712.6)) + 1);
  const GreyImage& img = line->image;
  EXPECT_EQ(img.width, 450);
  EXPECT_EQ(img.height, 200);
  ASSERT_EQ(img.pixels.size(), 450u * 200u);

  // Per place: the ink's extent in columns and rows.
  auto darkest_in = [&](int x0, int x1) {
    int dark = 255;
    for (int y = 0; y < img.height; ++y) {
      for (int x = x0; x < x1; ++x) dark = std::min<int>(dark, img.pixels[static_cast<std::size_t>(y) * img.width + x]);
    }
    return dark;
  };
  // The blank place and the margins hold no ink.
  EXPECT_GT(darkest_in(0, 100), 200);
  EXPECT_GT(darkest_in(100 + 50, 100 + 100), 200);
  EXPECT_GT(darkest_in(350, 450), 200);
  // '0', '8' and the dash are all 7 squares wide.
  for (const auto& c : line->characters) {
    int left = img.width, right = -1, top = img.height, bottom = -1;
    const int x0 = static_cast<int>((0.25 + 0.125 * c.place) * 400);
    for (int y = 0; y < img.height; ++y) {
      for (int x = x0; x < x0 + 50; ++x) {
        if (img.pixels[static_cast<std::size_t>(y) * img.width + x] < 160) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
    }
    SCOPED_TRACE(std::string(1, c.code));
    // 7 squares wide (0.091 in), 9 high (0.117 in), less the thinning, at 400 dpi.
    EXPECT_NEAR(right + 1 - left, 0.091 * 400, 2.0);
    EXPECT_NEAR(bottom + 1 - top, 0.117 * 400, 2.0);
    EXPECT_NEAR(right + 1, c.right_edge_in * 400, 1.5);
    // Light ink: never black, always clearly ink.
    const int dark = darkest_in(left, right + 1);
    EXPECT_GT(dark, 60);
    EXPECT_LT(dark, 130);
  }
}

// Each character's width in the image is its widest required slot, in grid squares.
TEST(FourthHandStrip, WidthsFollowTheGrid) {
  for (const Rule& rule : Rules()) {
    LineRequest req;
    req.text = std::string(1, rule.code);
    req.vary = false;
    req.dpi = 1000;
    req.want_waveform = false;
    auto line = PrintLine(req);
    ASSERT_TRUE(line.ok());
    const GreyImage& img = line->image;
    int left = img.width, right = -1;
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        if (img.pixels[static_cast<std::size_t>(y) * img.width + x] < 160) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    const int squares = *std::max_element(rule.required.begin(), rule.required.end());
    // Thinned by up to 0.0015 in overall, 1.5 pixels at 1000 dpi; corners do not shorten rows.
    EXPECT_NEAR(right + 1 - left, squares * 13.0 - 1.0, 2.0) << rule.code;
  }
}

// `over` carries the thinning past its limit: a quarter past leaves less ink than at the limit,
// which leaves less than the nominal drawing (over 0), in every style.
TEST(FourthHandStrip, OverThinsTheStrokesFurther) {
  for (Style style : kAllStyles) {
    auto ink = [&](double over) {
      LineRequest req;
      req.text = "08TO";
      req.style = style;
      req.vary = false;
      req.over = over;
      req.dpi = 600;
      req.want_waveform = false;
      auto line = PrintLine(req);
      EXPECT_TRUE(line.ok());
      // Ink against the clean drawing's even paper.
      const int paper = *std::max_element(line->image.pixels.begin(), line->image.pixels.end());
      double sum = 0;
      for (std::uint8_t p : line->image.pixels) sum += paper - p;
      return sum;
    };
    const double nominal = ink(0.0), limit = ink(1.0), past = ink(1.25);
    SCOPED_TRACE(StyleName(style));
    EXPECT_LT(limit, nominal * 0.97);
    EXPECT_LT(past, limit * 0.99);
  }
}

TEST(FourthHandRequest, RefusesWhatIsOutOfRange) {
  struct Case {
    const char* what;
    void (*change)(LineRequest&);
    StatusKind kind;
  };
  const std::vector<Case> cases = {
      {"letter", [](LineRequest& r) { r.text = "12x4"; }, StatusKind::kInvalidArgument},
      {"NUL", [](LineRequest& r) { r.text = std::string("1\0" "2", 3); }, StatusKind::kInvalidArgument},
      {"257 places", [](LineRequest& r) { r.text = std::string(257, '1'); }, StatusKind::kInvalidArgument},
      {"style", [](LineRequest& r) { r.style = static_cast<Style>(3); }, StatusKind::kInvalidArgument},
      {"share below", [](LineRequest& r) { r.share = -0.01; }, StatusKind::kInvalidArgument},
      {"share above", [](LineRequest& r) { r.share = 1.01; }, StatusKind::kInvalidArgument},
      {"share NaN", [](LineRequest& r) { r.share = std::nan(""); }, StatusKind::kInvalidArgument},
      {"over above", [](LineRequest& r) { r.over = 2.01; }, StatusKind::kInvalidArgument},
      {"over below", [](LineRequest& r) { r.over = -0.5; }, StatusKind::kInvalidArgument},
      {"dpi below", [](LineRequest& r) { r.dpi = 49.9; }, StatusKind::kInvalidArgument},
      {"dpi above", [](LineRequest& r) { r.dpi = 1200.5; }, StatusKind::kInvalidArgument},
      {"dpi infinite", [](LineRequest& r) { r.dpi = std::numeric_limits<double>::infinity(); }, StatusKind::kInvalidArgument},
      {"rate below", [](LineRequest& r) { r.sample_rate_hz = 999; }, StatusKind::kInvalidArgument},
      {"rate above", [](LineRequest& r) { r.sample_rate_hz = 1'000'001; }, StatusKind::kInvalidArgument},
      {"speed below", [](LineRequest& r) { r.speed_ips = 0.9; }, StatusKind::kInvalidArgument},
      {"speed above", [](LineRequest& r) { r.speed_ips = 501; }, StatusKind::kInvalidArgument},
      {"unit zero", [](LineRequest& r) { r.unit_peak = 0; }, StatusKind::kInvalidArgument},
      {"unit NaN", [](LineRequest& r) { r.unit_peak = std::nan(""); }, StatusKind::kInvalidArgument},
      {"unit above", [](LineRequest& r) { r.unit_peak = 1e7; }, StatusKind::kInvalidArgument},
      // 4.0 in at 1,000,000 samples an inch: 4,000,001 samples.
      {"samples", [](LineRequest& r) { r.text = std::string(28, '0'); r.sample_rate_hz = 1e6; r.speed_ips = 1; }, StatusKind::kResourceExhausted},
      // 22.25 in x 0.5 in at 1200 dpi: 26,700 x 600 pixels.
      {"pixels", [](LineRequest& r) { r.text = std::string(174, '0'); r.dpi = 1200; r.want_waveform = false; }, StatusKind::kResourceExhausted},
  };
  for (const Case& c : cases) {
    LineRequest r;
    r.text = "0123";
    c.change(r);
    auto line = PrintLine(r);
    ASSERT_FALSE(line.ok()) << c.what;
    EXPECT_EQ(line.status().kind(), c.kind) << c.what << ": " << line.status().ToString();
  }
  // The bounds themselves are accepted; nothing is drawn when nothing is asked for.
  const std::vector<void (*)(LineRequest&)> edges = {
      [](LineRequest& r) { r.share = 0; r.over = 0; },
      [](LineRequest& r) { r.share = 1; r.over = 2; },
      [](LineRequest& r) { r.dpi = 50; r.sample_rate_hz = 1000; r.speed_ips = 500; },
      [](LineRequest& r) { r.dpi = 1200; r.sample_rate_hz = 1e6; r.speed_ips = 1; },
      [](LineRequest& r) { r.text = std::string(256, ' '); },
      [](LineRequest& r) { r.text = ""; },
  };
  for (auto edge : edges) {
    LineRequest r;
    r.text = "0-T";
    r.want_image = false;
    r.want_waveform = false;
    edge(r);
    auto line = PrintLine(r);
    ASSERT_TRUE(line.ok()) << line.status().ToString();
    EXPECT_TRUE(line->samples.empty());
    EXPECT_TRUE(line->image.pixels.empty());
  }
}

// The largest waveform and the largest image are made; one more sample or pixel row is refused.
TEST(FourthHandRequest, SizeBoundsAreExact) {
  LineRequest r;
  r.text = std::string(28, ' ');  // 4.0 in
  r.want_image = false;
  r.vary = false;
  r.speed_ips = 1;
  r.sample_rate_hz = 999'999.75;  // floor(3,999,999) + 1 samples
  auto line = PrintLine(r);
  ASSERT_TRUE(line.ok()) << line.status().ToString();
  EXPECT_EQ(line->samples.size(), 4'000'000u);

  LineRequest i;
  i.text = std::string(173, ' ');  // 22.125 in: 26,550 x 600 at 1200 dpi
  i.want_waveform = false;
  i.vary = false;
  i.dpi = 1200;
  auto image = PrintLine(i);
  ASSERT_TRUE(image.ok()) << image.status().ToString();
  EXPECT_EQ(image->image.pixels.size(), 26550u * 600u);
}

TEST(FourthHandRequest, SeedDecidesTheVariationAndCleanIgnoresIt) {
  auto make = [](std::uint32_t seed, bool vary) {
    LineRequest r;
    r.text = "T12A";
    r.style = Style::kRibbon;
    r.seed = seed;
    r.vary = vary;
    auto line = PrintLine(r);
    EXPECT_TRUE(line.ok());
    return std::move(line).value();
  };
  const PrintedLine a = make(7, true), b = make(7, true), c = make(8, true);
  EXPECT_EQ(a.samples, b.samples);
  EXPECT_EQ(a.image.pixels, b.image.pixels);
  EXPECT_NE(a.samples, c.samples);
  EXPECT_NE(a.image.pixels, c.image.pixels);
  const PrintedLine d = make(7, false), e = make(8, false);
  EXPECT_EQ(d.samples, e.samples);
  EXPECT_EQ(d.image.pixels, e.image.pixels);
}

TEST(FourthHandOutput, SignedBytesRoundAndClip) {
  const std::vector<double> in = {0.0, 1.4, 1.5, -1.5, -2.6, 200.0, -200.0, std::nan(""),
                                  std::numeric_limits<double>::infinity(), 63.6};
  const std::vector<std::int8_t> want = {0, 1, 2, -2, -3, 127, -127, 0, 127, 64};
  EXPECT_EQ(ToSignedBytes(in, 1.0), want);
  const std::vector<std::int8_t> halved = {0, 1, 1, -1, -1, 100, -100, 0, 127, 32};
  EXPECT_EQ(ToSignedBytes(in, 0.5), halved);
}

class FourthHandFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = std::filesystem::path(tmp ? tmp : "/tmp") /
           ("fourth_hand_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

std::string Shell(const std::string& command, int* status) {
  std::string out;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  *status = ::pclose(p);
  return out;
}

TEST_F(FourthHandFiles, PgmIsReadByAnotherReaderAndBadImagesAreRefused) {
  LineRequest r;
  r.text = "1A";
  r.want_waveform = false;
  auto line = PrintLine(r);
  ASSERT_TRUE(line.ok());
  const std::string path = (dir_ / "line.pgm").string();
  ASSERT_TRUE(WritePgm(line->image, path));
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  f >> magic >> w >> h >> maxval;
  EXPECT_EQ(magic, "P5");
  EXPECT_EQ(w, line->image.width);
  EXPECT_EQ(h, line->image.height);
  EXPECT_EQ(maxval, 255);
  EXPECT_EQ(std::filesystem::file_size(path),
            std::string("P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n").size() +
                line->image.pixels.size());
  if (std::filesystem::exists("/usr/bin/identify")) {
    int status = -1;
    const std::string out = Shell("/usr/bin/identify -format '%m %w %h %[depth]' '" + path + "'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "PGM " + std::to_string(w) + " " + std::to_string(h) + " 8");
  }

  GreyImage bad = line->image;
  bad.pixels.pop_back();
  EXPECT_FALSE(WritePgm(bad, (dir_ / "short.pgm").string()));
  GreyImage empty;
  EXPECT_FALSE(WritePgm(empty, (dir_ / "empty.pgm").string()));
  EXPECT_FALSE(WritePgm(line->image, (dir_ / "no" / "such" / "dir.pgm").string()));
  // Nothing is left behind by the refusals, and nothing but the whole file by the success.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"line.pgm"});
}

TEST_F(FourthHandFiles, PrintToolWritesImageAndWaveform) {
  const std::string pgm = (dir_ / "t.pgm").string(), wave = (dir_ / "t.bin").string();
  int status = -1;
  const std::string out = Shell(std::string(FOURTH_HAND_PRINT) + " 'T05O' --style thermal300 --seed 4 --pgm '" +
                                  pgm + "' --wave '" + wave + "' --scale 1 2>&1",
                              &status);
  ASSERT_EQ(status, 0) << out;
  LineRequest r;
  r.text = "T05O";
  r.style = Style::kThermal300;
  r.seed = 4;
  auto line = PrintLine(r);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(std::filesystem::file_size(wave), line->samples.size());
  std::ifstream f(wave, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto want = ToSignedBytes(line->samples, 1.0);
  ASSERT_EQ(bytes.size(), want.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), want.begin(),
                         [](char a, std::int8_t b) { return static_cast<std::int8_t>(a) == b; }));
  EXPECT_NE(out.find("O place 3"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(pgm));

  Shell(std::string(FOURTH_HAND_PRINT) + " 'T0x' --wave '" + wave + "2' 2>&1", &status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(std::filesystem::exists(wave + "2"));
  Shell(std::string(FOURTH_HAND_PRINT) + " 'T0' --style pencil 2>&1", &status);
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace e13b_fourth_hand
