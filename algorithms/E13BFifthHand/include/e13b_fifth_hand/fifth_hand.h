// E-13B print by a fifth hand: code lines drawn on the 0.013 in grid at the light end of the print
// tolerances (a magnetic signal near half of nominal, thin strokes, ragged edges and voids), given
// as a grey image and as the read head's waveform. Measuring only: the readers are never tuned on
// it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace e13b_fifth_hand {

// The printers this hand imitates.
enum class Style : uint8_t {
  kMicrInkjet,     // inkjet with magnetic ink: feathered dot edges, a few small voids
  kWornRibbon,     // impact printer on a worn ribbon: ragged edges, many voids, weakest signal
  kLowTonerLaser,  // laser printer low on magnetic toner: clean edges, thin strokes, grey ink
};
inline constexpr std::array<Style, 3> kAllStyles = {Style::kMicrInkjet, Style::kWornRibbon,
                                                    Style::kLowTonerLaser};
std::string_view StyleName(Style style);

struct LineRequest {
  // '0'-'9', 'T' transit, 'A' amount, 'O' on-us, 'D' or '-' dash, ' ' an empty place; at most
  // 256 places, the first printed leftmost.
  std::string text;
  Style style = Style::kMicrInkjet;
  uint32_t seed = 1;
  double share = 1.0;  // 0..1: the part of each tolerance that random variation uses
  double over = 1.0;   // 0..2: 1 stays within the tolerances, 1.25 goes a quarter past them
  bool vary = true;    // false: no random variation and no head noise (the style's own bias stays)
  bool want_image = true;
  double dpi = 200;  // 50..1200
  bool want_waveform = true;
  double sample_rate_hz = 27126;  // 1000..1e6
  double speed_ips = 10;          // 1..500
  double unit_peak = 100;  // leading-edge peak of one nominal 0.013 x 0.117 in stroke at level 1
};

struct PrintedCharacter {
  char code;                 // as asked ('-' is given as 'D')
  int place;                 // index in the request's text
  double right_edge_in;      // the character's nominal right edge after placement, from the left
  double first_edge_sample;  // where the head meets its first ink edge (fractional sample)
};

struct GreyImage {
  int width = 0;
  int height = 0;
  double dpi = 0;
  std::vector<uint8_t> pixels;  // row-major from the top, 0 black, 255 paper
};

struct PrintedLine {
  double strip_width_in = 0;
  std::vector<PrintedCharacter> characters;  // the inked places, left to right
  GreyImage image;
  // The head passes from the strip's right end to its left; sample 0 at the right end.
  std::vector<double> samples;
};

inline constexpr int kMaxPlaces = 256;
inline constexpr size_t kMaxSamples = 4'000'000;
inline constexpr size_t kMaxPixels = 16'000'000;

// kInvalidArgument for a bad character or value out of range, kResourceExhausted (before any
// allocation) for more than kMaxSamples samples or kMaxPixels pixels.
kj::base::StatusOr<PrintedLine> PrintLine(const LineRequest& request);

// Each sample times scale, rounded and held to -127..127.
std::vector<int8_t> ToSignedBytes(const std::vector<double>& samples, double scale);

// Binary P5 with maxval 255, written under a temporary name and renamed into place.
bool WritePgm(const GreyImage& image, const std::string& path);

}  // namespace e13b_fifth_hand
