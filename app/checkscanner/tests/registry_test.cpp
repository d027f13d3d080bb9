// The registry toolkit and the scanner maker's settings over a fresh registry of the test's own.
#include "app/checkscanner/registry.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win/known_folders.h"
#include "platform/win/registry.h"

namespace kj::checkscanner {
namespace {

namespace win = platform::win;
constexpr const char* kMakerKey = "SOFTWARE\\KVX Corporation\\KJ_ZiraviRirov";

class RegistryTest : public ::testing::Test {
 protected:
  win::RegKey Make(const char* path) {
    win::RegResult<win::RegKey> key = win::RegKey::Create(win::Hive::kLocalMachine, path);
    EXPECT_TRUE(key.ok());
    return std::move(key.value);
  }
  win::ScopedTempDataRoot root_;
};

TEST_F(RegistryTest, ValuesAreFoundWithoutCaseAndMissingOnesGiveTheDefault) {
  win::RegKey key = Make("SOFTWARE\\Maker");
  ASSERT_EQ(key.SetString("UpdateTerminalModel", "DS5100"), 0);
  ASSERT_EQ(key.SetValue("Big", win::RegType::kBinary, std::string(2001, 'x')), 0);
  ASSERT_EQ(key.SetString("Behind", "never seen"), 0);
  ASSERT_EQ(key.SetDword("Count", 7), 0);
  Registry registry;
  ASSERT_TRUE(registry.RegOpen(RootKey::kLocalMachine, "SOFTWARE\\Maker", false).ok());
  EXPECT_EQ(registry.GetValueString("updateterminalmodel", "d").value(), "DS5100");
  EXPECT_EQ(registry.GetValueString("Absent", "d").value(), "d");
  // A value with more than 2000 bytes of data ends the search.
  EXPECT_EQ(registry.GetValueString("Behind", "d").value(), "d");
  EXPECT_EQ(registry.GetValueNumber("COUNT", -1).value(), -1);  // behind it as well
  EXPECT_TRUE(registry.RegClose().ok());
}

TEST_F(RegistryTest, WritesAndReadsBack) {
  Registry registry;
  // A missing key with create: made, and open for writing.
  ASSERT_TRUE(registry.RegOpen(RootKey::kLocalMachine, "SOFTWARE\\New", true).ok());
  ASSERT_TRUE(registry.SetValueString("Empty", "").ok());
  ASSERT_TRUE(registry.SetValueString("Text", "abc").ok());
  ASSERT_TRUE(registry.SetValueNumber("Number", -2).ok());
  EXPECT_EQ(registry.GetValueNumber("number", 0).value(), -2);
  EXPECT_EQ(registry.GetValueString("text", "").value(), "abc");
  ASSERT_EQ(*registry.EnumValue(0), "Empty");
  EXPECT_FALSE(registry.EnumValue(3).has_value());
  ASSERT_TRUE(registry.RegClose().ok());
  win::RegResult<win::RegValue> empty =
      win::RegKey::ReadValue(win::Hive::kLocalMachine, "SOFTWARE\\New", "Empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value.type, win::RegType::kString);
  EXPECT_EQ(empty.value.data, std::string("\0", 1));
  EXPECT_EQ(win::RegKey::ReadValue(win::Hive::kLocalMachine, "SOFTWARE\\New", "Text").value.data,
            "abc");  // no closing NUL
  ASSERT_TRUE(registry.RegOpen(RootKey::kLocalMachine, "SOFTWARE", false).ok());
  EXPECT_EQ(*registry.EnumKey(0).value(), "New");
  EXPECT_FALSE(registry.EnumKey(1).value().has_value());
  EXPECT_TRUE(registry.DeleteKey("New").ok());
  const kj::base::Status again = registry.DeleteKey("New");
  EXPECT_EQ(again.code(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(again.source(), "Registry.DeleteKey(New): Registry");
  EXPECT_EQ(again.description(), "Error deleting Key [New]");
}

// A key opened to read is not open for writing.
TEST_F(RegistryTest, ReadsOpenTheKeyReadOnly) {
  Make("SOFTWARE\\Maker");
  Registry registry;
  ASSERT_TRUE(registry.RegOpen(RootKey::kLocalMachine, "SOFTWARE\\Maker", false).ok());
  EXPECT_EQ(registry.access(), 0x19u);
  const kj::base::Status write = registry.SetValueString("X", "y");
  EXPECT_EQ(write.code(), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(write.source(), "Registry.SetValueString(X, y): Registry");
  EXPECT_EQ(write.description(), "Error setting String");
  ASSERT_TRUE(
      registry.RegOpen(RootKey::kLocalMachine, "SOFTWARE\\Maker", false, KeyAccess::kWrite).ok());
  EXPECT_TRUE(registry.SetValueString("X", "y").ok());
}

// The earlier key is closed before another is opened: a failed reopen leaves no key to read
// the wrong values from.
TEST_F(RegistryTest, AFailedReopenLeavesNoEarlierKeyInUse) {
  ASSERT_EQ(Make("SOFTWARE\\First").SetString("Name", "first key"), 0);
  Registry registry;
  ASSERT_TRUE(registry.RegOpen(RootKey::kLocalMachine, "SOFTWARE\\First", false).ok());
  const kj::base::Status reopen =
      registry.RegOpen(RootKey::kLocalMachine, "SOFTWARE\\Second", false);
  EXPECT_EQ(reopen.code(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reopen.source(), "Registry.RegOpen(-2147483646, SOFTWARE\\Second, False): Registry");
  EXPECT_EQ(reopen.description(), "Error opening Key");
  EXPECT_FALSE(registry.is_open());
  EXPECT_EQ(registry.GetValueString("Name", "none").value(), "none");
  EXPECT_EQ(registry.RegClose().description(), "Error closing Key");
}

// A failure carries the labels of every operation it crossed, outermost first.
TEST_F(RegistryTest, ErrorsCarryTheLabelsTheyCrossed) {
  Registry registry;
  const std::string too_long(300, 'k');
  const kj::base::Status created = registry.RegOpen(RootKey::kCurrentUser, too_long, true);
  ASSERT_FALSE(created.ok());
  EXPECT_NE(created.code(), 0);
  EXPECT_EQ(created.source(), "Registry.RegOpen(-2147483647, " + too_long +
                                  ", True): Registry.CreateKey(-2147483647, " + too_long +
                                  "): Registry");
  EXPECT_EQ(created.description(), "Error creating key.");

  ASSERT_EQ(Make("SOFTWARE\\Odd").SetValue("Full", win::RegType::kString, std::string(1000, 'a')),
            0);
  ASSERT_EQ(Make("SOFTWARE\\Odd").SetValue("Long", win::RegType::kString, std::string(1001, 'a')),
            0);
  ASSERT_EQ(Make("SOFTWARE\\Odd").SetValue("Wide", win::RegType::kBinary, "12345"), 0);
  ASSERT_TRUE(registry.RegOpen(RootKey::kLocalMachine, "SOFTWARE\\Odd", false).ok());
  // 1000 bytes without an end: the text cannot be taken.
  const auto full = registry.GetValueString("full", "d");
  EXPECT_EQ(full.status().code(), 5);
  EXPECT_EQ(full.status().source(),
            "Registry.GetValueString(full, d): ReqQueryString(Full, d): Registry");
  const auto too_much = registry.GetValueString("Long", "d");
  EXPECT_EQ(too_much.status().code(), win::ERROR_MORE_DATA);
  EXPECT_EQ(too_much.status().description(), "Error getting string");
  const auto wide = registry.GetValueNumber("Wide", 3);
  EXPECT_EQ(wide.status().code(), win::ERROR_MORE_DATA);
  EXPECT_EQ(wide.status().source(),
            "Registry.GetValueNumber(Wide, 3): ReqQueryNumber(Wide, 3): Registry");
  EXPECT_EQ(wide.status().description(), "Error getting number");
}

TEST_F(RegistryTest, MakerSettingsAreReadWithoutCaseAndTheBlankBeforeThePhoneName) {
  win::RegKey key = Make(kMakerKey);
  ASSERT_EQ(key.SetString("updateterminalmodel", "KVX-DS5100i"), 0);
  ASSERT_EQ(key.SetString("UpdateTerminalID", "STORE7"), 0);
  ASSERT_EQ(key.SetString("UpdatePhonenumber", "5550000"), 0);  // without the blank: not it
  const UsrOptions read = ReadUsrOptions();
  ASSERT_TRUE(read.status.ok()) << read.status.ToString();
  EXPECT_EQ(read.settings.terminal_model, "KVX-DS5100i");
  EXPECT_EQ(read.settings.terminal_id, "STORE7");
  EXPECT_EQ(read.settings.application_id, "RCP");
  EXPECT_EQ(read.settings.phone_number, UpdateSettings().phone_number);
  ASSERT_EQ(key.SetString(" UpdatePhonenumber", "5551234"), 0);
  EXPECT_EQ(ReadUsrOptions().settings.phone_number, "5551234");
}

// A machine without the maker's key: the defaults, nothing to report, and the key is not made
// (a user without rights to the local machine could not make it).
TEST_F(RegistryTest, MakerSettingsWithoutTheKeyAreTheDefaultsAndTheKeyIsNotMade) {
  const UsrOptions read = ReadUsrOptions();
  EXPECT_TRUE(read.status.ok()) << read.status.ToString();
  EXPECT_EQ(read.settings.terminal_model, "KVX-DS4100");
  EXPECT_EQ(read.settings.terminal_id, "EVERYONE");
  EXPECT_EQ(read.settings.application_id, "RCP");
  EXPECT_EQ(win::RegKey::Open(win::Hive::kLocalMachine, kMakerKey).code, win::ERROR_FILE_NOT_FOUND);
}

// A value that cannot be read is reported with its labels; the settings stay usable defaults.
TEST_F(RegistryTest, AnUnreadableMakerSettingIsReportedAndTheDefaultsStay) {
  win::RegKey key = Make(kMakerKey);
  ASSERT_EQ(key.SetString("UpdateTerminalModel", "KVX-DS5100i"), 0);
  ASSERT_EQ(key.SetValue("UpdateTerminalID", win::RegType::kString, std::string(1200, 'x')), 0);
  const UsrOptions read = ReadUsrOptions();
  EXPECT_EQ(read.status.code(), win::ERROR_MORE_DATA);
  EXPECT_EQ(read.status.source(),
            "ReadUsrOptions: Registry.GetValueString(UpdateTerminalID, EVERYONE): "
            "ReqQueryString(UpdateTerminalID, EVERYONE): Registry");
  EXPECT_EQ(read.settings.terminal_model, "KVX-DS4100");
  EXPECT_EQ(read.settings.terminal_id, "EVERYONE");
}

TEST_F(RegistryTest, AppPathEndsWithOneSeparator) {
  const std::string path = AppPathWithSlash();
  EXPECT_EQ(path, win::KnownFolderPath(win::KnownFolder::kProgram).string() + "/");
}

}  // namespace
}  // namespace kj::checkscanner
