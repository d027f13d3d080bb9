// Generates code lines and reads them back, printing what was printed beside what was read:
//   kvxrecog_readgen <low|standard|high|print|training> <first seed> <lines> [rate] [name=value...]
// where a name of the conditions (gain, noise, speed, drift, ink, edge) overrides the level's.
// for looking at the readers' mistakes one line at a time (E-13B lines when E13B is set).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "KVXRecog/Synth.h"
#include "../tests/recog_fixture.h"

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
    }
    const bool e13b = std::getenv("E13B") != nullptr;
    const synth::Line line = e13b ? synth::GenerateE13B(synth::RandomE13BLine(rng), conditions)
                                  : synth::GenerateCmc7(synth::RandomCmc7Text(rng, 30), conditions);
    testing::MicrCall call(e13b ? 1 : 2, line.samples, rate);
    const int rc = call.Run();
    synth::Score score;
    const auto n = static_cast<std::size_t>(call.count > 0 ? call.count : 0);
    synth::ScoreReading(line, {call.characters.data(), n}, {call.positions.data(), n}, score);
    total.printed += score.printed;
    total.read += score.read;
    total.rejected += score.rejected;
    total.substituted += score.substituted;
    if (!std::getenv("QUIET")) std::printf("%u rc=%d subst=%ld rej=%ld\n  printed [%s]\n  read    [%s]\n", seed, rc,
                score.substituted, score.rejected, line.printed.c_str(), call.text);
  }
  std::printf("read %.3f%% rejected %.3f%% substituted %ld of %ld\n", 100 * total.readRate(),
              100 * total.rejectRate(), total.substituted, total.printed);
  return 0;
}
