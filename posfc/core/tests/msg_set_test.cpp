// Request sets: Append with the version gate, numbering, onError, Verify texts, writing, and the
// round trip through parsing; the request kinds' tables; response lists.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/error_info.h"
#include "posfc/core/core_base.h"
#include "posfc/core/msg_set.h"
#include "posfc/core/request_kinds.h"
#include "posfc/core/tags.h"
#include "test_catalog.h"

namespace posfc::core {
namespace {

using platform::com::S_OK;

std::string Description() { return testing::TakeErrorDescription(); }

// GetAs is asked for the member as type T, and a failure is recorded without ending the test, so
// the result may be null. Most callers dereference it at once, which makes a present member of the
// right type their precondition.
template <typename T>
T* Child(KJCoreBase& parent, std::int32_t tag) {
  T* out = nullptr;
  EXPECT_EQ(parent.GetAs(tag, out), S_OK) << tag;
  return out;
}

// The result is the very object the set holds: the numbering test below compares it with what the
// request's Detail() gives. It is null when Append fails or when the detail is not a KJCoreBase,
// so tests that need it check it first or rely on the kind.
KJCoreBase* Append(CMsgSetRequest& set, std::int32_t rq_tag) {
  ChildNode* detail = nullptr;
  EXPECT_EQ(set.Append(rq_tag, detail), S_OK) << Description();
  return dynamic_cast<KJCoreBase*>(detail);
}

std::string Xml(CMsgSetRequest& set) {
  std::string xml;
  EXPECT_EQ(set.ToXMLString(xml), S_OK);
  return xml;
}

// Every kind has its Rq and Rs envelope in the detail table and an ENResponseType value each;
// the 98 values are 1001..1098 without a gap or a repeat; the version gate follows the table.
TEST(RequestKinds, TablesAgree) {
  // The two sizes belong together: 49 kinds with a request and a response envelope each make 98
  // detail entries. Adding a kind changes both, and the value range checked at the end.
  ASSERT_EQ(RequestKinds().size(), 49u);
  ASSERT_EQ(DetailTable().size(), 98u);
  std::set<std::int32_t> values;
  for (const RequestKind& k : RequestKinds()) {
    // A tag without a name becomes the empty text, which fails the suffix assertion before a
    // response name is derived from it. Otherwise the last two characters are exchanged:
    // "CustomerAddRq" gives "CustomerAddRs".
    std::string rq(TagNameTable::Name(k.rq_tag).value_or(""));
    ASSERT_TRUE(rq.ends_with("Rq")) << rq;
    std::string rs = rq.substr(0, rq.size() - 2) + "Rs";
    std::int32_t rs_tag = TagNameTable::Lookup(rs);
    for (std::int32_t tag : {k.rq_tag, rs_tag}) {
      bool in_table = false;
      for (const DetailEntry& e : DetailTable()) in_table |= e.tag == tag;
      EXPECT_TRUE(in_table) << tag;
    }
    for (const std::string& name : {rq, rs}) {
      std::int32_t v = GetResponseTypeByName(name);
      // insert reports false in its second part when the value is already there, so two envelope
      // names sharing a value fail here with the later name.
      EXPECT_TRUE(values.insert(v).second) << name << " " << v;
    }
    // Queries are envelope-level on the request side.
    for (const DetailEntry& e : DetailTable()) {
      if (e.tag == k.rq_tag) {
        EXPECT_EQ(e.envelope_level, rq.ends_with("QueryRq")) << rq;
      }
    }
  }
  // Lowest 1001, highest 1098 and 98 distinct values leave no room for a gap, since 1098 - 1001 +
  // 1 = 98.
  EXPECT_EQ(*values.begin(), 1001);
  EXPECT_EQ(*values.rbegin(), 1098);
  EXPECT_EQ(values.size(), 98u);
  EXPECT_EQ(GetResponseTypeByName("VendorAddRs"), 1038);
  // The lookup is case-sensitive, and a name that exists as a tag but is no envelope, such as
  // CustomerRet, gets rtNA as well.
  EXPECT_EQ(GetResponseTypeByName("vendorAddRs"), rtNA);
  EXPECT_EQ(GetResponseTypeByName("CustomerRet"), rtNA);
}

// The built-in catalog's details are found through tables made at compile time, any other
// catalog by its names: both ways give every tag the same class, side and level, and the same
// refusals (tags outside the detail table, ids outside the tag table).
TEST(RequestKinds, BuiltInDetailsAreFoundAsInAnyCatalog) {
  const DetailCatalog built_in = BuiltInDetailCatalog();
  // The copy has equal entries in storage of its own, so it is passed as a catalog other than the
  // built-in one while still naming the same class descriptors.
  const std::vector<DetailClass> copy(built_in.begin(), built_in.end());
  const Version version{2, 0};
  int created = 0;
  for (std::int32_t tag = -2; tag < kTagCount + 2; ++tag) {
    SCOPED_TRACE(tag);
    for (bool request_side : {true, false}) {
      auto indexed = CreateDetailByTag(tag, request_side, &version, built_in);
      auto searched = CreateDetailByTag(tag, request_side, &version, copy);
      // Once both are known to agree, the check of indexed alone is enough before either optional
      // is dereferenced.
      ASSERT_EQ(indexed.has_value(), searched.has_value());
      if (!indexed) continue;
      // Each tag is tried once per side, so a detail found on both sides counts twice; 98 table
      // entries have to give 196.
      ++created;
      EXPECT_EQ(indexed->envelope_level, searched->envelope_level);
      // The record itself, or a list of records.
      auto* a = dynamic_cast<KJCoreBase*>(indexed->detail.get());
      auto* b = dynamic_cast<KJCoreBase*>(searched->detail.get());
      auto* la = dynamic_cast<AggregateList*>(indexed->detail.get());
      auto* lb = dynamic_cast<AggregateList*>(searched->detail.get());
      ASSERT_EQ(a == nullptr, b == nullptr);
      ASSERT_EQ(la == nullptr, lb == nullptr);
      // Exactly one of the two casts must succeed. The comparison that follows relies on this when
      // it takes the list's descriptor because the record pointer is null.
      ASSERT_NE(a == nullptr, la == nullptr);
      // Addresses are compared, not contents: both ways must reach the same descriptor object.
      EXPECT_EQ(a ? &a->desc() : &la->desc(), b ? &b->desc() : &lb->desc());
    }
  }
  // Every envelope of the table has its class in this build.
  EXPECT_EQ(created, 2 * static_cast<int>(DetailTable().size()));
  // A catalog without the class creates nothing for its tags.
  EXPECT_FALSE(CreateDetailByTag(tag::CustomerAddRq, true, &version, testing::TestCatalog()
                                     .subspan(0, 0)));
}

// The cases stand on both sides of a gate: EmployeeAddRq is refused at 1.0 and taken at 1.1,
// TimeEntryQueryRq is refused at 1.1 and taken at 2.0. CustomerRet is no request, so it gets
// E_INVALIDARG even at the highest version here, not the version error.
TEST(RequestKinds, VersionGate) {
  struct Case {
    std::int32_t tag;
    Version version;
    HRESULT expected;
  } cases[] = {
      {tag::EmployeeAddRq, {1, 0}, KJPOS_E_NOT_IN_VERSION},
      {tag::EmployeeAddRq, {1, 1}, S_OK},
      {tag::EmployeeQueryRq, {2, 0}, S_OK},
      {tag::TimeEntryQueryRq, {1, 1}, KJPOS_E_NOT_IN_VERSION},
      {tag::TimeEntryQueryRq, {2, 0}, S_OK},
      {tag::ListDeletedQueryRq, {1, 1}, KJPOS_E_NOT_IN_VERSION},
      {tag::CustomerQueryRq, {1, 0}, S_OK},
      {tag::CustomerRet, {2, 0}, platform::com::E_INVALIDARG},
  };
  for (const auto& c : cases) {
    CMsgSetRequest set(c.version, testing::TestCatalog());
    EXPECT_EQ(set.CheckRequestVersion(c.tag), c.expected) << c.tag;
    // Append has to give the same refusal as the bare check and leave nothing behind: a null
    // detail and an empty list.
    if (c.expected == KJPOS_E_NOT_IN_VERSION) {
      EXPECT_EQ(Description(), "This request is not supported in the specified kjposXML version.");
      ChildNode* detail = nullptr;
      EXPECT_EQ(set.Append(c.tag, detail), KJPOS_E_NOT_IN_VERSION);
      EXPECT_EQ(detail, nullptr);
      EXPECT_EQ(set.RequestList().Count(), 0);
    }
  }
}

// A request's ID is its position in the set, counted from 0 over all kinds together, so the add
// between two queries gets 1.
TEST(MsgSetRequest, AppendNumbersAndWritesEnvelopes) {
  CMsgSetRequest set({1, 1}, testing::TestCatalog());
  KJCoreBase* q0 = Append(set, tag::CustomerQueryRq);
  KJCoreBase* a1 = Append(set, tag::CustomerAddRq);
  KJCoreBase* q2 = Append(set, tag::CustomerQueryRq);
  ASSERT_TRUE(q0 && a1 && q2);
  for (std::int32_t i = 0; i < 3; ++i) {
    CRequest* rq = nullptr;
    ASSERT_EQ(set.RequestList().GetAt(i, rq), S_OK);
    EXPECT_EQ(rq->RequestID(), i);
    // The outer parentheses keep the commas of the array expression from splitting the macro's
    // arguments.
    EXPECT_EQ(rq->Detail(), (std::array<KJCoreBase*, 3>{q0, a1, q2}[i]));
  }
  CRequest* none = nullptr;
  // With three requests the valid indexes are 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(set.RequestList().GetAt(3, none), KJPOS_E_INT_RANGE);
  EXPECT_EQ(set.RequestList().GetAt(-1, none), KJPOS_E_INT_RANGE);
  // The detail's fields obey the set's version: LastSale is 1.1, Notes 2.0.
  EXPECT_NE(Child<CKJDateTimeType>(*a1, tag::LastSale), nullptr);
  // Get is called directly because the Child helper expects success and would fail the test on
  // this intended refusal.
  Member* notes = nullptr;
  EXPECT_EQ(a1->Get(tag::Notes, notes), KJPOS_E_NOT_IN_VERSION);

  ASSERT_EQ(Child<CKJStringType>(*a1, tag::FirstName)->SetValue("Ann"), S_OK);
  ASSERT_EQ(Child<CKJIntType>(*q2, tag::MaxReturned)->SetValue(5), S_OK);
  ASSERT_EQ(Child<CKJENType>(*q2, tag::metaData)->SetValue(0), S_OK);
  ASSERT_EQ(set.Attributes().PutOnError(roeContinue), S_OK);
  // A query's fields stand directly in its envelope, while the add's stand in a CustomerAdd
  // element inside it. A detail with nothing set gives a self-closing envelope, and metaData goes
  // into the start tag after requestID.
  EXPECT_EQ(Xml(set),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"1.1\"?>\r\n"
            "<KJPOSXML>\r\n<KJPOSXMLMsgsRq onError = \"continueOnError\">\r\n"
            "<CustomerQueryRq requestID = \"0\"/>\r\n"
            "<CustomerAddRq requestID = \"1\">\r\n<CustomerAdd>\r\n<FirstName>Ann</FirstName>\r\n"
            "</CustomerAdd>\r\n</CustomerAddRq>\r\n"
            "<CustomerQueryRq requestID = \"2\" metaData = \"MetaDataAndResponseData\">\r\n"
            "<MaxReturned>5</MaxReturned>\r\n</CustomerQueryRq>\r\n"
            "</KJPOSXMLMsgsRq>\r\n</KJPOSXML>\r\n");

  // Clearing drops more than the requests: onError goes back to not set, and numbering starts from
  // 0 again.
  set.ClearRequests();
  EXPECT_EQ(set.RequestList().Count(), 0);
  std::int32_t on_error = 0;
  EXPECT_EQ(set.Attributes().GetOnError(on_error), KJPOS_E_NOT_SET);
  Append(set, tag::CustomerQueryRq);
  CRequest* first = nullptr;
  ASSERT_EQ(set.RequestList().GetAt(0, first), S_OK);
  EXPECT_EQ(first->RequestID(), 0);
}

// The number of requests decides what an unset onError means. With one request it is written as
// stopOnError and Verify passes; with several the attribute is left out and Verify reports it as
// missing.
TEST(MsgSetRequest, OnErrorAndVerify) {
  CMsgSetRequest one({2, 0}, testing::TestCatalog());
  Append(one, tag::CustomerQueryRq);
  // The marker shows that a successful Verify leaves the caller's text alone. A failing one
  // replaces it, as the exact comparisons further down show with the same string reused.
  std::string error = "untouched";
  bool ok = false;
  one.Verify(error, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(error, "untouched");
  EXPECT_NE(Xml(one).find("<KJPOSXMLMsgsRq onError = \"stopOnError\">"), std::string::npos);

  CMsgSetRequest three({2, 0}, testing::TestCatalog());
  Append(three, tag::CustomerQueryRq);
  KJCoreBase* add = Append(three, tag::CustomerAddRq);
  Append(three, tag::CustomerQueryRq);
  ASSERT_EQ(Child<CKJStringType>(*add, tag::LastName)->SetValue("Lee"), S_OK);  // FirstName missing
  EXPECT_NE(Xml(three).find("<KJPOSXMLMsgsRq>"), std::string::npos);
  three.Verify(error, ok);
  EXPECT_FALSE(ok);
  // The set's own complaint comes first, then only the requests that fail, each headed by its
  // index. The two queries are in order and are not mentioned.
  EXPECT_EQ(error,
            "Missing 'onError' attribute. \r\n"
            "Request[1]: CustomerAddRq\r\n"
            "CustomerAdd\r\nFirstName: required field is missing\r\nEnd of CustomerAdd\r\n");

  CMsgSetRequest single({2, 0}, testing::TestCatalog());
  Append(single, tag::CustomerAddRq);
  single.Verify(error, ok);
  EXPECT_FALSE(ok);
  // In a set of one request the "Request[0]" heading is left out and the detail's text stands
  // alone.
  EXPECT_EQ(error, "CustomerAdd\r\nFirstName: required field is missing\r\nEnd of CustomerAdd\r\n");

  EXPECT_EQ(single.Attributes().PutOnError(2), KJPOS_E_ENUM_RANGE);
  EXPECT_EQ(single.Attributes().PutOnError(-1), KJPOS_E_ENUM_RANGE);
}

// VendorAddRq is a known request kind, so the refusal is E_NOTIMPL for a class the catalog does
// not have, distinct from E_INVALIDARG for a tag that is no request.
TEST(MsgSetRequest, AppendOfAKindThisBuildLacksAppendsNothing) {
  CMsgSetRequest set({2, 0}, testing::TestCatalog());
  ChildNode* detail = nullptr;
  EXPECT_EQ(set.Append(tag::VendorAddRq, detail), platform::com::E_NOTIMPL);
  EXPECT_EQ(detail, nullptr);
  EXPECT_EQ(set.RequestList().Count(), 0);
}

// Written, parsed and written again: the same text, values with markup and Latin-1 bytes
// included; the parsed set's details are not request side.
TEST(MsgSetRequest, RoundTripsThroughParsing) {
  for (Version v : {Version{1, 0}, Version{1, 1}, Version{2, 0}}) {
    SCOPED_TRACE(std::to_string(v.major) + "." + std::to_string(v.minor));
    CMsgSetRequest set(v, testing::TestCatalog());
    ASSERT_EQ(set.Attributes().PutOnError(roeStop), S_OK);
    KJCoreBase* add = Append(set, tag::CustomerAddRq);
    ASSERT_EQ(Child<CKJStringType>(*add, tag::FirstName)->SetValue("Ann & <Bob> \"B\xE9\""), S_OK);
    Child<CKJStringType>(*add, tag::LastName)->SetEmpty();
    ASSERT_EQ(Child<CKJAmountType>(*add, tag::AccountLimit)->SetValue(1234.5), S_OK);
    // defMacro is written as an attribute, so its ampersand tests escaping there, as FirstName
    // does in element text.
    ASSERT_EQ(Child<CKJStringType>(*add, tag::defMacro)->SetValue("m&amp;1"), S_OK);
    auto* address = Child<KJCoreBase>(*add, tag::BillAddress);
    ASSERT_EQ(Child<CKJStringType>(*address, tag::City)->SetValue("Troms\xF8"), S_OK);
    auto* items = Child<AggregateList>(*add, tag::SalesReceiptItemAdd);
    for (const char* id : {"1-1", "2-2"}) {
      KJCoreBase* item = nullptr;
      ASSERT_EQ(items->Append(item), S_OK);
      ASSERT_EQ(Child<CKJIDType>(*item, tag::ListID)->SetValue(id), S_OK);
    }
    KJCoreBase* query = Append(set, tag::CustomerQueryRq);
    ASSERT_EQ(Child<CKJENType>(*query, tag::metaData)->SetValue(1), S_OK);
    auto* filters = Child<KJCoreBase>(*query, tag::ORFirstNameFilters);
    auto* filter = Child<KJCoreBase>(*filters, tag::FirstNameFilter);
    ASSERT_EQ(Child<CKJENType>(*filter, tag::MatchStringCriterion)->SetValue(1), S_OK);
    ASSERT_EQ(Child<CKJStringType>(*filter, tag::FirstName)->SetValue("A"), S_OK);
    Append(set, tag::CustomerQueryRq);  // empty: an empty envelope

    const std::string written = Xml(set);
    std::unique_ptr<CMsgSetRequest> parsed;
    ASSERT_EQ(ParseRequestText(written, v, parsed, testing::TestCatalog()), S_OK)
        << Description();
    ASSERT_EQ(parsed->RequestList().Count(), 3);
    // Comparing the written texts covers every value at once, although the parsed details differ
    // from the originals in which side they belong to.
    EXPECT_EQ(Xml(*parsed), written);
    CRequest* first = nullptr;
    ASSERT_EQ(parsed->RequestList().GetAt(0, first), S_OK);
    auto* parsed_add = dynamic_cast<KJCoreBase*>(first->Detail());
    ASSERT_NE(parsed_add, nullptr);
    EXPECT_FALSE(parsed_add->request_side());
    ObjectType type;
    ASSERT_EQ(first->Type(type), S_OK);
    EXPECT_EQ(type.name, "CustomerAddRq");
    EXPECT_EQ(type.id, 1036);
  }
}

// Of the four responses, two are kept. A missing requestID reads as 0, and so does "x1", which
// makes the last response a repeat of the first, dropped like the second one with ID 2. That
// leaves IDs 0 and 2.
TEST(MsgSetResponse, ListRules) {
  const std::string text =
      "<?xml version=\"1.0\"?><?kjposxml version=\"2.0\"?><KJPOSXML><KJPOSXMLMsgsRs>"
      "<CustomerAddRs statusCode=\"3010\" statusSeverity=\"Error\"/>"          // no id: 0
      "<CustomerAddRs requestID=\"2\" statusCode=\"0\"/>"                      // 2
      "<CustomerAddRs requestID=\"2\" statusCode=\"7\"/>"                      // repeat: dropped
      "<CompanyQueryRs requestID=\"x1\" statusCode=\"12abc\"><CompanyRet>"     // id "x1" reads 0
      "<CompanyName>Shop</CompanyName></CompanyRet></CompanyQueryRs>"
      "</KJPOSXMLMsgsRs></KJPOSXML>";
  std::unique_ptr<CMsgSetResponse> set;
  ASSERT_EQ(ParseResponseText(text, {2, 0}, set, testing::TestCatalog()), S_OK) << Description();
  CResponseList* list = set->ResponseList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 2);
  CResponse* r = nullptr;
  ASSERT_EQ(list->GetAt(0, r), S_OK);
  ASSERT_NE(r, nullptr);
  std::int32_t code = -1;
  ASSERT_EQ(r->StatusCode(code), S_OK);
  // Status 3010 shows that the first response with an ID wins over the later one that also reads
  // as 0.
  EXPECT_EQ(code, 3010);
  ASSERT_EQ(list->GetAt(1, r), S_OK);
  // GetAt looks for a response whose requestID equals the index, so a gap in the IDs gives success
  // with a null pointer. Callers have to test the pointer as well as the result. The index itself
  // must be below Count, here 2.
  EXPECT_EQ(r, nullptr);  // no response has requestID 1
  EXPECT_EQ(list->GetAt(2, r), KJPOS_E_INT_RANGE);
  EXPECT_EQ(list->GetAt(-1, r), KJPOS_E_INT_RANGE);
  std::string xml;
  set->ToXMLString(xml);
  // The set gives back the text as received, so the responses the list dropped are still in it.
  EXPECT_EQ(xml, text);
}

}  // namespace
}  // namespace posfc::core
