// The read head's waveform: a pulse at every ink edge, of the edge's sign, where the edge is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "e13b_third_hand/third_hand.h"
#include "glyph_table.h"

namespace e13b_third_hand {
namespace {

using testing::EdgesOf;
using testing::ExpectedGlyphs;

constexpr double kSquare = 0.013;

struct Pulse {
  double at_in;  // from the strip's left edge
  double value;
};

// Local extremes of either sign whose size reaches `floor`.
std::vector<Pulse> Pulses(const PrintedLine& line, double step_in, double floor) {
  std::vector<Pulse> pulses;
  const auto& s = line.samples;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    const bool top = s[i] > 0 && s[i] > s[i - 1] && s[i] >= s[i + 1];
    const bool bottom = s[i] < 0 && s[i] < s[i - 1] && s[i] <= s[i + 1];
    if ((top || bottom) && std::abs(s[i]) >= floor) {
      pulses.push_back({line.strip_width_in - static_cast<double>(i) * step_in, s[i]});
    }
  }
  return pulses;
}

struct WaveCase {
  Style style;
  double rate;
  double speed;
};

class ThirdHandCleanWaveform : public ::testing::TestWithParam<WaveCase> {};

// Every column-height change of every character gives one pulse of its sign within 0.002 in of
// the edge, sized by the change; no other pulse stands out of the line.
TEST_P(ThirdHandCleanWaveform, PulsesStandAtTheEdges) {
  std::string text;
  for (const auto& g : ExpectedGlyphs()) text.push_back(g.code);
  LineRequest r;
  r.text = text;
  r.style = GetParam().style;
  r.vary = false;
  r.want_image = false;
  r.sample_rate_hz = GetParam().rate;
  r.speed_ips = GetParam().speed;
  r.unit_peak = 100.0;
  auto printed = PrintLine(r);
  ASSERT_TRUE(printed.ok()) << printed.status().ToString();
  const double step = r.speed_ips / r.sample_rate_hz;
  const std::vector<Pulse> pulses = Pulses(*printed, step, 6.0);
  std::vector<bool> matched(pulses.size(), false);
  for (std::size_t i = 0; i < ExpectedGlyphs().size(); ++i) {
    const auto& glyph = ExpectedGlyphs()[i];
    const PrintedCharacter& ch = printed->characters[i];
    for (const auto& edge : EdgesOf(glyph)) {
      const double at = ch.right_edge_in - edge.at * kSquare;
      // A change of a whole 9-square column peaks at about the unit; smaller changes in proportion.
      const double expected = 100.0 * edge.change / 9.0;
      bool found = false;
      for (std::size_t p = 0; p < pulses.size(); ++p) {
        if (std::abs(pulses[p].at_in - at) > 0.002) continue;
        if ((pulses[p].value > 0) != (edge.change > 0)) continue;
        EXPECT_NEAR(pulses[p].value, expected, 0.2 * std::abs(expected) + 3.0)
            << glyph.code << " edge at square " << edge.at;
        matched[p] = true;
        found = true;
      }
      EXPECT_TRUE(found) << StyleName(r.style) << " '" << glyph.code << "' edge at square "
                         << edge.at << " change " << edge.change;
    }
  }
  for (std::size_t p = 0; p < pulses.size(); ++p) {
    EXPECT_TRUE(matched[p]) << "stray pulse " << pulses[p].value << " at " << pulses[p].at_in;
  }
}

INSTANTIATE_TEST_SUITE_P(RatesAndStyles, ThirdHandCleanWaveform,
                         ::testing::Values(WaveCase{Style::kLaser600, 27126, 10},
                                           WaveCase{Style::kLaser600, 9042, 10},
                                           WaveCase{Style::kThermal240, 27126, 10},
                                           WaveCase{Style::kImpact, 9042, 10},
                                           WaveCase{Style::kThermal240, 100000, 80}),
                         [](const auto& info) {
                           return std::string(StyleName(info.param.style)) + "_" +
                                  std::to_string(static_cast<int>(info.param.rate)) + "Hz_" +
                                  std::to_string(static_cast<int>(info.param.speed)) + "ips";
                         });

// first_edge_sample is where the character's nominal right edge passes the head: the first pulse
// of a "0" (a full-height stroke) stands there, and it peaks at the unit.
TEST(ThirdHandWaveform, FirstEdgeSampleAndUnitPeak) {
  for (Style style : kAllStyles) {
    for (double unit : {100.0, 37.5}) {
      LineRequest r;
      r.text = "  0 ";
      r.style = style;
      r.vary = false;
      r.want_image = false;
      r.unit_peak = unit;
      auto printed = PrintLine(r);
      ASSERT_TRUE(printed.ok());
      ASSERT_EQ(printed->characters.size(), 1u);
      const PrintedCharacter& ch = printed->characters[0];
      const double step = r.speed_ips / r.sample_rate_hz;
      EXPECT_NEAR(ch.first_edge_sample, (printed->strip_width_in - ch.right_edge_in) / step, 1e-9);
      // The strongest sample in the 0.01 in after the edge.
      const auto& s = printed->samples;
      std::size_t best = static_cast<std::size_t>(ch.first_edge_sample);
      for (std::size_t i = best; i < best + static_cast<std::size_t>(0.01 / step); ++i) {
        if (s[i] > s[best]) best = i;
      }
      EXPECT_NEAR(static_cast<double>(best), ch.first_edge_sample, 0.001 / step)
          << StyleName(style);
      EXPECT_NEAR(s[best], unit, 0.04 * unit) << StyleName(style);
    }
  }
}

// When varied, the level moves by at most a factor 2 either way and the noise lies about 30 dB
// below the unit; paper alone gives noise and nothing else.
TEST(ThirdHandWaveform, VariedLevelAndNoise) {
  double lowest = 1e9, highest = 0;
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    LineRequest r;
    r.text = "0";
    r.seed = seed;
    r.want_image = false;
    auto printed = PrintLine(r);
    ASSERT_TRUE(printed.ok());
    const auto& s = printed->samples;
    const double step = r.speed_ips / r.sample_rate_hz;
    const std::size_t first = static_cast<std::size_t>(printed->characters[0].first_edge_sample);
    const double peak = *std::max_element(s.begin() + first - static_cast<long>(0.004 / step),
                                          s.begin() + first + static_cast<long>(0.004 / step));
    // Noise on the paper after the character (the last 0.2 in of the waveform).
    const std::size_t quiet = static_cast<std::size_t>(0.2 / step);
    double sum = 0, sum2 = 0;
    for (std::size_t i = s.size() - quiet; i < s.size(); ++i) sum += s[i], sum2 += s[i] * s[i];
    const double mean = sum / quiet, deviation = std::sqrt(sum2 / quiet - mean * mean);
    EXPECT_NEAR(mean, 0.0, 0.5 * deviation);
    const double level = peak / 100.0;
    EXPECT_NEAR(deviation / (100.0 * level), 0.0316, 0.012) << "seed " << seed;
    lowest = std::min(lowest, level), highest = std::max(highest, level);
  }
  EXPECT_GE(lowest, 0.45);
  EXPECT_LE(highest, 2.3);
  EXPECT_LT(lowest, 0.8);  // the level really moves
  EXPECT_GT(highest, 1.3);
}

// Varied print within the limits keeps every edge's pulse, of its sign, near its edge, and the
// stretch between a "0"'s sides (its top and bottom bars only) stays quiet: the variation moves
// edges by thousandths, never makes or loses one.
TEST(ThirdHandWaveform, VariedPrintKeepsItsPulses) {
  const auto& zero = ExpectedGlyphs()[0];
  ASSERT_EQ(zero.code, '0');
  for (Style style : kAllStyles) {
    for (std::uint32_t seed = 1; seed <= 10; ++seed) {
      LineRequest r;
      r.text = "0";
      r.style = style;
      r.seed = seed;
      r.want_image = false;
      auto printed = PrintLine(r);
      ASSERT_TRUE(printed.ok());
      const auto& s = printed->samples;
      const double step = r.speed_ips / r.sample_rate_hz;
      const double right = printed->characters[0].right_edge_in;
      auto sample_at = [&](double x_in) {
        return static_cast<long>(std::lround((printed->strip_width_in - x_in) / step));
      };
      // The level, from the first edge (a full-height stroke).
      double level = 0;
      for (long i = sample_at(right + 0.005); i <= sample_at(right - 0.005); ++i) {
        level = std::max(level, s[static_cast<std::size_t>(i)]);
      }
      ASSERT_GT(level, 40.0) << StyleName(style) << " seed " << seed;
      for (const auto& edge : EdgesOf(zero)) {
        const double at = right - edge.at * kSquare;
        double strongest = 0;
        for (long i = sample_at(at + 0.005); i <= sample_at(at - 0.005); ++i) {
          strongest = edge.change > 0 ? std::max(strongest, s[static_cast<std::size_t>(i)])
                                      : std::min(strongest, s[static_cast<std::size_t>(i)]);
        }
        EXPECT_GT(std::abs(strongest), 0.6 * level * std::abs(edge.change) / 9.0)
            << StyleName(style) << " seed " << seed << " edge at square " << edge.at;
      }
      for (long i = sample_at(right - 2.5 * kSquare); i <= sample_at(right - 4.5 * kSquare); ++i) {
        EXPECT_LT(std::abs(s[static_cast<std::size_t>(i)]), 0.25 * level)
            << StyleName(style) << " seed " << seed;
      }
    }
  }
}

TEST(ThirdHandWaveform, ToSignedBytesRoundsAndClips) {
  struct Case {
    double sample, scale;
    int expected;
  } cases[] = {{0.0, 1.0, 0},     {1.49, 1.0, 1},    {1.5, 1.0, 2},       {-1.5, 1.0, -2},
               {126.6, 1.0, 127}, {500.0, 1.0, 127}, {-500.0, 1.0, -127}, {-127.4, 1.0, -127},
               {10.0, 0.25, 3},   {10.0, -2.0, -20}, {NAN, 1.0, 0}};
  std::vector<double> samples;
  for (const Case& c : cases) samples.push_back(c.sample);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto bytes = ToSignedBytes({cases[i].sample}, cases[i].scale);
    ASSERT_EQ(bytes.size(), 1u);
    EXPECT_EQ(bytes[0], cases[i].expected) << cases[i].sample << " x " << cases[i].scale;
  }
  EXPECT_TRUE(ToSignedBytes({}, 1.0).empty());
}

}  // namespace
}  // namespace e13b_third_hand
