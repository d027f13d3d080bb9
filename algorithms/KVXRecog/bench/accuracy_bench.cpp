// Accuracy of the waveform readers on generated lines at three noise levels: character read,
// reject and substitution rates, reported as counters. The lines come from seeds that nothing in
// the library was built from (HeldOutSeed), 700 lines per case (CMC-7: 30 places, about 20,000
// characters, so one substitution in 20,000 shows; E-13B: whole check code lines). The E-13B
// first reading (before the second look at doubtful characters) is measured beside the export's;
// the image reading of the code line (Recog_OCR) reads rendered images of the same lines, and the
// waveform reading with the image assist (fill rejects) reads both. Omni-font zones: 1,000
// held-out zones of 20 characters per case, at type sizes 11 to 13 points and skews up to one
// degree, read by the zone reader (a zone read with more or fewer characters than printed counts
// every printed character as substituted). E13BOutlineHeldOutInTurn holds each E-13B outline out
// in turn: it learns the second look's profiles and the image templates from the other three in
// this process (about 25 s a fold) and reads the one left out with them.
//
// Run: cmake --build <dir> --target kvxrecog_accuracy_bench && <dir>/.../kvxrecog_accuracy_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "E13BDrawing/E13BDrawing.h"
#include "KVXRecog/Blocks.h"
#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"
#include "KVXRecog/readers/BandReader.h"
#include "E13BImageTemplateBuilder.h"
#include "E13BLearnt.h"
#include "E13BProfileBuilder.h"
#include "Exports.h"
#include "OmniFont.h"
#include "../tests/recog_fixture.h"
#include "fifth_hand_input.h"
#include "other_hand_input.h"

namespace kvxrecog {
namespace {

constexpr int kLines = 700;
constexpr std::size_t kPlaces = 30;
// Two blocks of seeds, far from those of the tests and of the table builders (0x7AB1....,
// 0x7AB2....): the tuning block, whose misreadings are looked at while the readers are worked
// on, and the held-out block, which is only ever measured. Every case reports both (the
// benchmark's last argument: 0 tuning, 1 held out).
int g_block = 0;
// The E-13B outline the lines are printed in (E13BDrawing's index); synth::kHeldOutOutline is the
// one no trained data (profiles, image templates) saw; the decision tables saw none.
int g_outline = 0;
std::uint32_t HeldOutSeed(int line) {
  return (g_block == 0 ? 0x5EED0000u : 0xB10C0000u) + static_cast<std::uint32_t>(line);
}

synth::Line Generate(std::uint8_t font, synth::Conditions (*level)(std::uint32_t),
                     std::uint32_t rate, int i) {
  std::mt19937 rng(HeldOutSeed(i));
  synth::Conditions conditions = level(HeldOutSeed(i));
  conditions.rate = rate;
  conditions.outline = g_outline;
  return font == 2 ? synth::GenerateCmc7(synth::RandomCmc7Text(rng, kPlaces), conditions)
                   : synth::GenerateE13B(synth::RandomE13BLine(rng), conditions);
}

// `stores`: stores of the benchmark's own that read with the tables they point to (none: the
// export, with the library's own stores and tables).
std::int32_t Run(testing::MicrCall& call, RecogStores* stores) {
  return stores ? RecogMicr(*stores, &call.params) : call.Run();
}

synth::Score ReadLines(std::uint8_t font, synth::Conditions (*level)(std::uint32_t),
                       std::uint32_t rate, RecogStores* stores = nullptr) {
  synth::Score score;
  for (int i = 0; i < kLines; ++i) {
    const synth::Line line = Generate(font, level, rate, i);
    testing::MicrCall call(font, line.samples, rate);
    if (Run(call, stores) != 0) {
      score.printed += static_cast<long>(line.readOrder.size());
      score.substituted += static_cast<long>(line.readOrder.size());
      continue;
    }
    const auto n = static_cast<std::size_t>(call.count);
    synth::ScoreReading(line, {call.characters.data(), n}, {call.positions.data(), n}, score);
  }
  return score;
}

// The E-13B waveform reader's own reading, without the second look.
synth::Score FirstReadings(synth::Conditions (*level)(std::uint32_t), std::uint32_t rate) {
  synth::Score score;
  auto stores = std::make_unique<RecogStores>();
  for (int i = 0; i < kLines; ++i) {
    const synth::Line line = Generate(1, level, rate, i);
    const auto plan = PlanWaveform(Font::kE13B, static_cast<std::uint32_t>(line.samples.size()), rate);
    if (!plan.ok()) continue;
    const PreparedWaveform w = PrepareWaveform(*stores, Font::kE13B, line.samples, rate, *plan);
    LineRecord record;
    ReadE13BWaveform(w, record);
    std::vector<char> characters;
    std::vector<std::int32_t> positions;
    for (const LineCharacter& c : record.view()) {
      characters.push_back(c.character);
      positions.push_back(c.position * static_cast<std::int32_t>(w.step));
    }
    synth::ScoreReading(line, characters, positions, score);
  }
  return score;
}

// Lines in which the image reader found no code line (Recog_OCR returns -23 and writes no
// character): their characters count as rejected, as a call that reads nothing is retyped whole.
long g_linesNotFound = 0;

// The image reader's reading of one code line's band, scored by the boxes' first lines.
void ScoreBandReading(RecogStores& stores, const synth::BandImage& image, synth::Score& score) {
  synth::Line truth;
  truth.readOrder = image.readOrder;
  truth.positions = image.firstLines;
  truth.pitchSamples = 25;  // lines of 0.005 inch
  std::copy(image.lines.begin(), image.lines.end(), stores.lineImage.begin());
  stores.lineCount = image.lineCount;
  if (!band::ReadCodeLine(stores, 30) || stores.boxCount == 0) {
    ++g_linesNotFound;
    score.printed += static_cast<long>(image.readOrder.size());
    score.rejected += static_cast<long>(image.readOrder.size());
    return;
  }
  std::vector<char> characters;
  std::vector<std::int32_t> positions;
  for (std::size_t b = 0; b < stores.boxCount; ++b) {
    const char c = stores.boxes[b].character;
    characters.push_back(band::Accepted(c) ? c : '?');
    positions.push_back(stores.boxes[b].first);
  }
  synth::ScoreReading(truth, characters, positions, score);
}

// The image reader's reading of rendered code lines, scored by the boxes' first lines.
synth::Score ImageReadings(synth::Conditions (*level)(std::uint32_t), const E13BLearnt* learnt = nullptr) {
  synth::Score score;
  auto stores = std::make_unique<RecogStores>();
  stores->learnt = learnt;
  for (int i = 0; i < kLines; ++i) {
    std::mt19937 rng(HeldOutSeed(i));
    synth::Conditions conditions = level(HeldOutSeed(i));
    conditions.outline = g_outline;
    ScoreBandReading(*stores,
                     synth::RenderE13BBand(synth::RandomE13BLine(rng), conditions), score);
  }
  return score;
}

// The waveform export with the scanned image of the same document, rejects filled from it.
synth::Score AssistedReadings(synth::Conditions (*level)(std::uint32_t), RecogStores* stores = nullptr) {
  synth::Score score;
  for (int i = 0; i < kLines; ++i) {
    std::mt19937 rng(HeldOutSeed(i));
    const std::string text = synth::RandomE13BLine(rng);
    synth::Conditions conditions = level(HeldOutSeed(i));
    conditions.outline = g_outline;
    const synth::Line line = synth::GenerateE13B(text, conditions);
    synth::BandImage image = synth::RenderE13BBand(text, conditions);
    testing::MicrCall call(1, line.samples, conditions.rate);
    call.options = {20, call.handles.Register(image.lines.data(), image.lines.size()), image.lineCount, 800, 1};
    call.params.options = call.handles.Of(call.options);
    if (Run(call, stores) != 0) continue;
    const auto n = static_cast<std::size_t>(call.count);
    synth::ScoreReading(line, {call.characters.data(), n}, {call.positions.data(), n}, score);
  }
  return score;
}

synth::Score ZoneReadings(synth::OcrFont font, std::uint32_t type, synth::Conditions (*level)(std::uint32_t)) {
  const bool numeric = (type & 0xFF) == 0x00 || (type & 0xFF) == 0x04;
  const std::string set = font == synth::OcrFont::kOcrA
                              ? (numeric ? "0123456789hfc|" : "0123456789hfc|-ABCDEFGHIJKLMNOPQRSTUVWXYZ")
                              : (numeric ? "0123456789" : "0123456789-ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  synth::Score score;
  auto stores = std::make_unique<RecogStores>();
  for (int i = 0; i < 1000; ++i) {
    std::mt19937 rng(HeldOutSeed(i));
    std::string text;
    for (int k = 0; k < 20; ++k) text.push_back(set[rng() % set.size()]);
    const double size = 11 + static_cast<double>(rng() % 3);
    const double skew = (static_cast<int>(rng() % 5) - 2) * 0.5;
    const synth::OcrZoneImage zone = synth::RenderOcrZone(font, text, level(HeldOutSeed(i)), size, skew);
    std::copy(zone.lines.begin(), zone.lines.end(), stores->lineImage.begin());
    stores->lineCount = zone.lineCount;
    stores->usedLineHeight = zone.usedHeight;
    const omni::ZoneReading r =
        omni::ReadOmniZone(*stores, {type, zone.firstLine, zone.startHeight, zone.zoneHeight, zone.zoneLength});
    score.printed += static_cast<long>(text.size());
    if (r.count != text.size()) {
      score.substituted += static_cast<long>(text.size());
      continue;
    }
    for (std::size_t k = 0; k < text.size(); ++k) {
      const char c = r.characters[k].character;
      if (c == text[k]) {
        ++score.read;
      } else if (c == '?') {
        ++score.rejected;
      } else {
        ++score.substituted;
      }
    }
  }
  return score;
}

void Report(benchmark::State& state, const synth::Score& score) {
  state.counters["chars"] = static_cast<double>(score.printed);
  state.counters["read_pct"] = 100 * score.readRate();
  state.counters["reject_pct"] = 100 * score.rejectRate();
  state.counters["substitutions"] = static_cast<double>(score.substituted);
  state.counters["subst_per_20k"] = 20000 * score.substitutionRate();
}

template <synth::Conditions (*Level)(std::uint32_t)>
void Cmc7Accuracy(benchmark::State& state) {
  synth::Score score;
  g_block = static_cast<int>(state.range(1));
  for (auto _ : state) score = ReadLines(2, Level, static_cast<std::uint32_t>(state.range(0)));
  Report(state, score);
}

template <synth::Conditions (*Level)(std::uint32_t)>
void E13BAccuracy(benchmark::State& state) {
  synth::Score score;
  g_block = static_cast<int>(state.range(1));
  for (auto _ : state) score = ReadLines(1, Level, static_cast<std::uint32_t>(state.range(0)));
  Report(state, score);
}

template <synth::Conditions (*Level)(std::uint32_t)>
void E13BFirstReading(benchmark::State& state) {
  synth::Score score;
  g_block = static_cast<int>(state.range(1));
  for (auto _ : state) score = FirstReadings(Level, static_cast<std::uint32_t>(state.range(0)));
  Report(state, score);
}

template <synth::Conditions (*Level)(std::uint32_t)>
void E13BImageAccuracy(benchmark::State& state) {
  synth::Score score;
  g_block = static_cast<int>(state.range(0));
  g_linesNotFound = 0;
  for (auto _ : state) score = ImageReadings(Level);
  Report(state, score);
  state.counters["lines_not_found"] = static_cast<double>(g_linesNotFound);
}

template <synth::Conditions (*Level)(std::uint32_t)>
void E13BAssistedAccuracy(benchmark::State& state) {
  synth::Score score;
  g_block = static_cast<int>(state.range(0));
  for (auto _ : state) score = AssistedReadings(Level);
  Report(state, score);
}

template <synth::Conditions (*Level)(std::uint32_t)>
void OmniFontAccuracy(benchmark::State& state) {
  synth::Score score;
  const auto type = static_cast<std::uint32_t>(state.range(0));
  g_block = static_cast<int>(state.range(1));
  const auto font = type >> 8 == 0x41 ? synth::OcrFont::kOcrA : synth::OcrFont::kOcrB;
  for (auto _ : state) score = ZoneReadings(font, type, Level);
  Report(state, score);
}

// The driver's rate (every second sample kept), an undecimated rate and a fast converter's; each
// case on the tuning block (0) and the held-out block (1).
#define KVX_BLOCKS(...) ->ArgsProduct({__VA_ARGS__ {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond)
BENCHMARK(Cmc7Accuracy<synth::LowNoise>) KVX_BLOCKS({27126},);
BENCHMARK(Cmc7Accuracy<synth::StandardNoise>) KVX_BLOCKS({27126, 14000, 100000},);
BENCHMARK(Cmc7Accuracy<synth::HighNoise>) KVX_BLOCKS({27126},);
BENCHMARK(E13BAccuracy<synth::LowNoise>) KVX_BLOCKS({27126, 9042, 100000},);
BENCHMARK(E13BAccuracy<synth::StandardNoise>) KVX_BLOCKS({27126, 9042, 100000},);
BENCHMARK(E13BAccuracy<synth::HighNoise>) KVX_BLOCKS({27126, 9042, 100000},);
// The standard level with the print's measuring tolerances (the whole of the print limits: signal
// 50 to 200 % of nominal, stroke edges, voids, spots, spacing, skew), which no table was learnt
// from.
BENCHMARK(E13BAccuracy<synth::MeasuringPrint>) KVX_BLOCKS({27126, 9042, 100000},);
BENCHMARK(E13BFirstReading<synth::LowNoise>) KVX_BLOCKS({27126},);
BENCHMARK(E13BFirstReading<synth::StandardNoise>) KVX_BLOCKS({27126},);
BENCHMARK(E13BFirstReading<synth::HighNoise>) KVX_BLOCKS({27126},);
BENCHMARK(E13BFirstReading<synth::MeasuringPrint>) KVX_BLOCKS({27126},);
BENCHMARK(E13BImageAccuracy<synth::LowNoise>) KVX_BLOCKS();
BENCHMARK(E13BImageAccuracy<synth::StandardNoise>) KVX_BLOCKS();
BENCHMARK(E13BImageAccuracy<synth::HighNoise>) KVX_BLOCKS();
BENCHMARK(E13BImageAccuracy<synth::MeasuringPrint>) KVX_BLOCKS();
BENCHMARK(E13BAssistedAccuracy<synth::LowNoise>) KVX_BLOCKS();
BENCHMARK(E13BAssistedAccuracy<synth::StandardNoise>) KVX_BLOCKS();
BENCHMARK(E13BAssistedAccuracy<synth::HighNoise>) KVX_BLOCKS();
BENCHMARK(E13BAssistedAccuracy<synth::MeasuringPrint>) KVX_BLOCKS();
// Each E-13B reader on the held-out seeds at the standard level with the measuring print, in each
// outline (first argument; synth::kHeldOutOutline is held out from every trained table): the
// waveform export at 27,126 and 9,042 samples a second, the image reader, and the waveform export
// with the image assist filling rejects.
template <synth::Conditions (*Level)(std::uint32_t)>
void E13BOutlineWaveform(benchmark::State& state) {
  synth::Score score;
  g_outline = static_cast<int>(state.range(0));
  g_block = 1;
  for (auto _ : state) score = ReadLines(1, Level, static_cast<std::uint32_t>(state.range(1)));
  g_outline = 0;
  Report(state, score);
}
template <synth::Conditions (*Level)(std::uint32_t)>
void E13BOutlineImage(benchmark::State& state) {
  synth::Score score;
  g_outline = static_cast<int>(state.range(0));
  g_block = 1;
  for (auto _ : state) score = ImageReadings(Level);
  g_outline = 0;
  Report(state, score);
}
template <synth::Conditions (*Level)(std::uint32_t)>
void E13BOutlineAssisted(benchmark::State& state) {
  synth::Score score;
  g_outline = static_cast<int>(state.range(0));
  g_block = 1;
  for (auto _ : state) score = AssistedReadings(Level);
  g_outline = 0;
  Report(state, score);
}
#define KVX_OUTLINES(...) ->ArgsProduct({{0, 1, 2, 3} __VA_ARGS__})->Iterations(1)->Unit(benchmark::kMillisecond)
BENCHMARK(E13BOutlineWaveform<synth::MeasuringPrint>) KVX_OUTLINES(, {27126, 9042});
BENCHMARK(E13BOutlineImage<synth::MeasuringPrint>) KVX_OUTLINES();
BENCHMARK(E13BOutlineAssisted<synth::MeasuringPrint>) KVX_OUTLINES();

// Each outline in turn held out: the second look's profiles and the image templates learnt here,
// in the benchmark's process, from the other three outlines (as kvxrecog_build_tables learns the
// checked-in ones with synth::kHeldOutOutline left out), and the held-out outline read with them
// at the standard level with the measuring print. First argument: the waveform export at 27,126
// (0) and 9,042 (1) samples a second, the image reader (2), the waveform export with the image
// assist filling rejects (3). The counters give every outline's figures and the worst of them.
const E13BLearnt& LeavingOut(int outline) {
  static std::map<int, std::unique_ptr<E13BLearnt>> learnt;
  std::unique_ptr<E13BLearnt>& l = learnt[outline];
  if (!l) {
    l = std::make_unique<E13BLearnt>(
        E13BLearnt{e13b::LearnProfiles(outline), band::LearnImageTemplates(outline)});
  }
  return *l;
}

void E13BOutlineHeldOutInTurn(benchmark::State& state) {
  const auto reader = state.range(0);
  double worstRead = 100, worstSubstitutions = 0;
  auto stores = std::make_unique<RecogStores>();
  for (auto _ : state) {
    for (int k = 0; k < ::e13b::kOutlineCount; ++k) {
      const E13BLearnt& learnt = LeavingOut(k);
      stores->learnt = &learnt;
      g_outline = k;
      g_block = 1;
      const synth::Score s = reader == 0   ? ReadLines(1, synth::MeasuringPrint, 27126, stores.get())
                             : reader == 1 ? ReadLines(1, synth::MeasuringPrint, 9042, stores.get())
                             : reader == 2 ? ImageReadings(synth::MeasuringPrint, &learnt)
                                           : AssistedReadings(synth::MeasuringPrint, stores.get());
      g_outline = 0;
      const std::string name = "outline" + std::to_string(k);
      state.counters[name + "_read_pct"] = 100 * s.readRate();
      state.counters[name + "_subst_per_20k"] = 20000 * s.substitutionRate();
      worstRead = std::min(worstRead, 100 * s.readRate());
      worstSubstitutions = std::max(worstSubstitutions, 20000 * s.substitutionRate());
    }
  }
  state.counters["worst_read_pct"] = worstRead;
  state.counters["worst_subst_per_20k"] = worstSubstitutions;
}
BENCHMARK(E13BOutlineHeldOutInTurn)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond);

// Code lines printed by another hand (algorithms/E13BOtherHand: its own drawing of the characters,
// four printers' hands, its own head model), which nothing in the library was learnt or tuned
// from: within the print limits (over 100) and a quarter past them (over 125). First argument: the
// hand; then the rate, or the reader. Seeds of their own (0x0E4A....), 560 code lines a case
// (about 20,000 characters).
constexpr int kOtherHandLines = 560;
std::uint32_t OtherHandSeed(int i) { return 0x0E4A0000u + static_cast<std::uint32_t>(i); }

// One code line read and scored: a reading that fails counts every printed character as
// substituted.
void RunAndScore(testing::MicrCall& call, const synth::Line& line, synth::Score& score) {
  if (call.Run() != 0) {
    score.printed += static_cast<long>(line.readOrder.size());
    score.substituted += static_cast<long>(line.readOrder.size());
    return;
  }
  const auto n = static_cast<std::size_t>(call.count);
  synth::ScoreReading(line, {call.characters.data(), n}, {call.positions.data(), n}, score);
}

// reader: 0 the waveform export, 1 the image reader (Recog_OCR's), 2 the waveform export with the
// image assist filling rejects (directive 1).
synth::Score OtherHandReadings(int reader, outside::other::Hand hand, std::uint32_t rate, double over) {
  synth::Score score;
  auto stores = std::make_unique<RecogStores>();
  for (int i = 0; i < kOtherHandLines; ++i) {
    std::mt19937 rng(OtherHandSeed(i));
    const std::string text = synth::RandomE13BLine(rng);
    const outside::Document d =
        outside::Print(text, hand, OtherHandSeed(i), rate, outside::Measuring(over), reader != 1, reader != 0);
    if (!d.ok) continue;
    if (reader == 1) {
      ScoreBandReading(*stores, d.band, score);
      continue;
    }
    testing::MicrCall call(1, d.line.samples, rate);
    if (reader == 2) {
      call.options = {20, call.handles.Register(d.band.lines.data(), d.band.lines.size()), d.band.lineCount, 800, 1};
      call.params.options = call.handles.Of(call.options);
    }
    RunAndScore(call, d.line, score);
  }
  return score;
}

void E13BOtherHandWaveform(benchmark::State& state) {
  synth::Score score;
  const auto hand = static_cast<outside::other::Hand>(state.range(0));
  for (auto _ : state) {
    score = OtherHandReadings(0, hand, static_cast<std::uint32_t>(state.range(1)), state.range(2) / 100.0);
  }
  Report(state, score);
}
void E13BOtherHandImage(benchmark::State& state) {
  synth::Score score;
  const auto hand = static_cast<outside::other::Hand>(state.range(0));
  g_linesNotFound = 0;
  for (auto _ : state) score = OtherHandReadings(1, hand, 27126, state.range(1) / 100.0);
  Report(state, score);
  state.counters["lines_not_found"] = static_cast<double>(g_linesNotFound);
}
void E13BOtherHandAssisted(benchmark::State& state) {
  synth::Score score;
  const auto hand = static_cast<outside::other::Hand>(state.range(0));
  for (auto _ : state) score = OtherHandReadings(2, hand, 27126, state.range(1) / 100.0);
  Report(state, score);
}
// Code lines printed by a fifth hand (algorithms/E13BFifthHand: inkjet, worn-ribbon and low-toner
// print at the light end of the tolerances, a signal near half of nominal), which nothing in the
// library was learnt or tuned from: the waveform export at both rates, within the print limits
// (over 100) and a quarter past them (125). First argument: the style. Seeds of their own
// (0x0E5F....), 300 code lines a case (about 10,300 characters).
void E13BFifthHandWaveform(benchmark::State& state) {
  synth::Score score;
  const auto style = outside::fifth::kAllStyles[static_cast<std::size_t>(state.range(0))];
  const auto rate = static_cast<std::uint32_t>(state.range(1));
  const double over = static_cast<double>(state.range(2)) / 100;
  for (auto _ : state) {
    score = synth::Score{};
    for (int i = 0; i < 300; ++i) {
      const std::uint32_t seed = 0x0E5F0000u + static_cast<std::uint32_t>(i);
      std::mt19937 rng(seed);
      const outside::Document d =
          outside::PrintFifth(synth::RandomE13BLine(rng), style, seed, rate, over, true, false);
      if (!d.ok) continue;
      testing::MicrCall call(1, d.line.samples, rate);
      RunAndScore(call, d.line, score);
    }
  }
  Report(state, score);
}
BENCHMARK(E13BFifthHandWaveform)
    ->ArgNames({"style", "rate", "over"})
    ->ArgsProduct({{0, 1, 2}, {27126, 9042}, {100, 125}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(E13BOtherHandWaveform)->ArgsProduct({{0, 1, 2, 3}, {27126, 9042}, {100, 125}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(E13BOtherHandImage)->ArgsProduct({{0, 1, 2, 3}, {100, 125}})->Iterations(1)->Unit(benchmark::kMillisecond);
// The image reader on the same print within the limits with the code line nearer the document's
// right edge than the reading examines: the first character's right edge 0.285 inch from it (the
// strip's paper before its margin cut to 4 lines), in the first 62 lines.
void E13BOtherHandImageNearRightEdge(benchmark::State& state) {
  synth::Score score;
  const auto hand = static_cast<outside::other::Hand>(state.range(0));
  g_linesNotFound = 0;
  for (auto _ : state) {
    score = synth::Score{};
    auto stores = std::make_unique<RecogStores>();
    for (int i = 0; i < kOtherHandLines; ++i) {
      std::mt19937 rng(OtherHandSeed(i));
      const std::string text = synth::RandomE13BLine(rng);
      const outside::Document d =
          outside::Print(text, hand, OtherHandSeed(i), 27126, outside::Measuring(1.0), false, true, 4);
      if (d.ok) ScoreBandReading(*stores, d.band, score);
    }
  }
  Report(state, score);
  state.counters["lines_not_found"] = static_cast<double>(g_linesNotFound);
}
BENCHMARK(E13BOtherHandImageNearRightEdge)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(E13BOtherHandAssisted)->ArgsProduct({{0, 1, 2, 3}, {100, 125}})->Iterations(1)->Unit(benchmark::kMillisecond);

// Zone types: OCR-A numeric and alphanumeric, OCR-B numeric and alphanumeric.
BENCHMARK(OmniFontAccuracy<synth::LowNoise>) KVX_BLOCKS({0x4100, 0x4105, 0x5104, 0x5105},);
BENCHMARK(OmniFontAccuracy<synth::StandardNoise>) KVX_BLOCKS({0x4100, 0x4105, 0x5104, 0x5105},);
BENCHMARK(OmniFontAccuracy<synth::HighNoise>) KVX_BLOCKS({0x4100, 0x4105, 0x5104, 0x5105},);

}  // namespace
}  // namespace kvxrecog
