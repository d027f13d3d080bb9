// Type information as a client lists it: one class of each family (a request, a filter and its
// OR choice, a response record, a list of enumeration values), each member's dispatch id, name,
// kind, result type and help string, against the classes' published member tables; the
// library's name and version.
#include <string>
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

struct Member {
  pc::DISPID id;
  const char* name;
  const char* result;  // the interface (or enumeration) handed out
  const char* doc;
};

struct Expected {
  const char* name;
  const char* doc;
  const char* iid;
  std::vector<Member> members;
};

std::int32_t KindOf(std::int32_t rq_tag) {
  auto kinds = core::RequestKinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i].rq_tag == rq_tag) return static_cast<std::int32_t>(i);
  }
  return -1;
}

ComPtr<pc::IDispatch> Property(pc::IDispatch* object, const char* name) {
  pc::Variant result;
  EXPECT_EQ(pc::InvokeByName(object, name, pc::DISPATCH_PROPERTYGET, {}, &result), S_OK) << name;
  return ComPtr<pc::IDispatch>(result.dispatch());
}

// Lists `object`'s interface through its type information and compares it with `expected`.
void ExpectListed(pc::IDispatch* object, const Expected& expected) {
  SCOPED_TRACE(expected.name);
  ASSERT_NE(object, nullptr);
  std::uint32_t count = 0;
  ASSERT_EQ(object->GetTypeInfoCount(&count), S_OK);
  ASSERT_EQ(count, 1u);
  ComPtr<pc::ITypeInfo> info;
  ASSERT_EQ(object->GetTypeInfo(0, 0, info.put()), S_OK);
  ASSERT_TRUE(info);
  pc::ITypeInfo* none = nullptr;
  EXPECT_EQ(object->GetTypeInfo(1, 0, &none), pc::DISP_E_BADINDEX);

  pc::TypeAttr attr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr.iid, *pc::Guid::Parse(expected.iid));
  EXPECT_TRUE(attr.dual);
  Bstr name, doc;
  ASSERT_EQ(info->GetDocumentation(pc::MEMBERID_NIL, &name, &doc), S_OK);
  EXPECT_EQ(name.ToUtf8(), expected.name);
  EXPECT_EQ(doc.ToUtf8(), expected.doc);

  ASSERT_EQ(attr.func_count, expected.members.size());
  for (std::uint32_t i = 0; i < attr.func_count; ++i) {
    const Member& m = expected.members[i];
    pc::FuncDescription f;
    ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
    EXPECT_EQ(f.id, m.id) << m.name;
    EXPECT_EQ(f.name, m.name);
    EXPECT_EQ(f.invoke_kind, pc::DISPATCH_PROPERTYGET) << m.name;  // read-only properties
    ASSERT_EQ(f.params.size(), 1u) << m.name;
    EXPECT_EQ(f.params[0].flags, pc::PARAMFLAG_FOUT | pc::PARAMFLAG_FRETVAL);
    EXPECT_EQ(f.params[0].type_name, m.result) << m.name;
    EXPECT_EQ(f.doc, m.doc);
    // The names resolve to the ids the object itself answers.
    const std::u16string wide(Bstr::FromUtf8(m.name).view());
    pc::DISPID by_info = 0, by_object = 0;
    ASSERT_EQ(info->GetIDsOfNames(std::span(&wide, 1), &by_info), S_OK);
    ASSERT_EQ(object->GetIDsOfNames(pc::IID_NULL, std::span(&wide, 1), 0, &by_object), S_OK);
    EXPECT_EQ(by_info, by_object);
    std::vector<Bstr> names;
    ASSERT_EQ(info->GetNames(m.id, &names), S_OK);
    ASSERT_EQ(names.size(), 1u);  // a property get has no parameter but its result
    EXPECT_EQ(names[0].ToUtf8(), m.name);
  }
  pc::FuncDescription past;
  EXPECT_EQ(info->GetFuncDesc(attr.func_count, &past), pc::TYPE_E_ELEMENTNOTFOUND);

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

const Member kType{1, "Type", "IObjectType", "property Type"};

TEST(TypeInfo, OneClassOfEachFamilyIsListedAsPublished) {
  auto state = std::make_shared<sim::pos::PosState>();
  ComPtr<IKJPOSSessionManager> sm = CreateKJPOSSessionManager(sim::pos::PosProcessorFactory(state));
  ComPtr<IMsgSetRequest> set;
  ASSERT_EQ(sm->CreateMsgSetRequest(2, 0, set.put()), S_OK);

  // A request: the data-extension definition change.
  ComPtr<IKJBase> mod;
  ASSERT_EQ(set->Append(KindOf(core::tag::DataExtDefModRq), mod.put()), S_OK);
  ExpectListed(mod.get(),
               {"IDataExtDefMod", "IDataExtDefMod Interface", "{0FCB2331-48CC-49C9-9540-79365F5F4CDF}",
                {kType,
                 {4, "OwnerID", "IKJGUIDType", "property OwnerID [required]"},
                 {5, "DataExtName", "IKJStringType", "property DataExtName [required]"},
                 {6, "DataExtNewName", "IKJStringType", "property DataExtNewName"},
                 {7, "AssignToObjectList", "IENAssignToObjectList", "property AssignToObjectList"},
                 {8, "RemoveFromObjectList", "IENRemoveFromObjectList",
                  "property RemoveFromObjectList"}}});

  // A filter and its OR choice, from a customer query.
  ComPtr<IKJBase> query;
  ASSERT_EQ(set->Append(KindOf(core::tag::CustomerQueryRq), query.put()), S_OK);
  ComPtr<pc::IDispatch> choice = Property(query.get(), "ORAccountBalanceFilters");
  ExpectListed(choice.get(),
               {"IORAccountBalanceFilters", "IORAccountBalanceFilters Interface",
                "{0FCB2251-48CC-49C9-9540-79365F5F4CDF}",
                {kType,
                 {4, "AccountBalanceFilter", "IAccountBalanceFilter", "property AccountBalanceFilter"},
                 {5, "AccountBalanceRangeFilter", "IAccountBalanceRangeFilter",
                  "property AccountBalanceRangeFilter"},
                 {6, "ortype", "ENORAccountBalanceFilters", "property ortype"}}});
  ExpectListed(Property(choice.get(), "AccountBalanceFilter").get(),
               {"IAccountBalanceFilter", "IAccountBalanceFilter Interface",
                "{0FCB2286-48CC-49C9-9540-79365F5F4CDF}",
                {kType,
                 {4, "MatchNumericCriterion", "IKJENMatchNumericCriterionType",
                  "property MatchNumericCriterion [required]"},
                 {5, "AccountBalance", "IKJAmountType", "property AccountBalance [required]"}}});

  // A response record, read from a reply.
  ComPtr<IMsgSetResponse> reply;
  ASSERT_EQ(sm->ToMsgSetResponse(
                Bstr(u"<?xml version=\"1.0\"?><?kjposxml version=\"2.0\"?><KJPOSXML><KJPOSXMLMsgsRs>"
                     u"<CustomerAddRs requestID=\"0\" statusCode=\"0\"><CustomerRet><ListID>1-1"
                     u"</ListID></CustomerRet></CustomerAddRs></KJPOSXMLMsgsRs></KJPOSXML>"),
                2, 0, reply.put()),
            S_OK);
  ComPtr<IResponseList> responses;
  ASSERT_EQ(reply->get_ResponseList(responses.put()), S_OK);
  ComPtr<IResponse> response;
  ASSERT_EQ(responses->GetAt(0, response.put()), S_OK);
  ComPtr<IKJBase> record;
  ASSERT_EQ(response->get_Detail(record.put()), S_OK);
  const char* names[] = {"ListID", "TimeCreated", "TimeModified", "AccountBalance", "AccountLimit",
                         "CompanyName", "CustomerDiscPercent", "CustomerDiscType", "CustomerType",
                         "EMail", "FirstName", "FullName", "IsAcceptingChecks",
                         "IsUsingChargeAccount", "IsUsingWithKJ", "LastName", "LastSale", "Notes",
                         "Phone", "Phone2", "Phone3", "Phone4", "PriceLevelNumber", "Salutation",
                         "StoreExchangeStatus", "TaxCategory", "BillAddress", "ShipAddress",
                         "DataExtRetList"};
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
  Expected customer{"ICustomerRet", "ICustomerRet Interface", "{0FCB2501-48CC-49C9-9540-79365F5F4CDF}",
                    {kType}};
  docs.reserve(std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    docs.push_back(std::string("property ") + names[i]);
    customer.members.push_back({static_cast<pc::DISPID>(4 + i), names[i], results[i], docs.back().c_str()});
  }
  ExpectListed(record.get(), customer);
}

}  // namespace
}  // namespace posfc::com
