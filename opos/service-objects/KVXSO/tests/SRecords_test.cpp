// The firmware file's S-record reader: order, the model its header names, every malformed line
// failing with -6, and the split at a 64 KiB boundary.
#include "KVXSO/SRecords.h"
#include "SRecordText.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace KVXSO {
namespace {

using testing::Hex;
using testing::Record;

TEST(SRecordsTest, DataSortedByAddressAndModelFromTheHeader) {
  struct Case {
    const char* header;
    std::int32_t model;
  };
  for (const Case& c : {Case{"Tarn7 version 3.1.0", 7000}, Case{"KVX ZK7 firmware", 7000},
                        Case{"Tarn12", 12000}, Case{"plain", 5000}}) {
    const std::string text = Record('0', "0000", Hex(c.header)) + Record('3', "00000010", "0102") +
                             Record('3', "00000000", "AABB") + Record('3', "00000010", "0304") +
                             Record('5', "0003", "") + Record('7', "00000000", "");
    auto file = ParseSRecords(text);
    ASSERT_TRUE(file.ok()) << file.status().ToString();
    EXPECT_EQ(file->model, c.model) << c.header;
    ASSERT_EQ(file->data.size(), 3u);
    EXPECT_EQ(file->data[0].address, 0u);
    EXPECT_EQ(file->data[1].text, Record('3', "00000010", "0102"));  // equal addresses keep their order
    EXPECT_EQ(file->data[2].text, Record('3', "00000010", "0304"));
    EXPECT_EQ(file->end, Record('7', "00000000", ""));
    EXPECT_EQ(file->data_size, 3 * (Record('3', "00000010", "0102").size() + 1));
  }
}

TEST(SRecordsTest, EveryMalformedLineFailsWithMinusSix) {
  const std::string good = Record('3', "00000000", "AABB");
  std::string bad_checksum = good;
  bad_checksum[bad_checksum.size() - 3] ^= 1;
  const std::string cases[] = {
      "S30700000000AXBB00\r\n",                       // not hex
      "S30800000000AABB95\r\n",                       // count says more than the line has
      bad_checksum,                                   // checksum
      Record('3', "00000000", std::string(100, 'A')),  // longer than a record line
      Record('3', "0000", ""),                        // data record without its address
      "X30700000000AABB95\r\n",                       // not a record
  };
  for (const std::string& line : cases) {
    auto file = ParseSRecords(good + line);
    ASSERT_FALSE(file.ok()) << line;
    EXPECT_EQ(file.status().code(), kUpdateFailed) << line;
  }
  EXPECT_TRUE(ParseSRecords(good + good).ok());
}

TEST(SRecordsTest, RecordOverA64KiBBoundaryIsSplit) {
  const std::string data = "000102030405060708090A0B0C0D0E0F";
  auto file = ParseSRecords(Record('3', "0000FFF8", data));
  ASSERT_TRUE(file.ok());
  SRecord first = file->data[0];
  std::optional<SRecord> rest = SplitAtBoundary(first);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(first.text, Record('3', "0000FFF8", data.substr(0, 16)));
  EXPECT_EQ(rest->text, Record('3', "00010000", data.substr(16)));
  EXPECT_EQ(rest->address, 0x10000u);
  EXPECT_EQ(rest->byte_count, 13u);
  // Both halves read back as valid records; one inside a block is left alone.
  EXPECT_TRUE(ParseSRecords(first.text + rest->text).ok());
  SRecord inside = ParseSRecords(Record('3', "0000FFF0", data))->data[0];
  EXPECT_FALSE(SplitAtBoundary(inside).has_value());
}

}  // namespace
}  // namespace KVXSO
