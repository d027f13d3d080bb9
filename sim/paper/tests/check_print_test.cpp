// The simulated check printer against the E-13B measures: where each character's cell is, and
// the size and place of the ink a character leaves on the page; libtiff's tiffinfo reads the
// pages of a TIFF.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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

// Each character's ink: 0.117 inch high (the On-Us 0.091, the Dash 0.052), as wide as its glyph
// (0.052 inch for "1", 0.091 for "0" and the symbols), its right edge on its cell's right edge
// (cell 1's is 5/16 inch from the check's right edge, each further cell 1/8 inch left), its base 3/16 inch above the lower edge (the two short symbols centred on
// the line). One dot of tolerance for the sampling, at each resolution a scanner uses.
TEST(CheckPrint, CharactersHaveTheFontsMeasuresAndPlace) {
  const struct {
    char c;
    double width, height, lift;  // inches; lift: the base above the line's base
  } glyphs[] = {
      {'0', 0.091, 0.117, 0}, {'1', 0.052, 0.117, 0}, {'8', 0.091, 0.117, 0},
      {'T', 0.091, 0.117, 0}, {'O', 0.091, 0.091, 0.013}, {'D', 0.091, 0.052, 0.0325},
  };
  for (int dpi : {100, 120, 200}) {
    for (const auto& g : glyphs) {
      SCOPED_TRACE(std::string(1, g.c) + " at " + std::to_string(dpi));
      // The character alone: a line ending with a blank ends in cell 14, the character in 15.
      const Page alone = PrintCheck(dpi, true, std::string(1, g.c) + " ");
      const Box b = InkInBand(alone);
      ASSERT_GE(b.right, 0) << "no ink";
      const double cell_right = alone.width - (0.3125 + 14 * 0.125) * dpi;
      const double base = alone.height - (0.1875 + g.lift) * dpi;
      EXPECT_NEAR(b.right + 1, cell_right, 1.0);
      EXPECT_NEAR(b.right + 1 - b.left, g.width * dpi, 1.5);
      EXPECT_NEAR(b.bottom + 1, base, 1.0);
      EXPECT_NEAR(b.bottom + 1 - b.top, g.height * dpi, 1.5);
    }
  }
  // A character outside the font, and "?", leave no ink; the back carries no line.
  EXPECT_LT(InkInBand(PrintCheck(200, true, "U?x ")).right, 0);
  EXPECT_LT(InkInBand(PrintCheck(200, false, "T021000021T")).right, 0);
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
