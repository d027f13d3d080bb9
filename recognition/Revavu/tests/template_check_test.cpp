// The template check of doubtful E-13B characters: the verdict's rules, the reject budget, the
// check on generated lines, and the checked-in templates against the builder's output.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "KVXRecog/Synth.h"
#include "TemplateBuilder.h"
#include "TemplateCheck.h"

namespace revavu {
namespace {

namespace synth = kvxrecog::synth;

TEST(TemplateCheck, CheckedInTemplatesAreTheBuildersOutput) {
  std::ifstream in(REVAVU_TEMPLATES_HEADER);
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), BuildTemplatesSource())
      << "run revavu_build_templates (see recognition/Revavu/CMakeLists.txt)";
}

TEST(TemplateCheck, VerdictRulesFromATable) {
  const struct {
    const char* name;
    char before;
    Verdict verdict;
    char after;
    int mark;
    int rejectChange;
  } cases[] = {
      {"a confirmed 5 keeps its mark unset", '5', {'5', '*'}, '5', 255, 0},
      {"a 5 the templates read as 6 becomes 6", '5', {'6', '*'}, '6', 75, 0},
      {"a 2 nothing accepts, second choice none: stays 2", '2', {'?', '*'}, '2', 75, 0},
      {"a 2 nothing accepts, second choice 2: stays 2", '2', {'?', '2'}, '2', 75, 0},
      {"a 2 nothing accepts, second choice another: reject", '2', {'?', '0'}, '?', 0, 1},
      {"a resolved reject", '?', {'8', '*'}, '8', 75, -1},
      {"a reject that stays", '?', {'?', '3'}, '?', 255, 0},
  };
  for (const auto& c : cases) {
    CharacterRecord record;
    record.count = 1;
    record.rejects = 5;
    Character& ch = record.characters[0];
    ch.character = c.before;
    ApplyVerdict(c.verdict, ch, record);
    EXPECT_EQ(ch.character, c.after) << c.name;
    EXPECT_EQ(ch.templateMark, c.mark) << c.name;
    EXPECT_EQ(record.rejects, 5 + c.rejectChange) << c.name;
  }
}

// A generated line read by the engine, conditioned as the exports condition it.
struct ReadLine {
  std::unique_ptr<std::array<std::int8_t, kConditionedBytes>> buffer =
      std::make_unique<std::array<std::int8_t, kConditionedBytes>>();
  std::span<const std::int8_t> conditioned;
  CharacterRecord record;
  synth::Line line;

  explicit ReadLine(std::string_view printed, int outline = 0) {
    synth::Conditions k = synth::LowNoise(0x16);
    k.outline = outline;
    k.rate = synth::RateOfSpeedSetting(kDefaultSpeedValue / 10);
    line = synth::GenerateE13B(printed, k);
    auto n = Condition(synth::InkBelowRest(line), kDefaultSpeedValue, kE13BBuild, *buffer);
    conditioned = std::span<const std::int8_t>(buffer->data(), n.ok() ? *n : 0);
    ReadE13B(conditioned, record);
  }
};

TEST(TemplateCheck, TwentyFiveRejectsAreExaminedAndEveryTwoAndFive) {
  // 31 characters read right at low noise; all but two are then made rejects, the last "2" is
  // made a "5" and a "7" is left as read.
  const std::string printed = "1234567890A1234567890T123456789";
  ReadLine r(printed);
  ASSERT_EQ(r.record.count, printed.size());
  std::string readOrder(printed.rbegin(), printed.rend());
  for (std::size_t i = 0; i < r.record.count; ++i)
    ASSERT_EQ(r.record.characters[i].character, readOrder[i]) << i;
  CharacterRecord doubtful = r.record;
  doubtful.rejects = 0;
  for (std::size_t i = 0; i < doubtful.count; ++i) {
    doubtful.characters[i].character = '?';
    ++doubtful.rejects;
  }
  const std::size_t lastTwo = readOrder.rfind('2');
  const std::size_t aSeven = readOrder.find('7');
  doubtful.characters[lastTwo].character = '5';
  doubtful.characters[aSeven].character = '7';
  // A "7" its window's peaks leave alone possible, whose pulses keep to its rule (one they rule
  // out is no reading and is examined; one whose pulses keep to another character's rule and
  // break its own becomes a reject, below).
  const auto onlySeven = static_cast<std::uint16_t>(1u << std::string_view(e13b::kCharacters).find('7'));
  doubtful.characters[aSeven].possible = onlySeven;
  doubtful.rejects -= 2;
  CharacterRecord threeAsSeven = doubtful;
  TemplateCheck(r.conditioned, doubtful);

  // A "3" named "7" with only "7" possible: the pulses keep to the "3"'s rule and break the
  // "7"'s, so the name does not stand, and it is not examined either.
  const std::size_t theThree = readOrder.find('3');
  threeAsSeven.characters[aSeven].character = '?';
  threeAsSeven.characters[theThree].character = '7';
  threeAsSeven.characters[theThree].possible = onlySeven;
  TemplateCheck(r.conditioned, threeAsSeven);
  EXPECT_EQ(threeAsSeven.characters[theThree].character, '?');
  EXPECT_EQ(threeAsSeven.characters[theThree].templateMark, 0);

  // Rejects up to the 25th are examined (most resolve); none after it changes.
  int rejectsSeen = 0;
  int resolved = 0;
  for (std::size_t i = 0; i < doubtful.count; ++i) {
    const Character& c = doubtful.characters[i];
    if (i == aSeven) {
      EXPECT_EQ(c.character, '7') << "a 7 that keeps to its rule is never examined";
      EXPECT_EQ(c.templateMark, 255);
    } else if (i == lastTwo) {
      EXPECT_NE(c.templateMark, 255) << "a 5 is examined after the budget is spent";
    } else if (++rejectsSeen <= kRejectBudget) {
      if (c.character != '?') {
        EXPECT_EQ(c.templateMark, 75);
        resolved += c.character == readOrder[i];
      }
    } else {
      EXPECT_EQ(c.character, '?') << "reject " << rejectsSeen << " is past the budget";
      EXPECT_EQ(c.templateMark, 255);
    }
  }
  EXPECT_GE(resolved, 18);

  // The same characters past the budget do resolve when they are the only rejects.
  CharacterRecord tail = r.record;
  int tailResolved = 0;
  for (std::size_t i = 27; i < tail.count; ++i) tail.characters[i].character = '?';
  TemplateCheck(r.conditioned, tail);
  for (std::size_t i = 27; i < tail.count; ++i)
    tailResolved += tail.characters[i].character == readOrder[i];
  EXPECT_GE(tailResolved, 2);
}

// Every character of generated lines of `printed` (in outline `outline`) made a reject and
// checked with `set`: how many are named right; none may be named wrongly.
int ResolvedRejects(const std::string& printed, std::uint32_t firstSeed, int lines, int outline = 0,
                    const TemplateSet& set = CheckedInTemplates(),
                    synth::Conditions (*level)(std::uint32_t) = synth::StandardNoise) {
  int named = 0;
  for (std::int32_t speed : {2001, 3240, 3999}) {
    for (std::uint32_t seed = firstSeed; seed < firstSeed + static_cast<std::uint32_t>(lines);
         ++seed) {
      synth::Conditions k = level(seed);
      k.rate = synth::RateOfSpeedSetting(speed);
      k.outline = outline;
      const synth::Line line = synth::GenerateE13B(printed, k);
      auto buffer = std::make_unique<std::array<std::int8_t, kConditionedBytes>>();
      auto n = Condition(synth::InkBelowRest(line), speed * 10, kE13BBuild, *buffer);
      if (!n.ok()) return -1;
      const std::span<const std::int8_t> conditioned(buffer->data(), *n);
      auto record = std::make_unique<CharacterRecord>();
      ReadE13B(conditioned, *record);
      for (Character& c : record->view()) {
        if (c.character == '?') continue;
        c.character = '?';
        ++record->rejects;
      }
      TemplateCheck(conditioned, *record, set);
      for (const Character& c : record->view()) {
        EXPECT_TRUE(c.character == '?' || c.character == printed[0])
            << printed[0] << " named " << c.character << ", speed " << speed << ", seed " << seed;
        named += c.character == printed[0];
      }
    }
  }
  return named;
}

TEST(TemplateCheck, ATwoOrFiveWhosePulsesKeepToItsRulesStays) {
  // "2"s and "5"s of every outline across the print limits, and of no outline (drawn from their
  // slot rules alone: each edge the character must have, one of them swept from a fifth of the
  // first rise to all of it), read through the narrow read gap the templates were learnt with and
  // through wider ones (a head of another make). The first reading names them from their peaks;
  // the templates do not hold the wider pulses or another printer's proportions, but the pulses
  // keep to the character's rules, so the check leaves them as read and names none of them
  // another character. (Without that, about 500 of some 780 of each were rejected.)
  constexpr std::array<double, 4> kStrengths = {0.2, 0.45, 0.7, 1.0};
  for (const char code : {'2', '5'}) {
    int named = 0, kept = 0;
    std::uint32_t seed = 0x7AB50501u + static_cast<std::uint32_t>(code) * 64;
    std::vector<std::vector<synth::E13BGlyph>> lines;
    for (int outline = 0; outline < e13b::kOutlineCount; ++outline) {
      const std::size_t k = std::string_view(e13b::kCharacters).find(code);
      lines.emplace_back(16, synth::E13BGlyphs(outline)[k]);
    }
    const auto probes = synth::E13BProbeShapes(code, kStrengths);
    for (const synth::E13BProbe& probe : probes) {
      if (probe.edges == probes.front().edges) lines.emplace_back(10, probe.glyph);
    }
    for (const auto& glyphs : lines) {
      for (const std::int32_t speed : {2001, 3999}) {
        for (const double gap : {0.03, synth::kWideGapSigmaMm, 0.1}) {
          synth::Conditions k = synth::MeasuringPrint(++seed);
          k.rate = synth::RateOfSpeedSetting(speed);
          k.gapSigmaMm = gap;
          const synth::Line line = synth::GenerateE13BShapes(glyphs, k);
          auto buffer = std::make_unique<std::array<std::int8_t, kConditionedBytes>>();
          auto n = Condition(synth::InkBelowRest(line), speed * 10, kE13BBuild, *buffer);
          ASSERT_TRUE(n.ok());
          const std::span<const std::int8_t> conditioned(buffer->data(), *n);
          auto first = std::make_unique<CharacterRecord>();
          ReadE13B(conditioned, *first);
          auto checked = std::make_unique<CharacterRecord>(*first);
          TemplateCheck(conditioned, *checked);
          for (std::size_t i = 0; i < checked->count; ++i) {
            const char now = checked->characters[i].character;
            EXPECT_TRUE(now == code || now == '?')
                << code << " named " << now << ", speed " << speed;
            if (first->characters[i].character != code) continue;
            ++named;
            kept += now == code;
          }
        }
      }
    }
    EXPECT_GT(named, 200) << code;
    // Nearly all: a pulse that noise or the print moves off its slot leaves a reject.
    EXPECT_GE(1000 * kept, 995 * named) << code << ": " << named - kept << " of " << named
                                        << " the first reading named were rejected";
  }
}

TEST(TemplateCheck, AWiderCharacterIsNotTakenForAOne) {
  // A "1" is the narrowest character: a "7" begins as a "1" does and goes on with ink. The check
  // takes the first template scoring below its quick-accept score, and "1" comes before "7", so
  // the "1" template must reach over the wider characters' ink. Rejected "7"s of generated
  // lines are named "7" again or stay rejects; none becomes a "1" (or anything else).
  EXPECT_GT(ResolvedRejects(std::string(24, '7'), 0x7AB50001u, 8), 400);
}

TEST(TemplateCheck, DashSymbolsTheFirstReadingRejectsAreNamed) {
  // Envelopes as wide as the training profiles' extremes, or wider, let a dash symbol's flat
  // stretches pass an earlier template's quick-accept score, whose shape score then refused it,
  // and the dash stayed a reject.
  const int total = 3 * 16 * 24;
  const int named = ResolvedRejects(std::string(24, 'D'), 0x7AB50101u, 16);
  EXPECT_GE(10 * named, 9 * total) << named << " of " << total;
}

TEST(TemplateCheck, RejectsOfEveryKindAreNamedAndNoneWrongly) {
  // The first reading rejects most amount symbols and many on-us and dash symbols; their
  // envelopes must take them, and an earlier template's must not hold their flat stretches
  // between pulses (it would take the character first and then refuse it on shape).
  for (char code : std::string_view("0123456789TDAO")) {
    const int total = 3 * 16 * 4;
    const int named = ResolvedRejects(std::string(16, code), 0x7AB50201u, 4);
    EXPECT_GE(100 * named, 95 * total) << code << ": " << named << " of " << total;
  }
}

TEST(TemplateCheck, ACharacterRefusedOnShapeIsNamedWhenItsPulsesSingleItOut) {
  // The rounded outline (held out from the checked-in templates), printed across the print's
  // limits, gives "3"s whose first rise is a third of the next and whose slanted inner bars rise
  // and fall once more at slot 4: the "3" envelope holds them but refuses their shape. Their
  // pulses are the "3"'s and no other character's, which names them.
  const int total = 3 * 6 * 16;
  const int named = ResolvedRejects(std::string(16, '3'), 0x7AB50301u, 6, synth::kHeldOutOutline,
                                    CheckedInTemplates(), synth::MeasuringPrint);
  EXPECT_GE(10 * named, 8 * total) << named << " of " << total;
}

TEST(TemplateCheck, AWeakRequiredPulseOfOneCharacterAloneIsTaken) {
  // The heavy-bar outline's "2" falls at slot 1 by as little as 3-7 % of its strongest pulse,
  // below the floor a set learnt without that outline has there (about 8 %). Such a pulse above
  // the noise, on an edge whose size the "2"'s rule leaves open, with no other character's
  // pulses in view, is the "2"'s: the templates' "2" is taken.
  auto floors = std::make_unique<PulseFloors>(*CheckedInTemplates().floors);
  (*floors)[2][1] = 80;
  const TemplateSet set{CheckedInTemplates().templates, CheckedInTemplates().limits, floors.get()};
  const int total = 3 * 6 * 16;
  const int named = ResolvedRejects(std::string(16, '2'), 0x7AB50401u, 6, 1, set);
  EXPECT_GE(10 * named, 9 * total) << named << " of " << total;
}

TEST(TemplateCheck, AProfileShowsItsOwnRequiredPulsesAndNotThoseOfOtherCharacters) {
  const std::string printed = "0123456789TDAO";
  ReadLine r(printed);
  ASSERT_EQ(r.record.count, printed.size());
  const std::string readOrder(printed.rbegin(), printed.rend());
  auto profileOf = [&](char c) {
    const Character& ch = r.record.characters[readOrder.find(c)];
    return CutOut(r.conditioned, ch.place, ch.strength);
  };
  for (char c : printed) EXPECT_TRUE(ShowsRequiredPulses(profileOf(c), c)) << c;
  // Pairs whose envelopes lie close: the second lacks an edge the first requires.
  const struct {
    char named, printed;
  } lacking[] = {{'7', '1'}, {'8', 'A'}, {'D', '1'}, {'0', 'D'}, {'T', 'O'}, {'2', '3'}};
  for (const auto& l : lacking) {
    EXPECT_FALSE(ShowsRequiredPulses(profileOf(l.printed), l.named))
        << l.printed << " as " << l.named;
  }
}

TEST(TemplateCheck, EveryOutlinesCharactersShowTheirRequiredPulses) {
  // The floors are learnt from the training outlines' profiles, not from one drawing's
  // proportions: a printer's outline may make an edge weaker beside the strongest one than the
  // project's drawing does (the rounded outline's "5" and "9", never seen in training).
  const std::string printed = "0123456789TDAO";
  const std::string readOrder(printed.rbegin(), printed.rend());
  for (int outline = 0; outline < e13b::kOutlineCount; ++outline) {
    ReadLine r(printed, outline);
    ASSERT_EQ(r.record.count, printed.size()) << "outline " << outline;
    for (std::size_t i = 0; i < r.record.count; ++i) {
      const Character& ch = r.record.characters[i];
      EXPECT_TRUE(ShowsRequiredPulses(CutOut(r.conditioned, ch.place, ch.strength), readOrder[i]))
          << readOrder[i] << " of outline " << outline;
    }
  }
}

TEST(TemplateCheck, AProfileWithoutStrengthIsLeftAlone) {
  ReadLine r("25");
  ASSERT_EQ(r.record.count, 2u);
  EXPECT_EQ(CutOut(r.conditioned, r.record.characters[0].place, 0).outcome,
            ScaledProfile::Outcome::kNoStart);
}

}  // namespace
}  // namespace revavu
