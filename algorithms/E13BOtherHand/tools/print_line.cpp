// Prints one code line by another hand: the strip as a PGM and the waveform as text (one sample
// a line), for looking at with an image viewer or a plotting tool.
//
//   e13b_other_hand_print <text> <hand: block|round|heavy|split> <seed> <share> <out-prefix>
//                         [dpi] [sample rate] [speed]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "e13b_other_hand/other_hand.h"

int main(int argc, char** argv) {
  using namespace e13b_other_hand;
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: %s text hand seed share out-prefix [dpi] [rate] [speed]\n", argv[0]);
    return 2;
  }
  LineRequest r;
  r.text = argv[1];
  const std::string hand = argv[2];
  bool known = false;
  for (Hand h : kAllHands) {
    if (HandName(h) == hand) {
      r.hand = h;
      known = true;
    }
  }
  if (!known) {
    std::fprintf(stderr, "unknown hand %s\n", hand.c_str());
    return 2;
  }
  r.seed = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const double share = std::strtod(argv[4], nullptr);
  r.variation = share > 0 ? Variation{} : Variation::None();
  r.variation.share = share;
  if (argc > 6) r.dpi = std::strtod(argv[6], nullptr);
  if (argc > 7) r.sample_rate_hz = std::strtod(argv[7], nullptr);
  if (argc > 8) r.speed_ips = std::strtod(argv[8], nullptr);
  auto line = PrintLine(r);
  if (!line.ok()) {
    std::fprintf(stderr, "%s\n", line.status().ToString().c_str());
    return 1;
  }
  const std::string prefix = argv[5];
  if (!WritePgm(line->image, prefix + ".pgm")) return 1;
  std::FILE* f = std::fopen((prefix + ".wave").c_str(), "w");
  if (f == nullptr) return 1;
  for (double s : line->waveform.samples) std::fprintf(f, "%.4f\n", s);
  std::fclose(f);
  std::printf("skew %.3f deg, level %.3f, %zu samples, image %dx%d\n", line->skew_deg,
              line->signal_level, line->waveform.samples.size(), line->image.width,
              line->image.height);
  for (const PrintedCharacter& c : line->characters)
    std::printf("%c place %d right %.4f in, sample %.1f\n", c.code, c.place, c.right_edge_in,
                c.first_edge_sample);
  return 0;
}
