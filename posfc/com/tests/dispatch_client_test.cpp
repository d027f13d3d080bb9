// A client that knows nothing but dispatch by name: it makes a session, builds a request of the
// test family through the generated face (properties of the request, value objects and their
// members, a child aggregate, a list of records and a list of texts, an OR choice), sends a
// query to the simulated application and reads the records of its reply, their values and the
// Type objects, and calls the version members that give arrays of text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "posfc/com/kjposfc2.h"
#include "posfc/core/result.h"
#include "sim/pos/pos_processor.h"
#include "test_catalog.h"

namespace posfc::com {
namespace {

namespace pc = platform::com;
using pc::ComPtr;
using pc::S_OK;
using pc::Variant;

class DispatchClient : public ::testing::Test {
 protected:
  DispatchClient() {
    sim::pos::SeedDemoStore(state_->store);
    auto sm = CreateKJPOSSessionManager(sim::pos::PosProcessorFactory(state_),
                                        core::testing::TestCatalog());
    sm_ = ComPtr<pc::IDispatch>(sm.get());
  }

  // A member called by name; the call must succeed.
  Variant Call(pc::IDispatch* object, const char* name, std::vector<Variant> args = {},
               std::uint16_t flags = pc::DISPATCH_METHOD) {
    Variant result;
    pc::ExcepInfo excep;
    const pc::HRESULT hr = pc::InvokeByName(object, name, flags, std::move(args), &result, &excep);
    EXPECT_EQ(hr, S_OK) << name << ": " << excep.description.ToUtf8();
    return result;
  }
  // A property read by name, giving an object.
  ComPtr<pc::IDispatch> Get(pc::IDispatch* object, const char* name) {
    return ComPtr<pc::IDispatch>(Call(object, name, {}, pc::DISPATCH_PROPERTYGET).dispatch());
  }
  std::string Text(pc::IDispatch* object, const char* name, std::vector<Variant> args = {}) {
    return Call(object, name, std::move(args)).bstr().ToUtf8();
  }
  // The code and description of a call that fails.
  std::pair<pc::HRESULT, std::string> Fails(pc::IDispatch* object, const char* name,
                                            std::vector<Variant> args) {
    Variant result;
    pc::ExcepInfo excep;
    EXPECT_EQ(pc::InvokeByName(object, name, pc::DISPATCH_METHOD, std::move(args), &result, &excep),
              pc::DISP_E_EXCEPTION)
        << name;
    return {excep.scode, excep.description.ToUtf8()};
  }
  std::vector<std::string> Texts(const Variant& v) {
    std::vector<std::string> out;
    EXPECT_EQ(v.vt(), pc::VT_ARRAY | pc::VT_BSTR);
    if (v.strings() == nullptr) return out;
    for (const Bstr& b : *v.strings()) out.push_back(b.ToUtf8());
    return out;
  }

  std::shared_ptr<sim::pos::PosState> state_ = std::make_shared<sim::pos::PosState>();
  ComPtr<pc::IDispatch> sm_;
};

TEST_F(DispatchClient, BuildsSendsAndReadsByNameOnly) {
  pc::IDispatch* sm = sm_.get();
  Call(sm, "OpenConnection", {Variant::Utf8("kj-test"), Variant::Utf8("KJ tests")});
  Call(sm, "BeginSession", {Variant::Utf8("")});

  // The version members: arrays of text.
  EXPECT_EQ(Texts(Call(sm, "KJPOSXMLVersionsForSession", {}, pc::DISPATCH_PROPERTYGET)),
            (std::vector<std::string>{"1.0", "1.1", "2.0"}));
  EXPECT_EQ(Texts(Call(sm, "POSVersions", {Variant::Utf8("localhost"), Variant::Utf8(""),
                                           Variant::Bool(false)})),
            (std::vector<std::string>{"8.0", "9.0"}));
  EXPECT_EQ(Texts(Call(sm, "POSVersions", {Variant::Utf8("localhost"), Variant::Utf8(""),
                                           Variant::Bool(true)})),
            (std::vector<std::string>{"8.0"}));

  // A request of the test family, filled through its generated properties.
  ComPtr<pc::IDispatch> set(Call(sm, "CreateMsgSetRequest", {Variant::I2(2), Variant::I2(0)}).dispatch());
  ASSERT_TRUE(set);
  ComPtr<pc::IDispatch> add(Call(set.get(), "AppendCustomerAddRq").dispatch());
  ASSERT_TRUE(add);
  ComPtr<pc::IDispatch> type = Get(add.get(), "Type");
  EXPECT_EQ(Text(type.get(), "GetAsString"), "CustomerAdd");
  EXPECT_EQ(Call(type.get(), "GetValue").integer(), 9006);
  // The Type is made once and kept; a property asked for again is the same object.
  EXPECT_EQ(Get(add.get(), "Type").get(), type.get());
  ComPtr<pc::IDispatch> first = Get(add.get(), "FirstName");
  EXPECT_EQ(Get(add.get(), "FirstName").get(), first.get());

  Call(first.get(), "SetValue", {Variant::Utf8("Ada")});
  EXPECT_EQ(Text(first.get(), "GetValue"), "Ada");
  EXPECT_EQ(Text(first.get(), "GetMaxLength"), "25");
  auto [code, text] = Fails(first.get(), "SetValue", {Variant::Utf8(std::string(26, 'x'))});
  EXPECT_EQ(code, core::KJPOS_E_TOO_LONG);
  EXPECT_EQ(text, "String too long.");
  EXPECT_EQ(Text(first.get(), "GetValue"), "Ada");  // a refusal leaves the value

  ComPtr<pc::IDispatch> limit = Get(add.get(), "AccountLimit");
  Call(limit.get(), "SetValue", {Variant::R8(12.5)});
  EXPECT_EQ(Text(limit.get(), "GetAsString"), "12.50");
  EXPECT_EQ(Call(limit.get(), "IsSet").integer(), pc::VARIANT_TRUE);
  ComPtr<pc::IDispatch> last = Get(add.get(), "LastName");
  Call(last.get(), "SetEmpty");
  EXPECT_EQ(Call(last.get(), "IsEmpty").integer(), pc::VARIANT_TRUE);
  EXPECT_EQ(Fails(last.get(), "GetValue", {}).first, core::KJPOS_E_EMPTY);
  Call(Get(add.get(), "CustomerDiscType").get(), "SetAsString", {Variant::Utf8("Percentage")});
  Call(Get(add.get(), "IsInactive").get(), "SetValue", {Variant::Bool(true)});
  ComPtr<pc::IDispatch> last_sale = Get(add.get(), "LastSale");
  Call(last_sale.get(), "SetValue", {Variant::Date(38412.5), Variant::Bool(false)});
  Call(last_sale.get(), "SetTimeZone", {Variant::I4(-5), Variant::I4(0)});
  Variant hours, minutes;
  Call(last_sale.get(), "GetTimeZone", {Variant::ByRefVariant(&hours), Variant::ByRefVariant(&minutes)});
  EXPECT_EQ(hours.integer(), -5);
  Call(Get(Get(add.get(), "BillAddress").get(), "City").get(), "SetValue", {Variant::Utf8("Oslo")});

  // A list of records: typed Append gives the new record; its Type is the list class's own.
  ComPtr<pc::IDispatch> items = Get(add.get(), "SalesReceiptItemAddList");
  EXPECT_EQ(Text(Get(items.get(), "Type").get(), "GetAsString"), "SalesReceiptItemAddList");
  ComPtr<pc::IDispatch> item(Call(items.get(), "Append").dispatch());
  ASSERT_TRUE(item);
  Call(Get(item.get(), "ListID").get(), "SetValueUseMacro", {Variant::Utf8("item1")});
  EXPECT_EQ(Call(items.get(), "Count", {}, pc::DISPATCH_PROPERTYGET).integer(), 1);
  EXPECT_EQ(Call(items.get(), "GetAt", {Variant::I4(0)}).dispatch(), item.get());
  Variant none;
  // A failure without a text comes back as its own code.
  EXPECT_EQ(pc::InvokeByName(items.get(), "GetAt", pc::DISPATCH_METHOD, {Variant::I4(1)}, &none),
            core::KJPOS_E_INT_RANGE);
  ComPtr<pc::IDispatch> names = Get(add.get(), "IncludeRetElementList");
  Call(names.get(), "Add", {Variant::Utf8("ListID")});
  EXPECT_EQ(Text(names.get(), "GetAt", {Variant::I4(0)}), "ListID");
  EXPECT_EQ(Text(Get(names.get(), "Type").get(), "GetAsString"), "BSTRList");

  const std::string xml = Text(set.get(), "ToXMLString");
  for (const char* part :
       {"<FirstName>Ada</FirstName>\r\n<LastName/>\r\n<AccountLimit>12.50</AccountLimit>\r\n"
        "<CustomerDiscType>Percentage</CustomerDiscType>\r\n",
        "<IsInactive>1</IsInactive>\r\n<LastSale>2005-03-01T12:00:00-05:00</LastSale>\r\n"
        "<BillAddress>\r\n<City>Oslo</City>\r\n</BillAddress>\r\n",
        "<ListID useMacro = \"item1\"/>",
        "</CustomerAdd>\r\n<IncludeRetElement>ListID</IncludeRetElement>\r\n</CustomerAddRq>"}) {
    EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
  }

  // A query with an OR choice: ortype names the alternative made last.
  ComPtr<pc::IDispatch> queries(Call(sm, "CreateMsgSetRequest", {Variant::I2(2), Variant::I2(0)}).dispatch());
  ComPtr<pc::IDispatch> query(Call(queries.get(), "AppendCustomerQueryRq").dispatch());
  ComPtr<pc::IDispatch> choice = Get(query.get(), "ORFirstNameFilters");
  EXPECT_EQ(Call(choice.get(), "ortype", {}, pc::DISPATCH_PROPERTYGET).integer(), -1);
  ComPtr<pc::IDispatch> filter = Get(choice.get(), "FirstNameFilter");
  EXPECT_EQ(Call(choice.get(), "ortype", {}, pc::DISPATCH_PROPERTYGET).integer(), 0);
  Call(Get(filter.get(), "MatchStringCriterion").get(), "SetValue", {Variant::I4(1)});
  Call(Get(filter.get(), "FirstName").get(), "SetValue", {Variant::Utf8("A")});

  // Sent, and the reply read: the records of the list, their values and Types.
  ComPtr<pc::IDispatch> reply(Call(sm, "DoRequests", {Variant::Dispatch(queries)}).dispatch());
  ASSERT_TRUE(reply);
  ComPtr<pc::IDispatch> responses = Get(reply.get(), "ResponseList");
  ComPtr<pc::IDispatch> response(Call(responses.get(), "GetAt", {Variant::I4(0)}).dispatch());
  ASSERT_TRUE(response);
  EXPECT_EQ(Call(response.get(), "StatusCode", {}, pc::DISPATCH_PROPERTYGET).integer(), 0);
  ComPtr<pc::IDispatch> records = Get(response.get(), "Detail");
  ComPtr<pc::IDispatch> list_type = Get(records.get(), "Type");
  EXPECT_EQ(Text(list_type.get(), "GetAsString"), "CustomerRetList");
  EXPECT_EQ(Call(list_type.get(), "GetValue").integer(), 9014);
  ASSERT_EQ(Call(records.get(), "Count", {}, pc::DISPATCH_PROPERTYGET).integer(), 2);  // Ada, Alan
  EXPECT_FALSE(Call(records.get(), "Append").dispatch());  // a parsed list takes no records
  ComPtr<pc::IDispatch> ada(Call(records.get(), "GetAt", {Variant::I4(0)}).dispatch());
  EXPECT_EQ(Text(Get(ada.get(), "Type").get(), "GetAsString"), "CustomerRet");
  EXPECT_EQ(Text(Get(ada.get(), "FirstName").get(), "GetValue"), "Ada");
  EXPECT_EQ(Text(Get(ada.get(), "Phone").get(), "GetValue"), "555-0101");
  EXPECT_FALSE(Get(ada.get(), "CompanyName"));  // absent from the reply: null, not made
  EXPECT_FALSE(Get(ada.get(), "CompanyName"));

  Call(sm, "EndSession");
  Call(sm, "CloseConnection");
  EXPECT_EQ(state_->open_sessions, 0);
}

// Names in several scripts, typed by a client as wide text, go out in a request of the built-in
// family, are kept by the application and come back in its reply as they were typed; the reply's
// text, handed back wide, reads the same again. The application's replies declare UTF-8, the
// request is written 7-bit with character references.
TEST_F(DispatchClient, NamesInAnyScriptRoundTripThroughTheApplication) {
  auto manager = CreateKJPOSSessionManager(sim::pos::PosProcessorFactory(state_));
  pc::IDispatch* sm = manager.get();
  Call(sm, "OpenConnection", {Variant::Utf8("kj-test"), Variant::Utf8("KJ tests")});
  Call(sm, "BeginSession", {Variant::Utf8("")});
  struct Name {
    const char* script;
    std::u16string first, last;
  } names[] = {
      {"Latin accents", u"Andr\u00e9 Ren\u00e9e", u"M\u00fcller-\u00d8rsted"},
      {"Greek", u"\u03a3\u03c9\u03ba\u03c1\u03ac\u03c4\u03b7\u03c2",
       u"\u03a0\u03b1\u03c0\u03b1\u03b4\u03cc\u03c0\u03bf\u03c5\u03bb\u03bf\u03c2"},
      {"CJK", u"\u592a\u90ce", u"\u6771\u4eac\u90fd\u6e0b\u8c37"},
      {"beyond the basic plane", u"Zo\u00eb \U0001F600", u"\U0001F389\U00020BB7"},
  };
  for (const Name& name : names) {
    SCOPED_TRACE(name.script);
    ComPtr<pc::IDispatch> set(
        Call(sm, "CreateMsgSetRequest", {Variant::I2(2), Variant::I2(0)}).dispatch());
    ComPtr<pc::IDispatch> add(Call(set.get(), "AppendCustomerAddRq").dispatch());
    ASSERT_TRUE(add);
    Call(Get(add.get(), "FirstName").get(), "SetValue", {Variant::Str(name.first)});
    Call(Get(add.get(), "LastName").get(), "SetValue", {Variant::Str(name.last)});
    EXPECT_EQ(Call(Get(add.get(), "LastName").get(), "GetValue").bstr().view(), name.last);

    ComPtr<pc::IDispatch> reply(Call(sm, "DoRequests", {Variant::Dispatch(set)}).dispatch());
    ASSERT_TRUE(reply);
    EXPECT_EQ(state_->received.back().find_first_of("\x80\xFF"), std::string::npos)
        << "the request is 7-bit";
    // The reply as received, then the same text handed back wide.
    ComPtr<pc::IDispatch> again(
        Call(sm, "ToMsgSetResponse", {Call(reply.get(), "ToXMLString"), Variant::I2(2), Variant::I2(0)})
            .dispatch());
    ASSERT_TRUE(again);
    for (pc::IDispatch* r : {reply.get(), again.get()}) {
      ComPtr<pc::IDispatch> response(
          Call(Get(r, "ResponseList").get(), "GetAt", {Variant::I4(0)}).dispatch());
      ASSERT_TRUE(response);
      ASSERT_EQ(Call(response.get(), "StatusCode", {}, pc::DISPATCH_PROPERTYGET).integer(), 0)
          << Call(response.get(), "StatusMessage", {}, pc::DISPATCH_PROPERTYGET).bstr().ToUtf8();
      ComPtr<pc::IDispatch> record = Get(response.get(), "Detail");
      ASSERT_TRUE(record);
      EXPECT_EQ(Call(Get(record.get(), "FirstName").get(), "GetValue").bstr().view(), name.first);
      EXPECT_EQ(Call(Get(record.get(), "LastName").get(), "GetValue").bstr().view(), name.last);
    }
  }
}

// Names are the generated ones and nothing else; dispatch ids follow the registration order.
TEST_F(DispatchClient, MembersAreTheDescriptorsRows) {
  ComPtr<pc::IDispatch> set(Call(sm_.get(), "CreateMsgSetRequest", {Variant::I2(2), Variant::I2(0)}).dispatch());
  ComPtr<pc::IDispatch> add(Call(set.get(), "AppendCustomerAddRq").dispatch());
  const std::u16string names[] = {u"Type", u"FirstName", u"lastname", u"SalesReceiptItemAddList",
                                  u"defMacro"};
  const pc::DISPID expected[] = {1, 4, 5, 13, 16};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    pc::DISPID id = 0;
    ASSERT_EQ(add->GetIDsOfNames(pc::IID_NULL, std::span(&names[i], 1), 0, &id), S_OK);
    EXPECT_EQ(id, expected[i]);
  }
  for (const char16_t* unknown : {u"SalesReceiptItemAdd", u"IncludeRetElement", u"ortype", u"Count"}) {
    const std::u16string name(unknown);
    pc::DISPID id = 0;
    EXPECT_EQ(add->GetIDsOfNames(pc::IID_NULL, std::span(&name, 1), 0, &id), pc::DISP_E_UNKNOWNNAME);
  }
  // A field newer than the set: the gate's code and text, nothing made.
  ComPtr<pc::IDispatch> old(Call(sm_.get(), "CreateMsgSetRequest", {Variant::I2(1), Variant::I2(1)}).dispatch());
  ComPtr<pc::IDispatch> old_add(Call(old.get(), "AppendCustomerAddRq").dispatch());
  Variant result;
  pc::ExcepInfo excep;
  EXPECT_EQ(pc::InvokeByName(old_add.get(), "Notes", pc::DISPATCH_PROPERTYGET, {}, &result, &excep),
            pc::DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, core::KJPOS_E_NOT_IN_VERSION);
  EXPECT_EQ(excep.description.ToUtf8(),
            "This feature is not supported in the specified version of kjposXML.");
}

// Objects a client keeps after ClearRequests: the tree deleted what they stand for, so every
// member answers the disconnected code with a text and touches nothing (under the sanitizer a
// read of the deleted node fails the test), and the new requests' objects are new faces even
// where the heap puts them at the old addresses. A parsed request set (ToMsgSetRequest, whose
// tree lies in its arena) behaves the same.
TEST_F(DispatchClient, ObjectsKeptAfterClearRequestsAreDisconnected) {
  constexpr pc::HRESULT kDisconnected = pc::MakeHresult(0x80010108);
  ComPtr<pc::IDispatch> built(
      Call(sm_.get(), "CreateMsgSetRequest", {Variant::I2(2), Variant::I2(0)}).dispatch());
  const std::string xml = [&] {
    ComPtr<pc::IDispatch> add(Call(built.get(), "AppendCustomerAddRq").dispatch());
    Call(Get(add.get(), "FirstName").get(), "SetValue", {Variant::Utf8("Ada")});
    Call(Get(Get(add.get(), "BillAddress").get(), "City").get(), "SetValue", {Variant::Utf8("Oslo")});
    ComPtr<pc::IDispatch> item(Call(Get(add.get(), "SalesReceiptItemAddList").get(), "Append").dispatch());
    Call(Get(item.get(), "ListID").get(), "SetValue", {Variant::Utf8("item1")});
    return Text(built.get(), "ToXMLString");
  }();
  ComPtr<pc::IDispatch> parsed(Call(sm_.get(), "ToMsgSetRequest", {Variant::Utf8(xml)}).dispatch());
  ASSERT_TRUE(parsed);

  for (pc::IDispatch* set : {built.get(), parsed.get()}) {
    SCOPED_TRACE(set == built.get() ? "built" : "parsed");
    ComPtr<pc::IDispatch> request(
        Call(Get(set, "RequestList").get(), "GetAt", {Variant::I4(0)}).dispatch());
    ComPtr<pc::IDispatch> add = Get(request.get(), "Detail");
    ComPtr<pc::IDispatch> first = Get(add.get(), "FirstName");
    ComPtr<pc::IDispatch> address = Get(add.get(), "BillAddress");
    ComPtr<pc::IDispatch> items = Get(add.get(), "SalesReceiptItemAddList");
    ASSERT_TRUE(request && add && first && address && items);
    EXPECT_EQ(Text(first.get(), "GetValue"), "Ada");

    Call(set, "ClearRequests");
    // New requests of the same kind: same sizes, so the heap hands the old places out again.
    std::vector<ComPtr<pc::IDispatch>> fresh;
    for (int i = 0; i < 4; ++i) {
      ComPtr<pc::IDispatch> again(Call(set, "AppendCustomerAddRq").dispatch());
      ComPtr<pc::IDispatch> name = Get(again.get(), "FirstName");
      EXPECT_NE(again.get(), add.get());
      EXPECT_NE(name.get(), first.get());
      EXPECT_EQ(Get(again.get(), "BillAddress").get() == address.get(), false);
      EXPECT_NE(Get(again.get(), "SalesReceiptItemAddList").get(), items.get());
      EXPECT_EQ(Call(name.get(), "IsSet").integer(), pc::VARIANT_FALSE);
      fresh.push_back(again);
    }

    const struct {
      pc::IDispatch* object;
      const char* member;
      std::uint16_t flags;
      std::vector<Variant> args;
    } kept[] = {
        {first.get(), "GetValue", pc::DISPATCH_METHOD, {}},
        {first.get(), "SetValue", pc::DISPATCH_METHOD, {Variant::Utf8("Bo")}},
        {first.get(), "IsSet", pc::DISPATCH_METHOD, {}},
        {first.get(), "Unset", pc::DISPATCH_METHOD, {}},
        {add.get(), "FirstName", pc::DISPATCH_PROPERTYGET, {}},
        {add.get(), "Type", pc::DISPATCH_PROPERTYGET, {}},
        {address.get(), "City", pc::DISPATCH_PROPERTYGET, {}},
        {items.get(), "Append", pc::DISPATCH_METHOD, {}},
        {items.get(), "Count", pc::DISPATCH_PROPERTYGET, {}},
        {request.get(), "Detail", pc::DISPATCH_PROPERTYGET, {}},
        {request.get(), "RequestID", pc::DISPATCH_PROPERTYGET, {}},
    };
    for (const auto& k : kept) {
      Variant result;
      pc::ExcepInfo excep;
      EXPECT_EQ(pc::InvokeByName(k.object, k.member, k.flags, k.args, &result, &excep),
                pc::DISP_E_EXCEPTION)
          << k.member;
      EXPECT_EQ(excep.scode, kDisconnected) << k.member;
      EXPECT_EQ(excep.description.ToUtf8(), "The object was removed from its message set.");
    }
    // Names still resolve (they come from the class, not the node).
    const std::u16string name = u"FirstName";
    pc::DISPID id = 0;
    EXPECT_EQ(add->GetIDsOfNames(pc::IID_NULL, std::span(&name, 1), 0, &id), S_OK);
    // The new requests are whole and unaffected.
    for (const auto& again : fresh) {
      Call(Get(again.get(), "FirstName").get(), "SetValue", {Variant::Utf8("Cy")});
    }
    EXPECT_EQ(Call(Get(set, "RequestList").get(), "Count", {}, pc::DISPATCH_PROPERTYGET).integer(), 4);
  }
}

}  // namespace
}  // namespace posfc::com
