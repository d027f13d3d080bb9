// The templates are learnt from lines printed across the print's tolerances and in the training
// outlines in turn (never the held-out one) rather than from one drawing: each training line has the generator's training print (signal level, stroke edges,
// voids, spots, places and skew, all within the training share of the print limits) and its own
// reading conditions (noise, speed and speed wander, baseline drift, edge jitter).
// Its seeds (0x7AB3....) are neither the tests' nor the benchmark's, so the measured figures are
// of input the templates never saw.
//
// Every character the engine placed is matched to the printed one by position and cut out as
// the template check cuts it (characters the reading named wrongly are left out: they were framed
// from another first peak). A template's envelopes hold, at each point, the profiles between
// their lowest and highest 20 %: the band the printed character keeps to, which a stray profile
// does not widen. Nothing is added beyond that band, because of how the check picks a template:
// the first one scoring below its quick-accept score wins, and the score passes over steep
// points, so any widening of an earlier character's envelope lets it hold a later character's
// flat stretches between pulses, take that character and then refuse it on shape (a dash, an
// amount symbol or a "7" then stays a reject). Measured on lines of their own seeds, every
// widening left more rejects (and no setting named any wrongly). The "1" template spans all
// 108 points.
#include "TemplateBuilder.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "KVXRecog/Synth.h"
#include "TemplateCheck.h"

namespace revavu {

namespace {

namespace synth = kvxrecog::synth;

constexpr std::uint32_t kTemplateSeed = 0x7AB30000u;
constexpr int kTrainingLines = 192;
// Each template's acceptance limit, in the order of kTemplateLabels.
constexpr std::array<std::int32_t, kTemplates> kLimits = {
    5000, 3333, 3333, 3981, 4444, 3981, 4444, 3981, 5000, 4444, 5000, 5000, 5000, 5000};

double Uniform(std::mt19937& rng, double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(rng);
}

// One training line's print and reading conditions.
synth::Conditions TrainingConditions(std::mt19937& rng, std::int32_t speed) {
  synth::Conditions k = synth::TrainingPrint(static_cast<std::uint32_t>(rng()));
  k.rate = synth::RateOfSpeedSetting(speed);
  k.noise = Uniform(rng, 0.2, 0.8);
  k.speedJitter = Uniform(rng, 0.0, 0.04);
  k.drift = Uniform(rng, 0.0, 0.8);
  k.edgeErrorMm = Uniform(rng, 0.002, 0.015);
  return k;
}

// The outline of training line `line`: the outlines other than the held-out one in turn.
int TrainingOutline(int line, int heldOut) {
  const int other = line % (e13b::kOutlineCount - 1);
  return other >= heldOut ? other + 1 : other;
}

}  // namespace

kvxrecog::e13b::ProfileSets CollectTrainingProfiles(int heldOut) {
  kvxrecog::e13b::ProfileSets sets;
  const std::string_view labels(kTemplateLabels);
  std::mt19937 rng(kTemplateSeed);
  auto buffer = std::make_unique<std::array<std::int8_t, kConditionedBytes>>();
  auto record = std::make_unique<CharacterRecord>();
  for (int i = 0; i < kTrainingLines; ++i) {
    const auto speed = static_cast<std::int32_t>(Uniform(rng, 2001, 4000));
    const auto& font = synth::E13BGlyphs(TrainingOutline(i, heldOut));
    std::vector<synth::E13BGlyph> shapes(font.begin(), font.end());
    std::shuffle(shapes.begin(), shapes.end(), rng);
    const synth::Line line = synth::GenerateE13BShapes(shapes, TrainingConditions(rng, speed));
    auto n = Condition(synth::InkBelowRest(line), speed * 10, kE13BBuild, *buffer);
    if (!n.ok()) continue;
    const std::span<const std::int8_t> conditioned(buffer->data(), *n);
    ReadE13B(conditioned, *record);
    for (const Character& c : record->view()) {
      const double at = static_cast<double>(c.place) * speed * 10 / kStep;
      for (std::size_t j = 0; j < line.positions.size(); ++j) {
        if (std::abs(at - line.positions[j]) > line.pitchSamples / 5) continue;
        if (c.character != '?' && c.character != line.readOrder[j]) break;
        const ScaledProfile p = CutOut(conditioned, c.place, c.strength);
        if (p.outcome == ScaledProfile::Outcome::kProfile) {
          sets[labels.find(line.readOrder[j])].push_back(p);
        }
        break;
      }
    }
  }
  return sets;
}

std::array<Envelope, kTemplates> LearnEnvelopes(const kvxrecog::e13b::ProfileSets& sets,
                                                double trim, std::int32_t margin) {
  std::array<Envelope, kTemplates> out{};
  std::vector<std::int32_t> values;
  for (std::size_t t = 0; t < out.size(); ++t) {
    const auto& set = sets[t];
    out[t].profiles = set.size();
    if (set.empty()) continue;
    const auto cut = static_cast<std::size_t>(trim * static_cast<double>(set.size()));
    for (std::size_t i = 0; i < kvxrecog::e13b::kTemplatePoints; ++i) {
      values.clear();
      for (const ScaledProfile& p : set) values.push_back(p.points[kvxrecog::e13b::kScaledLead + i]);
      std::sort(values.begin(), values.end());
      out[t].upper[i] = static_cast<std::int16_t>(std::clamp(values[values.size() - 1 - cut] + margin, -32768, 32767));
      out[t].lower[i] = static_cast<std::int16_t>(std::clamp(values[cut] - margin, -32768, 32767));
    }
  }
  return out;
}

PulseFloors LearnPulseFloors(const kvxrecog::e13b::ProfileSets& sets) {
  PulseFloors floors{};
  std::vector<int> shares;
  for (std::size_t t = 0; t < floors.size(); ++t) {
    for (std::size_t slot = 1; slot < static_cast<std::size_t>(kPulseSlots); ++slot) {
      shares.clear();
      for (const ScaledProfile& p : sets[t]) {
        const int share = RequiredPulseShares(p, kTemplateLabels[t])[slot];
        if (share >= 0) shares.push_back(share);
      }
      if (shares.empty()) continue;
      std::sort(shares.begin(), shares.end());
      const auto q = static_cast<std::size_t>(kPulseQuantile * static_cast<double>(shares.size()));
      floors[t][slot] = static_cast<std::int16_t>(shares[q] / 2);
    }
  }
  return floors;
}

std::string WriteTemplatesSource(const std::array<Envelope, kTemplates>& envelopes, const PulseFloors& floors) {
  std::string out =
      "// Written by revavu_build_templates from E-13B lines printed across the print's tolerances;\n"
      "// do not edit.\n#pragma once\n\n#include <array>\n#include <cstdint>\n\n#include \"TemplateCheck.h\"\n\n"
      "namespace revavu {\n\n"
      "// \"0123456789AODT\": points that belong to the character, check point, upper and lower\n"
      "// envelope.\n"
      "inline constexpr std::array<ProfileTemplate, kTemplates> kE13BTemplates = {{\n";
  for (std::size_t t = 0; t < envelopes.size(); ++t) {
    const int length = kvxrecog::e13b::kTemplatePoints;
    char head[96];
    std::snprintf(head, sizeof head, "    // '%c' from %zu profiles\n    {%d, %d,\n", kTemplateLabels[t],
                  envelopes[t].profiles, length, length - 6);
    out += head;
    for (const auto* side : {&envelopes[t].upper, &envelopes[t].lower}) {
      out += "     {";
      for (std::size_t i = 0; i < side->size(); ++i) {
        out += i % 14 == 0 ? "\n      " : " ";
        out += std::to_string((*side)[i]) + ",";
      }
      out += "\n     },\n";
    }
    out += "    },\n";
  }
  out += "}};\n\ninline constexpr std::array<std::int32_t, kTemplates> kE13BTemplateLimits = {";
  for (std::size_t t = 0; t < kLimits.size(); ++t) out += (t ? ", " : "") + std::to_string(kLimits[t]);
  out += "};\n\n// \"0123456789AODT\": the least pulse at each slot 0 to 7 a required edge must show, in\n"
         "// thousandths of the strongest.\ninline constexpr PulseFloors kE13BPulseFloors = {{\n";
  for (std::size_t t = 0; t < floors.size(); ++t) {
    out += "    {";
    for (std::size_t slot = 0; slot < floors[t].size(); ++slot) out += (slot ? ", " : "") + std::to_string(floors[t][slot]);
    out += "},\n";
  }
  out += "}};\n\n}  // namespace revavu\n";
  return out;
}

LearntTemplates LearnTemplates(int heldOut) {
  const kvxrecog::e13b::ProfileSets sets = CollectTrainingProfiles(heldOut);
  const std::array<Envelope, kTemplates> envelopes = LearnEnvelopes(sets, kTrim, kMargin);
  LearntTemplates out;
  for (std::size_t t = 0; t < out.templates.size(); ++t) {
    out.templates[t] = ProfileTemplate{kvxrecog::e13b::kTemplatePoints, kvxrecog::e13b::kTemplatePoints - 6,
                                       envelopes[t].upper, envelopes[t].lower};
  }
  out.limits = kLimits;
  out.floors = LearnPulseFloors(sets);
  return out;
}

std::string BuildTemplatesSource() {
  const kvxrecog::e13b::ProfileSets sets = CollectTrainingProfiles();
  return WriteTemplatesSource(LearnEnvelopes(sets, kTrim, kMargin), LearnPulseFloors(sets));
}

}  // namespace revavu
