// E-13B code lines as two kinds of printer put them on paper: a grey image of the code-line strip
// and the waveform a magnetic read head gives when the strip passes it.
//
// The fourteen characters are drawn from the published E-13B geometry (0.013-in grid squares,
// 0.117 in high, 4 to 7 squares wide, 0.125-in pitch), each a union of bars, and then printed by
// one of the printer styles below: each style has its own way of missing the clean drawing
// (strokes built of dots, toner scatter, a bias of ink spread), and with `vary` every character
// gets its own ink spread, edge irregularity, voids, spots and small shifts from the seed, within
// the published print tolerances (or past them by `over`). The hand is meant as a measuring stick
// for E-13B readers: it shares no drawing and no table with them.
//
// Strip conventions: the strip is 0.625 in high; the characters' bottom stands 0.1875 in above
// its lower edge; 0.25 in of paper lies before the first and after the last place; place i spans
// [0.25 + 0.125 i, 0.25 + 0.125 (i + 1)) in from the strip's left edge and its character is
// right-aligned with its nominal right edge 0.108 in into the place.
//
// Image: rows from the upper edge down, columns from the left edge, 0 black ink, 255 white paper.
// Waveform: the document passes the head right edge first; sample 0 is at the strip's right edge,
// the last sample at (or just before) its left edge; an edge the head enters gives a positive
// pulse, one it leaves a negative pulse.
//
// Thread safety: the functions keep no state; call them from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace e13b_third_hand {

// The printers this hand imitates.
enum class Style : std::uint8_t {
  kThermal240,  // 240-dpi thermal transfer: strokes of dots, dot gain, rounded ends, scalloped
                // edges
  kLaser600,  // 600-dpi laser with magnetic toner: strokes a little thin, toner scatter beside them
  kImpact,    // ribbon impact encoder: ink squeezed out past the edges, soft corners, ribbon voids
};
inline constexpr std::array<Style, 3> kAllStyles = {Style::kThermal240, Style::kLaser600,
                                                    Style::kImpact};
// "thermal240", "laser600", "impact".
std::string_view StyleName(Style style);

struct LineRequest {
  // Left to right as printed: '0'-'9', 'T' transit, 'A' amount, 'O' on-us, 'D' or '-' dash, ' ' an
  // empty place; anything else is refused (kInvalidArgument); at most 256 places.
  std::string text;
  Style style = Style::kLaser600;
  std::uint32_t seed = 1;
  double share = 1.0;  // 0..1 of each print tolerance used by the random variation
  double over = 1.0;   // 1.0 within the tolerances; 1.25 a quarter past them (ink spread, edge
                       // irregularity, voids all scaled); 0..2
  bool vary = true;    // false: the style's clean drawing, no variation, no noise
  bool want_image = true;
  double dpi = 200.0;  // 50..1200
  bool want_waveform = true;
  double sample_rate_hz = 27126.0;  // 1000..1,000,000
  double speed_ips = 10.0;          // 1..500
  double unit_peak = 100.0;  // leading-edge peak of one nominal 0.013 x 0.117 in stroke, level 1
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
  std::vector<std::uint8_t> pixels;  // row-major, width * height
};

struct PrintedLine {
  double strip_width_in = 0;
  std::vector<PrintedCharacter> characters;  // the non-blank ones, left to right ('-' given as 'D')
  GreyImage image;                           // empty unless asked for
  std::vector<double> samples;               // the waveform; empty unless asked for
};

// Prints one line. kInvalidArgument for a text or a setting out of range; kResourceExhausted,
// before anything is allocated, for a waveform of more than 4 million samples or an image of more
// than 16 million pixels.
kj::base::StatusOr<PrintedLine> PrintLine(const LineRequest& request);

// The samples times scale, rounded to nearest and clipped to -127..127.
std::vector<std::int8_t> ToSignedBytes(const std::vector<double>& samples, double scale);

// Writes a binary PGM (P5, maxval 255), made under a temporary name and renamed when whole.
// False when the image is malformed or the file cannot be written.
bool WritePgm(const GreyImage& image, const std::string& path);

}  // namespace e13b_third_hand
