// The template check's E-13B templates and pulse floors, learnt from lines printed across the
// print's tolerances through this engine's own reading and cut-out: the source text of
// src/E13BTemplates.h (a test compares), and whole sets learnt with any outline held out.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "E13BProfileBuilder.h"
#include "KVXRecog/Synth.h"
#include "TemplateCheck.h"

namespace revavu {

// The share of profiles left out at each side of each point, and the margin added beyond the
// rest (none: see TemplateBuilder.cpp).
inline constexpr double kTrim = 0.20;
inline constexpr std::int32_t kMargin = 0;

// The pulse floors: a required edge's reference is the share its training profiles reach at this
// quantile (their weakest 1 %, so that one stray profile does not set it), and its floor half
// that. Half the weakest profile's share names a faint dash shape "D"; 5 % refuses more of an
// outline's weak edges than 1 %.
inline constexpr double kPulseQuantile = 0.01;

// The scaled profiles of the training lines' characters, per template ("0123456789AODT"); the
// training lines are printed in the outlines other than `heldOut`, one line each in turn.
kvxrecog::e13b::ProfileSets CollectTrainingProfiles(int heldOut = kvxrecog::synth::kHeldOutOutline);

struct Envelope {
  std::size_t profiles = 0;
  std::array<std::int16_t, kvxrecog::e13b::kTemplatePoints> upper{};
  std::array<std::int16_t, kvxrecog::e13b::kTemplatePoints> lower{};
};
std::array<Envelope, kTemplates> LearnEnvelopes(const kvxrecog::e13b::ProfileSets& sets, double trim,
                                                std::int32_t margin);
// The pulse floors: for each required edge of each character, half the share its training
// profiles reach at the kPulseQuantile quantile.
PulseFloors LearnPulseFloors(const kvxrecog::e13b::ProfileSets& sets);
std::string WriteTemplatesSource(const std::array<Envelope, kTemplates>& envelopes, const PulseFloors& floors);

// A whole template set learnt with `heldOut` left out, owning what its TemplateSet points at.
struct LearntTemplates {
  std::array<ProfileTemplate, kTemplates> templates{};
  std::array<std::int32_t, kTemplates> limits{};
  PulseFloors floors{};
  TemplateSet set() const { return {&templates, &limits, &floors}; }
};
LearntTemplates LearnTemplates(int heldOut);

std::string BuildTemplatesSource();

}  // namespace revavu
