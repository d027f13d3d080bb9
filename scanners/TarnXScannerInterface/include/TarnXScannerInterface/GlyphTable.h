// The endorser's print-line glyphs: the endorser prints dot columns, so endorsement text becomes
// print data through a fixed table of 256 glyphs, one per byte value, each drawing character n of
// code page 437 in 12 columns of 12 dots.
//
// A glyph is 24 bytes: 12 column words, left to right, 16-bit little-endian; bits 0..11 are the
// dots (bit 11 the top one), bits 12..15 are 0. '!' to 'Z' are bold (strokes two dots thick,
// digits and capitals on all 12 rows); every other glyph is light (no dot has a neighbour in the
// next column; small letters stand on row 2); 0, 32 and 255 are blank. The table is generated
// (GlyphTable.inc, tools/mkglyphs.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnx {

inline constexpr std::size_t kGlyphColumns = 12;
inline constexpr std::size_t kGlyphBytes = 2 * kGlyphColumns;

struct Glyph {
  std::uint16_t columns[kGlyphColumns];
};

extern const Glyph kGlyphTable[256];

// The glyphs of the text's bytes (taken unsigned), in order: 24 bytes per character.
std::vector<std::uint8_t> TextToPrintData(std::string_view text);

}  // namespace tarnx
