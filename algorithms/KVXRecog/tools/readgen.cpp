// Generates code lines and reads them back, printing what was printed beside what was read:
//   kvxrecog_readgen <low|standard|high|print|training> <first seed> <lines> [rate] [name=value...]
// where a name of the conditions (gain, noise, speed, drift, ink, edge, outline) overrides the
// level's; with MISTAKES set only lines with a substitution or a reject are printed; with IMAGE
// set the code line's band image is read instead (BOXES: the doubtful boxes' sizes and scores).
// for looking at the readers' mistakes one line at a time (E-13B lines when E13B is set).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tests/recog_fixture.h"
#include "KVXRecog/readers/BandReader.h"
#include "E13BImageTemplateBuilder.h"
#include "E13BLearnt.h"
#include "E13BProfileBuilder.h"
#include "KVXRecog/readers/E13BReader.h"
#include "Exports.h"
#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <low|standard|high|print|training> <first seed> <lines> [rate]\n", argv[0]);
    return 2;
  }
  using namespace kvxrecog;
  auto level = std::strcmp(argv[1], "low") == 0        ? synth::LowNoise
               : std::strcmp(argv[1], "high") == 0     ? synth::HighNoise
               : std::strcmp(argv[1], "print") == 0    ? synth::MeasuringPrint
               : std::strcmp(argv[1], "training") == 0 ? synth::TrainingPrint
                                                       : synth::StandardNoise;
  const auto first = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const int lines = std::atoi(argv[3]);
  const auto rate = argc > 4 ? static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 27126u;
  synth::Score total;
  // HELD_OUT=k: read with the profiles and image templates learnt with outline k left out.
  std::unique_ptr<E13BLearnt> learnt;
  auto stores = std::make_unique<RecogStores>();
  if (const char* k = std::getenv("HELD_OUT")) {
    learnt = std::make_unique<E13BLearnt>(
        E13BLearnt{e13b::LearnProfiles(std::atoi(k)), band::LearnImageTemplates(std::atoi(k))});
    stores->learnt = learnt.get();
  }
  for (int i = 0; i < lines; ++i) {
    const std::uint32_t seed = first + static_cast<std::uint32_t>(i);
    std::mt19937 rng(seed);
    synth::Conditions conditions = level(seed);
    conditions.rate = rate;
    for (int a = 5; a < argc; ++a) {
      const char* eq = std::strchr(argv[a], '=');
      if (!eq) continue;
      const std::string name(argv[a], static_cast<std::size_t>(eq - argv[a]));
      const double v = std::atof(eq + 1);
      if (name == "gain") conditions.gainSpread = v;
      if (name == "noise") conditions.noise = v;
      if (name == "speed") conditions.speedJitter = v;
      if (name == "drift") conditions.drift = v;
      if (name == "ink") conditions.inkSpread = v;
      if (name == "edge") conditions.edgeErrorMm = v;
      if (name == "outline") conditions.outline = static_cast<int>(v);
      if (name == "gap") conditions.gapSigmaMm = v;
    }
    if (std::getenv("IMAGE")) {
      // The code line's band image read by the image reader (Recog_OCR's reading), right to left.
      const synth::BandImage image = synth::RenderE13BBand(synth::RandomE13BLine(rng), conditions);
      std::copy(image.lines.begin(), image.lines.end(), stores->lineImage.begin());
      stores->lineCount = image.lineCount;
      synth::Line truth;
      truth.readOrder = image.readOrder;
      truth.positions = image.firstLines;
      truth.pitchSamples = 25;
      std::string read;
      std::vector<std::int32_t> positions;
      if (band::ReadCodeLine(*stores, 30)) {
        for (std::size_t b = 0; b < stores->boxCount; ++b) {
          const BandBox& box = stores->boxes[b];
          read.push_back(band::Accepted(box.character) ? box.character : '?');
          positions.push_back(box.first);
          if (box.character == '?' && std::getenv("BOXES")) {
            std::printf("  box %zu: %d lines x %d rows, score %d:", b, box.last - box.first + 1,
                        box.lower - box.upper + 1, box.score);
            for (const band::ImageTemplate& t : learnt ? learnt->images : band::E13BImageTemplates()) {
              if (std::abs(box.last - box.first + 1 - t.width) > 5 || std::abs(box.lower - box.upper + 1 - t.height) > 5) continue;
              int light = 0, dark = 0;
              for (int k = 0; k < t.lightCount; ++k) light += band::PointMatches(*stores, box, t.light[k][0], t.light[k][1], true);
              for (int k = 0; k < t.darkCount; ++k) dark += band::PointMatches(*stores, box, t.dark[k][0], t.dark[k][1], false);
              std::printf(" %c %d/%d %d/%d", t.character, light, t.lightCount, dark, t.darkCount);
            }
            std::printf("\n");
          }
        }
      }
      synth::Score score;
      synth::ScoreReading(truth, read, positions, score);
      total.printed += score.printed;
      total.read += score.read;
      total.rejected += score.rejected;
      total.substituted += score.substituted;
      const bool shown = std::getenv("MISTAKES") ? score.substituted + score.rejected > 0 : !std::getenv("QUIET");
      if (shown) std::printf("%u subst=%ld rej=%ld\n  printed [%s]\n  read    [%s]\n", seed, score.substituted,
                             score.rejected, image.readOrder.c_str(), read.c_str());
      continue;
    }
    const bool e13b = std::getenv("E13B") != nullptr;
    const synth::Line line = e13b ? synth::GenerateE13B(synth::RandomE13BLine(rng), conditions)
                                  : synth::GenerateCmc7(synth::RandomCmc7Text(rng, 30), conditions);
    testing::MicrCall call(e13b ? 1 : 2, line.samples, rate);
    const int rc = learnt ? RecogMicr(*stores, &call.params) : call.Run();
    synth::Score score;
    const auto n = static_cast<std::size_t>(call.count > 0 ? call.count : 0);
    synth::ScoreReading(line, {call.characters.data(), n}, {call.positions.data(), n}, score);
    total.printed += score.printed;
    total.read += score.read;
    total.rejected += score.rejected;
    total.substituted += score.substituted;
    const bool shown = std::getenv("MISTAKES") ? score.substituted + score.rejected > 0 : !std::getenv("QUIET");
    if (shown) std::printf("%u rc=%d subst=%ld rej=%ld\n  printed [%s]\n  read    [%s]\n", seed, rc,
                score.substituted, score.rejected, line.printed.c_str(), call.text);
    if (shown && e13b && std::getenv("WINDOWS")) {
      // Every framed window with what the first reading named from it.
      auto plan = PlanWaveform(Font::kE13B, static_cast<std::uint32_t>(line.samples.size()), rate);
      const PreparedWaveform w = PrepareWaveform(*stores, Font::kE13B, line.samples, rate, *plan);
      LineRecord rec;
      std::vector<std::string> windows;
      e13b::ReadObserved(w, rec, [&](const e13b::Window& win) {
        std::string t;
        for (std::size_t k = 0; k < win.size(); ++k) {
          char b[32];
          std::snprintf(b, sizeof b, " %d@%d", win[k].amplitude, win.Offset(k));
          t += b;
        }
        windows.push_back(t);
      });
      for (const std::string& t : windows) std::printf("    %s\n", t.c_str());
      std::printf("  first   [");
      for (const LineCharacter& c : rec.view()) std::printf("%c", c.character);
      std::printf("]\n");
    }
  }
  std::printf("read %.3f%% rejected %.3f%% substituted %ld of %ld\n", 100 * total.readRate(),
              100 * total.rejectRate(), total.substituted, total.printed);
  return 0;
}
