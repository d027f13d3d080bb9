// The template check's E-13B templates, learnt from lines printed across the print's tolerances
// through this engine's own reading and cut-out: the source text of src/E13BTemplates.h (a test
// compares).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "E13BProfileBuilder.h"
#include "TemplateCheck.h"

namespace revavu {

// The share of profiles left out at each side of each point, and the margin added beyond the
// rest (none: see TemplateBuilder.cpp).
inline constexpr double kTrim = 0.20;
inline constexpr std::int32_t kMargin = 0;

// The scaled profiles of the training lines' characters, per template ("0123456789AODT").
kvxrecog::e13b::ProfileSets CollectTrainingProfiles();

struct Envelope {
  std::size_t profiles = 0;
  std::array<std::int16_t, kvxrecog::e13b::kTemplatePoints> upper{};
  std::array<std::int16_t, kvxrecog::e13b::kTemplatePoints> lower{};
};
std::array<Envelope, kTemplates> LearnEnvelopes(const kvxrecog::e13b::ProfileSets& sets, double trim,
                                                std::int32_t margin);
std::string WriteTemplatesSource(const std::array<Envelope, kTemplates>& envelopes);

std::string BuildTemplatesSource();

}  // namespace revavu
