// Replies of the point-of-sale processor read into the built-in response records: every envelope
// with all its fields (documents made from the rows), and the reading rules of records and
// record lists.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "posfc/core/core_base.h"
#include "posfc/core/families.gen.h"
#include "posfc/core/msg_set.h"
#include "posfc/core/request_kinds.h"
#include "posfc/core/result.h"
#include "posfc/core/tags.h"
#include "response_fixtures.h"
#include "test_catalog.h"

namespace posfc::core {
namespace {

using platform::com::S_OK;
using testing::ResponseDocument;

std::unique_ptr<CMsgSetResponse> Parse(std::string_view text, Version version = {2, 0}) {
  std::unique_ptr<CMsgSetResponse> set;
  EXPECT_EQ(ParseResponseText(text, version, set), S_OK) << testing::TakeErrorDescription();
  return set;
}

ChildNode* DetailOf(const CMsgSetResponse& set, std::int32_t index = 0) {
  CResponse* r = nullptr;
  if (set.ResponseList() == nullptr || set.ResponseList()->GetAt(index, r) != S_OK || !r) {
    return nullptr;
  }
  return r->Detail();
}

// The child of `object` registered under `tag`, which must exist.
template <class T>
T* Child(KJCoreBase& object, std::int32_t tag) {
  Member* m = nullptr;
  EXPECT_EQ(object.Get(tag, m), S_OK);
  auto* child = dynamic_cast<T*>(m);
  EXPECT_NE(child, nullptr) << "no " << TagNameTable::Name(tag).value_or("?") << " in "
                            << object.ElementName();
  return child;
}

bool Absent(KJCoreBase& object, std::int32_t tag) {
  Member* m = reinterpret_cast<Member*>(1);
  return object.Get(tag, m) == S_OK && m == nullptr;
}

std::string Text(KJCoreBase& object, std::int32_t tag) {
  std::string text;
  if (auto* value = Child<BasicPropertyType>(object, tag)) {
    EXPECT_TRUE(value->GetAsString(text));
  }
  return text;
}

// What a value written by the fixtures reads back as (a boolean's text is its number).
std::string ReadBack(const ChildDesc& row, int serial) {
  std::string text = testing::FixtureValueText(row, serial);
  if (row.type == ValueType::kBool) return text == "true" ? "1" : "0";
  return text;
}

// Reads every child of `object` in the order the fixtures wrote them, comparing each value
// with its text.
void ExpectAllFields(KJCoreBase& object, int& serial, const std::string& path) {
  const bool choice = object.desc().kind == ObjectKind::kOrChoice;
  for (const ChildDesc& row : object.desc().children) {
    const std::string where = path + "/" + std::string(TagNameTable::Name(row.tag).value_or("?"));
    Member* m = nullptr;
    ASSERT_EQ(object.Get(row.tag, m), S_OK) << where;
    ASSERT_NE(m, nullptr) << where << " was not read";
    switch (row.registration) {
      case Registration::kAttribute:
        break;
      case Registration::kElement: {
        std::string text;
        ASSERT_TRUE(static_cast<BasicPropertyType*>(m)->GetAsString(text)) << where;
        EXPECT_EQ(text, ReadBack(row, serial++)) << where;
        break;
      }
      case Registration::kValueList:
        for (std::int32_t i = 0; i < 2; ++i) {
          std::string text;
          if (row.type == ValueType::kEnumList) {
            ASSERT_EQ(static_cast<EnumValueList*>(m)->GetAtAsString(i, text), S_OK) << where;
          } else {
            ASSERT_EQ(static_cast<ValueList*>(m)->GetAt(i, text), S_OK) << where;
          }
          EXPECT_EQ(text, ReadBack(row, serial++)) << where << "[" << i << "]";
        }
        break;
      case Registration::kAggregate:
        ExpectAllFields(*static_cast<KJCoreBase*>(m), serial, where);
        break;
      case Registration::kAggregateList: {
        auto* list = static_cast<AggregateList*>(m);
        ASSERT_EQ(list->Count(), 2) << where;
        for (std::int32_t i = 0; i < 2; ++i) {
          KJCoreBase* item = nullptr;
          ASSERT_EQ(list->GetAt(i, item), S_OK);
          ExpectAllFields(*item, serial, where + "[" + std::to_string(i) + "]");
        }
        break;
      }
    }
    if (choice) break;
  }
}

// Every response envelope: its all-field document parses, in a message set of each version
// (fields gated above it are read all the same), and every value reads back its text.
TEST(Responses, EveryEnvelopeReadsEveryFieldOfItsRecords) {
  const auto fixtures = testing::AllFieldResponseFixtures();
  // The detail table's 49 response envelopes, every one with a class here.
  ASSERT_EQ(fixtures.size(), 49u);
  for (const auto& f : fixtures) {
    for (Version v : {Version{1, 0}, Version{1, 1}, Version{2, 0}}) {
      SCOPED_TRACE(f.envelope + " in a " + std::to_string(v.major) + "." +
                   std::to_string(v.minor) + " set");
      auto set = Parse(f.text, v);
      ASSERT_NE(set, nullptr);
      ChildNode* detail = DetailOf(*set);
      ASSERT_NE(detail, nullptr);
      int serial = 0;
      if (auto* list = dynamic_cast<AggregateList*>(detail)) {
        ASSERT_EQ(list->Count(), 2);
        for (std::int32_t i = 0; i < 2; ++i) {
          KJCoreBase* record = nullptr;
          ASSERT_EQ(list->GetAt(i, record), S_OK);
          ExpectAllFields(*record, serial, f.envelope);
        }
      } else {
        ExpectAllFields(*dynamic_cast<KJCoreBase*>(detail), serial, f.envelope);
      }
    }
  }
}

std::string CustomerAdd(std::string_view record) {
  return ResponseDocument("<CustomerAddRs requestID=\"0\" statusCode=\"0\"><CustomerRet>" +
                          std::string(record) + "</CustomerRet></CustomerAddRs>");
}

// Absent fields, empty value elements, empty and repeated aggregates, unknown subtrees.
TEST(Responses, RecordsReadWhatTheReplyCarries) {
  auto set = Parse(CustomerAdd(
      "<LastName>Smith</LastName><Notes/><Phone></Phone>"
      "<Future><LastName>not mine</LastName><BillAddress><City>X</City></BillAddress></Future>"
      "<FullName>Jo Smith</FullName><ShipAddress/>"
      "<BillAddress><City>Oslo</City><Street>Main 1</Street></BillAddress>"
      "<BillAddress><City>Bergen</City><State>West</State></BillAddress>"
      "<LastName>Smythe</LastName>"));
  ASSERT_NE(set, nullptr);
  auto& record = *dynamic_cast<KJCoreBase*>(DetailOf(*set));
  // The same value twice: the second text; an unknown element leaves no trace.
  EXPECT_EQ(Text(record, tag::LastName), "Smythe");
  EXPECT_EQ(Text(record, tag::FullName), "Jo Smith");
  // Absent, and empty value elements of every layout: null, not an empty text.
  for (std::int32_t tag : {tag::Phone3, tag::Notes, tag::Phone}) {
    EXPECT_TRUE(Absent(record, tag)) << *TagNameTable::Name(tag);
    EXPECT_TRUE(Absent(record, tag)) << "asked again";
  }
  // An empty aggregate: an object whose fields are all null.
  auto* ship = Child<KJCoreBase>(record, tag::ShipAddress);
  ASSERT_NE(ship, nullptr);
  for (const ChildDesc& row : ship->desc().children) EXPECT_TRUE(Absent(*ship, row.tag));
  // Two of one aggregate: one object, the second's fields over the first's.
  auto* bill = Child<KJCoreBase>(record, tag::BillAddress);
  ASSERT_NE(bill, nullptr);
  EXPECT_EQ(Text(*bill, tag::City), "Bergen");
  EXPECT_EQ(Text(*bill, tag::Street), "Main 1");
  EXPECT_EQ(Text(*bill, tag::State), "West");
  EXPECT_TRUE(Absent(*bill, tag::PostalCode));
  // No list was in the reply: null, not an empty list.
  EXPECT_TRUE(Absent(record, tag::DataExtRet));
}

// Text under the tag of an aggregate or a list is no value of the record: it is skipped and
// leaves the child null.
TEST(Responses, TextUnderAnAggregatesTagCreatesNothing) {
  auto set = Parse(CustomerAdd("<BillAddress>Oslo</BillAddress><DataExtRet>x</DataExtRet>"
                               "<LastName>Smith</LastName>"));
  ASSERT_NE(set, nullptr);
  auto& record = *dynamic_cast<KJCoreBase*>(DetailOf(*set));
  EXPECT_EQ(Text(record, tag::LastName), "Smith");
  EXPECT_TRUE(Absent(record, tag::BillAddress));
  EXPECT_TRUE(Absent(record, tag::DataExtRet));
}

std::vector<std::string> TextsOf(KJCoreBase& record, std::int32_t list_tag, std::int32_t tag) {
  std::vector<std::string> out;
  auto* list = Child<AggregateList>(record, list_tag);
  if (list == nullptr) return out;
  for (std::int32_t i = 0; i < list->Count(); ++i) {
    KJCoreBase* item = nullptr;
    EXPECT_EQ(list->GetAt(i, item), S_OK);
    out.push_back(Absent(*item, tag) ? "<null>" : Text(*item, tag));
  }
  return out;
}

// Item lines and tenders interleaved: each list keeps the document order of its own elements;
// the tender kinds gated 1.2 and 2.0 are read from a 1.0 reply.
TEST(Responses, InterleavedItemsAndTendersKeepTheirOrderPerList) {
  auto set = Parse(
      ResponseDocument(
          "<SalesReceiptQueryRs requestID=\"0\" statusCode=\"0\"><SalesReceiptRet>"
          "<SalesReceiptItemRet><Desc1>first</Desc1></SalesReceiptItemRet>"
          "<TenderCashRet><TenderAmount>1.00</TenderAmount></TenderCashRet>"
          "<TenderDebitCardRet><TenderAmount>7.00</TenderAmount></TenderDebitCardRet>"
          "<SalesReceiptItemRet><Desc1>second</Desc1></SalesReceiptItemRet>"
          "<TenderCreditCardRet><TenderAmount>2.00</TenderAmount>"
          "<BillingInformation><City>skipped</City></BillingInformation></TenderCreditCardRet>"
          "<TenderCashRet><TenderAmount>3.00</TenderAmount></TenderCashRet>"
          "<SalesReceiptItemRet/>"
          "<TenderGiftCardRet><TipAmount>0.50</TipAmount></TenderGiftCardRet>"
          "<SalesReceiptItemRet><Desc1>fourth</Desc1></SalesReceiptItemRet>"
          "</SalesReceiptRet></SalesReceiptQueryRs>"),
      {1, 0});
  ASSERT_NE(set, nullptr);
  auto* receipts = dynamic_cast<AggregateList*>(DetailOf(*set));
  ASSERT_NE(receipts, nullptr);
  ASSERT_EQ(receipts->Count(), 1);
  KJCoreBase* receipt = nullptr;
  ASSERT_EQ(receipts->GetAt(0, receipt), S_OK);
  using V = std::vector<std::string>;
  EXPECT_EQ(TextsOf(*receipt, tag::SalesReceiptItemRet, tag::Desc1),
            (V{"first", "second", "<null>", "fourth"}));
  EXPECT_EQ(TextsOf(*receipt, tag::TenderCashRet, tag::TenderAmount), (V{"1.00", "3.00"}));
  EXPECT_EQ(TextsOf(*receipt, tag::TenderCreditCardRet, tag::TenderAmount), (V{"2.00"}));
  EXPECT_EQ(TextsOf(*receipt, tag::TenderDebitCardRet, tag::TenderAmount), (V{"7.00"}));
  EXPECT_EQ(TextsOf(*receipt, tag::TenderGiftCardRet, tag::TipAmount), (V{"0.50"}));
  for (std::int32_t tag : {tag::TenderCheckRet, tag::TenderAccountRet, tag::TenderDepositRet,
                           tag::TenderGiftRet}) {
    EXPECT_TRUE(Absent(*receipt, tag));
  }
}

// A record list of a reply: GetAt out of range fails and leaves the caller's pointer; Append
// makes nothing; a request-side list appends records that carry its side and version.
TEST(Responses, RecordListsOfARepliesTakeNoAppend) {
  auto set = Parse(ResponseDocument(
      "<CustomerQueryRs requestID=\"0\" statusCode=\"0\">"
      "<CustomerRet><LastName>A</LastName></CustomerRet><CustomerRet/>"
      "<CustomerRet><LastName>C</LastName></CustomerRet></CustomerQueryRs>"));
  ASSERT_NE(set, nullptr);
  auto* list = dynamic_cast<AggregateList*>(DetailOf(*set));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->desc().element, "CustomerRetList");
  EXPECT_EQ(list->desc().object_type, 557);
  ASSERT_EQ(list->Count(), 3);
  KJCoreBase* first = nullptr;
  ASSERT_EQ(list->GetAt(0, first), S_OK);
  EXPECT_EQ(Text(*first, tag::LastName), "A");
  KJCoreBase* empty = nullptr;
  ASSERT_EQ(list->GetAt(1, empty), S_OK);
  EXPECT_FALSE(empty->IsSet());  // an empty record element is an entry with nothing set
  for (std::int32_t index : {-1, 3, 1000}) {
    KJCoreBase* kept = first;
    EXPECT_EQ(list->GetAt(index, kept), KJPOS_E_INT_RANGE) << index;
    EXPECT_EQ(kept, first);
  }
  KJCoreBase* appended = first;
  EXPECT_EQ(list->Append(appended), S_OK);
  EXPECT_EQ(appended, nullptr);
  EXPECT_EQ(list->Count(), 3);

  const Version v11{1, 1};
  AggregateList request_side(families::kOrderStatusDataList, true, &v11);
  KJCoreBase* a = nullptr;
  ASSERT_EQ(request_side.Append(a), S_OK);
  ASSERT_EQ(request_side.Append(a), S_OK);
  EXPECT_EQ(request_side.Count(), 2);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->request_side());
  EXPECT_EQ(a->ElementName(), "OrderStatusData");
}

struct WrongPlace {
  const char* name;
  std::string body;
  std::string description;
};

// Text directly in a Query response, or an attribute the envelope does not know, ends the
// parse with the list's description.
TEST(Responses, ALeafInAListsPlaceFailsTheParse) {
  const WrongPlace cases[] = {
      {"a value in a customer query response",
       "<CustomerQueryRs requestID=\"0\"><CustomerRet/><LastName>Smith</LastName></CustomerQueryRs>",
       "CCustomerRetList::HandleElement unexpected tag = 381 with value Smith."},
      {"first of all",
       "<VoucherQueryRs requestID=\"0\"><Comments>x &amp; y</Comments></VoucherQueryRs>",
       "CVoucherRetList::HandleElement unexpected tag = 50 with value x & y."},
      {"an unknown leaf", "<ListDeletedQueryRs requestID=\"0\"><Hm>1</Hm></ListDeletedQueryRs>",
       "CListDeletedRetList::HandleElement unexpected tag = -1 with value 1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CMsgSetResponse> set;
    EXPECT_EQ(ParseResponseText(ResponseDocument(c.body), {2, 0}, set), KJPOS_E_PARSE);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(testing::TakeErrorDescription(), "Error parsing. Message: " + c.description);
  }
}

// The deleted list entry stands in its envelope, with or without an element of its own; the
// owner of a deleted data extension goes to its choice.
TEST(Responses, EnvelopeLevelRecordAndTheDataExtensionOwner) {
  for (std::string body :
       {"<ListDelType>Customer</ListDelType><ListID>8-1</ListID><FullName>Jo</FullName>",
        "<ListDelRet><ListDelType>Customer</ListDelType><ListID>8-1</ListID>"
        "<FullName>Jo</FullName></ListDelRet>"}) {
    auto set = Parse(ResponseDocument("<ListDelRs requestID=\"0\">" + body + "</ListDelRs>"));
    ASSERT_NE(set, nullptr);
    auto& record = *dynamic_cast<KJCoreBase*>(DetailOf(*set));
    EXPECT_EQ(Text(record, tag::ListDelType), "Customer");
    EXPECT_EQ(Text(record, tag::ListID), "8-1");
    EXPECT_EQ(Text(record, tag::FullName), "Jo");
    EXPECT_TRUE(Absent(record, tag::TimeDeleted));
  }
  auto set = Parse(ResponseDocument(
      "<DataExtDelRs requestID=\"0\"><DataExtDelRet><OwnerID>0</OwnerID>"
      "<OtherDataExtType>Company</OtherDataExtType></DataExtDelRet></DataExtDelRs>"));
  ASSERT_NE(set, nullptr);
  auto& record = *dynamic_cast<KJCoreBase*>(DetailOf(*set));
  auto* owner = Child<KJCoreBase>(record, tag::ORDataExtOwner);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(Text(*owner, tag::OtherDataExtType), "Company");
  EXPECT_TRUE(Absent(*owner, tag::ListDataExt));

  // A definition's object kinds: a word that names none adds nothing.
  set = Parse(ResponseDocument(
      "<DataExtDefAddRs requestID=\"0\"><DataExtDefRet><AssignToObject>Customer</AssignToObject>"
      "<AssignToObject>Spaceship</AssignToObject><AssignToObject>Vendor</AssignToObject>"
      "</DataExtDefRet></DataExtDefAddRs>"));
  ASSERT_NE(set, nullptr);
  auto* kinds = Child<EnumValueList>(*dynamic_cast<KJCoreBase*>(DetailOf(*set)),
                                     tag::AssignToObject);
  ASSERT_NE(kinds, nullptr);
  ASSERT_EQ(kinds->Count(), 2);
  std::string word;
  ASSERT_EQ(kinds->GetAtAsString(1, word), S_OK);
  EXPECT_EQ(word, "Vendor");
}

}  // namespace
}  // namespace posfc::core
