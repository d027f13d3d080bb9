// The E-13B engine's template check of doubtful characters: every "2", every "5" and up to 25
// rejects are cut out of the conditioned waveform, scaled by their window's strength and compared
// with the envelopes of the fourteen characters, also at small shifts. The envelope and shape
// measures and the template layout are the recognition library's (SecondLook.h); the cut-out,
// the scaling, the limits, the verdict's rules and the pulse confirmation of a character the
// templates name anew are this engine's own.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "Revavu/Engine.h"
#include "KVXRecog/readers/SecondLook.h"

namespace revavu {

using kvxrecog::e13b::kTemplates;
using kvxrecog::e13b::ProfileTemplate;
using kvxrecog::e13b::ScaledProfile;

inline constexpr int kShiftMargin = 6;
inline constexpr int kRejectBudget = 25;
inline constexpr char kTemplateLabels[] = "0123456789AODT";

// The character whose first peak lies at conditioned place `place`, cut out from 7 samples
// before it (stepped back to where the waveform rests), re-interpolated to the templates' pitch,
// times 16, and scaled so that its window's strength becomes 216. The 6 points before the
// cut-out are 0. No profile (outcome kNoStart) when the strength is not positive.
ScaledProfile CutOut(std::span<const std::int8_t> conditioned, std::int32_t place, int strength);

// `steps` of the conditioned waveform on the profile of a window of the given strength (CutOut's
// scaling).
std::int32_t StepsOnProfile(int steps, int strength);

// What the comparison makes of a profile: a label ('?' when no template accepts it) and the
// second choice ('*' for none); the template that held the profile but was refused on its
// envelope or shape score ('?' for none).
struct Verdict {
  char label = '?';
  char second = '*';
  char refused = '?';
};
Verdict CheckCharacter(const ScaledProfile& profile,
                       std::span<const ProfileTemplate, kTemplates> templates,
                       std::span<const std::int32_t, kTemplates> limits);

// The least pulse a character must show at each edge it requires: for each template (in the
// order of kTemplateLabels) and each slot 0 to 7, thousandths of the profile's strongest pulse
// (0 where the character requires no edge). Learnt with the envelopes.
inline constexpr int kPulseSlots = 8;
using PulseFloors = std::array<std::array<std::int16_t, kPulseSlots>, kTemplates>;

// What the check compares with: the envelopes, their limits and the pulse floors.
struct TemplateSet {
  const std::array<ProfileTemplate, kTemplates>* templates;
  const std::array<std::int32_t, kTemplates>* limits;
  const PulseFloors* floors;
};
// The checked-in set (src/E13BTemplates.h), learnt by revavu_build_templates.
const TemplateSet& CheckedInTemplates();

// For each slot the named character requires an edge on (its slot rule), the pulse of the sign
// the rule gives that edge found near the slot on the profile's grid, in thousandths of the
// profile's strongest pulse (0 when none); -1 for the slots not required.
// `least`: the first rise is the first pulse of at least this size (profile units).
std::array<int, kPulseSlots> RequiredPulseShares(const ScaledProfile& profile, char label,
                                                 std::int32_t least = 0);

// Whether every edge the named character requires lies nearer its slot than an edge of the
// neighbouring slot on that side can come in print a quarter past the edge and skew limits:
// characters differ by an edge one column over (a "7"'s stem ends at slot 3, a "1"'s at slot 4),
// so an edge near the border between two slots names neither. A required edge not found at all
// is left to RequiredPulsesStand. `least` as for RequiredPulseShares.
bool RequiredEdgesClearOfNeighbours(const ScaledProfile& profile, char label, std::int32_t least = 0);

// Whether a profile shows every pulse the named character requires, each at least its floor.
bool ShowsRequiredPulses(const ScaledProfile& profile, char label, const PulseFloors& floors);
bool ShowsRequiredPulses(const ScaledProfile& profile, char label);

// Whether a profile that does not show the named character's required pulses at their floors
// still shows each of them above the noise (a printer's outline may weaken an edge beside the
// strongest one more than any trained outline does), each weak one on an edge whose least size
// the character's rule leaves open, while no other character's required pulses are all in view
// and no strong pulse strays from the character's slots: the weak edges then belong to that
// character alone.
bool WeakPulsesStandAlone(const ScaledProfile& profile, char label, const PulseFloors& floors);
// Whether each pulse the named character requires is at its floor or, below it, above the noise
// on an edge whose least size the character's rule leaves open.
// `least`: the least size (profile units) of an edge below its floor.
bool RequiredPulsesStand(const ScaledProfile& profile, char label, const PulseFloors& floors,
                         std::int32_t least = 0);
// Whether every strong pulse of the profile (a local extreme of at least 15 % of the strongest)
// lies near a slot the named character's rule allows an edge of that sign on, or its first; a
// rise and a fall together on one slot the rule does not allow are borne once.
// `slack`: points the search around each slot is widened by.
// `least`: the least a pulse must stand out of the profile around it to count (profile units).
bool PulsesKeepToTheirSlots(const ScaledProfile& profile, char label, int slack = 0,
                            std::int32_t least = 0);
// Whether a profile keeps to the named character's slot rule: every edge the rule requires stands
// (RequiredPulsesStand) and every strong pulse lies on a slot the rule allows
// (PulsesKeepToTheirSlots, with its `slack`).
bool KeepsToItsRule(const ScaledProfile& profile, char label, const PulseFloors& floors,
                    int slack = 0, std::int32_t least = 0);
// Whether no character other than `label` keeps to its slot rule on the profile: a character
// that shows its required pulses but has a strong pulse on a slot its rule forbids is no rival.
bool NoOtherKeepsToItsRule(const ScaledProfile& profile, char label, const PulseFloors& floors,
                           std::int32_t least = 0);
// Whether no character other than `label` shows all its required pulses at their floors.
bool NoOtherShowsItsPulses(const ScaledProfile& profile, char label, const PulseFloors& floors);

// Whether the profile's first rise at `least` (the detector's significance level on the profile)
// lies a column or more (less the print's reach) after its first rise of a tenth of its strongest
// pulse: the slot rules, which count from the former, may then count from a later edge than the
// character's first.
bool SlotsCountedPastAWeakRise(const ScaledProfile& p, std::int32_t least);

// Whether the window whose first peak lies at conditioned place `place` began on its character's
// second edge: a rise lies one grid column before that peak. Every character begins with a rise
// and has no ink to the right of it, and a neighbour ends with a fall, so such a rise is the
// character's own first edge, too weak beside the next one to start the window.
bool LostItsFirstEdge(std::span<const std::int8_t> conditioned, std::int32_t place);

// Whether the window whose first peak lies at conditioned place `place` began on a later edge of
// its character: a rise of its own (as LostItsFirstEdge's, though it may stay under the
// significance level when it is as wide as an edge and falls back to near rest: a first edge
// printed faint) lies before that peak, within the character's width and past where the previous
// character's ink can reach (the last slot of `previousName`, or the widest character's for a
// reject, from its place `previousPlace`). The previous window ran on into this character's first
// edges.
bool InkBeforeItsWindow(std::span<const std::int8_t> conditioned, std::int32_t previousPlace, char previousName,
                        std::int32_t place);

// Merges a verdict into a character: its character, template-check mark and the reject count.
void ApplyVerdict(const Verdict& verdict, Character& c, CharacterRecord& record);

// The check pass over a record: sets every character's template-check mark (255 when not
// changed), the characters and the reject count. A character whose window lost its first edge
// (LostItsFirstEdge) or began on a later one (InkBeforeItsWindow) becomes a reject (mark 0).
void TemplateCheck(std::span<const std::int8_t> conditioned, CharacterRecord& record,
                   const TemplateSet& set = CheckedInTemplates());

// Marks the characters the first reading dropped whole. Characters stand on a fixed pitch, so an
// empty slot between two characters (or one beyond either end) is a place the line's pitch calls
// for; when the waveform holds a strong pulse there, one of the level the framing's rules call
// strong (more than good print's stray ink and a worn head's noise make in a clear place), a
// character stood there that no window kept: it becomes a reject (confidence 0) at that slot
// instead of a blank. Returns the number of places marked.
int MarkDroppedCharacters(std::span<const std::int8_t> conditioned, CharacterRecord& record);

// Each character's distance from the place the line's pitch lays for it, in pitches (-0.5 to
// 0.5): characters stand on a fixed pitch, so the grid the characters around it keep (a robust
// fit over the places either way, the transport's speed wander allowed for) says where its first
// edge belongs. A character's place is counted from the last named character before it at the
// pitch the named neighbours keep: a run of windows that named nothing may span a place more than
// its steps from window to window add up to.
std::vector<double> PitchDeviations(const CharacterRecord& record);
// Which windows lie off their places. A window further from the grid the characters around it
// keep (PitchDeviations) than two characters' spacing and edge tolerances allow is off. So is a
// window of a stretch that keeps a grid of its own: two windows left on their places, one the
// next of the other, whose distance departs from a whole number of pitches by more than those
// tolerances (and the speed's wander over that many places) cannot both be on, for each lies
// near its own grid only (a run of windows begun inside their characters outnumbers, near a
// line's end, the characters on theirs). The windows left on fall into stretches whose every
// such step keeps the pitch; of two stretches tied by a step that does not, one at most is on its
// places. A stretch stays on when every choice that puts the most windows on their places keeps
// it on (where two choices put as many, neither is trusted). A step over so many places that the
// speed's wander may move its ends half a pitch apart ties nothing.
std::vector<bool> OffTheirPlaces(const CharacterRecord& record);
// A window whose first peak lies further from its place than two characters' spacing and edge
// tolerances allow was begun inside a character and ran on into the next: it names nothing. A
// run of such windows between two characters on their places stands for the places the pitch
// lays between those two: each that holds ink above the noise becomes a reject, an empty one a
// blank (the slots after it renumbered). Returns the number of names taken away.
int RejectOffTheirPlaces(std::span<const std::int8_t> conditioned, CharacterRecord& record);

// The E-13B engine (RunE13B) with another template set.
void RunE13BWith(const TemplateSet& set, std::span<const std::int8_t> conditioned,
                 const ImageView* image, CharacterRecord& record);

// The E-13B engine's first reading, before the template check (the template builder learns from
// it).
void ReadE13B(std::span<const std::int8_t> conditioned, CharacterRecord& record);

}  // namespace revavu
