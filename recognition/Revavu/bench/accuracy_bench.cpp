// Accuracy of both recognisers on generated lines: character read, reject and substitution
// rates at three noise levels and three speed settings, reported as counters. The lines come
// from seeds nothing in the recognisers was built from (HeldOutSeed), at the three fixed noise
// levels rather than the template builder's ranges: 700 lines per case, CMC-7 lines of 30
// places (about 20,000 characters, so one substitution in 20,000 shows), E-13B whole check code
// lines (about 24,000 characters), E-13B also across the print's measuring tolerances (level 3). Each line is generated at the rate of the speed setting,
// handed over as the recognisers' converter gives it (unsigned, ink below 127) and read by the
// build's whole recognition, as the exports run it.
//
// Run: cmake --build <dir> --target revavu_accuracy_bench && <dir>/.../revavu_accuracy_bench
#include <cstdlib>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "KVXRecog/Synth.h"
#include "Revavu/Engine.h"
#include "TemplateBuilder.h"
#include "fifth_hand_input.h"
#include "other_hand_input.h"

namespace revavu {
namespace {

namespace synth = kvxrecog::synth;

// A few lines when CI runs the benchmark once (scripts/bench-smoke sets KJ_BENCH_SMOKE).
const int kLines = std::getenv("KJ_BENCH_SMOKE") != nullptr ? 20 : 700;
constexpr std::size_t kPlaces = 30;
// Two held-out blocks, far from the seeds of the tests and of the template and table builders
// (0x7AB1.... to 0x7AB6....): block 0 has been looked at while the recognisers were worked on,
// block 1 is read only to report.
constexpr std::uint32_t kBlockSeeds[] = {0x5EED0000u, 0x4B1E0000u};
std::uint32_t HeldOutSeed(int block, int line) {
  return kBlockSeeds[block] + static_cast<std::uint32_t>(line);
}

synth::Score ReadLines(const Build& build, synth::Conditions (*level)(std::uint32_t),
                       std::int32_t speed, int block, bool withImage = false, int outline = 0,
                       const TemplateSet* templates = nullptr) {
  synth::Score score;
  auto result = std::make_unique<Result>();
  auto buffer = std::make_unique<std::array<std::int8_t, kConditionedBytes>>();
  for (int i = 0; i < kLines; ++i) {
    std::mt19937 rng(HeldOutSeed(block, i));
    synth::Conditions conditions = level(HeldOutSeed(block, i));
    conditions.rate = synth::RateOfSpeedSetting(speed);
    conditions.outline = outline;
    const synth::Line line = build.mode == EngineMode::kCmc7
                                 ? synth::GenerateCmc7(synth::RandomCmc7Text(rng, kPlaces), conditions)
                                 : synth::GenerateE13B(synth::RandomE13BLine(rng), conditions);
    const std::vector<std::uint8_t> samples = synth::InkBelowRest(line);
    std::vector<char> characters;
    std::vector<std::int32_t> positions;
    // The check's image, of the same document, for the E-13B image assist.
    synth::AssistScan scan;
    ImageView image;
    if (withImage) {
      scan = synth::AssistImage(synth::RenderE13BBand(line.printed, conditions));
      image = ImageView{scan.pixels.data(), scan.rows, kImageWidth};
    }
    if (templates != nullptr) {
      // The E-13B engine as Recognise runs it, with the given template set.
      *result = Result{};
      auto n = Condition(samples, speed * 10, build, *buffer);
      if (n.ok()) {
        RunE13BWith(*templates, std::span<const std::int8_t>(buffer->data(), *n),
                    withImage ? &image : nullptr, result->record);
      }
      for (const Character& c : result->record.view()) {
        characters.push_back(c.character);
        positions.push_back(static_cast<std::int32_t>(std::int64_t{c.place} * speed * 10 / kStep));
      }
    } else if (Recognise(build, samples, speed * 10, withImage ? &image : nullptr, *result).ok()) {
      for (const Character& c : result->record.view()) {
        characters.push_back(c.character);
        positions.push_back(static_cast<std::int32_t>(std::int64_t{c.place} * speed * 10 / kStep));
      }
    }
    synth::ScoreReading(line, characters, positions, score);
  }
  return score;
}

void Report(benchmark::State& state, const synth::Score& s) {
  state.counters["printed"] = static_cast<double>(s.printed);
  state.counters["read_pct"] = 100 * s.readRate();
  state.counters["reject_pct"] = 100 * s.rejectRate();
  state.counters["subst"] = static_cast<double>(s.substituted);
  state.counters["subst_per_20000"] = 20000 * s.substitutionRate();
}

// E-13B with the check's image passed for the assist.
void AssistedAccuracy(benchmark::State& state) {
  synth::Conditions (*levels[])(std::uint32_t) = {synth::LowNoise, synth::StandardNoise,
                                                  synth::HighNoise, synth::MeasuringPrint};
  synth::Score score;
  for (auto _ : state) {
    score = ReadLines(kE13BBuild, levels[state.range(0)], static_cast<std::int32_t>(state.range(1)),
                      static_cast<int>(state.range(2)), true);
  }
  Report(state, score);
}

template <const Build* B>
void Accuracy(benchmark::State& state) {
  synth::Conditions (*levels[])(std::uint32_t) = {synth::LowNoise, synth::StandardNoise,
                                                  synth::HighNoise, synth::MeasuringPrint};
  synth::Score score;
  for (auto _ : state) {
    score = ReadLines(*B, levels[state.range(0)], static_cast<std::int32_t>(state.range(1)),
                      static_cast<int>(state.range(2)));
  }
  Report(state, score);
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"level", "speed", "block"});
  for (int block : {0, 1}) {
    for (int level : {1, 0, 2}) {
      for (int speed : {2001, 3240, 3999}) b->Args({level, speed, block});
    }
  }
  b->Iterations(1)->Unit(benchmark::kMillisecond);
}

// E-13B also across the print's measuring tolerances (level 3), at the three speeds.
void E13BCases(benchmark::internal::Benchmark* b) {
  Cases(b);
  for (int block : {0, 1}) {
    for (int speed : {2001, 3240, 3999}) b->Args({3, speed, block});
  }
}

// E-13B in each outline (E13BDrawing's index; synth::kHeldOutOutline is held out from the
// envelopes' and image templates' training), held-out block, measuring print, with and without
// the image assist.
void OutlineAccuracy(benchmark::State& state) {
  synth::Score score;
  for (auto _ : state) {
    score = ReadLines(kE13BBuild, synth::MeasuringPrint, static_cast<std::int32_t>(state.range(1)), 1,
                      state.range(2) != 0, static_cast<int>(state.range(0)));
  }
  Report(state, score);
}

// Every outline held out in turn: the template set learnt in this process from the other three
// (as revavu_build_templates learns the checked-in one), the held-out outline read with it;
// counters per held-out outline and the worst of the four. The image assist's templates are the
// recognition library's, learnt from outlines 0-2 whichever is held out.
void HeldOutFolds(benchmark::State& state) {
  std::array<synth::Score, ::e13b::kOutlineCount> scores;
  for (auto _ : state) {
    for (int outline = 0; outline < ::e13b::kOutlineCount; ++outline) {
      const auto learnt = std::make_unique<LearntTemplates>(LearnTemplates(outline));
      const TemplateSet set = learnt->set();
      scores[static_cast<std::size_t>(outline)] =
          ReadLines(kE13BBuild, synth::MeasuringPrint, static_cast<std::int32_t>(state.range(0)), 1,
                    state.range(1) != 0, outline, &set);
    }
  }
  double worstRead = 100;
  double worstSubstitutions = 0;
  for (std::size_t o = 0; o < scores.size(); ++o) {
    const double read = 100 * scores[o].readRate();
    const double substitutions = 20000 * scores[o].substitutionRate();
    state.counters["read_pct_" + std::to_string(o)] = read;
    state.counters["subst_per_20000_" + std::to_string(o)] = substitutions;
    worstRead = std::min(worstRead, read);
    worstSubstitutions = std::max(worstSubstitutions, substitutions);
  }
  state.counters["worst_read_pct"] = worstRead;
  state.counters["worst_subst_per_20000"] = worstSubstitutions;
}

// Code lines printed by another hand (algorithms/E13BOtherHand: its own drawing of the characters,
// four printers' hands, its own head model), which no envelope or table was learnt or tuned
// from, at the speed setting 2713, within the print limits (over 100) and a quarter past them
// (125), with and without the check's image for the assist. Seeds of their own (0x0E4C....), 560
// code lines a case (about 20,000 characters).
void OtherHandAccuracy(benchmark::State& state) {
  synth::Score score;
  const auto hand = static_cast<kvxrecog::outside::other::Hand>(state.range(0));
  const double over = static_cast<double>(state.range(1)) / 100;
  const bool withImage = state.range(2) != 0;
  constexpr std::int32_t kSpeed = 2713;
  auto result = std::make_unique<Result>();
  for (auto _ : state) {
    for (int i = 0; i < 560; ++i) {
      const std::uint32_t seed = 0x0E4C0000u + static_cast<std::uint32_t>(i);
      std::mt19937 rng(seed);
      const kvxrecog::outside::Document d =
          kvxrecog::outside::Print(synth::RandomE13BLine(rng), hand, seed, synth::RateOfSpeedSetting(kSpeed),
                                   kvxrecog::outside::Measuring(over), true, withImage);
      if (!d.ok) continue;
      synth::AssistScan scan;
      ImageView image;
      if (withImage) {
        scan = synth::AssistImage(d.band);
        image = ImageView{scan.pixels.data(), scan.rows, kImageWidth};
      }
      std::vector<char> characters;
      std::vector<std::int32_t> positions;
      if (Recognise(kE13BBuild, synth::InkBelowRest(d.line), kSpeed * 10, withImage ? &image : nullptr, *result)
              .ok()) {
        for (const Character& c : result->record.view()) {
          characters.push_back(c.character);
          positions.push_back(static_cast<std::int32_t>(std::int64_t{c.place} * kSpeed * 10 / kStep));
        }
      }
      synth::ScoreReading(d.line, characters, positions, score);
    }
  }
  Report(state, score);
}

// Code lines printed by a fifth hand (algorithms/E13BFifthHand: inkjet, worn-ribbon and low-toner
// print at the light end of the tolerances, a signal near half of nominal), which no envelope or
// table was learnt or tuned from, at every speed setting the reader is measured at, each line
// printed at the rate of the setting it is read at, within the print limits (over 100) and a
// quarter past them (125); no image. Seeds of their own (0x0E5F....), 300 code lines a case
// (about 10,300 characters).
void FifthHandAccuracy(benchmark::State& state) {
  synth::Score score;
  const auto style =
      kvxrecog::outside::fifth::kAllStyles[static_cast<std::size_t>(state.range(0))];
  const auto speed = static_cast<std::int32_t>(state.range(1));
  const double over = static_cast<double>(state.range(2)) / 100;
  auto result = std::make_unique<Result>();
  for (auto _ : state) {
    score = synth::Score{};
    for (int i = 0; i < 300; ++i) {
      const std::uint32_t seed = 0x0E5F0000u + static_cast<std::uint32_t>(i);
      std::mt19937 rng(seed);
      const kvxrecog::outside::Document d =
          kvxrecog::outside::PrintFifth(synth::RandomE13BLine(rng), style, seed,
                                        synth::RateOfSpeedSetting(speed), over, true, false);
      if (!d.ok) continue;
      std::vector<char> characters;
      std::vector<std::int32_t> positions;
      if (Recognise(kE13BBuild, synth::InkBelowRest(d.line), speed * 10, nullptr, *result).ok()) {
        for (const Character& c : result->record.view()) {
          characters.push_back(c.character);
          positions.push_back(
              static_cast<std::int32_t>(std::int64_t{c.place} * speed * 10 / kStep));
        }
      }
      synth::ScoreReading(d.line, characters, positions, score);
    }
  }
  Report(state, score);
}

BENCHMARK(FifthHandAccuracy)
    ->Name("E13BFifthHand")
    ->ArgNames({"style", "speed", "over"})
    ->ArgsProduct({{0, 1, 2}, {2001, 2300, 2713, 3000, 3240, 3500, 3800, 3999}, {100, 125}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OtherHandAccuracy)
    ->Name("E13BOtherHand")
    ->ArgNames({"hand", "over", "image"})
    ->ArgsProduct({{0, 1, 2, 3}, {100, 125}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HeldOutFolds)
    ->Name("E13BHeldOutFolds")
    ->ArgNames({"speed", "image"})
    ->ArgsProduct({{2713}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OutlineAccuracy)
    ->Name("E13BOutlineAccuracy")
    ->ArgNames({"outline", "speed", "image"})
    ->ArgsProduct({{0, 1, 2, 3}, {2713}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Accuracy, &kE13BBuild)->Name("E13BAccuracy")->Apply(E13BCases);
BENCHMARK(AssistedAccuracy)->Name("E13BAssistedAccuracy")->Apply(E13BCases);
BENCHMARK_TEMPLATE(Accuracy, &kCmc7Build)->Name("Cmc7Accuracy")->Apply(Cases);
// The CMC-7 engine with release 1.5.3's rules (Revavu_E13B's CMC-7 mode, which its build never
// selects), beside Revavu_CMC7's.
BENCHMARK_TEMPLATE(Accuracy, &kLaterCmc7Build)->Name("Cmc7LaterRulesAccuracy")->Apply(Cases);

}  // namespace
}  // namespace revavu
