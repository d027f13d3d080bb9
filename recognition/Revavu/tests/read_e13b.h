// The E-13B build's whole recognition of a generated line, as the export runs it: the line's
// samples as the recognisers' converter gives them, at a speed setting; the characters read, or
// "(failed)".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "KVXRecog/Synth.h"
#include "Revavu/Engine.h"

namespace revavu::testing {

inline std::string ReadE13B(const kvxrecog::synth::Line& line, std::int32_t speed) {
  auto result = std::make_unique<Result>();
  if (!Recognise(kE13BBuild, kvxrecog::synth::InkBelowRest(line), speed * 10, nullptr, *result).ok()) {
    return "(failed)";
  }
  std::string s;
  for (const Character& c : result->record.view()) s.push_back(c.character);
  return s;
}

}  // namespace revavu::testing
