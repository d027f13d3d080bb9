/*
 * Checks the bitmap operations behind IImageUtil by building small DIBs, changing bytes in them,
 * running an operation and comparing the outcome with values worked out by hand. A DIB here is one
 * block: a 40-byte header, a colour table of 4 bytes an entry, then rows padded to 4 bytes, which
 * is why the tests address it as 40 + index * 4. Blocks returned by the library belong to the test
 * and are released with std::free through a small owner type. The last tests write BMP files and
 * let ImageMagick read them back; they are skipped where it is not installed.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"
#include "platform/win/debug_trace.h"
#include "test_support.h"

namespace kvx {
namespace {

using namespace testsupport;

// The interface is handed back through its own Release, so a plain delete must not be used on it.
struct IuDeleter {
  void operator()(IImageUtil* p) const { p->Release(); }
};

// Owns one malloc block, be it a DIB, a BMP image or raw rows. The deleted copy prevents a second
// free and also rules out moving, so a function can return a Dib only as a temporary built in
// place, as Make does.
struct Dib {
  uint8_t* p = nullptr;
  Dib() = default;
  explicit Dib(uint8_t* q) : p(q) {}
  Dib(const Dib&) = delete;
  ~Dib() { std::free(p); }
  // Returns a copy, so a changed header has to be copied back into the block to take effect. The
  // block must not be null.
  BitmapInfoHeader header() const {
    BitmapInfoHeader h;
    std::memcpy(&h, p, sizeof h);
    return h;
  }
};

// The top byte is widened to unsigned before the shift, because a byte of 128 or more shifted by
// 24 as an int would reach the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

class BitmapTest : public ::testing::Test {
 protected:
  std::unique_ptr<IImageUtil, IuDeleter> iu_{GetIU()};

  // The size is dropped here but its address must still be passed: without it IU_CreateDib returns
  // null, as a test below shows.
  Dib Make(int32_t w, int32_t h, int32_t bits, int32_t dpi = 200) {
    int32_t size = 0;
    return Dib(iu_->IU_CreateDib(nullptr, w, h, bits, dpi, dpi, &size));
  }
};

// The stride is the row's bits rounded up to 32: 10 pixels of 24 bits are 240 bits, so 30 bytes
// become 32. want_table counts entries of 4 bytes, and the whole size is 40 + 4 * table + 3 *
// stride.
TEST_F(BitmapTest, CreateDibLayoutsByDepth) {
  struct Case {
    int32_t w, h, bits;
    int32_t want_bits, want_stride, want_table, want_size;
  } cases[] = {
      {10, 3, 1, 1, 4, 2, 40 + 8 + 12},
      {10, 3, 4, 4, 8, 16, 40 + 64 + 24},
      {10, 3, 8, 8, 12, 256, 40 + 1024 + 36},
      {10, 3, 12, 8, 12, 256, 40 + 1024 + 36},  // unsupported depth becomes 8
      {10, 3, 16, 16, 20, 0, 40 + 60},
      {10, 3, 24, 24, 32, 0, 40 + 96},
      {-10, -3, 32, 32, 40, 0, 40 + 120},        // negative sizes become positive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits " << c.w << "x" << c.h);
    int32_t size = 0;
    Dib dib(iu_->IU_CreateDib(nullptr, c.w, c.h, c.bits, 200, 300, &size));
    ASSERT_NE(dib.p, nullptr);
    BitmapInfoHeader h = dib.header();
    EXPECT_EQ(size, c.want_size);
    EXPECT_EQ(iu_->IU_GetDibSize(dib.p), c.want_size);
    EXPECT_EQ(h.biBitCount, c.want_bits);
    EXPECT_EQ(h.biWidth, 10);
    EXPECT_EQ(h.biHeight, 3);
    EXPECT_EQ(h.biClrUsed, static_cast<uint32_t>(c.want_table));
    EXPECT_EQ(h.biSizeImage, static_cast<uint32_t>(c.want_stride * 3));
    EXPECT_EQ(iu_->IU_GetDibBits(dib.p), dib.p + 40 + c.want_table * 4);
    EXPECT_EQ(iu_->IU_GetDibRow(dib.p, 2), dib.p + 40 + c.want_table * 4 + 2 * c.want_stride);
    // Depths above 8 bits have no table, and the palette call then gives null instead of the
    // address after the header.
    EXPECT_EQ(iu_->IU_GetDibPalette(dib.p), c.want_bits <= 8 ? dib.p + 40 : nullptr);
  }
}

// Table entries are blue, green, red and a zero byte, so the offsets + 1 and + 2 below pick green
// and red. The 4-bit ramp rises by 1 an entry and therefore ends at 15, not at 255.
TEST_F(BitmapTest, CreateDibTablesAreBlackWhiteOrGreyRamp) {
  Dib one = Make(10, 3, 1);
  const uint8_t* t = one.p + 40;
  EXPECT_EQ(std::vector<uint8_t>(t, t + 8), (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
  Dib four = Make(2, 2, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(four.p[40 + i * 4 + 1], i);
  Dib eight = Make(2, 2, 8);
  EXPECT_EQ(eight.p[40 + 200 * 4 + 2], 200);
}

// The second call takes over the block even though it fails, so the test must neither free reuse
// nor wrap it in a Dib.
TEST_F(BitmapTest, CreateDibWithoutSizeAddressFreesTheBlockItWasGiven) {
  platform::win::ScopedTraceCapture capture;
  int32_t size = 0;
  uint8_t* reuse = iu_->IU_CreateDib(nullptr, 4, 4, 8, 200, 200, &size);
  EXPECT_EQ(iu_->IU_CreateDib(reuse, 4, 4, 8, 200, 200, nullptr), nullptr);  // ASan: no leak
  // Stops the test here if no line was captured, since the checks below index the first one.
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find("***ERROR: Error raised at line"), std::string::npos);
  EXPECT_NE(capture.lines()[0].find("of .\\BitmapUtils.cpp, rc=0x0"), std::string::npos);
}

// Going to pixels per metre cuts the fraction and coming back rounds: 72 / 0.0254 is 2834.6 and is
// stored as 2834, and 2834 * 0.0254 is 71.98 and reads as 72. Cutting both ways would give 71.
TEST_F(BitmapTest, ResolutionConvertsBothWays) {
  struct Case {
    int32_t dpi, ppm;
  } cases[] = {{200, 7874}, {300, 11811}, {100, 3937}, {72, 2834}};
  for (const auto& c : cases) {
    Dib dib = Make(1, 1, 8, c.dpi);
    EXPECT_EQ(dib.header().biXPelsPerMeter, c.ppm);
    EXPECT_EQ(iu_->IU_GetDibXDpi(dib.p), c.dpi);
    EXPECT_EQ(iu_->IU_GetDibYDpi(dib.p), c.dpi);
  }
  Dib dib = Make(1, 1, 8);
  BitmapInfoHeader h = dib.header();
  // A value that the conversion from 72 dpi does not itself produce, but which still rounds to 72.
  h.biXPelsPerMeter = 2835;
  std::memcpy(dib.p, &h, sizeof h);
  EXPECT_EQ(iu_->IU_GetDibXDpi(dib.p), 72);
}

// The cases sit on both sides of the limits 2, 16, 256, 65536 and 16777216, where the next depth
// begins.
TEST_F(BitmapTest, RawToDibChoosesDepthByColours) {
  struct Case {
    int32_t colours, bits;
  } cases[] = {{2, 1}, {3, 4}, {4, 4}, {16, 4}, {17, 8}, {256, 8},
               {257, 16}, {65536, 16}, {16777216, 24}, {16777217, 32}};
  std::vector<uint8_t> raw(64 * 4, 0x5A);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colours);
    uint8_t* dib = nullptr;
    int32_t size = 0;
    // IU_RawToDib takes the height before the width, the reverse of IU_CreateDib, so this image is
    // 2 rows of 3 pixels. With a null dib the call allocates the block itself.
    ASSERT_EQ(iu_->IU_RawToDib(raw.data(), 2, 3, 200, 200, c.colours, &dib, &size, 0), kIuOk);
    Dib owned(dib);
    EXPECT_EQ(owned.header().biBitCount, c.bits);
    EXPECT_EQ(size, iu_->IU_GetDibSize(dib));
  }
}

// Five 8-bit pixels make a stride of 8, so byte 5 of a row is the first padding byte. Reading back
// with the same flip undoes the row order and drops the padding, which leaves 3 * 5 = 15 bytes.
TEST_F(BitmapTest, RawToDibAndBackKeepOrFlipRows) {
  // 3 rows of 5 grey pixels: row r holds r*10 + c.
  std::vector<uint8_t> raw;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) raw.push_back(static_cast<uint8_t>(r * 10 + c));
  for (int flip : {0, 1}) {
    SCOPED_TRACE(flip);
    uint8_t* dib = nullptr;
    int32_t size = 0;
    ASSERT_EQ(iu_->IU_RawToDib(raw.data(), 3, 5, 300, 300, 256, &dib, &size, flip), kIuOk);
    Dib owned(dib);
    // Stored row 0 is the first raw row unflipped, the last raw row flipped.
    EXPECT_EQ(iu_->IU_GetDibRow(dib, 0)[1], flip ? 21 : 1);
    EXPECT_EQ(iu_->IU_GetDibRow(dib, 0)[5], 0) << "stride padding stays clear";
    int32_t raw_size = 0;
    Dib back(iu_->IU_DibToRaw(dib, &raw_size, flip));
    ASSERT_EQ(raw_size, 15);
    EXPECT_EQ(std::vector<uint8_t>(back.p, back.p + 15), raw);
  }
}

TEST_F(BitmapTest, FourColourRowsBecomeAFourBitDibWithoutReadingPastTheirRows) {
  // Two rows of five 2-bit pixels: 2 bytes a row. Row 0: 0 1 2 3 1; row 1: 3 3 0 0 2.
  const std::vector<uint8_t> rows = {0x1B, 0x40, 0xF0, 0x80};
  // The copy is exactly as long as the rows, so that a memory checker notices a read beyond the
  // last one.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[rows.size()]);
  std::copy(rows.begin(), rows.end(), exact.get());
  for (int32_t colours : {3, 4}) {
    uint8_t* dib = nullptr;
    int32_t size = 0;
    ASSERT_EQ(iu_->IU_RawToDib(exact.get(), 2, 5, 200, 200, colours, &dib, &size, 0), kIuOk);
    Dib owned(dib);
    EXPECT_EQ(owned.header().biBitCount, 4);
    const uint8_t* r0 = iu_->IU_GetDibRow(dib, 0);
    const uint8_t* r1 = iu_->IU_GetDibRow(dib, 1);
    // The 2-bit indexes 0 1 2 3 1 become one nibble each, high nibble first; the odd fifth pixel
    // leaves a zero low nibble.
    EXPECT_EQ(std::vector<uint8_t>(r0, r0 + 3), (std::vector<uint8_t>{0x01, 0x23, 0x10}));
    EXPECT_EQ(std::vector<uint8_t>(r1, r1 + 3), (std::vector<uint8_t>{0x33, 0x00, 0x20}));
    // The four indexes show as black, two greys and white.
    EXPECT_EQ(dib[40 + 1 * 4], 85);
    EXPECT_EQ(dib[40 + 3 * 4], 255);
  }
}

// Every byte of the rows of a DIB laid out from raw rows, for each depth the colour count can
// give (2-bit rows aside: they have their own test), widths around the byte and word edges and
// both row orders: each stored row holds its raw row's bytes and then zeros up to the 4-byte
// stride. The DIB block handed in is the caller's, full of other bytes, so padding that is not
// cleared shows.
TEST_F(BitmapTest, RawToDibLaysOutEveryByteOfEveryDepth) {
  struct Depth {
    int32_t colours, bits;
  } depths[] = {{2, 1}, {16, 4}, {256, 8}, {65536, 16}, {16777216, 24}, {16777217, 32}};
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  uint32_t seed = 3;
  for (const auto& d : depths) {
    for (int32_t width : {1, 2, 3, 5, 7, 8, 9, 13, 33}) {
      for (int32_t height : {1, 2, 3}) {
        for (int32_t flip : {0, 1}) {
          SCOPED_TRACE(testing::Message() << d.bits << " bits, " << width << " x " << height
                                          << ", flip " << flip);
          // Raw rows end at a whole byte and stored rows at a multiple of 4: 33 pixels of 1 bit
          // take 5 raw bytes and 8 stored ones.
          const int64_t row_bytes = (int64_t{width} * d.bits + 7) / 8;
          const int64_t stride = (int64_t{width} * d.bits + 31) / 32 * 4;
          std::vector<uint8_t> raw(static_cast<size_t>(row_bytes * height));
          for (auto& b : raw) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 16);
          }
          int32_t size = 0;
          uint8_t* dib = iu_->IU_CreateDib(nullptr, 64, 64, 24, 200, 200, &size);
          ASSERT_NE(dib, nullptr);
          // The fill destroys the old header too, so the call cannot lean on anything the
          // handed-in block said about itself.
          std::memset(dib, 0xA5, static_cast<size_t>(size));
          ASSERT_EQ(iu_->IU_RawToDib(raw.data(), height, width, 200, 200, d.colours, &dib, &size,
                                     flip),
                    kIuOk);
          Dib owned(dib);
          ASSERT_EQ(owned.header().biBitCount, d.bits);
          ASSERT_EQ(size, iu_->IU_GetDibSize(dib));
          for (int32_t r = 0; r < height; ++r) {
            // With flip, stored row 0 comes from the last raw row: for height 3, rows 0, 1, 2 come
            // from 2, 1, 0.
            const int32_t from = flip ? height - 1 - r : r;
            std::vector<uint8_t> want(raw.begin() + from * row_bytes,
                                      raw.begin() + (from + 1) * row_bytes);
            // Whole bytes are compared, so spare bits in a raw row's last byte are expected to
            // arrive as they were, not cleared.
            want.resize(static_cast<size_t>(stride), 0);
            const uint8_t* row = iu_->IU_GetDibRow(dib, r);
            ASSERT_EQ(std::vector<uint8_t>(row, row + stride), want) << "stored row " << r;
          }
          // Row number height is one past the last row; only its address is used and nothing is
          // read there.
          ASSERT_EQ(dib + size, iu_->IU_GetDibRow(dib, height)) << "the rows end the block";
        }
      }
    }
  }
}

// The 1 x 1 block has 40 + 1024 + 4 bytes and the result needs 40 + 1024 + 120, so the pointer may
// change. It is given to an owner only after the call, when its final value is known.
TEST_F(BitmapTest, RawToDibReusesTheCallersDib) {
  std::vector<uint8_t> raw(100, 1);
  int32_t size = 0;
  uint8_t* dib = iu_->IU_CreateDib(nullptr, 1, 1, 8, 200, 200, &size);
  ASSERT_EQ(iu_->IU_RawToDib(raw.data(), 10, 10, 200, 200, 256, &dib, &size, 0), kIuOk);
  Dib owned(dib);
  EXPECT_EQ(owned.header().biWidth, 10);
}

TEST_F(BitmapTest, DibToBmpWritesFileHeader) {
  Dib dib = Make(3, 2, 8);
  uint8_t* bmp = nullptr;
  int32_t size = 0;
  ASSERT_EQ(iu_->IU_DibToBmp(dib.p, &bmp, &size), kIuOk);
  Dib owned(bmp);
  // File header, DIB header, 256 table entries and two rows of 3 pixels padded to 4 bytes. The
  // first three add up to 1078, the pixel offset checked below.
  const int32_t expected = 14 + 40 + 1024 + 8;
  EXPECT_EQ(size, expected);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(Le32(bmp + 2), static_cast<uint32_t>(expected));
  EXPECT_EQ(Le32(bmp + 6), 0u);
  EXPECT_EQ(Le32(bmp + 10), 1078u);
  EXPECT_EQ(std::memcmp(bmp + 14, dib.p, static_cast<size_t>(expected - 14)), 0);
}

TEST_F(BitmapTest, CopyDibIsExactAndConvertTo8BitGreys) {
  Dib colour = Make(2, 1, 24);
  uint8_t* px = iu_->IU_GetDibBits(colour.p);
  // Pixel 0: blue 0, green 0, red 255. Pixel 1: white.
  px[0] = 0, px[1] = 0, px[2] = 255, px[3] = px[4] = px[5] = 255;
  Dib copy(iu_->IU_CopyDib(colour.p));
  ASSERT_NE(copy.p, nullptr);
  EXPECT_EQ(std::memcmp(copy.p, colour.p, static_cast<size_t>(iu_->IU_GetDibSize(colour.p))), 0);
  Dib grey(iu_->IU_ConvertDibTo8Bit(colour.p));
  ASSERT_NE(grey.p, nullptr);
  EXPECT_EQ(grey.header().biBitCount, 8);
  // Pure red gives 54, a weight of about 0.21; the common 0.299 would give 76.
  EXPECT_EQ(iu_->IU_GetDibBits(grey.p)[0], 54);
  EXPECT_EQ(iu_->IU_GetDibBits(grey.p)[1], 255);
  EXPECT_EQ(iu_->IU_GetDibXDpi(grey.p), 200);

  Dib packed16 = Make(1, 1, 16);
  uint8_t* p16 = iu_->IU_GetDibBits(packed16.p);
  // The two bytes form 0x7FFF, three 5-bit fields at their maximum. White has to come out as 255,
  // so 31 is scaled to the full range; a shift by 3 would stop at 248.
  p16[0] = 0xFF, p16[1] = 0x7F;  // all three fields 31
  Dib grey16(iu_->IU_ConvertDibTo8Bit(packed16.p));
  EXPECT_EQ(iu_->IU_GetDibBits(grey16.p)[0], 255);
}

// A 1-bit pixel becomes index 0 or 255 whatever its colours are, and the table carries the
// meaning: the grey ramp for black and white, the reversed ramp for white and black, otherwise the
// two original colours at indexes 0 and 255.
TEST_F(BitmapTest, ConvertOneBitFollowsThePaletteKind) {
  Dib straight = Make(2, 1, 1);  // entry 0 black, entry 1 white
  iu_->IU_GetDibBits(straight.p)[0] = 0x80;
  Dib g(iu_->IU_ConvertDibTo8Bit(straight.p));
  EXPECT_EQ(iu_->IU_GetDibBits(g.p)[0], 255);
  EXPECT_EQ(iu_->IU_GetDibBits(g.p)[1], 0);
  EXPECT_EQ(g.p[40 + 255 * 4], 255);  // grey table kept

  Dib reversed = Make(2, 1, 1);
  std::memset(reversed.p + 40, 255, 3);
  std::memset(reversed.p + 44, 0, 3);
  Dib r(iu_->IU_ConvertDibTo8Bit(reversed.p));
  EXPECT_EQ(r.p[40 + 255 * 4], 0);  // reversed grey table
  EXPECT_EQ(r.p[40], 255);

  Dib coloured = Make(2, 1, 1);
  coloured.p[40] = 10, coloured.p[41] = 20, coloured.p[42] = 30;  // entry 0 not grey
  Dib c(iu_->IU_ConvertDibTo8Bit(coloured.p));
  EXPECT_EQ(std::vector<uint8_t>(c.p + 40, c.p + 43), (std::vector<uint8_t>{10, 20, 30}));
  EXPECT_EQ(c.p[40 + 255 * 4], 255);  // entry 1 (white) at index 255
}

// With a grey table the pixels change (10 becomes 245) and the table stays; with a coloured table
// it is the other way round (5, 6, 7 become 250, 249, 248). At 32 bits all four bytes turn, and 16
// bits are refused with 0 and left alone.
TEST_F(BitmapTest, InvertDibByDepthAndPalette) {
  Dib grey = Make(3, 1, 8);
  uint8_t* px = iu_->IU_GetDibBits(grey.p);
  px[0] = 0, px[1] = 10, px[2] = 255;
  EXPECT_EQ(iu_->IU_InvertDib(grey.p), 1);
  // The fourth byte is row padding and must stay 0 while the three pixels turn.
  EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{255, 245, 0, 0}));
  EXPECT_EQ(grey.p[40 + 4], 1) << "a grey table stays";

  Dib coloured = Make(3, 1, 8);
  coloured.p[40] = 5, coloured.p[41] = 6, coloured.p[42] = 7;
  px = iu_->IU_GetDibBits(coloured.p);
  px[0] = 42;
  EXPECT_EQ(iu_->IU_InvertDib(coloured.p), 1);
  EXPECT_EQ(px[0], 42) << "pixels stay";
  EXPECT_EQ(std::vector<uint8_t>(coloured.p + 40, coloured.p + 44),
            (std::vector<uint8_t>{250, 249, 248, 0}));

  Dib rgba = Make(1, 1, 32);
  px = iu_->IU_GetDibBits(rgba.p);
  px[3] = 255;
  EXPECT_EQ(iu_->IU_InvertDib(rgba.p), 1);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{255, 255, 255, 0}));

  Dib hi = Make(1, 1, 16);
  iu_->IU_GetDibBits(hi.p)[0] = 3;
  EXPECT_EQ(iu_->IU_InvertDib(hi.p), 0);
  EXPECT_EQ(iu_->IU_GetDibBits(hi.p)[0], 3);
}

// A DIB arrives by its address alone; a header that would lead an operation outside the DIB's
// whole size (or that describes no DIB the operations handle) is refused by every operation with
// its failure value, the block untouched. The block here is only as long as a sound 8 x 8
// 8-bit DIB.
TEST_F(BitmapTest, DibHeadersThatDoNotDescribeTheirBlockAreRefused) {
  // Each case spoils one aspect of a sound header. The true-colour case also sets the width to 2,
  // so that its rows still take 8 bytes and the 256-entry table is the only thing wrong.
  struct Case {
    const char* what;
    void (*spoil)(BitmapInfoHeader&);
  } cases[] = {
      {"colour table longer than the depth has", [](BitmapInfoHeader& h) { h.biClrUsed = 300; }},
      {"pixel size beyond the rows", [](BitmapInfoHeader& h) { h.biSizeImage = 100000; }},
      {"header of another size", [](BitmapInfoHeader& h) { h.biSize = 124; }},
      {"negative width", [](BitmapInfoHeader& h) { h.biWidth = -8; }},
      {"height without a positive counterpart", [](BitmapInfoHeader& h) { h.biHeight = INT32_MIN; }},
      {"depth the operations do not handle", [](BitmapInfoHeader& h) { h.biBitCount = 2; }},
      {"true colour with a table", [](BitmapInfoHeader& h) { h.biBitCount = 24; h.biWidth = 2; h.biClrUsed = 256; }},
      {"whole size beyond 32 bits", [](BitmapInfoHeader& h) { h.biWidth = 0x40000000; h.biSizeImage = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dib dib = Make(8, 8, 8);
    BitmapInfoHeader h = dib.header();
    c.spoil(h);
    std::memcpy(dib.p, &h, sizeof h);
    // The length is spelled out from the sound 8 x 8 layout because the spoiled header can no
    // longer be asked for it.
    const std::vector<uint8_t> before(dib.p, dib.p + 40 + 1024 + 64);
    uint8_t* out = nullptr;
    int32_t size = 0;
    EXPECT_EQ(iu_->IU_DibToBmp(dib.p, &out, &size), kIuDibFailed);
    EXPECT_EQ(iu_->IU_DibToRaw(dib.p, &size, 1), nullptr);
    EXPECT_EQ(iu_->IU_CopyDib(dib.p), nullptr);
    EXPECT_EQ(iu_->IU_ConvertDibTo8Bit(dib.p), nullptr);
    EXPECT_EQ(iu_->IU_RotateDib(dib.p, 90, nullptr), nullptr);
    EXPECT_EQ(iu_->IU_InvertDib(dib.p), 0);
    EXPECT_EQ(iu_->IU_CompressJpeg(dib.p, &out, &size), 0);
    EXPECT_EQ(iu_->IU_ApplyTextToDIB(dib.p, "X", 0, 0, 8, 8, "System", 8, 0), -1);
    // A refused header gives 0 here, while a file that cannot be opened gives -1, as the last test
    // checks.
    EXPECT_EQ(iu_->IU_SaveDibToFile("/dev/null", dib.p), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(dib.p, dib.p + before.size()), before);
  }
  // The whole size of a header with the largest fields is reported as -1, without overflow.
  BitmapInfoHeader huge{40, INT32_MAX, INT32_MIN, 1, 65535, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(iu_->IU_GetDibSize(reinterpret_cast<const uint8_t*>(&huge)), -1);
  // With these fields the rows alone come to nearly 2^64 bytes, beyond signed 64-bit arithmetic as
  // well, so the size has to be bounded before it is multiplied out.
  huge.biBitCount = 32;
  huge.biHeight = INT32_MAX;
  EXPECT_EQ(iu_->IU_GetDibSize(reinterpret_cast<const uint8_t*>(&huge)), -1);
  // The sound DIB itself passes, also with the most extreme resolutions.
  Dib dib = Make(8, 8, 8);
  BitmapInfoHeader extreme = dib.header();
  extreme.biXPelsPerMeter = INT32_MAX;
  extreme.biYPelsPerMeter = INT32_MIN;
  std::memcpy(dib.p, &extreme, sizeof extreme);
  Dib turned(iu_->IU_RotateDib(dib.p, 90, nullptr));
  ASSERT_NE(turned.p, nullptr);
  // 2147483647 * 0.0254 is 54546084.6, rounded up.
  EXPECT_EQ(iu_->IU_GetDibXDpi(turned.p), 54546085);
  Dib copy(iu_->IU_CopyDib(dib.p));
  EXPECT_NE(copy.p, nullptr);
}

TEST_F(BitmapTest, ImageFormatSniffingStaysInsideTheBuffer) {
  // TIFF needs the 42 in the byte order its two letters announce, so the mixed \"IM\" is no
  // format. A DIB is known by its header length of 40.
  struct Case {
    std::vector<uint8_t> data;
    int32_t want;
  } cases[] = {
      {{0xFF, 0xD8, 0xFF, 0xE0}, kFormatJpeg},
      {{'I', 'I', 42, 0}, kFormatTiff},
      {{'M', 'M', 0, 42}, kFormatTiff},
      {{'I', 'M', 42, 0}, kFormatOther},
      {{'B', 'M', 0, 0}, kFormatBmpFile},
      {{40, 0, 0, 0}, kFormatDib},
      {{40, 0, 0}, kFormatOther},  // too short to be a DIB header
      {{0xFF}, kFormatOther},
      {{}, kFormatOther},
      {{1, 2, 3, 4}, kFormatOther},
  };
  for (const auto& c : cases) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.data.size() + 1]);
    std::copy(c.data.begin(), c.data.end(), exact.get());
    EXPECT_EQ(iu_->IU_GetImageFormat(exact.get(), static_cast<int32_t>(c.data.size())), c.want);
  }
}

// IU_FreeBuffer takes the pointer's address so that it can set it to null, and it accepts one that
// is null already. Inverting a byte means 255 minus it, so 1 becomes 254.
TEST_F(BitmapTest, FreeBufferAndInvertBuffer) {
  uint8_t* none = nullptr;
  iu_->IU_FreeBuffer(&none);
  EXPECT_EQ(none, nullptr);
  auto* some = static_cast<uint8_t*>(std::malloc(4));
  iu_->IU_FreeBuffer(&some);
  EXPECT_EQ(some, nullptr);
  uint8_t bytes[3] = {0, 1, 255};
  iu_->IU_InvertBuffer(bytes, 3);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), (std::vector<uint8_t>{255, 254, 0}));
}

// ---- Files, judged by ImageMagick.

class BmpFileTest : public BitmapTest {
 protected:
  // Skipping in SetUp keeps the test body from running, so the tests below may take the tool for
  // granted.
  void SetUp() override {
    if (!FindTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  }
  TempDir dir_;

  // The image as ImageMagick reads it: 8-bit grey, top row first.
  std::vector<uint8_t> MagickGrey(const std::string& path) {
    const std::string out = dir_.file("out.gray");
    // Output in the gray format is bare pixels without a header, one byte each at depth 8, so the
    // file can be compared directly with a vector of levels.
    EXPECT_EQ(RunTool({"convert", path, "-depth", "8", "gray:" + out}), 0);
    return ReadFile(out);
  }
};

TEST_F(BmpFileTest, SavedDibsOpenInImageMagickWithTheirPixels) {
  for (int bits : {1, 8, 24}) {
    SCOPED_TRACE(bits);
    // Width 13 leaves padding in the rows at all three depths: 2, 13 and 39 bytes become 4, 16 and
    // 40.
    const int32_t w = 13, h = 5;
    Dib dib = Make(w, h, bits);
    std::vector<uint8_t> expected_top_down(static_cast<size_t>(w) * h);
    for (int32_t r = 0; r < h; ++r) {        // r counts from the top
      // Stored rows run from the bottom up, so the top row of the picture is the last one in the
      // block.
      uint8_t* row = iu_->IU_GetDibRow(dib.p, h - 1 - r);
      for (int32_t c = 0; c < w; ++c) {
        const bool on = (r * 7 + c * 3) % 5 < 2;
        // Levels reach at most 4 * 40 + 12 = 172, so they fit a byte and differ for all pixels; a
        // swapped row or column shows.
        const uint8_t level = bits == 1 ? (on ? 255 : 0) : static_cast<uint8_t>(r * 40 + c);
        expected_top_down[static_cast<size_t>(r) * w + c] = level;
        if (bits == 1) {
          // The leftmost pixel is the highest bit: column 9 is bit 0x40 of byte 1. Setting bits
          // with OR counts on the new DIB's rows being zero.
          if (on) row[c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
        } else if (bits == 8) {
          row[c] = level;
        } else {
          // Equal blue, green and red keep the level the same whichever grey weights the reader
          // applies.
          row[c * 3] = row[c * 3 + 1] = row[c * 3 + 2] = level;
        }
      }
    }
    const std::string path = dir_.file("saved.bmp");
    EXPECT_NE(iu_->IU_SaveDibToFile(path.c_str(), dib.p), -1);
    EXPECT_EQ(MagickGrey(path), expected_top_down);

    uint8_t* bmp = nullptr;
    int32_t size = 0;
    ASSERT_EQ(iu_->IU_DibToBmp(dib.p, &bmp, &size), kIuOk);
    Dib owned(bmp);
    const std::string mem_path = dir_.file("memory.bmp");
    WriteFile(mem_path, std::vector<uint8_t>(bmp, bmp + size));
    EXPECT_EQ(MagickGrey(mem_path), expected_top_down);
  }
}

// A section keeps its header and its pixels apart, and the pixels here stay with the vector. No
// table is filled in, yet the levels must come back as stored, which takes a grey ramp in the
// file.
TEST_F(BmpFileTest, SectionWritesItsOwnOrTheDefaultTable) {
  const int32_t w = 4, h = 2;
  DibSection section{};
  section.header = {40, w, h, 1, 8, 0, 8, 7874, 7874, 256, 256};
  std::vector<uint8_t> pixels = {0, 100, 200, 255, 0, 0, 0, 0};
  section.bits = pixels.data();
  const std::string path = dir_.file("section.bmp");
  EXPECT_EQ(iu_->IU_SaveBitmapToFile(path.c_str(), &section), 1);
  // The first stored row is the lowest.
  EXPECT_EQ(MagickGrey(path), (std::vector<uint8_t>{0, 0, 0, 0, 0, 100, 200, 255}));
  EXPECT_EQ(iu_->IU_SaveBitmapToFile("/nonexistent-folder/x.bmp", &section), -1);
  Dib dib = Make(1, 1, 8);
  EXPECT_EQ(iu_->IU_SaveDibToFile("/nonexistent-folder/x.bmp", dib.p), -1);
}

}  // namespace
}  // namespace kvx
