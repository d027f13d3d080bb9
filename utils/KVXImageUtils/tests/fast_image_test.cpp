// The older scanners' fast image buffer: a TIFF, then a trailer with an extra directory of tags
// for its first page. The fixture builds such buffers byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include "tiff_fixtures.h"

namespace kvx {
namespace {

using testsupport::Blob;
using testsupport::CodeOf;
using testsupport::MakeTiff;
using testsupport::RawTiff;

struct ExtraEntry {
  uint16_t tag, type;
  uint32_t count;
  std::vector<uint8_t> value;  // blob order; more than four bytes go outside
};

// TIFF bytes, then at X: length, offset of the extra directory (from X), the directory, the
// outside values, and X in the last four bytes.
std::vector<uint8_t> FastImage(const std::vector<uint8_t>& tiff, const std::vector<ExtraEntry>& extra,
                               bool intel, uint32_t stored_length = 0) {
  std::vector<uint8_t> out = tiff;
  auto put16 = [&](std::vector<uint8_t>& v, uint16_t x) {
    if (intel) { v.push_back(x & 0xFF); v.push_back(x >> 8); }
    else { v.push_back(x >> 8); v.push_back(x & 0xFF); }
  };
  auto put32 = [&](std::vector<uint8_t>& v, uint32_t x) {
    if (intel) { put16(v, x & 0xFFFF); put16(v, x >> 16); }
    else { put16(v, x >> 16); put16(v, x & 0xFFFF); }
  };
  const uint32_t x = static_cast<uint32_t>(out.size());
  put32(out, stored_length ? stored_length : x);
  put32(out, 8);
  put16(out, static_cast<uint16_t>(extra.size()));
  uint32_t outside = 8 + 2 + 12 * static_cast<uint32_t>(extra.size()) + 4;
  std::vector<uint8_t> values;
  for (const auto& e : extra) {
    put16(out, e.tag);
    put16(out, e.type);
    put32(out, e.count);
    if (e.value.size() <= 4) {
      std::vector<uint8_t> field = e.value;
      field.resize(4, 0);
      out.insert(out.end(), field.begin(), field.end());
    } else {
      put32(out, outside + static_cast<uint32_t>(values.size()));
      values.insert(values.end(), e.value.begin(), e.value.end());
    }
  }
  put32(out, 0);
  out.insert(out.end(), values.begin(), values.end());
  put32(out, x);
  return out;
}

std::vector<uint8_t> OnePage(int32_t order) {
  auto tiff = MakeTiff();
  TiffPageDescription d = testsupport::EmptyDescription();
  Blob blob;
  EXPECT_EQ(tiff->CreateTiffImage(&d, testsupport::MallocCopy({1, 2, 3, 4, 5, 6}), 6, 3, 16,
                                  &blob.data, &blob.size, order),
            kTiffOk);
  return blob.bytes();
}

TEST(FastImage, TagsThePageHasArePatchedInPlace) {
  for (bool intel : {true, false}) {
    const auto tiff_bytes = OnePage(intel ? 1 : 0);
    // Width 1728 as LONG, compression 4 as SHORT: both already in the page.
    std::vector<uint8_t> width = intel ? std::vector<uint8_t>{0xC0, 0x06, 0, 0} : std::vector<uint8_t>{0, 0, 0x06, 0xC0};
    std::vector<uint8_t> compression = intel ? std::vector<uint8_t>{4, 0} : std::vector<uint8_t>{0, 4};
    Blob buffer;
    buffer.assign(FastImage(tiff_bytes, {{256, kTiffLong, 1, width}, {259, kTiffShort, 1, compression}}, intel));
    const uint32_t total = buffer.size;
    auto tiff = MakeTiff();
    tiff->FastImageToTiff(&buffer.data, &buffer.size);
    EXPECT_EQ(buffer.size, tiff_bytes.size());
    EXPECT_LT(buffer.size, total);
    RawTiff raw(buffer.bytes());
    EXPECT_EQ(raw.Entry(10, 256).field, 1728u);
    EXPECT_EQ(raw.Entry(10, 259).field >> (intel ? 0 : 16), 4u);
    // Nothing else moved.
    std::vector<uint8_t> expected = tiff_bytes;
    std::vector<uint8_t> got = buffer.bytes();
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i) differing += expected[i] != got[i];
    EXPECT_LE(differing, 4u);
    EXPECT_EQ(tiff->CountMultiTiffImages(buffer.data, buffer.size), 1u);
  }
}

// The extra directory may give a tag in another type than the page stores it; the value lands
// in the page's own type, also in Motorola order.
TEST(FastImage, ValuesInAnotherTypeKeepThePagesType) {
  for (bool intel : {true, false}) {
    SCOPED_TRACE(intel);
    const auto tiff_bytes = OnePage(intel ? 1 : 0);
    std::vector<uint8_t> compression =
        intel ? std::vector<uint8_t>{4, 0, 0, 0} : std::vector<uint8_t>{0, 0, 0, 4};
    Blob buffer;
    buffer.assign(FastImage(tiff_bytes, {{259, kTiffLong, 1, compression}}, intel));
    auto tiff = MakeTiff();
    tiff->FastImageToTiff(&buffer.data, &buffer.size);
    EXPECT_EQ(buffer.size, tiff_bytes.size());
    uint16_t type = 0;
    uint32_t count = 0;
    uint8_t* value = nullptr;
    tiff->GetMultiTiffTagValue(buffer.data, buffer.size, 0, 259, &type, &count, &value, intel ? 1 : 0);
    EXPECT_EQ(type, kTiffShort);
    EXPECT_EQ(value[0] | value[1] << 8, 4);
    std::free(value);
  }
}

TEST(FastImage, ALongNewValueRewritesTheTiffWithoutTheTrailer) {
  const auto tiff_bytes = OnePage(1);
  const std::string software = "SCANFW 2.1";
  std::vector<uint8_t> text(software.begin(), software.end());
  text.push_back(0);
  Blob buffer;
  buffer.assign(FastImage(tiff_bytes, {{305, kTiffAscii, static_cast<uint32_t>(text.size()), text}}, true));
  auto tiff = MakeTiff();
  tiff->FastImageToTiff(&buffer.data, &buffer.size);
  RawTiff raw(buffer.bytes());
  auto e = raw.Entry(10, 305);
  EXPECT_EQ(e.count, text.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data + e.field)), software);
  // The rewritten blob ends with the even-padded strip: no trailer left.
  const uint32_t strip = raw.Entry(10, 273).field;
  EXPECT_EQ(buffer.size, strip + 6);
}

TEST(FastImage, DamagedTrailersFail) {
  const auto tiff_bytes = OnePage(1);
  const auto good = FastImage(tiff_bytes, {{256, kTiffLong, 1, {1, 0, 0, 0}}}, true);
  auto with_word = [&](size_t at, uint32_t v) {
    auto b = good;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  const size_t x = tiff_bytes.size();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  } cases[] = {
      {"X beyond the buffer", with_word(good.size() - 4, 0xFFFFFF00), kTiffUnparsable},
      {"X inside the trailer's last word", with_word(good.size() - 4, static_cast<uint32_t>(good.size() - 6)), kTiffUnparsable},
      {"stored length beyond X", with_word(x, static_cast<uint32_t>(x + 100)), kTiffUnparsable},
      {"extra directory beyond the end", with_word(x + 4, 0x7FFFFFFF), kTiffUnparsable},
      {"not a TIFF", std::vector<uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kTiffBadByteOrder},
      {"too short", std::vector<uint8_t>{'I', 'I', 42, 0, 0, 0, 0, 0}, kTiffUnparsable},
      {"bad type rule for a new tag", FastImage(tiff_bytes, {{300, kTiffShort, 3, {1, 0, 2, 0, 3, 0}}}, true), kTiffFastImageFailed},
  };
  for (const auto& c : cases) {
    Blob buffer;
    buffer.assign(c.bytes);
    auto tiff = MakeTiff();
    EXPECT_EQ(CodeOf([&] { tiff->FastImageToTiff(&buffer.data, &buffer.size); }), c.code) << c.what;
  }
}

}  // namespace
}  // namespace kvx
