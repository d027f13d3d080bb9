// glyphread_readgen <micr|ocra|ocrb|ocrbround> <level 0-2> <count> [seed] [usable 0/1] [quiet 0/1]
//                   [image seed offset] [print tolerances 0 none, 1 training, 2 measuring]
//                   [outline] [held out 0/1: read with tables learnt leaving that outline out]:
// prints generated lines beside their readings, every mistake with the confidences the reader
// gave, a table of the mistakes by pair, and the totals (a tool for looking at mistakes).
// The development set is the default block 0xDE7E0000 and the blocks 0xDE810000, 0xDE820000
// and 0xDE830000 (2,000 checks or 4,000 lines each); the trainer and the accuracy benchmark
// have seeds of their own, and tuning is done on these only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "GlyphRead/Engine.h"
#include "GlyphRead/Synth.h"
#include "Trainer.h"

using namespace glyphread;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <micr|ocra|ocrb> <level 0-2> <count> [seed] [usable 0/1] [quiet 0/1]\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const auto level = static_cast<synth::Level>(std::atoi(argv[2]));
  const int count = std::atoi(argv[3]);
  const std::uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 0) : 0xDE7E0000;
  const bool usable = argc > 5 && std::atoi(argv[5]) != 0;
  const bool quiet = argc > 6 && std::atoi(argv[6]) != 0;
  // The image's seed is the line's plus this (the benchmark's code lines: 0x100000).
  const std::uint64_t imageOffset = argc > 7 ? std::strtoull(argv[7], nullptr, 0) : 5000;
  const auto print = static_cast<synth::Print>(argc > 8 ? std::atoi(argv[8]) : 0);
  const int outline = argc > 9 ? std::atoi(argv[9]) : 0;
  train::Trained trained;
  Tables heldOut{};
  const Tables* tables = nullptr;
  if (argc > 10 && std::atoi(argv[10]) != 0) {
    trained = train::Train(train::Holdout{outline, outline, outline});
    heldOut = trained.View();
    tables = &heldOut;
  }
  synth::Score total;
  std::map<std::string, int> pairs;  // "truth>reading", 0 shown as '_'
  std::map<int, int> rightBelow95;     // confidences of right readings up to 95
  std::map<int, int> rightMargins;     // first less second confidence of right readings, to 15
  std::map<std::string, int> rejects;  // rejects by what was printed and the second choice
  for (int i = 0; i < count; ++i) {
    synth::Rng rng(seed + i);
    std::string truth, reading;
    int code = 0;
    LineOutput out;
    if (kind == "micr") {
      truth = synth::RandomCodeLine(rng);
      const synth::MicrSample s = synth::MakeMicrCheck(truth, seed + imageOffset + i, level, usable, print,
                                                         outline);
      code = RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out, nullptr, tables);
    } else {
      const auto font = kind == "ocra" ? synth::OcrFont::kA : synth::OcrFont::kB;
      truth = synth::RandomOcrText(font, rng, 30, true);
      // "ocrbround": OCR-B lines where two characters in three are a 0 or an O.
      if (kind == "ocrbround")
        for (char& ch : truth)
          if (ch != ' ' && rng.Int(0, 2) != 0) ch = rng.Int(0, 1) == 0 ? '0' : 'O';
      synth::OcrSample s;
      if (!synth::MakeOcrLine(font, truth, seed + 5000 + i, level, i % 4, s, print, outline)) return 1;
      code = RecogniseOcr(s.pixels.data(), s.pixels.size(), s.image, s.area, out, nullptr, tables);
    }
    reading.assign(out.text.data(), strnlen(out.text.data(), 128));
    const synth::Score sc = synth::ScoreReading(truth, reading);
    total.Add(sc);
    if (!quiet || sc.substituted > 0)
      std::printf("%3d rc=%d %s\n        %s   sub=%ld rej=%ld\n", i, code, truth.c_str(),
                  reading.c_str(), sc.substituted, sc.rejected);
    for (const synth::Aligned& a : synth::Align(truth, reading)) {
      if (a.truth == a.reading) {
        const CharacterResult& r = out.results[static_cast<std::size_t>(a.at)];
        if (r.firstConfidence <= 95) ++rightBelow95[r.firstConfidence];
        const int margin = r.firstConfidence - r.secondConfidence;
        if (margin <= 15) ++rightMargins[margin];
      }
      if (a.reading == '?' && a.truth != 0 && a.at >= 0) {
        const char second = out.results[static_cast<std::size_t>(a.at)].secondChoice;
        ++rejects[{a.truth, '/', second != 0 ? second : '_'}];
      }
      if (a.truth == a.reading || a.reading == '?') continue;
      const std::string key = {a.truth != 0 ? a.truth : '_', '>', a.reading != 0 ? a.reading : '_'};
      ++pairs[key];
      if (a.at >= 0) {
        const CharacterResult& r = out.results[static_cast<std::size_t>(a.at)];
        std::printf("        %s at %d: first %d, second '%c' %d\n", key.c_str(), a.at,
                    r.firstConfidence, r.secondChoice, r.secondConfidence);
      } else {
        std::printf("        %s dropped\n", key.c_str());
      }
    }
  }
  std::printf("mistakes by pair:");
  for (const auto& [key, n] : pairs) std::printf(" %s:%d", key.c_str(), n);
  std::printf("\nrejects by character:");
  for (const auto& [key, n] : rejects) std::printf(" %s:%d", key.c_str(), n);
  std::printf("\nright readings up to 95:");
  for (const auto& [conf, n] : rightBelow95) std::printf(" %d:%d", conf, n);
  std::printf("\nright readings' margins up to 15:");
  for (const auto& [margin, n] : rightMargins) std::printf(" %d:%d", margin, n);
  std::printf("\ncharacters %ld read %.3f%% rejected %.3f%% substituted %ld\n", total.characters,
              100.0 * total.read / total.characters, 100.0 * total.rejected / total.characters,
              total.substituted);
  return 0;
}
