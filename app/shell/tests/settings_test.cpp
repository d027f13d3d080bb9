#include "app/shell/settings.h"

#include <gtest/gtest.h>

#include "app/shell/ansi.h"
#include "app/shell/cipher.h"
#include "app/shell/mod_registry.h"
#include "app/testing/shell_fixture.h"
#include "platform/win/registry.h"

namespace a_GlobalFunctions {
namespace {

using kj::testing::Hex;
using kj::testing::ShellFixture;
namespace win = platform::win;

class SettingsTest : public ShellFixture {};

TEST_F(SettingsTest, CompanyKeyFollowsTheRootDirectly) {
  EXPECT_EQ(SettingsRoot(), "Software\\KestrunOrvalis\\KJ\\");
  ASSERT_EQ(SaveCompanySetting("AcmeTools", "CheckReader", "KVX DS5100i"), 0);
  auto key = win::RegKey::Open(win::Hive::kCurrentUser, "Software\\KestrunOrvalis\\KJ\\AcmeTools");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key.value.QueryValue("CheckReader").value.data, std::string("KVX DS5100i\0", 12));
  EXPECT_EQ(LookupCheckReader("AcmeTools"), "KVX DS5100i");
}

// Stored bytes: the registry string holds exactly the RC4 bytes of the value's ANSI bytes and
// the closing zero. Expected cipher bytes as in the cipher's own table (independent RC4).
TEST_F(SettingsTest, EncipheredValuesStoreTheCipherBytesAndReadBack) {
  const struct {
    const char* company;
    const char* name;
    std::string value;
    const char* stored_hex;
  } cases[] = {
      {"AcmeToolsWestLtd", "Password", "abpd", "0C90003300"},      // a zero byte inside
      {"AcmeToolsWestLtd", "Username", "pw104", "1D8541679D00"},   // undefined ANSI bytes
      {"AcmeToolsWestLtd", "DefaultBank", "Caf\u00e9 \u20ac5", "2E9316BE898BAA00"},
      {"Books", "QVZ_SecretKey", std::string("\0\u00ff\u20ac\u0081", 8), "6D1B5DB500"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(SaveCompanySetting(c.company, c.name, c.value), 0);
    auto key = win::RegKey::Open(win::Hive::kCurrentUser, SettingsRoot() + c.company);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(Hex(key.value.QueryValue(c.name).value.data), c.stored_hex) << c.name;
    EXPECT_EQ(ReadCompanySetting(c.company, c.name), c.value) << c.name;
    EXPECT_EQ(kj::ToAnsi(ReadStoredSetting(c.company, c.name)),
              kj::ToAnsi(CryptSetting(c.value, c.company)));
  }
  EXPECT_EQ(LookupGatewayPassword("AcmeToolsWestLtd"), "abpd");
  EXPECT_EQ(LookupGatewayUsername("AcmeToolsWestLtd"), "pw104");
  EXPECT_EQ(LookupDefaultBank("AcmeToolsWestLtd"), "Caf\u00e9 \u20ac5");
  EXPECT_EQ(LookupQVZSecretKey("Books"), std::string("\0\u00ff\u20ac\u0081", 8));
}

// The sqlite3 shell reads the hive file on its own: the blob is the cipher bytes and the zero.
TEST_F(SettingsTest, Sqlite3SeesTheCipherBytesInTheHive) {
  ASSERT_EQ(SaveCompanySetting("AcmeToolsWestLtd", "Password", "abpd"), 0);
  const auto out = kj::testing::Sqlite3(root() / "registry" / "current_user.db",
                                        "SELECT hex(data) FROM vals WHERE name = 'Password';");
  if (!out) GTEST_SKIP() << "sqlite3 shell not installed";
  EXPECT_EQ(*out, "0C90003300");
}

TEST_F(SettingsTest, MissingAndEmptyValuesReadEmpty) {
  EXPECT_EQ(LookupGatewayUsername("NeverSetUp"), "");
  ASSERT_EQ(SaveCompanySetting("AcmeTools", "Username", ""), 0);
  EXPECT_EQ(LookupGatewayUsername("AcmeTools"), "");
  EXPECT_EQ(ReadStoredSetting("AcmeTools", "Username"), "");
  EXPECT_EQ(LookupQVZAcctNum("AcmeTools"), "");
  // With an empty company key every enciphered value comes out empty.
  ASSERT_EQ(SaveCompanySetting("", "Password", "secret"), 0);
  EXPECT_EQ(LookupGatewayPassword(""), "");
}

TEST_F(SettingsTest, OnlyTheText1IsOn) {
  const struct {
    const char* stored;
    bool on;
  } cases[] = {{"1", true}, {"0", false}, {"", false}, {"True", false}, {" 1", false},
               {"yes", false}, {"11", false}};
  for (const auto& c : cases) {
    ASSERT_EQ(modRegistry::WriteRegValue("HKCU", SettingsRoot() + "AcmeTools", "LogErrors", "S",
                                         std::string(c.stored)),
              0);
    EXPECT_EQ(LookupLogErrors("AcmeTools"), c.on) << "'" << c.stored << "'";
  }
  EXPECT_FALSE(LookupVerboseLog("AcmeTools"));  // missing
  ASSERT_EQ(SaveCompanyFlag("AcmeTools", "MagtekFlash", true), 0);
  ASSERT_EQ(SaveCompanyFlag("AcmeTools", "Encrypted", false), 0);
  EXPECT_TRUE(LookupMagtekFlash("AcmeTools"));
  EXPECT_FALSE(LookupEncrypted("AcmeTools"));
  EXPECT_EQ(ReadStoredSetting("AcmeTools", "Encrypted"), "0");
}

TEST_F(SettingsTest, MachineKeyIsAnsweredStillEnciphered) {
  ASSERT_EQ(SaveCompanySetting("AcmeTools", "MachineKey", "TOKEN-1234"), 0);
  EXPECT_EQ(LookupMachineKey("AcmeTools"), CryptSetting("TOKEN-1234", "AcmeTools"));
  EXPECT_EQ(CryptSetting(LookupMachineKey("AcmeTools"), "AcmeTools"), "TOKEN-1234");
}

TEST_F(SettingsTest, KindsOfTheSettingsTable) {
  EXPECT_EQ(KindOfSetting("Username"), SettingKind::kEnciphered);
  EXPECT_EQ(KindOfSetting("username"), SettingKind::kEnciphered);
  EXPECT_EQ(KindOfSetting("MerchantType"), SettingKind::kEnciphered);
  EXPECT_EQ(KindOfSetting("FrankChecks"), SettingKind::kFlag);
  EXPECT_EQ(KindOfSetting("LogDir"), SettingKind::kPlain);
  EXPECT_EQ(KindOfSetting("ConnectionType"), SettingKind::kPlain);
  EXPECT_EQ(KindOfSetting("Nothing"), std::nullopt);
}

// Within a ScopedSettingsReads a value is read from the registry once: a change written past
// the program (another copy of it) waits for the scope's end, a save made here is seen at once,
// and a nested scope does not end the outer one's holding.
TEST_F(SettingsTest, ScopedReadsHoldEachValueUntilTheScopeEndsOrASave) {
  const std::string path = SettingsRoot() + "AcmeTools";
  auto write_past = [&](const char* name, const char* text) {
    ASSERT_EQ(modRegistry::WriteRegValue("HKCU", path, name, "S", std::string(text)), 0);
  };
  ASSERT_EQ(SaveCompanySetting("AcmeTools", "CheckReader", "first"), 0);
  ASSERT_EQ(SaveCompanyFlag("AcmeTools", "WriteInvoice", false), 0);
  {
    const ScopedSettingsReads reads;
    EXPECT_EQ(LookupCheckReader("AcmeTools"), "first");
    EXPECT_FALSE(LookupWriteInvoice("AcmeTools"));
    write_past("CheckReader", "second");
    write_past("WriteInvoice", "1");
    {
      const ScopedSettingsReads inner;
      EXPECT_EQ(LookupCheckReader("AcmeTools"), "first");
    }
    EXPECT_EQ(LookupCheckReader("AcmeTools"), "first");
    EXPECT_FALSE(LookupWriteInvoice("AcmeTools"));
    // Another company's value is its own.
    EXPECT_EQ(LookupCheckReader("OtherCo"), "");
    ASSERT_EQ(SaveCompanySetting("AcmeTools", "DefaultBank", "Checking"), 0);
    EXPECT_EQ(LookupCheckReader("AcmeTools"), "second");
    EXPECT_TRUE(LookupWriteInvoice("AcmeTools"));
    EXPECT_EQ(LookupDefaultBank("AcmeTools"), "Checking");
  }
  write_past("CheckReader", "third");
  EXPECT_EQ(LookupCheckReader("AcmeTools"), "third");
}

}  // namespace
}  // namespace a_GlobalFunctions
