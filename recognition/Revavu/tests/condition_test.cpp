// Waveform conditioning and the laying out of a result, from tables of inputs.
#include <gtest/gtest.h>

#include <vector>

#include "Revavu/Engine.h"

namespace revavu {
namespace {

struct Conditioned {
  std::vector<std::int8_t> samples;
  std::int32_t status = 0;
};

Conditioned ConditionOf(const std::vector<std::uint8_t>& in, std::int32_t speedValue, const Build& build) {
  std::array<std::int8_t, kConditionedBytes> buffer;
  buffer.fill(99);
  auto n = Condition(in, speedValue, build, buffer);
  if (!n.ok()) return {{}, ExportCode(n.status())};
  return {{buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n)}, 0};
}

std::vector<std::uint8_t> Repeat(std::uint8_t v, std::size_t n) { return std::vector<std::uint8_t>(n, v); }
std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Condition, ResampledCountFollowsTheSpeedValue) {
  // 29 x 32400 <= 100 x 9553 < 30 x 32400.
  EXPECT_EQ(ConditionOf(Repeat(127, 100), kDefaultSpeedValue, kE13BBuild).samples.size(), 29u + kPadding);
  EXPECT_EQ(ConditionOf(Repeat(127, 100), 20010, kE13BBuild).samples.size(), 47u + kPadding);
  EXPECT_EQ(ConditionOf(Repeat(127, 100), 39990, kE13BBuild).samples.size(), 23u + kPadding);
}

// With the speed value equal to the step each input sample gives one resampled sample, so the
// repair, the inversion and the tail can be read sample by sample. 60 quiet samples come first,
// so that the blanking stops before the pattern.
struct Case {
  const char* name;
  const Build* build;
  std::vector<std::uint8_t> pattern;
  std::vector<int> expected;  // the conditioned samples from index 60 on
};

TEST(Condition, RepairInversionAndTailFromATable) {
  const std::vector<Case> cases = {
      {"a zero after a large value is full scale, and so is the zero after it", &kE13BBuild,
       {200, 0, 0, 5}, {-73, -128, -128, 122}},
      {"a zero after a value of 160 or less stays", &kE13BBuild, {100, 0}, {27, 127}},
      {"a zero after a value above 160 counts, the next non-zero ends the hold", &kE13BBuild,
       {161, 0, 7, 0}, {-34, -128, 120, 127}},
      {"the CMC-7 engine takes zeros as they are", &kCmc7Build, {200, 0, 0}, {-73, 127, 127}},
      {"the tail decays by 8 above 10, then by 1", &kE13BBuild, {77},
       {50, 42, 34, 26, 18, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0}},
      {"a negative tail climbs the same way", &kE13BBuild, {190},
       {-63, -55, -47, -39, -31, -23, -15, -7, -6, -5, -4, -3, -2, -1, 0, 0}},
  };
  for (const Case& c : cases) {
    const Conditioned out = ConditionOf(Join(Repeat(127, 60), c.pattern), kStep, *c.build);
    ASSERT_EQ(out.status, 0) << c.name;
    ASSERT_EQ(out.samples.size(), 60 + c.pattern.size() + kPadding) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(out.samples[60 + i], c.expected[i]) << c.name << " at " << i;
    }
  }
}

TEST(Condition, BoxAveragingSplitsTheSampleAtTheBoundary) {
  // P = 1.5 steps: outputs after inputs 2, 3, 5, 6, ...; the sample that crosses the boundary
  // gives its share to both means.
  const Conditioned out = ConditionOf(Join(Repeat(127, 90), {27, 27, 227, 227, 227, 227}), 14329, kE13BBuild);
  ASSERT_EQ(out.status, 0);
  // Means of (27, half of 27) = 27, (half of 27, 227) = 160.3 -> 160, (227, half of 227) = 227
  // less what the truncating divisions lose (226).
  EXPECT_EQ(out.samples[60], 100);
  EXPECT_EQ(out.samples[61], 127 - 160);
  EXPECT_EQ(out.samples[62], 127 - 226);
}

TEST(Condition, EmptyWaveformPadsFromZero) {
  const Conditioned out = ConditionOf({}, kDefaultSpeedValue, kE13BBuild);
  ASSERT_EQ(out.status, 0);
  EXPECT_EQ(out.samples, std::vector<std::int8_t>(kPadding, 0));
}

TEST(Condition, LeadingNoiseBlankingFromATable) {
  struct Blank {
    const char* name;
    const Build* build;
    std::uint8_t input;   // every sample
    std::size_t count;
    std::size_t firstKept;
  };
  const std::vector<Blank> cases = {
      {"300 quiet samples keep theirs from index 59", &kE13BBuild, 124, 300, 59},
      {"never quiet: the first 239 go", &kE13BBuild, 107, 300, 239},
      {"level 6 is quiet for the 1.5.3 CMC-7 mode (below 7)", &kLaterCmc7Build, 121, 300, 59},
      {"level 6 is not quiet for Revavu_CMC7 (below 6)", &kCmc7Build, 121, 300, 239},
      {"level 6 is not quiet for the E-13B mode either", &kE13BBuild, 121, 300, 239},
  };
  for (const Blank& c : cases) {
    const Conditioned out = ConditionOf(Repeat(c.input, c.count), kStep, *c.build);
    ASSERT_EQ(out.status, 0) << c.name;
    for (std::size_t i = 0; i < c.firstKept; ++i) ASSERT_EQ(out.samples[i], 0) << c.name << " " << i;
    EXPECT_EQ(out.samples[c.firstKept], 127 - c.input) << c.name;
  }
}

TEST(Condition, SampleLimitsOfEachBuild) {
  EXPECT_EQ(ConditionOf(Repeat(127, 32768), kDefaultSpeedValue, kE13BBuild).status, 0);
  EXPECT_EQ(ConditionOf(Repeat(127, 32769), kDefaultSpeedValue, kE13BBuild).status, kTooLong);
  EXPECT_EQ(ConditionOf(Repeat(127, 32767), kDefaultSpeedValue, kCmc7Build).status, 0);
  EXPECT_EQ(ConditionOf(Repeat(127, 32768), kDefaultSpeedValue, kCmc7Build).status, kTooLong);
}

TEST(Speed, OnlySettingsStrictlyBetween2000And4000AreTaken) {
  EXPECT_EQ(NextSpeedValue(32400, 2000), 32400);
  EXPECT_EQ(NextSpeedValue(32400, 4000), 32400);
  EXPECT_EQ(NextSpeedValue(32400, 2001), 20010);
  EXPECT_EQ(NextSpeedValue(20010, 0), 20010);
  EXPECT_EQ(NextSpeedValue(20010, 3999), 39990);
  EXPECT_EQ(NextSpeedValue(20010, -3000), 20010);
}

Character At(int slot, std::int32_t place, char ch) {
  Character c;
  c.slot = slot;
  c.place = place;
  c.character = ch;
  c.baseConfidence = ch == '?' ? 0 : 99;
  return c;
}

TEST(FillResult, TextReadsAgainstTheWaveformWithSpacesAndRejects) {
  CharacterRecord record;
  record.characters[0] = At(1, 100, '1');
  record.characters[1] = At(2, 220, '?');
  record.characters[2] = At(4, 460, 'T');
  record.characters[2].templateMark = 75;
  record.count = 3;
  record.rejects = 1;
  Result result;
  FillResult(record, kDefaultSpeedValue, result);
  EXPECT_STREQ(result.text.data(), "T ?1");
  EXPECT_EQ(result.textLength, 4u);
  EXPECT_EQ(result.positions[0], 2);
  EXPECT_EQ(result.positions[1], 100 * 32400 / 9553);
  EXPECT_EQ(result.positions[2], 460 * 32400 / 9553);
  EXPECT_EQ(result.positions[3], 120 * 32400 / 9553);
  EXPECT_EQ(result.positions[4], 240 * 32400 / 9553);
  EXPECT_EQ(result.confidence[0], 99);
  EXPECT_EQ(result.confidence[1], 0);
  EXPECT_EQ(result.confidence[2], 75);
  EXPECT_EQ(result.rejectCount, 1);
  EXPECT_EQ(result.status, 0);
}

TEST(FillResult, SeventyCodeSlotsGiveSeventyCharactersAndNoneGivesStatus2) {
  CharacterRecord record;
  record.characters[0] = At(1, 10, '5');
  record.characters[1] = At(70, 9000, '6');
  record.count = 2;
  Result result;
  FillResult(record, kDefaultSpeedValue, result);
  EXPECT_EQ(std::string(result.text.data()).size(), 70u);
  EXPECT_EQ(result.text[0], '6');
  EXPECT_EQ(result.text[69], '5');

  Result empty;
  empty.positions[1] = 7;
  FillResult(CharacterRecord{}, kDefaultSpeedValue, empty);
  EXPECT_STREQ(empty.text.data(), "");
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.positions[1], 0);
  EXPECT_EQ(empty.positions[2], 0);
}

}  // namespace
}  // namespace revavu
