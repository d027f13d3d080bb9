// Reading kjposXML documents back: the mediator's aggregate/leaf rules, the message sets filled
// by parsing, the error texts, and the refusal of hostile documents.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/error_info.h"
#include "posfc/core/core_base.h"
#include "posfc/core/msg_set.h"
#include "posfc/core/sax_parse.h"
#include "posfc/core/tags.h"
#include "posfc/core/tree_arena.h"
#include "posfc/core/test_family.gen.h"
#include "test_catalog.h"

namespace posfc::core {
namespace {

using platform::com::S_OK;

constexpr std::string_view kProlog =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"2.0\"?>\r\n";

std::string Doc(std::string_view set, std::string_view body) {
  return std::string(kProlog) + "<KJPOSXML>\r\n<" + std::string(set) + ">\r\n" +
         std::string(body) + "</" + std::string(set) + ">\r\n</KJPOSXML>\r\n";
}
std::string Response(std::string_view body) { return Doc("KJPOSXMLMsgsRs", body); }
std::string Request(std::string_view body) {
  return std::string(kProlog) + "<KJPOSXML><KJPOSXMLMsgsRq onError=\"stopOnError\">" +
         std::string(body) + "</KJPOSXMLMsgsRq></KJPOSXML>";
}

std::string Description() { return testing::TakeErrorDescription(); }

std::unique_ptr<CMsgSetResponse> ParseResponse(std::string_view text) {
  std::unique_ptr<CMsgSetResponse> set;
  EXPECT_EQ(ParseResponseText(text, {2, 0}, set, testing::TestCatalog()), S_OK) << Description();
  return set;
}

std::unique_ptr<CMsgSetRequest> ParseRequest(std::string_view text) {
  std::unique_ptr<CMsgSetRequest> set;
  EXPECT_EQ(ParseRequestText(text, {2, 0}, set, testing::TestCatalog()), S_OK) << Description();
  return set;
}

// The text of a parsed value, or "<absent>" / "<unset>".
std::string ValueOf(KJCoreBase& object, std::int32_t tag) {
  Member* m = nullptr;
  if (object.Get(tag, m) != S_OK || m == nullptr) return "<absent>";
  std::string text;
  auto* v = dynamic_cast<BasicPropertyType*>(m);
  if (!v->IsSet()) return "<unset>";
  v->GetAsString(text);
  return text;
}

CResponse* ResponseAt(CMsgSetResponse& set, std::int32_t index) {
  CResponse* r = nullptr;
  EXPECT_NE(set.ResponseList(), nullptr);
  EXPECT_EQ(set.ResponseList()->GetAt(index, r), S_OK);
  return r;
}

// A canned reply: two answers out of order, a list detail, a record detail, an unknown
// element nested deeply, status attributes and text split by entity references.
TEST(SaxParse, CannedResponseParsesIntoEnvelopesKeyedByRequestId) {
  const std::string text = Response(
      "<CustomerAddRs requestID=\"1\" statusCode=\"0\" statusSeverity=\"Info\" "
      "statusMessage=\"Status OK\">\r\n"
      "<CustomerRet>\r\n<ListID>7-1700</ListID>\r\n<LastName>Smith &amp; Sons</LastName>\r\n"
      "<Future><Deeper><Deepest a=\"1\">x</Deepest></Deeper></Future>\r\n"
      "<BillAddress><City>Oslo</City></BillAddress>\r\n"
      "</CustomerRet>\r\n</CustomerAddRs>\r\n"
      "<NewKindOfReply requestID=\"5\"><Inside><More/></Inside></NewKindOfReply>\r\n"
      "<CustomerQueryRs requestID=\"0\" statusCode=\"0\" retCount=\"2\" statusSeverity=\"Info\">\r\n"
      "<CustomerRet><ListID>1-1</ListID><FirstName>Ada</FirstName></CustomerRet>\r\n"
      "<CustomerRet><ListID>2-1</ListID><FirstName>Alan</FirstName></CustomerRet>\r\n"
      "</CustomerQueryRs>\r\n");
  auto set = ParseResponse(text);
  ASSERT_NE(set, nullptr);
  std::string xml;
  set->ToXMLString(xml);
  EXPECT_EQ(xml, text);
  ASSERT_EQ(set->ResponseList()->Count(), 2);

  CResponse* query = ResponseAt(*set, 0);
  ASSERT_NE(query, nullptr);
  std::int32_t n = 0;
  ASSERT_EQ(query->RetCount(n), S_OK);
  EXPECT_EQ(n, 2);
  ObjectType type;
  ASSERT_EQ(query->Type(type), S_OK);
  EXPECT_EQ(type.name, "CustomerQueryRs");
  EXPECT_EQ(type.id, 1048);
  auto* list = dynamic_cast<AggregateList*>(query->Detail());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 2);
  KJCoreBase* second = nullptr;
  ASSERT_EQ(list->GetAt(1, second), S_OK);
  EXPECT_EQ(ValueOf(*second, tag::FirstName), "Alan");

  CResponse* add = ResponseAt(*set, 1);
  ASSERT_NE(add, nullptr);
  ASSERT_EQ(add->StatusCode(n), S_OK);
  EXPECT_EQ(n, 0);
  std::string message;
  ASSERT_EQ(add->StatusMessage(message), S_OK);
  EXPECT_EQ(message, "Status OK");
  EXPECT_EQ(add->IteratorID(message), KJPOS_E_NOT_SET);
  auto* ret = dynamic_cast<KJCoreBase*>(add->Detail());
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ret->ElementName(), "CustomerRet");
  EXPECT_EQ(ValueOf(*ret, tag::LastName), "Smith & Sons");  // pieces joined
  KJCoreBase* address = nullptr;
  ASSERT_EQ(ret->GetAs(tag::BillAddress, address), S_OK);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(ValueOf(*address, tag::City), "Oslo");
  // Absent on a parsed record: reads as null and is not created by reading.
  EXPECT_EQ(ValueOf(*ret, tag::Phone), "<absent>");
  EXPECT_EQ(ValueOf(*ret, tag::Phone), "<absent>");
}

// In a reply an element with no text is no value at all, however the input is laid out: the
// field stays absent. An empty element of an aggregate still creates the aggregate. In a
// request the same element is an empty value (a Mod request clears the field with it).
TEST(SaxParse, EmptyValueElementsOfAReplyAreAbsentOfARequestEmpty) {
  struct Case {
    const char* record;
    const char* reply_last_name;
    const char* request_last_name;
    bool address_created;
  } cases[] = {
      {">\r\n<LastName/>\r\n<BillAddress/>\r\n", "<absent>", "", true},
      {"><FirstName>A</FirstName><LastName/>", "<absent>", "", false},
      {"><FirstName>A</FirstName>\r\n<LastName></LastName>", "<absent>", "", false},
      {"><LastName>Lee</LastName><BillAddress></BillAddress>", "Lee", "Lee", true},
      // Blank text inside: an aggregate stays an (empty) aggregate, a value keeps its blank.
      {"><LastName> </LastName><BillAddress>\r\n</BillAddress>", " ", " ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    auto reply = ParseResponse(Response(std::string("<CustomerAddRs requestID=\"0\"><CustomerRet") +
                                        c.record + "</CustomerRet></CustomerAddRs>"));
    ASSERT_NE(reply, nullptr);
    auto* ret = dynamic_cast<KJCoreBase*>(ResponseAt(*reply, 0)->Detail());
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(ValueOf(*ret, tag::LastName), c.reply_last_name);
    KJCoreBase* address = nullptr;
    ASSERT_EQ(ret->GetAs(tag::BillAddress, address), S_OK);
    EXPECT_EQ(address != nullptr, c.address_created);

    auto request = ParseRequest(Request(std::string("<CustomerAddRq requestID=\"0\"><CustomerAdd") +
                                        c.record + "</CustomerAdd></CustomerAddRq>"));
    ASSERT_NE(request, nullptr);
    CRequest* rq = nullptr;
    ASSERT_EQ(request->RequestList().GetAt(0, rq), S_OK);
    auto* add = dynamic_cast<KJCoreBase*>(rq->Detail());
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(ValueOf(*add, tag::LastName), c.request_last_name);
  }
}

// A pretty-printed reply with empty value elements, a number among them: each reads as absent
// (null, S_OK), never as an empty text or a malformed number.
TEST(SaxParse, EmptyValuesOfAReplyAreAbsentNotMalformed) {
  auto set = ParseResponse(Response(
      "<CustomerAddRs requestID=\"0\" statusCode=\"0\">\r\n<CustomerRet>\r\n"
      "  <ListID>1-1</ListID>\r\n  <Phone></Phone>\r\n  <AccountLimit></AccountLimit>\r\n"
      "  <Notes/>\r\n</CustomerRet>\r\n</CustomerAddRs>\r\n"));
  ASSERT_NE(set, nullptr);
  auto* ret = dynamic_cast<KJCoreBase*>(ResponseAt(*set, 0)->Detail());
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ValueOf(*ret, tag::ListID), "1-1");
  for (std::int32_t t : {tag::Phone, tag::AccountLimit, tag::Notes}) {
    Member* m = reinterpret_cast<Member*>(1);
    EXPECT_EQ(ret->Get(t, m), S_OK) << t;
    EXPECT_EQ(m, nullptr) << t;
  }
}

// The record of a single-record reply is its envelope's one aggregate child, whatever that
// child is named.
TEST(SaxParse, ASingleRecordFillsFromAChildNamedOtherwise) {
  auto set = ParseResponse(Response(
      "<CustomerAddRs requestID=\"0\" statusCode=\"0\"><VendorRet><ListID>9-1</ListID>"
      "<LastName>Okafor</LastName><BillAddress><City>Lagos</City></BillAddress></VendorRet>"
      "</CustomerAddRs>"));
  ASSERT_NE(set, nullptr);
  auto* ret = dynamic_cast<KJCoreBase*>(ResponseAt(*set, 0)->Detail());
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ret->ElementName(), "CustomerRet");
  EXPECT_EQ(ValueOf(*ret, tag::ListID), "9-1");
  EXPECT_EQ(ValueOf(*ret, tag::LastName), "Okafor");
  KJCoreBase* address = nullptr;
  ASSERT_EQ(ret->GetAs(tag::BillAddress, address), S_OK);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(ValueOf(*address, tag::City), "Lagos");
}

// A data-extension value names its owner through a choice whose first alternative has no
// element of its own: the owner's fields stand directly in the record, and reading routes them
// through the choice into that alternative. Written again, the text is the same.
TEST(SaxParse, FieldsOfANestedDetailReachItThroughTheChoice) {
  const std::string body =
      "<DataExtAddRq requestID=\"0\">\r\n<DataExtAdd>\r\n<OwnerID>0</OwnerID>\r\n"
      "<DataExtName>Colour</DataExtName>\r\n<ListDataExtType>Customer</ListDataExtType>\r\n"
      "<ListObjRef>\r\n<ListID>1-1</ListID>\r\n</ListObjRef>\r\n"
      "<DataExtValue>red</DataExtValue>\r\n</DataExtAdd>\r\n</DataExtAddRq>\r\n";
  auto set = ParseRequest(Request(body));
  ASSERT_NE(set, nullptr);
  CRequest* rq = nullptr;
  ASSERT_EQ(set->RequestList().GetAt(0, rq), S_OK);
  auto* add = dynamic_cast<KJCoreBase*>(rq->Detail());
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(ValueOf(*add, tag::DataExtValue), "red");
  KJCoreBase* owner = nullptr;
  ASSERT_EQ(add->GetAs(tag::ORDataExtOwner, owner), S_OK);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->IndexOfElement(owner->current_tag()), 0);  // the ListDataExt alternative
  KJCoreBase* list_data_ext = nullptr;
  ASSERT_EQ(owner->GetAs(tag::ListDataExt, list_data_ext), S_OK);
  ASSERT_NE(list_data_ext, nullptr);
  EXPECT_EQ(ValueOf(*list_data_ext, tag::ListDataExtType), "Customer");
  KJCoreBase* ref = nullptr;
  ASSERT_EQ(list_data_ext->GetAs(tag::ListObjRef, ref), S_OK);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ValueOf(*ref, tag::ListID), "1-1");
  std::string xml;
  ASSERT_EQ(set->ToXMLString(xml), S_OK);
  const std::string record = body.substr(body.find("<DataExtAdd>"));
  EXPECT_NE(xml.find(record.substr(0, record.find("</DataExtAddRq>"))), std::string::npos) << xml;
}

// Values read from a document are kept as text until asked for; what a client then sees must
// be what an eager read would have given: the last of a repeated element, an empty value that
// Verify reports as missing, a value the client changes before writing the set again.
TEST(SaxParse, ValuesReadLaterBehaveAsReadAtOnce) {
  auto set = ParseRequest(Request(
      "<CustomerAddRq requestID=\"0\"><CustomerAdd>\r\n<FirstName/>\r\n"
      "<LastName>Lee</LastName><LastName>Li</LastName><AccountLimit>10.00</AccountLimit>"
      "<Notes>n</Notes></CustomerAdd></CustomerAddRq>"));
  ASSERT_NE(set, nullptr);
  CRequest* rq = nullptr;
  ASSERT_EQ(set->RequestList().GetAt(0, rq), S_OK);
  auto* add = dynamic_cast<KJCoreBase*>(rq->Detail());
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(ValueOf(*add, tag::LastName), "Li");
  std::string error;
  bool ok = true;
  set->Verify(error, ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("FirstName: required field is missing"), std::string::npos) << error;

  CKJAmountType* limit = nullptr;
  ASSERT_EQ(add->GetAs(tag::AccountLimit, limit), S_OK);
  ASSERT_NE(limit, nullptr);
  double amount = 0;
  ASSERT_EQ(limit->GetValue(amount), S_OK);
  EXPECT_EQ(amount, 10.0);
  ASSERT_EQ(limit->SetValue(12.5), S_OK);
  std::string xml;
  ASSERT_EQ(set->ToXMLString(xml), S_OK);
  EXPECT_NE(xml.find("<LastName>Li</LastName>\r\n<AccountLimit>12.50</AccountLimit>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<Notes>n</Notes>"), std::string::npos) << xml;
}

// A reply's values keep their exact text however long: short ones are packed into the tree
// at any address (odd lengths leave the next one unaligned), one too long for the packed
// form is kept whole another way. Many records, so that the list runs over several runs.
TEST(SaxParse, ValueTextsOfEveryLengthSurviveInAReply) {
  const std::size_t lengths[] = {1, 2, 3, 5, 8, 17, 65535, 65536, 100000};
  std::string body = "<CustomerQueryRs requestID=\"0\">\r\n";
  std::vector<std::string> notes;
  for (std::size_t i = 0; i < 300; ++i) {
    const std::size_t n = lengths[i % std::size(lengths)];
    std::string note(n, static_cast<char>('a' + i % 26));
    note.back() = 'z';
    notes.push_back(note);
    body += "<CustomerRet><ListID>" + std::to_string(i) + "</ListID><Notes>" + note +
            "</Notes><BillAddress><City>C" + std::to_string(i) + "</City></BillAddress>"
            "</CustomerRet>\r\n";
  }
  body += "</CustomerQueryRs>\r\n";
  auto set = ParseResponse(Response(body));
  ASSERT_NE(set, nullptr);
  auto* list = dynamic_cast<AggregateList*>(ResponseAt(*set, 0)->Detail());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 300);
  for (std::int32_t i = 0; i < 300; ++i) {
    KJCoreBase* record = nullptr;
    ASSERT_EQ(list->GetAt(i, record), S_OK);
    EXPECT_EQ(ValueOf(*record, tag::ListID), std::to_string(i));
    EXPECT_EQ(ValueOf(*record, tag::Notes), notes[static_cast<std::size_t>(i)])
        << "record " << i << ", length " << notes[static_cast<std::size_t>(i)].size();
    KJCoreBase* address = nullptr;
    ASSERT_EQ(record->GetAs(tag::BillAddress, address), S_OK);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(ValueOf(*address, tag::City), "C" + std::to_string(i));
  }
}

// Text and attribute values reach the tree as UTF-8 wherever a character beyond ASCII stands
// among the ASCII ones, before, inside or after a run of eight units.
TEST(SaxParse, TextReachesTheTreeAsUtf8AtEveryPosition) {
  struct Character {
    const char* utf8;
    const char* narrow;
  } characters[] = {
      {"\xC3\xB8", "\xC3\xB8"},                  // U+00F8
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},          // U+20AC, the euro sign
      {"\xC5\x81", "\xC5\x81"},                  // U+0141, whose low byte is 'A'
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600, two UTF-16 units
      {"&#128512;", "\xF0\x9F\x98\x80"},         // the same by reference
  };
  for (const auto& ch : characters) {
    for (std::size_t at = 0; at <= 20; ++at) {
      std::string utf8(20, 'a'), narrow(20, 'a');
      utf8.insert(at, ch.utf8);
      narrow.insert(at, ch.narrow);
      SCOPED_TRACE(narrow);
      auto set = ParseResponse(Response("<CustomerAddRs requestID=\"0\" statusMessage=\"" +
                                        utf8 + "\"><CustomerRet><LastName>" + utf8 +
                                        "</LastName></CustomerRet></CustomerAddRs>"));
      ASSERT_NE(set, nullptr);
      CResponse* r = ResponseAt(*set, 0);
      ASSERT_NE(r, nullptr);
      std::string message;
      ASSERT_EQ(r->StatusMessage(message, NarrowText::kUtf8), S_OK);
      EXPECT_EQ(message, narrow);
      EXPECT_EQ(ValueOf(*dynamic_cast<KJCoreBase*>(r->Detail()), tag::LastName), narrow);
    }
  }
}

// A reply reaches the reader as characters (the processor's wide text, narrowed to the
// library's UTF-8), so an encoding its declaration names is not the encoding of its bytes any
// more: the text is read as UTF-8 whatever the declaration says.
TEST(SaxParse, AReplyIsReadAsItsCharactersWhateverItsDeclarationNames) {
  for (const char* declared : {"ISO-8859-1", "windows-1252", "US-ASCII"}) {
    SCOPED_TRACE(declared);
    const std::string text =
        std::string("<?xml version=\"1.0\" encoding=\"") + declared +
        "\"?>\r\n<?kjposxml version=\"2.0\"?>\r\n<KJPOSXML>\r\n<KJPOSXMLMsgsRs>\r\n"
        "<CustomerAddRs requestID=\"0\"><CustomerRet><LastName>Caf\xC3\xA9 \xE2\x82\xAC"
        "</LastName></CustomerRet></CustomerAddRs>\r\n</KJPOSXMLMsgsRs>\r\n</KJPOSXML>\r\n";
    auto set = ParseResponse(text);
    ASSERT_NE(set, nullptr);
    CResponse* r = ResponseAt(*set, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ValueOf(*dynamic_cast<KJCoreBase*>(r->Detail()), tag::LastName),
              "Caf\xC3\xA9 \xE2\x82\xAC");
  }
}

// A document naming more distinct elements than the reader keeps numbered still finds the
// tags of the names it meets after them.
TEST(SaxParse, ManyDistinctElementNamesStillFindTheirTags) {
  std::string unknown;
  for (int i = 0; i < 1100; ++i) unknown += "<X" + std::to_string(i) + "/>";
  auto set = ParseResponse(Response("<CustomerAddRs requestID=\"0\"><CustomerRet>" + unknown +
                                    "<LastName>Lee</LastName><BillAddress><City>Oslo</City>"
                                    "</BillAddress></CustomerRet></CustomerAddRs>"));
  ASSERT_NE(set, nullptr);
  auto* ret = dynamic_cast<KJCoreBase*>(ResponseAt(*set, 0)->Detail());
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ValueOf(*ret, tag::LastName), "Lee");
  KJCoreBase* address = nullptr;
  ASSERT_EQ(ret->GetAs(tag::BillAddress, address), S_OK);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(ValueOf(*address, tag::City), "Oslo");
}

// Handlers called outside a parse (no arena) keep their texts on the heap and give them back.
// A parse tells the tree's memory the size of its text: a reply of some hundred kilobytes keeps
// its tree in small blocks even past their default limit (a chunk mapped for it cost more than
// the read), and a reply of kChunkText or more starts its tree in chunks, without small blocks.
TEST(SaxParse, TreeMemoryIsChosenByTheTextsSize) {
  auto reply = [](std::size_t bytes) {
    std::string body = "<CustomerQueryRs requestID=\"0\">\r\n";
    for (int i = 0; body.size() < bytes; ++i) {
      body += "<CustomerRet><ListID>" + std::to_string(i) + "-1700</ListID><LastName>Lee " +
              std::to_string(i) + "</LastName><BillAddress><City>Oslo</City></BillAddress>"
              "</CustomerRet>\r\n";
    }
    return Response(body + "</CustomerQueryRs>\r\n");
  };
  auto middling = ParseResponse(reply(TreeArena::kChunkText / 4));
  ASSERT_NE(middling, nullptr);
  EXPECT_GT(middling->arena().bytes_used(), TreeArena::kSmallBytes);
  EXPECT_EQ(middling->arena().chunk_bytes(), 0u);
  auto large = ParseResponse(reply(TreeArena::kChunkText));
  ASSERT_NE(large, nullptr);
  EXPECT_GT(large->arena().chunk_bytes(), 0u);
  EXPECT_EQ(large->arena().chunk_bytes(), large->arena().bytes_reserved());
}

TEST(SaxParse, ValuesTakenOutsideAParseAreFreed) {
  const Version v{2, 0};
  KJCoreBase add(testing::kTestCustomerAdd, false, &v);
  add.HandleElement(tag::LastName, std::string(100, 'a'));
  add.HandleElement(tag::LastName, "b");  // the first text is freed, not leaked
  add.HandleAttribute(tag::defMacro, "m");
  EXPECT_EQ(ValueOf(add, tag::LastName), "b");
  EXPECT_EQ(ValueOf(add, tag::defMacro), "m");
}

// A record keeps only the fields a document gave it, whatever their order: each field reads
// its own text, the last of a repeated field counts, and writing follows the schema.
TEST(SaxParse, FieldsInAnyOrderAreEachKeptAndWrittenInSchemaOrder) {
  // Every child of the test family's CustomerAdd but the envelope's IncludeRetElement.
  const std::vector<std::string> schema = {
      "<FirstName>Ann</FirstName>", "<LastName>Lee</LastName>",
      "<AccountLimit>10.00</AccountLimit>", "<CustomerDiscType>Percentage</CustomerDiscType>",
      "<CustomerDiscPercent>2.5</CustomerDiscPercent>", "<ItemsCount>3</ItemsCount>",
      "<IsInactive>1</IsInactive>", "<LastSale>2026-01-02T09:00:00</LastSale>",
      "<BillAddress><City>Oslo</City><PostalCode>0150</PostalCode></BillAddress>",
      "<SalesReceiptItemAdd><ListID>I1</ListID><Qty>2</Qty></SalesReceiptItemAdd>",
      "<Notes>n</Notes>"};
  auto request = [](const std::vector<std::string>& fields) {
    std::string body;
    for (const std::string& f : fields) body += f;
    return Request("<CustomerAddRq requestID=\"0\"><CustomerAdd defMacro=\"m\">" + body +
                   "</CustomerAdd></CustomerAddRq>");
  };
  auto written = [](std::string_view text) {
    auto set = ParseRequest(text);
    std::string xml;
    if (set != nullptr) {
      EXPECT_EQ(set->ToXMLString(xml), S_OK);
    }
    return xml;
  };
  const std::string reference = written(request(schema));
  // The reference itself holds every field once, in schema order.
  std::size_t at = 0;
  for (const char* name : {"defMacro", "<FirstName>", "<LastName>", "<AccountLimit>",
                           "<CustomerDiscType>", "<CustomerDiscPercent>", "<ItemsCount>",
                           "<IsInactive>", "<LastSale>", "<BillAddress>", "<City>Oslo",
                           "<PostalCode>0150", "<SalesReceiptItemAdd>", "<Qty>2", "<Notes>"}) {
    const std::size_t next = reference.find(name, at);
    ASSERT_NE(next, std::string::npos) << name << " after " << at << " in " << reference;
    at = next;
  }

  const std::vector<std::string> reversed(schema.rbegin(), schema.rend());
  std::vector<std::string> shuffled;
  for (std::size_t i : {5, 0, 9, 2, 10, 7, 1, 8, 3, 6, 4}) shuffled.push_back(schema[i]);
  // A field given early with another text, then again after the others.
  std::vector<std::string> repeated = {"<Notes>first</Notes>", "<ItemsCount>9</ItemsCount>"};
  repeated.insert(repeated.end(), schema.begin(), schema.end());
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"reversed", reversed}, {"shuffled", shuffled}, {"repeated", repeated}};
  for (const auto& [name, fields] : cases) {
    const std::string text = request(fields);
    EXPECT_EQ(written(text), reference) << name;
    auto set = ParseRequest(text);
    ASSERT_NE(set, nullptr) << name;
    CRequest* rq = nullptr;
    ASSERT_EQ(set->RequestList().GetAt(0, rq), S_OK);
    auto* add = dynamic_cast<KJCoreBase*>(rq->Detail());
    ASSERT_NE(add, nullptr) << name;
    EXPECT_EQ(ValueOf(*add, tag::Notes), "n") << name;
    EXPECT_EQ(ValueOf(*add, tag::ItemsCount), "3") << name;
    EXPECT_EQ(ValueOf(*add, tag::FirstName), "Ann") << name;
    EXPECT_EQ(ValueOf(*add, tag::defMacro), "m") << name;
    KJCoreBase* address = nullptr;
    ASSERT_EQ(add->GetAs(tag::BillAddress, address), S_OK);
    ASSERT_NE(address, nullptr) << name;
    EXPECT_EQ(ValueOf(*address, tag::PostalCode), "0150") << name;
    EXPECT_EQ(ValueOf(*address, tag::Street), "<absent>") << name;
  }
}

// Records of one class that carry few fields and all of them, mixed in one reply: each reads
// what it carries and nothing else, however much room the records before it needed.
TEST(SaxParse, RecordsOfOneClassWithFewAndAllFieldsKeepTheirOwn) {
  const std::string all =
      "<ListID>L</ListID><TimeCreated>2026-01-02T09:00:00</TimeCreated>"
      "<TimeModified>2026-01-03T09:00:00</TimeModified><FirstName>F</FirstName>"
      "<LastName>N</LastName><CompanyName>C</CompanyName><EMail>E</EMail><Phone>P</Phone>"
      "<AccountLimit>1.00</AccountLimit><Notes>T</Notes><BillAddress><City>O</City>"
      "<Street>S</Street><PostalCode>Z</PostalCode></BillAddress>";
  const std::string few[] = {"<Notes>T</Notes>", "<Phone>P</Phone><ListID>L</ListID>", ""};
  std::string body = "<CustomerQueryRs requestID=\"0\">\r\n";
  std::vector<const std::string*> records;
  for (int i = 0; i < 30; ++i) {
    const std::string* r = i % 4 == 1 ? &all : &few[i % 3];
    records.push_back(r);
    body += "<CustomerRet>" + *r + "</CustomerRet>\r\n";
  }
  auto set = ParseResponse(Response(body + "</CustomerQueryRs>\r\n"));
  ASSERT_NE(set, nullptr);
  auto* list = dynamic_cast<AggregateList*>(ResponseAt(*set, 0)->Detail());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 30);
  const std::pair<std::int32_t, const char*> fields[] = {
      {tag::ListID, "<ListID>L<"},       {tag::TimeModified, "<TimeModified>"},
      {tag::FirstName, "<FirstName>F<"}, {tag::CompanyName, "<CompanyName>C<"},
      {tag::Phone, "<Phone>P<"},         {tag::AccountLimit, "<AccountLimit>"},
      {tag::Notes, "<Notes>T<"}};
  for (std::int32_t i = 0; i < 30; ++i) {
    KJCoreBase* record = nullptr;
    ASSERT_EQ(list->GetAt(i, record), S_OK);
    const std::string& carried = *records[static_cast<std::size_t>(i)];
    for (const auto& [field, marker] : fields) {
      const bool has = carried.find(marker) != std::string::npos;
      EXPECT_EQ(ValueOf(*record, field) != "<absent>", has) << "record " << i << " tag " << field;
    }
    KJCoreBase* address = nullptr;
    ASSERT_EQ(record->GetAs(tag::BillAddress, address), S_OK);
    EXPECT_EQ(address != nullptr, &carried == &all) << "record " << i;
    if (address != nullptr) {
      EXPECT_EQ(ValueOf(*address, tag::PostalCode), "Z");
    }
  }
}

// A record's tree memory follows the fields it holds, not the fields its class could hold: a
// reply of records with one short field each takes about a hundred bytes per record (the
// record, its field and its place in the list), against the eleven empty places of the class
// that a record holding room for every field would also take.
TEST(SaxParse, ARecordsTreeMemoryFollowsTheFieldsItHolds) {
  constexpr int kRecords = 2000;
  std::string body = "<CustomerQueryRs requestID=\"0\">\r\n";
  for (int i = 0; i < kRecords; ++i) {
    body += "<CustomerRet><Notes>" + std::to_string(i % 10) + "</Notes></CustomerRet>\r\n";
  }
  const std::string text = Response(body + "</CustomerQueryRs>\r\n");
  // The room records start with is learnt from the records read before (other tests' full
  // ones included): the first read settles it, the second is measured.
  ASSERT_NE(ParseResponse(text), nullptr);
  auto set = ParseResponse(text);
  ASSERT_NE(set, nullptr);
  const double per_record = static_cast<double>(set->arena().bytes_used()) / kRecords;
  EXPECT_LT(per_record, 112.0);
  auto* list = dynamic_cast<AggregateList*>(ResponseAt(*set, 0)->Detail());
  ASSERT_NE(list, nullptr);
  KJCoreBase* record = nullptr;
  ASSERT_EQ(list->GetAt(kRecords - 1, record), S_OK);
  EXPECT_EQ(ValueOf(*record, tag::Notes), "9");
}

// The declaration check looks at markup only: a '!' in a comment, in text or escaped as data
// is no declaration.
TEST(SaxParse, DeclarationCheckLooksOnlyAtMarkup) {
  const std::string commented = Response("");
  EXPECT_NE(ParseResponse(std::string(kProlog) + "<!-- no <!DOCTYPE here -->\r\n" +
                          commented.substr(kProlog.size())),
            nullptr);
  auto set = ParseResponse(Response(
      "<!-- reply! -->\r\n<CustomerAddRs requestID=\"0\" statusCode=\"0\" "
      "statusMessage=\"&lt;!DOCTYPE is text here!\"><CustomerRet><LastName>Lee! &lt;!ENTITY"
      "</LastName></CustomerRet></CustomerAddRs>\r\n"));
  ASSERT_NE(set, nullptr);
  CResponse* r = ResponseAt(*set, 0);
  ASSERT_NE(r, nullptr);
  std::string message;
  ASSERT_EQ(r->StatusMessage(message), S_OK);
  EXPECT_EQ(message, "<!DOCTYPE is text here!");
  EXPECT_EQ(ValueOf(*dynamic_cast<KJCoreBase*>(r->Detail()), tag::LastName), "Lee! <!ENTITY");
}

// A reply with no responses, pretty-printed, holds only a line break inside its response set;
// read as text, it would be a value under the root and fail the parse.
TEST(SaxParse, EmptyPrettyPrintedSetsParse) {
  auto response = ParseResponse(Response(""));
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->ResponseList(), nullptr);
  auto request = ParseRequest(std::string(kProlog) +
                              "<KJPOSXML>\r\n<KJPOSXMLMsgsRq onError=\"continueOnError\">\r\n"
                              "</KJPOSXMLMsgsRq>\r\n</KJPOSXML>\r\n");
  ASSERT_NE(request, nullptr);
  std::int32_t on_error = -1;
  ASSERT_EQ(request->Attributes().GetOnError(on_error), S_OK);
  EXPECT_EQ(on_error, roeContinue);
}

// Attributes reach the object whose element carries them, after it exists: requestID the
// envelope, metaData and iterator the Query detail, defMacro the record Add.
TEST(SaxParse, AttributesReachTheirAggregate) {
  auto set = ParseRequest(Request(
      "<CustomerQueryRq requestID=\"4\" metaData=\"MetaDataOnly\" iterator=\"Start\">"
      "<MaxReturned>10</MaxReturned><FirstNameFilter><MatchStringCriterion>StartsWith"
      "</MatchStringCriterion><FirstName>A</FirstName></FirstNameFilter></CustomerQueryRq>"
      "<CustomerAddRq requestID=\"9\"><CustomerAdd defMacro=\"M1\"><LastName>X</LastName>"
      "</CustomerAdd><IncludeRetElement>ListID</IncludeRetElement></CustomerAddRq>"));
  ASSERT_NE(set, nullptr);
  std::int32_t on_error = -1;
  ASSERT_EQ(set->Attributes().GetOnError(on_error), S_OK);
  EXPECT_EQ(on_error, roeStop);
  CRequest* query = nullptr;
  ASSERT_EQ(set->RequestList().GetAt(0, query), S_OK);
  EXPECT_EQ(query->RequestID(), 4);
  auto* q = dynamic_cast<KJCoreBase*>(query->Detail());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(ValueOf(*q, tag::metaData), "MetaDataOnly");
  EXPECT_EQ(ValueOf(*q, tag::iterator), "Start");
  EXPECT_EQ(ValueOf(*q, tag::MaxReturned), "10");
  CRequest* add = nullptr;
  ASSERT_EQ(set->RequestList().GetAt(1, add), S_OK);
  EXPECT_EQ(add->RequestID(), 9);
  auto* a = dynamic_cast<KJCoreBase*>(add->Detail());
  EXPECT_EQ(ValueOf(*a, tag::defMacro), "M1");
  CBSTRList* include = nullptr;
  ASSERT_EQ(a->GetAs(tag::IncludeRetElement, include), S_OK);
  ASSERT_NE(include, nullptr);
  EXPECT_EQ(include->Count(), 1);
}

// A value holding a literal "&amp;" is written as "&amp;amp;" and must come back unchanged:
// attribute values are decoded once, by the parser.
TEST(SaxParse, AttributeValuesAreDecodedOnce) {
  auto set = ParseRequest(Request(
      "<CustomerAddRq requestID=\"0\"><CustomerAdd defMacro=\"a&amp;amp;b &lt;c&gt; &#233;\">"
      "<LastName>X</LastName></CustomerAdd></CustomerAddRq>"));
  ASSERT_NE(set, nullptr);
  CRequest* rq = nullptr;
  ASSERT_EQ(set->RequestList().GetAt(0, rq), S_OK);
  EXPECT_EQ(ValueOf(*dynamic_cast<KJCoreBase*>(rq->Detail()), tag::defMacro),
            "a&amp;b <c> \xC3\xA9");
}

struct Failure {
  const char* name;
  std::string text;
  std::string message_start;  // the description begins with this
  std::string message_end;    // and ends with this
};

void ExpectParseFails(const Failure& f, bool response) {
  SCOPED_TRACE(f.name);
  std::string description;
  if (response) {
    std::unique_ptr<CMsgSetResponse> set;
    EXPECT_EQ(ParseResponseText(f.text, {2, 0}, set, testing::TestCatalog()), KJPOS_E_PARSE);
    EXPECT_EQ(set, nullptr);  // nothing partial
  } else {
    std::unique_ptr<CMsgSetRequest> set;
    EXPECT_EQ(ParseRequestText(f.text, {2, 0}, set, testing::TestCatalog()), KJPOS_E_PARSE);
    EXPECT_EQ(set, nullptr);
  }
  description = Description();
  EXPECT_TRUE(description.starts_with(f.message_start)) << description;
  EXPECT_TRUE(description.ends_with(f.message_end)) << description;
}

TEST(SaxParse, MalformedAndUnexpectedInputFailsWithItsText) {
  const Failure cases[] = {
      {"unclosed tag", Response("<CustomerAddRs requestID=\"0\">"),
       "expected end of tag 'CustomerAddRs'",
       "SAXParseException: error at line 5, column 32 in XML data."},
      {"value under the root", std::string(kProlog) + "<KJPOSXML><Bad>1</Bad></KJPOSXML>",
       "Error parsing. Message: KJPOSXMLRoot: unexpected tag = -1 with value 1.", ""},
      {"unknown attribute on a response",
       Response("<CustomerAddRs requestID=\"0\" colour=\"red\"/>"),
       "Error parsing. Message: Response:unexpected tag = -1 with value red.", ""},
      {"value directly in the response set", Response("<LastName>X</LastName>"),
       "Error parsing. Message: ", ""},
      {"a field's tag used as an envelope",
       Response("<LastName requestID=\"0\"><CustomerRet/></LastName>"),
       "Error parsing. Message: Internal error.Cannot create detail object for Response.", ""},
      {"empty text", "", "", "in XML data."},
  };
  for (const auto& c : cases) ExpectParseFails(c, true);
  ExpectParseFails({"bad onError", Request("").replace(
                                        Request("").find("stopOnError"), 11, "StopOnError"),
                    "Error parsing. Message: MsgSetRequest:unexpected Attribute value, tag = 1077 "
                    "with value StopOnError.",
                    ""},
                   false);
}

// A value element holding child elements (mixed markup in a text field, a nested element where
// a value belongs) is no value: the field stays absent, its siblings before and after it are
// read, and so is the next record of the reply.
TEST(SaxParse, AValueWithChildElementsIsSkippedNotTheReply) {
  const char* values[] = {"a<br/>b", "<x/>", "<x>1</x>", "a<x><y>deep</y></x>b",
                          "<LastName>Inner</LastName>"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    auto set = ParseResponse(Response(
        std::string("<CustomerQueryRs requestID=\"0\"><CustomerRet><FirstName>Ada</FirstName>"
                    "<LastName>") + value + "</LastName><Phone>555</Phone></CustomerRet>"
                    "<CustomerRet><LastName>Turing</LastName></CustomerRet></CustomerQueryRs>"));
    ASSERT_NE(set, nullptr) << Description();
    CResponse* r = ResponseAt(*set, 0);
    ASSERT_NE(r, nullptr);
    auto* list = dynamic_cast<AggregateList*>(r->Detail());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Count(), 2);
    KJCoreBase* first = nullptr;
    KJCoreBase* second = nullptr;
    ASSERT_EQ(list->GetAt(0, first), S_OK);
    ASSERT_EQ(list->GetAt(1, second), S_OK);
    EXPECT_EQ(ValueOf(*first, tag::FirstName), "Ada");
    EXPECT_EQ(ValueOf(*first, tag::Phone), "555");
    EXPECT_EQ(ValueOf(*first, tag::LastName), "<absent>");
    EXPECT_EQ(ValueOf(*second, tag::LastName), "Turing");
  }
}

// A line "<key> <n> kB" of /proc/self/status, in bytes (-1 when there is none).
double StatusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(prefix)) return std::strtod(line.c_str() + prefix.size(), nullptr) * 1024;
  }
  return -1;
}

// A value of many megabytes is held once while it is read, not once more for each copy on its
// way into the tree: the memory the parse adds to the process at its peak (the high-water mark
// of its resident size, reset before the parse) stays near the value's size. The value comes
// back whole, its first and last characters beyond ASCII.
TEST(SaxParse, ALargeValueIsHeldOnceWhileRead) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's shadow of every byte touched counts in the resident size: the figure would
  // measure the sanitizer, not the parse (the AddressSanitizer build measures it).
  GTEST_SKIP() << "the resident size counts ThreadSanitizer's shadow memory";
#endif
  {
    std::ofstream clear("/proc/self/clear_refs");
    if (!(clear << "5" << std::flush)) GTEST_SKIP() << "the peak resident size cannot be reset";
  }
  constexpr std::size_t kValue = std::size_t{24} << 20;
  std::string value = "\xC3\xA9";
  value.reserve(kValue);
  while (value.size() < kValue - 2) value += "0123456789abcdef";
  value += "\xCE\xA3";
  std::string text = Response("<CustomerAddRs requestID=\"0\"><CustomerRet><LastName>" + value +
                              "</LastName><FirstName>Ann</FirstName></CustomerRet></CustomerAddRs>");
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  const double before = StatusBytes("VmRSS");
  std::unique_ptr<CMsgSetResponse> set;
  ASSERT_EQ(ParseResponseText(std::move(text), {2, 0}, set, testing::TestCatalog()), S_OK)
      << Description();
  const double added = StatusBytes("VmHWM") - before;
  std::printf("peak added %.1f MB for a value of %zu MB\n", added / (1 << 20), kValue >> 20);
  // Held once it costs its size plus what the sanitizer's quarantine and the tree's chunks keep
  // (1.2-1.7 times the value here); one copy more on its way in costs nearly three times.
  EXPECT_LT(added, 2.25 * static_cast<double>(kValue)) << added / (1 << 20) << " MB";
  auto* record = dynamic_cast<KJCoreBase*>(ResponseAt(*set, 0)->Detail());
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(ValueOf(*record, tag::LastName) == value);
  EXPECT_EQ(ValueOf(*record, tag::FirstName), "Ann");
}

// `depth` levels of an unknown element inside a record, four levels deep, with `inside` in
// the innermost.
std::string Nested(int depth, std::string_view inside = "") {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<Future>";
    close = "</Future>" + close;
  }
  return Response("<CustomerAddRs requestID=\"0\"><CustomerRet>" + open + std::string(inside) +
                  close + "</CustomerRet></CustomerAddRs>");
}

// UTF-16 hides the DOCTYPE from the text check: the parser itself stops at the declaration.
std::string Utf16(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// A reply of many records, each value with references to characters and to the predefined
// entities, is read whole: references are text, not expansions that a limit may cut short.
TEST(SaxParse, ReferencesInEveryRecordAreReadAsText) {
  std::string body = "<CustomerQueryRs requestID=\"0\">";
  constexpr int kRecords = 300;
  for (int i = 0; i < kRecords; ++i) {
    body += "<CustomerRet><ListID>" + std::to_string(i) +
            "</ListID><LastName>A &amp; B &lt;&#233;&gt;</LastName></CustomerRet>";
  }
  body += "</CustomerQueryRs>";
  auto set = ParseResponse(Response(body));
  ASSERT_NE(set, nullptr);
  auto* records = dynamic_cast<AggregateList*>(ResponseAt(*set, 0)->Detail());
  ASSERT_NE(records, nullptr);
  ASSERT_EQ(records->Count(), kRecords);
  KJCoreBase* last = nullptr;
  ASSERT_EQ(records->GetAt(kRecords - 1, last), S_OK);
  EXPECT_EQ(ValueOf(*last, tag::LastName), "A & B <\xC3\xA9>");
}

TEST(SaxParse, HostileDocumentsAreRefused) {
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE KJPOSXML [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
      "<KJPOSXML><KJPOSXMLMsgsRs><CustomerAddRs requestID=\"0\"><CustomerRet><LastName>&c;"
      "</LastName></CustomerRet></CustomerAddRs></KJPOSXMLMsgsRs></KJPOSXML>";
  const Failure cases[] = {
      {"entity expansion", laughs,
       "Error parsing. Message: documents with a DOCTYPE are not accepted", ""},
      {"DOCTYPE after a comment and a processing instruction",
       "<?xml version=\"1.0\"?><!-- a < b --><?kjposxml version=\"2.0\"?>\r\n"
       "<!DOCTYPE KJPOSXML [<!ENTITY a \"x\">]><KJPOSXML/>",
       "Error parsing. Message: documents with a DOCTYPE are not accepted", ""},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE x SYSTEM \"file:///etc/passwd\"><KJPOSXML/>",
       "Error parsing. Message: documents with a DOCTYPE are not accepted", ""},
      {"DOCTYPE in UTF-16 bytes, which are not the library's text",
       Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE KJPOSXML []><KJPOSXML/>"),
       "", ""},
      {"deep nesting", Nested(400), "Error parsing. Message: elements nested deeper than 256",
       ""},
      {"an empty-element tag one level too deep", Nested(252, "<Future/>"),
       "Error parsing. Message: elements nested deeper than 256", ""},
      {"huge element name", Response("<" + std::string(600, 'N') + "/>"),
       "Error parsing. Message: element name longer than 511", ""},
      {"document too large", Response(std::string(65u << 20, ' ')),
       "Error parsing. Message: document larger than 67108864 bytes", ""},
  };
  for (const auto& c : cases) ExpectParseFails(c, true);
  // Within the limits the same shapes parse: 252 levels of an unknown element are skipped, an
  // empty-element tag may stand at the deepest level, and empty-element tags side by side
  // close as they open.
  EXPECT_NE(ParseResponse(Nested(252)), nullptr);
  EXPECT_NE(ParseResponse(Nested(251, "<Future/>")), nullptr);
  std::string flat;
  for (int i = 0; i < 300; ++i) flat += "<Future/>";
  EXPECT_NE(ParseResponse(Nested(1, flat)), nullptr);
}

// An element with attributes a0="" .. a<n-1>="" (unknown names, skipped with the element).
std::string WithAttributes(std::size_t n, std::string_view quote = "\"", std::string_view value = "") {
  std::string out = "<Future";
  for (std::size_t i = 0; i < n; ++i) {
    out += " a" + std::to_string(i) + "=" + std::string(quote) + std::string(value) + std::string(quote);
  }
  return out + "/>";
}

// The parser checks each attribute of an element against the others, so the count per element
// is bounded before it sees the text: 64 are read, one more refuses the document with its reason
// before any of it reaches the tree, whichever the quotes, and markup-like text inside a value is
// no attribute.
TEST(SaxParse, AnElementWithTooManyAttributesIsRefusedBeforeTheParse) {
  const std::string refused = "Error parsing. Message: an element with more than 64 attributes";
  const Failure cases[] = {
      {"65 attributes", Response(WithAttributes(65)), refused, ""},
      {"65 attributes in single quotes", Response(WithAttributes(65, "'")), refused, ""},
      {"65 attributes whose values hold \">\" and \"=\"", Response(WithAttributes(65, "\"", "=>/>")),
       refused, ""},
      {"50,000 attributes (489 KB)", Response(WithAttributes(50000)), refused, ""},
      {"a tree of fine elements with one over the bound",
       Response("<CustomerAddRs requestID=\"0\"/>" + WithAttributes(64) + WithAttributes(65)),
       refused, ""},
  };
  for (const auto& c : cases) ExpectParseFails(c, true);

  // Nothing of a refused document is handed to the tree: the root sees no call.
  struct Counter : SAXParseable {
    int calls = 0;
    SAXParseable* HandleAggregate(std::int32_t) override {
      ++calls;
      return this;
    }
    void HandleElement(std::int32_t, std::string_view) override { ++calls; }
    void HandleAttribute(std::int32_t, std::string_view) override { ++calls; }
  } root;
  XercesSAXParseManager manager;
  EXPECT_FALSE(manager.ParseText(root, Response(WithAttributes(50000)), "kjposxml.dtd"));
  EXPECT_EQ(root.calls, 0);

  // At the bound the reply is read; a value holding what looks like more attributes is one.
  EXPECT_NE(ParseResponse(WithAttributes(64)), nullptr);
  std::string crowded = "<CustomerAddRs requestID=\"0\" statusMessage=\"";
  for (int i = 0; i < 70; ++i) crowded += "b='' ";  // 350 characters, within a value's bound
  crowded += "\"/>";
  auto set = ParseResponse(Response(crowded));
  ASSERT_NE(set, nullptr);
  std::string text;
  ASSERT_EQ(ResponseAt(*set, 0)->StatusMessage(text), S_OK);
  EXPECT_EQ(text.size(), 350u);
  EXPECT_TRUE(text.starts_with("b='' b='' ")) << text;
  // Nor is a run of "=" in a value's text.
  EXPECT_NE(ParseResponse(Response("<CustomerAddRs requestID=\"0\"><CustomerRet><Name>" +
                                   std::string(300, '=') + "</Name></CustomerRet></CustomerAddRs>")),
            nullptr);
}

// The parses of one thread share its parser, one after another: a parse that failed in the
// middle of a document leaves nothing for the next (its open elements, its depth), and a parse
// started from inside another's handler gets a parser of its own while the outer one goes on.
TEST(SaxParse, ParsesOfOneThreadShareNothingButTheParser) {
  // Records the elements it is handed, as "tag=text" and "[tag" ... "]".
  struct Recorder : SAXParseable {
    std::string seen;
    std::function<void()> on_first_aggregate;
    SAXParseable* HandleAggregate(std::int32_t tag) override {
      if (on_first_aggregate) std::exchange(on_first_aggregate, nullptr)();
      seen += "[" + std::to_string(tag);
      return this;
    }
    void HandleElement(std::int32_t tag, std::string_view text) override {
      seen += std::to_string(tag) + "=" + std::string(text) + ";";
    }
    void EndAggregate(std::int32_t) override { seen += "]"; }
  };
  const std::string good = "<KJPOSXML><LastName>Lee</LastName><City>Oslo</City></KJPOSXML>";
  const std::string expected = "[" + std::to_string(tag::KJPOSXML) + std::to_string(tag::LastName) +
                               "=Lee;" + std::to_string(tag::City) + "=Oslo;]";
  for (int round = 0; round < 2; ++round) {
    XercesSAXParseManager failing;
    Recorder broken;
    EXPECT_FALSE(failing.ParseText(broken, Nested(400), "a.xml"));
    XercesSAXParseManager malformed;
    EXPECT_FALSE(malformed.ParseText(broken, "<KJPOSXML><LastName>x</City></KJPOSXML>", "b.xml"));
    std::string error;
    ASSERT_TRUE(malformed.GetErrorText(error));
    EXPECT_NE(error.find("line 1, column"), std::string::npos) << error;
    XercesSAXParseManager manager;
    Recorder after;
    ASSERT_TRUE(manager.ParseText(after, good, "c.xml"));
    EXPECT_EQ(after.seen, expected);
  }
  Recorder inner, outer;
  bool inner_ok = false;
  outer.on_first_aggregate = [&] {
    XercesSAXParseManager nested;
    inner_ok = nested.ParseText(inner, good, "inner.xml");
  };
  XercesSAXParseManager manager;
  ASSERT_TRUE(manager.ParseText(outer, good, "outer.xml"));
  EXPECT_TRUE(inner_ok);
  EXPECT_EQ(inner.seen, expected);
  EXPECT_EQ(outer.seen, expected);
}

// An attribute value over 399 characters is dropped with its attribute; the reply is read,
// the other attributes of the same start tag included. 399 characters are kept.
TEST(SaxParse, AnOverlongAttributeIsDroppedNotTheReply) {
  const std::string kept(399, 'k');
  auto set = ParseResponse(Response(
      "<CustomerAddRs requestID=\"0\" statusMessage=\"" + std::string(1 << 20, 'm') +
      "\" statusSeverity=\"Warn\"><CustomerRet><ListID>1-1</ListID></CustomerRet>"
      "</CustomerAddRs><CustomerModRs requestID=\"1\" statusMessage=\"" + kept + "\"/>"));
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->ResponseList()->Count(), 2);
  CResponse* add = ResponseAt(*set, 0);
  std::string text;
  EXPECT_EQ(add->StatusMessage(text), KJPOS_E_NOT_SET);
  ASSERT_EQ(add->StatusSeverity(text), S_OK);
  EXPECT_EQ(text, "Warn");
  EXPECT_EQ(ValueOf(*dynamic_cast<KJCoreBase*>(add->Detail()), tag::ListID), "1-1");
  ASSERT_EQ(ResponseAt(*set, 1)->StatusMessage(text), S_OK);
  EXPECT_EQ(text, kept);
}

// Elements a Query envelope's detail does not register are skipped with their content, like
// unknown elements anywhere else, instead of failing the whole set.
TEST(SaxParse, UnknownElementsInsideAnEnvelopeAreSkipped) {
  auto set = ParseRequest(Request(
      "<CustomerQueryRq requestID=\"0\"><Colour><Shade>red</Shade></Colour>"
      "<MaxReturned>3</MaxReturned></CustomerQueryRq>"
      "<CustomerAddRq requestID=\"1\"><Extra><x/></Extra><CustomerAdd><LastName>Lee</LastName>"
      "</CustomerAdd></CustomerAddRq>"));
  ASSERT_NE(set, nullptr);
  CRequest* query = nullptr;
  ASSERT_EQ(set->RequestList().GetAt(0, query), S_OK);
  EXPECT_EQ(ValueOf(*dynamic_cast<KJCoreBase*>(query->Detail()), tag::MaxReturned), "3");
  CRequest* add = nullptr;
  ASSERT_EQ(set->RequestList().GetAt(1, add), S_OK);
  EXPECT_EQ(ValueOf(*dynamic_cast<KJCoreBase*>(add->Detail()), tag::LastName), "Lee");
}

// Running out of memory anywhere in the parse ends it with an error text, not a crash.
TEST(SaxParse, AllocationFailureEndsTheParseWithAnErrorText) {
  struct Starved : SAXParseable {
    SAXParseable* HandleAggregate(std::int32_t) override { return this; }
    void HandleElement(std::int32_t, std::string_view) override { throw std::bad_alloc(); }
  } root;
  XercesSAXParseManager manager;
  EXPECT_FALSE(manager.ParseText(root, "<KJPOSXML><A>x</A></KJPOSXML>", "kjposxml.dtd"));
  std::string error;
  ASSERT_TRUE(manager.GetErrorText(error));
  EXPECT_EQ(error, "Error parsing. Message: Out of memory.");
}

// The mediator's limits are settings of the manager: a small document limit refuses at once.
TEST(SaxParse, ManagerLimitsAreItsOwn) {
  CMsgSetResponse set({2, 0}, testing::TestCatalog());
  KJPOSXMLRoot root(&set);
  SaxLimits limits;
  limits.max_document_bytes = 64;
  XercesSAXParseManager manager(limits);
  EXPECT_FALSE(manager.ParseText(root, Response(""), "kjposxml.dtd"));
  std::string error;
  ASSERT_TRUE(manager.GetErrorText(error));
  EXPECT_EQ(error, "Error parsing. Message: document larger than 64 bytes");
  XercesSAXParseManager fine;
  EXPECT_TRUE(fine.ParseText(root, Response(""), "kjposxml.dtd"));
  EXPECT_FALSE(fine.GetErrorText(error));
}

}  // namespace
}  // namespace posfc::core
