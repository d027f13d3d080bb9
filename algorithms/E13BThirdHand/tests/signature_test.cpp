// Each clean character's waveform against the E-13B waveform signatures: a pulse of the right sign
// at every edge the print has, on the 0.013-in grid counted from the first edge, and none between,
// at both of the heads' sampling rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "e13b_third_hand/third_hand.h"
#include "glyph_table.h"

namespace e13b_third_hand {
namespace {

using testing::EdgesOf;
using testing::ExpectedGlyphs;
using testing::ExpectedSignatures;

constexpr double kSquare = 0.013;
constexpr double kUnit = 100.0;
// A pulse at a slot is one of at least this size (the smallest edge, two squares of ink, peaks at
// about 22); away from every edge the clean waveform stays below it.
constexpr double kPulseFloor = 10.0;

bool Contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The column table and the signatures are two writings of one print: every column edge is a slot
// the signature allows, with its sign, and every slot the signature demands is a column edge.
TEST(ThirdHandSignatures, ColumnTableAgreesWithTheSignatures) {
  for (std::size_t i = 0; i < ExpectedGlyphs().size(); ++i) {
    const auto& glyph = ExpectedGlyphs()[i];
    const auto& signature = ExpectedSignatures()[i];
    ASSERT_EQ(glyph.code, signature.code);
    std::vector<int> magnitudes;
    for (const auto& edge : EdgesOf(glyph)) {
      const int slot = edge.change > 0 ? edge.at : -edge.at;
      EXPECT_TRUE(Contains(signature.may, slot)) << glyph.code << " edge at slot " << slot;
      magnitudes.push_back(edge.at);
    }
    for (int m : signature.must) EXPECT_TRUE(Contains(magnitudes, m)) << glyph.code << " slot " << m;
  }
}

struct SignatureCase {
  Style style;
  double rate;
};

class ThirdHandCleanSignature : public ::testing::TestWithParam<SignatureCase> {};

// At every slot from the first edge to one past the character, the strongest sample within a
// fifth of a slot: a pulse of the expected sign where the print has an edge, quiet elsewhere. The
// edges found must be allowed by the character's signature and cover the slots it demands.
TEST_P(ThirdHandCleanSignature, EdgeSlotsAndSignsMatchEveryCharacter) {
  std::string text;
  for (const auto& g : ExpectedGlyphs()) text.push_back(g.code);
  LineRequest r;
  r.text = text;
  r.style = GetParam().style;
  r.vary = false;
  r.want_image = false;
  r.sample_rate_hz = GetParam().rate;
  r.unit_peak = kUnit;
  auto printed = PrintLine(r);
  ASSERT_TRUE(printed.ok()) << printed.status().ToString();
  const auto& s = printed->samples;
  const double step = r.speed_ips / r.sample_rate_hz;
  ASSERT_EQ(printed->characters.size(), ExpectedGlyphs().size());
  for (std::size_t i = 0; i < ExpectedGlyphs().size(); ++i) {
    const auto& glyph = ExpectedGlyphs()[i];
    const auto& signature = ExpectedSignatures()[i];
    const double right = printed->characters[i].right_edge_in;
    std::vector<int> expected;
    for (const auto& edge : EdgesOf(glyph)) expected.push_back(edge.change > 0 ? edge.at : -edge.at);
    std::vector<int> found;
    const int width = static_cast<int>(glyph.heights.size());
    for (int slot = 0; slot <= width + 1; ++slot) {
      const double at = right - slot * kSquare;
      const long first = std::lround((printed->strip_width_in - (at + 0.2 * kSquare)) / step);
      const long last = std::lround((printed->strip_width_in - (at - 0.2 * kSquare)) / step);
      double strongest = 0;
      for (long k = first; k <= last; ++k) {
        const double v = s[static_cast<std::size_t>(k)];
        if (std::abs(v) > std::abs(strongest)) strongest = v;
      }
      if (std::abs(strongest) >= kPulseFloor) found.push_back(strongest > 0 ? slot : -slot);
    }
    const std::string where = std::string(StyleName(r.style)) + " " +
                              std::to_string(static_cast<int>(r.sample_rate_hz)) + " Hz '" +
                              glyph.code + "'";
    EXPECT_EQ(found, expected) << where;
    for (int slot : found) EXPECT_TRUE(Contains(signature.may, slot)) << where << " slot " << slot;
    for (int m : signature.must) {
      EXPECT_TRUE(Contains(found, m) || Contains(found, -m)) << where << " no edge at slot " << m;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(StylesAndRates, ThirdHandCleanSignature,
                         ::testing::Values(SignatureCase{Style::kLaser600, 27126},
                                           SignatureCase{Style::kLaser600, 9042},
                                           SignatureCase{Style::kThermal240, 27126},
                                           SignatureCase{Style::kThermal240, 9042},
                                           SignatureCase{Style::kImpact, 27126},
                                           SignatureCase{Style::kImpact, 9042}),
                         [](const auto& info) {
                           return std::string(StyleName(info.param.style)) + "_" +
                                  std::to_string(static_cast<int>(info.param.rate)) + "Hz";
                         });

}  // namespace
}  // namespace e13b_third_hand
