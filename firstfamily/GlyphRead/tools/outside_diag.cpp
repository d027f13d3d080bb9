// Prints lines printed by another hand whose reading drops or misreads a character.
// glyphread_outside_diag [--third] <hand> <lines> <over> <first> <base>: the other hand
// (algorithms/E13BOtherHand, hands 0-3) unless --third, which takes the third hand
// (algorithms/E13BThirdHand) and its printer style 0-2 for <hand>.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "../bench/other_hand_check.h"
#include "../bench/third_hand_check.h"
#include "GlyphRead/Engine.h"
#include "GlyphRead/Synth.h"

using namespace glyphread;
int main(int argc, char** argv) {
  bool thirdHand = false;
  if (argc > 1 && std::strcmp(argv[1], "--third") == 0) {
    thirdHand = true;
    --argc;
    ++argv;
  }
  const int hand = argc > 1 ? std::atoi(argv[1]) : 0;
  const int lines = argc > 2 ? std::atoi(argv[2]) : 100;
  const double over = argc > 3 ? std::atof(argv[3]) : 1.0;
  const int first = argc > 4 ? std::atoi(argv[4]) : 0;  // the first line's number (development seeds)
  // The block's seeds: 0x0E4E.... unless told (another development block, such as 0x0E60....).
  const std::uint32_t base =
      argc > 5 ? static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 0)) : 0x0E4E0000u;
  outside::other::Variation v;
  v.over = over;
  long dropped = 0, subst = 0, chars = 0, read = 0, wrongInPlace = 0;
  for (int i = first; i < first + lines; ++i) {
    synth::Rng rng(base + static_cast<std::uint32_t>(i));
    const std::string line = synth::RandomCodeLine(rng);
    synth::MicrSample s;
    const std::uint32_t seed = base + static_cast<std::uint32_t>(i);
    if (thirdHand ? !outside::MakeThirdHandCheck(line, static_cast<outside::third::Style>(hand),
                                                 seed, over, s)
                  : !outside::MakeCheck(line, static_cast<outside::other::Hand>(hand), seed, v, s))
      continue;
    LineOutput out;
    const int code = RecogniseMicr(s.pixels.data(), s.pixels.size(), s.image, s.area, out, nullptr, nullptr);
    const std::string got(out.text.data(), strnlen(out.text.data(), 128));
    int d = 0, w = 0;
    std::string named;  // what was named wrongly: printed character, reading
    for (const auto& a : synth::Align(line, got)) {
      if (a.reading != 0 && a.reading != '?' && a.reading != a.truth)
        named += std::string(" ") + (a.truth != 0 ? a.truth : '_') + "->" + a.reading;
      if (a.truth == 0 && a.reading == 0) continue;
      chars += a.truth != 0;
      d += a.truth != 0 && a.reading == 0;
      w += a.truth != 0 && a.reading != 0 && a.reading != '?' && a.reading != a.truth;
      w += a.truth == 0 && a.reading != '?';
      read += a.truth != 0 && a.reading == a.truth;
    }
    dropped += d;
    subst += w;
    // The alignment of the two texts may put a character read rightly in the place of a dropped
    // neighbour when the line also holds an added mark: where it counts a wrong name, each named
    // character is looked up in its own place along the line too (the line's first place from
    // the right lies at band row 16, one pitch of 25 rows a place).
    int misplaced = 0;
    std::string inPlace;
    if (w > 0) {
      const auto list = ReadMicrLine(s.pixels.data(), s.image, s.area);
      if (list.ok())
        for (const CharacterEntry& e : *list) {
          const char c = static_cast<char>(e.firstChar);
          if (c == 0 || c == ' ' || c == '?' || std::strchr("0123456789TADO", c) == nullptr)
            continue;
          const long place = std::lround((e.row - 16) / 25.0);
          const long at = static_cast<long>(line.size()) - 1 - place;
          const char printed = at >= 0 && at < static_cast<long>(line.size())
                                   ? line[static_cast<std::size_t>(at)]
                                   : ' ';
          if (printed != c) {
            ++misplaced;
            inPlace += std::string(" ") + (printed == ' ' ? '_' : printed) + "->" + c;
          }
        }
    }
    wrongInPlace += misplaced;
    if (code != 0 || d > 0 || w > 0 || std::getenv("ALL"))
      std::printf("%4d rc %d drop %d wrong %d%s%s%s\n  %s\n  %s\n", i, code, d, w, named.c_str(),
                  w > 0 ? " | in its place:" : "",
                  w > 0 ? (misplaced > 0 ? inPlace.c_str() : " none") : "", line.c_str(),
                  got.c_str());
  }
  std::printf("chars %ld read %ld dropped %ld wrong %ld (named wrong in its place %ld)\n", chars,
              read, dropped, subst, wrongInPlace);
}
