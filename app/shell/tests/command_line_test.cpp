#include "app/shell/command_line.h"

#include <gtest/gtest.h>

#include "app/shell/app_error.h"

namespace MainMod {
namespace {

TEST(GetCommandLineValueTest, ValueRunsFromTheKeyToTheNextSlash) {
  using UnattendedBatch::GetCommandLineValue;
  const struct {
    const char* line;
    const char* key;
    const char* value;
  } cases[] = {
      {"/kjfn=Acme /acct=\"Checking\"", "/kjfn=", "Acme "},
      {"/KJFN=Acme", "/kjfn=", "Acme"},                // key in any case
      {"/KjFn=Acme", "/kjfn=", "Acme"},
      {"/kjfn=Ac/me", "/kjfn=", "Ac"},                 // a value ends at a "/"
      {"/acct=\"Bank\"/kjfn=X", "/acct=", "\"Bank\""},
      {"/pref=cc", "/kjfn=", ""},                      // absent key
      {"", "/kjfn=", ""},
      {"/kjfn=", "/kjfn=", ""},
      {"/kjfn=A /kjfn=B", "/kjfn=", "A "},             // the first place counts
      {"/action=Setup", "/action=", "Setup"},          // values keep their case
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetCommandLineValue(c.line, c.key), c.value) << c.line << " key " << c.key;
  }
}

TEST(GetCommandLineValueTest, EmptyOrBlankKeyRaisesInvalidKey) {
  for (const char* key : {"", "   "}) {
    try {
      UnattendedBatch::GetCommandLineValue("/kjfn=x", key);
      FAIL() << "no error for key '" << key << "'";
    } catch (const kj::AppError& e) {
      EXPECT_EQ(e.number(), -2147221504);
      EXPECT_EQ(e.source(), "Invalid key");
      EXPECT_EQ(e.description(), "");
    }
  }
}

TEST(ParseStartCommandTest, SwitchesAreTrimmedAndCleanedAsTheStartUsesThem) {
  const struct {
    const char* line;
    StartCommand expected;
  } cases[] = {
      {"/kjfn=AcmeTools /acct=\"Operating Checking\" /pref=cc",
       {"AcmeTools", "Operating Checking", "cc", ""}},
      {"/kjfn=AcmeTools", {"AcmeTools", "", "", ""}},
      {"/kjfn=AcmeTools /acct=", {"AcmeTools", "", "", ""}},
      {"/kjfn=AcmeTools /acct=\"\"", {"AcmeTools", "", "", ""}},      // two characters
      {"/kjfn=AcmeTools /acct=x", {"AcmeTools", "", "", ""}},         // one character
      {"/KJFN=AcmeTools", {"AcmeTools", "", "", ""}},
      {"/kjfn=Acme/Tools", {"Acme", "", "", ""}},
      {"/action=setup", {"", "", "", "setup"}},
      {"/action=Setup", {"", "", "", "Setup"}},
      {"/kjfn=AcmeTools /action=setup", {"AcmeTools", "", "", "setup"}},
      {"", {"", "", "", ""}},
      // The company value becomes a registry key and a file stem: no separators, no blanks.
      {"/kjfn=..\\..\\etc", {"....etc", "", "", ""}},
      {"/kjfn=Acme Tools-West, Ltd: & Co", {"AcmeToolsWestLtdCo", "", "", ""}},
  };
  for (const auto& c : cases) {
    const StartCommand got = ParseStartCommand(c.line);
    EXPECT_EQ(got.company, c.expected.company) << c.line;
    EXPECT_EQ(got.account, c.expected.account) << c.line;
    EXPECT_EQ(got.preference, c.expected.preference) << c.line;
    EXPECT_EQ(got.action, c.expected.action) << c.line;
  }
}

}  // namespace
}  // namespace MainMod
