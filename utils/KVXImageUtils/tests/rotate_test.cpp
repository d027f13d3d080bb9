/*
 * Checks IU_RotateDib from outside: exact pixel moves for quarter and half turns, plain copies for
 * whole turns, refusals, and the size, corners and colour table of a 10-degree turn. Tests build a
 * source with Pattern, turn it with Rotate and read pixels back through Pixel, which counts rows
 * as stored. The interop fixture reuses these helpers and compares the result with ImageMagick's
 * output for the same saved image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"
#include "test_support.h"

namespace kvx {
namespace {

using namespace testsupport;

struct IuDeleter {
  void operator()(IImageUtil* p) const { p->Release(); }
};
using DibPtr = std::unique_ptr<uint8_t, decltype(&std::free)>;

BitmapInfoHeader Header(const uint8_t* dib) {
  BitmapInfoHeader h;
  std::memcpy(&h, dib, sizeof h);
  return h;
}

class RotateTest : public ::testing::Test {
 protected:
  std::unique_ptr<IImageUtil, IuDeleter> iu_{GetIU()};

  // A DIB whose pixel (stored row r, column c) has a distinct value; 1-bit gets a pattern.
  DibPtr Pattern(int32_t w, int32_t h, int32_t bits) {
    int32_t size = 0;
    DibPtr dib(iu_->IU_CreateDib(nullptr, w, h, bits, 200, 200, &size), &std::free);
    for (int32_t r = 0; r < h; ++r) {
      uint8_t* row = iu_->IU_GetDibRow(dib.get(), r);
      for (int32_t c = 0; c < w; ++c) {
        if (bits == 1) {
          // The leftmost pixel is the high bit, so column 10 is 0x20 of byte 1. Only set pixels
          // are written; clear ones keep what IU_CreateDib left there.
          if ((r * 3 + c * 5) % 7 < 3) row[c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
        } else {
          // At 4 bits, bits / 8 is 0, so this loop writes nothing and the DIB stays as created.
          for (int b = 0; b < bits / 8; ++b) row[c * (bits / 8) + b] = static_cast<uint8_t>(r * 31 + c * 7 + b);
        }
      }
    }
    return dib;
  }
  DibPtr Rotate(const uint8_t* dib, double angle, const uint8_t* bg = nullptr) {
    // A null result becomes an empty DibPtr, which the tests read as a refusal.
    return DibPtr(iu_->IU_RotateDib(dib, angle, bg), &std::free);
  }
  static bool Same(const uint8_t* a, const uint8_t* b, int32_t size) { return std::memcmp(a, b, size) == 0; }
  // One pixel's first byte (or bit) in storage coordinates.
  int Pixel(uint8_t* dib, int32_t r, int32_t c) {
    BitmapInfoHeader h = Header(dib);
    uint8_t* row = iu_->IU_GetDibRow(dib, r);
    if (h.biBitCount == 1) return (row[c / 8] >> (7 - c % 8)) & 1;
    return row[c * (h.biBitCount / 8)];
  }
};

TEST_F(RotateTest, QuarterAndHalfTurnsMoveEveryPixel) {
  // Unequal sides expose swapped dimensions, and 11 columns leave a part-filled last byte at 1
  // bit.
  const int32_t w = 11, h = 6;
  for (int32_t bits : {1, 8, 24, 32}) {
    SCOPED_TRACE(bits);
    DibPtr src = Pattern(w, h, bits);
    // +90 turns the stored-bottom-up DIB counter-clockwise: working angle 270, turn B.
    DibPtr ccw = Rotate(src.get(), 90);
    DibPtr half = Rotate(src.get(), 180);
    DibPtr cw = Rotate(src.get(), -90);
    ASSERT_TRUE(ccw && half && cw);
    EXPECT_EQ(Header(ccw.get()).biWidth, h);
    EXPECT_EQ(Header(ccw.get()).biHeight, w);
    EXPECT_EQ(Header(half.get()).biWidth, w);
    for (int32_t r = 0; r < h; ++r) {
      for (int32_t c = 0; c < w; ++c) {
        const int v = Pixel(src.get(), r, c);
        // Source pixel (0, 0) must land at (0, 5) after +90, (5, 10) after 180 and (10, 0) after
        // -90.
        ASSERT_EQ(Pixel(ccw.get(), c, h - 1 - r), v);
        ASSERT_EQ(Pixel(half.get(), h - 1 - r, w - 1 - c), v);
        ASSERT_EQ(Pixel(cw.get(), w - 1 - c, r), v);
      }
    }
  }
}

TEST_F(RotateTest, WholeTurnsCopyAndAnglesRepeatEvery360) {
  DibPtr src = Pattern(9, 4, 8);
  const int32_t size = iu_->IU_GetDibSize(src.get());
  for (double angle : {0.0, 360.0, -360.0, 720.0}) {
    SCOPED_TRACE(angle);
    DibPtr r = Rotate(src.get(), angle);
    ASSERT_TRUE(r);
    EXPECT_TRUE(Same(r.get(), src.get(), size));
  }
  DibPtr a = Rotate(src.get(), 90), b = Rotate(src.get(), 450);
  EXPECT_TRUE(Same(a.get(), b.get(), iu_->IU_GetDibSize(a.get())));
}

TEST_F(RotateTest, RefusesWhatItCannotTurn) {
  DibPtr one = Pattern(8, 8, 1);
  // One-bit images are refused at these angles only; the quarter-turn test expects them to work at
  // 90. Four-bit ones are refused even there.
  EXPECT_FALSE(Rotate(one.get(), 45));
  EXPECT_FALSE(Rotate(one.get(), 10));
  DibPtr four = Pattern(8, 8, 4);
  EXPECT_FALSE(Rotate(four.get(), 90));
  DibPtr sixteen = Pattern(8, 8, 16);
  EXPECT_FALSE(Rotate(sixteen.get(), 10));
}

TEST_F(RotateTest, ShearTurnHasTheThreeShearSizeAndBackgroundCorners) {
  const int32_t w = 120, h = 50;
  for (int32_t bits : {8, 24}) {
    SCOPED_TRACE(bits);
    int32_t size = 0;
    DibPtr src(iu_->IU_CreateDib(nullptr, w, h, bits, 300, 300, &size), &std::free);
    std::memset(iu_->IU_GetDibBits(src.get()), 100, Header(src.get()).biSizeImage);
    // Equal bytes let Pixel, which returns just the first byte, stand for the entire colour.
    const uint8_t bg[3] = {7, 7, 7};
    DibPtr r = Rotate(src.get(), 10, bg);
    ASSERT_TRUE(r);
    const double a = 10 * M_PI / 180;
    BitmapInfoHeader rh = Header(r.get());
    // For 120 x 50 at 10 degrees, 118.18 + 8.68 + 0.5 truncates to 127, so the width is 128; 20.84
    // + 49.24 + 0.5 truncates to 70, so the height is 71.
    EXPECT_EQ(rh.biWidth, static_cast<int32_t>(std::trunc(std::cos(a) * w + std::sin(a) * h + 0.5)) + 1);
    EXPECT_EQ(rh.biHeight, static_cast<int32_t>(std::trunc(std::sin(a) * w + std::cos(a) * h + 0.5)) + 1);
    EXPECT_EQ(Pixel(r.get(), 0, 0), 7);
    EXPECT_EQ(Pixel(r.get(), rh.biHeight - 1, rh.biWidth - 1), 7);
    EXPECT_EQ(Pixel(r.get(), 0, rh.biWidth - 1), 7);
    EXPECT_EQ(Pixel(r.get(), rh.biHeight - 1, 0), 7);
    // A uniform image stays uniform inside: the blend carries exactly what it took.
    EXPECT_EQ(Pixel(r.get(), rh.biHeight / 2, rh.biWidth / 2), 100);
    EXPECT_EQ(iu_->IU_GetDibXDpi(r.get()), 300);
  }
}

TEST_F(RotateTest, EightBitResultKeepsTheSourceTable) {
  DibPtr src = Pattern(20, 10, 8);
  // The table follows the 40-byte header in 4-byte entries, so entry 5 starts at byte 60. Changing
  // it tells a copied table from a freshly built one.
  src.get()[40 + 5 * 4] = 99;  // entry 5 blue
  for (double angle : {90.0, 10.0}) {
    DibPtr r = Rotate(src.get(), angle);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.get()[40 + 5 * 4], 99);
  }
}

// ---- ImageMagick as the judge of quarter and half turns (its positive angle is clockwise).

class RotateInteropTest : public RotateTest {
 protected:
  void SetUp() override {
    if (!FindTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  }
  TempDir dir_;

  std::vector<uint8_t> TopDownGrey(uint8_t* dib) {
    BitmapInfoHeader h = Header(dib);
    std::vector<uint8_t> out;
    // Rows are stored bottom-up while raw grey output starts at the top, so the walk begins at the
    // last row. Pixel values are taken as grey levels without consulting the colour table.
    for (int32_t r = h.biHeight - 1; r >= 0; --r)
      for (int32_t c = 0; c < h.biWidth; ++c) {
        int v = Pixel(dib, r, c);
        out.push_back(h.biBitCount == 1 ? (v ? 255 : 0) : static_cast<uint8_t>(v));
      }
    return out;
  }
};

TEST_F(RotateInteropTest, QuarterAndHalfTurnsMatchImageMagick) {
  for (int32_t bits : {1, 8}) {
    DibPtr src = Pattern(13, 7, bits);
    const std::string in = dir_.file("in.bmp");
    ASSERT_NE(iu_->IU_SaveDibToFile(in.c_str(), src.get()), -1);
    for (int angle : {90, 180, 270, -90}) {
      SCOPED_TRACE(::testing::Message() << bits << " bits, " << angle << " degrees");
      const std::string out = dir_.file("out.gray");
      // The sign flips because Rotate turns counter-clockwise for positive angles. Requiring exit
      // status 0 also keeps a failed run from being judged by the previous angle's out.gray.
      ASSERT_EQ(RunTool({"convert", in, "-rotate", std::to_string(-angle), "-depth", "8", "gray:" + out}), 0);
      DibPtr ours = Rotate(src.get(), angle);
      ASSERT_TRUE(ours);
      EXPECT_EQ(TopDownGrey(ours.get()), ReadFile(out));
    }
  }
}

}  // namespace
}  // namespace kvx
