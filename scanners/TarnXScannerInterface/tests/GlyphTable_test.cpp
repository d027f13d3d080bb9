#include "TarnXScannerInterface/GlyphTable.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnx {
namespace {

bool Dot(const Glyph& g, int col, int bit) {
  return col >= 0 && col < 12 && bit >= 0 && bit < 12 && ((g.columns[col] >> bit) & 1);
}

bool IsBold(int n) { return n >= 33 && n <= 90; }

TEST(GlyphTableTest, TextBecomesTwentyFourBytesPerCharacter) {
  EXPECT_TRUE(TextToPrintData("").empty());
  const std::vector<std::uint8_t> zero = TextToPrintData("0");
  ASSERT_EQ(zero.size(), 24u);
  // Little-endian column words; the first and last columns of '0' are blank.
  EXPECT_EQ(zero[0] | zero[1] << 8, 0);
  EXPECT_EQ(zero[22] | zero[23] << 8, 0);
  std::uint16_t all = 0;
  for (int c = 0; c < 12; ++c) {
    EXPECT_EQ(zero[2 * c] | zero[2 * c + 1] << 8, kGlyphTable[static_cast<unsigned char>('0')].columns[c]);
    all |= kGlyphTable[static_cast<unsigned char>('0')].columns[c];
  }
  EXPECT_EQ(all, 0xFFF);  // dots from bit 0 to bit 11
  const std::vector<std::uint8_t> two = TextToPrintData(std::string("A\xDB", 2));
  ASSERT_EQ(two.size(), 48u);
  EXPECT_EQ(two[24 + 0] | two[24 + 1] << 8, 0xFFF);  // byte 219 taken unsigned
}

TEST(GlyphTableTest, BlockAndLineGlyphsUseEveryOtherColumn) {
  for (int c = 0; c < 12; ++c) {
    EXPECT_EQ(kGlyphTable[219].columns[c], c % 2 == 0 ? 0xFFF : 0) << c;  // full block
    EXPECT_EQ(kGlyphTable[196].columns[c], c % 2 == 0 ? 1 << 5 : 0) << c;  // horizontal line
  }
}

TEST(GlyphTableTest, EveryGlyphKeepsTheCellAndFaceRules) {
  for (int n = 0; n < 256; ++n) {
    SCOPED_TRACE(n);
    const Glyph& g = kGlyphTable[n];
    bool any = false;
    for (std::uint16_t w : g.columns) {
      EXPECT_EQ(w & 0xF000, 0);  // bits 12..15 stay clear
      any |= w != 0;
    }
    if (n == 0 || n == 32 || n == 255) {
      EXPECT_FALSE(any);
      continue;
    }
    EXPECT_TRUE(any);
    EXPECT_EQ(g.columns[11], 0);  // the last column spaces the characters
    if (IsBold(n)) {
      EXPECT_EQ(g.columns[0], 0);
      // Strokes two dots thick across and down: each dot has a neighbour beside and above/below.
      for (int c = 0; c < 12; ++c) {
        for (int b = 0; b < 12; ++b) {
          if (!Dot(g, c, b)) continue;
          EXPECT_TRUE(Dot(g, c - 1, b) || Dot(g, c + 1, b)) << "col " << c << " bit " << b;
          EXPECT_TRUE(Dot(g, c, b - 1) || Dot(g, c, b + 1)) << "col " << c << " bit " << b;
        }
      }
      if ((n >= '0' && n <= '9') || (n >= 'A' && n <= 'Z')) {
        std::uint16_t all = 0;
        for (std::uint16_t w : g.columns) all |= w;
        EXPECT_EQ(all, 0xFFF);
      }
    } else {
      for (int c = 0; c + 1 < 12; ++c) {
        const std::uint16_t next = g.columns[c + 1];
        EXPECT_EQ(g.columns[c] & (next | next << 1 | next >> 1), 0) << "col " << c;
      }
    }
  }
}

TEST(GlyphTableTest, SmallLettersAreLightAndStandOnRowTwo) {
  auto rows = [](unsigned char ch) {
    std::uint16_t all = 0;
    for (std::uint16_t w : kGlyphTable[ch].columns) all |= w;
    return all;
  };
  EXPECT_EQ(rows('x'), 0b000011111100);  // body on rows 2..7
  EXPECT_EQ(rows('a') & 0b11, 0);
  EXPECT_TRUE(rows('a') & (1 << 2));
  EXPECT_TRUE(rows('d') & (1 << 9));     // ascender
  EXPECT_EQ(rows('d') & 0b11, 0);
  EXPECT_TRUE(rows('p') & 1);            // descender to row 0
  // 'a' is light, 'A' bold: the capital has horizontally adjacent dots, the small letter none.
  bool adjacent = false;
  for (int c = 0; c + 1 < 12; ++c) {
    adjacent |= (kGlyphTable[static_cast<unsigned char>('A')].columns[c] & kGlyphTable[static_cast<unsigned char>('A')].columns[c + 1]) != 0;
  }
  EXPECT_TRUE(adjacent);
}

}  // namespace
}  // namespace tarnx
