// glyphread_readgen <micr|ocra|ocrb> <level 0-2> <count> [seed]: prints generated lines beside
// their readings and the totals (a tool for looking at mistakes).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "GlyphRead/Engine.h"
#include "GlyphRead/Synth.h"

using namespace glyphread;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <micr|ocra|ocrb> <level 0-2> <count> [seed] [usable 0/1]\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const auto level = static_cast<synth::Level>(std::atoi(argv[2]));
  const int count = std::atoi(argv[3]);
  const std::uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 0) : 0x5EED0000;
  const bool usable = argc > 5 && std::atoi(argv[5]) != 0;
  synth::Score total;
  for (int i = 0; i < count; ++i) {
    synth::Rng rng(seed + i);
    std::string truth, reading;
    int code = 0;
    LineOutput out;
    if (kind == "micr") {
      truth = synth::RandomCodeLine(rng);
      const synth::MicrSample s = synth::MakeMicrCheck(truth, seed + 5000 + i, level, usable);
      code = RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out);
    } else {
      const auto font = kind == "ocra" ? synth::OcrFont::kA : synth::OcrFont::kB;
      truth = synth::RandomOcrText(font, rng, 30, true);
      synth::OcrSample s;
      if (!synth::MakeOcrLine(font, truth, seed + 5000 + i, level, i % 4, s)) return 1;
      code = RecogniseOcr(s.pixels.data(), s.pixels.size(), s.image, s.area, out);
    }
    reading.assign(out.text.data(), strnlen(out.text.data(), 128));
    const synth::Score sc = synth::ScoreReading(truth, reading);
    total.Add(sc);
    std::printf("%3d rc=%d %s\n        %s   sub=%ld rej=%ld\n", i, code, truth.c_str(), reading.c_str(),
                sc.substituted, sc.rejected);
  }
  std::printf("characters %ld read %.3f%% rejected %.3f%% substituted %ld\n", total.characters,
              100.0 * total.read / total.characters, 100.0 * total.rejected / total.characters,
              total.substituted);
  return 0;
}
