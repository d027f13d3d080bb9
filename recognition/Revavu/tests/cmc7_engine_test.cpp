// The CMC-7 engine's rules, the recognisers' release 1.5.3 against Revavu_CMC7's 1.4.8, on
// windows of peaks laid out by hand.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "KVXRecog/readers/Cmc7Reader.h"
#include "KVXRecog/Synth.h"
#include "Revavu/Engine.h"

namespace revavu {
namespace {

using kvxrecog::Peak;
using kvxrecog::cmc7::kEarlierRecogniserRules;
using kvxrecog::cmc7::kRecogniserRules;
using kvxrecog::cmc7::Window;

Window Peaks(std::initializer_list<std::pair<int, int>> peaks) {
  Window w;
  for (const auto& [amplitude, distance] : peaks) {
    w.Push(Peak{amplitude, static_cast<std::uint16_t>(2000 + distance), distance});
  }
  return w;
}

// A character of seven bars whose gaps (bar to bar) are given: each bar a positive edge and a
// negative one 12 units later.
Window Bars(std::initializer_list<int> gaps, int amplitude = 30) {
  Window w;
  int at = 0;
  auto bar = [&](int d) {
    w.Push(Peak{amplitude, static_cast<std::uint16_t>(2000 + d), d});
    w.Push(Peak{-amplitude, static_cast<std::uint16_t>(2012 + d), d + 12});
  };
  bar(at);
  for (int g : gaps) bar(at += g);
  return w;
}

TEST(Cmc7Rules, SevenCleanBarsNameTheirTwoWideGaps) {
  // narrow, wide, narrow, narrow, wide, narrow: gaps 1 and 4 are wide, mask 0x12, "8".
  const Window eight = Bars({40, 80, 40, 40, 80, 40});
  for (const auto* rules : {&kRecogniserRules, &kEarlierRecogniserRules}) {
    EXPECT_EQ(kvxrecog::cmc7::Decode(eight, *rules), 8);
    EXPECT_TRUE(kvxrecog::cmc7::StartTest(eight, *rules));
  }
  // Gaps 3 and 4: "2"; gaps 0 and 1: "^" (code 14).
  EXPECT_EQ(kvxrecog::cmc7::Decode(Bars({40, 40, 40, 80, 80, 40}), kRecogniserRules), 2);
  EXPECT_EQ(kvxrecog::cmc7::Decode(Bars({80, 80, 40, 40, 40, 40}), kRecogniserRules), 14);
}

TEST(Cmc7Rules, FivePeaksNeverStartACharacterSixMay) {
  // The start test refuses n <= 5; a window of six strong peaks passes it.
  const Window five = Peaks({{30, 0}, {-30, 12}, {30, 40}, {-30, 52}, {30, 120}});
  const Window six = Peaks({{30, 0}, {-30, 12}, {30, 40}, {-30, 52}, {30, 120}, {-30, 132}});
  for (const auto* rules : {&kRecogniserRules, &kEarlierRecogniserRules}) {
    EXPECT_FALSE(kvxrecog::cmc7::StartTest(five, *rules));
    EXPECT_TRUE(kvxrecog::cmc7::StartTest(six, *rules));
  }
}

TEST(Cmc7Rules, AFirstPeakThatIsNoBarGivesAReject) {
  // A weak first edge (3, not above T - H = 4) before seven strong bars.
  std::vector<std::pair<int, int>> peaks = {{3, 0}};
  const Window bars = Bars({40, 80, 40, 40, 80, 40});
  Window w = Peaks({{3, -30}});
  for (std::size_t i = 0; i < bars.size() && w.size() < Window::kCapacity; ++i) w.Push(bars[i]);
  EXPECT_EQ(kvxrecog::cmc7::Decode(w, kRecogniserRules), kvxrecog::cmc7::kReject);
}

TEST(Cmc7Rules, TheEarlierReleaseStartsOnAWeakerFirstBar) {
  // First bar 6 with the strongest at 30: the 1.5.3 rules refuse it (6 < T = 7 and 4 x 6 < 30),
  // 1.4.8 takes it (6 is not below its T = 6; 7 x 6 >= 30).
  Window w = Bars({40, 80, 40, 40, 80, 40});
  Window weak = Peaks({{6, 0}});
  for (std::size_t i = 1; i < w.size(); ++i) weak.Push(w[i]);
  EXPECT_FALSE(kvxrecog::cmc7::StartTest(weak, kRecogniserRules));
  EXPECT_TRUE(kvxrecog::cmc7::StartTest(weak, kEarlierRecogniserRules));
}

TEST(Cmc7Rules, TheEarlierReleaseClosesSooner) {
  const Window w = Peaks({{30, 0}, {-30, 12}});
  const struct {
    Peak pending;
    bool later;
    bool earlier;
  } cases[] = {
      {{20, 2425, 0}, false, true},    // positive, 425 units on: 1.4.8 closes from 420
      {{20, 2436, 0}, true, true},
      {{5, 2400, 0}, false, true},     // weak positive: 412 (T 7) against 396 (T 6)
      {{-20, 2440, 0}, false, true},   // negative: 446 against 436
      {{-5, 2415, 0}, false, true},    // weak negative (above -T): 422 against 412
      {{-20, 2446, 0}, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kvxrecog::cmc7::Closes(w, c.pending, kRecogniserRules), c.later) << c.pending.amplitude << " " << c.pending.distance;
    EXPECT_EQ(kvxrecog::cmc7::Closes(w, c.pending, kEarlierRecogniserRules), c.earlier) << c.pending.amplitude << " " << c.pending.distance;
  }
}

TEST(Cmc7Rules, TheEarlierReleaseTakesEveryPositivePeakAsABar) {
  // Six bars and a weak positive ripple (3) 20 units after the third: 1.5.3 passes the ripple
  // over (not above T - H) and reads the six bars by their long gaps; 1.4.8 takes it as the
  // seventh bar, and the ripple's 20-unit gap is no wide gap.
  Window w = Bars({40, 80, 40, 40, 80});
  Window withRipple;
  for (std::size_t i = 0; i < w.size(); ++i) {
    withRipple.Push(w[i]);
    if (i == 5) withRipple.Push(Peak{3, static_cast<std::uint16_t>(2000 + 180), 180});
  }
  EXPECT_NE(kvxrecog::cmc7::Decode(withRipple, kEarlierRecogniserRules),
            kvxrecog::cmc7::Decode(withRipple, kRecogniserRules));
}

// The text of a conditioned line.
std::string ReadConditioned(std::span<const std::int8_t> conditioned, const Build& build) {
  auto result = std::make_unique<Result>();
  RunCmc7(conditioned, build, result->record);
  FillResult(result->record, kDefaultSpeedValue, *result);
  return std::string(result->text.data(), result->textLength);
}

TEST(Cmc7Engine, ANoisePulseInAnEmptyPlaceDoesNotCostTheNextCharacterItsFirstBars) {
  // A small pulse in an empty place opens a window that the head's travel closes while the next
  // character's first bars are in it. The pulse is no character start; once it is dropped, what
  // is left is the start of a character still under the head and must stay in the window, at
  // whatever distance before the character the pulse lay.
  namespace synth = kvxrecog::synth;
  synth::Conditions quiet;
  quiet.seed = 0x7AB40001u;
  quiet.rate = synth::RateOfSpeedSetting(3240);
  quiet.gainSpread = quiet.noise = quiet.speedJitter = quiet.drift = quiet.inkSpread = 0;
  quiet.edgeErrorMm = 0;
  const synth::Line line = synth::GenerateCmc7("80 4", quiet);
  auto clean = std::make_unique<std::array<std::int8_t, kConditionedBytes>>();
  const auto n = Condition(synth::InkBelowRest(line), kDefaultSpeedValue, kCmc7Build, *clean);
  ASSERT_TRUE(n.ok());
  for (const Build* build : {&kCmc7Build, &kLaterCmc7Build}) {
    ASSERT_EQ(ReadConditioned(std::span(clean->data(), *n), *build), "80 4");
    auto record = std::make_unique<CharacterRecord>();
    RunCmc7(std::span(clean->data(), *n), *build, *record);
    const std::int32_t second = record->characters[1].place;  // the "0", after the empty place
    // A pulse of 4 (above both releases' start levels, below their significance levels) 300 to
    // 410 units (72 to 98 samples) before the "0".
    for (std::int32_t before = 72; before <= 98; ++before) {
      auto noisy = std::make_unique<std::array<std::int8_t, kConditionedBytes>>(*clean);
      const std::size_t at = static_cast<std::size_t>(second - before);
      (*noisy)[at - 1] = 2;
      (*noisy)[at] = 4;
      (*noisy)[at + 1] = 2;
      EXPECT_EQ(ReadConditioned(std::span(noisy->data(), *n), *build), "80 4")
          << build->versionNumber << ", pulse " << before << " samples before";
    }
  }
}

}  // namespace
}  // namespace revavu
