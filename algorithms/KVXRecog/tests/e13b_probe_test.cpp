// The E-13B waveform reader against the printed font's own rules rather than against our own
// drawing: the least shape of each character (an edge on each slot the character must show and no
// other) reads as that character, a shape that breaks a character's rule is rejected and never
// named, and a line of sixteen like characters reads whole, at each sampling rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"
#include "recog_fixture.h"

namespace kvxrecog {
namespace {

using testing::MicrCall;

constexpr std::uint32_t kRates[] = {9042u, 27126u, 100000u};

// A line of `shapes` at the standard noise level; `gapSigmaMm`, when given, is the read head's
// gap (its aperture) instead of the standard one.
synth::Line ShapesLine(const std::vector<synth::E13BGlyph>& shapes, std::uint32_t rate,
                       std::uint32_t seed, std::optional<double> gapSigmaMm = std::nullopt) {
  synth::Conditions k = synth::StandardNoise(seed);
  k.rate = rate;
  if (gapSigmaMm) k.gapSigmaMm = *gapSigmaMm;
  return synth::GenerateE13BShapes(shapes, k);
}

std::string ReadShapes(const std::vector<synth::E13BGlyph>& shapes, std::uint32_t rate,
                       std::uint32_t seed) {
  const synth::Line line = ShapesLine(shapes, rate, seed);
  MicrCall call(1, line.samples, rate);
  if (call.Run() != 0) return "(failed)";
  return call.text;
}

// Every character the call named lies at a printed character's place (within half a pitch) and
// is that character; rejects may stand anywhere.
void ExpectNamedOnlyWhatWasPrinted(const MicrCall& call, const synth::Line& line,
                                   const std::string& label) {
  for (int i = 0; i < call.count; ++i) {
    const char c = call.characters[static_cast<std::size_t>(i)];
    if (c == '?') continue;
    char printed = 0;
    for (std::size_t j = 0; j < line.readOrder.size(); ++j) {
      if (std::abs(call.positions[static_cast<std::size_t>(i)] - line.positions[j]) <
          line.pitchSamples / 2)
        printed = line.readOrder[j];
    }
    EXPECT_EQ(c, printed) << label << ": " << call.text;
  }
}

TEST(E13BProbe, TheLeastShapeOfEachCharacterReadsAsIt) {
  for (const ::e13b::Character& ch : ::e13b::kFont) {
    const synth::E13BGlyph shape = synth::E13BLeastShape(ch.code);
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
    const synth::E13BGlyph one = synth::E13BShape('1', std::array{a, a, 1.0, 1.0});
    for (std::uint32_t rate : kRates) {
      EXPECT_EQ(ReadShapes({one}, rate, 0x9B0E0100u), "1") << "a " << a << " at " << rate;
    }
  }
}

TEST(E13BProbe, ANineOnItsFourSlotsReads) {
  // Edges at 0, -2, +5, -6 only: the stem two columns wide, the loop's bars, its left side.
  // The loop's left side stands at least 0.15 of the height above its bars: a real edge at 5.
  for (double bars : {0.35, 0.45, 0.55}) {
    for (double side : {0.7, 0.8}) {
      const synth::E13BGlyph nine =
          synth::E13BShape('9', std::array{1.0, 1.0, bars, bars, bars, side});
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
  // Each shape has its edges where no character may have them: one edge of a character moved to
  // a slot its rule forbids, or one it requires left out. Neither the first reading nor the
  // second look may name it (the second look compares profiles by nearness, so it must hold the
  // name it finds against the character's rule).
  const struct {
    const char* what;
    std::vector<double> extents;
  } broken[] = {
      // A "1" must fall at slot 4: no character is three columns wide with a foot at 0 and 2.
      {"one falling at slot 3", {0.45, 0.45, 1}},
      {"one falling at slot 5", {0.45, 0.45, 1, 1, 1}},
      // A "0" without its left stroke: the bars end in a weak fall at slot 7.
      {"zero without its left stroke", {1, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3}},
      // A "0" whose bars are as tall as its strokes: its inner edges are too weak for a "0".
      {"zero with full bars", {1, 0.95, 0.95, 0.95, 0.95, 0.95, 1}},
      // A "7" without the foot of its stem: it ends at slot 3, and a "7" must have slot 5.
      {"seven without its foot", {0.44, 0.3, 1}},
      // A "9" whose stem is one column wide: no edge at slot 2, which a "9" must have.
      {"nine with a narrow stem", {1, 0.45, 0.45, 0.45, 0.45, 0.7}},
      // A transit symbol whose bar is one column wide: it must end at slot 7.
      {"transit with a narrow bar", {0.5, 0.5, 0.5, 0, 0, 0.7}},
      // A "4" whose tall stroke is one column wide: it falls at slot 5, not 6.
      {"four with a narrow stroke", {0.6, 0.6, 0.3, 0.3, 0.94}},
  };
  for (const auto& b : broken) {
    const synth::E13BGlyph shape = synth::E13BShape('?', b.extents);
    for (std::uint32_t rate : kRates) {
      EXPECT_EQ(FirstReading({shape}, rate, 0x9B0E0300u), "?") << b.what << " at " << rate;
      EXPECT_EQ(ReadShapes({shape}, rate, 0x9B0E0300u), "?") << b.what << " at " << rate;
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

TEST(E13BProbe, CharactersAtHalfTheNominalSignalAreNeverDropped) {
  // Print may carry half the nominal signal; the weak edges of a "2" then lie below the
  // significance level, and a "1" whose foot is a third of its height starts with a rise too weak
  // for a character's start. Such a character may be doubtful, but its place must not vanish: in
  // every printer's outline every place reads as its character or "?", never as nothing or as
  // another character.
  for (int outline = 0; outline < ::e13b::kOutlineCount; ++outline) {
    for (const synth::E13BGlyph& glyph : synth::E13BGlyphs(outline)) {
      const std::string printed(16, glyph.character);
      for (std::uint32_t rate : kRates) {
        synth::Conditions k = synth::StandardNoise(0x9B0E0500u);
        k.rate = rate;
        k.outline = outline;
        k.peak /= 2;  // exactly half: no line gain or ink spread on top
        k.gainSpread = 0;
        k.inkSpread = 0;
        const synth::Line line = synth::GenerateE13B(printed, k);
        MicrCall call(1, line.samples, rate);
        ASSERT_EQ(call.Run(), 0);
        const std::string text(call.text);
        const std::string where = std::string(1, glyph.character) + " of outline " +
                                  std::to_string(outline) + " at " + std::to_string(rate) + ": " +
                                  text;
        EXPECT_EQ(text.size(), printed.size()) << where;
        EXPECT_EQ(text.find_first_not_of(std::string(1, glyph.character) + "?"), std::string::npos)
            << where;
      }
    }
  }
}

TEST(E13BProbe, AnEightTheTablesLeaveUnnamedReadsByItsRules) {
  // An "8" on the slots its rule allows whose slot-7 fall is stronger than its slot-1 rise: the
  // tables refer its three strongest edges (0, -2, 5) on to the 4th, and the "8" and the "A" both
  // reach that entry with an edge at slot 7, so the tables name nothing. Its peaks obey the "8"'s
  // rules alone. Under the standard level's noise and variation every place reads as "8" or "?",
  // and at least three in four read.
  const std::vector<synth::E13BGlyph> shapes(
      16, synth::E13BShape('8', std::vector<double>{0.42, 0.62, 0.17, 0.17, 0.17, 0.62, 0.38}));
  for (std::uint32_t rate : kRates) {
    synth::Conditions k = synth::StandardNoise(0x9B0E0600u);
    k.rate = rate;
    const synth::Line line = synth::GenerateE13BShapes(shapes, k);
    MicrCall call(1, line.samples, rate);
    ASSERT_EQ(call.Run(), 0);
    const std::string text(call.text);
    ASSERT_EQ(text.size(), shapes.size()) << rate << ": " << text;
    EXPECT_EQ(text.find_first_not_of("8?"), std::string::npos) << rate << ": " << text;
    EXPECT_GE(std::count(text.begin(), text.end(), '8'), 12) << rate << ": " << text;
  }
}

TEST(E13BProbe, AThreeWhoseFirstTwoRisesAWideHeadMergesReadsAsIt) {
  // A "3" whose first column is half the height and its stem full, under a head whose aperture
  // (0.14 mm) is wide against the stroke step: its first rise and its slot-1 rise come as one
  // pulse wider than a slot, with no peak at slot 1, which the "3"'s rule requires. The pulse's
  // width shows the two edges; every place reads as "3" or "?", at least three in four as "3".
  const std::vector<synth::E13BGlyph> shapes(
      16, synth::E13BShape('3', std::vector<double>{0.5, 1.0, 0.6, 0.6, 0.6}));
  for (std::uint32_t rate : kRates) {
    const synth::Line line = ShapesLine(shapes, rate, 0x9B0E0601u, 0.14);
    MicrCall call(1, line.samples, rate);
    ASSERT_EQ(call.Run(), 0);
    const std::string text(call.text);
    ASSERT_EQ(text.size(), shapes.size()) << rate << ": " << text;
    EXPECT_EQ(text.find_first_not_of("3?"), std::string::npos) << rate << ": " << text;
    EXPECT_GE(std::count(text.begin(), text.end(), '3'), 12) << rate << ": " << text;
  }
}

// The drawing's column extents of a character (fractions of the full height), after `lead`
// empty columns: the character printed that many stroke steps left of its place.
std::vector<double> ExtentsOf(char code, int lead) {
  std::vector<double> extents(static_cast<std::size_t>(lead), 0.0);
  for (const ::e13b::Character& ch : ::e13b::kFont) {
    if (ch.code != code) continue;
    for (int c = 0; c < ch.width; ++c) extents.push_back(ch.Extent(c) / ::e13b::kRows);
  }
  return extents;
}

TEST(E13BProbe, ACharacterPrintedNearerThanThePitchKeepsItsFirstRise) {
  // A "5" printed two stroke steps left of its place (0.026 inch, past the spacing limit), each
  // followed by a character in its place: the next character's first rise comes less than 400
  // units after the "5"'s, within the "5"'s window, though no character has a rise that far
  // from its first. Taken into the "5"'s window it cost the next character its first edge: the
  // "5" with the "6"'s first rise read as "0" and the "6" vanished, the "7"s were rejected.
  // Every place reads as its character or "?", at least three in four as their character.
  for (const char next : {'6', '7'}) {
    std::vector<synth::E13BGlyph> shapes;
    std::string printed;
    for (int i = 0; i < 8; ++i) {
      shapes.push_back(synth::E13BShape('5', ExtentsOf('5', 2)));
      shapes.push_back(synth::E13BShape(next, ExtentsOf(next, 0)));
      printed += std::string("5") + next;
    }
    for (std::uint32_t rate : kRates) {
      synth::Conditions k = synth::StandardNoise(0x9B0E0602u);
      k.rate = rate;
      const synth::Line line = synth::GenerateE13BShapes(shapes, k);
      MicrCall call(1, line.samples, rate);
      ASSERT_EQ(call.Run(), 0);
      const std::string text(call.text);
      const std::string where = std::to_string(rate) + ": " + text;
      ASSERT_EQ(text.size(), printed.size()) << where;
      int read = 0;
      for (std::size_t i = 0; i < text.size(); ++i) {
        EXPECT_TRUE(text[i] == printed[i] || text[i] == '?') << where << " at " << i;
        read += text[i] == printed[i];
      }
      EXPECT_GE(read, 12) << where;
    }
  }
}

TEST(E13BProbe, AFaintCharacterNearerThanThePitchLeavesTheNextItsFirstEdges) {
  // A "5" at half its height (its first window falls to the noise rules and is dropped, its
  // slot-4 rise starts a window of its own) printed one or two stroke steps nearer than the
  // pitch to the "0" read after it. The window begun inside the "5" reached the "0"'s first
  // stroke: it was named, or left the "0" only its last strokes and its place empty, and the
  // edges that window dropped in turn doubted the "2" after the "0". Every place reads as its
  // character or "?", none is left empty and none is added.
  std::vector<double> faintFive;
  for (const double e : {0.64, 0.3, 0.08, 0.08, 0.55}) faintFive.push_back(e / 2);
  for (const int lead : {1, 2}) {
    std::vector<double> five(static_cast<std::size_t>(lead), 0.0);
    five.insert(five.end(), faintFive.begin(), faintFive.end());
    std::vector<synth::E13BGlyph> shapes;
    std::string printed;
    for (int i = 0; i < 6; ++i) {
      shapes.push_back(synth::E13BShape('2', ExtentsOf('2', 0)));
      shapes.push_back(synth::E13BShape('5', five));
      shapes.push_back(synth::E13BShape('0', ExtentsOf('0', 0)));
      printed += "250";
    }
    for (const std::uint32_t rate : {9042u, 27126u}) {
      for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        synth::Conditions k = synth::StandardNoise(0x9B0E0900u + seed);
        k.rate = rate;
        const synth::Line line = synth::GenerateE13BShapes(shapes, k);
        MicrCall call(1, line.samples, rate);
        ASSERT_EQ(call.Run(), 0);
        const std::string text(call.text);
        const std::string where = "lead " + std::to_string(lead) + " at " + std::to_string(rate) +
                                  ", seed " + std::to_string(seed) + ": " + text;
        ASSERT_EQ(text.size(), printed.size()) << where;
        for (std::size_t i = 0; i < text.size(); ++i)
          EXPECT_TRUE(text[i] == printed[i] || text[i] == '?') << where << " at " << i;
      }
    }
  }
}

TEST(E13BProbe, ANoiseBlipBeforeACharacterLeavesItWhole) {
  // A head's noise makes small pulse pairs anywhere, the gap between characters included: a rise
  // and a fall a few steps high, under a tenth of the characters' strong edges. Such a pair a
  // little before a character's first edge is no character's ink: taken for the edges of a
  // character dropped there, it made the character's own first edges look like that character's
  // inner strokes, the character was doubted and cut after its first strokes, and its rejects
  // stood off its place (a place lost) or its inner strokes were named. Each character reads as
  // itself or "?", at its own place; none is added or lost.
  const std::string printed = "0902090209020902";
  for (const std::uint32_t rate : {9042u, 27126u}) {
    for (const int before : {60, 70, 80, 100}) {  // distance units before the character's ink
      for (const int height : {3, 4, 5}) {        // 2 to 5 steps high after the reader's filter
        synth::Conditions k =
            synth::StandardNoise(0x9B0E1100u + static_cast<std::uint32_t>(height));
        k.rate = rate;
        synth::Line line = synth::GenerateE13B(printed, k);
        // A rise and a fall, six tenths of a stroke step apart, in the gap before every other
        // character.
        const double slot = line.pitchSamples * 52 / 500;
        for (std::size_t j = 1; j < line.positions.size(); j += 2) {
          const double at = line.positions[j] - before * line.pitchSamples / 500;
          for (int s = -static_cast<int>(2 * slot); s <= static_cast<int>(2 * slot); ++s) {
            const auto i = static_cast<std::ptrdiff_t>(at) + s;
            if (i < 0 || i >= static_cast<std::ptrdiff_t>(line.samples.size())) continue;
            const double x = s / slot;  // in stroke steps
            const double pulse = height * (std::exp(-(x + 0.3) * (x + 0.3) * 18) -
                                           std::exp(-(x - 0.3) * (x - 0.3) * 18));
            const int v =
                line.samples[static_cast<std::size_t>(i)] + static_cast<int>(std::lround(pulse));
            line.samples[static_cast<std::size_t>(i)] =
                static_cast<std::int8_t>(std::clamp(v, -127, 127));
          }
        }
        MicrCall call(1, line.samples, rate);
        ASSERT_EQ(call.Run(), 0);
        const std::string where = std::to_string(rate) + " Hz, " + std::to_string(before) +
                                  " units before, height " + std::to_string(height) + ": " +
                                  call.text;
        ExpectNamedOnlyWhatWasPrinted(call, line, where);
        std::vector<bool> placed(line.positions.size(), false);
        for (int i = 0; i < call.count; ++i)
          for (std::size_t j = 0; j < line.positions.size(); ++j)
            if (std::abs(call.positions[static_cast<std::size_t>(i)] - line.positions[j]) <
                line.pitchSamples / 2)
              placed[j] = true;
        for (std::size_t j = 0; j < placed.size(); ++j)
          EXPECT_TRUE(placed[j]) << where << " at " << j;
        EXPECT_EQ(call.count, static_cast<int>(printed.size())) << where;
      }
    }
  }
}

TEST(E13BProbe, NoCharacterIsNamedWithAStrongEdgePastItsLast) {
  // A "7" whose top bar thins to its end falls at slots 3, 4 and 5 (the "7"'s rule has a rise at
  // 4): no character's shape. Its three strongest edges (0, 2 and -3) are a "1"'s, which ends
  // at slot 4, and its fall at slot 5 is more than a quarter of its strongest edge, nothing the
  // print limits let a spot or a ragged edge make there. Lines of sixteen, under a narrow read
  // gap and a wider one: the first reading names no place "1".
  const std::vector<synth::E13BGlyph> shapes(
      16, synth::E13BShape('?', std::vector<double>{0.44, 0.3, 1, 0.45, 0.2}));
  for (const double gapSigmaMm : {0.03, 0.07}) {
    for (const std::uint32_t rate : {9042u, 27126u}) {
      const synth::Line line = ShapesLine(shapes, rate, 0x9B0E0701u, gapSigmaMm);
      auto stores = std::make_unique<RecogStores>();
      auto plan = PlanWaveform(Font::kE13B, static_cast<std::uint32_t>(line.samples.size()), rate);
      ASSERT_TRUE(plan.ok());
      const PreparedWaveform w = PrepareWaveform(*stores, Font::kE13B, line.samples, rate, *plan);
      LineRecord record;
      ReadE13BWaveform(w, record);
      std::string text;
      for (const LineCharacter& c : record.view()) text += c.character;
      EXPECT_EQ(text.size(), shapes.size()) << gapSigmaMm << " at " << rate << ": " << text;
      EXPECT_EQ(text.find('1'), std::string::npos) << gapSigmaMm << " at " << rate << ": " << text;
    }
  }
}

TEST(E13BProbe, AThreesSlotOneRiseMergedIntoItsFirstIsHeldByTheLevelThere) {
  // A "3" whose right bowls reach three quarters of the height rises a quarter of it at slot 1:
  // under a wide read gap that rise makes no peak of its own, only a shoulder on the first
  // rise's pulse, narrower than a slot at half its height. The level a slot after the first peak
  // shows it, and the line reads whole. Where the bowls are as tall as the stem there is no rise
  // at slot 1 and no shoulder: rise, fall at 2 and fall at 5 are no character's, never a "3".
  struct Case {
    double right;  // the right column's share of the height
    const char* expected;
  };
  for (const Case& c : {Case{0.75, "3333333333333333"}, Case{1.0, "????????????????"}}) {
    const std::vector<synth::E13BGlyph> shapes(
        16, synth::E13BShape('3', std::vector<double>{c.right, 1.0, 0.6, 0.6, 0.6}));
    for (const std::uint32_t rate : {9042u, 27126u}) {
      const synth::Line line = ShapesLine(shapes, rate, 0x9B0E0301u, 0.09);
      MicrCall call(1, line.samples, rate);
      ASSERT_EQ(call.Run(), 0);
      EXPECT_STREQ(call.text, c.expected) << c.right << " at " << rate;
    }
  }
}

TEST(E13BProbe, ACharacterWeakerThanTheSignalLimitLeavesAtLeastAReject) {
  // A quarter past the low signal limit (half the nominal signal, so 0.5^1.25 of it) the windows
  // of some characters fall to the noise rules while they still hold an edge pair above the
  // significance level: the held-out outline's "3", whose bowls' right ends rise under the
  // significance level a slot before its stem, and dash symbols, whose bars are two fifths of the
  // height. The pitch leaves each a place of its own: every place reads as its character or "?",
  // none vanishes and none is added.
  struct Case {
    int outline;
    char character;
    std::uint32_t rate;
  };
  for (const Case& c : {Case{3, '3', 9042u}, Case{3, '3', 27126u}, Case{3, 'D', 9042u},
                        Case{3, 'D', 27126u}, Case{0, 'D', 27126u}}) {
    const std::string printed(16, c.character);
    synth::Conditions k = synth::StandardNoise(0x9B0E0600u);
    k.rate = c.rate;
    k.outline = c.outline;
    k.peak *= std::pow(0.5, 1.25);  // exactly: no line gain or ink spread on top
    k.gainSpread = 0;
    k.inkSpread = 0;
    const synth::Line line = synth::GenerateE13B(printed, k);
    MicrCall call(1, line.samples, c.rate);
    ASSERT_EQ(call.Run(), 0);
    const std::string text(call.text);
    EXPECT_EQ(text.size(), printed.size())
        << c.character << " of outline " << c.outline << " at " << c.rate << ": " << text;
    EXPECT_EQ(text.find_first_not_of(std::string(1, c.character) + "?"), std::string::npos)
        << c.character << " of outline " << c.outline << " at " << c.rate << ": " << text;
  }
}

TEST(E13BProbe, AFaintCharacterBesideOthersNamesOnlyWhatWasPrinted) {
  // Lines of eight pairs: a faint character shaped against the tables, each followed by a
  // drawing's character. Every character named lies at a printed one's place and is that
  // character: a place the reading cannot frame is a reject or left out, never another character.
  //
  // A "7" whose foot and top bar are faint (the right column a third of the height, the bar a
  // fifth) at under a third of the nominal signal: its first window is noise and is dropped, and
  // the next starts at its stem's rise, a stroke step inside it. That window holds the stem, the
  // foot's end and the next character's first edges, which fit no shape of the "7" but do fit
  // another character's.
  //
  // A "5" whose first fall spreads over two slots (its bars step down at slot 2 as well) at about
  // a third of the nominal signal: the tables' grid shift carried its rise at slot 4 and its fall
  // at slot 5 a cell on, onto a "9"'s slots, though neither lies near a cell's border.
  struct Case {
    char character;
    std::vector<double> extents;  // the faint character's column extents
    std::string next;             // the characters that follow it, a line each
    std::vector<std::uint32_t> seeds;
    double peak;  // the share of the nominal signal
  };
  const Case cases[] = {
      {'7', {0.3, 0.21, 1.0, 0.25, 0.35}, "0O",
       {0x9B0E0701u, 0x9B0E0702u, 0x9B0E0703u, 0x9B0E0704u}, 0.3},
      {'5', {0.64, 0.38, 0.25, 0.25, 0.56}, "0249", {0x9B0E0803u}, 0.34},
  };
  const auto& font = synth::E13BGlyphs(0);
  for (const Case& c : cases) {
    const synth::E13BGlyph faint = synth::E13BShape(c.character, c.extents);
    for (const char next : c.next) {
      std::vector<synth::E13BGlyph> shapes;
      for (int i = 0; i < 8; ++i) {
        shapes.push_back(faint);
        shapes.push_back(font[::e13b::kCharacters.find(next)]);
      }
      for (const std::uint32_t seed : c.seeds) {
        const std::string label =
            std::string(1, c.character) + next + " seed " + std::to_string(seed);
        SCOPED_TRACE(label);
        synth::Conditions k = synth::StandardNoise(seed);
        k.peak *= c.peak;
        k.gainSpread = 0;
        k.inkSpread = 0;
        const synth::Line line = synth::GenerateE13BShapes(shapes, k);
        MicrCall call(1, line.samples, k.rate);
        ASSERT_EQ(call.Run(), 0);
        ExpectNamedOnlyWhatWasPrinted(call, line, label);
      }
    }
  }
}

}  // namespace
}  // namespace kvxrecog
