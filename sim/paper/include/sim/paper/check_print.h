// The simulated paper: a personal check as a check printer prints it, for the simulated scanners
// to scan. Its code line is printed in E-13B from the font's public geometry: each character's
// strokes on a grid of 0.013-inch squares, 4 to 7 wide (as the font has it) and 9 high (0.117
// inch), in a cell 0.125 inch wide with its right edge on the cell's right edge; cell 1 (the
// amount's last) ends 5/16 inch from the check's right edge and the characters stand 3/16 inch
// above its lower edge. The transit field's closing symbol sits in cell 33; a line without a
// transit field ends in cell 1 when it ends with the amount symbol, else in cell 14. The code line's text uses the digits,
// "T" (transit), "O" (on-us), "A" (amount), "D" (dash) and blanks; any other character (such as
// "?" for spoiled printing) leaves its cell blank.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sim::paper {

// A grey page: one byte a dot (0 black, 255 white), rows top first, no padding.
struct Page {
  int width = 0, height = 0, dpi = 0;
  std::vector<std::uint8_t> pixels;
};

// One face of a personal check (216 x 76 mm) at `dpi` (at least 50): a frame, the payee and
// amount lines and, on the front, `code_line` (at most 80 characters are printed).
Page PrintCheck(int dpi, bool front, std::string_view code_line);

// Inches from the check's right edge to the right edge of cell `cell` (1 the rightmost).
double CellRightEdge(int cell);

// The height of ink, in 0.013-inch squares (0 to 9), down column `column` of the E-13B
// character `c`, columns counted from the character's right edge; 0 beyond its width and for a
// character that leaves its cell blank. What a magnetic head crossing the print sees.
double E13BInkHeight(char c, int column);

// The cell (1 rightmost) each character of `code_line` is printed in, as above.
std::vector<int> CodeLineCells(std::string_view code_line);

// The pages as one little-endian TIFF, one uncompressed strip a page, in order, with their
// resolution: 8-bit grey (black zero), or bilevel (white zero, a dot inked below half grey).
std::vector<std::uint8_t> TiffOf(std::span<const Page> pages, bool bilevel);

// The page as a BMP: 8-bit grey through a palette, rows bottom first, with its resolution.
std::vector<std::uint8_t> BmpOf(const Page& page);

}  // namespace sim::paper
