// The second look at doubtful E-13B characters: generated characters made doubtful are read
// again from their waveform, only the first five rejects are examined, the merge rules, the
// front end's refusals, and the checked-in profile templates against their builder's output.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <memory>
#include <sstream>
#include <string>

#include "KVXRecog/readers/BandReader.h"
#include "E13BLearnt.h"
#include "E13BProfileBuilder.h"
#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"
#include "KVXRecog/readers/SecondLook.h"
#include "builder_output.h"
#include "recog_fixture.h"

namespace kvxrecog {
namespace {

TEST(E13BProfiles, CheckedInProfilesAreTheBuildersOutput) {
  testing::ExpectBuildersOutput(KVXRECOG_PROFILES_HEADER, e13b::BuildProfilesSource());
}

// A generated line read by the waveform reader, before the second look.
struct ReadLine {
  std::unique_ptr<RecogStores> stores = std::make_unique<RecogStores>();
  synth::Line line;
  PreparedWaveform waveform;
  LineRecord record;

  ReadLine(std::string_view printed, std::uint32_t seed, std::uint32_t rate = 27126, int outline = 0) {
    synth::Conditions k = synth::StandardNoise(seed);
    k.rate = rate;
    k.outline = outline;
    line = synth::GenerateE13B(printed, k);
    auto plan = PlanWaveform(Font::kE13B, static_cast<std::uint32_t>(line.samples.size()), rate);
    EXPECT_TRUE(plan.ok());
    waveform = PrepareWaveform(*stores, Font::kE13B, line.samples, rate, *plan);
    ReadE13BWaveform(waveform, record);
  }
  std::string Characters() const {
    std::string s;
    for (const LineCharacter& c : record.view()) s.push_back(c.character);
    return s;
  }
  void MakeDoubtful(std::size_t i) {
    if (record.characters[i].character != '?') ++record.rejects;
    if (record.characters[i].character == 'O') --record.onUs;
    record.characters[i].character = '?';
  }
};

TEST(SecondLook, ReadsDoubtfulCharactersAgainFromTheirWaveform) {
  // Every character of the font, made doubtful after the first reading, at three rates.
  for (std::uint32_t rate : {9042u, 27126u, 100000u}) {
    for (std::uint32_t seed = 0x51100000u; seed < 0x51100004u; ++seed) {
      ReadLine r("0123456789TDAO", seed + rate, rate);
      const std::string first = r.line.readOrder;
      ASSERT_EQ(r.record.count, first.size()) << rate << " seed " << seed;
      for (std::size_t i = 0; i < r.record.count; ++i) r.MakeDoubtful(i);
      // Only the first five rejects are examined.
      SecondLook(r.waveform, r.record);
      EXPECT_EQ(r.Characters(), first.substr(0, 5) + std::string(first.size() - 5, '?'))
          << rate << " seed " << seed;
      EXPECT_EQ(r.record.rejects, static_cast<int>(first.size()) - 5);
      EXPECT_EQ(r.record.onUs, 1);
    }
  }
}

TEST(SecondLook, ANameTheRulesRefuseGivesWayToTheNextTemplate) {
  // Profiles under which the "4" template takes every profile first: the "9"s made doubtful
  // are named "4" first, which their peaks refuse; the next template, the "9", stands.
  auto learnt = std::make_unique<E13BLearnt>();
  learnt->profiles = e13b::BuiltInProfiles();
  learnt->images = band::E13BImageTemplates();
  e13b::ProfileTemplate& four = learnt->profiles.templates[4];
  four.upper.fill(32767);
  four.lower.fill(-32768);
  ReadLine r("9 9 9", 0x51190001u);
  ASSERT_EQ(r.Characters(), "999");
  for (std::size_t i = 0; i < 3; ++i) r.MakeDoubtful(i);
  SecondLook(r.waveform, r.record, learnt.get());
  EXPECT_EQ(r.Characters(), "999");
  EXPECT_EQ(r.record.rejects, 0);
}

TEST(SecondLook, TwosAndFivesAreCheckedAndReplaced) {
  ReadLine r("5 2 0", 0x51200001u);
  ASSERT_EQ(r.Characters(), "025");
  // A "0" the first reading had taken for a "2" is replaced; the true "2" and "5" stand.
  r.record.characters[0].character = '2';
  SecondLook(r.waveform, r.record);
  EXPECT_EQ(r.Characters(), "025");
  EXPECT_EQ(r.record.rejects, 0);
}

TEST(SecondLook, AStretchWithoutItsCharacterAtTheStartKeepsTheFirstReading) {
  ReadLine r("5 5", 0x51300001u);
  ASSERT_EQ(r.Characters(), "55");
  // The first "5" placed 12 samples early: its pulse lies too far into the stretch, the verdict
  // is doubtful with no other character in view, and the "5" stays. A reject there stays one.
  r.record.characters[0].position -= 12;
  r.MakeDoubtful(1);
  r.record.characters[1].position -= 12;
  SecondLook(r.waveform, r.record);
  EXPECT_EQ(r.Characters(), "5?");
  EXPECT_EQ(r.record.rejects, 1);
  // Placed on blank paper no start is found: nothing changes.
  r.record.characters[0].position = 10;
  r.record.characters[0].character = '2';
  SecondLook(r.waveform, r.record);
  EXPECT_EQ(r.Characters(), "2?");
}

TEST(SecondLook, VerdictsAreMergedByTheirRules) {
  const struct {
    char old;
    e13b::Verdict verdict;
    char expected;
    int rejects;  // change of the reject count
    int onUs;
    std::int32_t amplitude;  // from 130
  } cases[] = {
      {'5', {'?', 0}, '5', 0, 0, 130},      // doubtful, nothing else in view: kept
      {'5', {'?', '5'}, '5', 0, 0, 130},    // doubtful, the same character in view: kept
      {'2', {'?', '8'}, '?', 1, 0, 130},    // doubtful with another character in view
      {'2', {'0', 0}, '0', 0, 0, 130},      // replaced
      {'?', {'0', 0}, '0', -1, 0, 100},     // a resolved reject measured as a "0"
      {'?', {'7', 0}, '7', -1, 0, 173},
      {'?', {'9', 0}, '9', -1, 0, 78},
      {'?', {'O', 0}, 'O', -1, 1, 130},     // an on-us symbol counts; its measure stays
      {'?', {'?', '3'}, '?', 0, 0, 130},
  };
  for (const auto& c : cases) {
    LineRecord line;
    line.count = 1;
    line.characters[0] = {1, 0, 130, 66, c.old};
    line.rejects = 5;
    e13b::ApplyVerdict(line, 0, c.verdict);
    EXPECT_EQ(line.characters[0].character, c.expected) << c.old << c.verdict.character;
    EXPECT_EQ(line.rejects, 5 + c.rejects) << c.old << c.verdict.character;
    EXPECT_EQ(line.onUs, c.onUs) << c.old << c.verdict.character;
    EXPECT_EQ(line.characters[0].amplitude, c.amplitude) << c.old << c.verdict.character;
  }
}

TEST(SecondLook, CharacterStartInTheResampledStretch) {
  std::array<std::int32_t, 130> points{};
  EXPECT_FALSE(e13b::FindProfileStart(points));  // nothing above 47
  // A narrow pulse whose sum stays at 319 is passed over; at 320 its first point is the start.
  points[20] = 100;
  points[21] = 119;
  points[22] = 100;
  EXPECT_FALSE(e13b::FindProfileStart(points));
  points[21] = 120;
  EXPECT_EQ(e13b::FindProfileStart(points), 20);
  // A wide pulse answered by a negative edge starts 7 points before its maximum.
  points = {};
  const std::int32_t wide[] = {60, 200, 400, 600, 800, 700, 500, 300, 100};
  for (int k = 0; k < 9; ++k) points[static_cast<std::size_t>(10 + k)] = wide[k];
  points[30] = -300;
  EXPECT_EQ(e13b::FindProfileStart(points), 14 - 7);
  // Without the answer the pulse is no start.
  points[30] = -100;
  EXPECT_FALSE(e13b::FindProfileStart(points));
}

TEST(SecondLook, AFirstRiseNoFallAnswersIsTheCharactersOwnStart) {
  // A wide first pulse that no fall answers within 42 points, and a narrow pulse further on:
  // the scan passes the first over and starts on the second; the character's own first rise is
  // the first, 7 points before its maximum.
  std::array<std::int32_t, 130> points{};
  const std::int32_t wide[] = {60, 200, 400, 600, 800, 700, 500, 300, 100};
  for (int k = 0; k < 9; ++k) points[static_cast<std::size_t>(2 + k)] = wide[k];
  points[20] = -100;  // a faint fall: less than a sixth of the maximum
  const std::int32_t narrow[] = {100, 120, 120, 100};
  for (int k = 0; k < 4; ++k) points[static_cast<std::size_t>(38 + k)] = narrow[k];
  EXPECT_EQ(e13b::FindProfileStart(points), 38);
  EXPECT_EQ(e13b::OwnFirstRise(points), 6 - 7);
  // Answered, the first pulse is the scan's start too.
  points[20] = -140;
  EXPECT_EQ(e13b::FindProfileStart(points), 6 - 7);
  EXPECT_EQ(e13b::OwnFirstRise(points), 6 - 7);
  // A first pulse too small to start a character gives no rise of its own.
  points = {};
  points[3] = 100;
  points[4] = 119;
  points[5] = 100;
  for (int k = 0; k < 4; ++k) points[static_cast<std::size_t>(38 + k)] = narrow[k];
  EXPECT_EQ(e13b::FindProfileStart(points), 38);
  EXPECT_FALSE(e13b::OwnFirstRise(points));
}

TEST(SecondLook, HeavyBarTwosTheFirstReadingRejectsAreReadAgain) {
  // The heavy-bar outline's "2": its bars are so thick that the fall at slot 1 is nearly gone
  // and the first reading rejects some; the first rise is then answered by no fall within the
  // scan's reach. Read again from that rise, they are "2"s, never another character.
  int rejected = 0, left = 0;
  for (std::uint32_t rate : {27126u, 9042u}) {
    for (std::uint32_t seed = 0x51600000u; seed < 0x51600006u; ++seed) {
      ReadLine r("2222222222222222", seed + rate, rate, 1);
      ASSERT_EQ(r.record.count, 16u) << rate << " seed " << seed;
      rejected += r.record.rejects;
      SecondLook(r.waveform, r.record);
      const std::string read = r.Characters();
      EXPECT_EQ(read.find_first_not_of("2?"), std::string::npos) << read;
      left += r.record.rejects;
    }
  }
  EXPECT_GE(rejected, 10);
  EXPECT_EQ(left, 0);
}

TEST(SecondLook, FrontEndRefusesCutShortStretches) {
  ReadLine r("0", 0x51400001u);
  ASSERT_EQ(r.Characters(), "0");
  const std::int32_t at = r.record.characters[0].position;
  EXPECT_EQ(e13b::MakeScaledProfile(r.waveform.samples, at, r.waveform.rate).outcome,
            e13b::ScaledProfile::Outcome::kProfile);
  // The waveform ends within the character: fewer than 104 points follow its start.
  EXPECT_EQ(e13b::MakeScaledProfile(r.waveform.samples.first(static_cast<std::size_t>(at) + 60), at,
                                    r.waveform.rate)
                .outcome,
            e13b::ScaledProfile::Outcome::kReject);
  // Outside the waveform there is nothing to look at.
  EXPECT_EQ(e13b::MakeScaledProfile(r.waveform.samples, -1, r.waveform.rate).outcome,
            e13b::ScaledProfile::Outcome::kNoStart);
  EXPECT_EQ(e13b::MakeScaledProfile(r.waveform.samples,
                                    static_cast<std::int32_t>(r.waveform.samples.size()),
                                    r.waveform.rate)
                .outcome,
            e13b::ScaledProfile::Outcome::kNoStart);
}

TEST(SecondLook, TheWaveformExportGivesDoubtfulCharactersTheSecondLook) {
  // A worn head's line on which the first reading leaves rejects.
  int checked = 0;
  for (std::uint32_t seed = 0x51500000u; seed < 0x51500040u && checked < 2; ++seed) {
    std::mt19937 rng(seed);
    synth::Conditions k = synth::HighNoise(seed);
    const synth::Line line = synth::GenerateE13B(synth::RandomE13BLine(rng), k);
    ReadLine r(line.printed, seed);
    r.line = line;
    auto plan = PlanWaveform(Font::kE13B, static_cast<std::uint32_t>(line.samples.size()), k.rate);
    ASSERT_TRUE(plan.ok());
    r.waveform = PrepareWaveform(*r.stores, Font::kE13B, line.samples, k.rate, *plan);
    r.record = LineRecord{};
    ReadE13BWaveform(r.waveform, r.record);
    if (r.record.rejects == 0) continue;
    const std::string first = r.Characters();
    SecondLook(r.waveform, r.record);
    const std::string second = r.Characters();
    if (second == first) continue;
    ++checked;
    testing::MicrCall call(1, line.samples, k.rate);
    ASSERT_EQ(call.Run(), 0);
    EXPECT_EQ(call.Read(), second) << "first reading " << first;
  }
  EXPECT_EQ(checked, 2);
}

}  // namespace
}  // namespace kvxrecog
