// The first-family settings table and the option-byte conversions.
#include "app/checkscanner/scan_settings.h"

#include <gtest/gtest.h>

namespace kj::checkscanner {
namespace {

TEST(PropertiseTableTest, TableKeepsOrderFirstEntryWinsAndMissingNamesReadZero) {
  PropertiseClass table;
  ASSERT_EQ(table.entries().size(), 43u);
  EXPECT_EQ(table.entries().front().first, "ScanFunction");
  EXPECT_EQ(table.entries().back().first, "Nodata Cancel");
  EXPECT_EQ(table.GetValue("Baddata Count"), 255);
  EXPECT_EQ(table.GetValue("Dobule Detect"), 1);
  EXPECT_EQ(table.GetValue("Double Detect"), 0);  // the table's spelling only
  EXPECT_EQ(table.GetValue("front scan"), 0);     // names compare with case
  table.SetValue("Front Save", -1);
  EXPECT_EQ(table.entries()[4], (PropertiseClass::Entry{"Front Save", -1}));
  table.SetValue("Extra", 9);
  EXPECT_EQ(table.entries().back(), (PropertiseClass::Entry{"Extra", 9}));
  table.SetValues({{"A", 1}, {"A", 2}});
  EXPECT_EQ(table.GetValue("A"), 1);
  table.SetValue("A", 5);
  EXPECT_EQ(table.entries(), (std::vector<PropertiseClass::Entry>{{"A", 5}, {"A", 2}}));
}

TEST(PropertiseTableTest, OptionByteConversions) {
  const struct {
    std::uint8_t in, detect, eject, on_off, next;
  } kCases[] = {
      {0, 0, 34, 0, 1}, {1, 1, 36, 1, 2}, {2, 1, 40, 0, 3},   {5, 1, 34, 0, 1},
      {7, 1, 34, 0, 1}, {9, 1, 34, 0, 1}, {255, 1, 34, 0, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(int{c.in});
    EXPECT_EQ(ToDetectFlag(c.in), c.detect);
    EXPECT_EQ(ToEjectType(c.in), c.eject);
    EXPECT_EQ(ToOnOffFlag(c.in), c.on_off);
    EXPECT_EQ(ToNextCheck(c.in), c.next);
  }
}

}  // namespace
}  // namespace kj::checkscanner
