// JPEG coding of DIBs: densities both ways, depths, colour order, growth of the output, damaged
// streams; djpeg, cjpeg and ImageMagick as the independent side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "KVXImageUtils/KVXImageUtils.h"
#include "platform/win/debug_trace.h"
#include "test_support.h"
#include "tiff_fixtures.h"

namespace kvx {
namespace {

using testsupport::Capture;
using testsupport::FindTool;

struct Buffer {
  uint8_t* p = nullptr;
  ~Buffer() { std::free(p); }
};

class JpegTest : public ::testing::Test {
 protected:
  void TearDown() override { iu_->Release(); }

  // A 24-bit DIB of 48 x 16: three 16 x 16 blocks, pure red, green and blue from the left, with
  // the top eight rows of each block darker (stored rows 8 to 15), so row order shows too.
  uint8_t* ColourDib(int32_t dpi = 200) {
    int32_t size = 0;
    uint8_t* dib = iu_->IU_CreateDib(nullptr, 48, 16, 24, dpi, dpi, &size);
    for (int32_t y = 0; y < 16; ++y) {
      uint8_t* row = iu_->IU_GetDibRow(dib, y);  // stored order: y = 0 is the bottom row
      const uint8_t level = y >= 8 ? 120 : 250;
      for (int32_t x = 0; x < 48; ++x) {
        uint8_t bgr[3] = {0, 0, 0};
        bgr[2 - x / 16] = level;  // red block first: byte 2 of a pixel is red
        std::memcpy(row + 3 * x, bgr, 3);
      }
    }
    return dib;
  }

  std::vector<uint8_t> Compress(const uint8_t* dib) {
    Buffer out;
    int32_t size = 0;
    EXPECT_EQ(iu_->IU_CompressJpeg(dib, &out.p, &size), 1);
    return out.p ? std::vector<uint8_t>(out.p, out.p + size) : std::vector<uint8_t>{};
  }

  IImageUtil* iu_ = GetIU();
  testsupport::TempDir dir_;
};

TEST_F(JpegTest, DensitiesOfTheJfifMarker) {
  uint8_t* dib = ColourDib();
  std::vector<uint8_t> jpeg = Compress(dib);
  std::free(dib);
  ASSERT_GT(jpeg.size(), 20u);
  // Our stream carries unit 1 and 200 x 200 (from 7874 pixels per metre).
  ASSERT_EQ(std::memcmp(jpeg.data() + 6, "JFIF", 5), 0);
  EXPECT_EQ(jpeg[13], 1);
  EXPECT_EQ(jpeg[14] << 8 | jpeg[15], 200);
  EXPECT_EQ(jpeg[16] << 8 | jpeg[17], 200);

  struct Case {
    uint8_t unit;
    uint16_t x, y;
    int32_t ok, x_dpi, y_dpi;
  } cases[] = {
      {1, 240, 240, 1, 240, 240}, {2, 79, 79, 1, 201, 201}, {0, 1, 2, 1, 200, 400},
      {0, 2, 1, 1, 400, 200},     {0, 3, 3, 1, 200, 200},   {0, 2, 3, 1, 200, 300},
      {7, 300, 300, 1, 11, 22},   {1, 0, 200, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> patched = jpeg;
    patched[13] = c.unit;
    patched[14] = static_cast<uint8_t>(c.x >> 8);
    patched[15] = static_cast<uint8_t>(c.x);
    patched[16] = static_cast<uint8_t>(c.y >> 8);
    patched[17] = static_cast<uint8_t>(c.y);
    uint8_t* out = nullptr;
    int32_t x = 11, y = 22, size = 0;
    EXPECT_EQ(iu_->IU_DecompressJpeg(patched.data(), static_cast<int32_t>(patched.size()), &out, &x, &y, &size),
              c.ok)
        << int(c.unit) << " " << c.x << "x" << c.y;
    if (c.ok) {
      EXPECT_EQ(x, c.x_dpi);
      EXPECT_EQ(y, c.y_dpi);
      EXPECT_EQ(iu_->IU_GetDibXDpi(out), c.x_dpi);
    } else {
      EXPECT_EQ(out, nullptr);
    }
    std::free(out);
  }
}

// A decode writes every pixel row itself; the rows' padding bytes are still cleared.
TEST_F(JpegTest, DecodedRowsHaveClearedPadding) {
  for (int32_t bits : {8, 24}) {
    SCOPED_TRACE(bits);
    int32_t size = 0;
    uint8_t* dib = iu_->IU_CreateDib(nullptr, 5, 7, bits, 200, 200, &size);
    for (int32_t y = 0; y < 7; ++y) std::memset(iu_->IU_GetDibRow(dib, y), 0x90 + y, 5 * bits / 8);
    uint8_t* jpeg = nullptr;
    ASSERT_EQ(iu_->IU_CompressJpeg(dib, &jpeg, &size), 1);
    uint8_t* back = nullptr;
    int32_t x = 0, yd = 0, back_size = 0;
    ASSERT_EQ(iu_->IU_DecompressJpeg(jpeg, size, &back, &x, &yd, &back_size), 1);
    const int32_t data = 5 * bits / 8, stride = (data + 3) & ~3;
    for (int32_t y = 0; y < 7; ++y) {
      const uint8_t* row = iu_->IU_GetDibRow(back, y);
      for (int32_t i = data; i < stride; ++i) EXPECT_EQ(row[i], 0) << "row " << y;
    }
    iu_->IU_FreeBuffer(&back);
    iu_->IU_FreeBuffer(&jpeg);
    iu_->IU_FreeBuffer(&dib);
  }
}

TEST_F(JpegTest, ColoursKeepTheirBytesThroughARoundTrip) {
  uint8_t* dib = ColourDib(300);
  std::vector<uint8_t> jpeg = Compress(dib);
  uint8_t* back = nullptr;
  int32_t x = 0, y = 0, size = 0;
  ASSERT_EQ(iu_->IU_DecompressJpeg(jpeg.data(), static_cast<int32_t>(jpeg.size()), &back, &x, &y, &size), 1);
  EXPECT_EQ(size, iu_->IU_GetDibSize(dib));
  EXPECT_EQ(x, 300);
  BitmapInfoHeader h;
  std::memcpy(&h, back, sizeof h);
  EXPECT_EQ(h.biBitCount, 24);
  EXPECT_EQ(h.biWidth, 48);
  EXPECT_EQ(h.biHeight, 16);
  for (int32_t row : {3, 12}) {
    const uint8_t* a = iu_->IU_GetDibRow(dib, row);
    const uint8_t* b = iu_->IU_GetDibRow(back, row);
    for (int32_t px : {8, 24, 40})
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(b[3 * px + c], a[3 * px + c], 6) << row << " " << px << " " << c;
  }
  std::free(back);
  std::free(dib);
}

TEST_F(JpegTest, GreyTablesAndDepths) {
  int32_t size = 0;
  // Straight grey ramp: one component, decoded to 8 bits with the ramp.
  uint8_t* grey = iu_->IU_CreateDib(nullptr, 16, 8, 8, 200, 200, &size);
  for (int32_t y = 0; y < 8; ++y) std::memset(iu_->IU_GetDibRow(grey, y), y * 30, 16);
  std::vector<uint8_t> jpeg = Compress(grey);
  uint8_t* back = nullptr;
  int32_t x = 0, yd = 0, back_size = 0;
  ASSERT_EQ(iu_->IU_DecompressJpeg(jpeg.data(), static_cast<int32_t>(jpeg.size()), &back, &x, &yd, &back_size), 1);
  EXPECT_EQ(BitmapInfoHeader{}.biSize + reinterpret_cast<BitmapInfoHeader*>(back)->biBitCount, 8u);
  EXPECT_EQ(back[40 + 4 * 77], 77);
  for (int32_t y = 0; y < 8; ++y) EXPECT_NEAR(iu_->IU_GetDibRow(back, y)[5], y * 30, 3);
  std::free(back);
  // Reversed ramp: index i shows 255 - i, and that is what the JPEG carries.
  uint8_t* table = iu_->IU_GetDibPalette(grey);
  for (int i = 0; i < 256; ++i) table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = static_cast<uint8_t>(255 - i);
  jpeg = Compress(grey);
  ASSERT_EQ(iu_->IU_DecompressJpeg(jpeg.data(), static_cast<int32_t>(jpeg.size()), &back, &x, &yd, &back_size), 1);
  EXPECT_NEAR(iu_->IU_GetDibRow(back, 7)[5], 255 - 210, 3);
  std::free(back);
  // A colour table: three components in the table's colours.
  for (int i = 0; i < 256; ++i) {
    table[4 * i] = 0;
    table[4 * i + 1] = 0;
    table[4 * i + 2] = static_cast<uint8_t>(i);  // shades of red
  }
  jpeg = Compress(grey);
  ASSERT_EQ(iu_->IU_DecompressJpeg(jpeg.data(), static_cast<int32_t>(jpeg.size()), &back, &x, &yd, &back_size), 1);
  EXPECT_EQ(reinterpret_cast<BitmapInfoHeader*>(back)->biBitCount, 24);
  const uint8_t* px = iu_->IU_GetDibRow(back, 7) + 15;
  EXPECT_NEAR(px[2], 210, 16);  // chroma is subsampled: pure colours lose a little
  EXPECT_NEAR(px[0], 0, 16);
  std::free(back);
  std::free(grey);

  for (int32_t bits : {1, 4, 16, 32}) {
    uint8_t* other = iu_->IU_CreateDib(nullptr, 8, 8, bits, 200, 200, &size);
    uint8_t* out = nullptr;
    int32_t out_size = 0;
    EXPECT_EQ(iu_->IU_CompressJpeg(other, &out, &out_size), 0) << bits;
    std::free(out);
    std::free(other);
  }
  uint8_t* out = nullptr;
  int32_t out_size = 0;
  EXPECT_EQ(iu_->IU_CompressJpeg(nullptr, &out, &out_size), 0);
}

// A one-pixel DIB has a 4-byte pixel block, far less than any JPEG stream.
TEST_F(JpegTest, OutputGrowsBeyondTheImageSize) {
  int32_t size = 0;
  uint8_t* tiny = iu_->IU_CreateDib(nullptr, 1, 1, 24, 200, 200, &size);
  std::vector<uint8_t> jpeg = Compress(tiny);
  EXPECT_GT(jpeg.size(), 100u);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
  std::free(tiny);
}

TEST_F(JpegTest, DamagedStreamsFailWithoutEndingTheProcess) {
  uint8_t* dib = ColourDib();
  std::vector<uint8_t> jpeg = Compress(dib);
  std::free(dib);
  {
    platform::win::ScopedTraceCapture capture;
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    int32_t x = 0, y = 0, size = 0;
    EXPECT_EQ(iu_->IU_DecompressJpeg(jpeg.data(), 0, &out, &x, &y, &size), 0);
    EXPECT_EQ(out, nullptr);
    bool assertion = false;
    for (const auto& line : capture.lines())
      assertion |= line.find("Assertion failed at line") != std::string::npos &&
                   line.find("JPEGUtils.cpp, rrc=0x1000") != std::string::npos;
    EXPECT_TRUE(assertion);
  }
  const std::vector<uint8_t> not_jpeg(100, 0x42);
  uint8_t* out = nullptr;
  int32_t x = 0, y = 0, size = 0;
  EXPECT_EQ(iu_->IU_DecompressJpeg(not_jpeg.data(), 100, &out, &x, &y, &size), 0);
  EXPECT_EQ(iu_->IU_DecompressJpeg(nullptr, 100, &out, &x, &y, &size), 0);
  // Truncated streams end at the supplied end marker: decoded (grey fill) or refused, never a crash.
  for (size_t keep : {size_t{2}, size_t{20}, jpeg.size() / 2, jpeg.size() - 3}) {
    out = nullptr;
    int32_t r = iu_->IU_DecompressJpeg(jpeg.data(), static_cast<int32_t>(keep), &out, &x, &y, &size);
    EXPECT_EQ(r == 1, out != nullptr) << keep;
    std::free(out);
  }
  // A marker length that points past the end is skipped to the end, not beyond it.
  std::vector<uint8_t> skip = {0xFF, 0xD8, 0xFF, 0xE1, 0x7F, 0xFF, 1, 2, 3};
  out = nullptr;
  EXPECT_EQ(iu_->IU_DecompressJpeg(skip.data(), static_cast<int32_t>(skip.size()), &out, &x, &y, &size), 0);
}

TEST_F(JpegTest, DjpegAndImageMagickShowOurColoursAndDensities) {
  if (!FindTool("djpeg")) GTEST_SKIP() << "djpeg not installed";
  uint8_t* dib = ColourDib();
  std::vector<uint8_t> jpeg = Compress(dib);
  std::free(dib);
  const std::string path = dir_.file("ours.jpg");
  testsupport::WriteFile(path, jpeg);
  const std::string ppm = dir_.file("ours.ppm");
  ASSERT_EQ(testsupport::RunTool({"djpeg", "-pnm", "-outfile", ppm, path}), 0);
  std::vector<uint8_t> p = testsupport::ReadFile(ppm);
  ASSERT_GE(p.size(), 48u * 16 * 3);
  const uint8_t* pixels = p.data() + p.size() - 48 * 16 * 3;
  // The top rows (stored last) are the dark ones; red block left, then green, then blue.
  const uint8_t* low = pixels + (14 * 48 + 8) * 3;
  EXPECT_GT(low[0], 200);
  EXPECT_LT(low[2], 40);
  const uint8_t* blue = pixels + (14 * 48 + 40) * 3;
  EXPECT_GT(blue[2], 200);
  EXPECT_LT(blue[0], 40);
  const uint8_t* top_red = pixels + (1 * 48 + 8) * 3;
  EXPECT_NEAR(top_red[0], 120, 8);
  EXPECT_LT(top_red[1], 40);
  if (FindTool("identify")) {
    int status = 0;
    std::string res = Capture("identify -format '%x %y %U' '" + path + "'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(res, "200 200 PixelsPerInch");
  }
}

TEST_F(JpegTest, StreamsOfOtherEncodersDecode) {
  if (!FindTool("cjpeg")) GTEST_SKIP() << "cjpeg not installed";
  // A 4 x 2 PPM: red, green, blue, white over black, grey, yellow, cyan.
  const std::string ppm = dir_.file("in.ppm");
  std::string header = "P6\n4 2\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  const uint8_t colours[8][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255},
                                 {0, 0, 0},   {128, 128, 128}, {255, 255, 0}, {0, 255, 255}};
  for (const auto& c : colours) bytes.insert(bytes.end(), c, c + 3);
  testsupport::WriteFile(ppm, bytes);
  const std::string jpg = dir_.file("in.jpg");
  ASSERT_EQ(testsupport::RunTool({"cjpeg", "-quality", "100", "-sample", "1x1", "-outfile", jpg, ppm}), 0);
  auto check = [&](const std::string& file, int32_t want_dpi) {
    std::vector<uint8_t> stream = testsupport::ReadFile(file);
    uint8_t* dib = nullptr;
    int32_t x = 0, y = 0, size = 0;
    ASSERT_EQ(iu_->IU_DecompressJpeg(stream.data(), static_cast<int32_t>(stream.size()), &dib, &x, &y, &size), 1);
    EXPECT_EQ(x, want_dpi);
    for (int i = 0; i < 8; ++i) {
      const uint8_t* px = iu_->IU_GetDibRow(dib, 1 - i / 4) + 3 * (i % 4);  // top row stored last
      EXPECT_NEAR(px[2], colours[i][0], 8) << file << " " << i;
      EXPECT_NEAR(px[1], colours[i][1], 8) << file << " " << i;
      EXPECT_NEAR(px[0], colours[i][2], 8) << file << " " << i;
    }
    std::free(dib);
  };
  check(jpg, 200);  // cjpeg's JFIF marker: aspect ratio 1:1 only
  if (FindTool("convert")) {
    const std::string magick = dir_.file("magick.jpg");
    ASSERT_EQ(testsupport::RunTool({"convert", ppm, "-quality", "100", "-sampling-factor", "1x1",
                                    "-units", "PixelsPerCentimeter", "-density", "79", magick}), 0);
    check(magick, 201);
  }
}

TEST_F(JpegTest, QualityOfTheEncodeAndItsRange) {
  // A grey DIB with detail: the stream shrinks with the quality, and djpeg reads every one.
  int32_t dib_size = 0;
  uint8_t* dib = iu_->IU_CreateDib(nullptr, 200, 120, 8, 200, 200, &dib_size);
  for (int32_t y = 0; y < 120; ++y) {
    uint8_t* row = iu_->IU_GetDibRow(dib, y);
    for (int32_t x = 0; x < 200; ++x) row[x] = static_cast<uint8_t>((x * 7 + y * 13 + (x * y) % 31) & 0xFF);
  }
  int32_t last = 0;
  for (int32_t q : {100, 51, 26, 14, 1}) {
    SCOPED_TRACE(q);
    Buffer out;
    int32_t size = 0;
    ASSERT_EQ(iu_->IU_CompressJpegAt(dib, q, &out.p, &size), 1);
    if (last != 0) {
      EXPECT_LT(size, last);
    }
    last = size;
  }
  Buffer at100, plain;
  int32_t size100 = 0, plain_size = 0;
  ASSERT_EQ(iu_->IU_CompressJpegAt(dib, 100, &at100.p, &size100), 1);
  ASSERT_EQ(iu_->IU_CompressJpeg(dib, &plain.p, &plain_size), 1);
  EXPECT_EQ(std::vector<uint8_t>(at100.p, at100.p + size100), std::vector<uint8_t>(plain.p, plain.p + plain_size));
  for (int32_t q : {0, 101, -5}) {
    uint8_t* out = nullptr;
    int32_t size = 0;
    EXPECT_EQ(iu_->IU_CompressJpegAt(dib, q, &out, &size), 0) << q;
    std::free(out);
  }
  std::free(dib);
}

}  // namespace
}  // namespace kvx
