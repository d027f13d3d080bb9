// A client bound to the vtables: the test family's interfaces generated from its tables
// (ICustomerAdd, IAddress, ISalesReceiptItemAddList, ICustomerQuery ...) and the value classes'
// interfaces, used as a C++ client holding only interface pointers would: a request built,
// sent to the simulated application and its reply read, with no call by name.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "posfc/com/class_faces.h"
#include "posfc/com/families_faces.gen.h"
#include "posfc/com/kjposfc2.h"
#include "posfc/com/test_family_faces.gen.h"
#include "posfc/core/request_kinds.h"
#include "posfc/core/result.h"
#include "posfc/core/tags.h"
#include "sim/pos/pos_processor.h"
#include "test_catalog.h"

namespace posfc::com {
namespace {

namespace pc = platform::com;
namespace t = posfc::com::testing;
using pc::ComPtr;
using pc::S_OK;

// Append takes a request kind as its position in core::RequestKinds(), not as its tag, so the tag
// is looked up here by a linear scan. A tag missing from the table gives -1, which AppendTo passes
// on to Append and checks the result against S_OK.
std::int32_t KindOf(std::int32_t rq_tag) {
  auto kinds = core::RequestKinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i].rq_tag == rq_tag) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// The interface I of `object`, which must answer it.
template <class I, class From>
ComPtr<I> As(From* object) {
  // QueryInterface hands back a counted reference, which `out` takes over and releases. The object
  // is dereferenced, so it must not be null. A refusal is recorded by EXPECT and the function goes
  // on, since gtest's ASSERT macros need a function returning void; callers that depend on the
  // result test the pointer themselves.
  ComPtr<I> out;
  EXPECT_EQ(object->QueryInterface(I::kIid, out.put_void()), S_OK);
  return out;
}

// A property getter's result, which must succeed.
template <class I, class Owner, class Member>
ComPtr<I> Get(Owner* owner, pc::HRESULT (Member::*get)(I**)) {
  // Member is deduced apart from Owner because the address of an inherited method has the base
  // class's member type: &t::ICustomerAdd::get_Type may name a method declared in a base
  // interface. Any method taking one I** fits, so a list's Append can be called through this
  // helper too.
  ComPtr<I> out;
  EXPECT_EQ((owner->*get)(out.put()), S_OK) << core::testing::TakeErrorDescription();
  return out;
}

// The text is taken by reference because callers write Text(x->GetValue(&text), text): the call
// that fills it is the other argument, and C++ leaves the order of the two open. The string is
// read in the body, when the call has surely finished; a parameter taken by value could be copied
// before it.
std::string Text(pc::HRESULT hr, const Bstr& text) {
  EXPECT_EQ(hr, S_OK);
  return text.ToUtf8();
}

// The detail of a new request of `rq_tag` in `set`, as its class's interface I.
template <class I>
ComPtr<I> AppendTo(IMsgSetRequest* set, std::int32_t rq_tag) {
  // The detail comes back as IKJBase, whatever the request kind, and is then asked for the class's
  // own interface. If Append gives no detail the result is an empty pointer, not a crash, so tests
  // follow this with ASSERT_TRUE.
  ComPtr<IKJBase> detail;
  EXPECT_EQ(set->Append(KindOf(rq_tag), detail.put()), S_OK);
  return detail ? As<I>(detail.get()) : ComPtr<I>();
}

// A new item of a record list's interface L (its items of interface I).
template <class I, class L>
ComPtr<I> NewItem(L* list) {
  ComPtr<I> item;
  EXPECT_EQ(list->Append(item.put()), S_OK);
  return item;
}

// The text of a value the client reads through its interface V (its text, or its number).
template <class V>
std::string TextOf(V* value) {
  // EXPECT does not stop the function, so the null test after it is what prevents the dereference.
  // A getter on a parsed reply can succeed with a null value when the element is absent.
  EXPECT_NE(value, nullptr);
  if (value == nullptr) return {};
  Bstr text;
  // The branches are tried at compile time and the first that fits V is used. GetAsString comes
  // first so that an amount reads in its written form, such as "5.90", and not as a number.
  if constexpr (requires { value->GetAsString(&text); }) {
    return Text(value->GetAsString(&text), text);
  } else if constexpr (requires { value->GetValue(&text); }) {
    return Text(value->GetValue(&text), text);
  } else {
    // Reached for a value with neither text method; its GetValue must then take a 32-bit integer.
    std::int32_t number = 0;
    EXPECT_EQ(value->GetValue(&number), S_OK);
    return std::to_string(number);
  }
}

// Fixture for the tests on the test catalog's classes. gtest builds a new one for each test, so
// each starts with its own seeded state and a session manager that has no connection yet; a test
// that sends something opens the connection and the session itself.
class ClassFaces : public ::testing::Test {
 protected:
  ClassFaces() {
    // This runs again for each test of the fixture, with the same table. The BuiltInFaces tests
    // further down make no such call and pass no catalog, since they use the built-in classes.
    RegisterClassFaces(t::kClassFaces);
    sim::pos::SeedDemoStore(state_->store);
    sm_ = CreateKJPOSSessionManager(sim::pos::PosProcessorFactory(state_),
                                    core::testing::TestCatalog());
  }
  // A set can be made before any connection is open: the version, here 2.0, is given by the caller
  // and not asked of a session.
  ComPtr<IMsgSetRequest> NewSet() {
    ComPtr<IMsgSetRequest> set;
    EXPECT_EQ(sm_->CreateMsgSetRequest(2, 0, set.put()), S_OK);
    return set;
  }
  template <class I>
  ComPtr<I> Append(IMsgSetRequest* set, std::int32_t rq_tag) {
    return AppendTo<I>(set, rq_tag);
  }

  // Shared with the processor factory, so a test can look at the store and the received requests
  // from outside. It is declared before sm_, so it is built first and is still there while sm_ is
  // released.
  std::shared_ptr<sim::pos::PosState> state_ = std::make_shared<sim::pos::PosState>();
  ComPtr<IKJPOSSessionManager> sm_;
};

// Two sets are used. The first is filled and written as XML but not sent, and is kept to the end
// to show what its objects answer once it is cleared; the second holds the query that goes to the
// simulated application.
TEST_F(ClassFaces, ARequestBuiltAndItsReplyReadThroughTheVtables) {
  ComPtr<IMsgSetRequest> set = NewSet();
  ComPtr<t::ICustomerAdd> add = Append<t::ICustomerAdd>(set.get(), core::tag::CustomerAddRq);
  ASSERT_TRUE(add);

  // The class interface is a view of the node's one face: the same object, Type and reference
  // count as its IKJBase.
  ComPtr<IKJBase> base = As<IKJBase>(add.get());
  // COM promises a stable pointer for IUnknown alone. This asks for more: going from the class
  // interface to IKJBase and back must give the very same interface pointer.
  EXPECT_EQ(As<t::ICustomerAdd>(base.get()).get(), add.get());
  ComPtr<IObjectType> type = Get(add.get(), &t::ICustomerAdd::get_Type);
  EXPECT_EQ(Get(base.get(), &IKJBase::get_Type).get(), type.get());
  std::int16_t type_id = 0;
  ASSERT_EQ(type->GetValue(&type_id), S_OK);
  EXPECT_EQ(type_id, 9006);

  // Values through their classes' interfaces.
  ComPtr<IKJStringType> first = Get(add.get(), &t::ICustomerAdd::get_FirstName);
  ASSERT_EQ(first->SetValue(Bstr(u"Ada")), S_OK);
  Bstr text;
  EXPECT_EQ(Text(first->GetValue(&text), text), "Ada");
  // Limits are reported as text, like values, so the maximum length arrives as "25" and not as a
  // number.
  EXPECT_EQ(Text(first->GetMaxLength(&text), text), "25");
  // The name has 26 characters, one more than the 25 allowed: 3 + 1 + 7 + 1 + 5 + 1 + 8.
  EXPECT_EQ(first->SetValue(Bstr(u"Ada Augusta King, Countess")), core::KJPOS_E_TOO_LONG);
  EXPECT_EQ(core::testing::TakeErrorDescription(), "String too long.");
  // Asking again for a property gives the object made the first time, so a client may drop its
  // pointer and fetch it again without losing the value.
  EXPECT_EQ(Get(add.get(), &t::ICustomerAdd::get_FirstName).get(), first.get());
  ComPtr<IKJAmountType> limit = Get(add.get(), &t::ICustomerAdd::get_AccountLimit);
  ASSERT_EQ(limit->SetValue(12.5), S_OK);
  // The amount is set as the number 12.5 and written with two decimals.
  EXPECT_EQ(Text(limit->GetAsString(&text), text), "12.50");
  ComPtr<IKJENType<core::EnumId::kCustomerDiscType>> disc =
      Get(add.get(), &t::ICustomerAdd::get_CustomerDiscType);
  // Set by name and read back by number, which shows that both forms reach one stored value:
  // "Percentage" is 2.
  ASSERT_EQ(disc->SetAsString(Bstr(u"Percentage")), S_OK);
  std::int32_t disc_value = -1;
  ASSERT_EQ(disc->GetValue(&disc_value), S_OK);
  EXPECT_EQ(disc_value, 2);
  ASSERT_EQ(Get(add.get(), &t::ICustomerAdd::get_IsInactive)->SetValue(pc::VARIANT_TRUE), S_OK);
  ComPtr<IKJIntType> count = Get(add.get(), &t::ICustomerAdd::get_ItemsCount);
  // Refused because the field's minimum, read on the next line, is 0.
  EXPECT_EQ(count->SetValue(-1), core::KJPOS_E_INT_RANGE);
  EXPECT_EQ(Text(count->GetMinValue(&text), text), "0");
  ComPtr<IKJDateTimeType> last_sale = Get(add.get(), &t::ICustomerAdd::get_LastSale);
  // An automation date counts days from 30 December 1899, with the time of day as the fraction:
  // 38412 is 1 March 2005 and .5 is noon.
  ASSERT_EQ(last_sale->SetValue(38412.5, pc::VARIANT_FALSE), S_OK);
  // The zone is kept beside the time and does not shift it: the document below still says
  // 12:00:00, now followed by -05:00.
  ASSERT_EQ(last_sale->SetTimeZone(-5, 0), S_OK);
  pc::VARIANT_BOOL is_set = 0;
  ASSERT_EQ(last_sale->IsSet(&is_set), S_OK);  // IBasicPropertyType's members come first
  EXPECT_EQ(is_set, pc::VARIANT_TRUE);
  EXPECT_EQ(As<IBasicPropertyType>(last_sale.get()).get(),
            static_cast<IBasicPropertyType*>(last_sale.get()));

  // A child aggregate, a record list and its typed Append.
  ComPtr<t::IAddress> address = Get(add.get(), &t::ICustomerAdd::get_BillAddress);
  // Nothing creates the address beforehand: in a request the getter yields an aggregate ready to
  // be filled. The temporary City pointer lives to the end of the full expression, long enough for
  // SetValue.
  ASSERT_EQ(Get(address.get(), &t::IAddress::get_City)->SetValue(Bstr(u"Oslo")), S_OK);
  ComPtr<t::ISalesReceiptItemAddList> items =
      Get(add.get(), &t::ICustomerAdd::get_SalesReceiptItemAddList);
  ComPtr<t::ISalesReceiptItemAdd> item = Get(items.get(), &t::ISalesReceiptItemAddList::Append);
  // A macro name is written as an attribute in place of the element's text, which is why the
  // expected XML has an empty ListID element carrying useMacro.
  ASSERT_EQ(Get(item.get(), &t::ISalesReceiptItemAdd::get_ListID)->SetValueUseMacro(Bstr(u"item1")),
            S_OK);
  ASSERT_EQ(Get(item.get(), &t::ISalesReceiptItemAdd::get_Qty)->SetValue(2), S_OK);
  std::int32_t n = 0;
  ASSERT_EQ(items->get_Count(&n), S_OK);
  EXPECT_EQ(n, 1);
  ComPtr<t::ISalesReceiptItemAdd> again;
  ASSERT_EQ(items->GetAt(0, again.put()), S_OK);
  // GetAt gives the item that Append handed out, not a copy, so changes through either pointer
  // reach the request.
  EXPECT_EQ(again.get(), item.get());

  ASSERT_EQ(set->ToXMLString(&text), S_OK);
  const std::string xml = text.ToUtf8();
  // Each part is a run of neighbouring elements, so it checks their order and the CRLF after each
  // as well as the values. True is written as 1. The three parts are searched for separately, so
  // nothing is said about what stands between them.
  for (const char* part :
       {"<FirstName>Ada</FirstName>\r\n<AccountLimit>12.50</AccountLimit>\r\n"
        "<CustomerDiscType>Percentage</CustomerDiscType>\r\n",
        "<IsInactive>1</IsInactive>\r\n<LastSale>2005-03-01T12:00:00-05:00</LastSale>\r\n"
        "<BillAddress>\r\n<City>Oslo</City>\r\n</BillAddress>\r\n",
        "<ListID useMacro = \"item1\"/>\r\n<Qty>2</Qty>"}) {
    EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
  }

  // A query with an OR choice, sent; the reply's records read through their interfaces.
  ComPtr<IMsgSetRequest> queries = NewSet();
  ComPtr<t::ICustomerQuery> query = Append<t::ICustomerQuery>(queries.get(), core::tag::CustomerQueryRq);
  ComPtr<t::IORFirstNameFilters> choice = Get(query.get(), &t::ICustomerQuery::get_ORFirstNameFilters);
  std::int32_t alternative = 0;
  ASSERT_EQ(choice->get_ortype(&alternative), S_OK);
  // No alternative is chosen yet, which is reported as -1. The variable starts at 0 so that the
  // answer must come from the call.
  EXPECT_EQ(alternative, -1);
  // Fetching an alternative is what chooses it: get_ortype goes from -1 to 0 here, before any
  // value is set in the filter.
  ComPtr<t::IFirstNameFilter> filter = Get(choice.get(), &t::IORFirstNameFilters::get_FirstNameFilter);
  ASSERT_EQ(choice->get_ortype(&alternative), S_OK);
  EXPECT_EQ(alternative, 0);
  ASSERT_EQ(Get(filter.get(), &t::IFirstNameFilter::get_MatchStringCriterion)->SetValue(1), S_OK);
  ASSERT_EQ(Get(filter.get(), &t::IFirstNameFilter::get_FirstName)->SetValue(Bstr(u"A")), S_OK);

  // The connection comes first, then the session, then DoRequests. The query set was built before
  // either existed.
  ASSERT_EQ(sm_->OpenConnection(Bstr(u"kj-test"), Bstr(u"KJ tests")), S_OK);
  ASSERT_EQ(sm_->BeginSession(Bstr(u"")), S_OK);
  ComPtr<IMsgSetResponse> reply;
  ASSERT_EQ(sm_->DoRequests(queries.get(), reply.put()), S_OK) << core::testing::TakeErrorDescription();
  ComPtr<IResponseList> responses = Get(reply.get(), &IMsgSetResponse::get_ResponseList);
  ComPtr<IResponse> response;
  ASSERT_EQ(responses->GetAt(0, response.put()), S_OK);
  // GetAt can succeed and still give null when no response carries the wanted request ID, so S_OK
  // alone does not prove that there is a response.
  ASSERT_TRUE(response);
  ComPtr<t::ICustomerRetList> records = As<t::ICustomerRetList>(Get(response.get(), &IResponse::get_Detail).get());
  ASSERT_TRUE(records);
  ASSERT_EQ(records->get_Count(&n), S_OK);
  // An ASSERT, because the records are read by index next.
  ASSERT_EQ(n, 2);
  ComPtr<t::ICustomerRet> ada;
  ASSERT_EQ(records->GetAt(0, ada.put()), S_OK);
  EXPECT_EQ(Text(Get(ada.get(), &t::ICustomerRet::get_FirstName)->GetValue(&text), text), "Ada");
  EXPECT_EQ(Text(Get(ada.get(), &t::ICustomerRet::get_Phone)->GetValue(&text), text), "555-0101");
  ComPtr<IKJStringType> company;
  ASSERT_EQ(ada->get_CompanyName(company.put()), S_OK);
  EXPECT_FALSE(company);  // absent from the reply: null, not made
  ComPtr<t::ICustomerRet> none;
  ASSERT_EQ(records->Append(none.put()), S_OK);  // a parsed list takes no records
  EXPECT_FALSE(none);

  // Kept across ClearRequests, a class interface answers disconnected like the dispatch face.
  ASSERT_EQ(set->ClearRequests(), S_OK);
  ComPtr<IKJStringType> gone;
  EXPECT_EQ(add->get_FirstName(gone.put()), pc::MakeHresult(0x80010108));
  EXPECT_EQ(first->GetValue(&text), pc::MakeHresult(0x80010108));
  EXPECT_EQ(items->get_Count(&n), pc::MakeHresult(0x80010108));
}

// The reference aggregate answers its own interface id (not GUID_NULL): reached through a
// getter, asked for from its IKJBase, and the same object either way.
TEST_F(ClassFaces, TheReferenceAnswersItsOwnInterface) {
  ComPtr<IMsgSetRequest> set = NewSet();
  ComPtr<t::ICustomerQuery> query = Append<t::ICustomerQuery>(set.get(), core::tag::CustomerQueryRq);
  ASSERT_TRUE(query);
  ComPtr<t::IKJBaseRef> ref = Get(query.get(), &t::ICustomerQuery::get_ListObjRef);
  ASSERT_TRUE(ref);
  EXPECT_NE(t::IKJBaseRef::kIid, pc::Guid{});
  ComPtr<IKJBase> base = As<IKJBase>(ref.get());
  EXPECT_EQ(As<t::IKJBaseRef>(base.get()).get(), ref.get());
  // Writing the set afterwards shows that the reference is part of the request and not a detached
  // copy: the ID set through it appears in the document.
  ASSERT_EQ(Get(ref.get(), &t::IKJBaseRef::get_ListID)->SetValue(Bstr(u"80000001-1")), S_OK);
  Bstr text;
  ASSERT_EQ(set->ToXMLString(&text), S_OK);
  EXPECT_NE(text.ToUtf8().find("<ListID>80000001-1</ListID>"), std::string::npos) << text.ToUtf8();
}

// The lists of texts and of GUIDs answer their own interfaces, which reach the lists themselves:
// what is added through them is counted, read back, refused as the list refuses it, and written.
TEST_F(ClassFaces, TheValueListsAnswerTheirOwnInterfaces) {
  ComPtr<IMsgSetRequest> set = NewSet();
  ComPtr<t::ICustomerAdd> add = Append<t::ICustomerAdd>(set.get(), core::tag::CustomerAddRq);
  ComPtr<t::ICustomerQuery> query = Append<t::ICustomerQuery>(set.get(), core::tag::CustomerQueryRq);
  ASSERT_TRUE(add && query);
  // Both getters are typed as IKJBase, so a client learns what kind of list it holds by asking for
  // the list's own interface.
  ComPtr<IKJBase> names = Get(add.get(), &t::ICustomerAdd::get_IncludeRetElementList);
  ComPtr<IKJBase> owners = Get(query.get(), &t::ICustomerQuery::get_OwnerIDList);
  ASSERT_TRUE(names && owners);
  void* none = nullptr;
  // A refused QueryInterface gives no reference, so `none` needs no Release here or below.
  EXPECT_EQ(names->QueryInterface(IGUIDList::kIid, &none), pc::E_NOINTERFACE);
  EXPECT_EQ(owners->QueryInterface(IBSTRList::kIid, &none), pc::E_NOINTERFACE);

  ComPtr<IBSTRList> texts = As<IBSTRList>(names.get());
  ASSERT_TRUE(texts);
  EXPECT_EQ(As<IKJBase>(texts.get()).get(), names.get());  // one object
  ASSERT_EQ(texts->Add(Bstr(u"Name")), S_OK);
  ASSERT_EQ(texts->Add(Bstr(u"Caf\u00e9")), S_OK);
  // 51 characters against a limit of 50. The refused text is not added, so the count below is 2
  // after three calls.
  EXPECT_EQ(texts->Add(Bstr(std::u16string(51, u'x'))), core::KJPOS_E_TOO_LONG);
  std::int32_t count = 0;
  ASSERT_EQ(texts->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  Bstr text;
  // The accented letter is U+00E9: two bytes, C3 A9, in UTF-8 here, and the reference &#233; in
  // the document below, 233 being E9 in decimal.
  EXPECT_EQ(Text(texts->GetAt(1, &text), text), "Caf\xC3\xA9");
  // Positions start at 0, so with two texts 1 is the last and 2 is out of range. The GUID list
  // below refuses -1 in the same way.
  EXPECT_EQ(texts->GetAt(2, &text), core::KJPOS_E_INT_RANGE);
  EXPECT_EQ(Text(texts->GetMaxLength(&text), text), "50");
  ComPtr<IObjectType> type;
  ASSERT_EQ(texts->get_Type(type.put()), S_OK);
  EXPECT_EQ(Text(type->GetAsString(&text), text), "BSTRList");

  ComPtr<IGUIDList> guids = As<IGUIDList>(owners.get());
  ASSERT_TRUE(guids);
  // The list takes "0" as an owner ID although it is not written as a GUID, and keeps that text as
  // it is. Other text that is no GUID, such as "abc", is refused and leaves the count at 1.
  ASSERT_EQ(guids->Add(Bstr(u"0")), S_OK);
  EXPECT_EQ(guids->Add(Bstr(u"abc")), core::KJPOS_E_INVALID_VALUE);
  ASSERT_EQ(guids->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Text(guids->GetAt(0, &text), text), "0");
  EXPECT_EQ(guids->GetAt(-1, &text), core::KJPOS_E_INT_RANGE);

  ASSERT_EQ(set->ToXMLString(&text), S_OK);
  const std::string xml = text.ToUtf8();
  for (const char* written : {"<IncludeRetElement>Name</IncludeRetElement>",
                              "<IncludeRetElement>Caf&#233;</IncludeRetElement>",
                              "<OwnerID>0</OwnerID>"}) {
    EXPECT_NE(xml.find(written), std::string::npos) << written << "\n" << xml;
  }
}

// A text a request document cannot carry is refused where it is set, with a description that
// names the field and the character, and the value keeps what it had; TAB, CR and LF are text like any other.
// So a set whose values were all taken is sent, never refused later without a description.
TEST_F(ClassFaces, TextsADocumentCannotCarryAreRefusedWhereTheyAreSet) {
  ComPtr<IMsgSetRequest> set = NewSet();
  ComPtr<t::ICustomerAdd> add = Append<t::ICustomerAdd>(set.get(), core::tag::CustomerAddRq);
  ASSERT_TRUE(add);
  // One plain string and one ID are held throughout, because the rule must hold for both value
  // classes and also for the ID's macro name.
  ComPtr<IKJStringType> first = Get(add.get(), &t::ICustomerAdd::get_FirstName);
  ComPtr<t::ISalesReceiptItemAdd> item = Get(
      Get(add.get(), &t::ICustomerAdd::get_SalesReceiptItemAddList).get(),
      &t::ISalesReceiptItemAddList::Append);
  ComPtr<IKJIDType> id = Get(item.get(), &t::ISalesReceiptItemAdd::get_ListID);
  ASSERT_EQ(first->SetValue(Bstr(u"Ada")), S_OK);
  ASSERT_EQ(id->SetValue(Bstr(u"80000001-1")), S_OK);

  struct Case {
    std::u16string text;
    const char* named;
  };
  // The positions in the descriptions count UTF-16 units from 1. In the fourth case the emoji
  // takes units 1 and 2 and DEL unit 3, so U+001F is at 4. The first case gives its length, 3,
  // because a string built from the bare literal would end at the embedded null.
  const Case refused[] = {
      {std::u16string(u"A\0b", 3), "U+0000 at character 2"},
      {u"\x01", "U+0001 at character 1"},
      {u"esc\x1B", "U+001B at character 4"},
      {u"\U0001F600\x7F\x1F", "U+001F at character 4"},  // DEL is allowed; U+1F600 is two units
      {u"x\xFFFE", "U+FFFE at character 2"},
      {u"\xFFFF", "U+FFFF at character 1"},
  };
  Bstr text;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.named);
    // Reads the pending error text, so it has to run right after the call it checks, before the
    // next call can replace that text.
    const auto names = [&](const char* field) {
      const std::string description = core::testing::TakeErrorDescription();
      // rfind with start position 0 can match at the beginning alone, so this tests that the
      // description starts with the field's name.
      EXPECT_EQ(description.rfind(field, 0), 0u) << description;
      EXPECT_NE(description.find(c.named), std::string::npos) << description;
    };
    EXPECT_EQ(first->SetValue(Bstr(c.text)), core::KJPOS_E_INVALID_VALUE);
    names("FirstName: ");
    EXPECT_EQ(id->SetValue(Bstr(c.text)), core::KJPOS_E_INVALID_VALUE);
    names("ListID: ");
    EXPECT_EQ(id->SetValueUseMacro(Bstr(c.text)), core::KJPOS_E_INVALID_VALUE);
    names("ListID: ");
  }
  // Each of the refused texts was tried on both values, yet the ones set before the loop are still
  // there: a failed set changes nothing.
  EXPECT_EQ(Text(first->GetValue(&text), text), "Ada");
  EXPECT_EQ(Text(id->GetValue(&text), text), "80000001-1");
  ASSERT_EQ(first->SetValue(Bstr(u"A\tb\r\nc")), S_OK);

  ASSERT_EQ(sm_->OpenConnection(Bstr(u"kj-test"), Bstr(u"KJ tests")), S_OK);
  ASSERT_EQ(sm_->BeginSession(Bstr(u"")), S_OK);
  ASSERT_EQ(set->ToXMLString(&text), S_OK) << core::testing::TakeErrorDescription();
  // The three control characters are written as character references. An XML parser turns a
  // literal CR LF into a single LF, so the references are what lets the text come back unchanged.
  EXPECT_NE(text.ToUtf8().find("<FirstName>A&#9;b&#13;&#10;c</FirstName>"), std::string::npos)
      << text.ToUtf8();
}

// Each enumeration value answers its own IKJEN<Name>Type (one shape, its own id) and no other
// enumeration's; the two lists of enumeration values answer their interfaces and Types.
TEST(BuiltInFaces, EnumerationsAndTheirListsAnswerTheirOwnInterfaces) {
  // Collects the interface ids met so far. Each new id is counted among them before it is added,
  // so a duplicate is reported under the name of the second table that has it.
  std::vector<Guid> ids;
  for (const core::EnumTable& table : core::kEnumTables) {
    // Tables without an interface id have no interface of their own to compare.
    if (table.interface_id.empty()) continue;
    const Guid id = *Guid::Parse(table.interface_id);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << table.name;
    ids.push_back(id);
  }
  EXPECT_EQ(ids.size(), 24u);  // the 22 value classes' and the two the library declares besides

  // The store is neither seeded nor connected to: this test builds requests and reads their XML,
  // which needs no session.
  auto state = std::make_shared<sim::pos::PosState>();
  ComPtr<IKJPOSSessionManager> sm = CreateKJPOSSessionManager(sim::pos::PosProcessorFactory(state));
  ComPtr<IMsgSetRequest> set;
  ASSERT_EQ(sm->CreateMsgSetRequest(2, 0, set.put()), S_OK);
  ComPtr<ISalesReceiptQuery> query = AppendTo<ISalesReceiptQuery>(set.get(), core::tag::SalesReceiptQueryRq);
  ASSERT_TRUE(query);
  using ITender = IKJENType<core::EnumId::kTenderType>;
  using IReceiptType = IKJENType<core::EnumId::kSalesReceiptType>;
  ComPtr<ITender> tender = Get(query.get(), &ISalesReceiptQuery::get_TenderType);
  ComPtr<IReceiptType> receipt_type = Get(query.get(), &ISalesReceiptQuery::get_SalesReceiptType);
  ASSERT_TRUE(tender && receipt_type);
  ASSERT_EQ(tender->SetValue(core::ttCreditCard), S_OK);
  ASSERT_EQ(receipt_type->SetAsString(Bstr(u"Refund")), S_OK);
  // Out of range for this enumeration. The value set before is kept, as the text read next shows.
  EXPECT_EQ(tender->SetValue(10), core::KJPOS_E_ENUM_RANGE);
  Bstr text;
  EXPECT_EQ(Text(tender->GetAsString(&text), text), "CreditCard");
  std::int32_t value = -1;
  ASSERT_EQ(receipt_type->GetValue(&value), S_OK);
  EXPECT_EQ(value, core::srtRefund);
  // One object: its own interface, IBasicPropertyType and IUnknown lead to the same identity;
  // another enumeration's interface is not among them.
  ComPtr<IBasicPropertyType> basic = As<IBasicPropertyType>(tender.get());
  EXPECT_EQ(As<ITender>(basic.get()).get(), tender.get());
  // In COM two pointers belong to one object exactly when their IUnknown pointers are equal, so
  // this comparison settles the identity whichever interfaces the client started from.
  EXPECT_EQ(As<pc::IUnknown>(tender.get()).get(), As<pc::IUnknown>(basic.get()).get());
  void* other = nullptr;
  EXPECT_EQ(tender->QueryInterface(IReceiptType::kIid, &other), pc::E_NOINTERFACE);
  EXPECT_EQ(receipt_type->QueryInterface(ITender::kIid, &other), pc::E_NOINTERFACE);
  EXPECT_NE(ITender::kIid, IReceiptType::kIid);

  ComPtr<IDataExtDefMod> mod = AppendTo<IDataExtDefMod>(set.get(), core::tag::DataExtDefModRq);
  ASSERT_TRUE(mod);
  ComPtr<IENAssignToObjectList> assign = Get(mod.get(), &IDataExtDefMod::get_AssignToObjectList);
  ComPtr<IENRemoveFromObjectList> remove = Get(mod.get(), &IDataExtDefMod::get_RemoveFromObjectList);
  ASSERT_TRUE(assign && remove);
  // The ids are compared with literals because a client bound to the vtables has them compiled in:
  // a changed id would leave such a client unable to get the interface.
  EXPECT_EQ(IENAssignToObjectList::kIid, MakeGuid("{0FCB2106-48CC-49C9-9540-79365F5F4CDF}"));
  EXPECT_EQ(IENRemoveFromObjectList::kIid, MakeGuid("{0FCB2333-48CC-49C9-9540-79365F5F4CDF}"));
  EXPECT_EQ(remove->QueryInterface(IENAssignToObjectList::kIid, &other), pc::E_NOINTERFACE);
  struct Expected {
    IKJBase* list;
    std::int16_t type;
    const char* name;
  } lists[] = {{assign.get(), 104, "ENAssignToObjectList"}, {remove.get(), 278, "ENRemoveFromObjectList"}};
  for (const Expected& e : lists) {
    ComPtr<IObjectType> type = Get(e.list, &IKJBase::get_Type);
    std::int16_t id = 0;
    ASSERT_EQ(type->GetValue(&id), S_OK);
    EXPECT_EQ(id, e.type);
    EXPECT_EQ(Text(type->GetAsString(&text), text), e.name);
  }
  // A value may be added by number or by name, and read back in the other form: 1 reads as
  // "Customer" and "Company" reads as 13. Names are matched with their case, so "company" is
  // refused, as is 14; neither refusal changes the count of 2.
  ASSERT_EQ(remove->Add(1), S_OK);
  ASSERT_EQ(remove->AddAsString(Bstr(u"Company")), S_OK);
  EXPECT_EQ(remove->AddAsString(Bstr(u"company")), core::KJPOS_E_ENUM_RANGE);
  EXPECT_EQ(remove->Add(14), core::KJPOS_E_ENUM_RANGE);
  std::int32_t count = 0;
  ASSERT_EQ(remove->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(remove->GetAt(1, &value), S_OK);
  EXPECT_EQ(value, 13);
  EXPECT_EQ(Text(remove->GetAtAsString(0, &text), text), "Customer");
  EXPECT_EQ(remove->GetAt(2, &value), core::KJPOS_E_INT_RANGE);
  ASSERT_EQ(set->ToXMLString(&text), S_OK);
  // The values are written in the order they were added, one element for each.
  EXPECT_NE(text.ToUtf8().find("<RemoveFromObject>Customer</RemoveFromObject>\r\n"
                               "<RemoveFromObject>Company</RemoveFromObject>"),
            std::string::npos);
  EXPECT_NE(text.ToUtf8().find("<TenderType>CreditCard</TenderType>"), std::string::npos);
}

// The built-in department requests, through their generated interfaces, against the simulated
// application: an Add, then a Query with a code filter; the replies read as the department
// record and the record list.
TEST(BuiltInFaces, DepartmentsAddedAndFoundThroughTheVtables) {
  // The store is left without the demo data, and the query at the end expects exactly one
  // department, the one added here.
  auto state = std::make_shared<sim::pos::PosState>();
  ComPtr<IKJPOSSessionManager> sm = CreateKJPOSSessionManager(sim::pos::PosProcessorFactory(state));
  ASSERT_EQ(sm->OpenConnection(Bstr(u"kj-test"), Bstr(u"KJ tests")), S_OK);
  ASSERT_EQ(sm->BeginSession(Bstr(u"")), S_OK);
  ComPtr<IMsgSetRequest> set;
  ASSERT_EQ(sm->CreateMsgSetRequest(2, 0, set.put()), S_OK);
  ASSERT_EQ(Get(set.get(), &IMsgSetRequest::get_Attributes)->put_OnError(core::roeStop), S_OK);

  // The Add must come before the Query in the set: the query is expected to find the department
  // that the same set has just created.
  ComPtr<IKJBase> detail;
  ASSERT_EQ(set->Append(KindOf(core::tag::DepartmentAddRq), detail.put()), S_OK);
  ComPtr<IDepartmentAdd> add = As<IDepartmentAdd>(detail.get());
  ASSERT_TRUE(add);
  ASSERT_EQ(Get(add.get(), &IDepartmentAdd::get_DepartmentCode)->SetValue(Bstr(u"SHO")), S_OK);
  // A negative number is taken here, while ItemsCount in the first test refuses -1: the limits
  // belong to the field, not to the integer type.
  ASSERT_EQ(Get(add.get(), &IDepartmentAdd::get_DefaultMarginPercent)->SetValue(-5), S_OK);
  ASSERT_EQ(Get(add.get(), &IDepartmentAdd::get_DepartmentName)->SetValue(Bstr(u"Shoes")), S_OK);

  // `detail` can be reused because `add` holds a reference of its own to the first request's
  // object.
  ASSERT_EQ(set->Append(KindOf(core::tag::DepartmentQueryRq), detail.put()), S_OK);
  ComPtr<IDepartmentQuery> query = As<IDepartmentQuery>(detail.get());
  ComPtr<IORDepartmentCodeFilters> codes =
      Get(query.get(), &IDepartmentQuery::get_ORDepartmentCodeFilters);
  // As with the customer query, fetching the filter chooses it among the alternatives.
  ComPtr<IDepartmentCodeFilter> filter =
      Get(codes.get(), &IORDepartmentCodeFilters::get_DepartmentCodeFilter);
  ASSERT_EQ(Get(filter.get(), &IDepartmentCodeFilter::get_MatchStringCriterion)->SetAsString(Bstr(u"Equal")),
            S_OK);
  ASSERT_EQ(Get(filter.get(), &IDepartmentCodeFilter::get_DepartmentCode)->SetValue(Bstr(u"SHO")), S_OK);

  ComPtr<IMsgSetResponse> reply;
  ASSERT_EQ(sm->DoRequests(set.get(), reply.put()), S_OK) << core::testing::TakeErrorDescription();
  ComPtr<IResponseList> responses = Get(reply.get(), &IMsgSetResponse::get_ResponseList);
  Bstr text;
  // Both statuses are checked before any record is read, so a refused request shows the
  // application's own message. The positions 0 and 1 follow the order of the two Appends.
  for (std::int32_t i = 0; i < 2; ++i) {
    ComPtr<IResponse> r;
    ASSERT_EQ(responses->GetAt(i, r.put()), S_OK);
    ASSERT_TRUE(r);
    std::int32_t code = -1;
    ASSERT_EQ(r->get_StatusCode(&code), S_OK);
    ASSERT_EQ(r->get_StatusMessage(&text), S_OK);
    EXPECT_EQ(code, 0) << text.ToUtf8();
  }
  ComPtr<IResponse> added;
  ASSERT_EQ(responses->GetAt(0, added.put()), S_OK);
  ComPtr<IDepartmentRet> record = As<IDepartmentRet>(Get(added.get(), &IResponse::get_Detail).get());
  ASSERT_TRUE(record);
  EXPECT_EQ(Text(Get(record.get(), &IDepartmentRet::get_DepartmentName)->GetValue(&text), text), "Shoes");
  std::int32_t margin = 0;
  ASSERT_EQ(Get(record.get(), &IDepartmentRet::get_DefaultMarginPercent)->GetValue(&margin), S_OK);
  EXPECT_EQ(margin, -5);
  // The request set no ListID, so the application assigned this one. Finding the same ID in the
  // query's record proves that it is the record just added and not another with the same code.
  const std::string id = Text(Get(record.get(), &IDepartmentRet::get_ListID)->GetValue(&text), text);
  EXPECT_FALSE(id.empty());

  ComPtr<IResponse> found;
  ASSERT_EQ(responses->GetAt(1, found.put()), S_OK);
  ComPtr<IDepartmentRetList> list = As<IDepartmentRetList>(Get(found.get(), &IResponse::get_Detail).get());
  ASSERT_TRUE(list);
  std::int32_t n = 0;
  ASSERT_EQ(list->get_Count(&n), S_OK);
  ASSERT_EQ(n, 1);
  ComPtr<IDepartmentRet> first;
  ASSERT_EQ(list->GetAt(0, first.put()), S_OK);
  EXPECT_EQ(Text(Get(first.get(), &IDepartmentRet::get_ListID)->GetValue(&text), text), id);
  EXPECT_EQ(Text(Get(first.get(), &IDepartmentRet::get_DepartmentCode)->GetValue(&text), text), "SHO");
}

// The documents built through their generated interfaces and sent in one set to the simulated
// application: a sales receipt with two items and tenders of three kinds (appended check, cash,
// credit card: written and kept kind by kind), a sales order with its shipping block, a purchase
// order of two lines, a voucher and a transfer slip, each for the vendor a first set added; the
// replies read through the records' interfaces.
TEST(BuiltInFaces, DocumentsSentInOneSetAndTheirRecordsRead) {
  auto state = std::make_shared<sim::pos::PosState>();
  // Must run before the next three lines: they take the first and last records of lists that the
  // seeding fills. The test uses IDs from the store because they are not fixed values it could
  // write down.
  sim::pos::SeedDemoStore(state->store);
  const Bstr customer = Bstr::FromUtf8(state->store.records["Customer"].front().id);
  const Bstr pen = Bstr::FromUtf8(state->store.records["ItemInventory"].front().id);
  const Bstr book = Bstr::FromUtf8(state->store.records["ItemInventory"].back().id);
  ComPtr<IKJPOSSessionManager> sm = CreateKJPOSSessionManager(sim::pos::PosProcessorFactory(state));
  ASSERT_EQ(sm->OpenConnection(Bstr(u"kj-test"), Bstr(u"KJ tests")), S_OK);
  ASSERT_EQ(sm->BeginSession(Bstr(u"")), S_OK);
  auto new_set = [&] {
    ComPtr<IMsgSetRequest> set;
    EXPECT_EQ(sm->CreateMsgSetRequest(2, 0, set.put()), S_OK);
    EXPECT_EQ(Get(set.get(), &IMsgSetRequest::get_Attributes)->put_OnError(core::roeStop), S_OK);
    return set;
  };
  // The set's replies, each of which must have succeeded.
  auto send = [&](IMsgSetRequest* set, std::int32_t count) {
    // Helpers here and below use EXPECT, as ASSERT cannot stand in a lambda that returns a value.
    // So they must get through a failure without touching a null pointer.
    ComPtr<IMsgSetResponse> reply;
    EXPECT_EQ(sm->DoRequests(set, reply.put()), S_OK) << core::testing::TakeErrorDescription();
    ComPtr<IResponseList> responses = reply ? Get(reply.get(), &IMsgSetResponse::get_ResponseList)
                                            : ComPtr<IResponseList>();
    std::int32_t n = 0;
    // With no list the comparison gets E_FAIL, so the failure is recorded while n stays 0 and the
    // loop is skipped. The loop runs to n and not to count, so a short reply is not read past its
    // end.
    EXPECT_EQ(responses ? responses->get_Count(&n) : pc::E_FAIL, S_OK);
    EXPECT_EQ(n, count);
    for (std::int32_t i = 0; i < n; ++i) {
      ComPtr<IResponse> r;
      std::int32_t code = -1;
      Bstr message;
      EXPECT_EQ(responses->GetAt(i, r.put()), S_OK);
      EXPECT_EQ(r->get_StatusCode(&code), S_OK);
      EXPECT_EQ(r->get_StatusMessage(&message), S_OK);
      EXPECT_EQ(code, 0) << i << ": " << message.ToUtf8();
    }
    // The reply pointer is released on return, but the list keeps the response set alive, so
    // callers can go on reading from it.
    return responses;
  };
  auto detail = [](IResponseList* responses, std::int32_t i) {
    ComPtr<IResponse> r;
    EXPECT_EQ(responses->GetAt(i, r.put()), S_OK);
    return r ? Get(r.get(), &IResponse::get_Detail) : ComPtr<IKJBase>();
  };

  // The vendor goes in a set of its own because the purchase order and the voucher need its
  // ListID, which the application assigns and which is known once the reply has been read.
  ComPtr<IMsgSetRequest> first = new_set();
  ComPtr<IVendorAdd> vendor_add = AppendTo<IVendorAdd>(first.get(), core::tag::VendorAddRq);
  ASSERT_EQ(Get(vendor_add.get(), &IVendorAdd::get_CompanyName)->SetValue(Bstr(u"Paper Mill")), S_OK);
  ASSERT_EQ(Get(vendor_add.get(), &IVendorAdd::get_VendorCode)->SetValue(Bstr(u"PM")), S_OK);
  ComPtr<IResponseList> added = send(first.get(), 1);
  ASSERT_TRUE(added);
  ComPtr<IVendorRet> vendor_ret = As<IVendorRet>(detail(added.get(), 0).get());
  ASSERT_TRUE(vendor_ret);
  const Bstr vendor = Bstr::FromUtf8(TextOf(Get(vendor_ret.get(), &IVendorRet::get_ListID).get()));

  ComPtr<IMsgSetRequest> set = new_set();
  ComPtr<ISalesReceiptAdd> receipt = AppendTo<ISalesReceiptAdd>(set.get(), core::tag::SalesReceiptAddRq);
  ASSERT_EQ(Get(receipt.get(), &ISalesReceiptAdd::get_CustomerListID)->SetValue(customer), S_OK);
  ComPtr<ISalesReceiptItemAddList> sold = Get(receipt.get(), &ISalesReceiptAdd::get_SalesReceiptItemAddList);
  // Two pens and one book, 2 x 1.25 + 3.40 = 5.90. The tenders below add up to the same sum: 4.00
  // + 1.00 + 0.90.
  for (const auto& [item, qty] : {std::pair{&pen, u"2"}, std::pair{&book, u"1"}}) {
    ComPtr<ISalesReceiptItemAdd> line = NewItem<ISalesReceiptItemAdd>(sold.get());
    ASSERT_EQ(Get(line.get(), &ISalesReceiptItemAdd::get_ListID)->SetValue(*item), S_OK);
    ASSERT_EQ(Get(line.get(), &ISalesReceiptItemAdd::get_Qty)->SetAsString(Bstr(qty)), S_OK);
  }
  // Each kind of tender has its own list on the receipt, so the order of these three blocks is not
  // recorded across the lists. That is why the check, though appended first, is expected after the
  // cash in the document.
  ComPtr<ITenderCheckAdd> check =
      NewItem<ITenderCheckAdd>(Get(receipt.get(), &ISalesReceiptAdd::get_TenderCheckAddList).get());
  ASSERT_EQ(Get(check.get(), &ITenderCheckAdd::get_CheckNumber)->SetValue(Bstr(u"1001")), S_OK);
  ASSERT_EQ(Get(check.get(), &ITenderCheckAdd::get_TenderAmount)->SetAsString(Bstr(u"4.00")), S_OK);
  ComPtr<ITenderCashAdd> cash =
      NewItem<ITenderCashAdd>(Get(receipt.get(), &ISalesReceiptAdd::get_TenderCashAddList).get());
  ASSERT_EQ(Get(cash.get(), &ITenderCashAdd::get_TenderAmount)->SetAsString(Bstr(u"1.00")), S_OK);
  ComPtr<ITenderCreditCardAdd> card =
      NewItem<ITenderCreditCardAdd>(Get(receipt.get(), &ISalesReceiptAdd::get_TenderCreditCardAddList).get());
  ASSERT_EQ(Get(card.get(), &ITenderCreditCardAdd::get_CardName)->SetValue(Bstr(u"Visa")), S_OK);
  ASSERT_EQ(Get(card.get(), &ITenderCreditCardAdd::get_TenderAmount)->SetAsString(Bstr(u"0.90")), S_OK);

  ComPtr<ISalesOrderAdd> order = AppendTo<ISalesOrderAdd>(set.get(), core::tag::SalesOrderAddRq);
  ASSERT_EQ(Get(order.get(), &ISalesOrderAdd::get_CustomerListID)->SetValue(customer), S_OK);
  ASSERT_EQ(Get(Get(order.get(), &ISalesOrderAdd::get_ShippingInformation).get(), &IShippingInformation::get_City)
                ->SetValue(Bstr(u"Oslo")), S_OK);
  // The item is given by its ID alone; the quantity is left out and the order must still be
  // accepted.
  ASSERT_EQ(Get(NewItem<ISalesOrderItemAdd>(Get(order.get(), &ISalesOrderAdd::get_SalesOrderItemAddList).get()).get(),
                &ISalesOrderItemAdd::get_ListID)->SetValue(pen), S_OK);

  ComPtr<IPurchaseOrderAdd> po = AppendTo<IPurchaseOrderAdd>(set.get(), core::tag::PurchaseOrderAddRq);
  // This number is chosen by the client and comes back as given. The sales order, voucher and slip
  // set none, and their replies carry the number 1 from the application.
  ASSERT_EQ(Get(po.get(), &IPurchaseOrderAdd::get_PurchaseOrderNumber)->SetValue(Bstr(u"PO-1")), S_OK);
  ASSERT_EQ(Get(po.get(), &IPurchaseOrderAdd::get_VendorListID)->SetValue(vendor), S_OK);
  ComPtr<IPurchaseOrderItemAddList> po_lines = Get(po.get(), &IPurchaseOrderAdd::get_PurchaseOrderItemAddList);
  for (const Bstr* item : {&pen, &book}) {
    ComPtr<IPurchaseOrderItemAdd> line = NewItem<IPurchaseOrderItemAdd>(po_lines.get());
    ASSERT_EQ(Get(line.get(), &IPurchaseOrderItemAdd::get_ListID)->SetValue(*item), S_OK);
    ASSERT_EQ(Get(line.get(), &IPurchaseOrderItemAdd::get_Qty)->SetAsString(Bstr(u"10")), S_OK);
  }

  ComPtr<IVoucherAdd> voucher = AppendTo<IVoucherAdd>(set.get(), core::tag::VoucherAddRq);
  ASSERT_EQ(Get(voucher.get(), &IVoucherAdd::get_InvoiceNumber)->SetValue(Bstr(u"INV-1")), S_OK);
  ASSERT_EQ(Get(voucher.get(), &IVoucherAdd::get_VendorListID)->SetValue(vendor), S_OK);
  ComPtr<IVoucherItemAdd> received =
      NewItem<IVoucherItemAdd>(Get(voucher.get(), &IVoucherAdd::get_VoucherItemAddList).get());
  ASSERT_EQ(Get(received.get(), &IVoucherItemAdd::get_ListID)->SetValue(pen), S_OK);
  ASSERT_EQ(Get(received.get(), &IVoucherItemAdd::get_QtyReceived)->SetAsString(Bstr(u"10")), S_OK);

  ComPtr<ITransferSlipAdd> slip = AppendTo<ITransferSlipAdd>(set.get(), core::tag::TransferSlipAddRq);
  ASSERT_EQ(Get(slip.get(), &ITransferSlipAdd::get_FromStoreNumber)->SetValue(1), S_OK);
  ASSERT_EQ(Get(slip.get(), &ITransferSlipAdd::get_ToStoreNumber)->SetValue(2), S_OK);
  ASSERT_EQ(Get(NewItem<ITransferSlipItemAdd>(Get(slip.get(), &ITransferSlipAdd::get_TransferSlipItemAddList).get()).get(),
                &ITransferSlipItemAdd::get_ListID)->SetValue(book), S_OK);

  // The replies are read by position in the order the requests were appended: 0 receipt, 1 sales
  // order, 2 purchase order, 3 voucher, 4 transfer slip. A request inserted above shifts those
  // after it and changes the count of 5.
  ComPtr<IResponseList> replies = send(set.get(), 5);
  ASSERT_TRUE(replies);
  // The tenders went out kind by kind, cash before check before credit card.
  const std::string& sent = state->received.back();
  EXPECT_LT(sent.find("<TenderCashAdd>"), sent.find("<TenderCheckAdd>"));
  EXPECT_LT(sent.find("<TenderCheckAdd>"), sent.find("<TenderCreditCardAdd>"));

  ComPtr<ISalesReceiptRet> sale = As<ISalesReceiptRet>(detail(replies.get(), 0).get());
  ASSERT_TRUE(sale);
  EXPECT_EQ(TextOf(Get(sale.get(), &ISalesReceiptRet::get_Total).get()), "5.90");  // 2 x 1.25 + 3.40
  std::int32_t n = 0;
  ASSERT_EQ(Get(sale.get(), &ISalesReceiptRet::get_SalesReceiptItemRetList)->get_Count(&n), S_OK);
  EXPECT_EQ(n, 2);
  ComPtr<ITenderCheckRet> check_ret;
  ASSERT_EQ(Get(sale.get(), &ISalesReceiptRet::get_TenderCheckRetList)->GetAt(0, check_ret.put()), S_OK);
  EXPECT_EQ(TextOf(Get(check_ret.get(), &ITenderCheckRet::get_CheckNumber).get()), "1001");
  EXPECT_EQ(TextOf(Get(check_ret.get(), &ITenderCheckRet::get_TenderAmount).get()), "4.00");
  ComPtr<ITenderCreditCardRet> card_ret;
  ASSERT_EQ(Get(sale.get(), &ISalesReceiptRet::get_TenderCreditCardRetList)->GetAt(0, card_ret.put()), S_OK);
  EXPECT_EQ(TextOf(Get(card_ret.get(), &ITenderCreditCardRet::get_CardName).get()), "Visa");
  ASSERT_EQ(Get(sale.get(), &ISalesReceiptRet::get_TenderCashRetList)->get_Count(&n), S_OK);
  EXPECT_EQ(n, 1);
  ComPtr<ITenderGiftRetList> no_gift;
  // A list with no elements in the reply is null, not an empty list with a count of 0, so clients
  // have to test the pointer before asking for the count.
  ASSERT_EQ(sale->get_TenderGiftRetList(no_gift.put()), S_OK);
  EXPECT_FALSE(no_gift);

  ComPtr<ISalesOrderRet> order_ret = As<ISalesOrderRet>(detail(replies.get(), 1).get());
  ASSERT_TRUE(order_ret);
  EXPECT_EQ(TextOf(Get(Get(order_ret.get(), &ISalesOrderRet::get_ShippingInformation).get(),
                       &IShippingInformation::get_City).get()), "Oslo");
  EXPECT_EQ(TextOf(Get(order_ret.get(), &ISalesOrderRet::get_SalesOrderNumber).get()), "1");
  ASSERT_EQ(Get(order_ret.get(), &ISalesOrderRet::get_SalesOrderItemRetList)->get_Count(&n), S_OK);
  EXPECT_EQ(n, 1);

  ComPtr<IPurchaseOrderRet> po_ret = As<IPurchaseOrderRet>(detail(replies.get(), 2).get());
  ASSERT_TRUE(po_ret);
  EXPECT_EQ(TextOf(Get(po_ret.get(), &IPurchaseOrderRet::get_PurchaseOrderNumber).get()), "PO-1");
  ComPtr<IPurchaseOrderItemRet> second_line;
  // GetAt counts from 0 while the application numbers the lines from 1, so position 1 is the line
  // with TxnLineID "2", the book added second.
  ASSERT_EQ(Get(po_ret.get(), &IPurchaseOrderRet::get_PurchaseOrderItemRetList)->GetAt(1, second_line.put()), S_OK);
  EXPECT_EQ(TextOf(Get(second_line.get(), &IPurchaseOrderItemRet::get_TxnLineID).get()), "2");
  EXPECT_EQ(TextOf(Get(second_line.get(), &IPurchaseOrderItemRet::get_ListID).get()), book.ToUtf8());

  ComPtr<IVoucherRet> voucher_ret = As<IVoucherRet>(detail(replies.get(), 3).get());
  ASSERT_TRUE(voucher_ret);
  EXPECT_EQ(TextOf(Get(voucher_ret.get(), &IVoucherRet::get_VoucherNumber).get()), "1");
  // Compares with the ID read from the first set's reply, so it ties the voucher to the vendor
  // created earlier in the session.
  EXPECT_EQ(TextOf(Get(voucher_ret.get(), &IVoucherRet::get_VendorListID).get()), vendor.ToUtf8());
  ComPtr<IVoucherItemRet> received_ret;
  ASSERT_EQ(Get(voucher_ret.get(), &IVoucherRet::get_VoucherItemRetList)->GetAt(0, received_ret.put()), S_OK);
  EXPECT_EQ(TextOf(Get(received_ret.get(), &IVoucherItemRet::get_QtyReceived).get()), "10");

  ComPtr<ITransferSlipRet> slip_ret = As<ITransferSlipRet>(detail(replies.get(), 4).get());
  ASSERT_TRUE(slip_ret);
  EXPECT_EQ(TextOf(Get(slip_ret.get(), &ITransferSlipRet::get_SlipNumber).get()), "1");
  EXPECT_EQ(TextOf(Get(slip_ret.get(), &ITransferSlipRet::get_ToStoreNumber).get()), "2");
}

}  // namespace
}  // namespace posfc::com
