// Hostile files (made by testdata/make_hostile.py, also the fuzz targets' seeds, and the units the
// fuzzers found): each operation ends with its own failure code within memory and time bounded by
// the library's budgets and caps, and the operations that need only the image still work where
// the image itself is sound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "KVXImageUtils/KVXImageUtils.h"
#include "test_support.h"
#include "tiff_fixtures.h"

namespace kvx {
namespace {

using testsupport::Blob;
using testsupport::CodeOf;
using testsupport::MakeTiff;
using testsupport::RawTiff;

constexpr int32_t kIntel = 1;

std::vector<uint8_t> Hostile(const std::string& corpus, const std::string& name) {
  return testsupport::ReadFile(std::string(KVX_IMAGEUTILS_TESTDATA) + "/" + corpus + "/" + name);
}

// Every operation that parses the whole blob, with the code it must end with.
void ExpectFullParsesFail(const std::vector<uint8_t>& file, int32_t code) {
  auto tiff = MakeTiff();
  Blob blob;
  blob.assign(file);
  uint16_t type = kTiffAscii;
  EXPECT_EQ(CodeOf([&] { tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, 305, &type, 9, "software", kIntel); }),
            code);
  type = kTiffAscii;
  EXPECT_EQ(CodeOf([&] { tiff->SetMultiTiffKVXTagValue(&blob.data, &blob.size, 0, 1003, &type, 3, "ab", kIntel); }),
            code);
  EXPECT_EQ(CodeOf([&] { tiff->DeleteMultiTiffImage(&blob.data, &blob.size, 0, kIntel); }), code);
  EXPECT_EQ(CodeOf([&] {
              tiff->SetTiffImageData(&blob.data, &blob.size, 0, file.data(), 8, 8, 8, -1, -1, -1, kIntel);
            }),
            code);
  Blob one;
  EXPECT_EQ(CodeOf([&] { tiff->GetMultiTiffImage(file.data(), static_cast<uint32_t>(file.size()), &one.data, &one.size, 0, kIntel, 0); }),
            code);
  Blob joined;
  joined.assign(file);
  EXPECT_EQ(CodeOf([&] {
              tiff->SetMultiTiffImage(&joined.data, &joined.size, file.data(),
                                      static_cast<uint32_t>(file.size()), kIntel);
            }),
            code);
  // A failed operation leaves the caller's blob as it was.
  EXPECT_EQ(blob.bytes(), file);
}

// The image-only read works on a page whose other entries are hostile.
void ExpectImageReadable(const std::vector<uint8_t>& file) {
  auto tiff = MakeTiff();
  uint8_t* data = nullptr;
  uint32_t w = 0, h = 0, s = 0;
  EXPECT_EQ(CodeOf([&] {
              tiff->GetTiffImageData(file.data(), static_cast<uint32_t>(file.size()), 0, &data, &w,
                                     &h, &s, kIntel);
            }),
            0);
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(h, 8u);
  EXPECT_EQ(s, 8u);
  std::free(data);
}

TEST(HostileTiff, ThousandsOfOffsetsToOneOversizedZoneRecordFail) {
  // 3,000 record offsets name one record of 4,000 items; a record has at most six.
  const auto file = Hostile("tiff_corpus", "hostile-zone-offsets.tif");
  ASSERT_EQ(file.size(), 36354u);
  ExpectFullParsesFail(file, kTiffPrivateMissing);
  ExpectImageReadable(file);
}

TEST(HostileTiff, EntriesSharingOneLargeValueExhaustTheBudget) {
  // 20,000 entries name one 100 KB block: 2 GB if each were copied.
  const auto file = Hostile("tiff_corpus", "hostile-shared-values.tif");
  ASSERT_EQ(file.size(), 340070u);
  ExpectFullParsesFail(file, kTiffUnparsable);
  ExpectImageReadable(file);
  // One tag is read on its own, as it stands.
  auto tiff = MakeTiff();
  uint16_t type = 0;
  uint32_t count = 0;
  uint8_t* value = nullptr;
  tiff->GetMultiTiffTagValue(file.data(), static_cast<uint32_t>(file.size()), 0, 2005, &type,
                             &count, &value, kIntel);
  EXPECT_EQ(type, kTiffUndefined);
  EXPECT_EQ(count, 100000u);
  EXPECT_EQ(value[99999], 0xAB);
  std::free(value);
}

TEST(HostileTiff, OneRecordNamedThousandsOfTimesIsReadAndWrittenOnce) {
  const auto file = Hostile("tiff_corpus", "hostile-zone-shared.tif");
  auto tiff = MakeTiff();
  Blob blob;
  blob.assign(file);
  uint16_t type = kTiffAscii;
  tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, 305, &type, 9, "software", kIntel);
  // The rewrite keeps the 3,000 offsets, all naming one record written once (a copy per offset
  // would take some 800 KB).
  EXPECT_LT(blob.size, file.size() + 1024);
  RawTiff raw(blob.bytes());
  const uint32_t dir = raw.Directories().at(0);
  const uint32_t private_at = raw.Entry(dir, kKvxPrivateTag).field;
  ASSERT_EQ(raw.U16(private_at), 1);
  ASSERT_EQ(raw.U16(private_at + 2), kKvxZoneSubTag);
  ASSERT_EQ(raw.U32(private_at + 6), 3000u);
  const uint32_t array = raw.U32(private_at + 10);
  const uint32_t record = raw.U32(array);
  for (uint32_t j = 1; j < 3000; ++j) ASSERT_EQ(raw.U32(array + 4 * j), record);
  EXPECT_EQ(raw.U16(record), 6);
  // And it reads back as it was written.
  Blob again;
  again.assign(blob.bytes());
  type = kTiffAscii;
  tiff->SetMultiTiffTagValue(&again.data, &again.size, 0, 305, &type, 9, "software", kIntel);
  EXPECT_EQ(again.bytes(), blob.bytes());
}

TEST(HostileTiff, GroupFourPageClaimingFourGigapixelsIsRefusedBeforeAllocating) {
  const auto file = Hostile("tiff_corpus", "hostile-g4-huge.tif");
  ASSERT_LE(file.size(), 110u);
  auto tiff = MakeTiff();
  uint8_t* strip = nullptr;
  uint32_t w = 0, h = 0, s = 0;
  tiff->GetTiffImageData(file.data(), static_cast<uint32_t>(file.size()), 0, &strip, &w, &h, &s,
                         kIntel);
  EXPECT_EQ(w, 65535u);
  EXPECT_EQ(h, 65535u);
  ICCITTG4* codec = GetG4();
  uint8_t* pixels = reinterpret_cast<uint8_t*>(1);
  EXPECT_EQ(codec->Decode(strip, s, &pixels, h, w), kG4DecodeSetupFailed);
  EXPECT_EQ(pixels, nullptr);
  codec->Release();
  std::free(strip);
}

// JPEG streams that claim more than the decode limit, and what the fuzzer found: each fails with
// 0 and hands out no DIB.
TEST(HostileJpeg, StreamsClaimingHugeImagesFail) {
  std::vector<std::string> names;
  for (const auto& f :
       std::filesystem::directory_iterator(std::string(KVX_IMAGEUTILS_TESTDATA) + "/jpeg_corpus")) {
    const std::string name = f.path().filename().string();
    if (name.rfind("hostile-", 0) == 0) names.push_back(name);
  }
  ASSERT_GE(names.size(), 2u);
  IImageUtil* iu = GetIU();
  for (const auto& name : names) {
    const auto file = Hostile("jpeg_corpus", name);
    uint8_t* dib = reinterpret_cast<uint8_t*>(1);
    int32_t x = 0, y = 0, size = 0;
    EXPECT_EQ(iu->IU_DecompressJpeg(file.data(), static_cast<int32_t>(file.size()), &dib, &x, &y,
                                    &size),
              0)
        << name;
    EXPECT_EQ(dib, nullptr) << name;
  }
  iu->Release();
}

}  // namespace
}  // namespace kvx
