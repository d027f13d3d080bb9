// The endorsement canvas, checked on its pixels: line geometry, tabs and line feeds, direction
// and extraction, cut of over-wide pieces, layers and pictures; ImageMagick reads what we write.
#include "stamprender/stamprender.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win/global_memory.h"

namespace {

using platform::win::GlobalFree;
using platform::win::GlobalLock;

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive; right < 0: no ink
  bool empty() const { return right < 0; }
};

struct Image {
  int row_bytes = 0, rows = 0;
  std::vector<std::uint8_t> pixels;
  Box Ink(int x0 = 0, int x1 = 1 << 30) const {
    Box b;
    for (int y = 0; y < rows; ++y) {
      for (int x = x0; x < std::min(row_bytes, x1); ++x) {
        if (pixels[static_cast<std::size_t>(y) * row_bytes + x] < 128) {
          b.left = std::min(b.left, x), b.right = std::max(b.right, x);
          b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
        }
      }
    }
    return b;
  }
};

class StampRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleLocation where{"StampRender.dll", KJ_DRIVER_DIR};
    module_ = MV_LoadModule(&where);
    ASSERT_NE(module_, 0u);
    canvas_ = reinterpret_cast<StampRenderCanvas*>(MV_CreateInstance(module_, 0));
    ASSERT_NE(canvas_, nullptr);
  }
  void TearDown() override {
    MV_DeleteInstance(module_, reinterpret_cast<ModuleInstance*>(canvas_), 0);
    MV_FreeModule(module_);
  }
  const StampRenderCanvasOperations& O() { return *canvas_->operations; }

  // Pixel-sized DejaVu Sans: a cell 40 pixels high.
  TextStyle Style(const char* face = "DejaVu Sans") {
    return TextStyle{face, 1, 40 << 16, 0, 0, 0, 0, 0};
  }
  void Print(const char* text, int layer = 0, int x = 100, int y = 50, TextStyle style = {}) {
    if (style.face == nullptr) style = Style();
    const int32_t pos[2] = {x, y};
    ASSERT_EQ(O().SetPosition(canvas_, pos), 0);
    ASSERT_EQ(O().BeginText(canvas_, layer), 0);
    ASSERT_EQ(O().PrintText(canvas_, text, &style), 0);
    ASSERT_EQ(O().EndText(canvas_), 0);
  }
  Image Take(std::vector<int32_t> layers, int width = 2800, int height = 900) {
    ImageRecord record{};
    EXPECT_EQ(O().TakeImage(canvas_, &record, width, height, static_cast<int32_t>(layers.size()),
                            layers.data()),
              0);
    Image image{static_cast<int>(record.rowBytes), static_cast<int>(record.rows), {}};
    auto bytes = GlobalLock(record.pixels);
    EXPECT_EQ(bytes.size(), record.pixelBytes);
    image.pixels.assign(bytes.begin(), bytes.end());
    EXPECT_EQ(record.xDpi, 203u);
    EXPECT_EQ(O().ReleaseImage(canvas_, &record), 0);
    EXPECT_EQ(record.pixels, 0u);
    return image;
  }

  ModuleHandle module_ = 0;
  StampRenderCanvas* canvas_ = nullptr;
};

TEST_F(StampRenderTest, ModesAndRefusals) {
  EXPECT_EQ(O().BeginText(canvas_, 3), -1);  // layers 0 to 2
  ASSERT_EQ(O().BeginText(canvas_, 2), 0);
  EXPECT_EQ(O().BeginText(canvas_, 1), -1);
  const int32_t pos[2] = {1, 1};
  EXPECT_EQ(O().SetPosition(canvas_, pos), -1);
  ImageRecord record{};
  const int32_t layer = 0;
  EXPECT_EQ(O().TakeImage(canvas_, &record, 10, 10, 1, &layer), -1);
  TextStyle style = Style("NoSuchFace");  // falls back to Arial, which is DejaVu Sans here
  EXPECT_EQ(O().PrintText(canvas_, "x", &style), 0);
  EXPECT_EQ(O().PrintText(canvas_, nullptr, &style), -1);
  ASSERT_EQ(O().EndText(canvas_), 0);
  EXPECT_EQ(O().EndText(canvas_), -1);
  EXPECT_EQ(O().TakeImage(canvas_, &record, 10, 10, 0, &layer), -1);
  EXPECT_EQ(O().TakeImage(canvas_, &record, 10, 10, 1, nullptr), -1);
  EXPECT_EQ(O().ReleaseImage(canvas_, nullptr), -1);
  const FontRequest missing{"NoSuchFace", 0, 10};
  EXPECT_NE(O().SelectFont(canvas_, &missing), 0);
  // A width of 2801 gives rows of 2804 bytes.
  EXPECT_EQ(Take({0}, 2801, 3).row_bytes, 2804);
}

TEST_F(StampRenderTest, LinesStartAtTheOriginAndFeedByTheLineHeight) {
  O().SetDirection(canvas_, 0);  // y from the top edge
  Print("H", 0);
  const Box one = Take({0}).Ink();
  ASSERT_FALSE(one.empty());
  EXPECT_GE(one.left, 100);
  EXPECT_LT(one.left, 110);
  EXPECT_GE(one.top, 50);
  EXPECT_LT(one.bottom, 50 + 41);

  O().ClearAllLayers(canvas_);
  Print("H\nH", 0);
  const Image two = Take({0});
  const Box upper = two.Ink();
  // The second H stands below the first, at the origin x, one cell (40 pixels, ascent plus
  // descent) further down.
  Box lower;
  {
    Image half = two;
    for (int y = 0; y <= one.bottom; ++y) {
      for (int x = 0; x < half.row_bytes; ++x) half.pixels[static_cast<std::size_t>(y) * half.row_bytes + x] = 255;
    }
    lower = half.Ink();
  }
  EXPECT_EQ(lower.left, one.left);
  const int step = lower.top - one.top;
  EXPECT_GE(step, 39);
  EXPECT_LE(step, 42);
  EXPECT_EQ(upper.top, one.top);

  // A negative part of a position leaves that part as it was.
  O().ClearAllLayers(canvas_);
  const int32_t first[2] = {100, 10}, only_y[2] = {-1, 50};
  ASSERT_EQ(O().SetPosition(canvas_, first), 0);
  ASSERT_EQ(O().SetPosition(canvas_, only_y), 0);
  TextStyle style = Style();
  ASSERT_EQ(O().BeginText(canvas_, 0), 0);
  ASSERT_EQ(O().PrintText(canvas_, "H", &style), 0);
  ASSERT_EQ(O().EndText(canvas_), 0);
  const Box moved = Take({0}).Ink();
  EXPECT_EQ(moved.left, one.left);
  EXPECT_EQ(moved.top, one.top);

  // An empty line advances by the same step again.
  O().ClearAllLayers(canvas_);
  Print("H\n\nH", 0);
  EXPECT_EQ(Take({0}).Ink().bottom - one.bottom, 2 * step);
}

TEST_F(StampRenderTest, ATabAddsNothingBetweenPieces) {
  O().SetDirection(canvas_, 0);
  Print("A\tB", 0);
  Print("AB", 1);
  const Image tabbed = Take({0}), plain = Take({1});
  ASSERT_FALSE(plain.Ink().empty());
  EXPECT_EQ(tabbed.pixels, plain.pixels);
  // A carriage return goes back to the origin x on the same line.
  O().ClearAllLayers(canvas_);
  Print("A\rB", 0);
  Print("B", 1);
  const Box over = Take({0}).Ink(), b = Take({1}).Ink();
  EXPECT_EQ(over.left, std::min(b.left, over.left));
  EXPECT_LE(over.bottom, b.bottom + 1);
}

TEST_F(StampRenderTest, DirectionOneCountsFromTheLowerEdge) {
  Print("H", 0, 100, 300);  // the start direction: y from the lower edge
  const Box whole = Take({0}).Ink();
  EXPECT_GE(whole.top, 600);
  EXPECT_LT(whole.bottom, 650);
  // The image of 300 rows is the lowest 300 rows of the canvas.
  const Box low = Take({0}, 2800, 300).Ink();
  EXPECT_EQ(low.top, whole.top - 600);
  EXPECT_EQ(low.left, whole.left);
  O().SetDirection(canvas_, 0);
  EXPECT_TRUE(Take({0}, 2800, 300).Ink().empty());
}

TEST_F(StampRenderTest, AnOverWidePieceIsCutAtTheCanvasWidth) {
  O().SetDirection(canvas_, 0);
  Print(std::string(300, 'W').c_str(), 0, 0, 0);
  const Box ink = Take({0}).Ink();
  EXPECT_GT(ink.right, 2800 - 60);  // it runs to the edge ...
  EXPECT_LE(ink.right, 2799);       // ... and no further
}

TEST_F(StampRenderTest, LayersPicturesAndReverseText) {
  O().SetDirection(canvas_, 0);
  Print("H", 0, 100, 50);
  // A 4 x 2 picture (bottom-up, 8 bits) stretched to 8 x 4 at (400, 60) on layer 1.
  StampBitmapInfo info{};
  info.size = 40, info.width = 4, info.height = 2, info.planes = 1, info.bitCount = 8;
  for (int i = 0; i < 256; ++i) info.palette[i][0] = info.palette[i][1] = info.palette[i][2] = static_cast<uint8_t>(i);
  const uint8_t bits[8] = {255, 255, 255, 255, 0, 0, 255, 255};  // bottom row white; top row half black
  const int32_t pos[2] = {400, 60}, size[2] = {8, 4};
  ASSERT_EQ(O().SetPosition(canvas_, pos), 0);
  ASSERT_EQ(O().SetImageSize(canvas_, size), 0);
  ASSERT_EQ(O().BeginText(canvas_, 1), 0);
  ASSERT_EQ(O().PutImage(canvas_, &info, bits), 0);
  ASSERT_EQ(O().EndText(canvas_), 0);

  const Box both = Take({0, 1}).Ink();
  const Box picture = Take({1}).Ink();
  EXPECT_EQ(picture.left, 400);
  EXPECT_EQ(picture.right, 403);
  EXPECT_EQ(picture.top, 60);
  EXPECT_EQ(picture.bottom, 61);
  EXPECT_LT(both.left, 110);
  EXPECT_EQ(both.right, 403);

  // Reverse text: a black cell with white glyphs on layer 2.
  TextStyle reverse = Style();
  reverse.reverse = 1;
  Print("H", 2, 100, 200, reverse);
  const Image r = Take({2});
  const Box cell = r.Ink();
  ASSERT_FALSE(cell.empty());
  EXPECT_GE(cell.bottom - cell.top, 38);
  int white_inside = 0;
  for (int y = cell.top; y <= cell.bottom; ++y) {
    for (int x = cell.left; x <= cell.right; ++x) white_inside += r.pixels[static_cast<std::size_t>(y) * r.row_bytes + x] > 128;
  }
  EXPECT_GT(white_inside, 20);
}

TEST_F(StampRenderTest, WrittenImageIsReadByImageMagick) {
  Print("PAY TO THE ORDER OF\nKJ DEMO BANK", 0, 40, 280);
  const Image image = Take({0, 1, 2}, 2800, 300);
  char dir[] = "/tmp/kj-stamp-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/endorsement.pgm";
  {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << image.row_bytes << " " << image.rows << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
  }
  const std::string command = "identify -format '%m %w %h %[fx:mean<1]' '" + path + "' 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_STREQ(line, "PGM 2800 300 1");  // some ink: the mean is below white
  std::remove(path.c_str());
  ::rmdir(dir);
}

}  // namespace
