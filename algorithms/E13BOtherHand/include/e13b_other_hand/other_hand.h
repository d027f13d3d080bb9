#pragma once

// E-13B print by another hand: a measuring stick for the code-line readers.
//
// What it is. An independent drawing of the fourteen E-13B characters and a renderer that prints
// a code line with them, giving (a) a grey image of the paper strip and (b) the waveform a
// magnetic read head produces from the same ink. It was drawn from the published character
// geometry alone, so the readers can be measured on print they were not tuned on. Nothing here
// knows a reader; nothing is fitted to one.
//
// Characters. '0'..'9' and the four symbols written as the readers write them: 'T' transit,
// 'A' amount, 'O' on-us, 'D' dash. '-' is taken as a second spelling of the dash. ' ' leaves one
// character place empty. Anything else is refused (kInvalidArgument).
//
// Geometry (inches). Every character is drawn on the 0.013-in grid square: 9 squares high
// (0.117 in), 4 to 7 squares wide (0.091 in for the widest). Characters stand on a common bottom
// line, at a pitch of 0.125 in, and are placed by their right edges: the right edge of place i
// lies 0.108 in into that place, so a full-width character is centred in it and a narrow one keeps
// the same right edge. The strip is 0.625 in high (the clear band) with the characters' bottom
// 0.1875 in above its lower edge, and 0.25 in of paper before the first and after the last place.
// Outlines are unions of grid-aligned boxes (NominalOutline); each hand turns them into ink on a
// fine grid of 0.0005 in (kFineIn) before any variation.
//
// Hands (Hand). Each is a plausible printer's rendering within the published tolerances:
//   kBlock  square corners, strokes exactly on the grid (a 0.013-in stroke prints 0.013 in).
//   kRound  corners rounded (0.003-in radius outside, the same fillet inside), strokes drawn at
//           the narrow side of the tolerance: every edge 0.001 in inside the grid line (a
//           0.013-in stroke prints 0.011 in).
//   kHeavy  square corners, strokes at the wide side: every edge 0.001 in outside (0.015 in).
//   kSplit  square corners, nominal strokes, but every symbol bar two or more squares wide is
//           printed as two bars with a 0.002-in hairline down its middle (an allowed hairline
//           void), the way a printer that builds wide bars from narrow ones leaves them.
//
// Print variation (Variation), within the published limits, every size scaled by
// share * over (share 0..1 of each limit, over 1.0 stays inside, 1.25 goes a quarter past):
//   edge offset     per character, every edge moved by one amount; with the hand's own offset the
//                   total stays within 0.0015 in of the grid line (stroke 0.010-0.016 in). The
//                   hand's own offset is its drawing and stays at any share.
//   irregular edges a smooth random displacement of the edge, at most 0.0035 in either way and
//                   beyond 0.0015 in on less than a quarter of the edge.
//   voids           squares up to 0.008 in (0.010 in inside strokes two squares wide) and
//                   hairlines 0.002 in wide of any length, never more than 20 % of the ink of any
//                   row or column of the character.
//   spots           ink squares up to 0.004 in in the character's place, at most one in each
//                   eighth of the place (2 across, 4 down) and 5 in a field (a field ends at a
//                   symbol).
//   spacing         each right edge within 0.010 in of its nominal place.
//   skew            the whole line turned about its centre, up to 1.5 degrees either way.
//   signal level    the waveform scaled by 2^u, u uniform in [-1, 1] (50 % to 200 %).
// Noise is no print limit and share does not scale it: the waveform gets white Gaussian noise at
// snr_db (unit peak over the noise's RMS); the image a Gaussian blur of 0.3 px to blur_px_max,
// paper of 225-250 and ink of 0-50 grey, and Gaussian grey noise up to grey_noise_max.
// Rates (how many voids and spots) are not limits either and are not scaled. All draws come from
// std::mt19937 seeded from the request's seed through std::seed_seq, with uniform and normal
// numbers made here from the raw 32-bit outputs, so a seed gives the same print with any
// standard library.
//
// Waveform model. The document passes the head at speed v (default 10 in/s) with its right edge
// first, so the head meets the rightmost character first and, inside a character, its right
// edge first. The ink was magnetised before the head; the flux through the head is the amount of
// ink under its gap, that is the ink height h(u) summed over the whole column (the gap is taller
// than the band), smoothed by the head's aperture, modelled as a Gaussian of sigma_in
// (default 0.004 in: gap and spacing loss together). The head's voltage is the rate of change
// of that flux: s(u) = k * d/du (h * G)(u), u the distance travelled. An ink edge the head enters
// gives a positive pulse, one it leaves a negative pulse, each as high as the edge is long.
// k is fixed so that the leading edge of one isolated nominal stroke (0.013 x 0.117 in) peaks at
// unit_peak at signal level 1; the level does not depend on the speed (the gain is taken as set
// for the transport), the speed only sets how many samples a distance takes. Samples are taken
// at sample_rate_hz from the strip's right edge (sample 0) to its left edge.
//
// Orientation of the image: the strip as one looks at the document's front, rows from its upper
// edge down, columns from its left edge; 0 is black ink, 255 white paper.
//
// Ownership and threads: every function is pure; results are values; calls may run in parallel.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace e13b_other_hand {

inline constexpr double kSquareIn = 0.013;       // the grid square
inline constexpr double kCharHeightIn = 0.117;   // 9 squares
inline constexpr double kFullWidthIn = 0.091;    // 7 squares
inline constexpr double kPitchIn = 0.125;
inline constexpr double kRightEdgeInPlaceIn = 0.108;  // right edge of a character inside its place
inline constexpr double kStripHeightIn = 0.625;
inline constexpr double kBottomAboveStripIn = 0.1875;
inline constexpr double kStripMarginIn = 0.25;
inline constexpr double kFineIn = 0.0005;        // the drawing grid

// The characters in the readers' code order.
inline constexpr std::string_view kCharacters = "0123456789TDAO";

// The published limits (inches, degrees, factors) that the variation scales.
struct Limits {
  static constexpr double kEdgeOffsetIn = 0.0015;
  static constexpr double kEdgeIrregularIn = 0.0035;
  static constexpr double kEdgeIrregularMostIn = 0.0015;  // exceeded on at most 25 % of an edge
  static constexpr double kVoidIn = 0.008;
  static constexpr double kVoidWideStrokeIn = 0.010;
  static constexpr double kHairlineIn = 0.002;
  static constexpr double kVoidShareOfLine = 0.20;
  static constexpr double kSpotIn = 0.004;
  static constexpr int kSpotsPerField = 5;
  static constexpr double kSpacingIn = 0.010;
  static constexpr double kSkewDeg = 1.5;
  static constexpr double kLevelLow = 0.5;
  static constexpr double kLevelHigh = 2.0;
};

enum class Hand : std::uint8_t { kBlock, kRound, kHeavy, kSplit };
inline constexpr std::array<Hand, 4> kAllHands = {Hand::kBlock, Hand::kRound, Hand::kHeavy,
                                                  Hand::kSplit};
std::string_view HandName(Hand hand);
// The hand's own offset of every edge from the grid line (inches, + outward).
double HandEdgeOffsetIn(Hand hand);

// A grid-aligned box in inches, x from the character's left edge, y from its top edge.
struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The published shape of a character: a union of boxes on the grid.
struct Outline {
  char code = 0;         // as in kCharacters
  double width_in = 0;   // 4 to 7 squares
  std::vector<Box> boxes;
};

// The outline of a character ('-' is the dash 'D'); nullopt for anything else.
std::optional<Outline> NominalOutline(char code);

// Ink on the fine grid; cell (0, 0) has its upper-left corner at (left_in, top_in), measured
// from the character's nominal upper-left corner.
struct InkGrid {
  int width = 0;
  int height = 0;
  double left_in = 0;
  double top_in = 0;
  std::vector<std::uint8_t> ink;  // 1 ink, 0 paper; row after row
  bool At(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height &&
           ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x)] != 0;
  }
};

struct Variation {
  double share = 1.0;  // 0..1 of each limit
  double over = 1.0;   // 1.0 inside the limits; 1.25 a quarter past them; at most 2
  bool edge_offset = true;
  bool irregular_edges = true;
  bool voids = true;
  bool spots = true;
  bool spacing = true;
  bool skew = true;
  bool signal_level = true;
  bool waveform_noise = true;
  bool image_noise = true;
  double voids_per_character = 0.5;  // expected number tried per character
  double spot_chance = 0.04;         // per eighth of a character's place
  double snr_db = 30.0;              // unit peak over the noise's RMS
  double blur_px_max = 0.8;          // image blur sigma drawn from [0.3, blur_px_max]
  double grey_noise_max = 5.0;       // grey noise sigma drawn from [0, grey_noise_max]

  // The print exactly as the hand draws it: no variation, no noise.
  static Variation None();
};

struct HeadModel {
  double sigma_in = 0.004;
};

struct LineRequest {
  std::string text;                  // reading order, left to right as printed
  Hand hand = Hand::kBlock;
  Variation variation = Variation::None();
  std::uint32_t seed = 1;
  bool want_image = true;
  double dpi = 200.0;                // 50..1200
  bool want_waveform = true;
  double sample_rate_hz = 27126.0;   // 1000..1,000,000
  double speed_ips = 10.0;           // 1..500 inches per second
  double unit_peak = 100.0;          // leading-edge peak of one nominal stroke at level 1
  HeadModel head;
};

// Where each printed character ended up.
struct PrintedCharacter {
  char code = 0;           // as in kCharacters ('-' reported as 'D')
  int place = 0;           // index in the text
  double right_edge_in = 0;  // nominal right edge after the spacing jitter, from the strip's left
  double first_edge_sample = 0;  // sample at which the head meets that edge at mid-height
};

// A stray ink spot: its upper-left corner (strip inches, before the skew) and its side.
struct Spot {
  int place = 0;  // the character's place it belongs to
  int eighth = 0;  // 0..7: column (0 left, 1 right) + 2 * row (0 top .. 3 bottom)
  double x_in = 0;
  double y_in = 0;
  double side_in = 0;
};

struct GreyImage {
  int width = 0;
  int height = 0;
  double dpi = 0;
  std::vector<std::uint8_t> pixels;  // row after row, 0 black, 255 white
  std::uint8_t At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

struct Waveform {
  double sample_rate_hz = 0;
  double speed_ips = 0;
  double unit_peak = 0;
  std::vector<double> samples;
};

struct PrintedLine {
  double strip_width_in = 0;
  double skew_deg = 0;       // counter-clockwise positive as seen on the image
  double signal_level = 1;   // factor applied to the waveform
  double noise_rms = 0;      // of the waveform
  std::vector<PrintedCharacter> characters;  // the non-blank ones, left to right
  std::vector<Spot> spots;
  GreyImage image;           // empty unless asked for
  Waveform waveform;         // empty unless asked for
};

// The hand's drawing of one character, without variation.
kj::base::StatusOr<InkGrid> DrawCharacter(char code, Hand hand);

// One varied print of a character: edge offset, irregular edges and voids as the variation asks
// (spots, spacing, skew and noise belong to the line). Deterministic in seed.
kj::base::StatusOr<InkGrid> DrawCharacter(char code, Hand hand, const Variation& variation,
                                          std::uint32_t seed);

// Prints a line.
kj::base::StatusOr<PrintedLine> PrintLine(const LineRequest& request);

// Quantises a waveform to signed bytes: value * scale rounded, clipped to -127..127.
std::vector<std::int8_t> ToSignedBytes(const std::vector<double>& samples, double scale);

// Writes an image as a binary PGM (P5); false when the file cannot be written.
bool WritePgm(const GreyImage& image, const std::string& path);

}  // namespace e13b_other_hand
