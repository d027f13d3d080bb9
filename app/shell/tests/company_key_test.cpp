#include "app/shell/company_key.h"

#include <gtest/gtest.h>

namespace kj {
namespace {

TEST(CompanyKeyTest, PathsGiveTheirKey) {
  const struct {
    const char* path;
    const char* name;
    const char* key;
  } cases[] = {
      {"D:\\Books\\Acme Tools-West, Ltd.dat", "Acme Tools-West, Ltd", "AcmeToolsWestLtd"},
      {"/home/books/Acme Tools-West, Ltd.dat", "Acme Tools-West, Ltd", "AcmeToolsWestLtd"},
      {"C:\\a/b\\Mixed: Co & Sons.QBW", "Mixed: Co & Sons", "MixedCoSons"},
      {"", "", ""},
      {"C:\\Books\\.dat", "", ""},       // four characters: empty key
      {"C:\\Books\\a.b", "", ""},        // fewer than four
      {"Plain.dat", "Plain", "Plain"},   // no separator at all
      {"C:\\Bücher\\Café.dat", "Café", "Café"},  // characters, not bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompanyNameFromPath(c.path), c.name) << c.path;
    EXPECT_EQ(CompanyKeyFromPath(c.path), c.key) << c.path;
  }
}

TEST(CompanyKeyTest, StripRemovesEveryListedCharacterAndKeepsTheRest) {
  EXPECT_EQ(StripCompanyKeyCharacters(" a&b,c-d/e\\f:g. h_'"), "abcdefg.h_'");
  EXPECT_EQ(StripCompanyKeyCharacters("&&&"), "");
}

}  // namespace
}  // namespace kj
