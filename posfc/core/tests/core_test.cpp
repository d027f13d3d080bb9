/*
 * Checks the core objects from the outside: the tests set children of a KJCoreBase or feed its
 * parse handlers, then compare the written XML, the Verify text, the version gates and the error
 * descriptions with exact expected values. Child fetches a typed child, and Build writes an object
 * and strips the prolog. The second constructor argument decides the side: with true, asking for a
 * child creates it and the version passed in limits what may be asked for; with false, an absent
 * child reads as null and no gate applies.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/com/error_info.h"
#include "posfc/core/core_base.h"
#include "posfc/core/core_classes.gen.h"
#include "posfc/core/tags.h"
#include "posfc/core/test_family.gen.h"
#include "posfc/core/values.h"
#include "test_catalog.h"

namespace posfc::core {
namespace {

using platform::com::S_OK;
namespace t = testing;

const std::string kProlog =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"2.0\"?>\r\n";

// A failure here is recorded but does not stop the test, so the caller may go on with a null
// pointer. On a parsed object, use it only for children the text has filled.
template <typename T>
T* Child(KJCoreBase& parent, std::int32_t tag) {
  T* out = nullptr;
  EXPECT_EQ(parent.GetAs(tag, out), S_OK) << tag;
  EXPECT_NE(out, nullptr) << tag;
  return out;
}

// With an envelope, the object is written between a start and an end tag, as a request would hold
// it; without one it stands alone. The prolog is cut by length, which works for a version with
// one-digit parts, since "1.1" is as long as "2.0".
std::string Build(KJCoreBase& object, std::string_view envelope = {}, Version v = {2, 0}) {
  XMLBuilder b(v.major, v.minor, NarrowText::kUtf8);
  if (!envelope.empty()) {
    b.StartElement(envelope);
    EXPECT_EQ(b.WriteAttribute("requestID", "1"), S_OK);
  }
  EXPECT_EQ(object.BuildXML("", b), S_OK);
  if (!envelope.empty()) b.EndElement(envelope);
  std::string xml;
  EXPECT_EQ(b.GetXML(xml), S_OK);
  return xml.substr(kProlog.size());
}

class CoreTest : public ::testing::Test {
 protected:
  Version v20_{2, 0};
  Version v11_{1, 1};
};

TEST_F(CoreTest, RecordAddWritesInSchemaOrderWithIncludeRetElementAfterTheEndTag) {
  KJCoreBase add(t::kTestCustomerAdd, true, &v20_);
  // Set out of schema order: the registration order decides the written order.
  ASSERT_EQ(Child<CBSTRList>(add, tag::IncludeRetElement)->Add("ListID"), S_OK);
  // Comes out as an attribute of CustomerAdd, not as an element inside it.
  ASSERT_EQ(Child<CKJStringType>(add, tag::defMacro)->SetValue("NewCust"), S_OK);
  auto* address = Child<KJCoreBase>(add, tag::BillAddress);
  ASSERT_EQ(Child<CKJStringType>(*address, tag::City)->SetValue("Oslo & Bergen"), S_OK);
  // The lone byte F8 comes out as "&#248;" (0xF8 is 248), so SetValue has read it as a one-byte
  // character, although the builder in Build takes values as UTF-8.
  ASSERT_EQ(Child<CKJStringType>(add, tag::LastName)->SetValue("M\xF8ller"), S_OK);
  ASSERT_EQ(Child<CKJStringType>(add, tag::FirstName)->SetValue("Ann"), S_OK);
  ASSERT_EQ(Child<CKJAmountType>(add, tag::AccountLimit)->SetValue(1500), S_OK);
  ASSERT_EQ(Child<CKJENType>(add, tag::CustomerDiscType)->SetValue(cdtPercentage), S_OK);
  // Set empty is not the same as unset: this field is written as "<CustomerDiscPercent/>", while
  // ItemsCount below, only created, is left out.
  Child<CKJPercentType>(add, tag::CustomerDiscPercent)->SetEmpty();
  ASSERT_EQ(Child<CKJBoolType>(add, tag::IsInactive)->SetValue(kFalse), S_OK);
  auto* items = Child<AggregateList>(add, tag::SalesReceiptItemAdd);
  KJCoreBase* item = nullptr;
  ASSERT_EQ(items->Append(item), S_OK);
  // A macro takes the place of the value, so the element has a useMacro attribute and no content.
  ASSERT_EQ(Child<CKJIDType>(*item, tag::ListID)->SetValueUseMacro("Item1"), S_OK);
  ASSERT_EQ(Child<CKJQuanType>(*item, tag::Qty)->SetValue(2.5), S_OK);
  Child<CKJIntType>(add, tag::ItemsCount);  // created but never set: not written

  EXPECT_EQ(Build(add, "CustomerAddRq"),
            "<CustomerAddRq requestID = \"1\">\r\n"
            "<CustomerAdd defMacro = \"NewCust\">\r\n"
            "<FirstName>Ann</FirstName>\r\n"
            "<LastName>M&#248;ller</LastName>\r\n"
            "<AccountLimit>1500.00</AccountLimit>\r\n"
            "<CustomerDiscType>Percentage</CustomerDiscType>\r\n"
            "<CustomerDiscPercent/>\r\n"
            "<IsInactive>0</IsInactive>\r\n"
            "<BillAddress>\r\n"  // the registration tag's name, not the class's "Address"
            "<City>Oslo &amp; Bergen</City>\r\n"
            "</BillAddress>\r\n"
            "<SalesReceiptItemAdd>\r\n"
            "<ListID useMacro = \"Item1\"/>\r\n"
            "<Qty>2.5</Qty>\r\n"
            "</SalesReceiptItemAdd>\r\n"
            "</CustomerAdd>\r\n"
            "<IncludeRetElement>ListID</IncludeRetElement>\r\n"
            "</CustomerAddRq>\r\n");
}

TEST_F(CoreTest, QueryDetailWritesIntoTheEnvelopeAndOrChoiceOnlyItsAlternative) {
  KJCoreBase query(t::kTestCustomerQuery, true, &v20_);
  ASSERT_EQ(Child<CBSTRList>(query, tag::IncludeRetElement)->Add("Name"), S_OK);
  ASSERT_EQ(Child<CKJUUIDType>(query, tag::iteratorID)->SetValue("{abc}"), S_OK);
  ASSERT_EQ(Child<CKJENType>(query, tag::iterator)->SetValue(itContinue), S_OK);
  ASSERT_EQ(Child<CKJENType>(query, tag::metaData)->SetValue(mdMetaDataOnly), S_OK);
  ASSERT_EQ(Child<CKJIntType>(query, tag::MaxReturned)->SetValue(10), S_OK);
  // The choice itself leaves no tag in the output; only the alternative inside it is written.
  auto* choice = Child<KJCoreBase>(query, tag::ORFirstNameFilters);
  auto* filter = Child<KJCoreBase>(*choice, tag::FirstNameFilter);
  // Asking for an alternative is enough to make it the current one, before anything in it is set.
  // FirstNameFilter is the first, so its index is 0.
  EXPECT_EQ(choice->IndexOfElement(choice->current_tag()), 0);
  ASSERT_EQ(Child<CKJENType>(*filter, tag::MatchStringCriterion)->SetValue(mscStartsWith), S_OK);
  ASSERT_EQ(Child<CKJStringType>(*filter, tag::FirstName)->SetValue("A"), S_OK);
  EXPECT_EQ(Build(query, "CustomerQueryRq"),
            "<CustomerQueryRq requestID = \"1\" metaData = \"MetaDataOnly\" iterator = \"Continue\""
            " iteratorID = \"{abc}\">\r\n"
            "<MaxReturned>10</MaxReturned>\r\n"
            "<FirstNameFilter>\r\n"
            "<MatchStringCriterion>StartsWith</MatchStringCriterion>\r\n"
            "<FirstName>A</FirstName>\r\n"
            "</FirstNameFilter>\r\n"
            "<IncludeRetElement>Name</IncludeRetElement>\r\n"
            "</CustomerQueryRq>\r\n");
}

TEST_F(CoreTest, NothingSetWritesNothing) {
  KJCoreBase add(t::kTestCustomerAdd, true, &v20_);
  // Asking for these two creates them, but without a value they count neither for IsSet nor for
  // the output.
  Child<KJCoreBase>(add, tag::BillAddress);
  Child<CKJStringType>(add, tag::FirstName);
  EXPECT_FALSE(add.IsSet());
  EXPECT_EQ(Build(add), "");
  KJCoreBase query(t::kTestCustomerQuery, true, &v20_);
  // The envelope belongs to Build, not to the query, so it is still written. Nothing followed its
  // start tag, which is why EndElement closes it with "/>".
  EXPECT_EQ(Build(query, "CustomerQueryRq"), "<CustomerQueryRq requestID = \"1\"/>\r\n");
}

// A control character is refused where it is set, naming the field; a text that reached the
// value unchecked (SetFromString) is refused when written, again with the field named.
TEST_F(CoreTest, WriteRefusesAControlCharacterInAValue) {
  KJCoreBase add(t::kTestCustomerAdd, true, &v20_);
  CKJStringType* first = Child<CKJStringType>(add, tag::FirstName);
  // The message counts characters from 1: in "A" followed by 02, the control character is number
  // 2.
  EXPECT_EQ(first->SetValue("A\x02"), KJPOS_E_INVALID_VALUE);
  EXPECT_EQ(testing::TakeErrorDescription(),
            "FirstName: the text holds U+0002 at character 2, which XML cannot carry.");
  EXPECT_FALSE(first->IsSet());
  // Puts the same text in without the check, so that the refusal now has to come from the
  // builder's escaping during BuildXML.
  first->SetFromString("A\x02");
  XMLBuilder b(2, 0, NarrowText::kUtf8);
  EXPECT_EQ(add.BuildXML("", b), KJPOS_E_INVALID_VALUE);
  EXPECT_EQ(testing::TakeErrorDescription(),
            "FirstName: the value holds a character that XML cannot carry.");
  CBSTRList list(std::nullopt);
  // Not all control characters are refused: 7F and the tab pass. The two refused calls below add
  // nothing, so the count stays 1.
  EXPECT_EQ(list.Add("ok\x7F\t"), S_OK);
  EXPECT_EQ(list.Add("\xEF\xBF\xBE", NarrowText::kUtf8), KJPOS_E_INVALID_VALUE);  // U+FFFE
  EXPECT_EQ(list.Add("\xC3", NarrowText::kUtf8), KJPOS_E_INVALID_VALUE);           // not UTF-8
  EXPECT_EQ(list.Count(), 1);
}

// Verify: each case starts from a fresh object with one change; the expected texts are the
// string-table texts with the tag names filled in.
TEST_F(CoreTest, VerifyTable) {
  // `change` is a plain function pointer, so the lambdas in the table cannot capture anything;
  // they work only on the object they are given.
  struct Case {
    const char* what;
    void (*change)(KJCoreBase&);
    bool ok;
    const char* text;
  };
  const Case cases[] = {
      {"required field set empty", [](KJCoreBase& o) {
         // A field set empty exists and would be written, but it does not meet a required row.
         Child<CKJStringType>(o, tag::FirstName)->SetEmpty();
       }, false, "FirstName: required field is missing\r\n"},
      {"required field set", [](KJCoreBase& o) {
         (void)Child<CKJStringType>(o, tag::FirstName)->SetValue("A");
       }, true, ""},
      {"nested failure", [](KJCoreBase& o) {
         (void)Child<CKJStringType>(o, tag::FirstName)->SetValue("A");
         // One pointer serves both items, since Append puts a new item in it each time. Both lack
         // their ListID, so the list reports element(0) and element(1) between its heading and its
         // end line.
         KJCoreBase* item = nullptr;
         auto* list = Child<AggregateList>(o, tag::SalesReceiptItemAdd);
         (void)list->Append(item);
         (void)Child<CKJQuanType>(*item, tag::Qty)->SetValue(1);
         (void)list->Append(item);
         (void)Child<CKJQuanType>(*item, tag::Qty)->SetValue(2);
       }, false,
       "SalesReceiptItemAddList:\r\n"
       "element(0) - ListID: required field is missing\r\n"
       "element(1) - ListID: required field is missing\r\n"
       "End of SalesReceiptItemAddList\r\n"},
      {"empty aggregate child is only checked when set", [](KJCoreBase& o) {
         (void)Child<CKJStringType>(o, tag::FirstName)->SetValue("A");
         // BillAddress is created here but has nothing set, so Verify passes over it.
         Child<KJCoreBase>(o, tag::BillAddress);
       }, true, ""},
  };
  for (const auto& c : cases) {
    KJCoreBase add(t::kTestCustomerAdd, true, &v20_);
    c.change(add);
    // A new string for each case, so that no text from the case before can end up in the
    // comparison.
    std::string text;
    EXPECT_EQ(add.Verify(true, text), c.ok) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
  }
}

TEST_F(CoreTest, VerifyOrChoiceRequiredObjectAndQuery) {
  KJCoreBase query(t::kTestCustomerQuery, true, &v20_);
  std::string text;
  EXPECT_TRUE(query.Verify(true, text)) << "an empty Query passes";
  auto* choice = Child<KJCoreBase>(query, tag::ORFirstNameFilters);
  EXPECT_TRUE(query.Verify(true, text)) << "an OR choice with nothing set, not required";
  auto* filter = Child<KJCoreBase>(*choice, tag::FirstNameFilter);
  (void)Child<CKJStringType>(*filter, tag::FirstName)->SetValue("A");
  (void)Child<CKJENType>(*filter, tag::MatchStringCriterion)->SetValue(mscEqual);
  // With the name filter already set, a value in a second alternative breaks the rule that a
  // choice holds one. The fault is wrapped in the name of the choice, as FormatAggregateErrors
  // does.
  auto* range = Child<KJCoreBase>(*choice, tag::FirstNameRangeFilter);
  (void)Child<CKJStringType>(*range, tag::FromFirstName)->SetValue("B");
  EXPECT_FALSE(query.Verify(true, text));
  EXPECT_EQ(text,
            "ORFirstNameFilters:\r\nOR object has multiple values\r\nEnd of ORFirstNameFilters\r\n");

  KJCoreBase address(t::kTestAddress, true, &v20_);
  // The text still holds the fault of the choice, which would otherwise stand before the address's
  // own.
  text.clear();
  // The same empty object passes or fails by the `required` argument alone.
  EXPECT_TRUE(address.Verify(false, text));
  EXPECT_FALSE(address.Verify(true, text));
  EXPECT_EQ(text, "Required object is empty\r\n");
  bool ok = true;
  // The marker shows what VerifyToText does with its output: on failure the text replaces it, on
  // success it is left as it was.
  std::string out = "untouched";
  address.VerifyToText(out, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "Required object is empty\r\n");
  (void)Child<CKJStringType>(address, tag::City)->SetValue("X");
  out = "untouched";
  address.VerifyToText(out, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "untouched");
}

TEST_F(CoreTest, NestedInnerTextIsCutAt1900) {
  KJCoreBase add(t::kTestCustomerAdd, true, &v20_);
  (void)Child<CKJStringType>(add, tag::FirstName)->SetValue("A");
  auto* list = Child<AggregateList>(add, tag::SalesReceiptItemAdd);
  for (int i = 0; i < 60; ++i) {  // 60 x about 45 characters of inner text
    KJCoreBase* item = nullptr;
    ASSERT_EQ(list->Append(item), S_OK);
    (void)Child<CKJQuanType>(*item, tag::Qty)->SetValue(1);
  }
  std::string text;
  ASSERT_FALSE(add.Verify(true, text));
  const std::string head = "SalesReceiptItemAddList:\r\n";
  const std::string tail = "End of SalesReceiptItemAddList\r\n";
  ASSERT_EQ(text.size(), head.size() + 1900 + tail.size());
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(CoreTest, FieldsNewerThanTheMessageSetAreRefusedOnTheRequestSide) {
  KJCoreBase on11(t::kTestCustomerAdd, true, &v11_);
  // A marker address that is only compared, never followed; it would show if a refused Get wrote
  // to its output.
  Member* m = reinterpret_cast<Member*>(0x1);
  EXPECT_EQ(on11.Get(tag::Notes, m), KJPOS_E_NOT_IN_VERSION);
  EXPECT_EQ(m, reinterpret_cast<Member*>(0x1)) << "out is not written";
  auto info = platform::com::GetErrorInfo();
  ASSERT_TRUE(info);
  platform::com::Bstr d;
  info->GetDescription(&d);
  EXPECT_EQ(d.ToUtf8(), "This feature is not supported in the specified version of kjposXML.");
  EXPECT_EQ(on11.Get(tag::IncludeRetElement, m), KJPOS_E_NOT_IN_VERSION);
  // The refused calls must not leave a half-made child behind that counts as set.
  EXPECT_FALSE(on11.IsSet());
  ASSERT_EQ(on11.Get(tag::LastSale, m), S_OK);  // 1.1 on a 1.1 set
  EXPECT_NE(m, nullptr);

  // Major and minor both count: on a 1.1 set, 1.0 passes, while 1.2 fails although its major is
  // the same.
  EXPECT_EQ(on11.CheckVersion(1, 0), S_OK);
  EXPECT_EQ(on11.CheckVersion(2, 0), KJPOS_E_NOT_IN_VERSION);
  EXPECT_EQ(on11.CheckVersion(1, 2), KJPOS_E_NOT_IN_VERSION);
  // Two ways to have no gate: no version given, or, below, an object built for the parsed side
  // even though it carries 1.1.
  KJCoreBase no_version(t::kTestCustomerAdd, true, nullptr);
  EXPECT_EQ(no_version.CheckVersion(2, 0), S_OK);
  KJCoreBase parsed(t::kTestCustomerAdd, false, &v11_);
  EXPECT_EQ(parsed.CheckVersion(2, 0), S_OK);
  // Children inherit the set's version: an item of a 1.1 add is gated the same way.
  KJCoreBase* item = nullptr;
  ASSERT_EQ(Child<AggregateList>(on11, tag::SalesReceiptItemAdd)->Append(item), S_OK);
  EXPECT_EQ(item->CheckVersion(2, 0), KJPOS_E_NOT_IN_VERSION);
}

TEST_F(CoreTest, ResponseSideReadsAbsentChildrenAsNullAndParsesThroughHandlers) {
  KJCoreBase parsed(t::kTestCustomerAdd, false, &v20_);
  Member* m = reinterpret_cast<Member*>(0x1);
  // Absence is not an error on this side: the call succeeds and writes null over the marker.
  ASSERT_EQ(parsed.Get(tag::FirstName, m), S_OK);
  EXPECT_EQ(m, nullptr);
  ASSERT_EQ(parsed.Get(tag::Notes, m), S_OK) << "no version gate on a parsed object";
  EXPECT_EQ(m, nullptr);
  EXPECT_FALSE(parsed.IsSet());

  parsed.HandleElement(tag::FirstName, "Ann");
  parsed.HandleElement(tag::ToFirstName, "ignored");  // not registered: skipped
  parsed.HandleAttribute(tag::defMacro, "M1");
  SAXParseable* address = parsed.HandleAggregate(tag::BillAddress);
  ASSERT_NE(address, nullptr);
  address->HandleElement(tag::City, "Oslo");
  // For a list's tag the handler appends a new item and returns it, so the elements that follow go
  // into that item. For BillAddress above it returns the single child.
  SAXParseable* item = parsed.HandleAggregate(tag::SalesReceiptItemAdd);
  ASSERT_NE(item, nullptr);
  item->HandleElement(tag::Qty, "3");
  parsed.HandleElement(tag::IncludeRetElement, "Name");
  EXPECT_EQ(parsed.HandleAggregate(tag::ORFirstNameFilters), nullptr);
  // The unknown aggregate just before gives null and does not move the current tag, which stays at
  // the last element taken.
  EXPECT_EQ(parsed.current_tag(), tag::IncludeRetElement);

  auto* list = Child<AggregateList>(parsed, tag::SalesReceiptItemAdd);
  EXPECT_EQ(list->Count(), 1);
  KJCoreBase* appended = reinterpret_cast<KJCoreBase*>(0x1);
  ASSERT_EQ(list->Append(appended), S_OK);
  EXPECT_EQ(appended, nullptr) << "a parsed list gives out null";
  // Valid indexes run from 0 to Count() - 1. With one item, -1 and 1 are the nearest values
  // outside on either side.
  EXPECT_EQ(list->GetAt(-1, appended), KJPOS_E_INT_RANGE);
  EXPECT_EQ(list->GetAt(1, appended), KJPOS_E_INT_RANGE);
  EXPECT_EQ(Build(parsed),
            "<CustomerAdd defMacro = \"M1\">\r\n<FirstName>Ann</FirstName>\r\n<BillAddress>\r\n"
            "<City>Oslo</City>\r\n</BillAddress>\r\n<SalesReceiptItemAdd>\r\n<Qty>3</Qty>\r\n"
            "</SalesReceiptItemAdd>\r\n</CustomerAdd>\r\n"
            "<IncludeRetElement>Name</IncludeRetElement>\r\n");

  // A Query's filters arrive as the OR choice's alternatives.
  KJCoreBase query(t::kTestCustomerQuery, false, &v20_);
  // The text names the alternative directly, with no tag for the choice. The query has to find the
  // choice that holds it and make the range filter current there, hence index 1 below.
  SAXParseable* range = query.HandleAggregate(tag::FirstNameRangeFilter);
  ASSERT_NE(range, nullptr);
  range->HandleElement(tag::FromFirstName, "B");
  auto* choice = Child<KJCoreBase>(query, tag::ORFirstNameFilters);
  EXPECT_EQ(choice->IndexOfElement(choice->current_tag()), 1);
}

TEST(EnumValueList, WordsBothWays) {
  EnumValueList list(EnumId::kAssignToObject);
  ASSERT_EQ(list.Add(atoCustomer), S_OK);
  // A number outside the enum is refused, and so is a word in the wrong case further down; neither
  // is added, so "Company" sits at index 1 and index 2 is past the end.
  EXPECT_EQ(list.Add(14), KJPOS_E_ENUM_RANGE);
  ASSERT_EQ(list.AddAsString("Company"), S_OK);
  EXPECT_EQ(list.AddAsString("company"), KJPOS_E_ENUM_RANGE);
  std::string w;
  ASSERT_EQ(list.GetAtAsString(1, w), S_OK);
  EXPECT_EQ(w, "Company");
  EXPECT_EQ(list.GetAtAsString(2, w), KJPOS_E_INT_RANGE);
  XMLBuilder b(2, 0, NarrowText::kUtf8);
  // The list has no name of its own here: the one passed in is used for the element written for
  // each value.
  ASSERT_EQ(list.BuildXML("AssignToObject", b), S_OK);
  std::string xml;
  ASSERT_EQ(b.GetXML(xml), S_OK);
  EXPECT_EQ(xml.substr(kProlog.size()),
            "<AssignToObject>Customer</AssignToObject>\r\n<AssignToObject>Company</AssignToObject>\r\n");
}

}  // namespace
}  // namespace posfc::core

namespace posfc::core {
namespace {

// The reference aggregate: met by a ListID that holds something; written under the tag it is
// registered by.
TEST(KJBaseRefTest, VerifyAndWriting) {
  static const Version v{2, 0};
  struct Case { const char* what; int list_id; bool required; bool ok; };
  // list_id: 0 untouched, 1 set, 2 set empty
  const Case cases[] = {
      {"not required, nothing", 0, false, true}, {"not required, empty", 2, false, true},
      {"required, nothing", 0, true, false},     {"required, empty", 2, true, false},
      {"required, set", 1, true, true},
  };
  for (const auto& c : cases) {
    KJCoreBase ref(kKJBaseRef, true, &v);
    CKJIDType* id = nullptr;
    ASSERT_EQ(ref.GetAs(tag::ListID, id), platform::com::S_OK);
    if (c.list_id == 1) {
      ASSERT_EQ(id->SetValue("80000001-1"), platform::com::S_OK);
    }
    if (c.list_id == 2) id->SetEmpty();
    // Runs before Verify in every case, so the refusal must also leave the ListID as it was: an
    // untouched one still fails a required reference, a set one still passes.
    EXPECT_EQ(id->SetValueUseMacro("m"), KJPOS_E_NOT_SET) << "no macro on a reference";
    std::string text;
    EXPECT_EQ(ref.Verify(c.required, text), c.ok) << c.what;
    EXPECT_EQ(text, c.ok ? "" : "Required object is empty\r\n") << c.what;
  }
  EXPECT_EQ(kKJBaseRef.object_type, 103);
  ASSERT_TRUE(kKJBaseRef.iid.has_value());  // IKJBaseRef, not of the generated classes' form
  EXPECT_EQ(*kKJBaseRef.iid, platform::com::MakeGuid("{6E349367-821A-47C9-B465-978FBDEBFC8B}"));

  KJCoreBase query(testing::kTestCustomerQuery, true, &v);
  KJCoreBase* ref = nullptr;
  ASSERT_EQ(query.GetAs(tag::ListObjRef, ref), platform::com::S_OK);
  CKJIDType* id = nullptr;
  ASSERT_EQ(ref->GetAs(tag::ListID, id), platform::com::S_OK);
  ASSERT_EQ(id->SetValue("1-2"), platform::com::S_OK);
  XMLBuilder b(2, 0, NarrowText::kUtf8);
  ASSERT_EQ(query.BuildXML("", b), platform::com::S_OK);
  std::string xml;
  ASSERT_EQ(b.GetXML(xml), platform::com::S_OK);
  // The comparison runs from the reference to the end of the text, so it also shows that nothing
  // is written after it.
  EXPECT_EQ(xml.substr(xml.find("<ListObjRef>")),
            "<ListObjRef>\r\n<ListID>1-2</ListID>\r\n</ListObjRef>\r\n");
}

}  // namespace
}  // namespace posfc::core
