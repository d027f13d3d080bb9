// Lists the E-13B engine's mistakes on the benchmark's development block (block 0, looked at
// while the recogniser is worked on; block 1 is read only to report) of one outline: for every
// printed character not read as printed, the line, its place, the printed character, what the
// first reading made of it and what the whole recognition (template check, and image assist with
// "image") returned, with the template set learnt from the other outlines. Usage: revavu_list_mistakes <outline> [speed] [lines] [image]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "KVXRecog/Synth.h"
#include "Revavu/Engine.h"
#include "TemplateBuilder.h"
#include "TemplateCheck.h"

namespace synth = kvxrecog::synth;
using namespace revavu;

namespace {

// The character of a record nearest the printed place (within half a pitch), or 0.
char Near(const CharacterRecord& r, double at, double pitch, std::int32_t speed) {
  char best = 0;
  double bestDistance = pitch / 2;
  for (const Character& c : r.view()) {
    const double d = std::abs(static_cast<double>(c.place) * speed * 10 / kStep - at);
    if (d < bestDistance) {
      best = c.character;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <outline> [speed] [lines] [image]\n", argv[0]);
    return 2;
  }
  const int outline = std::atoi(argv[1]);
  const std::int32_t speed = argc > 2 ? std::atoi(argv[2]) : 2713;
  const int lines = argc > 3 ? std::atoi(argv[3]) : 700;
  const bool withImage = argc > 4;
  // The templates learnt with the outline held out.
  const auto learnt = std::make_unique<LearntTemplates>(LearnTemplates(outline));
  const TemplateSet set = learnt->set();
  auto result = std::make_unique<Result>();
  auto first = std::make_unique<CharacterRecord>();
  auto buffer = std::make_unique<std::array<std::int8_t, kConditionedBytes>>();
  for (int i = 0; i < lines; ++i) {
    const std::uint32_t seed = 0x5EED0000u + static_cast<std::uint32_t>(i);
    std::mt19937 rng(seed);
    synth::Conditions k = synth::MeasuringPrint(seed);
    k.rate = synth::RateOfSpeedSetting(speed);
    k.outline = outline;
    const synth::Line line = synth::GenerateE13B(synth::RandomE13BLine(rng), k);
    const std::vector<std::uint8_t> samples = synth::InkBelowRest(line);
    synth::AssistScan scan;
    ImageView image;
    if (withImage) {
      scan = synth::AssistImage(synth::RenderE13BBand(line.printed, k));
      image = ImageView{scan.pixels.data(), scan.rows, kImageWidth};
    }
    auto n = Condition(samples, speed * 10, kE13BBuild, *buffer);
    if (!n.ok()) continue;
    RunE13BWith(set, std::span<const std::int8_t>(buffer->data(), *n), withImage ? &image : nullptr,
                result->record);
    ReadE13B(std::span<const std::int8_t>(buffer->data(), *n), *first);
    for (std::size_t j = 0; j < line.positions.size(); ++j) {
      const char printed = line.readOrder[j];
      const char got = Near(result->record, line.positions[j], line.pitchSamples, speed);
      if (got == printed) continue;
      const char before = Near(*first, line.positions[j], line.pitchSamples, speed);
      // What the template check makes of the character: its verdict, and whether the profile
      // shows the printed character's required pulses.
      char verdict = '-', second = '-';
      std::string possible;
      int pulses = -1;
      const std::span<const std::int8_t> conditioned(buffer->data(), *n);
      for (const Character& c : first->view()) {
        if (std::abs(static_cast<double>(c.place) * speed * 10 / kStep - line.positions[j]) >= line.pitchSamples / 2) continue;
        const ScaledProfile p = CutOut(conditioned, c.place, c.strength);
        if (p.outcome != ScaledProfile::Outcome::kProfile) break;
        const Verdict v = CheckCharacter(p, *set.templates, *set.limits);
        for (const char o : std::string_view(kTemplateLabels)) {
          if (kvxrecog::IsPossible(c.possible, o)) possible.push_back(o);
        }
        possible += "] stand " + std::to_string(RequiredPulsesStand(p, printed, *set.floors)) + " keep " +
                    std::to_string(PulsesKeepToTheirSlots(p, printed, 2)) + " rivals [";
        for (const char o : std::string_view(kTemplateLabels)) {
          if (o != printed && KeepsToItsRule(p, o, *set.floors)) possible.push_back(o);
        }
        verdict = v.label;
        second = v.second;
        pulses = ShowsRequiredPulses(p, printed, *set.floors) ? 1 : 0;
        if (pulses == 0) {
          // The shares found, slot by slot, on stderr.
          for (int s : RequiredPulseShares(p, printed)) std::fprintf(stderr, "%d ", s);
          std::fprintf(stderr, "<- %c line %d\n", printed, i);
        }
        break;
      }
      std::printf("line %4d place %2zu printed %c first %c final %c verdict %c second %c pulses %d possible [%s]%s\n", i, j,
                  printed, before ? before : '-', got ? got : '-', verdict, second, pulses, possible.c_str(),
                  got && got != '?' ? "  WRONG" : got ? "" : "  DROPPED");
    }
    // Characters added: read where nothing was printed.
    for (const Character& c : result->record.view()) {
      const double at = static_cast<double>(c.place) * speed * 10 / kStep;
      bool near = false;
      for (std::size_t j = 0; j < line.positions.size(); ++j) {
        if (std::abs(at - line.positions[j]) < line.pitchSamples / 2) near = true;
      }
      if (!near) std::printf("line %4d added %c at %.0f%s\n", i, c.character, at, c.character != '?' ? "  ADDED" : "");
    }
  }
  return 0;
}
