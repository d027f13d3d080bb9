// The template check's slot-rule checks of a profile: which pulses count as edges, how far from
// its slot an edge may lie, the voids and spots good print may carry, and how a doubtful
// character is named from the one slot rule its pulses keep to.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "KVXRecog/Synth.h"
#include "TemplateCheck.h"

namespace revavu {
namespace {

namespace synth = kvxrecog::synth;

// Profile points per grid column (52 distance units, a conditioned sample kScale / 512 of them).
constexpr double kColumn = 52.0 * 512 / kScale;
// Where a built profile's first rise tops.
constexpr double kFirstTop = kvxrecog::e13b::kScaledLead + 24;

// A pulse of a built profile: its place in columns from the first rise, its size in thousandths of
// the strongest pulse (negative for a fall) and its spread in points.
struct Pulse {
  double slot;
  double size;
  double spread = 3.0;
};
// A dent of one point: `by` added to the point `at` points from the first rise's top.
struct Dent {
  int at = 0;
  int by = 0;
};

// A profile built from the slot rules: Gaussian pulses on their slots, and dents where the
// waveform's noise ripples.
ScaledProfile Built(const std::vector<Pulse>& pulses, const std::vector<Dent>& dents = {}) {
  ScaledProfile p;
  p.outcome = ScaledProfile::Outcome::kProfile;
  for (std::size_t i = 0; i < p.points.size(); ++i) {
    double v = 0;
    for (const Pulse& pulse : pulses) {
      const double d = static_cast<double>(i) - (kFirstTop + pulse.slot * kColumn);
      v += pulse.size * std::exp(-d * d / (2 * pulse.spread * pulse.spread));
    }
    p.points[i] = static_cast<std::int32_t>(std::lround(v));
  }
  for (const Dent& d : dents) p.points[static_cast<std::size_t>(std::lround(kFirstTop) + d.at)] += d.by;
  return p;
}

// A "2" (rises at slots 0 and 3, falls at 1 and 4) and a transit symbol (rises at 0 and 5, falls
// at 3 and 7) on their slots.
std::vector<Pulse> Two() { return {{0, 1000}, {1, -600}, {3, 600}, {4, -900}}; }
std::vector<Pulse> Transit() { return {{0, 1000}, {3, -650}, {5, 1000}, {7, -950}}; }
std::vector<Pulse> Eight() { return {{0, 1000}, {1, 700}, {2, -1000}, {5, 1000}, {6, -600}, {7, -800}}; }
std::vector<Pulse> With(std::vector<Pulse> pulses, std::initializer_list<Pulse> more) {
  pulses.insert(pulses.end(), more);
  return pulses;
}

TEST(SlotRuleCheck, WhichPulsesStrayFromTheCharactersSlots) {
  // The print limits let an edge lie this far from its slot (points), seen from the first rise.
  const double reach = 5.0 / kColumn;
  const struct {
    const char* name;
    char label;
    std::vector<Pulse> pulses;
    std::vector<Dent> dents;
    std::int32_t least;
    bool keeps;
  } cases[] = {
      {"a 2 on its slots", '2', Two(), {}, 0, true},
      {"a 2 with a rise on slot 6", '2', With(Two(), {{6, 300}}), {}, 0, false},
      {"a 2 read as a 5 (its slot-3 rise where a 5 has none)", '5', Two(), {}, 0, false},
      // The noise ripples a fall's flank: a dip of the waveform that stands out of the flank by
      // less than the detector's confirming drop is no edge.
      {"a ripple on the slot-1 fall's flank", '2', {{0, 1000}, {1, -600, 5}, {3, 600}, {4, -900}}, {{19, -80}}, 0, true},
      {"a pulse of its own where the flank was", '2', With(Two(), {{1.55, -300, 1.0}}), {}, 0, false},
      // Each edge within its print tolerance of its slot (the two edges' average places, the
      // skew across half the height and the edges' irregular share): 4 points off slot 1.
      {"a 2 whose slot-1 fall lies 4 points late", '2',
       {{0, 1000}, {1 + 4 / kColumn, -600}, {3, 600}, {4, -900}}, {}, 0, true},
      {"a 2 whose slot-1 fall lies past the print's reach", '2',
       {{0, 1000}, {1 + reach + 2.5 / kColumn, -600}, {3, 600}, {4, -900}}, {}, 0, false},
      // A hairline that splits a bar over its whole height takes the ink away and gives it
      // back: a fall and a rise closer than the widest void good print may have.
      {"a transit symbol with a void in its first bar", 'T', With(Transit(), {{1.2, -300}, {1.75, 350}}), {}, 0, true},
      {"a transit symbol with a void in each bar", 'T',
       With(Transit(), {{1.2, -300}, {1.75, 350}, {5.7, -310}, {6.25, 360}}), {}, 0, true},
      {"three voids", 'T',
       With(Transit(), {{1.1, -300, 1.5}, {1.6, 350, 1.5}, {1.95, -300, 1.5}, {2.45, 350, 1.5}, {5.7, -310, 1.5},
                        {6.25, 360, 1.5}}),
       {}, 0, false},
      {"two voids (the same, one fewer)", 'T',
       With(Transit(), {{1.1, -300, 1.5}, {1.6, 350, 1.5}, {5.7, -310, 1.5}, {6.25, 360, 1.5}}), {}, 0, true},
      {"a fall and a rise a column apart are edges, no void", 'T', With(Transit(), {{1, -300}, {2, 350}}), {}, 0, false},
      // A hairline in a weak bar takes away less ink above the rest level than it gives back in
      // the bar's middle: the void's fall stands under the significance level, its rise above.
      {"a void whose fall is under the significance level", 'T', With(Transit(), {{5.7, -250}, {6.25, 400}}), {}, 300,
       true},
      {"a rise under the significance level's fall, twice its size", 'T', With(Transit(), {{5.7, -170}, {6.25, 420}}),
       {}, 300, false},
      {"a faint fall and a rise a column apart", 'T', With(Transit(), {{5.2, -250}, {6.3, 400}}), {}, 300, false},
      {"a fall and a rise of unlike size are no void", 'T', With(Transit(), {{1.2, -150}, {1.75, 700}}), {}, 0, false},
      // An extreme that stands out by less than `least` (the detector's significance level on
      // the profile) is the waveform's noise at a low signal.
      {"a small stray at slot 6", '2', With(Two(), {{6, 200}}), {}, 0, false},
      {"the same stray below the significance level", '2', With(Two(), {{6, 200}}), {}, 300, true},
      // A window may begin on a bump of the noise before a weak character: its slots are counted
      // from the first rise that stands above the significance level.
      {"an 8 after a bump below the significance level", '8', With(Eight(), {{-1.5, 200, 2}}), {}, 300, true},
      {"the bump taken for the first rise", '8', With(Eight(), {{-1.5, 200, 2}}), {}, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PulsesKeepToTheirSlots(Built(c.pulses, c.dents), c.label, 0, c.least), c.keeps) << c.name;
  }
}

TEST(SlotRuleCheck, AFlatTopSplitByARippleIsOnePulse) {
  // A transit symbol with a void in its first bar, whose fall's flat top the waveform's integer
  // steps split into two points of one height with a shallow dip between them: one fall, which
  // pairs with the void's rise. With a dip as deep as a pulse stands out, they are two falls.
  const ScaledProfile smooth = Built(With(Transit(), {{1.2, -300}, {1.75, 350}}));
  ASSERT_TRUE(PulsesKeepToTheirSlots(smooth, 'T'));
  auto m = static_cast<std::size_t>(std::lround(kFirstTop + 1.2 * kColumn));
  while (smooth.points[m - 1] < smooth.points[m]) --m;
  while (smooth.points[m + 1] < smooth.points[m]) ++m;
  const auto split = [&](std::int32_t dip) {
    ScaledProfile p = smooth;
    p.points[m + 1] = p.points[m] + dip;
    p.points[m + 2] = p.points[m];
    return p;
  };
  EXPECT_TRUE(PulsesKeepToTheirSlots(split(30), 'T'));
  EXPECT_TRUE(PulsesKeepToTheirSlots(split(0), 'T'));
  EXPECT_FALSE(PulsesKeepToTheirSlots(split(150), 'T'));
}

TEST(SlotRuleCheck, TheFirstRisesTopIsFoundPastTheNoisesRipples) {
  // A wide first rise whose flank the noise dents one point deep, well before its top: the
  // slots are counted from the top, not from the ripple, and the transit symbol keeps to them.
  const std::vector<Pulse> wide = {{0, 1000, 8.0}, {3, -650}, {5, 1000}, {7, -950}};
  const ScaledProfile dented = Built(wide, {{-14, -55}});
  // The dent makes a local top before the rise's own.
  const auto top = static_cast<std::size_t>(std::lround(kFirstTop));
  ASSERT_LT(dented.points[top - 14], dented.points[top - 15]);
  EXPECT_TRUE(PulsesKeepToTheirSlots(dented, 'T'));
  EXPECT_TRUE(PulsesKeepToTheirSlots(Built(wide), 'T'));
}

// A conditioned buffer of Gaussian pulses: (sample index, height, spread in samples).
struct WavePulse {
  double at;
  double height;
  double spread;
};
std::vector<std::int8_t> Wave(std::initializer_list<WavePulse> pulses) {
  std::vector<std::int8_t> w(400, 0);
  for (std::size_t i = 0; i < w.size(); ++i) {
    double v = 0;
    for (const WavePulse& p : pulses) {
      const double d = static_cast<double>(i) - p.at;
      v += p.height * std::exp(-d * d / (2 * p.spread * p.spread));
    }
    w[i] = static_cast<std::int8_t>(std::lround(v));
  }
  return w;
}

TEST(SlotRuleCheck, AFirstEdgeIsLostOnlyWhenItFallsBackBeforeTheWindowsFirstPeak) {
  // The window's first peak at sample 200 (its place one sample on). A rise one column (about 12
  // samples) before it that falls back is the character's own first edge, too weak to start the
  // window; the flank of a wide first pulse, which climbs on into the peak, is not.
  const struct {
    const char* name;
    std::vector<std::int8_t> wave;
    bool lost;
  } cases[] = {
      {"a rise a column before, falling back", Wave({{188, 12, 2}, {200, 30, 2}}), true},
      {"a wide pulse's flank", Wave({{200, 22, 6}}), false},
      {"a narrow pulse alone", Wave({{200, 30, 2}}), false},
  };
  for (const auto& c : cases) {
    ASSERT_GE(c.wave[200], 20) << c.name;
    EXPECT_EQ(LostItsFirstEdge(c.wave, 201), c.lost) << c.name;
  }
  // The wide pulse's flank reaches the significance level a column before the peak.
  EXPECT_GE(Wave({{200, 22, 6}})[192], 6);
}

// Generated characters of the project's drawing, read by the first reading.
struct Drawn {
  std::unique_ptr<std::array<std::int8_t, kConditionedBytes>> buffer =
      std::make_unique<std::array<std::int8_t, kConditionedBytes>>();
  std::span<const std::int8_t> conditioned;
  CharacterRecord record;

  explicit Drawn(std::span<const synth::E13BGlyph> glyphs) {
    synth::Conditions k = synth::LowNoise(0x5107);
    k.rate = synth::RateOfSpeedSetting(kDefaultSpeedValue / 10);
    const synth::Line line = synth::GenerateE13BShapes(glyphs, k);
    auto n = Condition(synth::InkBelowRest(line), kDefaultSpeedValue, kE13BBuild, *buffer);
    conditioned = std::span<const std::int8_t>(buffer->data(), n.ok() ? *n : 0);
    ReadE13B(conditioned, record);
  }
};

const synth::E13BGlyph& Glyph(char code) {
  return synth::E13BGlyphs()[std::string_view(e13b::kCharacters).find(code)];
}

std::uint16_t Only(char code) { return static_cast<std::uint16_t>(1u << std::string_view(e13b::kCharacters).find(code)); }

// The checked-in envelopes with limits no profile keeps within: no template names anything, and
// only the slot rules can.
struct NoTemplates {
  std::array<std::int32_t, kTemplates> limits;
  TemplateSet set;
  NoTemplates() {
    limits.fill(-1);
    set = TemplateSet{CheckedInTemplates().templates, &limits, CheckedInTemplates().floors};
  }
};

TEST(SlotRuleCheck, AWindowBegunPastItsCharactersFirstEdgesNamesNothing) {
  // A "6" (rises at slots 0, 2 and 5, falls at 1, 3 and 6) printed close after the character
  // before, whose window ran on into the "6"'s first two edges: the next window begins on the
  // slot-2 rise, and from there the "6"'s edges are a "2"'s (rises at 0 and 3, falls at 1 and 4).
  // The ink before that window lies past the previous character's last edge: it is the "6"'s own,
  // and the window names nothing. The same ink as the previous character's own last edges (a "0",
  // which rises at slot 6 and falls at 7) leaves the "2" as it is.
  const double column = 52.0 * 512 / kScale;
  const double start = 185;  // the window's first peak
  const std::vector<WavePulse> two = {
      {start, 12, 2.5}, {start + column, -8, 2.5}, {start + 3 * column, 26, 2.5}, {start + 4 * column, -44, 2.5}};
  const double lostRise = start - 2.2 * column;
  const struct {
    const char* name;
    char previous;
    double previousAt;
    std::vector<WavePulse> pulses;
    char named;
  } cases[] = {
      {"a 7 before, the 6's first edges lost", '7', 60,
       {{60, 20, 2.5}, {60 + column, -8, 2.5}, {60 + 2 * column, 40, 2.5}, {60 + 3 * column, -45, 2.5},
        {60 + 5 * column, -15, 2.5}, {lostRise, 26, 2.5}, {lostRise + 1.1 * column, -13, 2.5}},
       '?'},
      {"a 7 before, a 2 begun on its first edge", '7', 60,
       {{60, 20, 2.5}, {60 + column, -8, 2.5}, {60 + 2 * column, 40, 2.5}, {60 + 3 * column, -45, 2.5},
        {60 + 5 * column, -15, 2.5}},
       '2'},
      // Printed faint past the signal limit, the "6"'s slot-0 rise stays under the significance
      // level (5 steps) and falls back to rest before the window: still the "6"'s own edge. Stray
      // ink of good print in a clear place (3 steps) is none.
      {"a 7 before, the 6's first rise faint", '7', 60,
       {{60, 20, 2.5}, {60 + column, -8, 2.5}, {60 + 2 * column, 40, 2.5}, {60 + 3 * column, -45, 2.5},
        {60 + 5 * column, -15, 2.5}, {start - 2 * column, 5, 2.5}},
       '?'},
      {"a 7 before, a spike of the noise (5 steps, one sample wide) there", '7', 60,
       {{60, 20, 2.5}, {60 + column, -8, 2.5}, {60 + 2 * column, 40, 2.5}, {60 + 3 * column, -45, 2.5},
        {60 + 5 * column, -15, 2.5}, {start - 2 * column, 5, 0.4}},
       '2'},
      {"a 7 before, stray ink where the 6's first rise would be", '7', 60,
       {{60, 20, 2.5}, {60 + column, -8, 2.5}, {60 + 2 * column, 40, 2.5}, {60 + 3 * column, -45, 2.5},
        {60 + 5 * column, -15, 2.5}, {start - 2 * column, 3, 2.5}},
       '2'},
      {"a 0 before, its last edges where the 6's first were", '0', lostRise - 6 * column,
       {{lostRise - 6 * column, 40, 2.5}, {lostRise - 5 * column, -15, 2.5}, {lostRise, 26, 2.5},
        {lostRise + column, -45, 2.5}},
       '2'},
  };
  const NoTemplates none;
  for (const auto& c : cases) {
    std::vector<std::int8_t> wave(400, 0);
    for (std::size_t i = 0; i < wave.size(); ++i) {
      double v = 0;
      for (const WavePulse& p : two) v += p.height * std::exp(-(i - p.at) * (i - p.at) / (2 * p.spread * p.spread));
      for (const WavePulse& p : c.pulses) v += p.height * std::exp(-(i - p.at) * (i - p.at) / (2 * p.spread * p.spread));
      wave[i] = static_cast<std::int8_t>(std::lround(v));
    }
    CharacterRecord record;
    record.count = 2;
    record.rejects = 1;
    Character& before = record.characters[0];
    before.place = static_cast<std::int32_t>(std::lround(c.previousAt)) + 1;
    before.strength = 45;
    before.character = c.previous;
    before.possible = Only(c.previous);
    Character& r = record.characters[1];
    r.place = static_cast<std::int32_t>(start) + 1;
    r.strength = 44;
    r.character = '?';
    r.possible = Only('2');
    ASSERT_FALSE(LostItsFirstEdge(wave, r.place)) << c.name;
    TemplateCheck(wave, record, none.set);
    EXPECT_EQ(record.characters[0].character, c.previous) << c.name;
    EXPECT_EQ(record.characters[1].character, c.named) << c.name;
  }
}

TEST(SlotRuleCheck, ASlotRuleCountedPastAFaintFirstRiseNamesNothing) {
  // A window begun on a "6"'s own first rise, printed faint (5 steps, under the significance
  // level): the slot rules count from its slot-2 rise, and from there its edges are a "2"'s (+0
  // -1 +3 -4). The same edges without the faint rise are a "2", which the rules name.
  const double column = 52.0 * 512 / kScale;
  const double start = 120;  // the window's first peak
  const std::vector<WavePulse> sixFromItsSecondRise = {{start + 2 * column, 30, 2.5},
                                                       {start + 3 * column, -12, 2.5},
                                                       {start + 5 * column, 26, 2.5},
                                                       {start + 6 * column, -44, 2.5}};
  const struct {
    const char* name;
    double firstAt;
    double firstRise;
    char named;
  } cases[] = {
      {"a 6 whose first rise is faint", start, 5, '?'},
      {"the same edges without it, a 2", start + 2 * column, 0, '2'},
  };
  const NoTemplates none;
  for (const auto& c : cases) {
    std::vector<std::int8_t> wave(400, 0);
    for (std::size_t i = 0; i < wave.size(); ++i) {
      double v = c.firstRise * std::exp(-(i - start) * (i - start) / (2 * 2.5 * 2.5));
      for (const WavePulse& p : sixFromItsSecondRise)
        v += p.height * std::exp(-(i - p.at) * (i - p.at) / (2 * p.spread * p.spread));
      wave[i] = static_cast<std::int8_t>(std::lround(v));
    }
    CharacterRecord record;
    record.count = 1;
    record.rejects = 1;
    Character& r = record.characters[0];
    r.place = static_cast<std::int32_t>(std::lround(c.firstAt)) + 1;
    r.strength = 44;
    r.character = '?';
    r.possible = 0;  // peaks that fit no character
    ASSERT_FALSE(LostItsFirstEdge(wave, r.place)) << c.name;
    TemplateCheck(wave, record, none.set);
    EXPECT_EQ(record.characters[0].character, c.named) << c.name;
  }
}

TEST(SlotRuleCheck, ANameTheWindowsPeaksRuleOutIsNoReading) {
  // A "7" (falls at slots 1, 3 and 5) named "6", which must fall at slot 6: its window's peaks
  // leave only the "7" possible. The name goes; the character becomes a reject or the "7".
  const std::vector<synth::E13BGlyph> sevens(3, Glyph('7'));
  Drawn d(sevens);
  ASSERT_EQ(d.record.count, 3u);
  for (Character& c : d.record.view()) {
    ASSERT_EQ(c.character, '7');
    ASSERT_EQ(c.possible, Only('7'));
    c.character = '6';
  }
  TemplateCheck(d.conditioned, d.record);
  for (const Character& c : d.record.view()) {
    EXPECT_NE(c.character, '6');
    EXPECT_EQ(c.Confidence(), c.character == '?' ? 0 : 75);
  }
  // A name the peaks allow is left as read: a "7" is never examined.
  Drawn kept(sevens);
  TemplateCheck(kept.conditioned, kept.record);
  for (const Character& c : kept.record.view()) EXPECT_EQ(c.character, '7');
  EXPECT_EQ(kept.record.rejects, 0);

  // Peaks that fit no character (a spot of stray ink among them) rule out no name whose edges
  // all stand in the profile: a "3" stays.
  const std::vector<synth::E13BGlyph> threes(3, Glyph('3'));
  Drawn spotted(threes);
  ASSERT_EQ(spotted.record.count, 3u);
  for (Character& c : spotted.record.view()) c.possible = 0;
  TemplateCheck(spotted.conditioned, spotted.record);
  for (const Character& c : spotted.record.view()) EXPECT_EQ(c.character, '3');

  // A name that does not come back is not replaced by the one the slot rules alone would give
  // (no template naming it): the reading and the pulses disagree, and the character stays a
  // reject. (A "3" named "7" lacks the "7"'s fall at slot 1; its pulses keep to the "3"'s rule.)
  Drawn misnamed(threes);
  for (Character& c : misnamed.record.view()) {
    c.possible = 0;
    c.character = '7';
  }
  const NoTemplates none;
  TemplateCheck(misnamed.conditioned, misnamed.record, none.set);
  for (const Character& c : misnamed.record.view()) {
    EXPECT_EQ(c.character, '?');
    EXPECT_EQ(c.Confidence(), 0);
  }
  EXPECT_EQ(misnamed.record.rejects, 3);
}

TEST(SlotRuleCheck, ANameThePeaksLeaveInDoubtStandsOnlyOnItsOwnRule) {
  // "7"s (falls at slots 1, 3 and 5) whose peaks leave a "6" possible too, named "6" (which must
  // rise at slot 5): the pulses keep to the "7"'s rule and break the "6"'s, so the name goes and
  // the character becomes a reject.
  const std::vector<synth::E13BGlyph> sevens(3, Glyph('7'));
  Drawn misnamed(sevens);
  ASSERT_EQ(misnamed.record.count, 3u);
  for (Character& c : misnamed.record.view()) {
    c.character = '6';
    c.possible = Only('6') | Only('7');
  }
  TemplateCheck(misnamed.conditioned, misnamed.record);
  for (const Character& c : misnamed.record.view()) {
    EXPECT_EQ(c.character, '?');
    EXPECT_EQ(c.Confidence(), 0);
  }
  EXPECT_EQ(misnamed.record.rejects, 3);
  // Named "7" with the same doubt, they keep to their own rule and stay.
  Drawn named(sevens);
  for (Character& c : named.record.view()) c.possible = Only('6') | Only('7');
  TemplateCheck(named.conditioned, named.record);
  for (const Character& c : named.record.view()) EXPECT_EQ(c.character, '7');
  EXPECT_EQ(named.record.rejects, 0);
}

TEST(SlotRuleCheck, ARejectIsNamedByTheOneSlotRuleItsPulsesKeep) {
  // An "8" drawn from its slot rule that falls at both slot 6 and slot 7 shows every edge a "9"
  // requires too (falls at 2 and 6, a rise at 5), but its rise at slot 1 is an edge the "9"'s
  // rule forbids: the "8"'s rule alone is kept, and the reject is named "8".
  const double eight[] = {0.4, 1.0, 0.4, 0.4, 0.4, 1.0, 0.5};
  const std::vector<synth::E13BGlyph> eights(3, synth::E13BShape('8', eight));
  Drawn d(eights);
  ASSERT_EQ(d.record.count, 3u);
  NoTemplates none;
  for (Character& c : d.record.view()) {
    const ScaledProfile p = CutOut(d.conditioned, c.place, c.strength);
    ASSERT_TRUE(ShowsRequiredPulses(p, '9')) << "the fixture shows the 9's edges";
    EXPECT_FALSE(PulsesKeepToTheirSlots(p, '9'));
    EXPECT_TRUE(KeepsToItsRule(p, '8', *none.set.floors));
    if (c.character != '?') {
      c.character = '?';
      ++d.record.rejects;
    }
  }
  TemplateCheck(d.conditioned, d.record, none.set);
  for (const Character& c : d.record.view()) {
    EXPECT_EQ(c.character, '8');
    EXPECT_EQ(c.Confidence(), 75);
  }
  EXPECT_EQ(d.record.rejects, 0);

  // A transit symbol whose peaks fit no character (a void among them): the profile's pulses keep
  // to the transit symbol's rule alone, which names the reject.
  const std::vector<synth::E13BGlyph> transits(3, Glyph('T'));
  Drawn t(transits);
  ASSERT_EQ(t.record.count, 3u);
  for (Character& c : t.record.view()) {
    c.possible = 0;
    if (c.character != '?') {
      c.character = '?';
      ++t.record.rejects;
    }
  }
  TemplateCheck(t.conditioned, t.record, none.set);
  for (const Character& c : t.record.view()) EXPECT_EQ(c.character, 'T');
}

TEST(SlotRuleCheck, ARejectIsNotNamedWhereThePeaksAndEdgesLeaveAnotherCharacter) {
  // A reject whose pulses keep the "4"'s rule alone (rises at slots 0 and 4, falls at 2 and 6):
  // its last fall lies half way between slots 5 and 6 (print a quarter past the edge limit), and
  // a weak fall at slot 1 (a void's edge, under the share that makes an edge the rule must allow)
  // goes with it. Those are the edges a "5" requires (falls at 1 and 5, a rise at 4), and the "5"
  // is kept from its own rule only by the "4"'s fall at slot 2. Where the window's peaks leave the
  // "4" alone it is named "4"; where they leave the "5" as well, peaks and edges speak for both,
  // and it stays a reject.
  const double column = 52.0 * 512 / kScale;
  const std::vector<std::int8_t> four =
      Wave({{200, 22, 2.5}, {200 + column, -5, 2.5}, {200 + 2 * column, -40, 2.5},
            {200 + 4 * column, 40, 2.5}, {200 + 5.5 * column, -45, 2.5}});
  // An "8" that falls at both slot 6 and slot 7 (the test above): the "9"'s required edges all
  // stand, but each is an edge of the "8"'s own and says nothing for the "9".
  const double eightExtents[] = {0.4, 1.0, 0.4, 0.4, 0.4, 1.0, 0.5};
  const std::vector<synth::E13BGlyph> eights(1, synth::E13BShape('8', eightExtents));
  const Drawn eight(eights);
  ASSERT_EQ(eight.record.count, 1u);
  const std::vector<std::int8_t> eightWave(eight.conditioned.begin(), eight.conditioned.end());
  const struct {
    const char* name;
    const std::vector<std::int8_t>* wave;
    std::int32_t place;
    int strength;
    char keeps;
    char rival;
    char named;
  } cases[] = {
      {"a 4 the peaks leave alone", &four, 201, 45, '4', '?', '4'},
      {"a 4 the peaks leave beside a 5", &four, 201, 45, '4', '5', '?'},
      {"an 8 the peaks leave alone", &eightWave, eight.record.characters[0].place,
       eight.record.characters[0].strength, '8', '?', '8'},
      {"an 8 the peaks leave beside a 9", &eightWave, eight.record.characters[0].place,
       eight.record.characters[0].strength, '8', '9', '8'},
  };
  const NoTemplates none;
  for (const auto& c : cases) {
    const std::span<const std::int8_t> wave(*c.wave);
    CharacterRecord record;
    record.count = 1;
    record.rejects = 1;
    Character& r = record.characters[0];
    r.place = c.place;
    r.strength = c.strength;
    r.character = '?';
    r.possible = Only(c.keeps);
    if (c.rival != '?') r.possible |= Only(c.rival);
    const ScaledProfile p = CutOut(wave, r.place, r.strength);
    const std::int32_t least = StepsOnProfile(6, r.strength);
    ASSERT_TRUE(KeepsToItsRule(p, c.keeps, *none.set.floors, 0, least)) << c.name;
    ASSERT_TRUE(NoOtherKeepsToItsRule(p, c.keeps, *none.set.floors, least)) << c.name;
    if (c.rival != '?') {
      ASSERT_TRUE(ShowsRequiredPulses(p, c.rival, *none.set.floors)) << c.name;
    }
    TemplateCheck(wave, record, none.set);
    EXPECT_EQ(record.characters[0].character, c.named) << c.name;
    EXPECT_EQ(record.rejects, c.named == '?' ? 1 : 0) << c.name;
  }
}

TEST(SlotRuleCheck, AnEdgeOnTheBorderOfTwoSlotsNamesNoReject) {
  // A reject whose peaks fit no character, named from its pulses alone: a foot's rise, the stem's
  // rise at slot 2 and the stem's end. A "1" ends its stem at slot 4, a "7" at slot 3 (and must
  // fall at slot 1 too, which this profile lacks): only the "1"'s rule is kept wherever the fall
  // lies within the slot-4 fall's reach. Good print puts it within about 5 points of its slot;
  // half way to slot 3 it may as well be a "7"'s stem spread past the edge limit, and it names
  // nothing.
  const double column = 52.0 * 512 / kScale;
  const struct {
    const char* name;
    double stemEnd;  // columns after the first rise
    char named;
  } cases[] = {
      {"the stem's end on slot 4", 4.0, '1'},
      {"4 points early, within the print limits", 4.0 - 4 / column, '1'},
      {"half way to slot 3", 3.54, '?'},
      {"a little past half way", 3.45, '?'},
  };
  const NoTemplates none;
  for (const auto& c : cases) {
    const std::vector<std::int8_t> wave =
        Wave({{200, 22, 2.5}, {200 + 2 * column, 26, 2.5}, {200 + c.stemEnd * column, -45, 2.5}});
    CharacterRecord record;
    record.count = 1;
    record.rejects = 1;
    Character& r = record.characters[0];
    r.place = 201;
    r.strength = 45;
    r.character = '?';
    r.possible = 0;
    const ScaledProfile p = CutOut(wave, r.place, r.strength);
    const std::int32_t least = StepsOnProfile(6, r.strength);
    ASSERT_TRUE(KeepsToItsRule(p, '1', *none.set.floors, 0, least)) << c.name;
    ASSERT_TRUE(NoOtherKeepsToItsRule(p, '1', *none.set.floors, least)) << c.name;
    TemplateCheck(wave, record, none.set);
    EXPECT_EQ(record.characters[0].character, c.named) << c.name;
    EXPECT_EQ(record.rejects, c.named == '?' ? 1 : 0) << c.name;
  }
}

TEST(SlotRuleCheck, ARivalsEdgesMustStandAboveTheNoise) {
  // An "8" profile at a low signal: the amount symbol's rule wants a rise at slot 3 and a fall at
  // slot 4, where the "8" has only the noise's ripples (5 % of the strongest pulse, below the
  // amount symbol's floors). Taken for edges, they would make the amount symbol a rival; below
  // the detector's significance level they are no edges.
  // A wide head merges the rises at slots 0 and 1 into one pulse, and the falls at 6 and 7.
  const std::vector<Pulse> eight = {{0, 1000, 6}, {1, 700, 6}, {2, -1000}, {3, 50, 1.5}, {4, -50, 1.5},
                                    {5, 1000}, {6, -600, 6}, {7, -800, 6}};
  const ScaledProfile p = Built(eight);
  const PulseFloors& floors = *CheckedInTemplates().floors;
  ASSERT_TRUE(KeepsToItsRule(p, '8', floors));
  ASSERT_TRUE(PulsesKeepToTheirSlots(p, 'A'));
  EXPECT_TRUE(RequiredPulsesStand(p, 'A', floors, 0));
  EXPECT_FALSE(NoOtherKeepsToItsRule(p, '8', floors, 0));
  EXPECT_FALSE(RequiredPulsesStand(p, 'A', floors, 100));
  EXPECT_TRUE(NoOtherKeepsToItsRule(p, '8', floors, 100));
}

}  // namespace
}  // namespace revavu
