// The document data of a stored image's TIFF tags, from TIFF files written here byte by byte.
#include "KVXSO/StoredImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace KVXSO {
namespace {

struct Tag {
  std::uint16_t id, type;
  std::uint32_t count;
  std::vector<std::uint8_t> value;
};

void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
Tag Ascii(std::uint16_t id, const std::string& text) {
  std::vector<std::uint8_t> v(text.begin(), text.end());
  v.push_back(0);
  return {id, 2, static_cast<std::uint32_t>(v.size()), v};
}

// A little-endian TIFF of one page: header, one directory with `tags` (values of more than four
// bytes after it), no image data.
std::vector<std::uint8_t> Tiff(const std::vector<Tag>& tags) {
  std::vector<std::uint8_t> b = {'I', 'I', 42, 0};
  Put32(b, 8);
  const std::uint32_t values_at = 8 + 2 + 12 * static_cast<std::uint32_t>(tags.size()) + 4;
  std::vector<std::uint8_t> values;
  Put16(b, static_cast<std::uint16_t>(tags.size()));
  for (const Tag& t : tags) {
    Put16(b, t.id);
    Put16(b, t.type);
    Put32(b, t.count);
    if (t.value.size() <= 4) {
      std::vector<std::uint8_t> inline_value = t.value;
      inline_value.resize(4, 0);
      b.insert(b.end(), inline_value.begin(), inline_value.end());
    } else {
      Put32(b, values_at + static_cast<std::uint32_t>(values.size()));
      values.insert(values.end(), t.value.begin(), t.value.end());
      if (values.size() % 2 != 0) values.push_back(0);
    }
  }
  Put32(b, 0);
  b.insert(b.end(), values.begin(), values.end());
  return b;
}

TEST(StoredImageTest, TagsGiveIrnCodeLineAndDateCutToTheirFields) {
  const std::string long_irn(40, '7');
  auto tags = ReadStoredImageTags(Tiff({Ascii(269, long_irn),
                                        Ascii(270, "T021000021T 123456789O 0101"),
                                        Ascii(306, "2026:12:14 12:00:00")}));
  ASSERT_TRUE(tags.ok()) << tags.status().ToString();
  EXPECT_EQ(tags->irn, std::string(25, '7'));
  EXPECT_EQ(tags->code_line, "T021000021T 123456789O 0101");
  EXPECT_EQ(tags->date_time, "2026:12:14 12:00:00");
}

// A numeric tag is copied for its type's size only as far as its value reaches; a missing tag is
// empty; a blob that is not TIFF fails.
TEST(StoredImageTest, NumericMissingAndDamagedTags) {
  auto tags = ReadStoredImageTags(Tiff({{269, 3, 1, {'A', 'B'}}, Ascii(306, "D")}));
  ASSERT_TRUE(tags.ok());
  EXPECT_EQ(tags->irn, "AB");
  EXPECT_EQ(tags->code_line, "");
  EXPECT_EQ(tags->date_time, "D");

  // A text whose offset runs past the end of the blob is left empty.
  std::vector<std::uint8_t> damaged = Tiff({Ascii(270, "T021000021T 123456789O")});
  damaged.resize(damaged.size() - 10);
  tags = ReadStoredImageTags(damaged);
  ASSERT_TRUE(tags.ok());
  EXPECT_EQ(tags->code_line, "");

  EXPECT_FALSE(ReadStoredImageTags(std::vector<std::uint8_t>{'G', 'I', 'F', '8'}).ok());
  EXPECT_FALSE(ReadStoredImageTags({}).ok());
}

}  // namespace
}  // namespace KVXSO
