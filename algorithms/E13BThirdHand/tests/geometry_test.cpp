// The clean drawing of every character against the E-13B geometry, measured on our own image.
#include <gtest/gtest.h>

#include <string>

#include "e13b_third_hand/third_hand.h"
#include "glyph_table.h"
#include "probe.h"

namespace e13b_third_hand {
namespace {

using testing::ExpectedGlyphs;
using testing::ImageProbe;

constexpr double kSquare = 0.013;

std::string AllCodes() {
  std::string text;
  for (const auto& g : ExpectedGlyphs()) text.push_back(g.code);
  return text;
}

PrintedLine PrintClean(Style style, const std::string& text, double dpi) {
  LineRequest r;
  r.text = text;
  r.style = style;
  r.vary = false;
  r.dpi = dpi;
  r.want_waveform = false;
  auto printed = PrintLine(r);
  EXPECT_TRUE(printed.ok()) << printed.status().ToString();
  return std::move(printed).value();
}

class ThirdHandCleanGeometry : public ::testing::TestWithParam<Style> {};

// Ink height of every 0.013-in column, measured across the column's middle, and no ink in the
// column past each side: bar widths, heights and the character's width at once.
TEST_P(ThirdHandCleanGeometry, ColumnHeightsAndWidthsFollowTheGrid) {
  const PrintedLine line = PrintClean(GetParam(), AllCodes(), 1200);
  ASSERT_EQ(line.characters.size(), ExpectedGlyphs().size());
  ImageProbe probe(line.image);
  for (std::size_t i = 0; i < ExpectedGlyphs().size(); ++i) {
    const auto& glyph = ExpectedGlyphs()[i];
    const PrintedCharacter& ch = line.characters[i];
    ASSERT_EQ(ch.code, glyph.code);
    const int columns = static_cast<int>(glyph.heights.size());
    for (int k = -1; k <= columns; ++k) {
      const int expected = k >= 0 && k < columns ? glyph.heights[k] : 0;
      const double centre = ch.right_edge_in - (k + 0.5) * kSquare;
      const double measured =
          probe.MeanInk(centre - 0.1 * kSquare, centre + 0.1 * kSquare) / kSquare;
      EXPECT_NEAR(measured, expected, 0.35)
          << StyleName(GetParam()) << " '" << glyph.code << "' column " << k;
    }
  }
}

// The ink stands where the strip's conventions put it: right edge 0.108 in into the place, bottom
// 0.1875 in above the strip's lower edge, 0.117 in high (the dash across the middle).
TEST_P(ThirdHandCleanGeometry, CharactersStandOnTheirPlaces) {
  const PrintedLine line = PrintClean(GetParam(), AllCodes(), 1200);
  ImageProbe probe(line.image);
  const double pixel = 1.0 / probe.dpi();
  for (std::size_t i = 0; i < line.characters.size(); ++i) {
    const auto& glyph = ExpectedGlyphs()[i];
    const PrintedCharacter& ch = line.characters[i];
    EXPECT_DOUBLE_EQ(ch.right_edge_in, 0.25 + 0.125 * static_cast<double>(i) + 0.108);
    // Rightmost column with a half-dark pixel.
    double right = -1;
    for (int c = probe.Col(ch.right_edge_in + 0.01); c > probe.Col(ch.right_edge_in - 0.02); --c) {
      double darkest = 0;
      for (int r = 0; r < probe.height(); ++r) darkest = std::max(darkest, probe.Darkness(c, r));
      if (darkest >= 0.5) {
        right = (c + 1) * pixel;
        break;
      }
    }
    EXPECT_NEAR(right, ch.right_edge_in, 0.0015) << glyph.code;
    // Lowest and highest half-dark rows over the character's width.
    const int c0 = probe.Col(ch.right_edge_in - glyph.heights.size() * kSquare);
    const int c1 = probe.Col(ch.right_edge_in);
    int top_row = -1, bottom_row = -1;
    for (int r = 0; r < probe.height(); ++r) {
      for (int c = c0; c <= c1; ++c) {
        if (probe.Darkness(c, r) >= 0.5) {
          if (top_row < 0) top_row = r;
          bottom_row = r;
          break;
        }
      }
    }
    ASSERT_GE(top_row, 0) << glyph.code;
    const double bottom_in = 0.625 - (bottom_row + 1) * pixel;
    const double top_in = 0.625 - top_row * pixel;
    EXPECT_NEAR(bottom_in, 0.1875 + glyph.bottom * kSquare, 0.0015) << glyph.code;
    EXPECT_NEAR(top_in, 0.1875 + glyph.top * kSquare, 0.0015) << glyph.code;
  }
}

// At the readers' 200 dpi a clean character still holds the ink its bars hold: the image's ink
// over a character's place equals the glyph's area (within what blur and the style's bias move).
TEST_P(ThirdHandCleanGeometry, InkAreaAtTwoHundredDpi) {
  const PrintedLine line = PrintClean(GetParam(), AllCodes(), 200);
  ImageProbe probe(line.image);
  for (std::size_t i = 0; i < line.characters.size(); ++i) {
    const auto& glyph = ExpectedGlyphs()[i];
    int squares = 0;
    for (int h : glyph.heights) squares += h;
    const double place_left = 0.25 + 0.125 * static_cast<double>(i);
    double ink = 0;
    for (int c = probe.Col(place_left); c < probe.Col(place_left + 0.125); ++c) {
      ink += probe.ColumnInk(c) / probe.dpi();
    }
    EXPECT_NEAR(ink / (squares * kSquare * kSquare), 1.0, 0.12) << glyph.code;
  }
}

INSTANTIATE_TEST_SUITE_P(Styles, ThirdHandCleanGeometry, ::testing::ValuesIn(kAllStyles),
                         [](const auto& info) { return std::string(StyleName(info.param)); });

}  // namespace
}  // namespace e13b_third_hand
