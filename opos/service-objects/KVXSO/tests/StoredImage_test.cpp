// The document data of a stored image's TIFF tags, from TIFF files written here byte by byte.
#include "KVXSO/StoredImage.h"

#include "TiffWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace KVXSO {
namespace {

using testing::Ascii;
using testing::Tiff;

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
  auto tags = ReadStoredImageTags(Tiff({testing::Tag{269, 3, 1, {'A', 'B'}}, Ascii(306, "D")}));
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
