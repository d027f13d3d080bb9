#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "posfc/core/result.h"
#include "posfc/core/tags.h"

namespace posfc::core {
namespace {

// Every name of the committed list, by line, finds its own id: the generated index is complete
// and sorted the way Lookup searches it.
TEST(TagTable, EveryNameLooksUpToItsPositionalId) {
  std::ifstream in(POSFC_TAGS_FILE);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) names.push_back(line);
  ASSERT_EQ(names.size(), 1084u);
  for (std::size_t id = 0; id < names.size(); ++id) {
    EXPECT_EQ(TagNameTable::Lookup(names[id]), static_cast<std::int32_t>(id)) << names[id];
    // The reader looks names up as the parser reports them, in UTF-16.
    const std::u16string wide(names[id].begin(), names[id].end());
    EXPECT_EQ(TagNameTable::Lookup(wide), static_cast<std::int32_t>(id)) << names[id];
    std::string text = "x";
    ASSERT_TRUE(TagNameTable::GetName(static_cast<std::int32_t>(id), text));
    EXPECT_EQ(text, "x" + names[id]);
  }
}

// Ids the core names, including those that stand out of alphabetical order in the list.
TEST(TagTable, NamedIdsAndOutOfOrderIdsStayPositional) {
  struct Case { const char* name; std::int32_t id; };
  const Case cases[] = {
      {"ALU", 0}, {"CustomerQueryRq", 86}, {"CustomerQueryRs", 87}, {"IncludeRetElement", 314},
      {"ListID", 402}, {"MatchNumericCriterion", 413}, {"MatchStringCriterion", 414},
      {"KJPOSXML", 670}, {"KJPOSXMLMsgsRq", 671}, {"KJPOSXMLMsgsRs", 672},
      {"TessaroCompanyFile", 696}, {"ToStoreNumberFilter", 973}, {"defMacro", 1072},
      {"iterator", 1073}, {"iteratorID", 1074}, {"metaData", 1076}, {"onError", 1077},
      {"requestID", 1078}, {"useMacro", 1083},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TagNameTable::Lookup(c.name), c.id) << c.name;
    EXPECT_EQ(TagNameTable::Name(c.id).value_or(""), c.name);
  }
  EXPECT_EQ(tag::KJPOSXML, 670);
  EXPECT_EQ(tag::useMacro, 1083);
}

TEST(TagTable, UnknownNamesAndIdsAreRefused) {
  for (const char* name : {"", "Alu", "alu", "LastTagEntry", "ALU ", "useMacroX"}) {
    EXPECT_EQ(TagNameTable::Lookup(name), -1) << name;
  }
  // Wide names compare in whole units: U+0141 and U+0141's low byte 'A' are different names,
  // and a prefix or an extension of a name is no name.
  for (const char16_t* name : {u"", u"\u0141LU", u"AL\u0155", u"ListI", u"ListIDx", u"listid"}) {
    EXPECT_EQ(TagNameTable::Lookup(std::u16string_view(name)), -1);
  }
  std::string text = "keep";
  EXPECT_FALSE(TagNameTable::GetName(1084, text));
  EXPECT_FALSE(TagNameTable::GetName(-1, text));
  EXPECT_EQ(text, "keep");
}

TEST(StringTable, TextsKeepTheirBlanksAndLineEnds) {
  EXPECT_EQ(StringText(618), "End of ");
  EXPECT_EQ(StringText(610), "%s: required field is missing\r\n");
  EXPECT_EQ(StringText(629), "Cannot create KJPOSXMLRP COM component. ");
  EXPECT_EQ(StringText(656), "Invalid Request.  Could not parse for kjposXML version.");
  EXPECT_EQ(StringText(624), "List is empty \r\n");
  EXPECT_EQ(StringText(100), "kjposFC");
  EXPECT_EQ(StringText(660), "Integer value is out of range.");
  EXPECT_EQ(StringText(601), "");
  EXPECT_EQ(KJPOS_E_NOT_IN_VERSION, static_cast<HRESULT>(0x8004030B));
  EXPECT_EQ(KJPOS_E_NO_SESSION, static_cast<HRESULT>(0x8004040C));
}

}  // namespace
}  // namespace posfc::core
