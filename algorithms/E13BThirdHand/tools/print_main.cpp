// e13b_third_hand_print: prints one E-13B line by the third hand and writes its image and waveform.
//
//   e13b_third_hand_print [--style thermal240|laser600|impact] [--seed N] [--share S] [--over O]
//                         [--clean] [--dpi D] [--rate HZ] [--speed IPS] [--unit-peak P]
//                         [--pgm FILE] [--wave FILE] TEXT
//
// The waveform file holds one sample a line (the samples as doubles); the characters' places and
// first-edge samples go to standard output.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "e13b_third_hand/third_hand.h"

namespace {

// Returns the exit status so that main can end with it directly: 2 marks a bad command line, while
// a failed print or write gives 1.
int Usage() {
  std::fprintf(stderr,
               "usage: e13b_third_hand_print [--style thermal240|laser600|impact] [--seed N]\n"
               "         [--share S] [--over O] [--clean] [--dpi D] [--rate HZ] [--speed IPS]\n"
               "         [--unit-peak P] [--pgm FILE] [--wave FILE] TEXT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace e13b_third_hand;
  LineRequest request;
  std::string pgm, wave;
  bool have_text = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the following argument as the option's value and moves i onto it, so the loop's own
    // step then passes over it. With nothing left it gives null, which makes the option's
    // condition false; the argument then matches no later branch and ends in Usage().
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* value = nullptr;
    if (arg == "--clean") {
      request.vary = false;
    } else if (arg == "--style" && (value = next())) {
      bool found = false;
      for (Style s : kAllStyles) {
        if (StyleName(s) == value) {
          request.style = s;
          found = true;
        }
      }
      // An unknown style name stops here instead of printing in the default style.
      if (!found) return Usage();
    } else if (arg == "--seed" && (value = next())) {
      request.seed = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
    } else if (arg == "--share" && (value = next())) {
      request.share = std::strtod(value, nullptr);
    } else if (arg == "--over" && (value = next())) {
      request.over = std::strtod(value, nullptr);
    } else if (arg == "--dpi" && (value = next())) {
      request.dpi = std::strtod(value, nullptr);
    } else if (arg == "--rate" && (value = next())) {
      request.sample_rate_hz = std::strtod(value, nullptr);
    } else if (arg == "--speed" && (value = next())) {
      request.speed_ips = std::strtod(value, nullptr);
    } else if (arg == "--unit-peak" && (value = next())) {
      request.unit_peak = std::strtod(value, nullptr);
    } else if (arg == "--pgm" && (value = next())) {
      pgm = value;
    } else if (arg == "--wave" && (value = next())) {
      // Only one text is taken, so a line with spaces must come as a single quoted argument; a
      // second one falls through to Usage().
      wave = value;
    } else if (!arg.starts_with("--") && !have_text) {
      request.text = std::string(arg);
      // A flag of its own, so that an empty text still counts as given.
      have_text = true;
    } else {
      return Usage();
    }
  }
  if (!have_text) return Usage();
  // An output without a file name is not asked for from PrintLine.
  request.want_image = !pgm.empty();
  request.want_waveform = !wave.empty();
  auto printed = PrintLine(request);
  if (!printed.ok()) {
    std::fprintf(stderr, "%s\n", printed.status().ToString().c_str());
    return 1;
  }
  if (!pgm.empty() && !WritePgm(printed->image, pgm)) {
    std::fprintf(stderr, "cannot write %s\n", pgm.c_str());
    return 1;
  }
  if (!wave.empty()) {
    std::FILE* f = std::fopen(wave.c_str(), "w");
    if (f == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", wave.c_str());
      return 1;
    }
    for (double v : printed->samples) std::fprintf(f, "%.4f\n", v);
    // Buffered samples may reach the disk only at the close, so a write error can first show here.
    if (std::fclose(f) != 0) return 1;
  }
  std::printf("strip %.4f in\n", printed->strip_width_in);
  for (const PrintedCharacter& c : printed->characters) {
    std::printf("%c place %d right edge %.4f in first edge sample %.2f\n", c.code, c.place,
                c.right_edge_in, c.first_edge_sample);
  }
  return 0;
}
