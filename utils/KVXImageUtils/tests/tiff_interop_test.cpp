// libtiff's tools and ImageMagick read the TIFFs we write (both byte orders, one and several
// pages, Group 4, uncompressed, grey, the private tag), and TIFFs written by libtiff parse with
// ours. Skipped where a tool is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <regex>

#include "test_support.h"
#include "tiff_fixtures.h"

namespace kvx {
namespace {

using testsupport::Blob;
using testsupport::Capture;
using testsupport::FindTool;
using testsupport::MakeTiff;
using testsupport::RawTiff;

// Width and height differ so that swapped dimensions show. The tool output checked below spells
// out 64 and 40, so a change here must be made there too.
constexpr uint32_t kWidth = 64, kRows = 40;

// A bilevel test pattern: a frame and a diagonal, one byte per pixel (nonzero black).
std::vector<uint8_t> Pattern() {
  // The diagonal stops at (39, 39), because the rows run out before the columns do.
  std::vector<uint8_t> px(kWidth * kRows, 0);
  for (uint32_t y = 0; y < kRows; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      if (x == 0 || y == 0 || x == kWidth - 1 || y == kRows - 1 || x == y) px[y * kWidth + x] = 1;
  return px;
}

// Page builds one-page blobs that the tests join, rewrite or hand to the command line tools.
// GoogleTest makes a new fixture object for each test, so no files or TIFF object are shared
// between them.
class TiffInterop : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running. ImageMagick is not asked for here;
  // the tests that use it look for its tools themselves and drop just that part or skip.
  void SetUp() override {
    for (const char* tool : {"tiffinfo", "tiffdump", "tiffcp", "tiffsplit"})
      if (!FindTool(tool)) GTEST_SKIP() << tool << " not installed";
  }

  // One page: Group 4 (compression 4) or one byte per pixel (1), white 0.
  void Page(Blob& blob, int32_t order, int32_t compression, const std::string& name) {
    // Both branches start from the same pattern, so a test can compare what comes back with
    // Pattern() whatever the compression. A failed ASSERT in here returns from Page only; the
    // calling test goes on.
    auto pixels = Pattern();
    std::vector<uint8_t> strip;
    if (compression == 4) {
      ICCITTG4* g4 = GetG4();
      uint8_t* coded = nullptr;
      int32_t size = 0;
      // Encode takes the rows before the width and hands back a malloc'd stream, which is copied
      // into strip before it is freed.
      ASSERT_EQ(g4->Encode(pixels.data(), kRows, kWidth, &coded, &size), kG4Ok);
      strip.assign(coded, coded + size);
      std::free(coded);
      g4->Release();
    } else {
      // An uncompressed bilevel page is written with 8 bits per sample: one byte per pixel.
      for (uint8_t p : pixels) strip.push_back(p ? 255 : 0);
    }
    // Photometric 0 means that white is zero, which is why the uncompressed branch stores 255 for
    // a black pixel and 0 for a white one.
    TiffPageDescription d = testsupport::EmptyDescription(1, compression, 0);
    testsupport::Copy(d.make, sizeof d.make, "KVX");
    testsupport::Copy(d.document_name, sizeof d.document_name, name);
    testsupport::Copy(d.description1, sizeof d.description1, "Front");
    testsupport::Copy(d.software, sizeof d.software, "KJ");
    testsupport::Copy(d.date_time, sizeof d.date_time, "2026:12:13 08:30:00");
    d.page_name_flag = 1;
    testsupport::Copy(d.page_name, sizeof d.page_name, name);
    ASSERT_EQ(tiff_->CreateTiffImage(&d, testsupport::MallocCopy(strip),
                                     static_cast<uint32_t>(strip.size()), kRows, kWidth, &blob.data,
                                     &blob.size, order),
              kTiffOk);
  }

  // Declared before tiff_, so the TIFF object is released first and the folder goes last.
  testsupport::TempDir dir_;
  testsupport::TiffPtr tiff_ = MakeTiff();
};

// Each of the four combinations builds a two-page document, adds a private entry to its second
// page and writes it out. Then tiffinfo, tiffdump, tiffcp, tiffsplit and, where present, identify
// must agree on what it holds.
TEST_F(TiffInterop, LibtiffToolsReadEveryKindWeWrite) {
  for (int32_t order : {1, 0}) {
    for (int32_t compression : {4, 1}) {
      SCOPED_TRACE(std::string(order ? "II" : "MM") + " compression " + std::to_string(compression));
      Blob doc;
      Page(doc, order, compression, "front");
      Blob back;
      Page(back, order, compression, "back");
      // Adds the second page behind the first. doc.data and doc.size are passed by address because
      // the document grows, so pointers into the old blob must not be kept across the call.
      tiff_->SetMultiTiffImage(&doc.data, &doc.size, back.data, back.size, order);
      uint16_t type = kTiffAscii;
      // Page numbers count from 0, so 1 is the "back" page. The length of 6 is the five digits and
      // the terminating zero.
      tiff_->SetMultiTiffKVXTagValue(&doc.data, &doc.size, 1, 1002, &type, 6, "12345", order);
      const std::string path = dir_.file("check.tif");
      testsupport::WriteFile(path, doc.bytes());

      int status = 0;
      // With -D tiffinfo also reads and decompresses the image data, so the strips are exercised
      // and not just the directories.
      std::string info = Capture("tiffinfo -D '" + path + "'", &status);
      EXPECT_EQ(status, 0) << info;
      EXPECT_EQ(info.find("Error"), std::string::npos) << info;
      EXPECT_NE(info.find("Image Width: 64 Image Length: 40"), std::string::npos) << info;
      EXPECT_NE(info.find(compression == 4 ? "CCITT Group 4" : "None"), std::string::npos) << info;
      EXPECT_NE(info.find("Make: KVX"), std::string::npos) << info;
      EXPECT_NE(info.find("PageName: back"), std::string::npos) << info;
      EXPECT_NE(info.find("Resolution: 200, 200 pixels/inch"), std::string::npos) << info;

      std::string dump = Capture("tiffdump '" + path + "'", &status);
      EXPECT_EQ(status, 0);
      // The magic is the byte order mark itself: 0x4949 is "II" and 0x4d4d is "MM".
      EXPECT_NE(dump.find(order ? "Magic: 0x4949" : "Magic: 0x4d4d"), std::string::npos) << dump;
      // Pins the layout: the first directory starts at byte 10, two bytes past the 8-byte header.
      // RewritesDropEntriesThatPointIntoTheOldBlob looks its entries up at the same offset.
      EXPECT_NE(dump.find("Directory 0: offset 10 "), std::string::npos) << dump;
      // The private tag must hold a single LONG. Its value depends on the layout, so the pattern
      // accepts any number.
      EXPECT_TRUE(std::regex_search(dump, std::regex(R"(50227 \(0xc433\) LONG \(4\) 1<\d+>)"))) << dump;
      EXPECT_NE(dump.find("RowsPerStrip (278) LONG (4) 1<40>"), std::string::npos) << dump;
      EXPECT_NE(dump.find("XResolution (282) RATIONAL (5) 1<200>"), std::string::npos) << dump;

      const std::string copy = dir_.file("copy.tif");
      EXPECT_EQ(testsupport::RunTool({"tiffcp", path, copy}), 0);
      // tiffcp's copy carries the same pixels for both pages.
      const std::string split = dir_.file("page_");
      // tiffsplit writes one file per page and names them with the suffixes aaa, aab and so on, so
      // the file names give the page count: aab must exist and aac must not.
      ASSERT_EQ(testsupport::RunTool({"tiffsplit", copy, split}), 0);
      EXPECT_TRUE(std::filesystem::exists(split + "aab.tif"));
      EXPECT_FALSE(std::filesystem::exists(split + "aac.tif"));
      // The next pass uses the same prefix. A file left over from this one would satisfy the check
      // for aab even if that pass produced a single page.
      std::filesystem::remove(split + "aaa.tif");
      std::filesystem::remove(split + "aab.tif");

      if (FindTool("identify")) {
        // The doubled backslash leaves a literal \n in the command; the single quotes keep the
        // shell from touching it, and identify turns it into a line break after each page.
        std::string pages = Capture("identify -format '%p %w %h\\n' '" + path + "'", &status);
        EXPECT_EQ(status, 0) << pages;
        EXPECT_EQ(pages, "0 64 40\n1 64 40\n");
      }
    }
  }
}

TEST_F(TiffInterop, ImageMagickSeesOurPixels) {
  if (!FindTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
  Blob doc;
  Page(doc, 0, 4, "g4");
  const std::string path = dir_.file("g4.tif");
  testsupport::WriteFile(path, doc.bytes());
  const std::string pgm = dir_.file("g4.pgm");
  ASSERT_EQ(testsupport::RunTool({"convert", path, "-depth", "8", pgm}), 0);
  auto bytes = testsupport::ReadFile(pgm);
  // Guards the subtraction below, which would otherwise point before the buffer if the output were
  // short.
  ASSERT_GE(bytes.size(), kWidth * kRows);
  // The PGM header is text of varying length, so the samples are found from the end: the last 64 *
  // 40 = 2560 bytes are the pixels.
  const uint8_t* px = bytes.data() + bytes.size() - kWidth * kRows;
  auto pattern = Pattern();
  // Grey 0 is black in a PGM while a nonzero entry is black in the pattern, hence the two opposite
  // comparisons.
  for (uint32_t i = 0; i < kWidth * kRows; ++i) ASSERT_EQ(px[i] == 0, pattern[i] != 0) << i;
}

// Goes the other way round: files laid out by libtiff, and one made by ImageMagick, are parsed by
// our reader. Each libtiff file is then edited by us and given back to tiffinfo.
TEST_F(TiffInterop, LibtiffWrittenFilesParseWithOurs) {
  Blob doc;
  Page(doc, 1, 1, "source");
  const std::string path = dir_.file("ours.tif");
  testsupport::WriteFile(path, doc.bytes());
  std::vector<uint8_t> packed;
  // Despite the name this is one byte per pixel, the same bytes that Page stores for compression
  // 1.
  for (uint8_t p : Pattern()) packed.push_back(p ? 255 : 0);
  // libtiff rewrites it with its own layout, one strip, in both byte orders.
  for (const char* order : {"-L", "-B"}) {
    SCOPED_TRACE(order);
    const std::string theirs = dir_.file(std::string("theirs") + order + ".tif");
    // 1000 rows per strip is more than the 40 rows of the page, so everything lands in one strip.
    // GetTiffImageData hands out a single strip and refuses a page with several.
    ASSERT_EQ(testsupport::RunTool({"tiffcp", order, "-r", "1000", "-c", "none", path, theirs}), 0);
    std::vector<uint8_t> bytes = testsupport::ReadFile(theirs);
    // Starts at a value that is neither order, so a call that leaves it unset fails the check
    // below.
    int32_t byte_order = -1;
    tiff_->ValidateTiffHeader(bytes.data(), static_cast<uint32_t>(bytes.size()), &byte_order);
    // The second character of the option tells the order asked for: "-L" must be read as 1 and
    // "-B" as 0.
    EXPECT_EQ(byte_order, order[1] == 'L' ? 1 : 0);
    EXPECT_EQ(tiff_->CountMultiTiffImages(bytes.data(), static_cast<uint32_t>(bytes.size())), 1u);
    uint8_t* data = nullptr;
    uint32_t w = 0, h = 0, size = 0;
    tiff_->GetTiffImageData(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &data, &w, &h,
                            &size, byte_order);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kRows);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), packed);
    // The pixels come back in a malloc'd block that belongs to the caller.
    std::free(data);
    // And a rewrite of their file by ours is still read by their tools.
    Blob edited;
    // The edit may replace the blob it is given, so it needs a malloc'd one of its own and cannot
    // work on the vector's storage.
    edited.assign(bytes);
    uint16_t type = kTiffAscii;
    tiff_->SetMultiTiffTagValue(&edited.data, &edited.size, 0, 305, &type, 9, "rewritten", byte_order);
    testsupport::WriteFile(theirs, edited.bytes());
    int status = 0;
    std::string info = Capture("tiffinfo -D '" + theirs + "'", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("Software: rewritten"), std::string::npos) << info;
  }
  if (FindTool("convert")) {
    const std::string made = dir_.file("magick.tif");
    // 20 rows per strip covers the whole height, which again gives a single strip.
    ASSERT_EQ(testsupport::RunTool({"convert", "-size", "30x20", "xc:gray50", "-depth", "8",
                                    "-define", "tiff:rows-per-strip=20", "-compress", "none", made}),
              0);
    std::vector<uint8_t> bytes = testsupport::ReadFile(made);
    int32_t byte_order = -1;
    tiff_->ValidateTiffHeader(bytes.data(), static_cast<uint32_t>(bytes.size()), &byte_order);
    uint8_t* data = nullptr;
    uint32_t w = 0, h = 0, size = 0;
    tiff_->GetTiffImageData(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &data, &w, &h,
                            &size, byte_order);
    EXPECT_EQ(w, 30u);
    EXPECT_EQ(h, 20u);
    // 30 * 20 = 600 bytes means one 8-bit sample per pixel; a three-sample page would give 1800.
    ASSERT_EQ(size, 600u);
    // Half of 255 is 127.5, so either 127 or 128 is a correct rounding.
    EXPECT_NEAR(data[0], 128, 1);
    std::free(data);
  }
}

// A colour JPEG page (old-style JPEG: the whole stream is the strip) between two Group 4 pages.
TEST_F(TiffInterop, JpegPagesAreReadByLibtiffAndImageMagick) {
  // The image utility makes the JPEG: a 24-bit image is drawn, compressed and copied out, and the
  // object is released before the TIFF part starts.
  IImageUtil* iu = GetIU();
  int32_t dib_size = 0;
  uint8_t* dib = iu->IU_CreateDib(nullptr, 32, 24, 24, 200, 200, &dib_size);
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      // Samples of a 24-bit DIB are stored blue first. Each row gets the same ramp, so it does not
      // matter that DIB rows run from the bottom up.
      uint8_t* px = iu->IU_GetDibRow(dib, y) + 3 * x;
      px[0] = 30;                                 // blue
      px[1] = static_cast<uint8_t>(x * 8);        // green
      px[2] = 220;                                // red
    }
  uint8_t* compressed = nullptr;
  int32_t jpeg_size = 0;
  // Success is 1 for this call, not 0 as for IU_ApplyTextToDIB.
  ASSERT_EQ(iu->IU_CompressJpeg(dib, &compressed, &jpeg_size), 1);
  std::free(dib);
  iu->Release();
  const std::vector<uint8_t> jpeg(compressed, compressed + jpeg_size);
  std::free(compressed);
  for (int32_t order : {1, 0}) {
    SCOPED_TRACE(order ? "II" : "MM");
    Blob doc;
    Page(doc, order, 4, "front");
    // Colour kind 3 with compression 6, old-style JPEG, and photometric 6, YCbCr.
    TiffPageDescription d = testsupport::EmptyDescription(3, 6, 6);
    Blob colour;
    ASSERT_EQ(tiff_->CreateTiffImage(&d, testsupport::MallocCopy(jpeg),
                                     static_cast<uint32_t>(jpeg_size), 24, 32, &colour.data,
                                     &colour.size, order),
              kTiffOk);
    // The order of the two joins matters: the colour page goes in before "back", so it is page 1,
    // the one that the checks below take apart.
    tiff_->SetMultiTiffImage(&doc.data, &doc.size, colour.data, colour.size, order);
    Blob back;
    Page(back, order, 4, "back");
    tiff_->SetMultiTiffImage(&doc.data, &doc.size, back.data, back.size, order);
    const std::string path = dir_.file("jpeg.tif");
    testsupport::WriteFile(path, doc.bytes());
    int status = 0;
    std::string info = Capture("tiffinfo '" + path + "'", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("Old-style JPEG"), std::string::npos) << info;
    std::string dump = Capture("tiffdump '" + path + "'", &status);
    // The length stored in the directory must be exactly that of the stream, with no padding
    // counted in.
    EXPECT_NE(dump.find("JPEGInterchangeFormatLength (514) LONG (4) 1<" + std::to_string(jpeg_size) + ">"),
              std::string::npos)
        << dump;
    // The page's JPEG, taken out through libtiff's offsets, is the stream we stored.
    RawTiff raw(testsupport::ReadFile(path));
    // at(1) throws when the chain holds fewer than two directories, which fails the test here
    // instead of reading a wrong page.
    const uint32_t page1 = raw.Directories().at(1);
    const uint32_t at = raw.Entry(page1, 513).field;
    ASSERT_EQ(raw.Entry(page1, 514).field, jpeg.size());
    // Entry 513 holds the offset of the stream and 514 its length, so the bytes from there on must
    // match what the compressor returned.
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), raw.bytes().begin() + at));
    std::string decoded = Capture("tiffinfo -D '" + path + "'", &status);
    EXPECT_EQ(status, 0) << decoded;
    EXPECT_EQ(decoded.find("Error"), std::string::npos) << decoded;
    if (FindTool("convert")) {
      // The format prints each page's number and a space, so three pages give "0 1 2 " with the
      // trailing space.
      EXPECT_EQ(Capture("identify -format '%p ' '" + path + "'", &status), "0 1 2 ");
      // The colour page's pixels as ImageMagick decodes them: red stays red.
      const std::string ppm = dir_.file("page1.ppm");
      // ImageMagick gets RGB from libtiff's old-style JPEG reader but labels it YCbCr, so the
      // samples are taken as they come.
      ASSERT_EQ(testsupport::RunTool({"convert", path + "[1]", "-set", "colorspace", "sRGB", "-depth", "8", ppm}), 0);
      auto p = testsupport::ReadFile(ppm);
      ASSERT_GE(p.size(), 32u * 24 * 3);
      // Counts 32 * 24 * 3 = 2304 bytes back from the end to skip the text header, then goes (12 *
      // 32 + 16) * 3 = 1200 bytes forward to the pixel at x 16, y 12.
      const uint8_t* px = p.data() + p.size() - 32 * 24 * 3 + (12 * 32 + 16) * 3;
      // PPM samples are red first, the reverse of the DIB. At x 16 the ramp gives green 16 * 8 =
      // 128; the margins allow for the loss in JPEG coding.
      EXPECT_NEAR(px[0], 220, 12);
      EXPECT_NEAR(px[1], 128, 16);
      EXPECT_NEAR(px[2], 30, 12);
    }
  }
}

// Grows a file page by page on disk instead of joining blobs in memory. The first page is written
// whole and three more are appended, each through a freshly opened descriptor.
TEST_F(TiffInterop, AppendedFileReadsAsOneMultiPageTiff) {
  const std::string path = dir_.file("appended.tif");
  Blob first;
  Page(first, 0, 4, "p0");
  testsupport::WriteFile(path, first.bytes());
  for (int i = 1; i < 4; ++i) {
    Blob page;
    Page(page, 0, 4, "p" + std::to_string(i));
    // Must be taken before the page is written, since it tells the call where the new page will
    // begin.
    const uint32_t size = static_cast<uint32_t>(std::filesystem::file_size(path));
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The call leaves the page's own bytes to the caller. It takes the blob by address, so
    // page.data and page.size are read again for the write only after it returns.
    tiff_->AppendTiffImageToFile(&page.data, &page.size, fd, size);
    // The call may have moved the file position, so the end is sought again; a write elsewhere
    // would overwrite earlier pages.
    ASSERT_GE(::lseek(fd, 0, SEEK_END), 0);
    ASSERT_EQ(::write(fd, page.data, page.size), static_cast<ssize_t>(page.size));
    ::close(fd);
  }
  int status = 0;
  std::string info = Capture("tiffinfo -D '" + path + "'", &status);
  EXPECT_EQ(status, 0) << info;
  // The last page's name shows up only if the chain of directories can be followed through all
  // four pages.
  EXPECT_NE(info.find("PageName: p3"), std::string::npos) << info;
  EXPECT_EQ(info.find("Error"), std::string::npos) << info;
  const std::string split = dir_.file("a_");
  ASSERT_EQ(testsupport::RunTool({"tiffsplit", path, split}), 0);
  // Four pages give the suffixes aaa to aad, so a file aae would mean one page too many.
  EXPECT_TRUE(std::filesystem::exists(split + "aad.tif"));
  EXPECT_FALSE(std::filesystem::exists(split + "aae.tif"));
}

}  // namespace
}  // namespace kvx

namespace kvx {
namespace {

// libtiff's tiled copy of a page: the tiles cannot be handed out as one strip nor carried by a
// rewrite (their offsets would point into the new header), so every operation on the page
// refuses it as it refuses several strips, and a failed rewrite leaves the blob as it was.
TEST_F(TiffInterop, TiledPagesAreRefused) {
  Blob doc;
  Page(doc, 1, 1, "tiled");
  const std::string path = dir_.file("strip.tif");
  const std::string tiled = dir_.file("tiled.tif");
  testsupport::WriteFile(path, doc.bytes());
  // Tiles of 16 by 16 cut the 64 by 40 page into 4 across and 3 down, the last row of tiles being
  // only partly filled by the image.
  ASSERT_EQ(testsupport::RunTool({"tiffcp", "-t", "-w", "16", "-l", "16", path, tiled}), 0);
  const std::vector<uint8_t> bytes = testsupport::ReadFile(tiled);
  int status = 0;
  const std::string dump = Capture("tiffdump '" + tiled + "'", &status);
  ASSERT_EQ(status, 0);
  // Makes sure that tiffcp really produced tiles; on a page with strips the refusals below would
  // prove nothing.
  ASSERT_NE(dump.find("TileOffsets (324)"), std::string::npos) << dump;
  uint8_t* data = nullptr;
  uint32_t w = 0, h = 0, size = 0;
  EXPECT_EQ(testsupport::CodeOf([&] {
              tiff_->GetTiffImageData(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &data,
                                      &w, &h, &size, 1);
            }),
            kTiffUnparsable);
  // data is still null if the call threw before setting it, and freeing null does nothing.
  std::free(data);
  Blob edited;
  edited.assign(bytes);
  uint16_t type = kTiffAscii;
  EXPECT_EQ(testsupport::CodeOf([&] {
              tiff_->SetMultiTiffTagValue(&edited.data, &edited.size, 0, 305, &type, 9, "rewritten", 1);
            }),
            kTiffUnparsable);
  // The refused edit got the blob by address, so both pointer and length must still describe the
  // old bytes.
  EXPECT_EQ(edited.bytes(), bytes);
  Blob one;
  // Taking the page out as a file of its own is refused as well, since that would also have to
  // carry the tiles over.
  EXPECT_EQ(testsupport::CodeOf([&] {
              tiff_->GetMultiTiffImage(bytes.data(), static_cast<uint32_t>(bytes.size()), &one.data,
                                       &one.size, 0, 1, 0);
            }),
            kTiffUnparsable);
}

// Entries that hold offsets into the blob they came from (Exif, GPS) are dropped by a rewrite:
// carried unchanged they would point into the new blob's own bytes.
TEST_F(TiffInterop, RewritesDropEntriesThatPointIntoTheOldBlob) {
  for (uint16_t tag : {uint16_t{34665}, uint16_t{34853}}) {
    SCOPED_TRACE(tag);
    Blob doc;
    Page(doc, 0, 4, "exif");
    uint16_t type = kTiffLong;
    // Byte 10 is where this blob's own first directory starts, so the entry points at something
    // real before the rewrite.
    const uint32_t offset = 10;
    tiff_->SetMultiTiffTagValue(&doc.data, &doc.size, 0, tag, &type, 1, &offset, 0);
    // An entry that the caller sets is kept. This check also keeps the later one from passing
    // merely because the entry was never there.
    ASSERT_TRUE(RawTiff(doc.bytes()).Has(10, tag));
    type = kTiffAscii;
    // Changes an unrelated tag. The Exif or GPS entry is now one carried over from the old blob,
    // and that is the case in which it is dropped.
    tiff_->SetMultiTiffTagValue(&doc.data, &doc.size, 0, 305, &type, 9, "rewritten", 0);
    EXPECT_FALSE(RawTiff(doc.bytes()).Has(10, tag));
    const std::string path = dir_.file("rewritten.tif");
    testsupport::WriteFile(path, doc.bytes());
    int status = 0;
    const std::string dump = Capture("tiffdump '" + path + "'", &status);
    EXPECT_EQ(status, 0) << dump;
    // tiffdump prints the tag number in parentheses after the name, so the search works whatever
    // name it gives the tag.
    EXPECT_EQ(dump.find("(" + std::to_string(tag) + ")"), std::string::npos) << dump;
    const std::string info = Capture("tiffinfo -D '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("Software: rewritten"), std::string::npos) << info;
  }
}

// A Group 4 page in fill order 2 (libtiff's lsb-to-msb copy) is handed out in fill order 1, so
// our decoder reads the same pixels; a strip set back is ours, and the page says fill order 1.
TEST_F(TiffInterop, FillOrderTwoPagesAreHandedOutInFillOrderOne) {
  for (const char* order : {"-L", "-B"}) {
    SCOPED_TRACE(order);
    Blob doc;
    Page(doc, 1, 4, "fill");
    const std::string path = dir_.file("msb.tif");
    const std::string lsb = dir_.file(std::string("lsb") + order + ".tif");
    testsupport::WriteFile(path, doc.bytes());
    ASSERT_EQ(testsupport::RunTool({"tiffcp", order, "-f", "lsb2msb", "-c", "g4", path, lsb}), 0);
    int status = 0;
    // Without this check a tiffcp that kept the usual fill order would let the test pass with no
    // bits ever reversed.
    ASSERT_NE(Capture("tiffinfo '" + lsb + "'", &status).find("FillOrder: lsb-to-msb"),
              std::string::npos);
    const std::vector<uint8_t> bytes = testsupport::ReadFile(lsb);
    int32_t byte_order = -1;
    tiff_->ValidateTiffHeader(bytes.data(), static_cast<uint32_t>(bytes.size()), &byte_order);
    uint8_t* strip = nullptr;
    uint32_t w = 0, h = 0, size = 0;
    tiff_->GetTiffImageData(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &strip, &w, &h,
                            &size, byte_order);
    ASSERT_EQ(w, kWidth);
    ASSERT_EQ(h, kRows);
    ICCITTG4* g4 = GetG4();
    uint8_t* pixels = nullptr;
    // Decode takes the height before the width, as Encode does, and returns one byte per pixel.
    // Bits still in fill order 2 would not give the expected pattern.
    ASSERT_EQ(g4->Decode(strip, size, &pixels, h, w), kG4Ok);
    std::vector<uint8_t> expected;
    for (uint8_t p : Pattern()) expected.push_back(p ? 255 : 0);
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + w * h), expected);
    // Setting the strip back (in our order) turns the page to fill order 1; libtiff agrees.
    Blob edited;
    edited.assign(bytes);
    // Puts the same strip back into a copy of libtiff's file. The strip is now in fill order 1, so
    // the page's FillOrder entry has to change with it or readers would reverse the bits again.
    tiff_->SetTiffImageData(&edited.data, &edited.size, 0, strip, w, h, size, -1, -1, -1, byte_order);
    const std::string back = dir_.file("back.tif");
    const std::string plain = dir_.file("plain.tif");
    testsupport::WriteFile(back, edited.bytes());
    EXPECT_NE(Capture("tiffinfo '" + back + "'", &status).find("FillOrder: msb-to-lsb"),
              std::string::npos);
    // tiffcp decodes the Group 4 data, and the huge strip size keeps the result in one strip. The
    // pixels are thus checked by libtiff's decoder and not only by ours.
    ASSERT_EQ(testsupport::RunTool({"tiffcp", "-c", "none", "-r", "1000000", back, plain}), 0);
    const testsupport::TiffPage page = testsupport::ReadTiff(plain);
    // This page has 1 bit per pixel, unlike the uncompressed pages from Page: 64 pixels take 8
    // bytes a row, 320 bytes in all, so they are unpacked before the comparison.
    EXPECT_EQ(testsupport::UnpackBits(page.data, static_cast<int32_t>(w), static_cast<int32_t>(h)),
              expected);
    // SetTiffImageData does not take the strip over as CreateTiffImage does its image, so the
    // strip is still freed here.
    std::free(pixels);
    std::free(strip);
    g4->Release();
  }
}

}  // namespace
}  // namespace kvx
