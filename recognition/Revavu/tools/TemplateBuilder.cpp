// Lines of every E-13B character are generated at the template seeds (never the benchmark's), at
// three speed settings and two noise levels, conditioned and read by the engine; every character
// the engine placed is matched to the printed one by position and cut out as the template check
// cuts it (characters the reading named wrongly are left out). A template's envelopes are the least and greatest scaled value seen at each point,
// with no margin around them (the recognition library's writer): every wider envelope lets more
// characters' flat stretches pass an earlier template's quick-accept score, measured on lines of
// their own seeds (0x7AB6....), neither these nor the benchmark's. The "1" template spans all
// 108 points.
#include "TemplateBuilder.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string_view>

#include "E13BProfileBuilder.h"
#include "KVXRecog/Synth.h"
#include "TemplateCheck.h"

namespace revavu {

namespace {

namespace synth = kvxrecog::synth;

constexpr std::uint32_t kTemplateSeed = 0x7AB30000u;
constexpr int kLinesPerCase = 24;
constexpr std::int32_t kMargin = 0;
// Each template's acceptance limit, in the order of kTemplateLabels.
constexpr std::array<std::int32_t, kTemplates> kLimits = {
    5000, 3333, 3333, 3981, 4444, 3981, 4444, 3981, 5000, 4444, 5000, 5000, 5000, 5000};

}  // namespace

std::string BuildTemplatesSource() {
  kvxrecog::e13b::ProfileSets sets;
  const std::string_view labels(kTemplateLabels);
  std::mt19937 order(kTemplateSeed);
  std::uint32_t seed = kTemplateSeed;
  auto buffer = std::make_unique<std::array<std::int8_t, kConditionedBytes>>();
  auto record = std::make_unique<CharacterRecord>();
  for (std::int32_t speed : {2001, 3240, 3999}) {
    for (auto level : {synth::LowNoise, synth::StandardNoise}) {
      for (int i = 0; i < kLinesPerCase; ++i) {
        std::string printed(labels);
        std::shuffle(printed.begin(), printed.end(), order);
        synth::Conditions k = level(++seed);
        k.rate = synth::RateOfSpeedSetting(speed);
        const synth::Line line = synth::GenerateE13B(printed, k);
        auto n = Condition(synth::InkBelowRest(line), speed * 10, kE13BBuild, *buffer);
        if (!n.ok()) continue;
        const std::span<const std::int8_t> conditioned(buffer->data(), *n);
        ReadE13B(conditioned, *record);
        for (const Character& c : record->view()) {
          const double at = static_cast<double>(c.place) * speed * 10 / kStep;
          for (std::size_t j = 0; j < line.positions.size(); ++j) {
            if (std::abs(at - line.positions[j]) > line.pitchSamples / 5) continue;
            // A character the reading named otherwise was framed from another first peak: its
            // cut-out would widen the template beyond the character's own shape.
            if (c.character != '?' && c.character != line.readOrder[j]) break;
            const ScaledProfile p = CutOut(conditioned, c.place, c.strength);
            if (p.outcome == ScaledProfile::Outcome::kProfile) {
              sets[labels.find(line.readOrder[j])].push_back(p);
            }
            break;
          }
        }
      }
    }
  }
  return kvxrecog::e13b::WriteProfilesSource(
      sets, {"revavu_build_templates", "TemplateCheck.h", "revavu", "kE13BTemplates", "kE13BTemplateLimits"},
      kLimits, kMargin, kvxrecog::e13b::kTemplatePoints);
}

}  // namespace revavu
