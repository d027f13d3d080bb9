// Prints one E-13B code line by the fifth hand: the image as a PGM and the head waveform as signed
// bytes (one a sample, first sample first).
//   e13b_fifth_print --text 'T021000021T 1234O' [--style micr-inkjet|worn-ribbon|low-toner-laser]
//     [--seed N] [--share X] [--over X] [--clean] [--dpi N] [--rate HZ] [--speed IPS]
//     [--scale X] [--pgm out.pgm] [--wave out.s8]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "e13b_fifth_hand/fifth_hand.h"

using e13b_fifth_hand::LineRequest;

// Turns the command line into one LineRequest, prints it with a single PrintLine call, then writes
// the files asked for and lists the characters on standard output. Exit status 2 means a bad
// command line, 1 a failed print or write. Options apply in order, so a repeated one replaces its
// earlier value.
int main(int argc, char** argv) {
  LineRequest req;
  std::string pgm, wave;
  double scale = 1.0;
  bool have_text = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    // Tested before has_value because it takes no value and so may stand last.
    if (a == "--clean") {
      req.vary = false;
    } else if (!has_value) {
      // The options below all take a value, so each may read argv[++i] without a bounds check of
      // its own.
      std::fprintf(stderr, "unknown or incomplete option %s\n", a.c_str());
      return 2;
    } else if (a == "--text") {
      // The value is taken whatever it looks like: "--text --clean" prints the text "--clean".
      req.text = argv[++i];
      have_text = true;
    } else if (a == "--style") {
      const std::string name = argv[++i];
      bool found = false;
      for (auto s : e13b_fifth_hand::kAllStyles) {
        if (e13b_fifth_hand::StyleName(s) == name) {
          req.style = s;
          found = true;
        }
      }
      if (!found) {
        std::fprintf(stderr, "unknown style %s\n", name.c_str());
        return 2;
      }
    } else if (a == "--seed") {
      req.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--share") {
      req.share = std::atof(argv[++i]);
    } else if (a == "--over") {
      req.over = std::atof(argv[++i]);
    } else if (a == "--dpi") {
      req.dpi = std::atof(argv[++i]);
    } else if (a == "--rate") {
      req.sample_rate_hz = std::atof(argv[++i]);
    } else if (a == "--speed") {
      req.speed_ips = std::atof(argv[++i]);
    } else if (a == "--scale") {
      scale = std::atof(argv[++i]);
    } else if (a == "--pgm") {
      pgm = argv[++i];
    } else if (a == "--wave") {
      wave = argv[++i];
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (!have_text) {
    std::fprintf(stderr, "--text is needed\n");
    return 2;
  }
  // The file names double as switches; with neither given, only the listing comes out.
  req.want_image = !pgm.empty();
  req.want_waveform = !wave.empty();
  auto line = e13b_fifth_hand::PrintLine(req);
  if (!line.ok()) {
    std::fprintf(stderr, "%s\n", line.status().description().c_str());
    return 1;
  }
  if (!pgm.empty() && !e13b_fifth_hand::WritePgm(line->image, pgm)) {
    std::fprintf(stderr, "cannot write %s\n", pgm.c_str());
    return 1;
  }
  if (!wave.empty()) {
    const auto bytes = e13b_fifth_hand::ToSignedBytes(line->samples, scale);
    FILE* f = std::fopen(wave.c_str(), "wb");
    // The open is tested first, so fwrite never gets a null file. The result of fclose counts too,
    // since buffered bytes may fail only when flushed there.
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", wave.c_str());
      return 1;
    }
  }
  // Reached only after the requested files are written, so a failed run lists nothing.
  for (const auto& c : line->characters) {
    std::printf("%c place %d right edge %.4f in first edge sample %.1f\n", c.code, c.place,
                c.right_edge_in, c.first_edge_sample);
  }
  return 0;
}
