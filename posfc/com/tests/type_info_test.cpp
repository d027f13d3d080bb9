// Type information as a client lists it: one class of each family (a request, a filter and its
// OR choice, a response record, a list of enumeration values), each member's dispatch id, name,
// kind, result type and help string, against the classes' published member tables; the
// library's name and version.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/type_info.h"
#include "posfc/com/kjposfc2.h"
#include "posfc/core/request_kinds.h"
#include "posfc/core/tags.h"
#include "sim/pos/pos_processor.h"

namespace posfc::com {
namespace {

namespace pc = platform::com;
using pc::ComPtr;
using pc::S_OK;

// A result parameter carries both flags. The listing compares flags for equality, so a parameter
// with the out flag alone, such as those of GetTimeZone, does not match kRet.
constexpr std::uint16_t kRet = pc::PARAMFLAG_FOUT | pc::PARAMFLAG_FRETVAL;

// One expected parameter, compared field by field with the one at the same position in a function
// description. The pointers are borrowed, and the tables below fill them from string literals.
struct Param {
  const char* name;
  pc::VARTYPE type;
  std::uint16_t flags;
  const char* type_name;  // an interface's or enumeration's name, else ""
};

// One expected function of an interface. A property that can be both read and written takes two of
// these with the same id and name and different kinds, as OnError does below.
struct Member {
  pc::DISPID id;
  const char* name;
  std::uint16_t kind;
  std::vector<Param> params;
  std::string doc;
};

// A read-only property handing out an object (or an enumeration's value), as the tree's
// classes have them.
Member Prop(pc::DISPID id, const char* name, const char* result, std::string doc) {
  const bool is_enum = std::string_view(result).starts_with("EN");
  return {id, name, pc::DISPATCH_PROPERTYGET,
          {{"pVal", is_enum ? pc::VT_I4 : pc::VT_DISPATCH, kRet, result}}, std::move(doc)};
}
// A read-only property whose variant type the caller states, unlike Prop, which works it out from
// the result's name. The help string is built from the name, so Count expects "property Count"; a
// member with a suffix such as "[required]" needs Prop.
Member Get(pc::DISPID id, const char* name, pc::VARTYPE type, const char* type_name = "") {
  return {id, name, pc::DISPATCH_PROPERTYGET, {{"pVal", type, kRet, type_name}},
          std::string("property ") + name};
}
// A method with its parameters in call order, the result last where there is one. The help string
// is built from the name, so GetAt expects "method GetAt".
Member Method(pc::DISPID id, const char* name, std::vector<Param> params) {
  return {id, name, pc::DISPATCH_METHOD, std::move(params), std::string("method ") + name};
}

// What ExpectListed should find for one interface. The members stand in the order of the function
// indexes, because entry i is compared with function i and not looked up by id.
struct Expected {
  const char* name;
  const char* doc;
  pc::Guid iid;
  std::vector<Member> members;
  std::size_t total = 0;  // members listed, when more than `members` (which are the first)
};

// Turns a request tag into its position in the request kind table, which is the number the tests
// pass to Append. A tag that is not in the table gives -1.
std::int32_t KindOf(std::int32_t rq_tag) {
  auto kinds = core::RequestKinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i].rq_tag == rq_tag) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// Reads an object-valued property by name, as a late-bound client does. A failed call is recorded
// with EXPECT, because ASSERT can only be used in a function returning void; the caller then goes
// on with whatever the variant holds, so a null result has to be caught there.
ComPtr<pc::IDispatch> Property(pc::IDispatch* object, const char* name) {
  pc::Variant result;
  EXPECT_EQ(pc::InvokeByName(object, name, pc::DISPATCH_PROPERTYGET, {}, &result), S_OK) << name;
  return ComPtr<pc::IDispatch>(result.dispatch());
}

// Lists `object`'s interface through its type information and compares it with `expected`.
void ExpectListed(pc::IDispatch* object, const Expected& expected) {
  // The trace puts the interface's name on every failure below, which matters because one test
  // calls this function many times. A failing ASSERT leaves only this function, so the calling
  // test goes on to its next listing.
  SCOPED_TRACE(expected.name);
  // Property can hand over null after a failed read; stopping here keeps the calls below from
  // going through a null pointer.
  ASSERT_NE(object, nullptr);
  std::uint32_t count = 0;
  ASSERT_EQ(object->GetTypeInfoCount(&count), S_OK);
  // One description means that index 0 is the only valid one, which is why index 1 must be refused
  // below.
  ASSERT_EQ(count, 1u);
  ComPtr<pc::ITypeInfo> info;
  ASSERT_EQ(object->GetTypeInfo(0, 0, info.put()), S_OK);
  ASSERT_TRUE(info);
  // A raw pointer is enough here, since the call is expected to fail and so hand out nothing that
  // would need releasing.
  pc::ITypeInfo* none = nullptr;
  EXPECT_EQ(object->GetTypeInfo(1, 0, &none), pc::DISP_E_BADINDEX);

  pc::TypeAttr attr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr.iid, expected.iid);
  EXPECT_TRUE(attr.dual);
  Bstr name, doc;
  // MEMBERID_NIL asks for the name and help string of the interface itself instead of one of its
  // members.
  ASSERT_EQ(info->GetDocumentation(pc::MEMBERID_NIL, &name, &doc), S_OK);
  EXPECT_EQ(name.ToUtf8(), expected.name);
  EXPECT_EQ(doc.ToUtf8(), expected.doc);

  // With total left at 0 the count must equal the members given. The message set request gives 5
  // members and a total of 54, so 54 is expected and only the first 5 are compared one by one.
  ASSERT_EQ(attr.func_count, std::max(expected.total, expected.members.size()));
  // The index is a position and not a dispatch id. In most object classes below position 0 has id
  // 1 and position 1 has id 4, so the loop checks the order of the functions as well as their ids.
  for (std::uint32_t i = 0; i < expected.members.size(); ++i) {
    const Member& m = expected.members[i];
    SCOPED_TRACE(m.name);
    pc::FuncDescription f;
    ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
    EXPECT_EQ(f.id, m.id);
    EXPECT_EQ(f.name, m.name);
    EXPECT_EQ(f.invoke_kind, m.kind);
    EXPECT_EQ(f.doc, m.doc);
    // The sizes must agree before the loop below indexes both vectors with k.
    ASSERT_EQ(f.params.size(), m.params.size());
    std::vector<std::string> param_names;
    for (std::size_t k = 0; k < f.params.size(); ++k) {
      EXPECT_EQ(f.params[k].name, m.params[k].name);
      EXPECT_EQ(f.params[k].type, m.params[k].type) << m.params[k].name;
      EXPECT_EQ(f.params[k].flags, m.params[k].flags) << m.params[k].name;
      EXPECT_EQ(f.params[k].type_name, m.params[k].type_name);
      // Only the result is left out of the expected names; a plain out parameter stays in. For
      // GetTimeZone this collects hours and minutes, and for GetAt only index.
      if ((m.params[k].flags & pc::PARAMFLAG_FRETVAL) == 0) param_names.push_back(m.params[k].name);
    }
    // The names resolve to the ids the object itself answers.
    const std::u16string wide(Bstr::FromUtf8(m.name).view());
    // Both lookups start at 0 and are compared with each other. The id in the function description
    // was already compared with the table above, so this adds that early binding through the type
    // information and late binding through the object agree.
    pc::DISPID by_info = 0, by_object = 0;
    ASSERT_EQ(info->GetIDsOfNames(std::span(&wide, 1), &by_info), S_OK);
    ASSERT_EQ(object->GetIDsOfNames(pc::IID_NULL, std::span(&wide, 1), 0, &by_object), S_OK);
    EXPECT_EQ(by_info, by_object);
    // GetNames: the member, then its parameters but not its result (a put's value is the
    // get's name list, found first).
    if (m.kind == pc::DISPATCH_PROPERTYPUT) continue;
    // The lookup goes by id, so it cannot tell a get from a put that shares the id; that is why
    // puts have left the loop by now.
    std::vector<Bstr> names;
    ASSERT_EQ(info->GetNames(m.id, &names), S_OK);
    // The member's own name comes first, then the collected parameters: GetTimeZone gives 3 names,
    // GetAt gives 2 and a property get gives 1. The size must hold before names[1 + k] is read
    // below.
    ASSERT_EQ(names.size(), 1 + param_names.size());
    EXPECT_EQ(names[0].ToUtf8(), m.name);
    for (std::size_t k = 0; k < param_names.size(); ++k) EXPECT_EQ(names[1 + k].ToUtf8(), param_names[k]);
  }
  // Function indexes start at 0, so the count itself is the first index past the end.
  pc::FuncDescription past;
  EXPECT_EQ(info->GetFuncDesc(attr.func_count, &past), pc::TYPE_E_ELEMENTNOTFOUND);

  // Each listed interface must lead back to the same library, so these checks run again for every
  // object passed in. The null argument leaves out the index of the type within the library.
  ComPtr<pc::ITypeLib> lib;
  ASSERT_EQ(info->GetContainingTypeLib(lib.put(), nullptr), S_OK);
  pc::LibAttr lib_attr;
  ASSERT_EQ(lib->GetLibAttr(&lib_attr), S_OK);
  EXPECT_EQ(lib_attr.libid, pc::MakeGuid("{443798B7-523B-4bc3-949C-B9FB75A3EF36}"));
  EXPECT_EQ(lib_attr.major, 1);
  EXPECT_EQ(lib_attr.minor, 0);
  ASSERT_EQ(lib->GetDocumentation(pc::MEMBERID_NIL, &name, nullptr), S_OK);
  EXPECT_EQ(name.ToUtf8(), "KJPOSFC2Lib");
}

// The Type member shared by the request, filter, record and enumeration list tables. Value objects
// do not list it, and IRequest and IResponse have a Type of their own with another id and another
// result interface.
const Member kType = Prop(1, "Type", "IObjectType", "property Type");
// The text must be a well-formed GUID in braces, because the parse result is dereferenced without
// a check.
pc::Guid Iid(const char* text) { return *pc::Guid::Parse(text); }

// The sections build on each other: the request set, the filter choice and the reply made early
// are read again further down. A failing ASSERT in the test body therefore ends the whole test,
// while a failure inside ExpectListed does not.
TEST(TypeInfo, OneClassOfEachFamilyIsListedAsPublished) {
  // The manager runs on a simulated point of sale. No connection or session is opened in this
  // test, as it only builds a request set, parses a reply and reads descriptions.
  auto state = std::make_shared<sim::pos::PosState>();
  ComPtr<IKJPOSSessionManager> sm = CreateKJPOSSessionManager(sim::pos::PosProcessorFactory(state));
  ComPtr<IMsgSetRequest> set;
  ASSERT_EQ(sm->CreateMsgSetRequest(2, 0, set.put()), S_OK);

  // A request: the data-extension definition change.
  ComPtr<IKJBase> mod;
  // This is the first request appended, so it is the one at index 0 when the request list is read
  // further down.
  ASSERT_EQ(set->Append(KindOf(core::tag::DataExtDefModRq), mod.put()), S_OK);
  // The ids go from 1 straight to 4, and these six members sit at function indexes 0 to 5. The
  // help strings are written out because only the required members carry the suffix.
  ExpectListed(mod.get(),
               {"IDataExtDefMod", "IDataExtDefMod Interface", Iid("{0FCB2331-48CC-49C9-9540-79365F5F4CDF}"),
                {kType,
                 Prop(4, "OwnerID", "IKJGUIDType", "property OwnerID [required]"),
                 Prop(5, "DataExtName", "IKJStringType", "property DataExtName [required]"),
                 Prop(6, "DataExtNewName", "IKJStringType", "property DataExtNewName"),
                 Prop(7, "AssignToObjectList", "IENAssignToObjectList", "property AssignToObjectList"),
                 Prop(8, "RemoveFromObjectList", "IENRemoveFromObjectList", "property RemoveFromObjectList")}});

  // A filter and its OR choice, from a customer query.
  ComPtr<IKJBase> query;
  ASSERT_EQ(set->Append(KindOf(core::tag::CustomerQueryRq), query.put()), S_OK);
  // Kept in a variable because the criterion's value object is reached through the same choice
  // further down.
  ComPtr<pc::IDispatch> choice = Property(query.get(), "ORAccountBalanceFilters");
  ExpectListed(choice.get(),
               {"IORAccountBalanceFilters", "IORAccountBalanceFilters Interface",
                Iid("{0FCB2251-48CC-49C9-9540-79365F5F4CDF}"),
                {kType,
                 Prop(4, "AccountBalanceFilter", "IAccountBalanceFilter", "property AccountBalanceFilter"),
                 Prop(5, "AccountBalanceRangeFilter", "IAccountBalanceRangeFilter", "property AccountBalanceRangeFilter"),
                 Prop(6, "ortype", "ENORAccountBalanceFilters", "property ortype")}});
  // The temporary returned by Property lives until the end of the full expression, so the raw
  // pointer stays valid for the whole listing.
  ExpectListed(Property(choice.get(), "AccountBalanceFilter").get(),
               {"IAccountBalanceFilter", "IAccountBalanceFilter Interface",
                Iid("{0FCB2286-48CC-49C9-9540-79365F5F4CDF}"),
                {kType,
                 Prop(4, "MatchNumericCriterion", "IKJENMatchNumericCriterionType", "property MatchNumericCriterion [required]"),
                 Prop(5, "AccountBalance", "IKJAmountType", "property AccountBalance [required]")}});

  // A response record, read from a reply.
  ComPtr<IMsgSetResponse> reply;
  // The record carries only two fields, yet the listing below expects all 29 and Type, since type
  // information describes the interface and not the data. ListID and TimeCreated are the two
  // fields whose value objects are read from this record later.
  ASSERT_EQ(sm->ToMsgSetResponse(
                Bstr(u"<?xml version=\"1.0\"?><?kjposxml version=\"2.0\"?><KJPOSXML><KJPOSXMLMsgsRs>"
                     u"<CustomerAddRs requestID=\"0\" statusCode=\"0\"><CustomerRet><ListID>1-1"
                     u"</ListID><TimeCreated>2026-12-15T08:00:00</TimeCreated></CustomerRet></CustomerAddRs>"
                     u"</KJPOSXMLMsgsRs></KJPOSXML>"),
                2, 0, reply.put()),
            S_OK);
  ComPtr<IResponseList> responses;
  ASSERT_EQ(reply->get_ResponseList(responses.put()), S_OK);
  ComPtr<IResponse> response;
  ASSERT_EQ(responses->GetAt(0, response.put()), S_OK);
  ComPtr<IKJBase> record;
  ASSERT_EQ(response->get_Detail(record.put()), S_OK);
  // The order is that of the dispatch ids, and entry i pairs with entry i of the result names
  // below. A field added to one array needs its partner at the same position in the other.
  const char* names[] = {"ListID", "TimeCreated", "TimeModified", "AccountBalance", "AccountLimit",
                         "CompanyName", "CustomerDiscPercent", "CustomerDiscType", "CustomerType",
                         "EMail", "FirstName", "FullName", "IsAcceptingChecks",
                         "IsUsingChargeAccount", "IsUsingWithKJ", "LastName", "LastSale", "Notes",
                         "Phone", "Phone2", "Phone3", "Phone4", "PriceLevelNumber", "Salutation",
                         "StoreExchangeStatus", "TaxCategory", "BillAddress", "ShipAddress",
                         "DataExtRetList"};
  // Each of these names starts with I, so Prop expects an object for all of them, including value
  // objects of enumerations such as IKJENCustomerDiscTypeType.
  const char* results[] = {"IKJIDType", "IKJDateTimeType", "IKJDateTimeType", "IKJAmountType",
                           "IKJAmountType", "IKJStringType", "IKJFloatType",
                           "IKJENCustomerDiscTypeType", "IKJStringType", "IKJStringType",
                           "IKJStringType", "IKJStringType", "IKJBoolType", "IKJBoolType",
                           "IKJBoolType", "IKJStringType", "IKJDateType", "IKJStringType",
                           "IKJStringType", "IKJStringType", "IKJStringType", "IKJStringType",
                           "IKJENPriceLevelNumberType", "IKJStringType",
                           "IKJENStoreExchangeStatusType", "IKJStringType", "IBillAddress",
                           "IShipAddress", "IDataExtRetList"};
  std::vector<std::string> docs;
  Expected customer{"ICustomerRet", "ICustomerRet Interface", Iid("{0FCB2501-48CC-49C9-9540-79365F5F4CDF}"),
                    {kType}};
  docs.reserve(std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    docs.push_back(std::string("property ") + names[i]);
    // Ids continue from 4 after Type: ListID at index 0 gets 4, and DataExtRetList at index 28
    // gets 32.
    customer.members.push_back(Prop(static_cast<pc::DISPID>(4 + i), names[i], results[i], docs.back()));
  }
  ExpectListed(record.get(), customer);

  // The Type object.
  ExpectListed(Property(record.get(), "Type").get(),
               {"IObjectType", "IObjectType Interface", IObjectType::kIid,
                {Method(1, "GetValue", {{"value", pc::VT_I2, kRet, ""}}),
                 Method(2, "GetAsString", {{"name", pc::VT_BSTR, kRet, ""}})}});

  // Value objects: the common members (dispatch ids 3 to 6), then the class's own. An id, a
  // date and time, and an enumeration's value (its own interface, its values of its enumeration).
  const std::vector<Member> basic = {Method(3, "IsSet", {{"isSet", pc::VT_BOOL, kRet, ""}}),
                                     Method(4, "IsEmpty", {{"isEmpty", pc::VT_BOOL, kRet, ""}}),
                                     Method(5, "Unset", {}), Method(6, "SetEmpty", {})};
  // Puts the common members before the class's own, whose ids start at 7. The order matters
  // because ExpectListed compares by position; basic is copied, so each call starts from the same
  // four.
  auto value_members = [&](std::vector<Member> own) {
    std::vector<Member> all = basic;
    all.insert(all.end(), own.begin(), own.end());
    return all;
  };
  const Param kText{"text", pc::VT_BSTR, pc::PARAMFLAG_FIN, ""};
  const Param kTextOut{"text", pc::VT_BSTR, kRet, ""};
  ExpectListed(Property(record.get(), "ListID").get(),
               {"IKJIDType", "IKJIDType Interface", IKJIDType::kIid,
                value_members({Method(7, "SetValue", {{"value", pc::VT_BSTR, pc::PARAMFLAG_FIN, ""}}),
                               Method(8, "GetValue", {{"value", pc::VT_BSTR, kRet, ""}}),
                               Method(9, "SetValueUseMacro", {{"macroName", pc::VT_BSTR, pc::PARAMFLAG_FIN, ""}}),
                               Method(10, "GetValueUseMacro", {{"macroName", pc::VT_BSTR, kRet, ""}}),
                               Method(11, "IsSetUseMacro", {{"isSet", pc::VT_BOOL, kRet, ""}})})});
  // GetTimeZone hands back two values, so neither is marked as the result: both are plain out
  // parameters and both must appear among the member's names.
  ExpectListed(Property(record.get(), "TimeCreated").get(),
               {"IKJDateTimeType", "IKJDateTimeType Interface", IKJDateTimeType::kIid,
                value_members({Method(7, "SetValue",
                                      {{"value", pc::VT_DATE, pc::PARAMFLAG_FIN, ""},
                                       {"asDateOnly", pc::VT_BOOL, pc::PARAMFLAG_FIN, ""}}),
                               Method(8, "GetValue", {{"value", pc::VT_DATE, kRet, ""}}),
                               Method(9, "SetTimeZone",
                                      {{"hours", pc::VT_I2, pc::PARAMFLAG_FIN, ""},
                                       {"minutes", pc::VT_I2, pc::PARAMFLAG_FIN, ""}}),
                               Method(10, "GetTimeZone",
                                      {{"hours", pc::VT_I2, pc::PARAMFLAG_FOUT, ""},
                                       {"minutes", pc::VT_I2, pc::PARAMFLAG_FOUT, ""}})})});
  // Through its own interface (a tear-off of the value's face).
  using ICriterion = IKJENType<core::EnumId::kMatchNumericCriterion>;
  ComPtr<ICriterion> criterion;
  // The two objects read on the way are temporaries that are gone after this statement. The
  // interface obtained here holds a reference of its own, which keeps the criterion usable for the
  // listing.
  ASSERT_EQ(Property(Property(choice.get(), "AccountBalanceFilter").get(), "MatchNumericCriterion")
                ->QueryInterface(ICriterion::kIid, criterion.put_void()),
            S_OK);
  const char* kCriterion = "ENMatchNumericCriterion";
  // Values travel as VT_I4 but name their enumeration, so a client can show the constants. The
  // text forms use plain strings with no type name.
  ExpectListed(criterion.get(),
               {"IKJENMatchNumericCriterionType", "IKJENMatchNumericCriterionType Interface",
                ICriterion::kIid,
                value_members({Method(7, "SetValue", {{"value", pc::VT_I4, pc::PARAMFLAG_FIN, kCriterion}}),
                               Method(8, "GetValue", {{"value", pc::VT_I4, kRet, kCriterion}}),
                               Method(9, "SetAsString", {kText}),
                               Method(10, "GetAsString", {kTextOut})})});
  // The enumeration list's interface, through its own tear-off too.
  ComPtr<IENRemoveFromObjectList> removals;
  ASSERT_EQ(Property(mod.get(), "RemoveFromObjectList")->QueryInterface(IENRemoveFromObjectList::kIid, removals.put_void()), S_OK);
  const Param kIndex{"index", pc::VT_I4, pc::PARAMFLAG_FIN, ""};
  // Here the values of Add and GetAt are VT_I4 with an empty type name, unlike those of the single
  // enumeration value above. The ids again start with Type at 1 and go on from 4.
  ExpectListed(removals.get(),
               {"IENRemoveFromObjectList", "IENRemoveFromObjectList Interface",
                IENRemoveFromObjectList::kIid,
                {kType,
                 Method(4, "Add", {{"value", pc::VT_I4, pc::PARAMFLAG_FIN, ""}}),
                 Get(5, "Count", pc::VT_I4),
                 Method(6, "GetAt", {kIndex, {"value", pc::VT_I4, kRet, ""}}),
                 Method(7, "AddAsString", {kText}),
                 Method(8, "GetAtAsString", {kIndex, kTextOut})}});

  // Envelopes and their lists.
  ComPtr<IRequestList> requests;
  // The list already holds the two requests appended above, so reading index 0 below succeeds.
  ASSERT_EQ(set->get_RequestList(requests.put()), S_OK);
  ExpectListed(requests.get(),
               {"IRequestList", "IRequestList Interface", IRequestList::kIid,
                {Get(1, "Count", pc::VT_I4),
                 Method(2, "GetAt", {kIndex, {"request", pc::VT_DISPATCH, kRet, "IRequest"}})}});
  ComPtr<IRequest> request;
  ASSERT_EQ(requests->GetAt(0, request.put()), S_OK);
  // The envelope's members are numbered from 1 without a gap, and its Type comes last with id 3,
  // so the shared kType entry does not fit here.
  ExpectListed(request.get(), {"IRequest", "IRequest Interface", IRequest::kIid,
                               {Get(1, "RequestID", pc::VT_I4), Get(2, "Detail", pc::VT_DISPATCH, "IKJBase"),
                                Get(3, "Type", pc::VT_DISPATCH, "IRequestType")}});
  ExpectListed(responses.get(),
               {"IResponseList", "IResponseList Interface", IResponseList::kIid,
                {Get(1, "Count", pc::VT_I4),
                 Method(2, "GetAt", {kIndex, {"response", pc::VT_DISPATCH, kRet, "IResponse"}})}});
  // The names are compared exactly, including the small first letter of retCount,
  // iteratorRemainingCount and iteratorID.
  ExpectListed(response.get(),
               {"IResponse", "IResponse Interface", IResponse::kIid,
                {Get(1, "StatusCode", pc::VT_I4), Get(2, "StatusSeverity", pc::VT_BSTR),
                 Get(3, "StatusMessage", pc::VT_BSTR), Get(4, "Detail", pc::VT_DISPATCH, "IKJBase"),
                 Get(5, "Type", pc::VT_DISPATCH, "IResponseType"), Get(6, "retCount", pc::VT_I4),
                 Get(7, "iteratorRemainingCount", pc::VT_I4), Get(8, "iteratorID", pc::VT_BSTR)}});

  // Message sets and the request set's attributes.
  ComPtr<IAttributesRqSet> attributes;
  ASSERT_EQ(set->get_Attributes(attributes.put()), S_OK);
  // The get and the put are two functions with one id, so a count of 2 is expected. The put is
  // written out because Get only builds property gets; its parameter is an input called newVal
  // instead of the result pVal.
  ExpectListed(attributes.get(),
               {"IAttributesRqSet", "IAttributesRqSet Interface", IAttributesRqSet::kIid,
                {Get(1, "OnError", pc::VT_I4, "ENRqOnError"),
                 {1, "OnError", pc::DISPATCH_PROPERTYPUT, {{"newVal", pc::VT_I4, pc::PARAMFLAG_FIN, "ENRqOnError"}},
                  "property OnError"}}});
  // The fixed members, then one Append member per request kind, each giving its detail.
  ExpectListed(set.get(),
               {"IMsgSetRequest", "IMsgSetRequest Interface", IMsgSetRequest::kIid,
                {Get(1, "Attributes", pc::VT_DISPATCH, "IAttributesRqSet"), Method(2, "ClearRequests", {}),
                 Method(3, "ToXMLString", {{"xml", pc::VT_BSTR, kRet, ""}}),
                 Method(4, "Verify", {{"errorMsg", pc::VT_BSTR, pc::PARAMFLAG_FOUT, ""},
                                      {"isOK", pc::VT_BOOL, pc::PARAMFLAG_FOUT, ""}}),
                 Get(5, "RequestList", pc::VT_DISPATCH, "IRequestList")},
                5 + 49});
  {
    // Takes one member from beyond the five compared above and checks it by name, as a sample of
    // the Append members.
    ComPtr<pc::ITypeInfo> info;
    ASSERT_EQ(set->GetTypeInfo(0, 0, info.put()), S_OK);
    const std::u16string append[] = {u"AppendCustomerQueryRq"};
    pc::DISPID id = 0;
    ASSERT_EQ(info->GetIDsOfNames(append, &id), S_OK);
    pc::FuncDescription f;
    // Turning the id into an index by taking away 1 relies on this interface numbering its
    // functions from 1 without gaps. It would not work for the request classes, where id 4 is at
    // index 1, nor for OnError, where two functions share an id.
    ASSERT_EQ(info->GetFuncDesc(static_cast<std::uint32_t>(id - 1), &f), S_OK);
    EXPECT_EQ(f.name, "AppendCustomerQueryRq");
    EXPECT_EQ(f.invoke_kind, pc::DISPATCH_METHOD);
    ASSERT_EQ(f.params.size(), 1u);
    EXPECT_EQ(f.params[0].type_name, "ICustomerQuery");
    EXPECT_EQ(f.params[0].flags, kRet);
  }
  ExpectListed(reply.get(),
               {"IMsgSetResponse", "IMsgSetResponse Interface", IMsgSetResponse::kIid,
                {Get(1, "ResponseList", pc::VT_DISPATCH, "IResponseList"),
                 Method(2, "ToXMLString", {{"xml", pc::VT_BSTR, kRet, ""}})}});

  // The session manager.
  const Param kMajor{"xmlMajorVersion", pc::VT_I2, pc::PARAMFLAG_FIN, ""};
  const Param kMinor{"xmlMinorVersion", pc::VT_I2, pc::PARAMFLAG_FIN, ""};
  auto text_in = [](const char* name) { return Param{name, pc::VT_BSTR, pc::PARAMFLAG_FIN, ""}; };
  const Param kPractice{"isPractice", pc::VT_BOOL, pc::PARAMFLAG_FIN, ""};
  const Param kTexts{"pVal", pc::VT_ARRAY | pc::VT_BSTR, kRet, ""};
  const Param kNewSet{"request", pc::VT_DISPATCH, kRet, "IMsgSetRequest"};
  const Param kResponse{"response", pc::VT_DISPATCH, kRet, "IMsgSetResponse"};
  // Differs from kResponse only in its name. Both are needed because the listing compares
  // parameter names: ToMsgSetResponse calls its result response, while the two DoRequests methods
  // call it responseSet.
  const Param kResponseSet{"responseSet", pc::VT_DISPATCH, kRet, "IMsgSetResponse"};
  auto out_short = [](const char* name) { return Param{name, pc::VT_I2, pc::PARAMFLAG_FOUT, ""}; };
  // DoRequests spells out its first parameter because there the request is an input, while kNewSet
  // describes a result of the same name. GetVersion has four plain out parameters and no result,
  // so all four are expected in its list of names.
  ExpectListed(sm.get(),
               {"IKJPOSSessionManager", "IKJPOSSessionManager Interface", IKJPOSSessionManager::kIid,
                {Method(1, "OpenConnection", {text_in("appID"), text_in("appName")}),
                 Method(2, "BeginSession", {text_in("kjFile")}),
                 Method(3, "EndSession", {}),
                 Method(4, "CloseConnection", {}),
                 Method(5, "GetCurrentCompanyFileName", {{"pFileName", pc::VT_BSTR, kRet, ""}}),
                 Method(6, "CreateMsgSetRequest", {kMajor, kMinor, kNewSet}),
                 Method(7, "ToMsgSetResponse", {text_in("xmlResponse"), kMajor, kMinor, kResponse}),
                 Method(8, "DoRequests",
                        {{"request", pc::VT_DISPATCH, pc::PARAMFLAG_FIN, "IMsgSetRequest"}, kResponseSet}),
                 Method(9, "GetVersion",
                        {out_short("majorVersion"), out_short("minorVersion"),
                         {"releaseLevel", pc::VT_I4, pc::PARAMFLAG_FOUT, "ENReleaseLevel"},
                         out_short("releaseNumber")}),
                 Method(10, "DoRequestsFromXMLString", {text_in("xmlRequest"), kResponseSet}),
                 {11, "KJPOSXMLVersionsForSession", pc::DISPATCH_PROPERTYGET, {kTexts},
                  "property KJPOSXMLVersionsForSession"},
                 Method(12, "ToMsgSetRequest", {text_in("xmlRequest"), kNewSet}),
                 Method(13, "POSVersions",
                        {text_in("serverName"), text_in("CompanyName"), kPractice, kTexts}),
                 Method(14, "POSServers", {kPractice, {"pServersXML", pc::VT_BSTR, kRet, ""}})}});
}

// The interfaces the published tables give no id (the lists of texts and of GUIDs and the
// reference aggregate) are described with ids of their own: not the null id, and none shared.
TEST(TypeInfo, EveryDescribedInterfaceHasAnIdOfItsOwn) {
  auto state = std::make_shared<sim::pos::PosState>();
  ComPtr<IKJPOSSessionManager> sm = CreateKJPOSSessionManager(sim::pos::PosProcessorFactory(state));
  ComPtr<IMsgSetRequest> set;
  ASSERT_EQ(sm->CreateMsgSetRequest(2, 0, set.put()), S_OK);
  // Each request is the way to one kind of interface: the department add has a list of texts, the
  // department query a list of GUIDs, and the data extension add leads to the reference aggregate.
  ComPtr<IKJBase> add, query, ext;
  ASSERT_EQ(set->Append(KindOf(core::tag::DepartmentAddRq), add.put()), S_OK);
  ASSERT_EQ(set->Append(KindOf(core::tag::DepartmentQueryRq), query.put()), S_OK);
  ASSERT_EQ(set->Append(KindOf(core::tag::DataExtAddRq), ext.put()), S_OK);
  // Holds a reference to each object, so those reached through temporaries below are still alive
  // when the loop asks for their type information.
  struct Described {
    const char* name;
    ComPtr<pc::IDispatch> object;
  };
  // The reference aggregate lies three properties deep, below the owner choice and its ListDataExt
  // branch. The department add itself is the fourth entry, so the other three ids are also
  // compared with that of an ordinary request class.
  const Described described[] = {
      {"IBSTRList", Property(add.get(), "IncludeRetElementList")},
      {"IGUIDList", Property(query.get(), "OwnerIDList")},
      {"IKJBaseRef",
       Property(Property(Property(ext.get(), "ORDataExtOwner").get(), "ListDataExt").get(),
                "ListObjRef")},
      {"IDepartmentAdd", ComPtr<pc::IDispatch>(add.get())},
  };
  std::vector<pc::Guid> seen;
  for (const Described& d : described) {
    SCOPED_TRACE(d.name);
    // An ASSERT here ends the whole test, because the loop runs in the test body and a null object
    // cannot be asked for its type information.
    ASSERT_NE(d.object.get(), nullptr);
    ComPtr<pc::ITypeInfo> info;
    ASSERT_EQ(d.object->GetTypeInfo(0, 0, info.put()), S_OK);
    pc::TypeAttr attr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    Bstr name;
    ASSERT_EQ(info->GetDocumentation(pc::MEMBERID_NIL, &name, nullptr), S_OK);
    EXPECT_EQ(name.ToUtf8(), d.name);
    EXPECT_NE(attr.iid, pc::IID_NULL);
    // The id is looked up before it is added, otherwise it would find itself. With four entries
    // the loop compares against 0, 1, 2 and 3 earlier ids, which covers all six pairs.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), attr.iid), 0);
    seen.push_back(attr.iid);
  }
}

}  // namespace
}  // namespace posfc::com
