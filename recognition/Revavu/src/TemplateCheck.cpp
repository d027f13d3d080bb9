#include "TemplateCheck.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "E13BDrawing/E13BDrawing.h"
#include "E13BDrawing/PrintLimits.h"
#include "E13BTemplates.h"

namespace revavu {

namespace {

constexpr int kCutOutSamples = 112 + 10;
constexpr std::int32_t kNoMatch = 5002;
constexpr std::int32_t kRejectLimit = 5000;
constexpr std::int32_t kShapeLimit = 16 * 1800;
constexpr int kShifts[] = {1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6};

// The best template of the profile at a shift: the first scoring below 1,000, else the lowest
// within its limit; with none, the lowest-scoring template is remembered as a second choice.
struct Best {
  int index = -1;
  std::int32_t score = kNoMatch;
  int remembered = -1;
};

Best BestTemplate(const ScaledProfile& p, int shift, std::span<const ProfileTemplate, kTemplates> t,
                  std::span<const std::int32_t, kTemplates> limits) {
  int lowest = -1;
  std::int32_t lowestScore = INT32_MAX;
  for (int k = 0; k < kTemplates; ++k) {
    const auto u = static_cast<std::size_t>(k);
    const std::int32_t s = kvxrecog::e13b::EnvelopeDistance(p, shift, t[u], limits[u]);
    if (s < 1000) return {k, s, -1};
    if (s < lowestScore) {
      lowest = k;
      lowestScore = s;
    }
  }
  if (lowestScore <= limits[static_cast<std::size_t>(lowest)]) return {lowest, lowestScore, -1};
  return {-1, lowestScore, lowest};
}

// Print taken a quarter past its edge and skew limits, which a reader must reject rather than
// name as another character.
constexpr double kPastLimit = 1.25;

// A profile's points per grid column of the printed character: a column is 52 engine distance
// units, a conditioned sample kScale / 512 of them, and the cut-out keeps the sample pitch.
constexpr double kPointsPerColumn = 52.0 * 512 / kScale;

// A rise a column before a window's first peak (within kEdgeReach points), of at least the
// significance level and a kLostEdgeShare-th of that peak, is the character's own first edge.
constexpr int kEdgeReach = 4;
constexpr int kSignificance = 6;
constexpr int kLostEdgeShare = 5;
// A rise before a window's first peak that falls back by more than the detector's confirming drop
// is an edge of the print when it reaches this level, though under the significance level: good
// print's stray ink in a clear place gives under 4 steps, and a character's first edge printed
// faint past the signal limit (a "6"'s slot-0 rise, weaker than its slot-2 one) gives 5 or more.
// A worn head's noise may reach it too; the window then turns a reject, never another name. The
// noise's spikes are not taken: such an edge holds half its height over kFaintRiseWidth samples
// (a head's edge pulse spans six or more at half its height; a spike of the noise one or two).
constexpr int kFaintRise = 5;
constexpr int kFaintRiseWidth = 3;
// The peak detector confirms a peak when the waveform has fallen back from it by more than this.
constexpr int kConfirmingDrop = 3;

// A required edge below its floor still counts when it reaches kWeakPulseLeast thousandths of the
// strongest pulse (the conditioned waveform's noise reaches about 3 % of a character's strongest
// pulse), the character's rule sets no least size on it, and no other character's required
// edges are all in view.
constexpr int kWeakPulseLeast = 40;

// A pulse of at least this many thousandths of the strongest is an edge of the character, which
// its slot rule must allow; the last slot an edge may lie on.
constexpr int kStrayShare = 150;
// An extreme is a pulse only when it stands out of the profile around it by the peak detector's
// confirming drop (more than 3 steps beside a nominal edge of 50, in thousandths of the strongest
// pulse): the waveform's noise makes ripples on a pulse's flanks, which are no edges.
constexpr int kStandOut = 60;
constexpr int kLastSlot = 7;

// A character the reading's naming already put on its slots may have its pulses a little further
// from them: a wide read gap spreads a rise and the fall beside it, and each pulls the other's
// top away (points, about a sixth of a column).
constexpr int kNamedSlack = 2;

// How far good print may put an edge from its slot, seen from the character's first edge (points):
// each of the two edges' average place within its tolerance, the skew across half the
// character's height (an edge of a short stroke against the full-height first one), and the
// share of an edge that may stray past the average tolerance. 1 point is kScale / 512 distance
// units of 0.00025 inch.
int PrintReach() {
  static const int reach = [] {
    const e13b::PrintLimits& l = e13b::kPrintLimits;
    constexpr double kPi = 3.14159265358979323846;
    const double inch = 2 * l.averageEdgeInch + std::tan(l.skewDegrees * kPi / 180) * e13b::kHeightInch / 2 +
                        l.irregularShare * (l.irregularEdgeInch - l.averageEdgeInch);
    constexpr double kInchPerPoint = 0.125 / 500 * kScale / 512;
    return static_cast<int>(std::lround(inch / kInchPerPoint));
  }();
  return reach;
}

// How far print a quarter past the edge and skew limits may put an edge from its slot (points),
// reckoned as PrintReach is. Such print must give a reject, never another character.
int PastLimitReach(int slot) {
  static const int reach = [] {
    const e13b::PrintLimits l = e13b::Within(kPastLimit);
    constexpr double kPi = 3.14159265358979323846;
    const double inch = 2 * l.averageEdgeInch + std::tan(l.skewDegrees * kPi / 180) * e13b::kHeightInch / 2 +
                        l.irregularShare * (l.irregularEdgeInch - l.averageEdgeInch);
    constexpr double kInchPerPoint = 0.125 / 500 * kScale / 512;
    return static_cast<int>(std::lround(inch / kInchPerPoint));
  }();
  return reach + slot / 2;
}

// The widest void good print may have (a double-wide stroke's), in points: the fall and the rise
// of a void lie no further apart.
int VoidReach() {
  static const int reach = [] {
    constexpr double kInchPerPoint = 0.125 / 500 * kScale / 512;
    return static_cast<int>(std::lround(e13b::kPrintLimits.doubleWideVoidInch / kInchPerPoint));
  }();
  return reach;
}
// Voids a character may show (one in each of a symbol's split bars).
constexpr int kVoidsBorne = 2;

// Speed wander moves the later edges further from their places: the search around a slot widens
// with it.
int SlotReach(int slot) { return PrintReach() + slot / 2; }

// A profile's strongest pulse (magnitude) and its character's first (rising) pulse: the first
// point of a tenth of the strongest, climbed to its top.
struct Anchor {
  std::int32_t strongest;
  int first;
};
// `least`: a pulse smaller than this (a bump of the noise before the character, on which the
// window began) is not the first rise.
Anchor StrongestAndFirst(const ScaledProfile& p, std::int32_t least = 0) {
  const auto at = [&](int i) { return p.points[static_cast<std::size_t>(i)]; };
  const int n = static_cast<int>(p.points.size());
  std::int32_t strongest = 0;
  for (int i = 0; i < n; ++i) strongest = std::max(strongest, std::abs(at(i)));
  int first = kvxrecog::e13b::kScaledLead;
  while (first < n && (at(first) * 10 < strongest || at(first) < least)) ++first;
  // Climbed to the top of the first pulse: ripples of the noise on its flank, which fall back less
  // than a pulse stands out, are passed over.
  int top = first;
  for (int i = first; i < n; ++i) {
    if (at(i) >= at(top)) top = i;
    if (std::int64_t{at(top) - at(i)} * 1000 >= std::int64_t{kStandOut} * strongest) break;
  }
  return {strongest, top};
}

// The edges whose least size the classifier's character rules fix (the "0"'s fourth pulse a third
// of its strongest, the "6"'s third a good part of its first, the "7"'s fall at slot 3 and the
// "9"'s at slot 2 a share of the strongest, every pulse of the dash two fifths of the strongest):
// such an edge below its floor breaks the character's rule, however well the rest matches.
bool HasLeastSize(char label, int slot) {
  switch (label) {
    case '0':
    case '6':
    case 'D':
      return true;
    case '7':
      return slot == 3;
    case '9':
      return slot == 2;
    default:
      return false;
  }
}

// How far the extreme at point i stands out of the profile around it: the least of its drops, on
// either side, to the lowest point before the profile climbs past it again (or ends).
std::int32_t Prominence(const ScaledProfile& p, int i) {
  const auto n = static_cast<int>(p.points.size());
  const std::int32_t sign = p.points[static_cast<std::size_t>(i)] < 0 ? -1 : 1;
  const auto at = [&](int j) { return sign * p.points[static_cast<std::size_t>(j)]; };
  const std::int32_t top = at(i);
  std::int32_t drop = top;
  for (const int step : {-1, 1}) {
    std::int32_t low = top;
    for (int j = i + step; j >= 0 && j < n && at(j) <= top; j += step) low = std::min(low, at(j));
    drop = std::min(drop, top - low);
  }
  return drop;
}

}  // namespace

bool PulsesKeepToTheirSlots(const ScaledProfile& p, char label, int slack, std::int32_t least) {
  const e13b::SlotRule* rule = e13b::RuleOf(label);
  if (rule == nullptr) return false;
  const auto at = [&](int i) { return p.points[static_cast<std::size_t>(i)]; };
  const int n = static_cast<int>(p.points.size());
  const auto [strongest, first] = StrongestAndFirst(p, least);
  if (strongest == 0 || first >= n) return false;
  const auto near = [first = first, slack](int i, int slot) {
    return std::abs(i - (first + slot * kPointsPerColumn)) <= SlotReach(slot) + slack;
  };
  const int last = std::min(n - 1, first + static_cast<int>(kLastSlot * kPointsPerColumn) + SlotReach(kLastSlot));
  // The strong pulses on no slot of the character, in order.
  struct Stray {
    int at;
    std::int32_t value;
  };
  std::array<Stray, kvxrecog::e13b::kScaledPoints> found{};
  std::size_t count = 0;
  // Falls that stand out of the profile but not by the significance level: no edges of their own,
  // but a rise just after one may be the ink a void gives back.
  std::array<Stray, kvxrecog::e13b::kScaledPoints> faint{};
  std::size_t faintCount = 0;
  for (int i = first + 1; i < last; ++i) {
    const std::int32_t v = at(i);
    if (std::int64_t{std::abs(v)} * 1000 < std::int64_t{kStrayShare} * strongest) continue;
    const bool peak = v > 0 ? v >= at(i - 1) && v > at(i + 1) : v <= at(i - 1) && v < at(i + 1);
    if (!peak) continue;
    const std::int32_t standing = Prominence(p, i);
    if (std::int64_t{standing} * 1000 < std::int64_t{kStandOut} * strongest) continue;
    // The first rise's own slot, or a slot the character may have an edge of this sign on.
    bool allowed = v > 0 && near(i, 0);
    for (const int a : rule->allowed) {
      if (a != 0 && (a > 0) == (v > 0) && near(i, std::abs(a))) allowed = true;
    }
    if (allowed) continue;
    if (standing >= least) {
      found[count++] = Stray{i, v};
    } else if (v < 0) {
      faint[faintCount++] = Stray{i, v};
    }
  }
  // A fall and the rise just after it, closer than the widest void good print may have and of
  // about one size, take ink away and give the same back: a void within a stroke (a hairline may
  // split a bar over its whole height). Up to kVoidsBorne of them are borne.
  std::array<bool, kvxrecog::e13b::kScaledPoints> isVoid{};
  int voids = 0;
  for (std::size_t k = 0; k + 1 < count; ++k) {
    const Stray& fall = found[k];
    const Stray& rise = found[k + 1];
    if (isVoid[k] || fall.value >= 0 || rise.value <= 0 || rise.at - fall.at > VoidReach()) continue;
    if (2 * std::min(-fall.value, rise.value) < std::max(-fall.value, rise.value)) continue;
    isVoid[k] = isVoid[k + 1] = true;
    ++voids;
  }
  // Two strays of one sign and one height with no more than a ripple between them (the profile
  // never moves away from them by a pulse's stand-out) are the two ends of one flat top, which the
  // waveform's integer steps split: when one of them is a void's, so is the other.
  const auto twins = [&, strongest = strongest](std::size_t k) {
    const Stray& a = found[k];
    const Stray& b = found[k + 1];
    if (a.value != b.value) return false;
    const std::int32_t sign = a.value < 0 ? -1 : 1;
    std::int32_t low = sign * a.value;
    for (int i = a.at + 1; i < b.at; ++i) low = std::min(low, sign * at(i));
    return std::int64_t{sign * a.value - low} * 1000 < std::int64_t{kStandOut} * strongest;
  };
  const auto spread = [&] {
    for (std::size_t k = 0; k + 1 < count; ++k) {
      if (isVoid[k] != isVoid[k + 1] && twins(k)) isVoid[k] = isVoid[k + 1] = true;
    }
    for (std::size_t k = count; k-- > 1;) {
      if (isVoid[k] != isVoid[k - 1] && twins(k - 1)) isVoid[k] = isVoid[k - 1] = true;
    }
  };
  spread();
  // A stray rise left over whose void's fall was too faint to count as an edge: a hairline in a
  // weak bar takes away less ink above the rest level than it gives back in the bar's middle. The
  // same reach and the same likeness of size make it a void.
  for (std::size_t k = 0; k < count; ++k) {
    const Stray& rise = found[k];
    if (isVoid[k] || rise.value <= 0) continue;
    for (std::size_t f = 0; f < faintCount; ++f) {
      const Stray& fall = faint[f];
      if (fall.at >= rise.at || rise.at - fall.at > VoidReach()) continue;
      if (k > 0 && found[k - 1].at > fall.at) continue;  // an edge of its own lies between them
      if (2 * std::min(-fall.value, rise.value) < std::max(-fall.value, rise.value)) continue;
      isVoid[k] = true;
      ++voids;
      break;
    }
  }
  spread();
  if (voids > kVoidsBorne) return false;
  // Stray rises and falls per slot (bit 0 a rise, bit 1 a fall).
  std::array<int, kLastSlot + 2> strays{};
  for (std::size_t k = 0; k < count; ++k) {
    if (isVoid[k]) continue;
    const auto slot = static_cast<std::size_t>(
        std::clamp(static_cast<int>(std::lround((found[k].at - first) / kPointsPerColumn)), 0, kLastSlot + 1));
    strays[slot] |= found[k].value > 0 ? 1 : 2;
  }
  // A stray rise or fall alone is an ink change the character does not have. A rise and a fall
  // within one slot add ink and take it away again (a thin, slanted stroke end): one such pair
  // is borne.
  int pairs = 0;
  for (const int s : strays) {
    if (s == 1 || s == 2) return false;
    pairs += s == 3;
  }
  return pairs <= 1;
}

std::array<int, kPulseSlots> RequiredPulseShares(const ScaledProfile& p, char label, std::int32_t least) {
  std::array<int, kPulseSlots> shares;
  shares.fill(-1);
  const e13b::SlotRule* rule = e13b::RuleOf(label);
  if (rule == nullptr) return shares;
  const auto at = [&](int i) { return p.points[static_cast<std::size_t>(i)]; };
  const int n = static_cast<int>(p.points.size());
  const auto [strongest, first] = StrongestAndFirst(p, least);
  for (const int slot : rule->required) {
    if (slot <= 0 || slot >= kPulseSlots) continue;
    // The rule's allowed slots give each required edge its sign: a rise where ink begins.
    int sign = 0;
    for (const int allowed : rule->allowed) {
      if (std::abs(allowed) == slot) sign = allowed > 0 ? 1 : -1;
    }
    const auto s = static_cast<std::size_t>(slot);
    shares[s] = 0;
    if (strongest == 0 || first >= n || sign == 0) continue;
    const double centre = first + slot * kPointsPerColumn;
    const int reach = SlotReach(slot);
    // The edge's top within the reach: a point at the reach's end where the profile climbs on
    // past it is the flank of the next slot's pulse.
    const int from = std::max(0, static_cast<int>(centre) - reach);
    const int to = std::min(n - 1, static_cast<int>(centre) + reach);
    std::int32_t found = 0;
    for (int i = from; i <= to; ++i) {
      if (i == from && i > 0 && sign * at(i - 1) > sign * at(i)) continue;
      if (i == to && i + 1 < n && sign * at(i + 1) > sign * at(i)) continue;
      found = std::max(found, sign * at(i));
    }
    shares[s] = static_cast<int>(std::int64_t{found} * 1000 / strongest);
  }
  return shares;
}

bool RequiredEdgesClearOfNeighbours(const ScaledProfile& p, char label, std::int32_t least) {
  const e13b::SlotRule* rule = e13b::RuleOf(label);
  if (rule == nullptr) return false;
  const auto at = [&](int i) { return p.points[static_cast<std::size_t>(i)]; };
  const int n = static_cast<int>(p.points.size());
  const auto [strongest, first] = StrongestAndFirst(p, least);
  if (strongest == 0 || first >= n) return false;
  for (const int slot : rule->required) {
    if (slot <= 0 || slot >= kPulseSlots) continue;
    int sign = 0;
    for (const int allowed : rule->allowed) {
      if (std::abs(allowed) == slot) sign = allowed > 0 ? 1 : -1;
    }
    if (sign == 0) continue;
    // The edge's top within its slot's reach, found as RequiredPulseShares finds it.
    const double centre = first + slot * kPointsPerColumn;
    const int reach = SlotReach(slot);
    const int from = std::max(0, static_cast<int>(centre) - reach);
    const int to = std::min(n - 1, static_cast<int>(centre) + reach);
    int top = -1;
    for (int i = from; i <= to; ++i) {
      if (i == from && i > 0 && sign * at(i - 1) > sign * at(i)) continue;
      if (i == to && i + 1 < n && sign * at(i + 1) > sign * at(i)) continue;
      if (sign * at(i) > 0 && (top < 0 || sign * at(i) > sign * at(top))) top = i;
    }
    if (top < 0) continue;  // no edge at all: RequiredPulsesStand's to judge
    // The neighbouring slot on the side the edge lies toward, and how near its edges may come.
    const double off = top - centre;
    const int neighbour = off > 0 ? slot + 1 : slot - 1;
    if (std::abs(off) >= kPointsPerColumn - PastLimitReach(neighbour)) return false;
  }
  return true;
}

bool ShowsRequiredPulses(const ScaledProfile& p, char label, const PulseFloors& floors) {
  const std::size_t t = std::string_view(kTemplateLabels).find(label);
  if (t == std::string_view::npos || e13b::RuleOf(label) == nullptr) return false;
  const std::array<int, kPulseSlots> shares = RequiredPulseShares(p, label);
  for (std::size_t s = 0; s < shares.size(); ++s) {
    if (shares[s] >= 0 && shares[s] < floors[t][s]) return false;
  }
  return true;
}

bool RequiredPulsesStand(const ScaledProfile& p, char label, const PulseFloors& floors, std::int32_t least) {
  const std::size_t t = std::string_view(kTemplateLabels).find(label);
  if (t == std::string_view::npos || e13b::RuleOf(label) == nullptr) return false;
  const std::array<int, kPulseSlots> shares = RequiredPulseShares(p, label, least);
  const std::int64_t strongest = StrongestAndFirst(p).strongest;
  // Each edge below its floor must still stand above the waveform's noise (a share of the
  // strongest pulse, and `least`), and be one whose least size the character's rule leaves open.
  for (std::size_t s = 0; s < shares.size(); ++s) {
    if (shares[s] < 0 || shares[s] >= floors[t][s]) continue;
    if (shares[s] < kWeakPulseLeast || shares[s] * strongest < std::int64_t{least} * 1000 ||
        HasLeastSize(label, static_cast<int>(s))) {
      return false;
    }
  }
  return true;
}

bool WeakPulsesStandAlone(const ScaledProfile& p, char label, const PulseFloors& floors) {
  return RequiredPulsesStand(p, label, floors) && NoOtherShowsItsPulses(p, label, floors) &&
         PulsesKeepToTheirSlots(p, label);
}

bool KeepsToItsRule(const ScaledProfile& p, char label, const PulseFloors& floors, int slack, std::int32_t least) {
  return RequiredPulsesStand(p, label, floors, least) && PulsesKeepToTheirSlots(p, label, slack, least);
}

bool NoOtherKeepsToItsRule(const ScaledProfile& p, char label, const PulseFloors& floors, std::int32_t least) {
  for (const char other : std::string_view(kTemplateLabels)) {
    if (other != label && KeepsToItsRule(p, other, floors, 0, least)) return false;
  }
  return true;
}

bool NoOtherShowsItsPulses(const ScaledProfile& p, char label, const PulseFloors& floors) {
  for (const char other : std::string_view(kTemplateLabels)) {
    if (other != label && ShowsRequiredPulses(p, other, floors)) return false;
  }
  return true;
}

bool ShowsRequiredPulses(const ScaledProfile& p, char label) {
  return ShowsRequiredPulses(p, label, *CheckedInTemplates().floors);
}

const TemplateSet& CheckedInTemplates() {
  static const TemplateSet set{&kE13BTemplates, &kE13BTemplateLimits, &kE13BPulseFloors};
  return set;
}

std::int32_t StepsOnProfile(int steps, int strength) {
  if (strength <= 0) return 0;
  const auto factor = static_cast<std::int64_t>(std::trunc(216.0 / strength * 256.0));
  return static_cast<std::int32_t>((std::int64_t{steps} * 16 * factor) >> 8);
}

ScaledProfile CutOut(std::span<const std::int8_t> conditioned, std::int32_t place, int strength) {
  ScaledProfile p;
  if (strength <= 0 || conditioned.empty()) return p;
  const auto n = static_cast<std::int32_t>(conditioned.size());
  auto at = [&](std::int32_t i) { return i >= 0 && i < n ? static_cast<int>(conditioned[static_cast<std::size_t>(i)]) : 0; };
  std::int32_t start = std::clamp(place - 7, 0, n - 1);
  for (int back = 0; back < 15 && start > 0; ++back) {
    if (at(start) <= 12 && at(start - 1) >= at(start) - 2) break;
    --start;
  }
  // The templates' pitch is 955.34 input samples per 955.3: a linear re-interpolation that moves
  // the last points by a few hundredths of a sample.
  const double factor = std::trunc(216.0 / strength * 256.0);
  for (int i = 0; i < kCutOutSamples && kvxrecog::e13b::kScaledLead + i < kvxrecog::e13b::kScaledPoints; ++i) {
    const double pos = i * 9553.0 / 9553.4;
    const auto e = static_cast<std::int32_t>(pos);
    const double v = at(start + e) + (pos - e) * (at(start + e + 1) - at(start + e));
    const auto sample = static_cast<std::int32_t>(std::lround(v * 16));
    p.points[static_cast<std::size_t>(kvxrecog::e13b::kScaledLead + i)] =
        static_cast<std::int32_t>((sample * static_cast<std::int64_t>(factor)) >> 8);
  }
  p.outcome = ScaledProfile::Outcome::kProfile;
  return p;
}

Verdict CheckCharacter(const ScaledProfile& p, std::span<const ProfileTemplate, kTemplates> templates,
                       std::span<const std::int32_t, kTemplates> limits) {
  Verdict verdict;
  int shift = 0;
  Best chosen = BestTemplate(p, 0, templates, limits);
  if (chosen.index < 0) {
    std::array<Best, std::size(kShifts)> atShift;
    bool taken = false;
    for (std::size_t s = 0; s < std::size(kShifts) && !taken; ++s) {
      atShift[s] = BestTemplate(p, kShifts[s], templates, limits);
      if (atShift[s].index >= 0 && atShift[s].score < 100) {
        chosen = atShift[s];
        shift = kShifts[s];
        taken = true;
      }
    }
    // The lowest-scoring shift; its remembered template is the second choice, and a pick
    // without a template is passed over for the next lowest.
    for (std::size_t pick = 0; !taken && pick <= std::size(kShifts); ++pick) {
      std::size_t lowest = std::size(kShifts);
      for (std::size_t s = 0; s < std::size(kShifts); ++s) {
        if (atShift[s].score < kNoMatch + 1 &&
            (lowest == std::size(kShifts) || atShift[s].score < atShift[lowest].score)) {
          lowest = s;
        }
      }
      if (lowest == std::size(kShifts)) break;
      if (pick == 0 && atShift[lowest].remembered >= 0) {
        verdict.second = kTemplateLabels[atShift[lowest].remembered];
      }
      if (atShift[lowest].index < 0) {
        atShift[lowest].score = kNoMatch + 1;  // excluded
        continue;
      }
      chosen = atShift[lowest];
      shift = kShifts[lowest];
      taken = true;
    }
    if (!taken) return verdict;
  }
  const ProfileTemplate& t = templates[static_cast<std::size_t>(chosen.index)];
  std::int32_t envelope = chosen.score;
  std::int32_t shape = kvxrecog::e13b::ShapeDistance(p, shift, t);
  if (shape > 1800 / 2) {
    const kvxrecog::e13b::ShapeShift least = kvxrecog::e13b::LeastShapeShift(p, t, shift, shape);
    if (least.shift != shift) {
      shape = least.distance;
      envelope = kvxrecog::e13b::EnvelopeDistance(p, least.shift, t,
                                                  limits[static_cast<std::size_t>(chosen.index)]);
    }
  }
  if (envelope <= kRejectLimit && shape <= kShapeLimit) {
    verdict.label = kTemplateLabels[chosen.index];
  } else {
    verdict.refused = kTemplateLabels[chosen.index];
  }
  return verdict;
}

namespace {

// Whether character `rival` requires an edge (a rise or a fall on a slot past the first) that
// character `named` has none of.
bool RequiresAnEdgeBeyond(char rival, char named) {
  const e13b::SlotRule* r = e13b::RuleOf(rival);
  const e13b::SlotRule* n = e13b::RuleOf(named);
  if (r == nullptr || n == nullptr) return false;
  for (const int slot : r->required) {
    if (slot <= 0) continue;
    int edge = 0;
    for (const int a : r->allowed)
      if (std::abs(a) == slot) edge = a;
    if (edge == 0) continue;
    bool has = false;
    for (const int a : n->allowed) has = has || a == edge;
    if (!has) return true;
  }
  return false;
}

}  // namespace

void ApplyVerdict(const Verdict& v, Character& c, CharacterRecord& record) {
  const char before = c.character;
  char now = v.label;
  // A read character the templates do not confirm stays when no other character was in view.
  if (before != '?' && now == '?') {
    c.templateMark = 75;
    if (v.second == '*' || v.second == before) now = before;
  }
  if (before != now) c.templateMark = 75;
  if (before == '?' && now != '?') --record.rejects;
  if (before != '?' && now == '?') {
    c.templateMark = 0;
    ++record.rejects;
  }
  c.character = now;
}

bool LostItsFirstEdge(std::span<const std::int8_t> conditioned, std::int32_t place) {
  const auto n = static_cast<std::int32_t>(conditioned.size());
  auto at = [&](std::int32_t i) { return i >= 0 && i < n ? static_cast<int>(conditioned[static_cast<std::size_t>(i)]) : 0; };
  // The window's first peak lies on the sample before its place.
  const std::int32_t peak = place - 1;
  const int first = at(peak);
  if (first <= 0) return false;
  const auto column = static_cast<std::int32_t>(std::lround(kPointsPerColumn));
  int rise = 0;
  std::int32_t top = 0;
  for (std::int32_t i = peak - column - kEdgeReach; i <= peak - column + kEdgeReach; ++i) {
    if (at(i) > rise) {
      rise = at(i);
      top = i;
    }
  }
  if (rise < kSignificance || rise * kLostEdgeShare < first) return false;
  // An edge of its own: the waveform falls back from it by the detector's confirming drop before
  // the window's first peak. A rise that climbs on into that peak is the peak's own flank, which
  // a wide head spreads over most of a column.
  int low = rise;
  for (std::int32_t i = top + 1; i < peak; ++i) low = std::min(low, at(i));
  return rise - low > kConfirmingDrop;
}

bool InkBeforeItsWindow(std::span<const std::int8_t> conditioned, std::int32_t previousPlace, char previousName,
                        std::int32_t place) {
  const auto n = static_cast<std::int32_t>(conditioned.size());
  auto at = [&](std::int32_t i) { return i >= 0 && i < n ? static_cast<int>(conditioned[static_cast<std::size_t>(i)]) : 0; };
  const std::int32_t peak = place - 1;
  const int first = at(peak);
  if (first <= 0) return false;
  // The previous character's ink ends at its last edge: the last slot its rule allows one on (the
  // widest character's for a reject), as far past it as print a quarter past the limits may put it.
  int lastSlot = kLastSlot;
  if (const e13b::SlotRule* rule = e13b::RuleOf(previousName)) {
    lastSlot = 0;
    for (const int a : rule->allowed) lastSlot = std::max(lastSlot, std::abs(a));
  }
  const auto previousEnd = static_cast<std::int32_t>(
      std::lround(previousPlace - 1 + lastSlot * kPointsPerColumn + PastLimitReach(lastSlot)));
  // Up to where LostItsFirstEdge looks (a column before the first peak, less its reach), and no
  // further back than this character's own width.
  const auto column = static_cast<std::int32_t>(std::lround(kPointsPerColumn));
  const std::int32_t from = std::max(previousEnd + 1, peak - (kLastSlot - 1) * column);
  const std::int32_t to = peak - column + kEdgeReach;
  for (std::int32_t i = from; i < to; ++i) {
    const int v = at(i);
    if (v < kFaintRise || v * kLostEdgeShare < first || v < at(i - 1) || v <= at(i + 1)) continue;
    // Under the significance level only an edge as wide as the head draws one counts: a spike of
    // the noise a sample or two wide does not hold half its height over kFaintRiseWidth samples.
    if (v < kSignificance) {
      std::int32_t left = i, right = i;
      while (2 * at(left - 1) >= v && i - left < kFaintRiseWidth) --left;
      while (2 * at(right + 1) >= v && right - i < kFaintRiseWidth) ++right;
      if (right - left + 1 < kFaintRiseWidth) continue;
    }
    // A rise of its own: the waveform falls back from it by the detector's confirming drop before
    // the window's first peak.
    int low = v;
    for (std::int32_t j = i + 1; j < peak; ++j) low = std::min(low, at(j));
    if (v - low > kConfirmingDrop) return true;
  }
  return false;
}

namespace {

void MakeReject(Character& c, CharacterRecord& record) {
  c.character = '?';
  c.templateMark = 0;
  ++record.rejects;
}

// A name stands only when the profile keeps to that character's slot rule, or no rival keeps to
// its own: another hand's "7"s were named "6" (the "6" rule reads amplitudes and the slot-2
// distance only) while their pulses keep to the "7"'s rule and break the "6"'s (no rise at
// slot 5). Where the window's peaks leave other characters possible, those are the rivals; where
// they leave the name alone, every other character is: the peaks' verdict rests on the sizes of
// edges near the detector's thresholds, which another speed setting moves (another hand's "5"
// read at 3999 left only "4" possible while its pulses keep to the "5"'s rule and break the
// "4"'s). Such a character becomes a reject; the reading and the pulses disagree. True when it
// did.
bool RejectNameOthersKeep(std::span<const std::int8_t> conditioned, Character& c,
                          CharacterRecord& record, const TemplateSet& set) {
  const ScaledProfile profile = CutOut(conditioned, c.place, c.strength);
  const std::int32_t least = StepsOnProfile(kSignificance, c.strength);
  if (profile.outcome != ScaledProfile::Outcome::kProfile ||
      KeepsToItsRule(profile, c.character, *set.floors, kNamedSlack, least))
    return false;
  const bool alone = (c.possible & (c.possible - 1)) == 0;
  for (const char other : std::string_view(kTemplateLabels)) {
    if (other == c.character || (!alone && !kvxrecog::IsPossible(c.possible, other))) continue;
    if (!KeepsToItsRule(profile, other, *set.floors, 0, least)) continue;
    MakeReject(c, record);
    return true;
  }
  return false;
}

// The envelopes pass over a profile's steep points, so a missing pulse costs a shape little:
// a character the templates name anew must show the pulses that character cannot be without.
void RefuseNewNameWithoutItsPulses(const ScaledProfile& profile, char before, const TemplateSet& set,
                                   Verdict& verdict) {
  if (verdict.label != '?' && verdict.label != before &&
      !ShowsRequiredPulses(profile, verdict.label, *set.floors) &&
      !WeakPulsesStandAlone(profile, verdict.label, *set.floors)) {
    verdict.label = '?';
  }
}

// A "2" or "5" the first reading named from its peaks, which the templates do not confirm, is
// still that character when its profile keeps to the character's slot rules (every required
// pulse at its floor or, where the rule sets no least size, above the noise; no strong pulse
// off its slots): the envelopes are learnt from the outlines the project draws, and another
// printer's proportions leave them; the rules hold for every printer. It keeps its character
// with the mark of a character the templates did not confirm. Where the templates name no
// character the reading's naming stands alone; where they name another, that one must not show
// all its own pulses.
void KeepRuleKeptTwoOrFive(const ScaledProfile& profile, char before, const TemplateSet& set,
                           std::int32_t least, Verdict& verdict) {
  if (verdict.label != before && (before == '2' || before == '5') &&
      RequiredPulsesStand(profile, before, *set.floors, least) &&
      PulsesKeepToTheirSlots(profile, before, kNamedSlack, least) &&
      (verdict.label == '?' || NoOtherShowsItsPulses(profile, before, *set.floors))) {
    verdict = Verdict{'?', '*', '?'};
  }
}

// A reject the best template held but refused on shape is that character when its pulses
// single it out: all its required edges at their floors, no other character's, and no strong
// pulse where the character has no edge.
void NameRefusedBySinglePulses(const ScaledProfile& profile, char before, const TemplateSet& set,
                               std::int32_t least, Verdict& verdict) {
  if (before == '?' && verdict.label == '?' && verdict.refused != '?' &&
      ShowsRequiredPulses(profile, verdict.refused, *set.floors) &&
      NoOtherShowsItsPulses(profile, verdict.refused, *set.floors) &&
      PulsesKeepToTheirSlots(profile, verdict.refused, 0, least)) {
    verdict.label = verdict.refused;
  }
}

// A name its window's peaks ruled out stands when the profile shows every edge that character
// must have and no other character keeps to its rule there: a spot of stray ink, which good
// print may carry, adds a pulse the character has no slot for, but takes no edge away. Its
// edges must lie clear of the neighbouring slots, for the peaks speak against it. A name the
// peaks ruled out that does not come back stays a reject: the reading named one character and
// the pulses would name another, and a reader that is unsure rejects.
void RestoreRuledOutName(const ScaledProfile& profile, char ruledOut, const TemplateSet& set,
                         std::int32_t least, Verdict& verdict) {
  if (ruledOut != '?' && verdict.label == '?' &&
      RequiredPulsesStand(profile, ruledOut, *set.floors, least) &&
      NoOtherKeepsToItsRule(profile, ruledOut, *set.floors, least) &&
      RequiredEdgesClearOfNeighbours(profile, ruledOut, least)) {
    verdict.label = ruledOut;
  }
}

// A reject no template names is the one character whose rules both its window's peaks and its
// profile's pulses keep to: the envelopes know the proportions of the outlines they were learnt
// from, the rules those of every printer.
void NameByRulesAlone(const ScaledProfile& profile, const Character& c, const TemplateSet& set,
                      std::int32_t least, Verdict& verdict) {
  char only = '?';
  int keeping = 0;
  for (const char label : std::string_view(kTemplateLabels)) {
    // Peaks that fit no character at all (a void or a spot among them) rule none out.
    if ((c.possible == 0 || kvxrecog::IsPossible(c.possible, label)) &&
        KeepsToItsRule(profile, label, *set.floors, 0, least)) {
      only = label;
      ++keeping;
    }
  }
  // Where the peaks fit no character, the pulses alone name it: each edge must then lie
  // clear of the neighbouring slots (a "7" spread past the edge limit keeps the "1"'s rule).
  // Where they leave another character too, that one must not show every edge it requires
  // when one of them is an edge the named character has none of: the peaks and the edges
  // then speak for both, and only a pulse off the other's slots (a spot or an edge spread
  // past the limits may make one) would tell them apart. (A "9"'s edges are all an "8"'s own
  // and say nothing against an "8".)
  bool otherShows = false;
  for (const char label : std::string_view(kTemplateLabels)) {
    if (label != only && kvxrecog::IsPossible(c.possible, label) &&
        RequiresAnEdgeBeyond(label, only) && ShowsRequiredPulses(profile, label, *set.floors)) {
      otherShows = true;
    }
  }
  if (keeping == 1 && !otherShows && NoOtherKeepsToItsRule(profile, only, *set.floors, least) &&
      (c.possible != 0 || RequiredEdgesClearOfNeighbours(profile, only, least))) {
    verdict.label = only;
  }
}

}  // namespace

bool SlotsCountedPastAWeakRise(const ScaledProfile& p, std::int32_t least) {
  const int weak = StrongestAndFirst(p).first;
  const int strong = StrongestAndFirst(p, least).first;
  return strong - weak >= kPointsPerColumn - PrintReach();
}

namespace {

// The check of one character's profile: the templates' verdict, then what the slot rules say
// of it (each step above, in this order).
Verdict JudgeProfile(const ScaledProfile& profile, const Character& c, char before, char ruledOut,
                     const TemplateSet& set) {
  Verdict verdict = CheckCharacter(profile, *set.templates, *set.limits);
  // A pulse of the profile is an edge only when it stands out by the detector's significance
  // level: at half the nominal signal the waveform's noise alone lifts ripples past a share of
  // the strongest pulse.
  const std::int32_t least = StepsOnProfile(kSignificance, c.strength);
  RefuseNewNameWithoutItsPulses(profile, before, set, verdict);
  // The rules count slots from the first rise at the significance level. A rise under it a
  // column or more before is either a bump of the noise or the character's own first edge, too
  // weak beside the others (a "6" whose slot-0 rise is faint shows a "2"'s edges from its slot-2
  // rise on: +0 -1 +3 -4). Which one it is the signal's level and the speed setting decide, so
  // the slot rules name nothing here: only the templates, which see the whole profile.
  if (SlotsCountedPastAWeakRise(profile, least)) return verdict;
  KeepRuleKeptTwoOrFive(profile, before, set, least, verdict);
  NameRefusedBySinglePulses(profile, before, set, least, verdict);
  RestoreRuledOutName(profile, ruledOut, set, least, verdict);
  if (before == '?' && verdict.label == '?' && ruledOut == '?')
    NameByRulesAlone(profile, c, set, least, verdict);
  return verdict;
}

}  // namespace

void TemplateCheck(std::span<const std::int8_t> conditioned, CharacterRecord& record,
                   const TemplateSet& set) {
  int budget = kRejectBudget;
  const Character* previous = nullptr;
  char previousRead = '?';
  for (Character& c : record.view()) {
    c.templateMark = 255;
    // The previous character as this check left it, or as read when the check made it a reject.
    const bool afterInk =
        previous != nullptr &&
        InkBeforeItsWindow(conditioned, previous->place,
                           previous->character != '?' ? previous->character : previousRead, c.place);
    previous = &c;
    previousRead = c.character;
    // A character begun on its second edge, or on a later one, is no character the templates
    // could name either.
    if (LostItsFirstEdge(conditioned, c.place) || afterInk) {
      if (c.character != '?') MakeReject(c, record);
      --budget;  // a reject all the same
      continue;
    }
    // A name the window's own peaks rule out (an edge the character must have missing, or a strong
    // peak where it has none) is no reading: the character becomes a reject, which the check below
    // may still name from its pulses.
    const char ruledOut = c.character != '?' && !kvxrecog::IsPossible(c.possible, c.character) ? c.character : '?';
    if (ruledOut != '?') MakeReject(c, record);
    if (c.character != '?' && c.character != '2' && c.character != '5' && ruledOut == '?' &&
        RejectNameOthersKeep(conditioned, c, record, set)) {
      --budget;
      continue;
    }
    const char before = c.character;
    bool check = before == '2' || before == '5' || ruledOut != '?';
    if (before == '?' && ruledOut == '?') {
      check = budget > 0;
      --budget;  // a reject uses the budget whether it is checked or not
    }
    if (!check) continue;
    const ScaledProfile profile = CutOut(conditioned, c.place, c.strength);
    if (profile.outcome != ScaledProfile::Outcome::kProfile) continue;
    ApplyVerdict(JudgeProfile(profile, c, before, ruledOut, set), c, record);
  }
}

}  // namespace revavu
