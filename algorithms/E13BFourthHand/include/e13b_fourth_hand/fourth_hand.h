// A fourth hand of E-13B print, for measuring readers only (never for training them): line images
// and magnetic read-head waveforms of a code line, drawn at the light end of what E-13B print may
// be. The outlines stand on the 0.013-in grid (characters 0.117 in high, 4 to 7 squares wide, right
// edges 0.125 in apart); every vertical ink edge lies on a grid place, so that reading a character
// from its right edge, each edge gives a pulse (positive where ink begins, negative where it ends)
// a whole number of squares after the character's first pulse.
//
// Light end: strokes thinned towards the inside of the dimension tolerance, light ink, small voids
// and edge irregularity within tolerance, and a magnetic signal of 50-65 % of nominal with head
// noise. `over` carries every one of those past its limit by the factor given.
//
// Thread safety: the functions keep no state; call them from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace e13b_fourth_hand {

// The printers this hand imitates.
enum class Style : std::uint8_t {
  kToner600,    // 600-dpi laser with magnetic toner: edges on the 600-dpi raster, thin strokes,
                // sharp corners, toner specks scattered beside the strokes
  kThermal300,  // thermal transfer, a 300-dpi head fired at 600 steps an inch along the line: oval
                // dots a little small for their pitch, so edges are scalloped and solid areas carry
                // pinholes
  kRibbon,      // ribbon impact: soft corners, ragged edges, ribbon streaks of lighter ink across
                // the strokes
};
inline constexpr std::array<Style, 3> kAllStyles = {Style::kToner600, Style::kThermal300,
                                                    Style::kRibbon};
// "toner600", "thermal300", "ribbon".
std::string_view StyleName(Style style);

struct LineRequest {
  // Left to right as printed: '0'-'9', 'T' transit, 'A' amount, 'O' on-us, 'D' or '-' dash, ' ' an
  // empty place; anything else is refused (kInvalidArgument); at most 256 places.
  std::string text;
  Style style = Style::kToner600;
  std::uint32_t seed = 1;
  double share = 1.0;  // 0..1 of each print tolerance used by the random variation
  double over = 1.0;   // 1.0 within the tolerances; 1.25 a quarter past them (stroke thinning,
                       // edge irregularity, voids, scatter, noise scaled up, signal scaled down); 0..2
  bool vary = true;    // false: the style's clean drawing at the light end, no variation, no noise
  bool want_image = true;
  double dpi = 200.0;  // 50..1200
  bool want_waveform = true;
  double sample_rate_hz = 27126.0;  // 1000..1,000,000
  double speed_ips = 10.0;          // 1..500
  double unit_peak = 100.0;  // leading-edge peak of one nominal 0.013 x 0.117 in stroke, level 1;
                             // above 0, at most 1,000,000
};

struct PrintedCharacter {
  char code;                 // '0'-'9', 'T', 'A', 'O', 'D'
  int place;                 // 0-based place in the text
  double right_edge_in;      // nominal right edge, inches from the strip's left edge
  double first_edge_sample;  // (fractional) sample at which that edge passes the head
};

struct GreyImage {
  int width = 0, height = 0;
  double dpi = 0;
  std::vector<std::uint8_t> pixels;  // row-major from the top row, width * height
};

struct PrintedLine {
  double strip_width_in = 0;
  std::vector<PrintedCharacter> characters;  // the non-blank ones, left to right ('-' given as 'D')
  GreyImage image;                           // empty unless asked for
  // The waveform, the head passing the strip from its right end to its left end; sample 0 is taken
  // with the head at the right end. Empty unless asked for.
  std::vector<double> samples;
};

// Prints one line. kInvalidArgument for a text or a setting out of range; kResourceExhausted,
// before anything is allocated, for a waveform of more than 4 million samples or an image of more
// than 16 million pixels.
kj::base::StatusOr<PrintedLine> PrintLine(const LineRequest& request);

// The samples times scale, rounded to nearest and clipped to -127..127 (a value that is not a
// number gives 0).
std::vector<std::int8_t> ToSignedBytes(const std::vector<double>& samples, double scale);

// Writes a binary PGM (P5, maxval 255), made under a temporary name and renamed when whole.
// False when the image is malformed or the file cannot be written.
bool WritePgm(const GreyImage& image, const std::string& path);

}  // namespace e13b_fourth_hand
