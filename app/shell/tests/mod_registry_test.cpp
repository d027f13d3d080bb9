#include "app/shell/mod_registry.h"

#include <gtest/gtest.h>

#include "app/testing/shell_fixture.h"
#include "platform/win/registry.h"

namespace modRegistry {
namespace {

using kj::testing::ShellFixture;
namespace win = platform::win;

class ModRegistryTest : public ShellFixture {};

TEST_F(ModRegistryTest, RootNamesWithoutCaseFilesAreIniMode) {
  const auto ini = root() / "settings.ini";
  std::ofstream(ini) << "[a]\n";
  const struct {
    std::string root;
    std::uint32_t hkey;
  } cases[] = {
      {"HKCR", 0x80000000u}, {"HKCU", 0x80000001u}, {"hkcu", 0x80000001u}, {"HkLm", 0x80000002u},
      {"HKU", 0x80000003u},  {"HKCC", 0x80000005u}, {"HKDD", 0x80000006u}, {"HKXX", 0},
      {"", 0},               {ini.string(), 1},     {root().string(), 0},  // a folder is no file
  };
  for (const auto& c : cases) EXPECT_EQ(RootNameToHKey(c.root), c.hkey) << c.root;
}

TEST_F(ModRegistryTest, StringsKeepEveryByteAndAreStoredAsAnsiWithAClosingZero) {
  const std::string text = std::string("a\0b\u00e9\u20ac\u0081", 10);
  ASSERT_EQ(WriteRegValue("HKCU", "Software\\T", "V", "S", text), 0);
  const ReadResult r = ReadRegValue("hkcu", "software\\t", "v", "s", std::string("dflt"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(std::get<std::string>(r.value), text);

  auto key = win::RegKey::Open(win::Hive::kCurrentUser, "Software\\T");
  ASSERT_TRUE(key.ok());
  auto raw = key.value.QueryValue("V");
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw.value.type, win::RegType::kString);
  EXPECT_EQ(raw.value.data, std::string("a\0b\xe9\x80\x81\0", 7));
}

TEST_F(ModRegistryTest, FailedReadsKeepTheDefaultAndGiveTheirCode) {
  ASSERT_EQ(WriteRegValue("HKCU", "Software\\T", "V", "S", std::string("x")), 0);
  const struct {
    const char* root;
    const char* key;
    const char* name;
    std::int32_t code;
  } cases[] = {
      {"HKCU", "Software\\Missing", "V", win::ERROR_FILE_NOT_FOUND},
      {"HKCU", "Software\\T", "Missing", win::ERROR_FILE_NOT_FOUND},
      {"HKXX", "Software\\T", "V", kNotRecognised},
  };
  for (const auto& c : cases) {
    const ReadResult r = ReadRegValue(c.root, c.key, c.name, "S", std::string("dflt"));
    EXPECT_EQ(r.code, c.code) << c.key << " " << c.name;
    EXPECT_EQ(std::get<std::string>(r.value), "dflt");
  }
  EXPECT_EQ(WriteRegValue("HKXX", "Software\\T", "V", "S", std::string("x")), kNotRecognised);
}

TEST_F(ModRegistryTest, BooleansAndNumbers) {
  ASSERT_EQ(WriteRegValue("HKCU", "K", "On", "B", true), 0);
  ASSERT_EQ(WriteRegValue("HKCU", "K", "Off", "b", false), 0);
  ASSERT_EQ(WriteRegValue("HKCU", "K", "N", "D", std::int32_t{-2}), 0);
  EXPECT_EQ(std::get<bool>(ReadRegValue("HKCU", "K", "On", "B", false).value), true);
  EXPECT_EQ(std::get<bool>(ReadRegValue("HKCU", "K", "Off", "B", true).value), false);
  EXPECT_EQ(std::get<std::int32_t>(ReadRegValue("HKCU", "K", "N", "D", std::int32_t{0}).value), -2);

  auto key = win::RegKey::Open(win::Hive::kCurrentUser, "K");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key.value.QueryValue("On").value.data, std::string("\xff\xff"));
  EXPECT_EQ(key.value.QueryValue("N").value.data, std::string("\xfe\xff\xff\xff"));  // sign-extended
  EXPECT_EQ(WriteRegValue("HKCU", "K", "Big", "D", std::int32_t{40000}),
            win::ERROR_INVALID_PARAMETER);
}

TEST_F(ModRegistryTest, OtherTypeTextsReadAndWriteNothing) {
  EXPECT_EQ(WriteRegValue("HKCU", "K", "V", "Q", std::string("x")), 0);
  auto key = win::RegKey::Open(win::Hive::kCurrentUser, "K");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key.value.QueryValue("V").code, win::ERROR_FILE_NOT_FOUND);
  const ReadResult r = ReadRegValue("HKCU", "K", "V", "Q", std::string("dflt"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(std::get<std::string>(r.value), "dflt");
}

TEST_F(ModRegistryTest, IniModeServesStringsOnly) {
  const auto ini = root() / "kj.ini";
  std::ofstream(ini) << "[Other]\r\nName=no\r\n";
  ASSERT_EQ(WriteRegValue(ini.string(), "Main", "Name", "S", std::string("Acme")), 0);
  ASSERT_EQ(WriteRegValue(ini.string(), "main", "NAME", "S", std::string("Acme 2")), 0);
  EXPECT_EQ(std::get<std::string>(ReadRegValue(ini.string(), "MAIN", "name", "S",
                                               std::string()).value),
            "Acme 2");
  EXPECT_EQ(std::get<std::string>(ReadRegValue(ini.string(), "Other", "Name", "S",
                                               std::string()).value),
            "no");
  const ReadResult missing = ReadRegValue(ini.string(), "Main", "Nope", "S", std::string("d"));
  EXPECT_EQ(missing.code, 0);
  EXPECT_EQ(std::get<std::string>(missing.value), "d");
  EXPECT_EQ(WriteRegValue(ini.string(), "Main", "Flag", "B", true), kNotRecognised);
  const ReadResult other = ReadRegValue(ini.string(), "Main", "Name", "D", std::int32_t{7});
  EXPECT_EQ(other.code, 0);
  EXPECT_EQ(std::get<std::int32_t>(other.value), 7);
}

}  // namespace
}  // namespace modRegistry
