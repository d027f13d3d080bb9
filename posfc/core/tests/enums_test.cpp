#include <string>

#include <gtest/gtest.h>

#include "posfc/core/values.h"

namespace posfc::core {
namespace {

using platform::com::S_OK;

// Every word of every table maps to its position and back, through the value class as well.
TEST(EnumTables, EveryWordBothWays) {
  for (std::size_t t = 0; t < kEnumTables.size(); ++t) {
    auto id = static_cast<EnumId>(t);
    const auto& words = kEnumTables[t].words;
    ASSERT_FALSE(words.empty()) << kEnumTables[t].name;
    for (std::size_t i = 0; i < words.size(); ++i) {
      auto v = static_cast<std::int32_t>(i);
      EXPECT_EQ(EnumNameTable::ValueToName(id, v).value_or("?"), words[i]);
      // The first equal word decides; no table repeats a word, so that is its own position.
      EXPECT_EQ(EnumNameTable::NameToValue(id, words[i]).value_or(-1), v) << words[i];
      CKJENType e(id);
      ASSERT_EQ(e.SetValue(v), S_OK);
      std::string text;
      ASSERT_TRUE(e.GetAsString(text));
      EXPECT_EQ(text, words[i]);
      CKJENType parsed(id);
      parsed.SetFromString(words[i]);
      std::int32_t back = -1;
      ASSERT_EQ(parsed.GetValue(back), S_OK);
      EXPECT_EQ(back, v);
    }
    EXPECT_FALSE(EnumNameTable::ValueToName(id, -1).has_value());
    EXPECT_FALSE(EnumNameTable::ValueToName(id, static_cast<std::int32_t>(words.size())).has_value());
  }
  EXPECT_EQ(kEnumTables.size(), 25u);  // 22 value classes, onError, and the two object-kind lists
}

TEST(EnumValues, NumbersWordsAndRefusals) {
  CKJENType tender(EnumId::kTenderType);
  ASSERT_EQ(tender.SetValue(ttCreditCard), S_OK);
  std::string word;
  ASSERT_EQ(tender.GetAsText(word), S_OK);
  EXPECT_EQ(word, "CreditCard");
  EXPECT_EQ(tender.SetValue(10), KJPOS_E_ENUM_RANGE);
  EXPECT_EQ(tender.GetAsText(word), S_OK);
  EXPECT_EQ(word, "CreditCard") << "a refusal leaves the value unchanged";

  CKJENType match(EnumId::kMatchStringCriterion);
  EXPECT_EQ(match.SetAsString("equal"), KJPOS_E_ENUM_RANGE);
  EXPECT_EQ(match.SetAsString("Equal"), S_OK);

  CKJENType order(EnumId::kSalesOrderType);
  order.SetFromString("Layaway");
  std::int32_t v = -1;
  ASSERT_EQ(order.GetValue(v), S_OK);
  EXPECT_EQ(v, sotLayaway);
  order.SetFromString("Backorder");  // kept as received, but it has no number
  EXPECT_EQ(order.GetValue(v), KJPOS_E_ENUM_RANGE);
  ASSERT_TRUE(order.GetAsString(word));
  EXPECT_EQ(word, "Backorder");

  CKJENType level(EnumId::kPriceLevelNumber);
  ASSERT_EQ(level.SetValue(pln1), S_OK);
  ASSERT_TRUE(level.GetAsString(word));
  EXPECT_EQ(word, "1");

  CKJENType unset(EnumId::kiterator);
  EXPECT_EQ(unset.GetValue(v), KJPOS_E_NOT_SET);
  unset.SetEmpty();
  EXPECT_EQ(unset.GetValue(v), KJPOS_E_EMPTY);
  EXPECT_EQ(EnumNameTable::ValueToName(EnumId::kRqOnError, 1).value_or(""), "continueOnError");
  EXPECT_EQ(EnumNameTable::NameToValue(EnumId::kAssignToObject, "Company").value_or(-1), atoCompany);
  EXPECT_EQ(atoCompany, 13);
}

}  // namespace
}  // namespace posfc::core
