// Prints one E-13B line in the fourth hand: a PGM image and a waveform of signed bytes (one byte a
// sample, the head passing the line from its right end), and lists the characters on stdout.
//
//   e13b_fourth_hand_print TEXT [--style toner600|thermal300|ribbon] [--seed N] [--share X]
//       [--over X] [--clean] [--dpi X] [--rate HZ] [--speed IPS] [--unit X] [--scale X]
//       [--pgm PATH] [--wave PATH]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "e13b_fourth_hand/fourth_hand.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: e13b_fourth_hand_print TEXT [--style toner600|thermal300|ribbon] [--seed N]\n"
               "  [--share X] [--over X] [--clean] [--dpi X] [--rate HZ] [--speed IPS] [--unit X]\n"
               "  [--scale X] [--pgm PATH] [--wave PATH]\n");
  return 2;
}

bool Number(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  using namespace e13b_fourth_hand;
  if (argc < 2) return Usage();
  LineRequest req;
  req.text = argv[1];
  std::string pgm, wave;
  double scale = 1.0;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--clean") {
      req.vary = false;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    double v = 0;
    if (arg == "--style") {
      bool found = false;
      for (Style s : kAllStyles) {
        if (StyleName(s) == value) {
          req.style = s;
          found = true;
        }
      }
      if (!found) return Usage();
    } else if (arg == "--pgm") {
      pgm = value;
    } else if (arg == "--wave") {
      wave = value;
    } else if (!Number(value, v)) {
      return Usage();
    } else if (arg == "--seed") {
      if (v < 0 || v > 4294967295.0) return Usage();
      req.seed = static_cast<std::uint32_t>(v);
    } else if (arg == "--share") {
      req.share = v;
    } else if (arg == "--over") {
      req.over = v;
    } else if (arg == "--dpi") {
      req.dpi = v;
    } else if (arg == "--rate") {
      req.sample_rate_hz = v;
    } else if (arg == "--speed") {
      req.speed_ips = v;
    } else if (arg == "--unit") {
      req.unit_peak = v;
    } else if (arg == "--scale") {
      scale = v;
    } else {
      return Usage();
    }
  }
  req.want_image = !pgm.empty();
  req.want_waveform = !wave.empty();
  auto line = PrintLine(req);
  if (!line.ok()) {
    std::fprintf(stderr, "%s\n", line.status().ToString().c_str());
    return 1;
  }
  if (!pgm.empty() && !WritePgm(line->image, pgm)) {
    std::fprintf(stderr, "cannot write %s\n", pgm.c_str());
    return 1;
  }
  if (!wave.empty()) {
    const auto bytes = ToSignedBytes(line->samples, scale);
    const std::string temp = wave + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    bool ok = f != nullptr;
    if (ok) {
      ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
      ok = std::fclose(f) == 0 && ok;
    }
    ok = ok && std::rename(temp.c_str(), wave.c_str()) == 0;
    if (!ok) {
      std::remove(temp.c_str());
      std::fprintf(stderr, "cannot write %s\n", wave.c_str());
      return 1;
    }
  }
  std::printf("strip %.4f in, %zu samples\n", line->strip_width_in, line->samples.size());
  for (const auto& c : line->characters) {
    std::printf("%c place %d right %.4f in first edge sample %.2f\n", c.code, c.place,
                c.right_edge_in, c.first_edge_sample);
  }
  return 0;
}
