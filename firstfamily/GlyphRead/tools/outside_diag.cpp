// Prints lines printed by another hand whose reading drops or misreads a character.
// glyphread_outside_diag [--third|--own] <hand> <lines> <over> <first> <base>: the other hand
// (algorithms/E13BOtherHand, hands 0-3) unless --third, which takes the third hand
// (algorithms/E13BThirdHand) and its printer style 0-2 for <hand>, or --own, the project's own
// drawing with <hand> its print tolerances (0 none, 2 the measuring limits).
// ALL=1 prints every line; PLACES=1 each printed line's characters' places and the reader's
// entries; ROWS=<from>,<to> with PLACES the band's grey over those rows.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "../bench/other_hand_check.h"
#include "../bench/fourth_hand_check.h"
#include "../bench/third_hand_check.h"
#include "GlyphRead/Engine.h"
#include "GlyphRead/Synth.h"

using namespace glyphread;

namespace {

// With PLACES set: where each printed character's right edge lies in the band's rows, and the
// reader's entries (row along the line, height, column across it, width, reading, confidence).
void PrintPlaces(const synth::MicrSample& s, const std::string& line, bool own, bool thirdHand, int hand,
                 std::uint32_t seed, const outside::other::Variation& v) {
  const std::int64_t bandStart = static_cast<std::int64_t>(s.area.startRow) + 64;
  if (own) {
    std::printf("  printed (right edge's band row):");
    for (const synth::GlyphBox& g : s.glyphs)
      std::printf(" %c@%lld", g.character, static_cast<long long>(g.row - bandStart));
    std::printf("\n");
  } else if (!thirdHand) {
    outside::other::LineRequest request;
    request.text = line;
    request.hand = static_cast<outside::other::Hand>(hand);
    request.variation = v;
    request.seed = seed;
    request.want_waveform = false;
    request.dpi = 200;
    const auto printed = outside::other::PrintLine(request);
    if (printed.ok()) {
      std::printf("  printed (right edge's band row):");
      for (const auto& c : printed->characters) {
        const int x = outside::kPaperAround + static_cast<int>(std::lround(c.right_edge_in * 200));
        std::printf(" %c@%lld", c.code,
                    static_cast<long long>(s.image.height - 1 - x - bandStart));
      }
      std::printf("\n");
    }
  }
  // With ROWS=from,to: the band's grey over those rows, one character a pixel (darker, denser).
  if (const char* rows = std::getenv("ROWS"); rows != nullptr) {
    const int from = std::atoi(rows);
    const char* comma = std::strchr(rows, ',');
    const int to = comma != nullptr ? std::atoi(comma + 1) : from + 100;
    const std::int64_t x0 = static_cast<std::int64_t>(s.image.width) - s.image.rightMargin - 126;
    for (int r = from; r < to; ++r) {
      const std::int64_t row = bandStart + r;
      if (row < 0 || row >= s.image.height) continue;
      std::printf("  %5d ", r);
      for (int c = 0; c < 102; ++c) {
        const int v = s.pixels[static_cast<std::size_t>(row) * s.image.width + x0 + c];
        std::putchar(v < 60 ? '#' : v < 110 ? '+' : v < 160 ? '-' : v < 210 ? '.' : ' ');
      }
      std::printf("\n");
    }
  }
  const auto read = ReadMicrLine(s.pixels.data(), s.image, s.area);
  if (!read.ok()) return;
  std::printf("  entries:");
  for (const CharacterEntry& e : *read)
    std::printf(" %c%d@%d+%d/%d+%d", e.firstChar == 0 ? '_' : e.firstChar, e.firstConf, e.row,
                e.height, e.column, e.width);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool thirdHand = false, own = false;
  // --own: the project's own drawing at the standard level, <hand> the print tolerances (0 none,
  // 2 the measuring limits), the image seed the line's plus 0x100000 (the benchmark's checks).
  if (argc > 1 && std::strcmp(argv[1], "--own") == 0) {
    own = true;
    --argc;
    ++argv;
  }
  if (argc > 1 && std::strcmp(argv[1], "--third") == 0) {
    thirdHand = true;
    --argc;
    ++argv;
  }
  bool fourthHand = false;
  if (argc > 1 && std::strcmp(argv[1], "--fourth") == 0) {
    fourthHand = true;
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
  long rejected = 0, checks = 0, unmarkedWrong = 0;
  for (int i = first; i < first + lines; ++i) {
    synth::Rng rng(base + static_cast<std::uint32_t>(i));
    const std::string line = synth::RandomCodeLine(rng);
    synth::MicrSample s;
    const std::uint32_t seed = base + static_cast<std::uint32_t>(i);
    if (own) {
      s = synth::MakeMicrCheck(line, seed + 0x100000u, synth::Level::kStandard, false,
                               static_cast<synth::Print>(hand));
    } else if (fourthHand ? !outside::MakeFourthHandCheck(
                                line, static_cast<outside::fourth::Style>(hand), seed, over, s)
               : thirdHand ? !outside::MakeThirdHandCheck(line, static_cast<outside::third::Style>(hand),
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
    ++checks;
    for (const auto& a : synth::Align(line, got)) rejected += a.truth != 0 && a.reading == '?';
    if ((d > 0 || w > 0) && got.find('?') == std::string::npos) ++unmarkedWrong;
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
    if (std::getenv("PLACES") != nullptr && (d > 0 || w > 0 || std::getenv("ALL")))
      PrintPlaces(s, line, own, thirdHand, hand, seed, v);
  }
  std::printf("chars %ld read %ld dropped %ld wrong %ld (named wrong in its place %ld)\n", chars,
              read, dropped, subst, wrongInPlace);
  if (chars > 0) {
    const double per = 20000.0 / static_cast<double>(chars);
    std::printf("scored: %ld lines, %ld characters, read %.2f %%; per 20,000: dropped (a blank or "
                "nothing where print stands) %.1f, named wrongly or added %.1f, rejected %.1f; "
                "lines wrong without a reject %ld\n",
                checks, chars, 100.0 * static_cast<double>(read) / static_cast<double>(chars),
                per * static_cast<double>(dropped), per * static_cast<double>(subst),
                per * static_cast<double>(rejected), unmarkedWrong);
  }
}
