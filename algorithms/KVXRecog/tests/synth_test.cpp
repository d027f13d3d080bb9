// The generator against the readers' geometry: the E-13B glyphs' ink edges, as the peak tracker
// finds them in a generated waveform, fall on the slots the reader's candidate table allows for
// each character; CMC-7 strokes on their periods; routing numbers carry valid check digits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "E13BDrawing/PrintLimits.h"
#include "E13BDrawing/SlotSets.h"
#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"
#include "KVXRecog/readers/PeakTracker.h"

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


// What the generator prints under the measuring and training presets, character by character:
// every edge, void, spot and place within the print limits (training within their training
// share), and across many characters the edges, voids, spots and places reach out to them.
TEST(SynthPrint, DrawnPrintStaysWithinTheLimitsAndReachesThem) {
  const struct {
    const char* name;
    synth::Conditions (*preset)(std::uint32_t);
    ::e13b::PrintLimits limits;
  } presets[] = {{"measuring", synth::MeasuringPrint, ::e13b::MeasuringLimits()},
                 {"training", synth::TrainingPrint, ::e13b::TrainingLimits()}};
  constexpr double kMm = 25.4, kEps = 1e-9;
  for (const auto& preset : presets) {
    SCOPED_TRACE(preset.name);
    const ::e13b::PrintLimits& l = preset.limits;
    const synth::Conditions k = preset.preset(7);
    // Every character's signal, the line's level times its ink, stays within the signal limits.
    EXPECT_GE(k.print.signalLow * (1 - k.inkSpread), l.signalLow - kEps);
    EXPECT_LE(k.print.signalHigh * (1 + k.inkSpread), l.signalHigh + kEps);
    double widestEdge = 0, widestShift = 0, widestVoid = 0, widestSpot = 0;
    std::mt19937 rng(99);
    for (int round = 0; round < 150; ++round) {
      synth::PrintedLine line{1000, 0};
      double lastShift = 0;
      for (const synth::E13BGlyph& glyph : synth::E13BGlyphs()) {
        SCOPED_TRACE(glyph.character);
        const synth::PrintedE13B p = synth::DrawPrinted(glyph, k.print, rng, line);
        // Both the place and the pitch from the character before within the spacing limit.
        EXPECT_LE(std::abs(p.shiftMm), l.spacingInch * kMm + kEps);
        EXPECT_LE(std::abs(p.shiftMm - lastShift), l.spacingInch * kMm + kEps);
        widestShift = std::max(widestShift, std::abs(p.shiftMm - lastShift));
        lastShift = p.shiftMm;
        for (std::size_t b = 0; b < p.edges.size(); ++b) {
          // Each edge's average place within its limit; its irregular stretches within theirs.
          std::map<int, std::array<double, 3>> edges;  // length, offset x length, irregular length
          for (const synth::PrintedEdge& e : p.edges[b]) {
            const double length = e.bottom - e.top;
            EXPECT_LE(std::abs(e.offsetMm), l.irregularEdgeInch * kMm + kEps);
            auto& sums = edges[e.edge];
            sums[0] += length;
            sums[1] += e.offsetMm * length;
            if (std::abs(e.offsetMm) > l.averageEdgeInch * kMm + kEps) sums[2] += length;
          }
          for (const auto& [number, sums] : edges) {
            const double average = std::abs(sums[1] / sums[0]);
            EXPECT_LE(average, l.averageEdgeInch * kMm + kEps) << "boundary " << b;
            EXPECT_LE(sums[2], l.irregularShare * sums[0] + kEps) << "boundary " << b;
            widestEdge = std::max(widestEdge, average);
          }
        }
        for (std::size_t c = 0; c < p.ink.size(); ++c) {
          std::size_t run = 0;
          for (const synth::InkPiece& piece : glyph.pieces[c]) {
            if (!(piece.top < piece.bottom)) continue;
            ASSERT_LT(run, p.ink[c].size());
            const synth::InkRun& r = p.ink[c][run++];
            const double least = std::min(l.minHorizontalBarInch, (piece.bottom - piece.top) * ::e13b::kHeightInch);
            EXPECT_GE((r.bottom - r.top) * ::e13b::kHeightInch, least - kEps) << "column " << c;
          }
        }
        std::array<int, 7> voidsInColumn{};
        for (const synth::InkPatch& v : p.voids) {
          const double wide = v.widthMm / kMm, high = v.height * ::e13b::kHeightInch;
          const bool single = wide <= l.singleVoidInch + kEps && high <= l.singleVoidInch + kEps;
          EXPECT_TRUE(single || wide <= l.hairlineVoidInch + kEps) << wide << " x " << high;
          const auto c = static_cast<std::size_t>(v.xMm / (::e13b::kGridInch * kMm));
          ASSERT_LT(c, 7u);
          EXPECT_LE(v.xMm + v.widthMm, (c + 1) * ::e13b::kGridInch * kMm + kEps);
          EXPECT_EQ(++voidsInColumn[c], 1);
          double ink = 0;
          bool within = false;
          for (const synth::InkRun& r : p.ink[c]) {
            ink += r.bottom - r.top;
            within |= v.top >= r.top - kEps && v.top + v.height <= r.bottom + kEps;
          }
          EXPECT_TRUE(within);
          EXPECT_LE(v.height, l.combinedVoidShare * ink + kEps);
          widestVoid = std::max(widestVoid, std::min(wide, high));
        }
        for (const synth::InkPatch& s : p.spots) {
          EXPECT_LE(s.widthMm, l.spotInch * kMm + kEps);
          EXPECT_LE(s.height * ::e13b::kHeightInch, l.spotInch + kEps);
          EXPECT_GE(s.xMm, 0);
          EXPECT_LE(s.xMm + s.widthMm, ::e13b::kPitchInch * kMm + kEps);
          widestSpot = std::max(widestSpot, std::min(s.widthMm / kMm, s.height * ::e13b::kHeightInch));
        }
      }
    }
    EXPECT_GT(widestEdge, 0.9 * l.averageEdgeInch * kMm);
    EXPECT_GT(widestShift, 0.9 * l.spacingInch * kMm);
    EXPECT_GT(widestVoid, 0.9 * l.singleVoidInch);
    EXPECT_GT(widestSpot, 0.9 * l.spotInch);
    // A line takes no more spots than a field may hold, however often a place draws one.
    synth::PrintTolerances always = k.print;
    always.spotChance = 1;
    synth::PrintedLine line{always.spotsPerLine, 0};
    int spots = 0;
    for (int place = 0; place < 30; ++place) {
      spots += static_cast<int>(synth::DrawPrinted(synth::E13BGlyphs()[0], always, rng, line).spots.size());
    }
    EXPECT_EQ(spots, l.spotsPerField);
  }
}

// The waveform shows each stroke as printed: single full-height bars, read with no noise at a
// high rate, have their rising and falling pulses (each pulse's centre is its edge's average
// place) between 0.010 and 0.016 inch apart, and over many bars the widths reach out to both.
TEST(SynthPrint, WaveformStrokeWidthsFollowTheEdgeLimits) {
  const ::e13b::PrintLimits l = ::e13b::MeasuringLimits();
  const synth::E13BGlyph bar = synth::E13BShape('1', std::array{1.0});
  const std::vector<synth::E13BGlyph> bars(16, bar);
  constexpr std::uint32_t kRate = 1'000'000;
  const double inchPerSample = 10.0 / kRate;
  double narrowest = 1, widest = 0;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    synth::Conditions k = synth::MeasuringPrint(seed);
    k.rate = kRate;
    k.noise = k.drift = k.speedJitter = k.edgeErrorMm = k.inkSpread = 0;
    k.print.signalLow = k.print.signalHigh = 1;
    k.print.skewDegrees = k.print.voidChance = k.print.spotChance = 0;
    const synth::Line line = synth::GenerateE13BShapes(bars, k);
    // Each pulse's centre, in the order met: rising, falling, rising, ...
    std::vector<double> centres;
    double weight = 0, moment = 0;
    int sign = 0;
    for (std::size_t i = 0; i <= line.samples.size(); ++i) {
      const int v = i < line.samples.size() ? line.samples[i] : 0;
      const int s = v > 0 ? 1 : v < 0 ? -1 : 0;
      if (s != sign && weight > 0) {
        centres.push_back(moment / weight);
        weight = moment = 0;
      }
      sign = s;
      weight += std::abs(v);
      moment += std::abs(v) * static_cast<double>(i);
    }
    ASSERT_EQ(centres.size(), 32u) << seed;
    for (std::size_t i = 0; i < centres.size(); i += 2) {
      const double width = (centres[i + 1] - centres[i]) * inchPerSample;
      EXPECT_GE(width, ::e13b::kGridInch - 2 * l.averageEdgeInch - 1e-4) << seed;
      EXPECT_LE(width, ::e13b::kGridInch + 2 * l.averageEdgeInch + 1e-4) << seed;
      narrowest = std::min(narrowest, width);
      widest = std::max(widest, width);
    }
  }
  EXPECT_LT(narrowest, ::e13b::kGridInch - 1.6 * l.averageEdgeInch);
  EXPECT_GT(widest, ::e13b::kGridInch + 1.6 * l.averageEdgeInch);
}

}  // namespace
}  // namespace kvxrecog
