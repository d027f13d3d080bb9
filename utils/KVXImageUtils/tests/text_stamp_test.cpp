// Text stamping: the fit tests and result codes, exact pixels with the built-in font (its glyph
// table is the reference), rotation, palettes, and the FreeType path with a Debian font.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "BuiltinFont.h"
#include "KVXImageUtils/KVXImageUtils.h"
#include "TextStamp.h"
#include "platform/win/debug_trace.h"

namespace kvx {
namespace {

class TextStampTest : public ::testing::Test {
 protected:
  void TearDown() override { iu_->Release(); }

  // A white image of the given depth (8-bit with the straight grey ramp).
  uint8_t* White(int32_t width, int32_t height, int32_t bits, int32_t dpi = 200) {
    int32_t size = 0;
    uint8_t* dib = iu_->IU_CreateDib(nullptr, width, height, bits, dpi, dpi, &size);
    std::memset(iu_->IU_GetDibBits(dib), 0xFF, static_cast<size_t>(iu_->IU_GetDibSize(dib)) -
                                                 (iu_->IU_GetDibBits(dib) - dib));
    return dib;
  }

  // Ink of a 24-bit image as rows of '#' and '.' from the top, within a window.
  static std::vector<std::string> Ink(IImageUtil* iu, uint8_t* dib, int32_t x0, int32_t y0,
                                      int32_t w, int32_t h) {
    BitmapInfoHeader hdr;
    std::memcpy(&hdr, dib, sizeof hdr);
    std::vector<std::string> rows;
    for (int32_t y = y0; y < y0 + h; ++y) {
      const uint8_t* row = iu->IU_GetDibRow(dib, hdr.biHeight - 1 - y);
      std::string s;
      for (int32_t x = x0; x < x0 + w; ++x) s += row[3 * x] == 0 ? '#' : '.';
      rows.push_back(s);
    }
    return rows;
  }

  IImageUtil* iu_ = GetIU();
};

TEST(TextFont, HeightFollowsTheImageResolution) {
  struct Case {
    int32_t points, dpi, pixels;
  } cases[] = {{12, 200, 16}, {12, 100, 8}, {12, 300, 24}, {9, 200, 12}, {10, 200, 13},
               {12, 0, 0},    {0, 200, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(TextStamp::FontPixelHeight(c.points, c.dpi), c.pixels) << c.points << "pt " << c.dpi;
}

TEST_F(TextStampTest, BuiltinFontDrawsItsGlyphsExactly) {
  uint8_t* dib = White(100, 50, 24);
  // 12 points at 200 dpi is 16 pixels: the 8-pixel cell doubled.
  ASSERT_EQ(iu_->IU_ApplyTextToDIB(dib, "HI", 10, 5, 40, 21, "System", 12, 0), 0);
  std::vector<std::string> expected(16, std::string(30, '.'));
  const char text[] = "HI";
  for (int ch = 0; ch < 2; ++ch) {
    const uint8_t* glyph = BuiltinFont::Glyph(static_cast<unsigned char>(text[ch]));
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 5; ++c)
        if (glyph[r] & (0x10 >> c))
          for (int d = 0; d < 4; ++d) expected[2 * r + d / 2][ch * 12 + 2 * c + d % 2] = '#';
  }
  EXPECT_EQ(Ink(iu_, dib, 10, 5, 30, 16), expected);
  // Nothing outside the rectangle.
  int outside = 0;
  for (const auto& row : Ink(iu_, dib, 0, 0, 100, 50)) for (char c : row) outside += c == '#';
  int inside = 0;
  for (const auto& row : expected) for (char c : row) inside += c == '#';
  EXPECT_EQ(outside, inside);
  std::free(dib);
}

TEST_F(TextStampTest, RectangleMustLieInsideTheImage) {
  struct Case {
    int32_t left, top, right, bottom, result;
  } cases[] = {
      {60, 34, 100, 50, 0},      // touches the right and lower edges from inside
      {60, 34, 101, 50, 10014},  // one pixel beyond the right edge
      {60, 34, 100, 51, 10014},  // one beyond the lower edge
      {-1, 0, 40, 16, 10014},    {0, -1, 40, 16, 10014},
      {10, 10, 10, 30, 10014},   // empty
  };
  for (const auto& c : cases) {
    uint8_t* dib = White(100, 50, 24);
    EXPECT_EQ(iu_->IU_ApplyTextToDIB(dib, "A", c.left, c.top, c.right, c.bottom, "System", 12, 0),
              c.result)
        << c.left << "," << c.top << "," << c.right << "," << c.bottom;
    std::free(dib);
  }
}

TEST_F(TextStampTest, TooLargeTextLeavesTheImageUnchanged) {
  uint8_t* dib = White(200, 60, 24);
  const int32_t size = iu_->IU_GetDibSize(dib);
  std::vector<uint8_t> before(dib, dib + size);
  struct Case {
    const char* text;
    int32_t right, bottom, rotation, result;
  } cases[] = {
      {"ONE\nTWO", 100, 16, 0, 10013},  // two lines in a box for one
      {"ONE\r\nTWO", 100, 32, 0, 0 /* fits: two lines of 16 */},
      {"WIDE TEXT", 40, 16, 0, 10012},
      {"A\tB", 12 * 8 + 12, 16, 0, 0},  // the tab reaches the eighth cell
      {"A\tB", 12 * 8 + 11, 16, 0, 10012},
      {"ROT", 50, 50, 45, 10010},       // a 1-bit text cannot turn by 45 degrees
  };
  for (const auto& c : cases) {
    uint8_t* work = static_cast<uint8_t*>(std::malloc(size));
    std::memcpy(work, before.data(), size);
    EXPECT_EQ(iu_->IU_ApplyTextToDIB(work, c.text, 0, 0, c.right, c.bottom, "Terminal", 12, c.rotation),
              c.result)
        << c.text;
    if (c.result != 0) {
      EXPECT_EQ(std::memcmp(work, before.data(), size), 0) << c.text;
    }
    std::free(work);
  }
  std::free(dib);
}

TEST_F(TextStampTest, NinetyDegreesReadsUpwardsInATallRectangle) {
  uint8_t* flat = White(300, 300, 24);
  ASSERT_EQ(iu_->IU_ApplyTextToDIB(flat, "CHECK 12", 0, 0, 300, 16, "System", 12, 0), 0);
  uint8_t* tall = White(300, 300, 24);
  platform::win::ScopedTraceCapture capture;
  // 40 wide and 300 high: the box is 300 long and 40 high before the turn.
  ASSERT_EQ(iu_->IU_ApplyTextToDIB(tall, "CHECK 12", 100, 0, 140, 300, "System", 12, 90), 0);
  auto lines = capture.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find("IU_ApplyTextToDIB: RectFromTopLeft(T:0,B:300,L:100,R:140), Font(System), FontSize(12), Rotation(90)"),
            std::string::npos);
  EXPECT_NE(lines[1].find("IU_ApplyTextToDIB: RequiredSizeToDrawText(H:16,W:96)"), std::string::npos);
  // A counter-clockwise quarter turn: flat (x, y) lands at (100 + y, 299 - x).
  auto a = Ink(iu_, flat, 0, 0, 300, 40);
  auto b = Ink(iu_, tall, 0, 0, 300, 300);
  int inked = 0;
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 96; ++x) {
      ASSERT_EQ(a[y][x], b[299 - x][100 + y]) << x << "," << y;
      inked += a[y][x] == '#';
    }
  EXPECT_GT(inked, 100);
  std::free(flat);
  std::free(tall);
}

TEST_F(TextStampTest, PalettesGetTheirBlackIndex) {
  int32_t size = 0;
  // Reversed grey ramp: black is index 255; the rest of the image keeps its values.
  uint8_t* grey = iu_->IU_CreateDib(nullptr, 40, 20, 8, 200, 200, &size);
  uint8_t* table = iu_->IU_GetDibPalette(grey);
  for (int i = 0; i < 256; ++i) table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = static_cast<uint8_t>(255 - i);
  std::memset(iu_->IU_GetDibBits(grey), 7, 40 * 20);
  ASSERT_EQ(iu_->IU_ApplyTextToDIB(grey, "I", 0, 0, 40, 20, "System", 12, 0), 0);
  int ink = 0, kept = 0;
  for (int i = 0; i < 40 * 20; ++i) {
    const uint8_t v = iu_->IU_GetDibBits(grey)[i];
    ink += v == 255;
    kept += v == 7;
  }
  EXPECT_GT(ink, 0);
  EXPECT_EQ(ink + kept, 40 * 20);
  std::free(grey);

  // 1 bit with entry 0 black.
  uint8_t* mono = iu_->IU_CreateDib(nullptr, 40, 20, 1, 200, 200, &size);
  std::memset(iu_->IU_GetDibBits(mono), 0xFF, 8 * 20);
  ASSERT_EQ(iu_->IU_ApplyTextToDIB(mono, "I", 0, 0, 40, 20, "System", 12, 0), 0);
  const uint8_t* top_row = iu_->IU_GetDibRow(mono, 19);  // glyph row 0 of I: .###. doubled, pixels 2-7
  EXPECT_EQ(top_row[0], 0xC0);
  EXPECT_EQ(top_row[1], 0xFF);
  std::free(mono);
}

TEST_F(TextStampTest, MissingAndEmptyText) {
  uint8_t* dib = White(20, 20, 24);
  EXPECT_EQ(iu_->IU_ApplyTextToDIB(nullptr, "A", 0, 0, 10, 10, "System", 12, 0), -1);
  EXPECT_EQ(iu_->IU_ApplyTextToDIB(dib, nullptr, 0, 0, 10, 10, "System", 12, 0), -1);
  EXPECT_EQ(iu_->IU_ApplyTextToDIB(dib, "", 0, 0, 100, 100, "System", 12, 0), 0);
  std::free(dib);
}

TEST_F(TextStampTest, TrueTypeFaceDrawsInsideItsRectangle) {
  if (!std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
    GTEST_SKIP() << "fonts-dejavu-core not installed";
  uint8_t* dib = White(400, 100, 24);
  ASSERT_EQ(iu_->IU_ApplyTextToDIB(dib, "PAY TO THE ORDER OF", 20, 30, 380, 70, "Arial", 12, 0), 0);
  int inside = 0, outside = 0;
  auto ink = Ink(iu_, dib, 0, 0, 400, 100);
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 400; ++x)
      if (ink[y][x] == '#') (x >= 20 && x < 380 && y >= 30 && y < 70 ? inside : outside)++;
  EXPECT_GT(inside, 200);
  EXPECT_EQ(outside, 0);
  // Too narrow a box for the same text at this size.
  uint8_t* small = White(400, 100, 24);
  EXPECT_EQ(iu_->IU_ApplyTextToDIB(small, "PAY TO THE ORDER OF", 20, 30, 80, 70, "Times New Roman", 12, 0), 10012);
  std::free(small);
  std::free(dib);
}

}  // namespace
}  // namespace kvx
