// Prints lines printed by another hand whose reading has a reject or a mistake.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "other_hand_input.h"
#include "KVXRecog/Synth.h"
#include "Revavu/Engine.h"
#include "TemplateCheck.h"

using namespace revavu;
namespace synth = kvxrecog::synth;
int main(int argc, char** argv) {
  const int hand = argc > 1 ? std::atoi(argv[1]) : 0;
  const int lines = argc > 2 ? std::atoi(argv[2]) : 100;
  const double over = argc > 3 ? std::atof(argv[3]) : 1.0;
  const bool withImage = argc > 4 && std::atoi(argv[4]) != 0;
  const std::int32_t speed = 2713;
  std::map<std::string, int> pairs;
  auto result = std::make_unique<Result>();
  for (int i = 0; i < lines; ++i) {
    const std::uint32_t seed = 0x0E4F0000u + i;
    std::mt19937 rng(seed);
    const auto d = kvxrecog::outside::Print(synth::RandomE13BLine(rng), static_cast<kvxrecog::outside::other::Hand>(hand),
                                            seed, synth::RateOfSpeedSetting(speed), kvxrecog::outside::Measuring(over), true, withImage);
    synth::AssistScan scan;
    ImageView image;
    if (withImage) {
      scan = synth::AssistImage(d.band);
      image = ImageView{scan.pixels.data(), scan.rows, kImageWidth};
    }
    std::string got;
    std::string first;
    if (Recognise(kE13BBuild, synth::InkBelowRest(d.line), speed * 10, withImage ? &image : nullptr, *result).ok())
      for (const Character& c : result->record.view()) got.push_back(c.character);
    if (std::getenv("PULSES")) {
      auto buffer = std::make_unique<std::array<std::int8_t, kConditionedBytes>>();
      auto n = Condition(synth::InkBelowRest(d.line), speed * 10, kE13BBuild, *buffer);
      const std::span<const std::int8_t> cond(buffer->data(), *n);
      CharacterRecord firstRec;
      ReadE13B(cond, firstRec);
      for (std::size_t k = 0; k < firstRec.count && k < got.size(); ++k) {
        const Character& c = firstRec.characters[k];
        if (k < d.line.readOrder.size() && got[k] != '?' && got[k] != d.line.readOrder[k])
          std::printf("  line %d place %zu first %c final %c possible %x\n", i, k, c.character, got[k], c.possible);
        if ((c.character == '2' || c.character == '5') && got[k] == '?') {
          const ScaledProfile p = CutOut(cond, c.place, c.strength);
          const auto sh = RequiredPulseShares(p, c.character);
          std::printf("  %c: shares %d %d %d %d stand %d keep0 %d keep2 %d keep4 %d\n", c.character, sh[1], sh[3], sh[4], sh[5],
                      RequiredPulsesStand(p, c.character, *CheckedInTemplates().floors), PulsesKeepToTheirSlots(p, c.character, 0),
                      PulsesKeepToTheirSlots(p, c.character, 2), PulsesKeepToTheirSlots(p, c.character, 4));
        }
      }
    }
    if (got != d.line.readOrder) {
      std::printf("%4d %s\n     %s\n", i, d.line.readOrder.c_str(), got.c_str());
      if (got.size() == d.line.readOrder.size()) {
        for (size_t k = 0; k < got.size(); ++k)
          if (got[k] != d.line.readOrder[k]) ++pairs[std::string(1, d.line.readOrder[k]) + "->" + got[k]];
      } else {
        ++pairs["length"];
      }
    }
  }
  for (auto& [k, v] : pairs) std::printf("%s %d\n", k.c_str(), v);
}
