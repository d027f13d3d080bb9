// The E-13B decision tables, learnt from the synthetic generator's glyphs: the source text of
// src/E13BTables.h. The checked-in header is this function's output (a test compares them).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"

namespace kvxrecog::e13b {

std::string BuildTablesSource();

// The builders' training lines: `linesPerCase` lines of the characters, shuffled, at 9,042,
// 27,126 and 100,000 samples/s and each of the levels (the low and standard noise levels unless
// given), from the seed on, printed in the outlines other than `heldOut` in turn; each is
// generated and prepared in the stores and handed to `use`.
using Level = synth::Conditions (*)(std::uint32_t);
void ForEachTrainingLine(std::string_view characters, std::uint32_t seed, int linesPerCase, int heldOut,
                         RecogStores& stores,
                         const std::function<void(const synth::Line&, const PreparedWaveform&)>& use,
                         std::initializer_list<Level> levels = {synth::LowNoise, synth::StandardNoise});

}  // namespace kvxrecog::e13b
