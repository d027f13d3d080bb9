// The E-13B recogniser against the printed font's own rules rather than against our own drawing,
// on the recognisers' unsigned samples at the ends and the middle of the speed settings: the least
// shape of each character (an edge on each slot it must show and no other) reads as that
// character, a shape that breaks a character's rule is rejected, and a line of sixteen like
// characters reads whole.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "KVXRecog/Synth.h"
#include "Revavu/Engine.h"
#include "read_e13b.h"

namespace revavu {
namespace {

namespace synth = kvxrecog::synth;

constexpr std::int32_t kSpeeds[] = {2001, 3240, 3999};

using testing::ReadE13B;

std::string ReadShapes(const std::vector<synth::E13BGlyph>& shapes, std::int32_t speed,
                       std::uint32_t seed) {
  synth::Conditions k = synth::StandardNoise(seed);
  k.rate = synth::RateOfSpeedSetting(speed);
  return ReadE13B(synth::GenerateE13BShapes(shapes, k), speed);
}

TEST(E13BProbe, TheLeastShapeOfEachCharacterReadsAsIt) {
  for (char code : std::string_view("0123456789TDAO")) {
    const synth::E13BGlyph shape = synth::E13BLeastShape(code);
    for (std::int32_t speed : kSpeeds) {
      for (std::uint32_t seed : {1u, 2u, 3u}) {
        EXPECT_EQ(ReadShapes({shape}, speed, 0x9B0F0000u + seed), std::string(1, code))
            << code << " at speed " << speed << ", seed " << seed;
      }
    }
  }
}

TEST(E13BProbe, AOneReadsWhateverItsFootsShareOfTheHeight) {
  for (double a : {0.25, 0.35, 0.45, 0.55, 0.65}) {
    const synth::E13BGlyph one = synth::E13BShape('1', std::array{a, a, 1.0, 1.0});
    for (std::int32_t speed : kSpeeds) {
      EXPECT_EQ(ReadShapes({one}, speed, 0x9B0F0100u), "1") << "a " << a << " at " << speed;
    }
  }
}

TEST(E13BProbe, ANineOnItsFourSlotsReads) {
  // The loop's left side stands at least 0.15 of the height above its bars: a real edge at 5.
  for (double bars : {0.35, 0.45, 0.55}) {
    for (double side : {0.7, 0.8}) {
      const synth::E13BGlyph nine =
          synth::E13BShape('9', std::array{1.0, 1.0, bars, bars, bars, side});
      for (std::int32_t speed : kSpeeds) {
        EXPECT_EQ(ReadShapes({nine}, speed, 0x9B0F0200u), "9")
            << "bars " << bars << " side " << side << " at " << speed;
      }
    }
  }
}

TEST(E13BProbe, ShapesThatBreakACharactersRuleAreRejected) {
  const struct {
    const char* what;
    std::vector<double> extents;
  } broken[] = {
      {"one falling at slot 3", {0.45, 0.45, 1}},
      {"zero with full bars", {1, 0.95, 0.95, 0.95, 0.95, 0.95, 1}},
      {"transit falling at slot 2", {0.5, 0.5, 0, 0, 0, 0.7, 0.7}},
      {"dash with a faint middle stroke", {0.4, 0, 0.1, 0.1, 0, 0.4, 0.4}},
      {"seven with a faint fall at slot 3", {0.44, 0.3, 1, 0.85, 0.35}},
  };
  for (const auto& b : broken) {
    for (std::int32_t speed : kSpeeds) {
      // Rejected, or passed over as no character at all: never named.
      const std::string read = ReadShapes({synth::E13BShape('?', b.extents)}, speed, 0x9B0F0300u);
      EXPECT_TRUE(read == "?" || read.empty()) << b.what << " at " << speed << ": " << read;
    }
  }
}

TEST(E13BProbe, AThreeWhoseFirstRiseIsLostIsNotReadAsAnotherCharacter) {
  // A "3" whose right-hand bowls are short beside its stem (the rounded outline) rises a third
  // as much at slot 0 as at slot 1. At half the nominal signal the first rise may fail to start
  // the window; the rest of the "3", with the small rise and fall its skewed inner bars give at
  // slot 4, then reads as a "2" begun a column late. Such a character is rejected, never named.
  const synth::E13BGlyph three = synth::E13BGlyphs(3)[3];
  ASSERT_EQ(three.character, '3');
  const std::vector<synth::E13BGlyph> threes(16, three);
  for (std::int32_t speed : kSpeeds) {
    for (std::uint32_t seed : {0x9B0F0506u, 0x9B0F0507u, 0x9B0F053Du}) {
      synth::Conditions k = synth::MeasuringPrint(seed);
      k.rate = synth::RateOfSpeedSetting(speed);
      const std::string read = ReadE13B(synth::GenerateE13BShapes(threes, k), speed);
      EXPECT_EQ(read.find_first_not_of("3?"), std::string::npos)
          << "at " << speed << ", seed " << seed << ": " << read;
    }
  }
}

TEST(E13BProbe, SixteenLikeCharactersReadWhole) {
  for (char code : std::string_view("0123456789TDAO")) {
    const std::string printed(16, code);
    for (std::int32_t speed : kSpeeds) {
      synth::Conditions k = synth::StandardNoise(0x9B0F0400u);
      k.rate = synth::RateOfSpeedSetting(speed);
      EXPECT_EQ(ReadE13B(synth::GenerateE13B(printed, k), speed), printed) << "at " << speed;
    }
  }
}

}  // namespace
}  // namespace revavu
