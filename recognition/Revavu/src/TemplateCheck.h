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

#include "Revavu/Engine.h"
#include "SecondLook.h"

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

// What the comparison makes of a profile: a label ('?' when no template accepts it) and the
// second choice ('*' for none).
struct Verdict {
  char label = '?';
  char second = '*';
};
Verdict CheckCharacter(const ScaledProfile& profile,
                       std::span<const ProfileTemplate, kTemplates> templates,
                       std::span<const std::int32_t, kTemplates> limits);

// Whether a profile shows, on its character's grid, a pulse of the right sign and of at least
// half the drawing's share of the strongest pulse at every edge the named character requires.
bool ShowsRequiredPulses(const ScaledProfile& profile, char label);

// Merges a verdict into a character: its character, template-check mark and the reject count.
void ApplyVerdict(const Verdict& verdict, Character& c, CharacterRecord& record);

// The check pass over a record: sets every character's template-check mark (255 when not
// changed), the characters and the reject count.
void TemplateCheck(std::span<const std::int8_t> conditioned, CharacterRecord& record);

// The E-13B engine's first reading, before the template check (the template builder learns from it).
void ReadE13B(std::span<const std::int8_t> conditioned, CharacterRecord& record);

}  // namespace revavu
