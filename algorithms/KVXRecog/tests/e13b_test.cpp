// The E-13B reader: generated lines read as printed, each character at its place, and the window rules on hand-made windows (52 units per grid column).
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "KVXRecog/readers/E13BNaming.h"
#include "KVXRecog/readers/E13BReader.h"
#include "KVXRecog/Synth.h"
#include "recog_fixture.h"

namespace kvxrecog {
namespace {

using testing::MicrCall;

TEST(E13BReading, EveryPrintedCharacterIsNamedAtItsPlace) {
  std::mt19937 rng(77);
  for (std::uint32_t rate : {9042u, 27126u, 100000u}) {
    for (int i = 0; i < 3; ++i) {
      const std::string printed = synth::RandomE13BLine(rng);
      SCOPED_TRACE(printed + " @" + std::to_string(rate));
      synth::Conditions k = synth::StandardNoise(40 + static_cast<std::uint32_t>(i));
      k.rate = rate;
      const synth::Line line = synth::GenerateE13B(printed, k);
      MicrCall call(1, line.samples, rate);
      ASSERT_EQ(call.Run(), 0);
      EXPECT_EQ(std::string(call.text), printed);
      EXPECT_EQ(call.status, 0);
      ASSERT_EQ(static_cast<std::size_t>(call.count), line.positions.size());
      for (std::size_t c = 0; c < line.positions.size(); ++c) {
        EXPECT_NEAR(call.positions[c], line.positions[c], line.pitchSamples / 10) << c;
      }
    }
  }
}

e13b::Window MakeWindow(std::initializer_list<std::pair<int, int>> peaks) {
  e13b::Window w;
  for (const auto& [amplitude, distance] : peaks) {
    w.Push(Peak{amplitude, static_cast<std::uint16_t>(2000 + distance), distance});
  }
  return w;
}

TEST(E13BWindow, ASecondLookNameNeedsItsMainStrokesStrong) {
  // The edges of a "4" (rise, fall at 2, rise at 4, fall at 6): its slot-4 rise is its tall left
  // stroke. A "9" whose faint slot-5 rise came a cell early has every slot of a "4", but that
  // rise is far weaker than a stroke's; the "4" is refused there and stands on its own edges.
  struct Case {
    const char* what;
    e13b::Window window;
    bool four;
  };
  const Case cases[] = {
      {"a 4", MakeWindow({{30, 0}, {-15, 104}, {32, 208}, {-47, 312}}), true},
      {"a 9 with its slot-5 rise early", MakeWindow({{45, 0}, {-22, 104}, {8, 210}, {-31, 312}}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(e13b::ObeysRules(c.window, 4), c.four) << c.what;
}

TEST(E13BWindow, StartTest) {
  // A "0": strong edges at 0, 52, 312, 364.
  EXPECT_TRUE(e13b::StartTest(MakeWindow({{50, 0}, {-40, 52}, {40, 312}, {-50, 364}})));
  // A weak first peak ahead of strong ones.
  EXPECT_FALSE(e13b::StartTest(MakeWindow({{5, 0}, {50, 60}, {-50, 120}, {50, 300}})));
  // A weak first peak is still a start when a strong trailing edge lies 130 to 182 units on.
  EXPECT_TRUE(e13b::StartTest(MakeWindow({{5, 0}, {20, 52}, {-25, 156}, {10, 208}})));
  EXPECT_FALSE(e13b::StartTest(MakeWindow({{5, 0}, {20, 52}, {-25, 200}, {10, 208}})));
  // A second peak as strong as the first right behind it.
  EXPECT_FALSE(e13b::StartTest(MakeWindow({{30, 0}, {30, 15}, {-30, 200}})));
}

TEST(E13BWindow, MergingRemovesTheWeakerOfCloseEdges) {
  e13b::Window w = MakeWindow({{50, 0}, {20, 25}, {-40, 104}, {-10, 130}, {40, 312}});
  e13b::Merge(w);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1].amplitude, -40);
  EXPECT_EQ(w[2].amplitude, 40);
}

TEST(E13BWindow, NoiseRules) {
  EXPECT_TRUE(e13b::IsNoise(MakeWindow({{30, 0}})));
  EXPECT_TRUE(e13b::IsNoise(MakeWindow({{19, 0}, {-30, 52}})));
  EXPECT_TRUE(e13b::IsNoise(MakeWindow({{20, 0}, {-20, 52}})));
  EXPECT_FALSE(e13b::IsNoise(MakeWindow({{25, 0}, {-25, 52}})));
  EXPECT_FALSE(e13b::IsNoise(MakeWindow({{20, 0}, {-20, 52}, {8, 104}})));
  EXPECT_TRUE(e13b::IsNoise(MakeWindow({{20, 0}, {-20, 52}, {7, 104}})));
  EXPECT_FALSE(e13b::IsNoise(MakeWindow({{25, 0}, {-25, 52}, {7, 104}})));
  // A strong rise and fall with a faint stroke end behind them (a "3" at half the nominal signal
  // through a wide read gap) is a character's ink: a reject, never dropped as noise. Revavu's
  // dialect keeps the design's rules; a stroke end under the significance level, or a rise
  // where the end should fall, is noise as before.
  EXPECT_FALSE(e13b::IsNoise(MakeWindow({{16, 0}, {-17, 88}, {-7, 243}})));
  EXPECT_TRUE(e13b::IsNoise(MakeWindow({{16, 0}, {-17, 88}, {-7, 243}}), e13b::Dialect::kRevavu));
  EXPECT_TRUE(e13b::IsNoise(MakeWindow({{16, 0}, {-17, 88}, {-5, 243}})));
  EXPECT_TRUE(e13b::IsNoise(MakeWindow({{16, 0}, {-17, 88}, {7, 243}})));
  EXPECT_TRUE(e13b::IsNoise(MakeWindow({{11, 0}, {-17, 88}, {-7, 243}})));
}

TEST(E13BRecord, SpacesAndOverflow) {
  const struct {
    int gap;
    std::size_t entries;
  } cases[] = {{703, 2}, {704, 3}, {1203, 3}, {1204, 4}};
  for (const auto& c : cases) {
    e13b::RawRecord record;
    record.Append(e13b::kReject, 66, 10, 0, 100);
    record.Append(e13b::kReject, 66, 10, 0, static_cast<std::uint16_t>(100 + c.gap));
    EXPECT_EQ(record.size(), c.entries) << c.gap;
  }
  e13b::RawRecord record;
  for (int i = 0; i < 70; ++i) record.Append(3, 99, 10, i, static_cast<std::uint16_t>(500 * i));
  EXPECT_FALSE(record.overflow());
  record.Append(3, 99, 10, 70, static_cast<std::uint16_t>(500 * 70));
  EXPECT_TRUE(record.overflow());
  LineRecord line;
  record.ToLine(line);
  EXPECT_EQ(line.count, 70u);
}

}  // namespace
}  // namespace kvxrecog

namespace kvxrecog {
namespace {

// A line of `count` characters in consecutive slots, amplitude 100 and confidence 99, with the
// last character changed as a case says.
LineRecord EvenLine(std::size_t count) {
  LineRecord line;
  for (std::size_t i = 0; i < count; ++i) {
    line.characters[i] = {static_cast<int>(i) + 1, static_cast<std::int32_t>(10 * i), 100, 99, '5'};
  }
  line.count = count;
  return line;
}

TEST(WeakCharacterRule, TheLastCharactersAreMeasuredAgainstTheTrimmedMean) {
  const struct {
    const char* name;
    std::size_t count;
    std::int32_t lastAmplitude;
    char last;
    void (*change)(LineRecord&);
    char expected;
  } cases[] = {
      // 12 characters: k = 2; mean 100; 99% of 20 is under a third of it.
      {"weak last character", 12, 20, '5', nullptr, '?'},
      {"strong enough", 12, 40, '5', nullptr, '5'},
      {"11 characters are never changed", 11, 20, '5', nullptr, '5'},
      {"an on-us symbol leaves the count", 12, 20, 'O', nullptr, '?'},
      {"a second transit symbol stops the rule", 12, 20, 'T',
       [](LineRecord& l) { l.characters[0].character = 'T'; }, 'T'},
      {"no neighbours: weighted by 66%", 12, 50, '5',
       [](LineRecord& l) { l.characters[11].slot = 14; }, '?'},
      {"a reject's confidence is not weighed", 12, 20, '5',
       [](LineRecord& l) { l.characters[11].confidence = 0; }, '5'},
      {"too few amplitudes for the trimmed mean", 12, 20, '5',
       [](LineRecord& l) {
         for (std::size_t i = 0; i < 8; ++i) l.characters[i].amplitude = -1;
       },
       '5'},
  };
  for (const auto& c : cases) {
    LineRecord line = EvenLine(c.count);
    LineCharacter& last = line.characters[c.count - 1];
    last.amplitude = c.lastAmplitude;
    last.character = c.last;
    line.onUs = c.last == 'O' ? 1 : 0;
    if (c.change) c.change(line);
    ApplyWeakCharacterRule(line);
    EXPECT_EQ(line.characters[c.count - 1].character, c.expected) << c.name;
    EXPECT_EQ(line.rejects, c.expected == '?' ? 1 : 0) << c.name;
    if (c.last == 'O') {
      EXPECT_EQ(line.onUs, 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace kvxrecog
