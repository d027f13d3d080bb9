// Lines of every E-13B character are generated at the profile seeds (never the benchmark's), at
// three sampling rates, two noise levels and the print's training tolerances, and read; every character the reader placed is
// matched to the printed one by position and its stretch goes through the second look's front
// end. A template's envelopes are the least and greatest scaled value seen at each point, widened
// by a margin for what the training lines did not show.
#include "E13BProfileBuilder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"
#include "E13BTableBuilder.h"
#include "KVXRecog/readers/SecondLook.h"

namespace kvxrecog::e13b {

namespace {

constexpr std::uint32_t kProfileSeed = 0x7AB20000u;
constexpr int kLinesPerCase = 24;  // eight in each training outline
constexpr std::int32_t kMargin = 96;
constexpr std::int32_t kLimit = 4000;

ProfileSets Collect(int heldOut) {
  ProfileSets profiles;
  auto stores = std::make_unique<RecogStores>();
  const std::string_view characters(kTemplateCharacters);
  ForEachTrainingLine(characters, kProfileSeed, kLinesPerCase, heldOut, *stores,
                      [&](const synth::Line& line, const PreparedWaveform& prepared) {
    LineRecord record;
    ReadE13BWaveform(prepared, record);
    for (const LineCharacter& c : record.view()) {
      const double at = static_cast<double>(c.position) * prepared.step;
      for (std::size_t j = 0; j < line.positions.size(); ++j) {
        if (std::abs(at - line.positions[j]) > line.pitchSamples / 5) continue;
        const ScaledProfile p = MakeScaledProfile(prepared.samples, c.position, prepared.rate);
        if (p.outcome == ScaledProfile::Outcome::kProfile) {
          profiles[characters.find(line.readOrder[j])].push_back(p);
        }
        break;
      }
    }
  }, {synth::LowNoise, synth::StandardNoise, synth::TrainingPrint});
  return profiles;
}

std::array<std::int32_t, kTemplates> Limits() {
  std::array<std::int32_t, kTemplates> limits;
  limits.fill(kLimit);
  return limits;
}

}  // namespace

ProfileSet LearnProfiles(int heldOut) { return EnvelopesOf(Collect(heldOut), Limits(), kMargin); }

std::string BuildProfilesSource() {
  return WriteProfilesSource(Collect(synth::kHeldOutOutline),
                             {"kvxrecog_build_tables", "KVXRecog/readers/SecondLook.h",
                              "kvxrecog::e13b", "kProfileTemplates", "kProfileLimits"},
                             Limits(), kMargin);
}

ProfileSet EnvelopesOf(const ProfileSets& profiles, const std::array<std::int32_t, kTemplates>& limits,
                       std::int32_t margin, int oneLength) {
  ProfileSet out{};
  out.limits = limits;
  for (int t = 0; t < kTemplates; ++t) {
    const auto& set = profiles[static_cast<std::size_t>(t)];
    ProfileTemplate& tp = out.templates[static_cast<std::size_t>(t)];
    tp.length = kTemplateCharacters[t] == '1' ? oneLength : kTemplatePoints;
    tp.check = tp.length - 6;
    for (int i = 0; i < kTemplatePoints; ++i) {
      std::int32_t hi = 0, lo = 0;
      bool any = false;
      for (const ScaledProfile& p : set) {
        const std::int32_t v = p.points[static_cast<std::size_t>(kScaledLead + i)];
        hi = any ? std::max(hi, v) : v;
        lo = any ? std::min(lo, v) : v;
        any = true;
      }
      tp.upper[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::clamp(hi + margin, -32768, 32767));
      tp.lower[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::clamp(lo - margin, -32768, 32767));
    }
  }
  return out;
}

std::string WriteProfilesSource(const ProfileSets& profiles, const ProfileSourceNames& names,
                                const std::array<std::int32_t, kTemplates>& limits,
                                std::int32_t margin, int oneLength) {
  const ProfileSet learnt = EnvelopesOf(profiles, limits, margin, oneLength);
  std::string out = std::string("// Written by ") + names.writer +
                    " from the synthetic E-13B glyphs; do not edit.\n"
                    "#pragma once\n\n#include <array>\n#include <cstdint>\n\n#include \"" +
                    names.include + "\"\n\nnamespace " + names.space +
                    " {\n\n"
                    "// \"0123456789AODT\": points that belong to the character, check point, upper and lower\n"
                    "// envelope.\n"
                    "inline constexpr std::array<ProfileTemplate, kTemplates> " +
                    names.templates + " = {{\n";
  for (int t = 0; t < kTemplates; ++t) {
    const ProfileTemplate& tp = learnt.templates[static_cast<std::size_t>(t)];
    char head[96];
    std::snprintf(head, sizeof head, "    // '%c' from %zu profiles\n    {%d, %d,\n", kTemplateCharacters[t],
                  profiles[static_cast<std::size_t>(t)].size(), tp.length, tp.check);
    out += head;
    for (const auto* side : {&tp.upper, &tp.lower}) {
      out += "     {";
      for (int i = 0; i < kTemplatePoints; ++i) {
        out += i % 14 == 0 ? "\n      " : " ";
        out += std::to_string((*side)[static_cast<std::size_t>(i)]) + ",";
      }
      out += "\n     },\n";
    }
    out += "    },\n";
  }
  out += std::string("}};\n\ninline constexpr std::array<std::int32_t, kTemplates> ") + names.limits +
         " = {";
  for (int t = 0; t < kTemplates; ++t) {
    out += (t ? ", " : "") + std::to_string(limits[static_cast<std::size_t>(t)]);
  }
  out += std::string("};\n\n}  // namespace ") + names.space + "\n";
  return out;
}

}  // namespace kvxrecog::e13b
