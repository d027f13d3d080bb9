// Virtual endorsement of a Group 4 page made by libtiff, checked with libtiff and its tools.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "TarnScannerInterface/VirtualEndorse.h"
#include "platform/win/debug_trace.h"
#include "sim_fixture.h"
#include "tiff_pages.h"

namespace tarn::test {
namespace {

// Black in the first four columns and rows and along every diagonal where x + y divides by 97, so
// ink lies both inside and outside the zones stamped below.
bool Frame(int x, int y) { return x < 4 || y < 4 || (x + y) % 97 == 0; }
bool Stripes(int x, int) { return x % 16 < 3; }

// Zone measures act as thousandths of an inch: at 200 dpi, x 500 is 100 pixels from the left, y
// 200 is 40 pixels up from the bottom, and 2000 by 400 is 400 by 80 pixels.
EndorsementOptions Paid() {
  EndorsementOptions o;
  o.text_enable = true;
  o.x = 500;
  o.y = 200;
  o.cx = 2000;
  o.cy = 400;
  o.text = "PAID";
  o.font = "System";
  o.font_size = 40;
  return o;
}

// Black pixels inside and outside the rectangle.
struct Counts {
  int inside = 0;
  int outside_changed = 0;
};
// Both pages are indexed with the width of `after`, so `before` must have the same dimensions or
// the pixels no longer line up. The rectangle is half open: right and bottom lie outside it.
Counts Compare(const PagePixels& before, const PagePixels& after, const EndorsementRect& r) {
  Counts c;
  for (std::uint32_t y = 0; y < after.height; ++y) {
    for (std::uint32_t x = 0; x < after.width; ++x) {
      const std::size_t i = y * after.width + x;
      const bool in = static_cast<std::int32_t>(x) >= r.left && static_cast<std::int32_t>(x) < r.right &&
                      static_cast<std::int32_t>(y) >= r.top && static_cast<std::int32_t>(y) < r.bottom;
      // Inside, only white pixels turned black count, so page ink that was there before can't pass
      // for text. Outside, a change in either direction counts, which also catches ink that was
      // erased.
      if (in) c.inside += after.black[i] && !before.black[i];
      else c.outside_changed += after.black[i] != before.black[i];
    }
  }
  return c;
}

// With edge 0, left is 500 * 200 / 1000 = 100, right 100 + 600 = 700, bottom 700 - 40 = 660 and
// top 660 - 80 = 580. Edge 1 measures x from the right side: right is 1600 - 100 = 1500 and left
// 1500 - 600 = 900.
TEST(EndorsementRect, FromTheZone) {
  EndorsementPageInfo page;
  page.x_dpi = page.y_dpi = 200;
  page.width = 1600;
  page.height = 700;
  EndorsementOptions o;
  o.x = 500;
  o.y = 200;
  o.cx = 3000;
  o.cy = 400;
  EXPECT_EQ(ComputeEndorsementRect(page, o), (EndorsementRect{100, 580, 700, 660}));
  o.reference_edge = 1;
  EXPECT_EQ(ComputeEndorsementRect(page, o), (EndorsementRect{900, 580, 1500, 660}));
  // Larger than the image: clipped, nothing below 0.
  o = {};
  o.x = 0;
  o.y = -1000;
  o.cx = 20000;
  o.cy = 20000;
  // Before clipping, the bottom is 700 + 200 = 900, the top 900 - 4000 = -3100 and the right side
  // 4000. Each is brought back to the nearest image border.
  EXPECT_EQ(ComputeEndorsementRect(page, o), (EndorsementRect{0, 0, 1600, 700}));
  // No resolutions: a line at the edge with top and bottom at the height.
  page.x_dpi = page.y_dpi = 0;
  o = {};
  o.x = 500;
  o.cx = 300;
  // A resolution of 0 scales every offset and size to 0, which leaves an empty rectangle on the
  // chosen edge and no division by the resolution to fail.
  EXPECT_EQ(ComputeEndorsementRect(page, o), (EndorsementRect{0, 700, 0, 700}));
  o.reference_edge = 1;
  EXPECT_EQ(ComputeEndorsementRect(page, o), (EndorsementRect{1600, 700, 1600, 700}));
}

TEST(VirtualEndorsement, StampsTheOnlyPageAndKeepsItsSize) {
  const std::vector<std::uint8_t> original = LibtiffG4(800, 400, {Frame});
  std::vector<std::uint8_t> tiff = original;
  const Status s = ApplyVirtualEndorsement(tiff, Paid(), false);
  ASSERT_TRUE(s.ok()) << s.ToString();
  std::string out;
  // The tools are run on the result because a file can give the right pixels through one reader
  // and still have a structure that others reject.
  EXPECT_EQ(RunTiffTool("tiffcp", tiff, &out), 0) << out;
  EXPECT_EQ(RunTiffTool("tiffinfo", tiff, &out), 0) << out;
  const PagePixels before = ReadPage(original, 0);
  const PagePixels after = ReadPage(tiff, 0);
  ASSERT_EQ(after.width, 800u);
  ASSERT_EQ(after.height, 400u);
  // 200 dpi: left 100, right 500, bottom 400 - 40 = 360, top 360 - 80 = 280.
  const Counts c = Compare(before, after, {100, 280, 500, 360});
  EXPECT_GT(c.inside, 100) << "the text is drawn in black";
  EXPECT_EQ(c.outside_changed, 0) << "the rest of the page is untouched";
}

TEST(VirtualEndorsement, TheBackOfATwoPageTiffGetsTheText) {
  const std::vector<std::uint8_t> original = LibtiffG4(600, 300, {Frame, Stripes});
  std::vector<std::uint8_t> tiff = original;
  EndorsementOptions o = Paid();
  o.y = 100;
  // The last argument says that the device also delivers a back, which moves the text from page 0
  // to page 1.
  ASSERT_TRUE(ApplyVirtualEndorsement(tiff, o, true).ok());
  std::string out;
  EXPECT_EQ(RunTiffTool("tiffcp", tiff, &out), 0) << out;
  EXPECT_EQ(ReadPage(tiff, 0).black, ReadPage(original, 0).black);
  // With y at 100 the bottom is 300 - 20 = 280 and the top 280 - 80 = 200.
  const Counts c = Compare(ReadPage(original, 1), ReadPage(tiff, 1), {100, 200, 500, 280});
  EXPECT_GT(c.inside, 50);
  EXPECT_EQ(c.outside_changed, 0);
}

TEST(VirtualEndorsement, OnePageFromADeviceWithABackFails) {
  const std::vector<std::uint8_t> original = LibtiffG4(300, 120, {Frame});
  std::vector<std::uint8_t> tiff = original;
  EXPECT_EQ(ApplyVirtualEndorsement(tiff, Paid(), true).code(), 20027);
  // A failed endorsement must leave the caller's buffer byte for byte as it was, so the image can
  // still be used without the text.
  EXPECT_EQ(tiff, original);
}

TEST(VirtualEndorsement, PageSizesAreBoundedBeforeDecoding) {
  // A page that claims 30000 x 30000 pixels with a few bytes of strip.
  const std::string path = TempPath("huge");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 30000);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 30000);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 30000);
  std::uint8_t strip[16] = {};
  // The raw write stores these 16 bytes without encoding them, so the file stays tiny while its
  // tags claim 900 million pixels.
  TIFFWriteRawStrip(t, 0, strip, sizeof strip);
  TIFFWriteDirectory(t);
  TIFFClose(t);
  std::vector<std::uint8_t> tiff = ReadFile(path);
  std::remove(path.c_str());
  const std::vector<std::uint8_t> original = tiff;
  {
    // Refused by the endorsement's own bound (its line names the width), before the decoder
    // is asked (whose refusal would name its own code).
    platform::win::ScopedTraceCapture capture;
    EXPECT_EQ(ApplyVirtualEndorsement(tiff, Paid(), false).code(), 20027);
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    // 0x7530 is 30000, the claimed width.
    EXPECT_NE(lines[0].find("rc=0x7530"), std::string::npos) << lines[0];
  }
  EXPECT_EQ(tiff, original);
  // A page the decoder would take but wider than any side the endorsement works on.
  std::vector<std::uint8_t> wide = LibtiffG4(40000, 400, {Frame});
  const std::vector<std::uint8_t> wide_original = wide;
  // 40000 x 400 is only 16 million pixels, far fewer than the 900 million above, so this refusal
  // has to come from the length of one side and not from the area.
  EXPECT_EQ(ApplyVirtualEndorsement(wide, Paid(), false).code(), 20027);
  EXPECT_EQ(wide, wide_original);
  // A valid little-endian header whose first directory, at offset 8, holds zero entries: the
  // signature passes but there is no page to stamp.
  std::vector<std::uint8_t> junk = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  EXPECT_EQ(ApplyVirtualEndorsement(junk, Paid(), false).code(), 20027);
}

class EndorsedReadTest : public SimScannerTest {};

TEST_F(EndorsedReadTest, TheCurrentImageIsEndorsedWhenAskedFor) {
  Connect();
  ASSERT_TRUE(scanner_.Initialize().ok());
  const std::vector<std::uint8_t> original = LibtiffG4(400, 200, {Frame});
  sim_.SetCurrentImage(original);
  scanner_.endorsement = Paid();
  scanner_.endorsement.y = 100;
  scanner_.endorsement.cx = 1000;
  // Index -1 reads the current image. Without the post-process bit the filled-in endorsement
  // options have no effect.
  StatusOr<std::vector<std::uint8_t>> plain = scanner_.GetImage(0, -1, false);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, original);
  StatusOr<std::vector<std::uint8_t>> endorsed = scanner_.GetImage(kPostProcessBit, -1, false);
  ASSERT_TRUE(endorsed.ok()) << endorsed.status().ToString();
  // At 200 dpi the zone is 200 by 80 pixels and its bottom lies at 200 - 20 = 180, so it fits in
  // the 400 x 200 page without clipping.
  const Counts c = Compare(ReadPage(original, 0), ReadPage(*endorsed, 0), {100, 100, 300, 180});
  EXPECT_GT(c.inside, 50);
  EXPECT_EQ(c.outside_changed, 0);
  // A stored image is never endorsed; a broken current image fails the read with 20027.
  sim_.SetCurrentImage({'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(scanner_.GetImage(kPostProcessBit, -1, false).status().code(), code::kEndorseFailed);
}

}  // namespace
}  // namespace tarn::test
