// The E-13B waveform reader against the printed font's own rules rather than against our own
// drawing: the least shape of each character (an edge on each slot the character must show and no
// other) reads as that character, a shape that breaks a character's rule is rejected and never
// named, and a line of sixteen like characters reads whole, at each sampling rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "KVXRecog/Synth.h"
#include "recog_fixture.h"
#include "KVXRecog/Engine.h"

namespace kvxrecog {
namespace {

using testing::MicrCall;

constexpr std::uint32_t kRates[] = {9042u, 27126u, 100000u};

// The slots each character must show an edge on, the first (0) included.
std::vector<int> RequiredSlots(char code) {
  switch (code) {
    case '0': return {0, 1, 6, 7};
    case '1': return {0, 2, 4};
    case '2': return {0, 1, 3, 4};
    case '3': return {0, 1, 2, 5};
    case '4': return {0, 2, 4, 6};
    case '5': return {0, 1, 4, 5};
    case '6': return {0, 2, 5, 6};
    case '7': return {0, 1, 2, 3, 5};
    case '8': return {0, 1, 2, 5, 7};
    case '9': return {0, 2, 5, 6};
    case 'T': return {0, 3, 5, 7};
    case 'D': return {0, 1, 2, 4, 5, 7};
    case 'A': return {0, 2, 3, 4, 5, 7};
    default: return {0, 3, 4, 5, 6, 7};  // on-us
  }
}

// A shape from the extents (fractions of the full height) of its columns; the ink of each column
// as one run about the middle.
synth::E13BGlyph Shape(char code, const std::vector<double>& extents) {
  synth::E13BGlyph g{code, {}, {}};
  for (std::size_t c = 0; c < extents.size() && c < 7; ++c) {
    g.extent[c] = extents[c];
    g.pieces[c][0] = {0.5 - extents[c] / 2, 0.5 + extents[c] / 2};
  }
  return g;
}

// The least shape of a character: its columns between two required slots all take the drawing's
// extent of the first of them, so that edges lie on the required slots only. The "6" keeps the
// rise at slot 2 that the hook's end gives it: its right bowl is lower than the bars beside the
// hook.
synth::E13BGlyph LeastShape(const ::e13b::Character& ch) {
  if (ch.code == '6') return Shape('6', {0.4, 0.4, 0.52, 0.52, 0.52, 0.92});
  const std::vector<int> slots = RequiredSlots(ch.code);
  std::vector<double> extents(static_cast<std::size_t>(ch.width));
  for (std::size_t s = 0; s + 1 < slots.size(); ++s) {
    for (int c = slots[s]; c < slots[s + 1]; ++c) {
      extents[static_cast<std::size_t>(c)] = ch.Extent(slots[s]) / ::e13b::kRows;
    }
  }
  return Shape(ch.code, extents);
}

synth::Line ShapesLine(const std::vector<synth::E13BGlyph>& shapes, std::uint32_t rate,
                       std::uint32_t seed) {
  synth::Conditions k = synth::StandardNoise(seed);
  k.rate = rate;
  return synth::GenerateE13BShapes(shapes, k);
}

std::string ReadShapes(const std::vector<synth::E13BGlyph>& shapes, std::uint32_t rate,
                       std::uint32_t seed) {
  const synth::Line line = ShapesLine(shapes, rate, seed);
  MicrCall call(1, line.samples, rate);
  if (call.Run() != 0) return "(failed)";
  return call.text;
}

TEST(E13BProbe, TheLeastShapeOfEachCharacterReadsAsIt) {
  for (const ::e13b::Character& ch : ::e13b::kFont) {
    const synth::E13BGlyph shape = LeastShape(ch);
    for (std::uint32_t rate : kRates) {
      for (std::uint32_t seed : {1u, 2u, 3u}) {
        EXPECT_EQ(ReadShapes({shape}, rate, 0x9B0E0000u + seed), std::string(1, ch.code))
            << ch.code << " at " << rate << ", seed " << seed;
      }
    }
  }
}

TEST(E13BProbe, AOneReadsWhateverItsFootsShareOfTheHeight) {
  // A "1": its foot rises a at slot 0, its stem the rest at slot 2, and it falls whole at slot 4;
  // the foot is a quarter to two thirds of the height.
  for (double a : {0.25, 0.35, 0.45, 0.55, 0.65}) {
    const synth::E13BGlyph one = Shape('1', {a, a, 1, 1});
    for (std::uint32_t rate : kRates) {
      EXPECT_EQ(ReadShapes({one}, rate, 0x9B0E0100u), "1") << "a " << a << " at " << rate;
    }
  }
}

TEST(E13BProbe, ANineOnItsFourSlotsReads) {
  // Edges at 0, -2, +5, -6 only: the stem two columns wide, the loop's bars, its left side.
  for (double bars : {0.35, 0.45, 0.55}) {
    for (double side : {0.6, 0.7, 0.8}) {
      const synth::E13BGlyph nine = Shape('9', {1, 1, bars, bars, bars, side});
      for (std::uint32_t rate : kRates) {
        EXPECT_EQ(ReadShapes({nine}, rate, 0x9B0E0200u), "9")
            << "bars " << bars << " side " << side << " at " << rate;
      }
    }
  }
}

// The first reading alone (no second look) of a line of shapes.
std::string FirstReading(const std::vector<synth::E13BGlyph>& shapes, std::uint32_t rate,
                         std::uint32_t seed) {
  const synth::Line line = ShapesLine(shapes, rate, seed);
  auto stores = std::make_unique<RecogStores>();
  auto plan = PlanWaveform(Font::kE13B, static_cast<std::uint32_t>(line.samples.size()), rate);
  if (!plan.ok()) return "(no plan)";
  const PreparedWaveform w = PrepareWaveform(*stores, Font::kE13B, line.samples, rate, *plan);
  LineRecord record;
  ReadE13BWaveform(w, record);
  std::string text;
  for (const LineCharacter& c : record.view()) text += c.character;
  return text;
}

TEST(E13BProbe, ShapesThatBreakACharactersRuleAreRejected) {
  const struct {
    const char* what;
    std::vector<double> extents;
    bool secondLookRejects;  // whether the profile comparison leaves it rejected too
  } broken[] = {
      // A "1" whose stem falls a column early: no character is three columns wide.
      {"one falling at slot 3", {0.45, 0.45, 1}, false},
      // A "0" whose left stroke stands a column too far: no character is eight columns wide.
      {"zero eight columns wide", {1, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 1}, false},
      // A "0" whose bars are as tall as its strokes: its inner edges are too weak for a "0".
      {"zero with full bars", {1, 0.95, 0.95, 0.95, 0.95, 0.95, 1}, true},
  };
  for (const auto& b : broken) {
    for (std::uint32_t rate : kRates) {
      EXPECT_EQ(FirstReading({Shape('?', b.extents)}, rate, 0x9B0E0300u), "?")
          << b.what << " at " << rate;
      if (b.secondLookRejects) {
        EXPECT_EQ(ReadShapes({Shape('?', b.extents)}, rate, 0x9B0E0300u), "?")
            << b.what << " at " << rate;
      }
    }
  }
}

TEST(E13BProbe, SixteenLikeCharactersReadWhole) {
  for (const synth::E13BGlyph& glyph : synth::E13BGlyphs()) {
    const std::string printed(16, glyph.character);
    for (std::uint32_t rate : kRates) {
      synth::Conditions k = synth::StandardNoise(0x9B0E0400u);
      k.rate = rate;
      const synth::Line line = synth::GenerateE13B(printed, k);
      MicrCall call(1, line.samples, rate);
      ASSERT_EQ(call.Run(), 0);
      EXPECT_EQ(std::string(call.text), printed) << " at " << rate;
    }
  }
}

}  // namespace
}  // namespace kvxrecog
