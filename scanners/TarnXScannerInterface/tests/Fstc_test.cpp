// Image quality of bilevel sides: the despeckle windows and the darkness limits of each side.
#include "TarnXScannerInterface/Fstc.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnx {
namespace {

constexpr std::uint8_t kWhite = 255, kBlack = 0;

TEST(FstcTest, ASpeckInsideAPlainWindowIsRemovedOnce) {
  std::vector<std::uint8_t> image(12 * 12, kWhite);
  image[5 * 12 + 6] = kBlack;
  CFstc f;
  f.SetImage(image.data(), 12, 12);
  f.Despeckle();
  EXPECT_EQ(image[5 * 12 + 6], kWhite);
  EXPECT_EQ(f.noise_count(), 1u);
  // A stroke that touches every window's border stays.
  std::vector<std::uint8_t> stroke(12 * 12, kWhite);
  for (int r = 0; r < 12; ++r) stroke[r * 12 + 6] = kBlack;
  f.SetImage(stroke.data(), 12, 12);
  f.Despeckle();
  EXPECT_EQ(f.noise_count(), 0u);
  for (int r = 0; r < 12; ++r) EXPECT_EQ(stroke[r * 12 + 6], kBlack);
}

TEST(FstcTest, ImagesOfFewerThanSixRowsOrColumnsAreLeftAlone) {
  for (auto [rows, columns] : {std::pair{5u, 12u}, std::pair{12u, 5u}}) {
    std::vector<std::uint8_t> image(rows * columns, kWhite);
    image[2 * columns + 2] = kBlack;
    CFstc f;
    f.SetImage(image.data(), rows, columns);
    f.Despeckle();
    EXPECT_EQ(image[2 * columns + 2], kBlack);
  }
}

// The windows by their definition, one after another on the image as the earlier ones left it.
std::uint32_t DespeckleByDefinition(std::vector<std::uint8_t>& image, std::size_t rows, std::size_t width) {
  std::uint32_t noise = 0;
  for (std::size_t r = 0; r + 5 < rows; ++r) {
    for (std::size_t c = 0; c + 5 < width; ++c) {
      std::uint8_t* w = image.data() + r * width + c;
      bool border = true;
      for (std::size_t i = 0; i < 5; ++i) {
        border = border && w[i] == w[0] && w[4 * width + i] == w[0] && w[i * width] == w[0] && w[i * width + 4] == w[0];
      }
      if (!border) continue;
      bool changed = false;
      for (std::size_t i = 1; i <= 3; ++i) {
        for (std::size_t j = 1; j <= 3; ++j) {
          changed |= w[i * width + j] != w[0];
          w[i * width + j] = w[0];
        }
      }
      noise += changed;
    }
  }
  return noise;
}

// Bilevel sides with specks of every size, strokes, blocks and cleaned windows that make the
// next ones plain: the same bytes and the same count as the windows taken one by one. Widths
// put the last window on either side of the vector widths (16, 32 and 64 windows a row); the
// last variant has specks of a third value, so windows of other values than black and white
// are judged too.
TEST(FstcTest, DespeckleMatchesTheWindowsTakenOneByOne) {
  struct Case {
    std::size_t rows, width;
    unsigned speck_per_mille;
  };
  const Case cases[] = {{40, 37, 5},  {64, 100, 20}, {100, 64, 60}, {31, 203, 150}, {6, 6, 100},
                        {7, 40, 300}, {200, 160, 2}, {90, 90, 500}, {9, 20, 80},    {11, 21, 80},
                        {12, 22, 40}, {13, 36, 40},  {14, 38, 40},  {17, 69, 30},   {23, 70, 30},
                        {8, 805, 10}, {30, 806, 3},  {6, 1201, 20}, {6, 7, 200}};
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  std::uint32_t cleaned = 0;
  for (const Case& c : cases) {
    for (int variant = 0; variant < 5; ++variant) {
      SCOPED_TRACE(testing::Message() << c.rows << "x" << c.width << " variant " << variant);
      std::vector<std::uint8_t> image(c.rows * c.width, kWhite);
      // A black (last variant: grey) block and a stroke; then specks of 1 to 3 pixels.
      const std::uint8_t block = variant == 4 ? 0x80 : kBlack;
      for (std::size_t r = c.rows / 4; r < c.rows / 2; ++r) {
        for (std::size_t x = c.width / 3; x < c.width / 2 + variant; ++x) image[r * c.width + x] = block;
      }
      for (std::size_t r = 0; r < c.rows; ++r) image[r * c.width + (r + variant) % c.width] = kBlack;
      for (std::size_t i = 0; i < image.size(); ++i) {
        if (next() % 1000 < c.speck_per_mille) {
          const std::size_t n = 1 + next() % 3;
          for (std::size_t k = 0; k < n && i + k < image.size(); ++k) {
            image[i + k] = variant == 4 && k == 0 ? 0x80 : image[i + k] ^ 0xFF;
          }
        }
      }
      std::vector<std::uint8_t> expected = image;
      const std::uint32_t noise = DespeckleByDefinition(expected, c.rows, c.width);
      CFstc f;
      f.SetImage(image.data(), static_cast<std::uint32_t>(c.rows), static_cast<std::uint32_t>(c.width));
      f.Despeckle();
      EXPECT_EQ(image, expected);
      EXPECT_EQ(f.noise_count(), noise);
      cleaned += noise;
    }
  }
  EXPECT_GT(cleaned, 100u);  // the cases clean windows
}

struct Darkness {
  bool front;
  std::size_t black_of_1000;
  std::uint32_t flags;
};

TEST(FstcTest, DarknessLimitsOfEachSide) {
  const Darkness cases[] = {
      {true, 391, 1}, {true, 390, 0}, {true, 21, 0}, {true, 20, 2},  // front: 39 %, 2.1 %
      {false, 22, 1}, {false, 21, 0}, {false, 10, 0}, {false, 9, 2},  // back: 2.1 %, 1 %
  };
  for (const Darkness& c : cases) {
    std::vector<std::uint8_t> image(1000, kWhite);
    for (std::size_t i = 0; i < c.black_of_1000; ++i) image[i] = kBlack;
    CFstc f;
    f.SetImage(image.data(), 10, 100);
    f.AnalyzeDarkness(c.front);
    EXPECT_EQ(f.Results(c.front), 0u) << "inactive: no judgement";
    f.set_active(true);
    f.AnalyzeDarkness(c.front);
    EXPECT_EQ(f.Results(c.front), c.flags) << c.front << " " << c.black_of_1000;
    EXPECT_EQ(f.Results(!c.front), 0u);
  }
}

}  // namespace
}  // namespace tarnx
