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
