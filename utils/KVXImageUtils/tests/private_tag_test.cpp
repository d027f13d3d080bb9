// The maker's private tag 50227: sub-tag layout, the OCR zone records of sub-tag 1001, and that
// the private directory survives rewrites by other operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tiff_fixtures.h"

namespace kvx {
namespace {

using testsupport::Blob;
using testsupport::CodeOf;
using testsupport::MakeTiff;
using testsupport::RawTiff;

void MakePage(IKvxTiff& tiff, Blob& blob, int32_t order) {
  TiffPageDescription d = testsupport::EmptyDescription();
  ASSERT_EQ(tiff.CreateTiffImage(&d, testsupport::MallocCopy({1, 2, 3, 4}), 4, 2, 16, &blob.data,
                                 &blob.size, order),
            kTiffOk);
}

TiffZoneRecord Zone(const char* id, const char* text, uint16_t font = 3, int32_t flags = 0x11) {
  TiffZoneRecord r;
  std::memset(&r, 0, sizeof r);
  r.font_code = font;
  r.result_flags = flags;
  testsupport::Copy(r.zone_id, sizeof r.zone_id, id);
  r.result_length = static_cast<int32_t>(std::strlen(text));
  testsupport::Copy(r.result_text, sizeof r.result_text, text);
  for (int i = 0; i < r.result_length; ++i) r.confidences[i] = static_cast<uint8_t>(90 + i);
  return r;
}

// Where the private directory stands, read from the bytes.
uint32_t PrivateOffset(const RawTiff& raw, uint32_t dir = 10) {
  auto e = raw.Entry(dir, kKvxPrivateTag);
  EXPECT_EQ(e.type, kTiffLong);
  EXPECT_EQ(e.count, 1u);
  return e.field;
}

TEST(PrivateTag, OneZoneRecordIsReferencedDirectly) {
  for (int32_t order : {1, 0}) {
    auto tiff = MakeTiff();
    Blob blob;
    MakePage(*tiff, blob, order);
    TiffZoneRecord zone = Zone("AMOUNT", "1234");
    uint16_t type = kTiffLong;
    tiff->SetMultiTiffKVXTagValue(&blob.data, &blob.size, 0, kKvxZoneSubTag, &type, 1, &zone, order);
    RawTiff raw(blob.bytes());
    const uint32_t v = PrivateOffset(raw);
    ASSERT_EQ(raw.U16(v), 1u);
    EXPECT_EQ(raw.U16(v + 2), kKvxZoneSubTag);
    EXPECT_EQ(raw.U16(v + 4), kTiffLong);
    EXPECT_EQ(raw.U32(v + 6), 1u);
    const uint32_t record = raw.U32(v + 10);
    EXPECT_EQ(record, v + 14);  // the record follows the sub-entries; no offset array
    ASSERT_EQ(raw.U16(record), 6u);
    const uint16_t keys[6] = {8961, 8962, 8963, 8964, 8965, 8966};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(raw.U16(record + 2 + 6 * i), keys[i]);
    EXPECT_EQ(raw.U32(record + 4), 3u);     // font
    EXPECT_EQ(raw.U32(record + 10), 0x11u); // flags
    const uint32_t data = record + 2 + 36;
    EXPECT_EQ(raw.U32(record + 16), data);  // "AMOUNT" and NUL: 7 bytes, padded to 8
    EXPECT_STREQ(reinterpret_cast<const char*>(&raw.bytes()[data]), "AMOUNT");
    EXPECT_EQ(raw.U32(record + 22), 4u);
    EXPECT_EQ(raw.U32(record + 28), data + 8);  // "1234" and NUL: 5, padded to 6
    EXPECT_EQ(raw.U32(record + 34), data + 14);
    EXPECT_EQ(raw.bytes()[data + 14], 90);
    EXPECT_EQ(raw.bytes()[data + 17], 93);
  }
}

TEST(PrivateTag, SeveralRecordsGetAnOffsetArrayAndEmptyResultsKeepTheirItems) {
  auto tiff = MakeTiff();
  Blob blob;
  MakePage(*tiff, blob, 1);
  TiffZoneRecord zones[2] = {Zone("A", "12"), Zone("B", "")};
  uint16_t type = kTiffLong;
  tiff->SetMultiTiffKVXTagValue(&blob.data, &blob.size, 0, kKvxZoneSubTag, &type, 2, zones, 1);
  RawTiff raw(blob.bytes());
  const uint32_t v = PrivateOffset(raw);
  const uint32_t array = raw.U32(v + 10);
  EXPECT_EQ(array, v + 14);
  const uint32_t first = raw.U32(array), second = raw.U32(array + 4);
  EXPECT_EQ(first, array + 8);
  // First record: "A\0" (2), "12\0" (3 -> 4), confidences 2.
  EXPECT_EQ(second, first + 38 + 2 + 4 + 2);
  // Second record, result length 0: one NUL padded to two; confidences point past it.
  EXPECT_EQ(raw.U32(second + 22), 0u);
  const uint32_t result = raw.U32(second + 28);
  EXPECT_EQ(raw.bytes()[result], 0);
  EXPECT_EQ(raw.U32(second + 34), result + 2);
  // Zone records are not handed out, but they survive a rewrite by another operation.
  uint32_t count = 0;
  uint8_t* value = nullptr;
  EXPECT_EQ(CodeOf([&] { tiff->GetMultiTiffKVXTagValue(blob.data, blob.size, 0, kKvxZoneSubTag, &type, &count, &value, 1); }),
            kTiffValueUnreadable);
  uint16_t short_type = kTiffShort;
  const uint16_t pn[2] = {0, 1};
  tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, 297, &short_type, 2, pn, 1);
  RawTiff after(blob.bytes());
  const uint32_t v2 = PrivateOffset(after);
  EXPECT_EQ(v2, v + 12);  // one more directory entry before it
  const uint32_t array2 = after.U32(v2 + 10);
  const char* texts[2][2] = {{"A", "12"}, {"B", ""}};
  for (int i = 0; i < 2; ++i) {
    const uint32_t rec = after.U32(array2 + 4 * i);
    ASSERT_EQ(after.U16(rec), 6u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&after.bytes()[after.U32(rec + 16)]), texts[i][0]);
    EXPECT_STREQ(reinterpret_cast<const char*>(&after.bytes()[after.U32(rec + 28)]), texts[i][1]);
    EXPECT_EQ(after.U32(rec + 22), std::strlen(texts[i][1]));
  }
  EXPECT_EQ(after.bytes()[after.U32(after.U32(array2) + 34) + 1], 91);
}

TEST(PrivateTag, OtherSubTagsAreOrdinaryValues) {
  for (int32_t order : {1, 0}) {
    auto tiff = MakeTiff();
    Blob blob;
    MakePage(*tiff, blob, order);
    uint16_t type = kTiffAscii;
    tiff->SetMultiTiffKVXTagValue(&blob.data, &blob.size, 0, 1003, &type, 7, "SERIAL", order);
    type = kTiffLong;
    const uint32_t counter = 0x01020304;
    tiff->SetMultiTiffKVXTagValue(&blob.data, &blob.size, 0, 1008, &type, 1, &counter, order);
    type = kTiffAscii;
    tiff->SetMultiTiffKVXTagValue(&blob.data, &blob.size, 0, 1002, &type, 3, "OK", order);
    RawTiff raw(blob.bytes());
    const uint32_t v = PrivateOffset(raw);
    ASSERT_EQ(raw.U16(v), 3u);
    EXPECT_EQ(raw.U32(v + 10), v + 2 + 36);  // 1003's text right after the sub-entries
    EXPECT_EQ(raw.U32(v + 12 + 10), counter);
    // The private directory takes 2 + 36 + 8 bytes: 7 text bytes padded to 8.
    const uint32_t strip = raw.Entry(10, 273).field;
    EXPECT_EQ(strip, v + 46);

    uint32_t count = 0;
    uint8_t* value = nullptr;
    tiff->GetMultiTiffKVXTagValue(blob.data, blob.size, 0, 1003, &type, &count, &value, order);
    EXPECT_EQ(type, kTiffAscii);
    EXPECT_EQ(count, 7u);
    EXPECT_STREQ(reinterpret_cast<char*>(value), "SERIAL");
    std::free(value);
    tiff->GetMultiTiffKVXTagValue(blob.data, blob.size, 0, 1008, &type, &count, &value, order);
    uint32_t back;
    std::memcpy(&back, value, 4);
    EXPECT_EQ(back, counter);
    std::free(value);
    // Changing a sub-tag keeps its place.
    type = kTiffAscii;
    tiff->SetMultiTiffKVXTagValue(&blob.data, &blob.size, 0, 1003, &type, 3, "NO", order);
    EXPECT_EQ(RawTiff(blob.bytes()).U16(v + 2), 1003);
    EXPECT_EQ(CodeOf([&] { tiff->GetMultiTiffKVXTagValue(blob.data, blob.size, 0, 1009, &type, &count, &value, order); }),
              kTiffPrivateMissing);
  }
}

TEST(PrivateTag, MissingTagPageAndForeignUse) {
  auto tiff = MakeTiff();
  Blob blob;
  MakePage(*tiff, blob, 1);
  uint16_t type = kTiffAscii;
  uint32_t count;
  uint8_t* value = nullptr;
  EXPECT_EQ(CodeOf([&] { tiff->GetMultiTiffKVXTagValue(blob.data, blob.size, 0, 1002, &type, &count, &value, 1); }),
            kTiffPrivateMissing);
  EXPECT_EQ(CodeOf([&] { tiff->GetMultiTiffKVXTagValue(blob.data, blob.size, 1, 1002, &type, &count, &value, 1); }),
            kTiffNoSuchPage);
  // A page number that does not exist changes nothing.
  const auto before = blob.bytes();
  tiff->SetMultiTiffKVXTagValue(&blob.data, &blob.size, 4, 1002, &type, 3, "OK", 1);
  EXPECT_EQ(blob.bytes(), before);
  // 50227 used by someone else as text is carried as it is and not taken for our directory.
  type = kTiffAscii;
  tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, kKvxPrivateTag, &type, 6, "OTHER", 1);
  tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, 305, &type, 6, "SOFTW", 1);
  EXPECT_EQ(CodeOf([&] { tiff->SetMultiTiffKVXTagValue(&blob.data, &blob.size, 0, 1002, &type, 3, "OK", 1); }),
            kTiffPrivateNotStored);
  tiff->GetMultiTiffTagValue(blob.data, blob.size, 0, kKvxPrivateTag, &type, &count, &value, 1);
  EXPECT_STREQ(reinterpret_cast<char*>(value), "OTHER");
  std::free(value);
  // A zone record whose length does not fit its fields is refused.
  TiffZoneRecord bad = Zone("Z", "1");
  bad.result_length = 71;
  Blob fresh;
  MakePage(*tiff, fresh, 1);
  type = kTiffLong;
  EXPECT_EQ(CodeOf([&] { tiff->SetMultiTiffKVXTagValue(&fresh.data, &fresh.size, 0, kKvxZoneSubTag, &type, 1, &bad, 1); }),
            kTiffPrivateNotStored);
}

// Through the plain tag setter 50227 is only ever a plain value: a single LONG would be read
// back as the private directory's offset (and break every later parse), so it is refused, and
// the private directory is never repointed in place.
TEST(PrivateTag, PlainSetterNeverMakesOrMovesThePrivateDirectory) {
  auto tiff = MakeTiff();
  const uint32_t offset = 12;
  for (bool with_directory : {false, true}) {
    SCOPED_TRACE(with_directory);
    Blob blob;
    MakePage(*tiff, blob, 0);
    uint16_t type = kTiffAscii;
    if (with_directory) tiff->SetMultiTiffKVXTagValue(&blob.data, &blob.size, 0, 1002, &type, 8, "1234567", 0);
    const auto before = blob.bytes();
    type = kTiffLong;
    EXPECT_EQ(CodeOf([&] { tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, kKvxPrivateTag, &type, 1, &offset, 0); }),
              kTiffBadFieldType);
    EXPECT_EQ(blob.bytes(), before);
    type = kTiffAscii;
    tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, 305, &type, 6, "SOFTW", 0);
    uint32_t count = 0;
    uint8_t* value = nullptr;
    if (with_directory) {
      tiff->GetMultiTiffKVXTagValue(blob.data, blob.size, 0, 1002, &type, &count, &value, 0);
      EXPECT_STREQ(reinterpret_cast<char*>(value), "1234567");
      std::free(value);
      value = nullptr;
    }
    // A short text replaces the directory with a plain value that later parses carry.
    type = kTiffAscii;
    tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, kKvxPrivateTag, &type, 4, "abc", 0);
    tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, 305, &type, 7, "SOFTWA", 0);
    tiff->GetMultiTiffTagValue(blob.data, blob.size, 0, kKvxPrivateTag, &type, &count, &value, 0);
    EXPECT_EQ(type, kTiffAscii);
    EXPECT_STREQ(reinterpret_cast<char*>(value), "abc");
    std::free(value);
    EXPECT_EQ(CodeOf([&] { tiff->GetMultiTiffKVXTagValue(blob.data, blob.size, 0, 1002, &type, &count, &value, 0); }),
              kTiffPrivateMissing);
  }
}

TEST(PrivateTag, DamagedPrivateDirectoryFailsTheParse) {
  auto tiff = MakeTiff();
  Blob blob;
  MakePage(*tiff, blob, 1);
  uint16_t type = kTiffAscii;
  tiff->SetMultiTiffKVXTagValue(&blob.data, &blob.size, 0, 1002, &type, 8, "1234567", 1);
  RawTiff raw(blob.bytes());
  const uint32_t v = PrivateOffset(raw);
  blob.data[v] = 0xFF;  // sub-entry count far beyond the blob
  blob.data[v + 1] = 0x7F;
  const uint16_t one = 1;
  type = kTiffShort;
  EXPECT_EQ(CodeOf([&] { tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, 297, &type, 1, &one, 1); }),
            kTiffPrivateMissing);
  uint32_t count;
  uint8_t* value = nullptr;
  EXPECT_EQ(CodeOf([&] { tiff->GetMultiTiffKVXTagValue(blob.data, blob.size, 0, 1002, &type, &count, &value, 1); }),
            kTiffPrivateMissing);
}

}  // namespace
}  // namespace kvx
