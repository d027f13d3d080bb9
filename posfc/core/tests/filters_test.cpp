// The query filters: every filtered field's three classes checked against the field table the
// generator writes from the filter lines, and the filters at work inside Query requests
// (writing, Verify, the choices read back from a written request).
#include <string>

#include <gtest/gtest.h>

#include "posfc/core/core_base.h"
#include "posfc/core/families_checks.gen.h"
#include "posfc/core/msg_set.h"
#include "posfc/core/request_kinds.h"
#include "posfc/core/tags.h"
#include "posfc/core/values.h"
#include "family_helpers.h"
#include "test_catalog.h"

namespace posfc::core {
namespace {

using platform::com::S_OK;
using testing::Append;
using testing::Child;
using testing::Name;
using testing::TextOf;
using testing::VerifiedXml;
using testing::Xml;

const ClassDesc* Find(const std::string& name) {
  for (const DetailClass& c : BuiltInDetailCatalog()) {
    if (c.name == "C" + name) return c.desc;
  }
  return nullptr;
}

std::int32_t OrType(KJCoreBase& choice) { return choice.IndexOfElement(choice.current_tag()); }

// For every filtered field: the classes, elements, object types, interface ids and limits of its
// value filter, range filter and OR choice, as its line gives them; the limit enforced by the
// value objects the filters make; the OR choice's alternative as the reference templates track it.
TEST(QueryFilters, EveryFilteredFieldHasTheTrioItsLineGives) {
  ASSERT_EQ(std::size(families::kFilterFields), 122u);
  const Version version{2, 0};
  for (const families::FilterField& f : families::kFilterFields) {
    const std::string name(f.name);
    SCOPED_TRACE(name);
    const ClassDesc* value = Find(name + "Filter");
    const ClassDesc* range = Find(name + "RangeFilter");
    const ClassDesc* choice = Find("OR" + name + "Filters");
    ASSERT_TRUE(value && range && choice);
    const ClassDesc* trio[] = {value, range, choice};
    const std::string elements[] = {name + "Filter", name + "RangeFilter", "OR" + name + "Filters"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(trio[i]->element, elements[i]);
      EXPECT_EQ(trio[i]->object_type, f.object_types[i]);
      EXPECT_EQ(trio[i]->kind, i == 2 ? ObjectKind::kOrChoice : ObjectKind::kElement);
      ASSERT_TRUE(trio[i]->iid);
      EXPECT_EQ(trio[i]->iid->ToString(),
                "{0FCB" + std::string(f.iids[i]) + "-48CC-49C9-9540-79365F5F4CDF}");
      ASSERT_EQ(trio[i]->children.size(), 2u);
      for (const ChildDesc& c : trio[i]->children) EXPECT_TRUE(c.required) << Name(c.tag);
    }
    const bool text = f.type == ValueType::kString;
    EXPECT_EQ(Name(value->children[0].tag), text ? "MatchStringCriterion" : "MatchNumericCriterion");
    EXPECT_EQ(Name(value->children[1].tag), name);
    EXPECT_EQ(Name(range->children[0].tag), "From" + name);
    EXPECT_EQ(Name(range->children[1].tag), "To" + name);
    for (const ChildDesc* c : {&value->children[1], &range->children[0], &range->children[1]}) {
      EXPECT_EQ(c->type, f.type);
      EXPECT_EQ(c->max, f.max);
      EXPECT_TRUE(c->since.major == 1 && c->since.minor == 0);  // filters have no version gates
    }
    EXPECT_EQ(choice->children[0].child, value);
    EXPECT_EQ(choice->children[1].child, range);
    EXPECT_EQ(Name(choice->children[0].tag), elements[0]);
    EXPECT_EQ(Name(choice->children[1].tag), elements[1]);

    // Through the objects: the choice tracks the alternative made last; the value and both
    // bounds take texts up to the field's limit only, or of any length without one.
    auto object = KJCoreBase::Create(*choice, true, &version);
    EXPECT_EQ(OrType(*object), -1);
    auto* filter = Child<KJCoreBase>(*object, choice->children[0].tag);
    EXPECT_EQ(OrType(*object), 0);
    auto* bounds = Child<KJCoreBase>(*object, choice->children[1].tag);
    EXPECT_EQ(OrType(*object), 1);
    (void)Child<KJCoreBase>(*object, choice->children[0].tag);
    EXPECT_EQ(OrType(*object), 1);  // an alternative that exists is not made again
    ASSERT_TRUE(filter && bounds);
    EXPECT_EQ(filter->ElementName(), elements[0]);
    EXPECT_EQ(bounds->ObjectTypeId(), f.object_types[1]);
    if (!text) continue;
    const std::size_t longest = f.max ? static_cast<std::size_t>(*f.max) : 5000;
    for (auto [holder, tag] : {std::pair{filter, value->children[1].tag},
                               std::pair{bounds, range->children[0].tag},
                               std::pair{bounds, range->children[1].tag}}) {
      auto* s = Child<CKJStringType>(*holder, tag);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->SetValue(std::string(longest, 'x')), S_OK) << Name(tag);
      if (f.max) {
        EXPECT_EQ(s->SetValue(std::string(longest + 1, 'y')), KJPOS_E_TOO_LONG) << Name(tag);
        (void)testing::TakeErrorDescription();
        std::string kept;
        EXPECT_TRUE(s->GetAsString(kept));
        EXPECT_EQ(kept, std::string(longest, 'x'));  // a refused value leaves the old one
      }
    }
  }
}

// A text field's value filter writes its string criterion first; a date field's its numeric one.
// Both alternatives set: Verify says so, and writing (not prevented) emits both, value first.
// A range with one bound names the other as missing; an empty choice is empty when required.
TEST(QueryFilters, CriteriaBothAlternativesAndMissingBounds) {
  CMsgSetRequest set({2, 0});
  KJCoreBase* customers = Append(set, tag::CustomerQueryRq);
  auto* names = Child<KJCoreBase>(*customers, tag::ORLastNameFilters);
  auto* name = Child<KJCoreBase>(*names, tag::LastNameFilter);
  ASSERT_EQ(Child<CKJStringType>(*name, tag::LastName)->SetValue("Hop"), S_OK);
  ASSERT_EQ(Child<CKJENType>(*name, tag::MatchStringCriterion)->SetAsString("StartsWith"), S_OK);
  KJCoreBase* adjustments = Append(set, tag::InventoryQtyAdjustmentQueryRq);
  auto* dates = Child<KJCoreBase>(*adjustments, tag::ORTxnDateFilters);
  auto* date = Child<KJCoreBase>(*dates, tag::TxnDateFilter);
  ASSERT_EQ(Child<CKJENType>(*date, tag::MatchNumericCriterion)->SetAsString("LessThanEqual"), S_OK);
  ASSERT_EQ(Child<CKJDateType>(*date, tag::TxnDate)->SetValue(46370.0), S_OK);
  ASSERT_EQ(set.Attributes().PutOnError(roeContinue), S_OK);
  const std::string xml = VerifiedXml(set);
  EXPECT_NE(xml.find("<CustomerQueryRq requestID = \"0\">\r\n<LastNameFilter>\r\n"
                     "<MatchStringCriterion>StartsWith</MatchStringCriterion>\r\n"
                     "<LastName>Hop</LastName>\r\n</LastNameFilter>\r\n</CustomerQueryRq>\r\n"),
            std::string::npos) << xml;
  EXPECT_NE(xml.find("<TxnDateFilter>\r\n<MatchNumericCriterion>LessThanEqual</MatchNumericCriterion>\r\n"
                     "<TxnDate>2026-12-14</TxnDate>\r\n</TxnDateFilter>\r\n"),
            std::string::npos) << xml;

  // Both alternatives of one choice.
  auto* range = Child<KJCoreBase>(*names, tag::LastNameRangeFilter);
  ASSERT_EQ(Child<CKJStringType>(*range, tag::FromLastName)->SetValue("A"), S_OK);
  ASSERT_EQ(Child<CKJStringType>(*range, tag::ToLastName)->SetValue("M"), S_OK);
  std::string error;
  bool ok = true;
  set.Verify(error, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error,
            "Request[0]: CustomerQueryRq\r\nCustomerQuery\r\nORLastNameFilters:\r\n"
            "OR object has multiple values\r\nEnd of ORLastNameFilters\r\nEnd of CustomerQuery\r\n");
  EXPECT_NE(Xml(set).find("</LastNameFilter>\r\n<LastNameRangeFilter>\r\n<FromLastName>A</FromLastName>\r\n"
                          "<ToLastName>M</ToLastName>\r\n</LastNameRangeFilter>\r\n"),
            std::string::npos);

  // One bound of a range; an empty choice verified as required.
  const Version version{2, 0};
  auto balances = KJCoreBase::Create(*Find("ORAccountBalanceFilters"), true, &version);
  std::string text;
  EXPECT_TRUE(balances->Verify(false, text));
  EXPECT_FALSE(balances->Verify(true, text));
  EXPECT_EQ(text, "Required object is empty\r\n");
  auto* bounds = Child<KJCoreBase>(*balances, tag::AccountBalanceRangeFilter);
  ASSERT_EQ(Child<CKJAmountType>(*bounds, tag::FromAccountBalance)->SetValue(5.0), S_OK);
  text.clear();
  EXPECT_FALSE(balances->Verify(false, text));
  EXPECT_EQ(text, "AccountBalanceRangeFilter:\r\nToAccountBalance: required field is missing\r\n"
                  "End of AccountBalanceRangeFilter\r\n");
}

// The deleted-date range stands alone: either bound is optional, so one verifies and is written
// by itself.
TEST(QueryFilters, ADeletedDateRangeWithOnlyItsEndVerifiesAndIsWrittenAlone) {
  CMsgSetRequest set({2, 0});
  KJCoreBase* query = Append(set, tag::ListDeletedQueryRq);
  ASSERT_EQ(Child<CKJENType>(*query, tag::ListDelType)->SetAsString("Customer"), S_OK);
  auto* deleted = Child<KJCoreBase>(*query, tag::DeletedDateRangeFilter);
  EXPECT_EQ(deleted->ObjectTypeId(), 706);
  ASSERT_EQ(Child<CKJDateTimeType>(*deleted, tag::ToDeletedDate)->SetValue(46370.0 + 10.0 / 24, kFalse), S_OK);
  EXPECT_NE(VerifiedXml(set).find("<ListDeletedQueryRq requestID = \"0\">\r\n<ListDelType>Customer</ListDelType>\r\n"
                          "<DeletedDateRangeFilter>\r\n<ToDeletedDate>2026-12-14T10:00:00</ToDeletedDate>\r\n"
                          "</DeletedDateRangeFilter>\r\n</ListDeletedQueryRq>\r\n"),
            std::string::npos) << Xml(set);
}

// A written query read back as a request document gives the same choices: the value filter as
// alternative 0 with its criterion and value, the range filter as 1 with its bounds; and it
// writes the same text again.
TEST(QueryFilters, AWrittenQueryReadBackGivesTheSameChoices) {
  CMsgSetRequest set({2, 0});
  KJCoreBase* query = Append(set, tag::ItemInventoryQueryRq);
  auto* vendor = Child<KJCoreBase>(*Child<KJCoreBase>(*query, tag::ORVendorCodeFilters),
                                   tag::VendorCodeFilter);
  ASSERT_EQ(Child<CKJENType>(*vendor, tag::MatchStringCriterion)->SetAsString("Equal"), S_OK);
  ASSERT_EQ(Child<CKJStringType>(*vendor, tag::VendorCode)->SetValue("A&B"), S_OK);
  auto* onhand = Child<KJCoreBase>(*Child<KJCoreBase>(*query, tag::ORQuantityOnHandFilters),
                                   tag::QuantityOnHandRangeFilter);
  ASSERT_EQ(Child<CKJQuanType>(*onhand, tag::FromQuantityOnHand)->SetValue(2.5), S_OK);
  ASSERT_EQ(Child<CKJQuanType>(*onhand, tag::ToQuantityOnHand)->SetValue(10.0), S_OK);
  const std::string xml = Xml(set);

  std::unique_ptr<CMsgSetRequest> parsed;
  ASSERT_EQ(ParseRequestText(xml, {2, 0}, parsed), S_OK) << testing::TakeErrorDescription();
  CRequest* request = nullptr;
  ASSERT_EQ(parsed->RequestList().GetAt(0, request), S_OK);
  auto* back = dynamic_cast<KJCoreBase*>(request->Detail());
  ASSERT_NE(back, nullptr);
  auto* codes = Child<KJCoreBase>(*back, tag::ORVendorCodeFilters);
  EXPECT_EQ(OrType(*codes), 0);
  auto* quantities = Child<KJCoreBase>(*back, tag::ORQuantityOnHandFilters);
  EXPECT_EQ(OrType(*quantities), 1);
  auto* filter = Child<KJCoreBase>(*codes, tag::VendorCodeFilter);
  EXPECT_EQ(TextOf(*filter, tag::MatchStringCriterion), "Equal");
  EXPECT_EQ(TextOf(*filter, tag::VendorCode), "A&B");
  auto* bounds = Child<KJCoreBase>(*quantities, tag::QuantityOnHandRangeFilter);
  EXPECT_EQ(TextOf(*bounds, tag::FromQuantityOnHand), TextOf(*onhand, tag::FromQuantityOnHand));
  EXPECT_EQ(TextOf(*bounds, tag::ToQuantityOnHand), TextOf(*onhand, tag::ToQuantityOnHand));
  EXPECT_EQ(Xml(*parsed), xml);
}

}  // namespace
}  // namespace posfc::core
