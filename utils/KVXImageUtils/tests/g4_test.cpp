#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"
#include "check_images.h"
#include "test_support.h"

namespace kvx {
namespace {

using testimages::Bilevel;
using namespace testsupport;

struct G4Deleter {
  void operator()(ICCITTG4* p) const { p->Release(); }
};
using G4Ptr = std::unique_ptr<ICCITTG4, G4Deleter>;

struct Buffer {
  uint8_t* data = nullptr;
  int32_t size = 0;
  ~Buffer() { std::free(data); }
  std::vector<uint8_t> bytes() const { return {data, data + size}; }
};

class G4Test : public ::testing::Test {
 protected:
  G4Ptr codec_{GetG4()};

  std::vector<uint8_t> Encode(const Bilevel& img) {
    Buffer out;
    EXPECT_EQ(codec_->Encode(img.pixels.data(), img.rows, img.width, &out.data, &out.size), kG4Ok);
    return out.bytes();
  }
  int32_t Decode(const std::vector<uint8_t>& coded, uint32_t rows, uint32_t width,
                 std::vector<uint8_t>* pixels) {
    uint8_t* out = nullptr;
    int32_t rc = codec_->Decode(coded.data(), static_cast<uint32_t>(coded.size()), &out, rows, width);
    if (out != nullptr && pixels != nullptr) pixels->assign(out, out + size_t{rows} * width);
    std::free(out);
    return rc;
  }
};

TEST_F(G4Test, EightWhiteRowsGiveTheShortestStreamWhateverTheWidth) {
  const std::vector<uint8_t> expected = {0xFF, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00};
  for (int32_t width : {1, 7, 8, 1728, 2560, 3000}) {
    SCOPED_TRACE(width);
    std::vector<uint8_t> coded = Encode(testimages::Blank(width, 8));
    EXPECT_EQ(coded, expected);
    std::vector<uint8_t> pixels;
    ASSERT_EQ(Decode(coded, 8, static_cast<uint32_t>(width), &pixels), kG4Ok);
    EXPECT_EQ(pixels, std::vector<uint8_t>(static_cast<size_t>(width) * 8, 0));
  }
}

TEST_F(G4Test, StreamEndsWithEofbAndIsPaddedToWholeWords) {
  // One row, 3 white + 5 black: H 001, white 3 = 1000, black 5 = 0011, then V0? No: the row ends
  // at the black run's end (a2 = width), so the row is H + two runs = 11 bits, then the
  // end-of-facsimile block: 35 bits, padded to 64.
  Bilevel img = testimages::Blank(8, 1);
  testimages::FillRect(img, 0, 3, 1, 5);
  std::vector<uint8_t> coded = Encode(img);
  // 001 1000 0011 | 000000000001 000000000001 | zeros
  EXPECT_EQ(coded, (std::vector<uint8_t>{0x30, 0x60, 0x02, 0x00, 0x20, 0x00, 0x00, 0x00}));
}

TEST_F(G4Test, LongRunUsesRepeated2560MakeupThenRemainderMakeupThenTerminating) {
  // Row 1 all white; row 2: black 2700 then white 100 (horizontal mode against a white row).
  Bilevel img = testimages::Blank(2800, 2);
  testimages::FillRect(img, 1, 0, 1, 2700);
  std::vector<uint8_t> coded = Encode(img);
  // V0 (1), then H (001), white 0 (00110101), black 2560 (000000011111), black 128
  // (000011001000), black 12 (0000111), ...
  const std::string expected_prefix = "1" "001" "00110101" "000000011111" "000011001000" "0000111";
  std::string bits;
  for (uint8_t b : coded) {
    for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1 ? '1' : '0');
  }
  EXPECT_EQ(bits.substr(0, expected_prefix.size()), expected_prefix);
  std::vector<uint8_t> pixels;
  ASSERT_EQ(Decode(coded, 2, 2800, &pixels), kG4Ok);
  EXPECT_EQ(pixels, img.pixels);
}

TEST_F(G4Test, EncoderTreatsEveryByteChangeAsAColourChange) {
  // 1 and 255 are both "black" bytes, yet the step between them starts a new run: the decoded
  // row shows the pixel after the step as white.
  Bilevel img = testimages::Blank(6, 1);
  img.pixels = {0, 1, 1, 255, 255, 0};
  std::vector<uint8_t> pixels;
  ASSERT_EQ(Decode(Encode(img), 1, 6, &pixels), kG4Ok);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{0, 255, 255, 0, 0, 255}));
}

// Blank paper with a speck here and there: runs of white rows longer than a read word holds,
// ink right after them, and white rows to the end of the page.
Bilevel Specks() {
  Bilevel b = testimages::Blank(1700, 300);
  for (int32_t r : {0, 70, 71, 199}) b.pixels[static_cast<size_t>(r) * 1700 + 3 * r] = 255;
  return b;
}

// Rows that repeat the row above, a few times each: with 1 to 120 colour changes (about the 56
// bits a read word holds), starting black or white, ending black or white, and the first row of
// each block following a different one.
Bilevel Repeats() {
  const int32_t width = 1000;
  Bilevel b = testimages::Blank(width, 0);
  for (int32_t changes : {1, 2, 3, 54, 55, 56, 57, 120}) {
    for (int32_t first : {0, 5}) {
      std::vector<uint8_t> row(width, 0);
      for (int32_t k = 0; k < changes; ++k) {
        const int32_t at = first + 7 * k;
        for (int32_t c = at; c < width; ++c) row[static_cast<size_t>(c)] ^= 255;
      }
      for (int copy = 0; copy < 4; ++copy) b.pixels.insert(b.pixels.end(), row.begin(), row.end());
      b.rows += 4;
    }
  }
  return b;
}

TEST_F(G4Test, RoundTripsCheckImagesRunLadderAndNoise) {
  struct Case {
    const char* name;
    Bilevel img;
  };
  std::vector<Case> cases = {
      {"check 200 dpi clean", testimages::CheckLike(200, 0.0)},
      {"check 300 dpi noisy", testimages::CheckLike(300, 0.02)},
      {"every run length", testimages::RunLadder(2700)},
      {"dense noise", testimages::Noise(1999, 50, 0.5, 3)},
      {"all black", [] { Bilevel b = testimages::Blank(100, 3); testimages::FillRect(b, 0, 0, 3, 100); return b; }()},
      {"single pixel", [] { Bilevel b = testimages::Blank(1, 1); b.pixels[0] = 255; return b; }()},
      {"blank 300 dpi", testimages::Blank(2550, 1100)},
      {"specks on blank", Specks()},
      {"check back 300 dpi", testimages::CheckBack(300)},
      {"repeated rows", Repeats()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> coded = Encode(c.img);
    ASSERT_EQ(coded.size() % 4, 0u);
    std::vector<uint8_t> pixels;
    ASSERT_EQ(Decode(coded, static_cast<uint32_t>(c.img.rows), static_cast<uint32_t>(c.img.width), &pixels), kG4Ok);
    EXPECT_TRUE(pixels == c.img.pixels);
  }
}

TEST_F(G4Test, EveryWidthRoundTripsAndEndsInZeroWordsAfterTheEofb) {
  // Widths around the eight-pixel steps of the change search, rows whose first and last pixels
  // change; the stream holds the codes, then zeros up to the next whole word past the last code
  // bit (a full zero word where the codes end on a word).
  uint32_t seed = 40;
  for (int32_t width : {1, 2, 3, 7, 8, 9, 10, 15, 16, 17, 23, 24, 25, 31, 32, 33, 64, 65, 130}) {
    for (double black : {0.1, 0.5, 0.9}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", black " << black);
      Bilevel img = testimages::Noise(width, 7, black, ++seed);
      img.pixels[0] = 255;                                            // changes at the first pixel
      img.pixels[static_cast<size_t>(2) * width - 1] = 255;           // at the last
      if (width > 1) img.pixels[static_cast<size_t>(3) * width - 2] ^= 255;
      std::copy_n(img.pixels.begin() + 2 * width, width, img.pixels.begin() + 4 * width);
      std::copy_n(img.pixels.begin() + 4 * width, width, img.pixels.begin() + 5 * width);  // a repeat
      std::vector<uint8_t> coded = Encode(img);
      ASSERT_FALSE(coded.empty());
      size_t last_one = 0;  // bits up to and including the last set one
      for (size_t i = 0; i < coded.size() * 8; ++i) {
        if ((coded[i / 8] >> (7 - i % 8)) & 1) last_one = i + 1;
      }
      EXPECT_EQ(coded.size(), (last_one / 32 + 1) * 4);
      std::vector<uint8_t> pixels;
      ASSERT_EQ(Decode(coded, 7, static_cast<uint32_t>(width), &pixels), kG4Ok);
      EXPECT_TRUE(pixels == img.pixels);
    }
  }
}

TEST_F(G4Test, NoisyThreeHundredDpiSideOutgrowsTheOldFixedBuffer) {
  Bilevel img = testimages::CheckLike(300, 0.05);
  std::vector<uint8_t> coded = Encode(img);
  EXPECT_GT(coded.size(), 180000u);
  std::vector<uint8_t> pixels;
  ASSERT_EQ(Decode(coded, static_cast<uint32_t>(img.rows), static_cast<uint32_t>(img.width), &pixels), kG4Ok);
  EXPECT_TRUE(pixels == img.pixels);
}

TEST_F(G4Test, DamagedOrTruncatedInputFailsWithoutReadingPastIt) {
  Bilevel img = testimages::CheckLike(100, 0.01);
  std::vector<uint8_t> coded = Encode(img);
  const uint32_t rows = static_cast<uint32_t>(img.rows), width = static_cast<uint32_t>(img.width);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t rows;
  };
  std::vector<Case> cases = {
      {"empty", {}, rows},
      {"cut in half", std::vector<uint8_t>(coded.begin(), coded.begin() + coded.size() / 2), rows},
      {"cut before the block", std::vector<uint8_t>(coded.begin(), coded.end() - 8), rows},
      {"all zero bits", std::vector<uint8_t>(64, 0), rows},
      {"end block only", {0x00, 0x10, 0x01, 0x00}, rows},
      {"more rows than coded", coded, rows + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A heap copy of exactly the given length, so the sanitizer catches any read past it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.data.size() + (c.data.empty() ? 1 : 0)]);
    std::copy(c.data.begin(), c.data.end(), exact.get());
    uint8_t* out = nullptr;
    EXPECT_EQ(codec_->Decode(exact.get(), static_cast<uint32_t>(c.data.size()), &out, c.rows, width),
              kG4DecodeFailed);
    std::free(out);
  }
  // The whole stream decodes; fewer rows than coded decode too and ignore the rest.
  EXPECT_EQ(Decode(coded, rows, width, nullptr), kG4Ok);
  EXPECT_EQ(Decode(coded, rows - 3, width, nullptr), kG4Ok);
}

// Nine bytes of ones: the reader's first window holds 56 bits, the tail fills it to all 64, and
// all of them are blank rows taken at once.
TEST_F(G4Test, AWholeWindowOfBlankRowsAtTheTailDecodes) {
  const std::vector<uint8_t> ones(9, 0xFF);
  for (uint32_t width : {1u, 8u, 1728u}) {
    SCOPED_TRACE(width);
    std::vector<uint8_t> pixels;
    ASSERT_EQ(Decode(ones, 72, width, &pixels), kG4Ok);
    EXPECT_EQ(pixels, std::vector<uint8_t>(size_t{72} * width, 0));
    // One row more than the stream codes is damage, not a read past the end.
    EXPECT_EQ(Decode(ones, 73, width, nullptr), kG4DecodeFailed);
  }
}

// Claimed sizes are refused before anything is allocated, and a failed decode hands nothing out:
// beyond the decode limit (-13000), more rows than the stream has bits, or damage (-13001).
TEST_F(G4Test, FailedDecodesHandOutNothing) {
  std::vector<uint8_t> white8 = {0xFF, 0x00, 0x10, 0x01, 0, 0, 0, 0};
  std::vector<uint8_t> damaged = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  struct Case {
    const char* what;
    const std::vector<uint8_t>* coded;
    uint32_t rows, width;
    int32_t code;
  } cases[] = {
      {"4 giga-rows", &white8, 0xFFFFFFFFu, 0x7FFFFFF0u, kG4DecodeSetupFailed},
      {"65535 x 65535", &white8, 65535, 65535, kG4DecodeSetupFailed},
      {"one pixel past the limit", &white8, 1, static_cast<uint32_t>(kMaxDecodePixels) + 1,
       kG4DecodeSetupFailed},
      {"more rows than bits", &white8, 65, 100, kG4DecodeFailed},
      {"damaged stream", &damaged, 10, 100, kG4DecodeFailed},
  };
  for (const auto& c : cases) {
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(codec_->Decode(c.coded->data(), static_cast<uint32_t>(c.coded->size()), &out, c.rows,
                             c.width),
              c.code)
        << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
  }
  // At the limit the size itself is no reason to refuse.
  uint8_t* out = nullptr;
  EXPECT_EQ(codec_->Decode(white8.data(), 8, &out, 8, static_cast<uint32_t>(kMaxDecodePixels / 8)),
            kG4Ok);
  std::free(out);
}

// ---- The independent reader: libtiff, through its tools.

class G4InteropTest : public G4Test {
 protected:
  void SetUp() override {
    if (!FindTool("tiffcp")) GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
  }
  TempDir dir_;
};

TEST_F(G4InteropTest, OurStreamsDecodeWithLibtiffToTheSamePixels) {
  std::vector<std::pair<const char*, Bilevel>> cases = {
      {"check 200 dpi clean", testimages::CheckLike(200, 0.0)},
      {"check 300 dpi noisy", testimages::CheckLike(300, 0.03)},
      {"every run length", testimages::RunLadder(2700)},
      {"noise", testimages::Noise(517, 40, 0.3, 11)},
      {"blank", testimages::Blank(2550, 400)},
      {"specks on blank", Specks()},
  };
  for (const auto& [name, img] : cases) {
    SCOPED_TRACE(name);
    const std::string g4 = dir_.file("ours.tif"), plain = dir_.file("plain.tif");
    WriteBilevelTiff(g4, img.width, img.rows, 4, Encode(img));
    ASSERT_EQ(RunTool({"tiffcp", "-c", "none", "-r", "1000000", g4, plain}), 0);
    TiffPage page = ReadTiff(plain);
    ASSERT_EQ(page.compression, 1u);
    ASSERT_EQ(page.photometric, 0u);
    EXPECT_TRUE(UnpackBits(page.data, img.width, img.rows) == img.pixels);
  }
}

TEST_F(G4InteropTest, LibtiffStreamsDecodeWithOursToTheSamePixels) {
  std::vector<std::pair<const char*, Bilevel>> cases = {
      {"check 200 dpi noisy", testimages::CheckLike(200, 0.01)},
      {"check 300 dpi clean", testimages::CheckLike(300, 0.0)},
      {"every run length", testimages::RunLadder(2700)},
      {"noise", testimages::Noise(333, 60, 0.6, 5)},
      {"blank", testimages::Blank(2550, 400)},
      {"specks on blank", Specks()},
      {"check back 200 dpi", testimages::CheckBack(200)},
      {"repeated rows", Repeats()},
  };
  for (const auto& [name, img] : cases) {
    SCOPED_TRACE(name);
    const std::string plain = dir_.file("plain.tif"), g4 = dir_.file("g4.tif");
    WriteBilevelTiff(plain, img.width, img.rows, 1, PackBits(img.pixels, img.width, img.rows));
    ASSERT_EQ(RunTool({"tiffcp", "-c", "g4", "-r", "1000000", plain, g4}), 0);
    TiffPage page = ReadTiff(g4);
    ASSERT_EQ(page.compression, 4u);
    ASSERT_EQ(page.fill_order, 1u);
    std::vector<uint8_t> pixels;
    ASSERT_EQ(Decode(page.data, page.rows, page.width, &pixels), kG4Ok);
    EXPECT_TRUE(pixels == img.pixels);
  }
}

}  // namespace
}  // namespace kvx
