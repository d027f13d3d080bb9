// The pieces of the third hand below PrintLine: the glyph table, the random numbers, the printing
// of one character into a fine tile of ink coverage, and the print limits it keeps to. Tests use
// them to measure what a style puts on paper without going through a scanner's image.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "e13b_third_hand/third_hand.h"

namespace e13b_third_hand::internal {

// One E-13B grid square.
inline constexpr double kSquareIn = 0.013;
inline constexpr int kGlyphSquaresHigh = 9;
// The fine grid every character is printed on: 16 cells to a grid square (about 1,230 per inch),
// so the clean drawing's edges fall on cell edges. Coverage ramps across one cell at every edge,
// so edges keep positions finer than a cell.
inline constexpr int kCellsPerSquare = 16;
inline constexpr double kCellIn = kSquareIn / kCellsPerSquare;
// Cells of paper kept round a glyph in its tile: room for the widest spread, irregularity and
// spots (0.0114 in).
inline constexpr int kMarginCells = 14;

inline constexpr double kStripHeightIn = 0.625;
inline constexpr double kBaselineIn = 0.1875;  // characters' bottom above the strip's lower edge
inline constexpr double kLeadIn = 0.25;        // paper before the first and after the last place
inline constexpr double kPitchIn = 0.125;
inline constexpr double kRightEdgeInPlaceIn = 0.108;
inline constexpr int kMaxPlaces = 256;
inline constexpr std::uint64_t kMaxSamples = 4'000'000;
inline constexpr std::uint64_t kMaxPixels = 16'000'000;

// The print limits this hand keeps to at over = 1 (inches).
struct PrintLimits {
  double average_edge = 0.0015;        // average edge of a stroke off its nominal place, either way
  double edge_irregularity = 0.00075;  // the edge off its own average edge
  double void_diameter = 0.008;        // greatest dimension of one void
  double spot_diameter = 0.003;        // one spot of extraneous ink
  double skew_deg = 1.5;               // a character's turn off the line, either way
};
inline constexpr PrintLimits kLimits{};

// A bar of a glyph in grid squares: x leftwards from the character's right edge, y upwards from
// its bottom; the bar covers [x0, x1) x [y0, y1).
struct Bar {
  int x0, x1, y0, y1;
};
struct Glyph {
  char code;
  int width;  // squares
  std::span<const Bar> bars;
};
// The glyph of '0'-'9', 'T', 'A', 'O', 'D'; nullptr for anything else.
const Glyph* FindGlyph(char code);
// 0..13 for those codes in that order; -1 for anything else.
int GlyphIndex(char code);

// Uniform and normal numbers made by our own code from std::mt19937, so a seed gives the same
// print with any standard library.
class Rng {
 public:
  // A stream of its own for each (seed, what, index): the characters' ink, the image's noise and
  // the waveform's noise never draw from one another's stream.
  Rng(std::uint32_t seed, std::uint32_t what, std::uint32_t index);
  double Uniform();  // [0, 1), 53 bits
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
  double Normal();  // mean 0, deviation 1
 private:
  std::mt19937 engine_;
  bool have_spare_ = false;
  double spare_ = 0;
};

// What a style does to every stroke it prints.
struct StyleTraits {
  double spread_low, spread_high;  // per-character ink spread, fractions of the budget below
  double clean_spread_in;          // the clean drawing's own spread
  double corner_radius_in;         // convex corners rounded to this radius
  double ripple_in;                // scallop amplitude of the dot structure (0: none)
  double ripple_pitch_in;          // dot pitch of that structure
  double irregularity_cell_in;     // how far apart the edge's ups and downs are
  double voids_per_character;      // mean count at share 1
  double spots_per_character;      // mean count at share 1
  double spot_reach_in;            // how far from the ink spots fall
};
const StyleTraits& TraitsOf(Style style);

// The share of the average-edge limit the random spread may use, so that edge irregularity and
// the dots' structure keep every character's average edge inside the limit at over = 1.
inline constexpr double kSpreadBudgetIn = 0.0013;

// One printed character on the fine grid. Column 0 is its left side, row 0 its bottom.
struct CharacterTile {
  char code = 0;
  int place = 0;
  double right_edge_in = 0;  // nominal, from the strip's left edge
  double x0_in = 0;          // the tile's left edge, from the strip's left edge
  double y0_in = 0;          // the tile's bottom, from the strip's lower edge
  int cols = 0, rows = 0;
  double spread_in = 0;           // the ink spread this character was given
  double irregularity_in = 0;     // the amplitude of its edge irregularity
  double magnetic = 1;            // its ink's strength relative to nominal
  double skew_rad = 0;            // its turn, anticlockwise, about its centre
  std::vector<float> edge_cover;  // coverage 0..1 from the edges alone (no voids, no spots)
  std::vector<float> cover;       // coverage with voids and spots
  float EdgeAt(int col, int row) const {
    return edge_cover[static_cast<std::size_t>(row) * cols + col];
  }
  float At(int col, int row) const { return cover[static_cast<std::size_t>(row) * cols + col]; }
};
// Prints the character at `place` of a validated request (a non-blank place).
CharacterTile PrintCharacter(const LineRequest& request, int place);

// The character code for a text character ('-' is 'D'); 0 for a blank; -1 when not allowed.
int CodeOf(char c);

}  // namespace e13b_third_hand::internal
