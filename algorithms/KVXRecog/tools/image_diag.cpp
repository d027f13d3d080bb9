// Prints the image reader's mistakes on lines printed by another hand: each character read as
// another, added or dropped, with the box's lines and score. Arguments: hand, lines, over, the
// lines of paper before the strip's right edge; SEED sets the block's seeds.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../bench/third_hand_input.h"
#include "KVXRecog/readers/BandReader.h"
#include "KVXRecog/Engine.h"
#include "KVXRecog/Synth.h"

using namespace kvxrecog;
int main(int argc, char** argv) {
  const int hand = argc > 1 ? std::atoi(argv[1]) : 0;
  const int lines = argc > 2 ? std::atoi(argv[2]) : 100;
  const double over = argc > 3 ? std::atof(argv[3]) : 1.0;
  const int padding = argc > 4 ? std::atoi(argv[4]) : outside::kRightPaddingLines;
  const std::uint32_t base =
      std::getenv("SEED") ? static_cast<std::uint32_t>(std::strtoul(std::getenv("SEED"), nullptr, 0))
                          : 0x0E4A0000u;
  auto stores = std::make_unique<RecogStores>();
  synth::Score total;
  long notFound = 0;
  for (int i = 0; i < lines; ++i) {
    std::mt19937 rng(base + i);
    const std::string text = synth::RandomE13BLine(rng);
    const auto d = outside::PrintForDiagnosis(text, hand, base + i, 27126, outside::Measuring(over),
                                              false, true, padding);
    if (!d.ok) continue;
    std::copy(d.band.lines.begin(), d.band.lines.end(), stores->lineImage.begin());
    stores->lineCount = d.band.lineCount;
    if (!band::ReadCodeLine(*stores, 30) || stores->boxCount == 0) {
      ++notFound;
      total.printed += static_cast<long>(d.band.readOrder.size());
      total.rejected += static_cast<long>(d.band.readOrder.size());
      continue;
    }
    synth::Line truth;
    truth.readOrder = d.band.readOrder;
    truth.positions = d.band.firstLines;
    truth.pitchSamples = 25;
    std::vector<char> characters;
    std::vector<std::int32_t> positions;
    for (std::size_t b = 0; b < stores->boxCount; ++b) {
      const char c = stores->boxes[b].character;
      characters.push_back(band::Accepted(c) ? c : '?');
      positions.push_back(stores->boxes[b].first);
    }
    synth::Score s;
    synth::ScoreReading(truth, characters, positions, s);
    total.printed += s.printed;
    total.read += s.read;
    total.rejected += s.rejected;
    total.substituted += s.substituted;
    if (s.substituted == 0) continue;
    std::printf("%4d printed %s\n", i, truth.readOrder.c_str());
    std::printf("     first lines:");
    for (const int p : truth.positions) std::printf(" %d", p);
    std::printf("\n     read %s\n     boxes:", std::string(characters.begin(), characters.end()).c_str());
    for (std::size_t b = 0; b < stores->boxCount; ++b)
      std::printf(" %c%d-%d/%d", characters[b], stores->boxes[b].first, stores->boxes[b].last,
                  stores->boxes[b].score);
    std::printf("\n");
  }
  std::printf("printed %ld read %.2f%% rejected %ld substituted %ld (%.1f per 20,000) not found %ld\n",
              total.printed, 100 * total.readRate(), total.rejected, total.substituted,
              20000 * total.substitutionRate(), notFound);
}
