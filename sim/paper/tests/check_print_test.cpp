// The simulated check printer against the E-13B measures: where each character's cell is, and
// the size and place of the ink a character leaves on the page; libtiff's tiffinfo reads the
// pages of a TIFF.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "sim/paper/check_print.h"

namespace {

using sim::paper::CodeLineCells;
using sim::paper::Page;
using sim::paper::PrintCheck;
using sim::paper::TiffOf;

// The inked box (dots darker than half grey) inside the clear band, away from the frame.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Box InkInBand(const Page& p) {
  Box b;
  for (int y = p.height / 2; y < p.height - 5; ++y) {
    for (int x = 5; x < p.width - 5; ++x) {
      if (p.pixels[static_cast<std::size_t>(y) * p.width + x] >= 128) continue;
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x);
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y);
    }
  }
  return b;
}

TEST(CheckPrint, CellsFollowTheTransitFieldOrTheLinesEnd) {
  // The transit field's closing symbol in cell 33, the rest counted from it.
  const std::vector<int> personal = CodeLineCells("T021000021T 0012345678O 1001");
  EXPECT_EQ(personal.front(), 43);
  EXPECT_EQ(personal[10], 33);
  EXPECT_EQ(personal.back(), 16);
  // No transit field: an amount field ends in cell 1, anything else right of the on-us field.
  EXPECT_EQ(CodeLineCells("A0000012500A").back(), 1);
  EXPECT_EQ(CodeLineCells("A0000012500A").front(), 12);
  EXPECT_EQ(CodeLineCells("1234O").back(), 14);
}

// Each character's ink: as wide as the font makes it (4 squares of 0.013 inch for "1" and "2", 5
// for "3", "5" and "7", 6 for "4", "6" and "9", 7 for "0", "8" and the symbols), 0.117 inch high
// on the line's base (the transit symbol and the dash shorter, about the line's middle), its right
// edge on its cell's right edge (cell 1's is 5/16 inch from the check's right edge, each further
// cell 1/8 inch left), the base 3/16 inch above the lower edge. One dot of tolerance for the
// sampling, at each resolution a scanner uses.
TEST(CheckPrint, CharactersHaveTheFontsMeasuresAndPlace) {
  const struct {
    char c;
    int squares;           // wide
    double top, bottom;    // of the ink, in squares below the top of the line
  } glyphs[] = {
      {'0', 7, 0, 9},      {'1', 4, 0, 9},      {'2', 4, 0, 9},    {'3', 5, 0, 9},
      {'4', 6, 0, 9},      {'5', 5, 0, 9},      {'6', 6, 0, 9},    {'7', 5, 0, 9},
      {'8', 7, 0, 9},      {'9', 6, 0, 9},      {'T', 7, 0.9, 8.1}, {'A', 7, 0, 9},
      {'O', 7, 0, 9},      {'D', 7, 2.7, 6.3},
  };
  for (int dpi : {100, 120, 200}) {
    for (const auto& g : glyphs) {
      SCOPED_TRACE(std::string(1, g.c) + " at " + std::to_string(dpi));
      // The character alone: a line ending with a blank ends in cell 14, the character in 15.
      const Page alone = PrintCheck(dpi, true, std::string(1, g.c) + " ");
      const Box b = InkInBand(alone);
      ASSERT_GE(b.right, 0) << "no ink";
      const double cell_right = alone.width - (0.3125 + 14 * 0.125) * dpi;
      const double line_top = alone.height - (0.1875 + 0.117) * dpi;
      EXPECT_NEAR(b.right + 1, cell_right, 1.0);
      EXPECT_NEAR(b.right + 1 - b.left, g.squares * 0.013 * dpi, 1.5);
      EXPECT_NEAR(b.top, line_top + g.top * 0.013 * dpi, 1.0);
      EXPECT_NEAR(b.bottom + 1, line_top + g.bottom * 0.013 * dpi, 1.0);
    }
  }
  // A character outside the font, and "?", leave no ink; the back carries no line.
  EXPECT_LT(InkInBand(PrintCheck(200, true, "U?x ")).right, 0);
  EXPECT_LT(InkInBand(PrintCheck(200, false, "T021000021T")).right, 0);
}

// A magnetic head crossing a character from its right edge meets the ink's height changing only
// at the font's known columns: the signal's peaks, rising (+) where the ink grows and falling (-)
// where it shrinks, lie on these columns of 0.013 inch counted from the right edge, and those
// marked required are always there (the first rise, at 0, is every character's). Measured on a
// print at 500 dots per inch, each square 6.5 dots: the height of the ink in the middle of each
// square's column.
TEST(CheckPrint, TheInksHeightChangesOnTheFontsColumns) {
  const struct {
    char c;
    std::vector<int> allowed, required;  // signed columns of the peaks after the first
  } fonts[] = {
      {'0', {-1, 6, -7}, {-1, 6, -7}},         {'1', {2, -4, -3}, {2, -4}},
      {'2', {-1, 3, -4}, {-1, 3, -4}},         {'3', {1, -2, -5}, {1, -2, -5}},
      {'4', {-2, 4, -6}, {-2, 4, -6}},         {'5', {-1, 4, -5}, {-1, 4, -5}},
      {'6', {-6, 5, 2, -1, -3}, {2, 5, -6}},   {'7', {-1, 2, -3, -5, 4}, {-1, 2, -3, -5}},
      {'8', {1, -2, 5, -7, -6}, {1, -2, 5, -7}}, {'9', {-2, 5, -6, -1}, {-2, 5, -6}},
      {'T', {-3, 5, -7}, {-3, 5, -7}},         {'D', {-1, 2, -4, 5, -7}, {-1, 2, -4, 5, -7}},
      {'A', {-2, 3, -4, 5, -7}, {-2, 3, -4, 5, -7}}, {'O', {-3, 4, -5, 6, -7}, {-3, 4, -5, 6, -7}},
  };
  constexpr int kDpi = 500;
  constexpr double kSquareDots = 0.013 * kDpi;
  for (const auto& f : fonts) {
    SCOPED_TRACE(std::string(1, f.c));
    const Page p = PrintCheck(kDpi, true, std::string(1, f.c) + " ");
    const double right = p.width - (0.3125 + 14 * 0.125) * kDpi;
    auto height = [&](int column) {  // inked dots, down the middle of the column's square
      const int x = static_cast<int>(right - (column + 0.5) * kSquareDots);
      int inked = 0;
      for (int y = p.height / 2; y < p.height - 5; ++y)
        inked += p.pixels[static_cast<std::size_t>(y) * p.width + x] < 128;
      return inked;
    };
    std::vector<int> peaks;
    int previous = 0;
    for (int column = 0; column <= 8; ++column) {
      const int h = height(column);
      if (std::abs(h - previous) > 2) peaks.push_back(h > previous ? column : -column);
      previous = h;
    }
    ASSERT_FALSE(peaks.empty());
    EXPECT_EQ(peaks.front(), 0) << "the first peak is the rise at the right edge";
    for (std::size_t i = 1; i < peaks.size(); ++i)
      EXPECT_NE(std::find(f.allowed.begin(), f.allowed.end(), peaks[i]), f.allowed.end())
          << "a peak at " << peaks[i];
    for (int r : f.required)
      EXPECT_NE(std::find(peaks.begin(), peaks.end(), r), peaks.end()) << "no peak at " << r;
  }
}

TEST(CheckPrint, TiffHoldsEveryPageForLibtiff) {
  const Page pages[] = {PrintCheck(200, true, "T021000021T 0012345678O 1001"),
                        PrintCheck(200, false, "")};
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("check_print_" + std::to_string(::getpid()) + ".tif");
  for (bool bilevel : {true, false}) {
    const std::vector<std::uint8_t> tiff = TiffOf(pages, bilevel);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(tiff.data()), static_cast<std::streamsize>(tiff.size()));
    const std::string cmd = "tiffinfo '" + file.string() + "' 2>&1";
    std::string info;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) info += buffer;
    ASSERT_EQ(::pclose(pipe), 0) << info;
    std::size_t directories = 0;
    for (std::size_t at = info.find("TIFF Directory"); at != std::string::npos;
         at = info.find("TIFF Directory", at + 1)) {
      ++directories;
    }
    EXPECT_EQ(directories, 2u) << info;
    EXPECT_NE(info.find("Image Width: 1700 Image Length: 598"), std::string::npos) << info;
    EXPECT_NE(info.find("Resolution: 200, 200 pixels/inch"), std::string::npos) << info;
    EXPECT_NE(info.find(bilevel ? "Bits/Sample: 1" : "Bits/Sample: 8"), std::string::npos) << info;
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
  }
  std::filesystem::remove(file);
}

}  // namespace
