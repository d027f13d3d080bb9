#include "e13b_fifth_hand/fifth_hand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace e13b_fifth_hand {
namespace {

using kj::base::StatusKind;

constexpr double kUnitInches = 0.013 / 52;  // one reader distance unit

// The readers' candidate rules: the grid cells (0.013 in squares from the first edge) a character
// must show and the signed cells its weaker pulses may take. A required cell's sign is the one its
// allowed entry gives; cell 0 is the rising first edge of every character.
struct SlotRule {
  char code;
  std::vector<int> allowed;
  std::vector<int> required;
};
const std::vector<SlotRule>& Rules() {
  static const std::vector<SlotRule> rules = {
      {'0', {-1, 6, -7}, {1, 6, 7}},
      {'1', {2, -4, -3}, {2, 4}},
      {'2', {-1, 3, -4}, {1, 3, 4}},
      {'3', {1, -2, -5}, {1, 2, 5}},
      {'4', {-2, 4, -6}, {2, 4, 6}},
      {'5', {-1, 4, -5}, {1, 4, 5}},
      {'6', {-6, 5, 2, -1, -3}, {2, 5, 6}},
      {'7', {-1, 2, -3, -5, 4}, {1, 2, 3, 5}},
      {'8', {1, -2, 5, -7, -6}, {1, 2, 5, 7}},
      {'9', {-2, 5, -6, -1}, {2, 5, 6}},
      {'T', {-3, 5, -7}, {3, 5, 7}},
      {'D', {-1, 2, -4, 5, -7}, {1, 2, 4, 5, 7}},
      {'A', {-2, 3, -4, 5, -7}, {2, 3, 4, 5, 7}},
      {'O', {-3, 4, -5, 6, -7}, {3, 4, 5, 6, 7}},
  };
  return rules;
}

std::set<int> ExpectedCells(const SlotRule& rule) {
  std::set<int> cells = {0};
  for (int need : rule.required) {
    for (int a : rule.allowed) {
      if (std::abs(a) == need) cells.insert(a);
    }
  }
  return cells;
}

struct Peak {
  double sample;  // interpolated
  double value;
};

// Local extremes of the waveform at least `floor` from zero, placed by a parabola through the
// three samples around each.
std::vector<Peak> FindPeaks(const std::vector<double>& s, double floor) {
  std::vector<Peak> peaks;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    const bool top = s[i] > floor && s[i] > s[i - 1] && s[i] >= s[i + 1];
    const bool bottom = s[i] < -floor && s[i] < s[i - 1] && s[i] <= s[i + 1];
    if (!top && !bottom) continue;
    const double a = s[i - 1], b = s[i], c = s[i + 1];
    const double den = a - 2 * b + c;
    const double off = den != 0 ? 0.5 * (a - c) / den : 0;
    peaks.push_back({static_cast<double>(i) + off, b});
  }
  return peaks;
}

// Peaks as a tracker with hysteresis finds them: an extreme counts once the signal has come back
// from it by more than `delta`, so the ripple on a ragged edge's broad top is one peak. Only
// maxima above `floor` and minima below -floor are kept.
std::vector<Peak> FindPeaksWithHysteresis(const std::vector<double>& s, double floor,
                                          double delta) {
  std::vector<Peak> peaks;
  bool rising = true;
  size_t at = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (rising) {
      if (s[i] > s[at]) at = i;
      if (s[i] < s[at] - delta) {
        if (s[at] > floor) peaks.push_back({static_cast<double>(at), s[at]});
        rising = false;
        at = i;
      }
    } else {
      if (s[i] < s[at]) at = i;
      if (s[i] > s[at] + delta) {
        if (s[at] < -floor) peaks.push_back({static_cast<double>(at), s[at]});
        rising = true;
        at = i;
      }
    }
  }
  return peaks;
}

struct Pulse {
  int cell;         // signed
  double off_grid;  // distance units from the cell's grid place
  double value;
};

// The pulses of one printed character, measured from its first peak in distance units.
// Pulses of `floor` or more, and of `share` of the character's strongest or more.
std::vector<Pulse> PulsesOf(const PrintedLine& line, const PrintedCharacter& ch,
                            const LineRequest& req, double floor, double share = 0) {
  const double step = req.speed_ips / req.sample_rate_hz;
  const double span = 0.105 / step;
  std::vector<Pulse> out;
  std::vector<Peak> peaks;
  double strongest = 0;
  for (const Peak& p : FindPeaks(line.samples, floor)) {
    if (p.sample < ch.first_edge_sample - 0.004 / step || p.sample > ch.first_edge_sample + span) {
      continue;
    }
    peaks.push_back(p);
    strongest = std::max(strongest, std::abs(p.value));
  }
  double first = -1;
  for (const Peak& p : peaks) {
    if (std::abs(p.value) < share * strongest) continue;
    if (first < 0) {
      first = p.sample;
      EXPECT_GT(p.value, 0) << ch.code << ": the first pulse falls";
    }
    const double units = (p.sample - first) * step / kUnitInches;
    const int cell = static_cast<int>(std::lround(units / 52));
    out.push_back({p.value > 0 ? cell : -cell, units - 52.0 * cell, p.value});
  }
  return out;
}

TEST(FifthHandTest, EveryCharacterPulsesOnItsSlots) {
  struct Case {
    double over;
    double grid_tolerance;  // distance units
  };
  // At over 0 the drawing is nominal; at over 1 the thinned strokes move each falling edge up to
  // two edge tolerances (12 units) towards the first edge, still well inside its cell.
  for (const Case& k : {Case{0.0, 2.0}, Case{0.5, 8.0}, Case{1.0, 14.0}, Case{1.25, 17.0}}) {
    for (Style style : kAllStyles) {
      for (const SlotRule& rule : Rules()) {
        LineRequest req;
        req.text = std::string(1, rule.code);
        req.style = style;
        req.vary = false;
        req.over = k.over;
        req.want_image = false;
        auto line = PrintLine(req);
        ASSERT_TRUE(line.ok());
        ASSERT_EQ(line->characters.size(), 1u);
        const std::vector<Pulse> pulses = PulsesOf(*line, line->characters[0], req, 3.0);
        std::set<int> cells;
        for (const Pulse& p : pulses) {
          EXPECT_TRUE(cells.insert(p.cell).second) << rule.code << " two pulses in cell " << p.cell;
          EXPECT_LE(std::abs(p.off_grid), k.grid_tolerance)
              << rule.code << " cell " << p.cell << " style " << StyleName(style) << " over "
              << k.over;
        }
        // Every required cell with its sign, and any further pulse on an allowed cell only.
        const std::set<int> expected = ExpectedCells(rule);
        for (int cell : expected) {
          EXPECT_EQ(cells.count(cell), 1u) << rule.code << " lacks cell " << cell << " style "
                                           << StyleName(style) << " over " << k.over;
        }
        for (int cell : cells) {
          if (expected.count(cell) != 0) continue;
          EXPECT_NE(std::find(rule.allowed.begin(), rule.allowed.end(), cell), rule.allowed.end())
              << rule.code << " pulses at cell " << cell << " style " << StyleName(style)
              << " over " << k.over;
        }
      }
    }
  }
}

// What the readers ask of a character's pulse amplitudes and distances beyond its cells: the start
// test, the spacing of neighbouring strokes, the gate on the third strongest pulse and each
// character's shape rule. Amplitudes in the units of a unit peak of 100 (the prepared samples).
struct Measured {
  std::vector<Pulse> pulses;  // in time order
  std::vector<double> units;  // distance of each from the first
  std::vector<double> mags;   // magnitudes, largest first
  std::vector<size_t> top3;   // the three strongest, in time order
  const Pulse* At(int cell) const {
    for (const Pulse& p : pulses) {
      if (p.cell == cell) return &p;
    }
    return nullptr;
  }
  double Distance(int cell) const {
    for (size_t i = 0; i < pulses.size(); ++i) {
      if (pulses[i].cell == cell) return units[i];
    }
    return -1;
  }
};

Measured Measure(const PrintedLine& line, const LineRequest& req) {
  Measured m;
  m.pulses = PulsesOf(line, line.characters[0], req, 3.0);
  for (const Pulse& p : m.pulses) {
    m.units.push_back(52.0 * std::abs(p.cell) + p.off_grid);
    m.mags.push_back(std::abs(p.value));
  }
  std::vector<size_t> order(m.pulses.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::abs(m.pulses[a].value) > std::abs(m.pulses[b].value);
  });
  m.top3.assign(order.begin(), order.begin() + std::min<size_t>(3, order.size()));
  std::sort(m.top3.begin(), m.top3.end());
  std::sort(m.mags.rbegin(), m.mags.rend());
  return m;
}

// Each character's shape rule; "1", "3", amount and on-us have none beyond their cells.
bool ShapeHolds(char code, const Measured& m) {
  const double a0 = m.pulses[0].value;
  const auto& mags = m.mags;
  const double pos2 = m.pulses[m.top3[2]].value;
  const bool first_strongest = std::abs(a0) >= mags[0];
  switch (code) {
    case '0':
      return 3 * mags[3] >= mags[0];
    case '2': {
      const double v = std::abs(m.At(-1)->value);
      return v <= -pos2 + 2 && v <= a0 + 2 && m.Distance(3) < 177;
    }
    case '4':
      return m.Distance(4) <= 228;
    case '5': {
      const double a4 = m.At(4)->value;
      if (a0 < a4 || m.Distance(4) < 186) return false;
      const double limit = 3 * a0 >= 4 * a4 ? 228 : (7 * a0 >= 8 * a4 ? 223 : 218);
      return m.Distance(4) <= limit;
    }
    case '6':
      return !first_strongest && 5 * -pos2 > 4 * (std::abs(m.pulses[m.top3[0]].value) + mags[3]) &&
             m.units[m.top3[2]] <= 336;
    case '7': {
      const double fall = -m.At(-3)->value;
      return first_strongest ? (5 * fall >= 2 * mags[0] && 2 * fall >= mags[1])
                             : 2 * fall >= mags[0];
    }
    case '8':
      return m.Distance(-2) <= 124;
    case '9':
      return first_strongest && 3 * a0 > 4 * mags[3] && 3 * -m.At(-2)->value >= mags[3];
    case 'T':
      return m.Distance(-3) >= 130;
    case 'D':
      return 5 * mags[5] >= 2 * mags[0];
    default:
      return true;
  }
}

TEST(FifthHandTest, CleanPulsesPassTheReadersStartSpacingAndShapeRules) {
  for (double over : {0.0, 0.5, 1.0, 1.25}) {
    for (Style style : kAllStyles) {
      for (const SlotRule& rule : Rules()) {
        LineRequest req;
        req.text = std::string(1, rule.code);
        req.style = style;
        req.vary = false;
        req.over = over;
        req.want_image = false;
        auto line = PrintLine(req);
        ASSERT_TRUE(line.ok());
        const Measured m = Measure(*line, req);
        ASSERT_GE(m.pulses.size(), 3u) << rule.code;
        const std::string where = std::string(1, rule.code) + " style " +
                                  std::string(StyleName(style)) + " over " + std::to_string(over);
        const double a0 = m.pulses[0].value;
        // Start: the first pulse is not dwarfed by the third strongest nor by a close follower.
        EXPECT_GE(5 * a0, m.mags[2]) << where;
        for (size_t i = 1; i < m.pulses.size(); ++i) {
          if (m.units[i] <= 104) {
            EXPECT_LE(m.pulses[i].value, 5 * a0) << where;
          }
        }
        // Gate: the third strongest clears the significance level at the light end's scale.
        if (over <= 1.0) {
          EXPECT_GE(m.mags[2], 6.0) << where;
        }
        // Spacing: from a rising stroke edge to the next cell's edge 22..80 units, or to the one
        // after it (when the next is empty) 72..136.
        for (size_t i = 0; i < m.pulses.size(); ++i) {
          if (m.pulses[i].value <= 0) continue;
          const int k = std::abs(m.pulses[i].cell);
          for (size_t j = 0; j < m.pulses.size(); ++j) {
            const int cell = std::abs(m.pulses[j].cell);
            const double d = m.units[j] - m.units[i];
            if (cell == k + 1) {
              EXPECT_TRUE(d >= 22 && d <= 80) << where << " cell " << k << " to " << cell;
            }
            if (cell == k + 2 && m.At(k + 1) == nullptr && m.At(-(k + 1)) == nullptr) {
              EXPECT_TRUE(d >= 72 && d <= 136) << where << " cell " << k << " to " << cell;
            }
          }
        }
        EXPECT_TRUE(ShapeHolds(rule.code, m)) << where;
      }
    }
  }
}

// The readers' preparation of a waveform: signed bytes through their 17-tap low-pass filter.
std::vector<double> Prepared(const std::vector<double>& samples) {
  static const int kTaps[17] = {0,    0,    17,   162, 721, 2028, 4037, 6002, 6833,
                                6002, 4037, 2028, 721, 162, 17,   0,    0};
  const std::vector<int8_t> bytes = ToSignedBytes(samples, 1.0);
  std::vector<double> out(bytes.begin(), bytes.end());
  for (size_t i = 8; i + 8 < bytes.size(); ++i) {
    long sum = 0;
    for (int k = 0; k < 17; ++k) sum += kTaps[k] * bytes[i + k - 8];
    out[i] = static_cast<double>(sum >> 15);
  }
  return out;
}

TEST(FifthHandTest, VariedPrintKeepsItsPulsesOnTheirCells) {
  // With every variation at its tolerance, as the readers see the prepared waveform: leading
  // peaks too weak to start a character dropped (below 4, or a fifth of the third strongest),
  // the seven strongest pulses taken as slots, every required cell among them, and none of the
  // strong ones (the three strongest, and the others above the readers' 40-count level) outside
  // the cells the rules allow. A quarter past the tolerances the required cells still show; a
  // large void may then make a pulse of its own.
  const std::string text = "0123456789TADO0123456789TADO";
  for (double over : {1.0, 1.25}) {
    for (Style style : kAllStyles) {
      for (uint32_t seed = 1; seed <= 6; ++seed) {
        LineRequest req;
        req.text = text;
        req.style = style;
        req.seed = seed;
        req.over = over;
        req.want_image = false;
        auto line = PrintLine(req);
        ASSERT_TRUE(line.ok());
        const std::vector<double> prepared = Prepared(line->samples);
        const double step = req.speed_ips / req.sample_rate_hz;
        const std::vector<Peak> all = FindPeaksWithHysteresis(prepared, 2.0, 3.0);
        for (const PrintedCharacter& ch : line->characters) {
          const SlotRule* rule = nullptr;
          for (const SlotRule& r : Rules()) {
            if (r.code == ch.code) rule = &r;
          }
          ASSERT_NE(rule, nullptr);
          const std::string where = std::string(1, ch.code) + " at " + std::to_string(ch.place) +
                                    " " + std::string(StyleName(style)) + " seed " +
                                    std::to_string(seed) + " over " + std::to_string(over);
          std::vector<Peak> window;
          for (const Peak& p : all) {
            if (p.sample >= ch.first_edge_sample - 0.004 / step &&
                p.sample <= ch.first_edge_sample + 0.105 / step) {
              window.push_back(p);
            }
          }
          auto third = [&]() {
            std::vector<double> m;
            for (const Peak& p : window) m.push_back(std::abs(p.value));
            std::sort(m.rbegin(), m.rend());
            return m.size() >= 3 ? m[2] : 0.0;
          };
          while (!window.empty() && (window[0].value < 4 || 5 * window[0].value < third())) {
            window.erase(window.begin());
          }
          ASSERT_GE(window.size(), 3u) << where;
          std::vector<Pulse> pulses;
          for (const Peak& p : window) {
            const double units = (p.sample - window[0].sample) * step / kUnitInches;
            const int cell = static_cast<int>(std::floor((units + 26) / 52));
            pulses.push_back({p.value > 0 ? cell : -cell, 0, p.value});
          }
          std::stable_sort(pulses.begin(), pulses.end(), [](const Pulse& a, const Pulse& b) {
            return std::abs(a.value) > std::abs(b.value);
          });
          if (pulses.size() > 7) pulses.resize(7);
          const double p1 = std::abs(pulses[1].value);
          const double p2 = std::abs(pulses[2].value);
          const double level40 = std::min(40 * (p1 + p2), 120 * p2) / 200;
          const std::set<int> expected = ExpectedCells(*rule);
          std::set<int> seen;
          for (size_t k = 0; k < pulses.size(); ++k) {
            const Pulse& p = pulses[k];
            seen.insert(p.cell);
            const bool strong = k < 3 || std::abs(p.value) > level40;
            const bool allowed = expected.count(p.cell) != 0 ||
                                 std::find(rule->allowed.begin(), rule->allowed.end(), p.cell) !=
                                     rule->allowed.end();
            if (over <= 1.0 && strong) {
              EXPECT_TRUE(allowed) << where << ": a pulse of " << p.value << " in cell " << p.cell;
            }
          }
          for (int cell : expected) {
            EXPECT_EQ(seen.count(cell), 1u) << where << ": nothing in cell " << cell;
          }
        }
      }
    }
  }
}

// The leading pulse of the on-us symbol's left bar: a lone full-height stroke one square wide.
std::vector<double> BarLevels(const LineRequest& req) {
  auto line = PrintLine(req);
  EXPECT_TRUE(line.ok());
  std::vector<double> levels;
  const double step = req.speed_ips / req.sample_rate_hz;
  for (const PrintedCharacter& ch : line->characters) {
    const double centre = ch.first_edge_sample + 6 * 0.013 / step;
    double best = 0;
    for (double i = centre - 0.003 / step; i <= centre + 0.003 / step; i += 1) {
      best = std::max(best, line->samples[static_cast<size_t>(i)]);
    }
    levels.push_back(best / req.unit_peak);
  }
  return levels;
}

TEST(FifthHandTest, SignalSitsAtTheLowEndOfTheTolerance) {
  LineRequest nominal;
  nominal.text = "O";
  nominal.over = 0;
  nominal.vary = false;
  nominal.want_image = false;
  nominal.unit_peak = 80;
  EXPECT_NEAR(BarLevels(nominal)[0], 1.0, 0.02) << "a nominal stroke's peak is the unit peak";

  // The ink's own level: the clean drawing keeps the style's bias within 50..56 % of nominal
  // (a thinned stroke loses a little more), a quarter past the tolerance takes it lower.
  for (Style style : kAllStyles) {
    LineRequest req = nominal;
    req.style = style;
    req.over = 1.0;
    const double at_limit = BarLevels(req)[0];
    EXPECT_GE(at_limit, 0.49) << StyleName(style);
    EXPECT_LE(at_limit, 0.56) << StyleName(style);
    req.over = 1.25;
    const double past = BarLevels(req)[0];
    EXPECT_GE(past, 0.36) << StyleName(style);
    EXPECT_LE(past, 0.45) << StyleName(style);
  }

  // With variation the ragged edges, voids and head noise spread the peaks and lower them a
  // little more; the mean of forty bars stays at the low end.
  struct Band {
    double over, low, high;
  };
  for (const Band& band : {Band{1.0, 0.44, 0.56}, Band{1.25, 0.30, 0.45}}) {
    for (Style style : kAllStyles) {
      LineRequest req;
      req.text = std::string(40, 'O');
      req.style = style;
      req.seed = 7;
      req.over = band.over;
      req.want_image = false;
      double sum = 0;
      const std::vector<double> levels = BarLevels(req);
      for (double l : levels) {
        EXPECT_GE(l, band.low - 0.15) << StyleName(style);
        EXPECT_LE(l, band.high + 0.06) << StyleName(style);
        sum += l;
      }
      const double mean = sum / static_cast<double>(levels.size());
      EXPECT_GE(mean, band.low) << StyleName(style) << " over " << band.over;
      EXPECT_LE(mean, band.high) << StyleName(style) << " over " << band.over;
    }
  }
}

TEST(FifthHandTest, SampleRateAndSpeedChangeOnlyTheSampling) {
  // The waveform is the same along the document whatever the sampling: at a fine rate (read from
  // the internal grid) and at a slow or fast document the peaks and their places agree.
  LineRequest base;
  base.text = "O8";
  base.vary = false;
  base.want_image = false;
  const std::vector<double> reference = BarLevels(base);
  auto reference_line = PrintLine(base);
  ASSERT_TRUE(reference_line.ok());
  const std::vector<Pulse> reference_pulses =
      PulsesOf(*reference_line, reference_line->characters[1], base, 3.0);
  struct Sampling {
    double rate, speed;
  };
  for (const Sampling& k :
       {Sampling{500000, 10}, Sampling{1000000, 1}, Sampling{27126, 2}, Sampling{9042, 10}}) {
    LineRequest req = base;
    req.sample_rate_hz = k.rate;
    req.speed_ips = k.speed;
    const std::vector<double> levels = BarLevels(req);
    EXPECT_NEAR(levels[0], reference[0], 0.02) << k.rate << " Hz " << k.speed << " in/s";
    auto line = PrintLine(req);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line->samples.size(),
              static_cast<size_t>(std::floor(line->strip_width_in * k.rate / k.speed)) + 1);
    const std::vector<Pulse> pulses = PulsesOf(*line, line->characters[1], req, 3.0);
    ASSERT_EQ(pulses.size(), reference_pulses.size()) << k.rate << " Hz " << k.speed << " in/s";
    for (size_t i = 0; i < pulses.size(); ++i) {
      EXPECT_EQ(pulses[i].cell, reference_pulses[i].cell);
      EXPECT_NEAR(pulses[i].off_grid, reference_pulses[i].off_grid, 2.5);
      EXPECT_NEAR(pulses[i].value, reference_pulses[i].value, 2.0);
    }
  }
}

TEST(FifthHandTest, SameRequestSameLineAndPlacesDrawnApart) {
  LineRequest req;
  req.text = "T123456789T 0A-O";
  req.style = Style::kWornRibbon;
  req.seed = 99;
  auto a = PrintLine(req);
  auto b = PrintLine(req);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->samples, b->samples);
  EXPECT_EQ(a->image.pixels, b->image.pixels);
  ASSERT_EQ(a->characters.size(), 15u);  // the empty place draws nothing
  EXPECT_EQ(a->characters[11].place, 12);
  EXPECT_EQ(a->characters[12].code, 'A');
  EXPECT_EQ(a->characters[13].code, 'D');  // '-' prints the dash symbol

  req.seed = 100;
  auto c = PrintLine(req);
  ASSERT_TRUE(c.ok());
  EXPECT_NE(a->samples, c->samples);
  EXPECT_NE(a->image.pixels, c->image.pixels);

  // Another character at place 3 leaves every other place as it was.
  req.seed = 99;
  req.text[3] = '8';
  auto d = PrintLine(req);
  ASSERT_TRUE(d.ok());
  for (size_t i = 0; i < a->characters.size(); ++i) {
    if (a->characters[i].place == 3) continue;
    EXPECT_EQ(a->characters[i].right_edge_in, d->characters[i].right_edge_in) << i;
  }
  // Right edges keep within the spacing tolerance of their neighbours.
  for (size_t i = 1; i < a->characters.size(); ++i) {
    const double places = a->characters[i].place - a->characters[i - 1].place;
    const double pitch = a->characters[i].right_edge_in - a->characters[i - 1].right_edge_in;
    EXPECT_NEAR(pitch, 0.125 * places, 0.010 + 1e-9) << i;
  }
}

TEST(FifthHandTest, RefusesBadRequestsBeforeDrawing) {
  struct Case {
    const char* what;
    void (*change)(LineRequest&);
    StatusKind kind;
  };
  const Case cases[] = {
      {"letter", [](LineRequest& r) { r.text = "12x4"; }, StatusKind::kInvalidArgument},
      {"nul byte",
       [](LineRequest& r) {
         r.text = std::string(
             "1\0"
             "2",
             3);
       },
       StatusKind::kInvalidArgument},
      {"257 places", [](LineRequest& r) { r.text = std::string(257, '1'); },
       StatusKind::kInvalidArgument},
      {"share", [](LineRequest& r) { r.share = 1.01; }, StatusKind::kInvalidArgument},
      {"over", [](LineRequest& r) { r.over = 2.5; }, StatusKind::kInvalidArgument},
      {"nan over", [](LineRequest& r) { r.over = std::nan(""); }, StatusKind::kInvalidArgument},
      {"dpi", [](LineRequest& r) { r.dpi = 49; }, StatusKind::kInvalidArgument},
      {"rate", [](LineRequest& r) { r.sample_rate_hz = 999; }, StatusKind::kInvalidArgument},
      {"speed", [](LineRequest& r) { r.speed_ips = 600; }, StatusKind::kInvalidArgument},
      {"unit peak", [](LineRequest& r) { r.unit_peak = 0; }, StatusKind::kInvalidArgument},
      {"style", [](LineRequest& r) { r.style = static_cast<Style>(9); },
       StatusKind::kInvalidArgument},
      // 32.5 in at 1 in/s and 1 MHz: 32.5 million samples.
      {"samples",
       [](LineRequest& r) {
         r.text = std::string(256, '0');
         r.sample_rate_hz = 1e6;
         r.speed_ips = 1;
       },
       StatusKind::kResourceExhausted},
      // 39,000 x 480 pixels.
      {"pixels",
       [](LineRequest& r) {
         r.text = std::string(256, '0');
         r.dpi = 1200;
       },
       StatusKind::kResourceExhausted},
  };
  for (const Case& k : cases) {
    LineRequest req;
    req.text = "0123";
    k.change(req);
    auto line = PrintLine(req);
    ASSERT_FALSE(line.ok()) << k.what;
    EXPECT_EQ(line.status().kind(), k.kind) << k.what;
  }
  // The limits apply to what is asked for only.
  LineRequest wave_only;
  wave_only.text = std::string(256, '0');
  wave_only.dpi = 1200;
  wave_only.want_image = false;
  auto line = PrintLine(wave_only);
  ASSERT_TRUE(line.ok());
  EXPECT_TRUE(line->image.pixels.empty());
  EXPECT_EQ(line->samples.size(), static_cast<size_t>(std::floor(32.5 / (10.0 / 27126))) + 1);
}

TEST(FifthHandTest, IdentifyReadsTheImage) {
  LineRequest req;
  req.text = "T021000021T 123456789O";
  req.style = Style::kLowTonerLaser;
  req.want_waveform = false;
  auto line = PrintLine(req);
  ASSERT_TRUE(line.ok());
  EXPECT_TRUE(line->samples.empty());
  const GreyImage& img = line->image;
  EXPECT_EQ(img.width, static_cast<int>(std::ceil(line->strip_width_in * 200)));
  EXPECT_EQ(img.height, 80);
  // Ink across the code line's band, paper above it.
  int dark_band = 0, dark_top = 0;
  for (int x = 0; x < img.width; ++x) {
    if (img.pixels[static_cast<size_t>(img.height / 2) * img.width + x] < 160) ++dark_band;
    if (img.pixels[static_cast<size_t>(5) * img.width + x] < 160) ++dark_top;
  }
  EXPECT_GT(dark_band, img.width / 8);
  EXPECT_EQ(dark_top, 0);

  const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  const std::string path = dir + "/fifth_hand_line.pgm";
  ASSERT_TRUE(WritePgm(img, path));
  const std::string cmd = "identify -format '%m %w %h %[depth]' '" + path + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  const size_t got = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  std::filesystem::remove(path);
  EXPECT_EQ(std::string(buf, got),
            "PGM " + std::to_string(img.width) + " " + std::to_string(img.height) + " 8");
  // Nothing of the temporary name is left, and a bad image or folder writes nothing.
  EXPECT_FALSE(std::filesystem::exists(path));
  GreyImage bad = img;
  bad.pixels.pop_back();
  EXPECT_FALSE(WritePgm(bad, path));
  EXPECT_FALSE(WritePgm(img, dir + "/no-such-folder/line.pgm"));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FifthHandTest, SignedBytesRoundAndClamp) {
  const std::vector<double> in = {
      0.0, 0.49, -0.51, 63.6, 200.0, -300.0, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(ToSignedBytes(in, 2.0), (std::vector<int8_t>{0, 1, -1, 127, 127, -127, 0}));
  EXPECT_EQ(ToSignedBytes(in, 1.0), (std::vector<int8_t>{0, 0, -1, 64, 127, -127, 0}));
}

}  // namespace
}  // namespace e13b_fifth_hand
