// The TIFF object: header checks, the page layout it writes, tag edits, page operations, damaged
// blobs, and appending to a file. Expected layouts are worked out by hand from the check-TIFF
// layout (first directory at 10, values after their directory, strip at the next even offset).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "KvxTiff.h"
#include "test_support.h"
#include "tiff_fixtures.h"

namespace kvx {
namespace {

using testsupport::Blob;
using testsupport::CodeOf;
using testsupport::EmptyDescription;
using testsupport::MakeTiff;
using testsupport::MallocCopy;
using testsupport::RawTiff;

constexpr int32_t kIntel = 1, kMotorola = 0;

// A one-page TIFF of `data` made by CreateTiffImage.
void MakePage(IKvxTiff& tiff, Blob& blob, int32_t order, std::vector<uint8_t> data = {1, 2, 3},
              TiffPageDescription d = EmptyDescription()) {
  ASSERT_EQ(tiff.CreateTiffImage(&d, MallocCopy(data), static_cast<uint32_t>(data.size()), 8, 8,
                                 &blob.data, &blob.size, order),
            kTiffOk);
}

TEST(TiffHeader, ValidateTakesOnlyMatchingMarksAndMagic42) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t code;
    int32_t order;
  } cases[] = {
      {{'I', 'I', 42, 0}, 0, 1},   {{'M', 'M', 0, 42}, 0, 0},
      {{'I', 'M', 42, 0}, kTiffBadByteOrder, -1}, {{'M', 'I', 0, 42}, kTiffBadByteOrder, -1},
      {{'I', 'I', 43, 0}, kTiffBadMagic, -1},     {{'M', 'M', 42, 0}, kTiffBadMagic, -1},
      {{'I', 'I', 42}, kTiffBadByteOrder, -1},    {{'B', 'M', 0, 0}, kTiffBadByteOrder, -1},
  };
  auto tiff = MakeTiff();
  for (const auto& c : cases) {
    int32_t order = -1;
    EXPECT_EQ(CodeOf([&] {
                tiff->ValidateTiffHeader(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &order);
              }),
              c.code);
    if (c.code == 0) {
      EXPECT_EQ(order, c.order);
    }
  }
}

TEST(TiffCreate, EmptyTextsGiveTheFixedEntriesInAscendingOrder) {
  auto tiff = MakeTiff();
  Blob blob;
  std::vector<uint8_t> data(37, 0xA5);
  MakePage(*tiff, blob, kIntel, data);
  RawTiff raw(blob.bytes());
  EXPECT_EQ(raw.U32(4), 10u);
  EXPECT_EQ(raw.U16(8), 0u);  // gap
  ASSERT_EQ(raw.Directories(), std::vector<uint32_t>{10});
  std::vector<uint16_t> tags;
  for (const auto& e : raw.Entries(10)) tags.push_back(e.tag);
  EXPECT_EQ(tags, (std::vector<uint16_t>{254, 256, 257, 258, 259, 262, 266, 270, 272, 273, 274,
                                         277, 278, 279, 282, 283, 284, 296}));
  // Both two-text tags hold just their two NULs, in the value field.
  EXPECT_EQ(raw.Entry(10, 270).count, 2u);
  EXPECT_EQ(raw.Entry(10, 270).field, 0u);
  EXPECT_EQ(raw.Entry(10, 272).count, 2u);
  // Outside values: the two rationals (16 bytes) right after the next-directory offset.
  const uint32_t values = 10 + 2 + 12 * 18 + 4;
  EXPECT_EQ(raw.Entry(10, 282).field, values);
  EXPECT_EQ(raw.Entry(10, 283).field, values + 8);
  EXPECT_EQ(raw.U32(values), 200u);
  EXPECT_EQ(raw.U32(values + 4), 1u);
  EXPECT_EQ(raw.Entry(10, 273).field, values + 16);
  EXPECT_EQ(raw.Entry(10, 279).field, 37u);
  EXPECT_EQ(blob.size, values + 16 + 38);  // strip padded to even
  EXPECT_EQ(std::memcmp(blob.data + values + 16, data.data(), data.size()), 0);
}

TEST(TiffCreate, TextsAndBitsFollowTheDescription) {
  auto tiff = MakeTiff();
  // Bits per sample by colour kind and compression.
  struct Case {
    int32_t kind, compression;
    uint32_t bits_count, bits, samples;
  } cases[] = {{1, 1, 1, 8, 1}, {1, 4, 1, 1, 1}, {2, 1, 1, 8, 1}, {3, 6, 3, 8, 3}};
  for (const auto& c : cases) {
    Blob blob;
    MakePage(*tiff, blob, kMotorola, {9, 9}, EmptyDescription(c.kind, c.compression, 1));
    RawTiff raw(blob.bytes());
    auto bits = raw.Entry(10, 258);
    EXPECT_EQ(bits.count, c.bits_count) << c.kind;
    EXPECT_EQ(c.bits_count == 1 ? raw.U16(10 + 2 + 12 * 3 + 8) : raw.U16(bits.field), c.bits);
    EXPECT_EQ(raw.Entry(10, 277).field >> 16, c.samples);
  }
  // No entry at all for an unknown colour kind.
  Blob none;
  MakePage(*tiff, none, kIntel, {1}, EmptyDescription(7, 1));
  EXPECT_FALSE(RawTiff(none.bytes()).Has(10, 258));

  TiffPageDescription d = EmptyDescription();
  testsupport::Copy(d.make, sizeof d.make, "ABC");
  testsupport::Copy(d.model1, sizeof d.model1, "TX");
  testsupport::Copy(d.model2, sizeof d.model2, "X");
  testsupport::Copy(d.document_name, sizeof d.document_name, "Check 1");
  d.page_name_flag = 1;  // written even though the name is empty
  Blob blob;
  MakePage(*tiff, blob, kMotorola, {1, 2}, d);
  RawTiff raw(blob.bytes());
  auto make = raw.Entry(10, 271);
  EXPECT_EQ(make.count, 4u);
  EXPECT_EQ(std::memcmp(make.field_bytes, "ABC", 4), 0);  // in reading order, in the field
  auto model = raw.Entry(10, 272);
  EXPECT_EQ(model.count, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&raw.bytes()[model.field]), 5),
            std::string("TX\0X\0", 5));
  EXPECT_EQ(raw.Entry(10, 285).count, 1u);
  EXPECT_EQ(raw.Entry(10, 269).count, 8u);
}

TEST(TiffCreate, JpegPagePointsBothOffsetsAtTheStrip) {
  auto tiff = MakeTiff();
  TiffPageDescription d = EmptyDescription(3, 6, 6);
  testsupport::Copy(d.artist, sizeof d.artist, "Teller");
  Blob blob;
  MakePage(*tiff, blob, kIntel, {0xFF, 0xD8, 0xFF, 0xD9}, d);
  RawTiff raw(blob.bytes());
  auto entries = raw.Entries(10);
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[entries.size() - 4].tag, 315);
  EXPECT_EQ(entries[entries.size() - 3].tag, 512);
  EXPECT_EQ(entries[entries.size() - 2].tag, 513);
  EXPECT_EQ(entries[entries.size() - 1].tag, 514);
  EXPECT_EQ(raw.Entry(10, 513).field, raw.Entry(10, 273).field);
  EXPECT_EQ(raw.Entry(10, 514).field, 4u);
  EXPECT_EQ(raw.bytes()[raw.Entry(10, 273).field], 0xFF);
}

TEST(TiffTags, ShortArraysAndTextsSurviveARewriteInBothOrders) {
  for (int32_t order : {kIntel, kMotorola}) {
    auto tiff = MakeTiff();
    Blob blob;
    MakePage(*tiff, blob, order);
    const uint32_t before = blob.size;
    uint16_t type = kTiffShort;
    const uint16_t page_number[2] = {3, 7};
    tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, 297, &type, 2, page_number, order);
    EXPECT_EQ(blob.size, before + 12);  // added after the last entry, the blob rewritten
    RawTiff raw(blob.bytes());
    EXPECT_EQ(raw.Entries(10).back().tag, 297);
    type = kTiffShort;
    const uint16_t three[3] = {0x0102, 0x0304, 0x0506};
    tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, 301, &type, 3, three, order);
    type = kTiffAscii;
    tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, 305, &type, 4, "abc", order);
    // Another rewrite: everything must still read back the same.
    type = kTiffAscii;
    tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, 306, &type, 20, "2026:12:13 08:00:00", order);

    RawTiff again(blob.bytes());
    auto e301 = again.Entry(10, 301);
    const size_t at = e301.field;
    if (order == kMotorola) {
      EXPECT_EQ(std::vector<uint8_t>(again.bytes().begin() + at, again.bytes().begin() + at + 6),
                (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
      EXPECT_EQ(std::memcmp(again.Entry(10, 305).field_bytes, "abc", 4), 0);
    }
    uint16_t got_type = 0;
    uint32_t count = 0;
    uint8_t* value = nullptr;
    tiff->GetMultiTiffTagValue(blob.data, blob.size, 0, 297, &got_type, &count, &value, order);
    EXPECT_EQ(got_type, kTiffShort);
    ASSERT_EQ(count, 2u);
    uint16_t pn[2];
    std::memcpy(pn, value, 4);
    EXPECT_EQ(pn[0], 3);
    EXPECT_EQ(pn[1], 7);
    tiff->FreeBuffer(&value);
    tiff->GetMultiTiffTagValue(blob.data, blob.size, 0, 301, &got_type, &count, &value, order);
    uint16_t back[3];
    std::memcpy(back, value, 6);
    EXPECT_EQ(back[2], 0x0506);
    tiff->FreeBuffer(&value);
    EXPECT_EQ(value, nullptr);
    tiff->FreeBuffer(&value);
  }
}

TEST(TiffTags, AsciiWithoutNulIsTerminatedOnReadAndRewrite) {
  auto tiff = MakeTiff();
  Blob blob;
  MakePage(*tiff, blob, kIntel);
  // Store five characters without a NUL (through the full path), then read them back.
  uint16_t type = kTiffAscii;
  tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, 305, &type, 5, "HELLO", kIntel);
  uint16_t got = 0;
  uint32_t count = 0;
  uint8_t* value = nullptr;
  tiff->GetMultiTiffTagValue(blob.data, blob.size, 0, 305, &got, &count, &value, kIntel);
  EXPECT_EQ(count, 5u);  // the stored count; the text handed out ends with a NUL
  EXPECT_STREQ(reinterpret_cast<char*>(value), "HELLO");
  std::free(value);
  // A rewrite parses it: the NUL joins the value and the count becomes 6.
  type = kTiffShort;
  const uint16_t one = 1;
  tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, 297, &type, 1, &one, kIntel);
  auto e = RawTiff(blob.bytes()).Entry(10, 305);
  EXPECT_EQ(e.count, 6u);
  EXPECT_EQ(blob.data[e.field + 5], 0);

  // A short text in the field without its NUL is handed out with one.
  type = kTiffAscii;
  tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, 306, &type, 4, "WXYZ", kIntel);
  tiff->GetMultiTiffTagValue(blob.data, blob.size, 0, 306, &got, &count, &value, kIntel);
  EXPECT_EQ(count, 4u);
  EXPECT_STREQ(reinterpret_cast<char*>(value), "WXYZ");
  std::free(value);
}

TEST(TiffTags, SetMissingPageAndFieldTypeRules) {
  auto tiff = MakeTiff();
  Blob blob;
  MakePage(*tiff, blob, kIntel);
  const auto before = blob.bytes();
  uint16_t type = kTiffLong;
  const uint32_t v = 5;
  EXPECT_EQ(CodeOf([&] { tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 3, 256, &type, 1, &v, kIntel); }),
            kTiffNoSuchPage);
  type = kTiffAscii;
  EXPECT_EQ(CodeOf([&] { tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 3, 305, &type, 9, "12345678", kIntel); }),
            0);
  EXPECT_EQ(blob.bytes(), before);

  // In-place change of an existing short value: same length, field type kept.
  type = kTiffShort;
  const uint16_t width = 640;
  tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, 256, &type, 1, &width, kIntel);
  EXPECT_EQ(blob.size, before.size());
  EXPECT_EQ(RawTiff(blob.bytes()).Entry(10, 256).type, kTiffLong);
  EXPECT_EQ(RawTiff(blob.bytes()).Entry(10, 256).field, 640u);

  struct Rule {
    uint16_t tag, type;
    bool allowed;
  } rules[] = {{256, kTiffShort, true}, {256, kTiffAscii, false}, {254, kTiffShort, false},
               {297, kTiffLong, false}, {336, kTiffSByte, true}, {282, kTiffLong, false},
               {305, kTiffByte, false}, {260, kTiffShort, false}, {1999, kTiffByte, false},
               {2000, kTiffDouble, true}, {340, kTiffDouble, true}, {100, kTiffShort, false}};
  for (const auto& r : rules) {
    Blob b;
    MakePage(*tiff, b, kIntel);
    uint16_t t = r.type;
    const uint8_t bytes[16] = {1, 0, 0, 0, 1, 0, 0, 0};
    // A value longer than four bytes always takes the full path, where the rules apply.
    const uint32_t element = tiff::ElementSize(r.type);
    const uint32_t count = element == 1 ? 5 : element == 2 ? 3 : element == 4 ? 2 : 1;
    EXPECT_EQ(CodeOf([&] { tiff->SetMultiTiffTagValue(&b.data, &b.size, 0, r.tag, &t, count, bytes, kIntel); }),
              r.allowed ? 0 : kTiffBadFieldType)
        << r.tag << " type " << r.type;
  }
}

// A value patched in place is written in the entry's stored type, in either byte order; a value
// that type cannot hold takes the full path, where the type rules apply.
TEST(TiffTags, InPlaceValuesAreWrittenInTheStoredType) {
  for (int32_t order : {kIntel, kMotorola}) {
    SCOPED_TRACE(order);
    auto tiff = MakeTiff();
    Blob blob;
    MakePage(*tiff, blob, order);
    const uint32_t size = blob.size;
    struct Case {
      uint16_t tag, type;
      uint32_t value;
      uint16_t stored;
    } cases[] = {{259, kTiffLong, 5, kTiffShort},
                 {256, kTiffShort, 640, kTiffLong},
                 {274, kTiffByte, 3, kTiffShort}};
    for (const auto& c : cases) {
      uint16_t type = c.type;
      tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, c.tag, &type, 1, &c.value, order);
      EXPECT_EQ(blob.size, size);
      uint32_t count = 0;
      uint8_t* value = nullptr;
      tiff->GetMultiTiffTagValue(blob.data, blob.size, 0, c.tag, &type, &count, &value, order);
      EXPECT_EQ(type, c.stored) << c.tag;
      uint32_t got = 0;
      std::memcpy(&got, value, tiff::ElementSize(c.stored));
      EXPECT_EQ(got, c.value) << c.tag;
      std::free(value);
    }
    const auto before = blob.bytes();
    uint16_t type = kTiffLong;
    const uint32_t too_big = 70000;
    EXPECT_EQ(CodeOf([&] { tiff->SetMultiTiffTagValue(&blob.data, &blob.size, 0, 259, &type, 1, &too_big, order); }),
              kTiffBadFieldType);
    EXPECT_EQ(blob.bytes(), before);
  }
}

TEST(TiffTags, TagTypesTheSystemUses) {
  auto tiff = MakeTiff();
  struct Case {
    uint16_t tag, sub;
    uint16_t type;
  } cases[] = {{254, 0, 4}, {256, 0, 4}, {273, 0, 4}, {521, 0, 4}, {341, 0, 4}, {258, 0, 3},
               {336, 0, 3}, {531, 0, 3}, {282, 0, 5}, {532, 0, 5}, {270, 0, 2}, {33432, 0, 2},
               {1, 0, 2},   {50227, 1001, 4}, {50227, 1008, 4}, {50227, 1002, 2}, {50227, 1, 2}};
  for (const auto& c : cases) EXPECT_EQ(tiff->GetTiffTagType(c.tag, c.sub), c.type) << c.tag;
}

TEST(TiffTags, MissingTagAndPageOnRead) {
  auto tiff = MakeTiff();
  Blob blob;
  MakePage(*tiff, blob, kMotorola);
  uint16_t type;
  uint32_t count;
  uint8_t* value = nullptr;
  EXPECT_EQ(CodeOf([&] { tiff->GetMultiTiffTagValue(blob.data, blob.size, 0, 305, &type, &count, &value, kMotorola); }),
            kTiffTagMissing);
  EXPECT_EQ(CodeOf([&] { tiff->GetMultiTiffTagValue(blob.data, blob.size, 1, 256, &type, &count, &value, kMotorola); }),
            kTiffNoSuchPage);
  EXPECT_EQ(value, nullptr);
}

TEST(TiffPages, JoinTakeOutReplaceAndDelete) {
  auto tiff = MakeTiff();
  Blob first, second;
  MakePage(*tiff, first, kIntel, {1, 1, 1, 1});
  MakePage(*tiff, second, kIntel, {2, 2});
  tiff->SetMultiTiffImage(&first.data, &first.size, second.data, second.size, kIntel);
  tiff->SetMultiTiffImage(&first.data, &first.size, second.data, second.size, kIntel);
  EXPECT_EQ(tiff->CountMultiTiffImages(first.data, first.size), 3u);
  RawTiff raw(first.bytes());
  auto dirs = raw.Directories();
  ASSERT_EQ(dirs.size(), 3u);
  for (uint32_t d : dirs) EXPECT_EQ(d % 2, 0u);

  uint8_t* data = nullptr;
  uint32_t w = 0, h = 0, size = 0;
  tiff->GetTiffImageData(first.data, first.size, 1, &data, &w, &h, &size, kIntel);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(h, 8u);
  EXPECT_EQ(data[0], 2);

  const std::vector<uint8_t> replacement(9, 7);
  tiff->SetTiffImageData(&first.data, &first.size, 2, replacement.data(), 24, 3, 9, 4, -1, -1, kIntel);
  tiff->GetTiffImageData(first.data, first.size, 2, &data, &w, &h, &size, kIntel);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(w, 24u);
  EXPECT_EQ(h, 3u);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), replacement);
  std::free(data);
  RawTiff replaced(first.bytes());
  auto last = replaced.Directories().back();
  EXPECT_EQ(replaced.Entry(last, 259).field & 0xFFFF, 4u);
  EXPECT_EQ(replaced.Entry(last, 278).field, 3u);

  Blob page;
  tiff->GetMultiTiffImage(first.data, first.size, &page.data, &page.size, 0, kIntel, 0);
  EXPECT_EQ(tiff->CountMultiTiffImages(page.data, page.size), 1u);
  EXPECT_EQ(page.data[page.size - 4], 1);

  tiff->DeleteMultiTiffImage(&first.data, &first.size, 1, kIntel);
  EXPECT_EQ(tiff->CountMultiTiffImages(first.data, first.size), 2u);
  EXPECT_EQ(CodeOf([&] { tiff->DeleteMultiTiffImage(&first.data, &first.size, 2, kIntel); }),
            kTiffNoSuchPage);
  tiff->DeleteMultiTiffImage(&first.data, &first.size, 0, kIntel);
  tiff->DeleteMultiTiffImage(&first.data, &first.size, 0, kIntel);
  EXPECT_EQ(first.bytes(), (std::vector<uint8_t>{'I', 'I', 42, 0, 10, 0, 0, 0, 0, 0}));
}

// One object joining page after page lays out only the new pages after the blob it made last;
// the result must be what a full rewrite of every join gives (a fresh object per join), also
// after a document is joined to itself, after a tag edit in place and after a page is deleted.
TEST(TiffPages, JoiningPageByPageGivesTheFullRewriteOfEveryJoin) {
  for (const int32_t order : {kIntel, kMotorola}) {
    SCOPED_TRACE(order);
    auto joiner = MakeTiff();
    Blob doc, reference;
    MakePage(*joiner, doc, order, {9, 9, 9});
    reference.assign(doc.bytes());
    auto both = [&](auto&& step) {
      step(*joiner, doc);
      auto fresh = MakeTiff();
      step(*fresh, reference);
      ASSERT_EQ(doc.bytes(), reference.bytes());
    };
    for (int page = 0; page < 12; ++page) {
      TiffPageDescription d = EmptyDescription();
      testsupport::Copy(d.description1, sizeof d.description1, std::string(page, 'x'));
      Blob next;
      MakePage(*joiner, next, order, std::vector<uint8_t>(static_cast<size_t>(page * 37 + 1), 5), d);
      both([&](IKvxTiff& t, Blob& b) { t.SetMultiTiffImage(&b.data, &b.size, next.data, next.size, order); });
      if (page == 4) {
        both([&](IKvxTiff& t, Blob& b) { t.SetMultiTiffImage(&b.data, &b.size, b.data, b.size, order); });
      }
      if (page == 6) {
        uint16_t type = kTiffShort;
        const uint16_t value = 3;
        both([&](IKvxTiff& t, Blob& b) {
          t.SetMultiTiffTagValue(&b.data, &b.size, 1, 262, &type, 1, &value, order);
        });
      }
      if (page == 8) {
        both([&](IKvxTiff& t, Blob& b) { t.DeleteMultiTiffImage(&b.data, &b.size, 2, order); });
      }
    }
    EXPECT_EQ(joiner->CountMultiTiffImages(doc.data, doc.size), 18u);
  }
}

// Reading a document page by page walks its chain once in all: the object keeps the directories
// it found. What it keeps must give every page of the blob in hand, in any order, with another
// blob read in between, and after the caller's buffer was filled with another document of the
// same length (the same first and last page, the middle pages of other sizes in another order).
TEST(TiffPages, PagesReadOneByOneInAnyOrderAreThePagesOfTheBlobInHand) {
  auto tiff = MakeTiff();
  const std::vector<std::vector<uint8_t>> strips = {{1}, {2, 2, 2}, {3, 3, 3, 3, 3}, {4, 4}};
  auto document = [&](std::vector<size_t> order) {
    auto out = std::make_unique<Blob>();
    MakePage(*tiff, *out, kIntel, strips[order[0]]);
    for (size_t i = 1; i < order.size(); ++i) {
      Blob page;
      MakePage(*tiff, page, kIntel, strips[order[i]]);
      tiff->SetMultiTiffImage(&out->data, &out->size, page.data, page.size, kIntel);
    }
    return out;
  };
  auto strip_of = [&](const Blob& blob, uint32_t page) {
    uint8_t* data = nullptr;
    uint32_t w, h, size;
    tiff->GetTiffImageData(blob.data, blob.size, page, &data, &w, &h, &size, kIntel);
    std::vector<uint8_t> out(data, data + size);
    std::free(data);
    return out;
  };
  const auto a = document({0, 1, 2, 3}), b = document({0, 2, 1, 3}), other = document({3, 1});
  ASSERT_EQ(a->size, b->size);
  ASSERT_NE(RawTiff(a->bytes()).Directories(), RawTiff(b->bytes()).Directories());
  for (uint32_t page : {0u, 1u, 2u, 3u, 3u, 1u, 0u, 2u}) {
    EXPECT_EQ(strip_of(*a, page), strips[page]) << page;
    EXPECT_EQ(strip_of(*other, 1), strips[1]);
  }
  for (uint32_t page = 0; page < 4; ++page) EXPECT_EQ(strip_of(*a, page), strips[page]);
  uint8_t* data = nullptr;
  uint32_t w, h, size;
  EXPECT_EQ(CodeOf([&] { tiff->GetTiffImageData(a->data, a->size, 4, &data, &w, &h, &size, kIntel); }),
            kTiffNoSuchPage);
  std::memcpy(a->data, b->data, b->size);
  const size_t b_order[] = {0, 2, 1, 3};
  for (uint32_t page : {3u, 2u, 1u, 0u}) EXPECT_EQ(strip_of(*a, page), strips[b_order[page]]) << page;
}

// The drivers free each page's blob and each value with FreeBuffer while they join or read a
// document: the joins still give what a full rewrite gives, and pages read through a chain
// relinked in any order (stepping back and forth) are the pages the links name, also after the
// document itself was freed and another of the same length took its place.
TEST(TiffPages, FreeingPagesAndValuesKeepsJoinsAndReadsExactInAnyChainOrder) {
  auto tiff = MakeTiff();
  Blob doc, reference;
  MakePage(*tiff, doc, kIntel, {0});
  reference.assign(doc.bytes());
  constexpr uint8_t kPages = 10;
  for (uint8_t page = 1; page < kPages; ++page) {
    Blob next;
    MakePage(*tiff, next, kIntel, std::vector<uint8_t>(page, page));
    tiff->SetMultiTiffImage(&doc.data, &doc.size, next.data, next.size, kIntel);
    auto fresh = MakeTiff();
    fresh->SetMultiTiffImage(&reference.data, &reference.size, next.data, next.size, kIntel);
    tiff->FreeBuffer(&next.data);
    uint16_t type;
    uint32_t count;
    uint8_t* value = nullptr;
    tiff->GetMultiTiffTagValue(doc.data, doc.size, page - 1u, 256, &type, &count, &value, kIntel);
    tiff->FreeBuffer(&value);
    ASSERT_EQ(doc.bytes(), reference.bytes()) << int{page};
  }
  RawTiff raw(doc.bytes());
  const auto dirs = raw.Directories();
  ASSERT_EQ(dirs.size(), kPages);
  auto strip_of = [&](uint32_t page) {
    uint8_t* data = nullptr;
    uint32_t w, h, size;
    tiff->GetTiffImageData(doc.data, doc.size, page, &data, &w, &h, &size, kIntel);
    const uint8_t first = data[0];
    tiff->FreeBuffer(&data);
    return first;
  };
  const std::vector<size_t> order = {3, 0, 7, 1, 9, 2, 8, 4, 6, 5};
  auto relink = [&](uint8_t* bytes) {
    auto set = [&](uint32_t at, uint32_t v) { std::memcpy(bytes + at, &v, 4); };
    set(4, dirs[order[0]]);
    for (size_t i = 0; i < order.size(); ++i) {
      const uint32_t dir = dirs[order[i]];
      set(dir + 2 + 12 * raw.U16(dir), i + 1 < order.size() ? dirs[order[i + 1]] : 0);
    }
  };
  relink(doc.data);
  for (uint32_t page : {9u, 0u, 5u, 1u, 8u, 2u, 7u, 3u, 6u, 4u, 9u}) {
    EXPECT_EQ(strip_of(page), order[page]) << page;
  }
  uint8_t* data = nullptr;
  uint32_t w, h, size;
  EXPECT_EQ(CodeOf([&] { tiff->GetTiffImageData(doc.data, doc.size, kPages, &data, &w, &h, &size, kIntel); }),
            kTiffNoSuchPage);
  // Freed, then the same bytes in the original order in a new block (often at the same address).
  std::vector<uint8_t> rising = reference.bytes();
  tiff->FreeBuffer(&doc.data);
  doc.assign(rising);
  for (uint32_t page = 0; page < kPages; ++page) EXPECT_EQ(strip_of(page), page) << page;
}

// Freeing a page's blob or a value leaves the marks on the document alone: a document joined page
// by page is rewritten once and then only appended to, and its pages read in turn walk its chain
// once in all. Freeing the document itself drops them.
TEST(TiffPages, FreeingOtherBuffersKeepsTheDocumentsMarks) {
  auto tiff = MakeTiff();
  auto& object = dynamic_cast<kvx::CKvxTiff&>(*tiff);
  Blob doc;
  MakePage(*tiff, doc, kIntel, {0});
  constexpr uint32_t kPages = 40;
  for (uint32_t page = 1; page < kPages; ++page) {
    Blob next;
    MakePage(*tiff, next, kIntel, {static_cast<uint8_t>(page)});
    tiff->SetMultiTiffImage(&doc.data, &doc.size, next.data, next.size, kIntel);
    tiff->FreeBuffer(&next.data);
  }
  EXPECT_EQ(object.work_done().documents_rewritten, 1u);
  const uint64_t walked_before = object.work_done().directories_walked;
  for (uint32_t page = 0; page < kPages; ++page) {
    uint8_t* data = nullptr;
    uint32_t w, h, size;
    tiff->GetTiffImageData(doc.data, doc.size, page, &data, &w, &h, &size, kIntel);
    EXPECT_EQ(data[0], page);
    tiff->FreeBuffer(&data);
    uint16_t type;
    uint32_t count;
    uint8_t* value = nullptr;
    tiff->GetMultiTiffTagValue(doc.data, doc.size, page, 256, &type, &count, &value, kIntel);
    tiff->FreeBuffer(&value);
  }
  EXPECT_EQ(object.work_done().directories_walked - walked_before, kPages);
  // The document freed and made again: its chain is walked afresh.
  const std::vector<uint8_t> bytes = doc.bytes();
  tiff->FreeBuffer(&doc.data);
  doc.assign(bytes);
  const uint64_t walked_again = object.work_done().directories_walked;
  uint8_t* data = nullptr;
  uint32_t w, h, size;
  tiff->GetTiffImageData(doc.data, doc.size, 3, &data, &w, &h, &size, kIntel);
  EXPECT_EQ(data[0], 3);
  tiff->FreeBuffer(&data);
  EXPECT_EQ(object.work_done().directories_walked - walked_again, 4u);
}

TEST(TiffPages, ReverseOrderCopyLeavesTheObjectInTheOtherOrder) {
  auto tiff = MakeTiff();
  Blob blob;
  MakePage(*tiff, blob, kIntel, {5, 6, 7});
  Blob other;
  tiff->GetMultiTiffImage(blob.data, blob.size, &other.data, &other.size, 0, kIntel, 1);
  ASSERT_EQ(other.data[0], 'M');
  RawTiff raw(other.bytes());
  EXPECT_EQ(raw.Entry(10, 256).field, 8u);
  // The object now reads in Motorola order: the Intel blob's offset 10 reads as 0x0A000000.
  EXPECT_EQ(tiff->CountMultiTiffImages(blob.data, blob.size), 0u);
  int32_t order;
  tiff->ValidateTiffHeader(blob.data, blob.size, &order);
  EXPECT_EQ(tiff->CountMultiTiffImages(blob.data, blob.size), 1u);
}

// Blobs whose numbers point outside them fail with the parse code instead of reading outside.
TEST(TiffDamage, OffsetsAndCountsAreCheckedAgainstTheBlob) {
  auto tiff = MakeTiff();
  Blob good;
  MakePage(*tiff, good, kIntel, {1, 2, 3, 4});
  RawTiff raw(good.bytes());
  const uint32_t strip_entry = 10 + 2 + 12 * 9;  // 273 is the tenth entry
  ASSERT_EQ(raw.U16(strip_entry), 273);
  const uint32_t count_entry = 10 + 2 + 12 * 13;
  ASSERT_EQ(raw.U16(count_entry), 279);
  struct Damage {
    const char* what;
    uint32_t at;
    uint32_t value;
    int32_t code;
    bool strip_readable;  // the strip is still there for the image-only read
  } cases[] = {
      {"first directory beyond the end", 4, 0xFFFFFF00, kTiffUnparsable, false},
      {"entry count beyond the end", 10, 0x0000FFFF, kTiffUnparsable, false},
      {"strip beyond the end", strip_entry + 8, 0x7FFFFFF0, kTiffUnparsable, false},
      {"strip size beyond the end", count_entry + 8, 0x10000000, kTiffUnparsable, false},
      {"two strip counts", count_entry + 4, 2, kTiffUnparsable, false},
      {"rational beyond the end", 10 + 2 + 12 * 14 + 8, 0xFFFFFFF0, kTiffUnparsable, true},
  };
  for (const auto& c : cases) {
    Blob bad;
    bad.assign(good.bytes());
    uint32_t v = c.value;
    std::memcpy(bad.data + c.at, &v, c.at == 10 ? 2 : 4);
    uint16_t type = kTiffAscii;
    EXPECT_EQ(CodeOf([&] { tiff->SetMultiTiffTagValue(&bad.data, &bad.size, 0, 305, &type, 6, "abcde", kIntel); }),
              c.code)
        << c.what;
    uint8_t* data = nullptr;
    uint32_t w, h, s;
    const int32_t image_code =
        CodeOf([&] { tiff->GetTiffImageData(bad.data, bad.size, 0, &data, &w, &h, &s, kIntel); });
    if (c.strip_readable) EXPECT_EQ(image_code, 0) << c.what;
    else EXPECT_NE(image_code, 0) << c.what;
    std::free(data);
    tiff->CountMultiTiffImages(bad.data, bad.size);  // must stay inside the blob
  }
}

TEST(TiffDamage, CyclicChainEnds) {
  auto tiff = MakeTiff();
  Blob a, b;
  MakePage(*tiff, a, kIntel);
  MakePage(*tiff, b, kIntel);
  tiff->SetMultiTiffImage(&a.data, &a.size, b.data, b.size, kIntel);
  RawTiff raw(a.bytes());
  auto dirs = raw.Directories();
  ASSERT_EQ(dirs.size(), 2u);
  // Link the second directory back to the first.
  const uint32_t link = dirs[1] + 2 + 12 * raw.U16(dirs[1]);
  std::memcpy(a.data + link, &dirs[0], 4);
  EXPECT_EQ(tiff->CountMultiTiffImages(a.data, a.size), 2u);
  uint16_t type = kTiffShort;
  const uint16_t one = 1;
  tiff->SetMultiTiffTagValue(&a.data, &a.size, 0, 297, &type, 1, &one, kIntel);
  EXPECT_EQ(tiff->CountMultiTiffImages(a.data, a.size), 2u);
  uint8_t* value = nullptr;
  uint32_t count;
  EXPECT_EQ(CodeOf([&] { tiff->GetMultiTiffTagValue(a.data, a.size, 5, 256, &type, &count, &value, kIntel); }),
            kTiffNoSuchPage);
}

// Directories need not rise along the chain: a chain that steps back is followed until it comes
// back to a directory it has met, wherever that is.
TEST(TiffDamage, ChainsThatStepBackAreFollowedUntilTheyRepeat) {
  auto tiff = MakeTiff();
  Blob a, b, c;
  MakePage(*tiff, a, kIntel);
  MakePage(*tiff, b, kIntel, {4, 5, 6});
  MakePage(*tiff, c, kIntel, {7, 8, 9});
  tiff->SetMultiTiffImage(&a.data, &a.size, b.data, b.size, kIntel);
  tiff->SetMultiTiffImage(&a.data, &a.size, c.data, c.size, kIntel);
  RawTiff raw(a.bytes());
  const auto dirs = raw.Directories();
  ASSERT_EQ(dirs.size(), 3u);
  auto link_of = [&](uint32_t dir) { return dir + 2 + 12 * raw.U16(dir); };
  auto set = [&](uint32_t at, uint32_t v) { std::memcpy(a.data + at, &v, 4); };
  auto strip_of = [&](uint32_t page) {
    uint8_t* data = nullptr;
    uint32_t w, h, size;
    tiff->GetTiffImageData(a.data, a.size, page, &data, &w, &h, &size, kIntel);
    const uint8_t first = data[0];
    std::free(data);
    return first;
  };
  // Third, second, first: every step goes back.
  set(4, dirs[2]);
  set(link_of(dirs[2]), dirs[1]);
  set(link_of(dirs[1]), dirs[0]);
  set(link_of(dirs[0]), 0);
  EXPECT_EQ(tiff->CountMultiTiffImages(a.data, a.size), 3u);
  EXPECT_EQ(strip_of(0), 7);
  EXPECT_EQ(strip_of(2), 1);
  // First, third, second, then back to the third: three pages.
  set(4, dirs[0]);
  set(link_of(dirs[0]), dirs[2]);
  set(link_of(dirs[2]), dirs[1]);
  set(link_of(dirs[1]), dirs[2]);
  EXPECT_EQ(tiff->CountMultiTiffImages(a.data, a.size), 3u);
  EXPECT_EQ(strip_of(2), 4);
  uint8_t* data = nullptr;
  uint32_t w, h, size;
  EXPECT_EQ(CodeOf([&] { tiff->GetTiffImageData(a.data, a.size, 3, &data, &w, &h, &size, kIntel); }),
            kTiffNoSuchPage);
  std::free(data);
  uint16_t type = kTiffAscii;
  tiff->SetMultiTiffTagValue(&a.data, &a.size, 0, 305, &type, 6, "SOFTW", kIntel);
  EXPECT_EQ(RawTiff(a.bytes()).Directories().size(), 3u);
}

class TiffAppend : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
};

TEST_F(TiffAppend, OddFileGetsAPadByteAndLinksItsLastDirectory) {
  auto tiff = MakeTiff();
  Blob first;
  MakePage(*tiff, first, kIntel, {1, 2, 3});
  std::vector<uint8_t> file_bytes = first.bytes();
  file_bytes.push_back(0xEE);  // odd size
  const std::string path = dir_.file("odd.tif");
  testsupport::WriteFile(path, file_bytes);
  const uint32_t s = static_cast<uint32_t>(file_bytes.size());
  ASSERT_EQ(s % 2, 1u);

  Blob page;
  MakePage(*tiff, page, kIntel, {4, 5, 6, 7});
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  tiff->AppendTiffImageToFile(&page.data, &page.size, fd, s);
  ASSERT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(s + 1));
  ASSERT_EQ(::write(fd, page.data, page.size), static_cast<ssize_t>(page.size));
  ::close(fd);

  RawTiff raw(testsupport::ReadFile(path));
  auto dirs = raw.Directories();
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[1], s + 11);
  EXPECT_EQ(raw.bytes()[s], 0);
  auto strip = raw.Entry(dirs[1], 273).field;
  EXPECT_EQ(raw.bytes()[strip], 4);
  EXPECT_EQ(tiff->CountMultiTiffImages(raw.bytes().data(), static_cast<uint32_t>(raw.bytes().size())), 2u);
}

// An object that appended last starts at the link it wrote only while the file is as it left
// it; pages appended by another writer in between are walked over.
TEST_F(TiffAppend, AppendsByAnotherWriterAreFollowed) {
  auto mine = MakeTiff();
  auto other = MakeTiff();
  const std::string path = dir_.file("shared.tif");
  Blob first;
  MakePage(*mine, first, kIntel, {0});
  testsupport::WriteFile(path, first.bytes());
  auto append = [&](IKvxTiff& tiff, uint8_t marker) {
    Blob page;
    MakePage(tiff, page, kIntel, {marker, marker});
    const auto size = static_cast<uint32_t>(std::filesystem::file_size(path));
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    tiff.AppendTiffImageToFile(&page.data, &page.size, fd, size);
    ASSERT_GE(::lseek(fd, 0, SEEK_END), 0);
    ASSERT_EQ(::write(fd, page.data, page.size), static_cast<ssize_t>(page.size));
    ::close(fd);
  };
  append(*mine, 1);
  append(*mine, 2);
  append(*other, 3);
  append(*mine, 4);
  // Rewritten with the same size: the link the object remembers no longer holds 0.
  {
    std::vector<uint8_t> bytes = testsupport::ReadFile(path);
    RawTiff raw(bytes);
    auto dirs = raw.Directories();
    const uint32_t last_link = dirs.back() + 2 + 12 * raw.U16(dirs.back());
    const uint32_t second_link = dirs[1] + 2 + 12 * raw.U16(dirs[1]);
    // Cut the chain after page 1 and point the old last link at page 2.
    std::memcpy(&bytes[last_link], &dirs[2], 4);
    const uint32_t zero = 0;
    std::memcpy(&bytes[second_link], &zero, 4);
    testsupport::WriteFile(path, bytes);
  }
  append(*mine, 5);
  RawTiff raw(testsupport::ReadFile(path));
  auto dirs = raw.Directories();
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(raw.bytes()[raw.Entry(dirs[2], 273).field], 5);
}

// A cold append reads each directory once; a directory too large for that one read is still
// followed, and a chain that comes back on itself is refused with the file left alone.
TEST_F(TiffAppend, ColdAppendFollowsLargeDirectoriesAndRefusesLoops) {
  auto tiff = MakeTiff();
  Blob doc, second;
  MakePage(*tiff, doc, kIntel, {1, 2, 3});
  for (uint16_t tag = 40000; tag < 40050; ++tag) {
    uint16_t type = kTiffShort;
    tiff->SetMultiTiffTagValue(&doc.data, &doc.size, 0, tag, &type, 1, &tag, kIntel);
  }
  MakePage(*tiff, second, kIntel, {4});
  tiff->SetMultiTiffImage(&doc.data, &doc.size, second.data, second.size, kIntel);
  const std::string path = dir_.file("large.tif");
  testsupport::WriteFile(path, doc.bytes());
  auto cold_append = [&](uint8_t marker) {
    auto fresh = MakeTiff();
    Blob page;
    MakePage(*fresh, page, kIntel, {marker});
    const auto size = static_cast<uint32_t>(std::filesystem::file_size(path));
    int fd = ::open(path.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    const int32_t code = CodeOf([&] { fresh->AppendTiffImageToFile(&page.data, &page.size, fd, size); });
    if (code == 0) {
      EXPECT_EQ(::pwrite(fd, page.data, page.size, size + (size & 1)), static_cast<ssize_t>(page.size));
    }
    ::close(fd);
    return code;
  };
  EXPECT_EQ(cold_append(5), 0);
  std::vector<uint8_t> bytes = testsupport::ReadFile(path);
  RawTiff raw(bytes);
  auto dirs = raw.Directories();
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_GT(2 + 12 * raw.U16(dirs[0]), 512);
  EXPECT_EQ(raw.bytes()[raw.Entry(dirs[2], 273).field], 5);

  const uint32_t last_link = dirs[2] + 2 + 12 * raw.U16(dirs[2]);
  std::memcpy(&bytes[last_link], &dirs[0], 4);
  testsupport::WriteFile(path, bytes);
  EXPECT_EQ(cold_append(6), kTiffBadByteOrder);
  EXPECT_EQ(testsupport::ReadFile(path), bytes);
}

TEST_F(TiffAppend, MismatchedOrderOrBrokenChainLeavesTheFileAlone) {
  auto tiff = MakeTiff();
  Blob first, page;
  MakePage(*tiff, first, kMotorola);
  MakePage(*tiff, page, kIntel);
  const std::string path = dir_.file("mm.tif");
  testsupport::WriteFile(path, first.bytes());
  int fd = ::open(path.c_str(), O_RDWR);
  EXPECT_EQ(CodeOf([&] { tiff->AppendTiffImageToFile(&page.data, &page.size, fd, first.size); }),
            kTiffBadByteOrder);
  ::close(fd);
  EXPECT_EQ(testsupport::ReadFile(path), first.bytes());

  std::vector<uint8_t> broken = first.bytes();
  broken[7] = 0xF0;  // first directory far beyond the end (Motorola: low byte last)
  testsupport::WriteFile(path, broken);
  fd = ::open(path.c_str(), O_RDWR);
  EXPECT_EQ(CodeOf([&] { tiff->AppendTiffImageToFile(&page.data, &page.size, fd, first.size); }),
            kTiffBadByteOrder);
  ::close(fd);
}

}  // namespace
}  // namespace kvx
