// The generator against the readers' geometry: the E-13B glyphs' ink edges, as the peak tracker
// finds them in a generated waveform, fall on the slots the reader's candidate table allows for
// each character; CMC-7 strokes on their periods; routing numbers carry valid check digits.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "E13BDrawing/SlotSets.h"
#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"
#include "PeakTracker.h"

namespace kvxrecog {
namespace {

TEST(SynthE13B, InkPiecesMakeEachColumnsExtent) {
  for (const synth::E13BGlyph& glyph : synth::E13BGlyphs()) {
    for (std::size_t c = 0; c < 7; ++c) {
      double sum = 0;
      for (const synth::InkPiece& p : glyph.pieces[c]) {
        EXPECT_LE(p.top, p.bottom) << glyph.character << c;
        sum += p.bottom - p.top;
      }
      EXPECT_NEAR(sum, glyph.extent[c], 1e-9) << glyph.character << " column " << c;
    }
  }
}

TEST(SynthE13B, BandImagesPutTheCharactersWhereTheWaveformHasThem) {
  const synth::Conditions k = synth::LowNoise(5);
  const synth::BandImage image = synth::RenderE13BBand("T0 8", k);
  const synth::Line line = synth::GenerateE13B("T0 8", k);
  ASSERT_EQ(image.readOrder, "80T");
  ASSERT_EQ(image.lines.size(), static_cast<std::size_t>(image.lineCount) * 800);
  // Measured from the document's left edge (the waveform's end), image and waveform agree.
  const double samplesPerLine = 27126.0 / 10 / 200;
  for (std::size_t i = 0; i < 3; ++i) {
    const double fromEndImage = image.lineCount - image.firstLines[i];
    const double fromEndWave = (line.samples.size() - line.positions[i]) / samplesPerLine;
    EXPECT_NEAR(fromEndImage, fromEndWave, 3) << i;
  }
  // Ink lies in the code-line band only, paper elsewhere.
  int dark = 0;
  for (std::int32_t l = 0; l < image.lineCount; ++l) {
    for (int b = 0; b < 800; ++b) {
      const std::uint8_t v = image.lines[static_cast<std::size_t>(l) * 800 + static_cast<std::size_t>(b)];
      if (v > 120) {
        ++dark;
        EXPECT_TRUE(b >= 730 && b <= 770) << l << " " << b;
      }
    }
  }
  EXPECT_GT(dark, 300);
}

TEST(SynthE13B, GlyphEdgesFallOnTheReadersSlots) {
  auto stores = std::make_unique<RecogStores>();
  for (const synth::E13BGlyph& glyph : synth::E13BGlyphs()) {
    SCOPED_TRACE(glyph.character);
    const synth::Line line =
        synth::GenerateE13B(std::string(1, glyph.character), synth::LowNoise(31));
    auto plan = PlanWaveform(Font::kE13B, static_cast<std::uint32_t>(line.samples.size()), 27126);
    ASSERT_TRUE(plan.ok());
    const PreparedWaveform w = PrepareWaveform(*stores, Font::kE13B, line.samples, 27126, *plan);
    PeakTracker tracker(w.samples, 2, w.scale);
    std::vector<Peak> peaks;
    while (auto p = tracker.Next()) peaks.push_back(*p);
    ASSERT_FALSE(peaks.empty());
    ASSERT_GT(peaks.front().amplitude, 0);
    const ::e13b::SlotSets rule = ::e13b::SlotSetsOf(glyph.character);
    std::set<int> present;
    for (std::size_t i = 1; i < peaks.size(); ++i) {
      const int c = Ahead(peaks.front().distance, peaks[i].distance);
      const int cell = (c + 26) / 52;
      const int slot = peaks[i].amplitude > 0 ? cell : -cell;
      EXPECT_TRUE(rule.allowed.count(slot)) << "peak " << peaks[i].amplitude << " at " << c;
      present.insert(cell);
      // Every edge lies near the middle of its slot.
      EXPECT_LE(std::abs(c - 52 * cell), 13) << "peak at " << c;
    }
    for (int r : rule.required) EXPECT_TRUE(present.count(r)) << "slot " << r;
  }
}

TEST(SynthE13B, CodeLinesCarryValidRoutingNumbers) {
  std::mt19937 rng(5);
  for (int i = 0; i < 50; ++i) {
    const std::string line = synth::RandomE13BLine(rng);
    ASSERT_EQ(line[0], 'T');
    ASSERT_EQ(line[10], 'T');
    EXPECT_TRUE(synth::RoutingCheckDigitValid(line.substr(1, 9))) << line;
  }
  EXPECT_TRUE(synth::RoutingCheckDigitValid("011000015"));
  EXPECT_FALSE(synth::RoutingCheckDigitValid("011000016"));
}

TEST(SynthLines, SameSeedSameWaveform) {
  const synth::Line a = synth::GenerateE13B("T0123T", synth::StandardNoise(8));
  const synth::Line b = synth::GenerateE13B("T0123T", synth::StandardNoise(8));
  const synth::Line c = synth::GenerateE13B("T0123T", synth::StandardNoise(9));
  EXPECT_EQ(a.samples, b.samples);
  EXPECT_NE(a.samples, c.samples);
  EXPECT_EQ(a.readOrder, "T3210T");
  EXPECT_EQ(a.positions.size(), 6u);
}

}  // namespace
}  // namespace kvxrecog
