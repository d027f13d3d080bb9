// Accuracy of the MICR and OCR line readers on generated images at three degradation levels:
// character read, reject and substitution rates, reported as counters. The images come from
// seeds and degradations that the trained tables were not made from (the trainer uses its own
// seeds and the training level), about 20,000 characters per case, so one substitution in
// 20,000 shows. A call that reads nothing counts its characters as rejected.
//
// The *HeldOutOutline cases learn tables with each outline of the fonts left out in turn (the
// trainer, about 12 s each in a release build) and read that outline with them.
//
// Run: cmake --build <dir> --target glyphread_accuracy_bench && <dir>/.../glyphread_accuracy_bench
#include <cstdlib>
#include <benchmark/benchmark.h>

#include <cstring>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "GlyphRead/Engine.h"
#include "GlyphRead/Synth.h"
#include "Trainer.h"
#include "other_hand_check.h"

namespace glyphread {
namespace {

using synth::Level;

// A few lines when CI runs the benchmark once (scripts/bench-smoke sets KJ_BENCH_SMOKE).
const bool kShortRun = std::getenv("KJ_BENCH_SMOKE") != nullptr;
const int kChecks = kShortRun ? 10 : 560;    // about 37 characters a code line
const int kOcrLines = kShortRun ? 12 : 780;  // about 26 characters a line, all four directions
constexpr std::uint64_t kHeldOut = 0x5EED0000u;
// A second held-out block: the first one's misreadings have been looked at while the reader was
// being mended, this one's not.
constexpr std::uint64_t kSecondHeldOut = 0x5EED8000u;
// A third block on seeds of its own, read only for the figures (never while mending).
constexpr std::uint64_t kThirdHeldOut = 0x5EEF0000u;
// Lines printed across the print's measuring tolerances (wider than the trainer's): a block to
// look at while tuning and a held-out block that is read only for the figures.
constexpr std::uint64_t kPrintTuning = 0x5EF10000u;
constexpr std::uint64_t kPrintHeldOut = 0x5EF20000u;
constexpr std::uint64_t HeldOutSeed(int i, std::uint64_t block = kHeldOut) {
  return block + static_cast<std::uint64_t>(i);
}

synth::Score Score(const std::string& truth, int code, const LineOutput& out) {
  if (code != 0) {
    synth::Score s = synth::ScoreReading(truth, "");
    s.rejected = s.characters;
    s.substituted = 0;
    return s;
  }
  return synth::ScoreReading(truth, std::string(out.text.data(), strnlen(out.text.data(), 128)));
}

synth::Score ReadChecks(Level level, bool usableReference, std::uint64_t block = kHeldOut,
                        synth::Print print = synth::Print::kNone, int outline = 0,
                        const Tables* tables = nullptr) {
  synth::Score total;
  for (int i = 0; i < kChecks; ++i) {
    synth::Rng rng(HeldOutSeed(i, block));
    const std::string line = synth::RandomCodeLine(rng);
    const auto s = synth::MakeMicrCheck(line, HeldOutSeed(i, block) + 0x100000, level,
                                        usableReference, print, outline);
    LineOutput out;
    const int code =
        RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out, nullptr, tables);
    total.Add(Score(line, code, out));
  }
  return total;
}

synth::Score ReadOcr(synth::OcrFont font, Level level, std::uint64_t block = kHeldOut,
                     synth::Print print = synth::Print::kNone, int outline = 0,
                     const Tables* tables = nullptr) {
  synth::Score total;
  for (int i = 0; i < kOcrLines; ++i) {
    synth::Rng rng(HeldOutSeed(i, block) + 0x200000);
    const std::string text = synth::RandomOcrText(font, rng, 30, true);
    synth::OcrSample s;
    if (!synth::MakeOcrLine(font, text, HeldOutSeed(i, block) + 0x300000, level, i % 4, s, print,
                            outline))
      return total;
    LineOutput out;
    const int code =
        RecogniseOcr(s.pixels.data(), s.pixels.size(), s.image, s.area, out, nullptr, tables);
    total.Add(Score(text, code, out));
  }
  return total;
}

// Tables learnt by the trainer with outline k of every font left out (each trained once).
const train::Trained& LeavingOut(int k) {
  static std::mutex lock;
  static std::map<int, std::unique_ptr<train::Trained>> trained;
  std::lock_guard<std::mutex> hold(lock);
  std::unique_ptr<train::Trained>& t = trained[k];
  if (!t) t = std::make_unique<train::Trained>(train::Train(train::Holdout{k, k, k}));
  return *t;
}

// Each outline in turn held out of training and read, at the standard level; the counters give
// every outline's figures and the worst of them (least read, most substitutions).
template <class Read>
void HeldOutInTurn(benchmark::State& state, int outlines, Read read) {
  double worstRead = 100, worstSubstitutions = 0;
  for (auto _ : state) {
    for (int k = 0; k < outlines; ++k) {
      const Tables tables = LeavingOut(k).View();
      const synth::Score s = read(k, tables);
      const double n = s.characters > 0 ? static_cast<double>(s.characters) : 1;
      const std::string name = "outline" + std::to_string(k);
      state.counters[name + "_read_pct"] = 100 * s.read / n;
      state.counters[name + "_subst_per_20k"] = 20000 * s.substituted / n;
      worstRead = std::min(worstRead, 100 * s.read / n);
      worstSubstitutions = std::max(worstSubstitutions, 20000 * s.substituted / n);
    }
  }
  state.counters["worst_read_pct"] = worstRead;
  state.counters["worst_subst_per_20k"] = worstSubstitutions;
}

void E13BHeldOutOutline(benchmark::State& state) {
  HeldOutInTurn(state, synth::E13BOutlines(), [](int k, const Tables& tables) {
    return ReadChecks(Level::kStandard, false, kHeldOut, synth::Print::kNone, k, &tables);
  });
}
void OcrBHeldOutOutline(benchmark::State& state) {
  HeldOutInTurn(state, synth::OcrOutlines(synth::OcrFont::kB), [](int k, const Tables& tables) {
    return ReadOcr(synth::OcrFont::kB, Level::kStandard, kHeldOut, synth::Print::kNone, k, &tables);
  });
}
void OcrAHeldOutOutline(benchmark::State& state) {
  HeldOutInTurn(state, synth::OcrOutlines(synth::OcrFont::kA), [](int k, const Tables& tables) {
    return ReadOcr(synth::OcrFont::kA, Level::kStandard, kHeldOut, synth::Print::kNone, k, &tables);
  });
}
BENCHMARK(E13BHeldOutOutline)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(OcrBHeldOutOutline)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(OcrAHeldOutOutline)->Iterations(1)->Unit(benchmark::kSecond);

void Report(benchmark::State& state, const synth::Score& s) {
  const double n = s.characters > 0 ? static_cast<double>(s.characters) : 1;
  state.counters["chars"] = static_cast<double>(s.characters);
  state.counters["read_pct"] = 100 * s.read / n;
  state.counters["reject_pct"] = 100 * s.rejected / n;
  state.counters["substitutions"] = static_cast<double>(s.substituted);
  state.counters["subst_per_20k"] = 20000 * s.substituted / n;
}

template <Level L>
void E13BOptical(benchmark::State& state) {
  synth::Score s;
  for (auto _ : state) s = ReadChecks(L, false);
  Report(state, s);
}
template <Level L>
void E13BOpticalSecondBlock(benchmark::State& state) {
  synth::Score s;
  for (auto _ : state) s = ReadChecks(L, false, kSecondHeldOut);
  Report(state, s);
}
template <Level L>
void E13BOpticalThirdBlock(benchmark::State& state) {
  synth::Score s;
  for (auto _ : state) s = ReadChecks(L, false, kThirdHeldOut);
  Report(state, s);
}
template <Level L>
void E13BWithReference(benchmark::State& state) {
  synth::Score s;
  for (auto _ : state) s = ReadChecks(L, true);
  Report(state, s);
}
template <Level L>
void OcrA(benchmark::State& state) {
  synth::Score s;
  for (auto _ : state) s = ReadOcr(synth::OcrFont::kA, L);
  Report(state, s);
}
template <Level L>
void OcrB(benchmark::State& state) {
  synth::Score s;
  for (auto _ : state) s = ReadOcr(synth::OcrFont::kB, L);
  Report(state, s);
}

// The measuring tolerances, on the tuning block or the held-out one.
template <std::uint64_t Block, Level L>
void E13BPrint(benchmark::State& state) {
  synth::Score s;
  for (auto _ : state) s = ReadChecks(L, false, Block, synth::Print::kMeasuring);
  Report(state, s);
}
template <synth::OcrFont Font, std::uint64_t Block, Level L>
void OcrPrint(benchmark::State& state) {
  synth::Score s;
  for (auto _ : state) s = ReadOcr(Font, L, Block, synth::Print::kMeasuring);
  Report(state, s);
}

#define LEVELS(F)                                                                              \
  BENCHMARK_TEMPLATE(F, Level::kLow)->Iterations(1)->Unit(benchmark::kSecond);                 \
  BENCHMARK_TEMPLATE(F, Level::kStandard)->Iterations(1)->Unit(benchmark::kSecond);            \
  BENCHMARK_TEMPLATE(F, Level::kHigh)->Iterations(1)->Unit(benchmark::kSecond);

LEVELS(E13BOptical)
LEVELS(E13BOpticalSecondBlock)
LEVELS(E13BOpticalThirdBlock)
LEVELS(E13BWithReference)
LEVELS(OcrA)
LEVELS(OcrB)

// Code lines printed by another hand (algorithms/E13BOtherHand: its own drawing of the
// characters, four printers' hands), which no table was learnt or tuned from: within the print
// limits (second argument 100) and a quarter past them (125); first argument the hand. Seeds of
// their own (0x0E4B....), 560 code lines a case. `dropped` counts the printed characters the
// reading left out without a mark (they are among the substitutions too).
void E13BOtherHand(benchmark::State& state) {
  synth::Score s;
  long dropped = 0, lines = 0, failed = 0;
  const auto hand = static_cast<outside::other::Hand>(state.range(0));
  outside::other::Variation variation;
  variation.over = static_cast<double>(state.range(1)) / 100;
  for (auto _ : state) {
    for (int i = 0; i < kChecks; ++i) {
      synth::Rng rng(0x0E4B0000u + static_cast<std::uint64_t>(i));
      const std::string line = synth::RandomCodeLine(rng);
      synth::MicrSample check;
      if (!outside::MakeCheck(line, hand, 0x0E4B0000u + static_cast<std::uint32_t>(i), variation, check)) continue;
      ++lines;
      LineOutput out;
      const int code =
          RecogniseMicr(check.pixels.data(), check.pixels.size(), check.image, check.area, out, nullptr, nullptr);
      s.Add(Score(line, code, out));
      if (code != 0) {
        ++failed;
        continue;
      }
      for (const synth::Aligned& a : synth::Align(line, std::string(out.text.data(), strnlen(out.text.data(), 128)))) {
        dropped += a.truth != 0 && a.reading == 0;
      }
    }
  }
  Report(state, s);
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["failed_lines"] = static_cast<double>(failed);
}
BENCHMARK(E13BOtherHand)->ArgsProduct({{0, 1, 2, 3}, {100, 125}})->Iterations(1)->Unit(benchmark::kSecond);

#define PRINT_LEVELS(F, ...)                                                                   \
  BENCHMARK_TEMPLATE(F, __VA_ARGS__, Level::kLow)->Iterations(1)->Unit(benchmark::kSecond);    \
  BENCHMARK_TEMPLATE(F, __VA_ARGS__, Level::kStandard)->Iterations(1)->Unit(benchmark::kSecond); \
  BENCHMARK_TEMPLATE(F, __VA_ARGS__, Level::kHigh)->Iterations(1)->Unit(benchmark::kSecond);

PRINT_LEVELS(E13BPrint, kPrintTuning)
PRINT_LEVELS(E13BPrint, kPrintHeldOut)
PRINT_LEVELS(OcrPrint, synth::OcrFont::kA, kPrintTuning)
PRINT_LEVELS(OcrPrint, synth::OcrFont::kA, kPrintHeldOut)
PRINT_LEVELS(OcrPrint, synth::OcrFont::kB, kPrintTuning)
PRINT_LEVELS(OcrPrint, synth::OcrFont::kB, kPrintHeldOut)

}  // namespace
}  // namespace glyphread
