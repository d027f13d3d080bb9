// KJPOSFC2Lib as a client walks it: reached from the session manager's type information, its
// counts per kind and a representative set of whole types against the published contents;
// every interface that an object of a request set or a reply describes is found in the library
// by its id with the same members; the server registers the library and removes it again.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/class_factory.h"
#include "platform/com/class_registry.h"
#include "platform/com/testing/type_walk.h"
#include "platform/com/type_info.h"
#include "platform/win/known_folders.h"
#include "platform/win/shared_library.h"
#include "posfc/com/families_faces.gen.h"
#include "posfc/com/kjposfc2.h"
#include "posfc/core/request_kinds.h"
#include "response_fixtures.h"
#include "sim/pos/pos_processor.h"

namespace posfc::com {
namespace {

namespace pc = platform::com;
namespace win = platform::win;
using pc::ComPtr;
using pc::S_OK;

ComPtr<IKJPOSSessionManager> NewManager() {
  return CreateKJPOSSessionManager(sim::pos::PosProcessorFactory(std::make_shared<sim::pos::PosState>()));
}

// The library an object's type information names as its container.
ComPtr<pc::ITypeLib> ContainingLibrary(pc::IDispatch* object) {
  ComPtr<pc::ITypeInfo> info;
  EXPECT_EQ(object->GetTypeInfo(0, 0, info.put()), S_OK);
  ComPtr<pc::ITypeLib> lib;
  if (info) {
    EXPECT_EQ(info->GetContainingTypeLib(lib.put(), nullptr), S_OK);
  }
  return lib;
}

// The lines of the walk that belong to the named types (their own line and their members',
// values', fields' or interfaces' lines).
std::vector<std::string> LinesOf(const std::vector<std::string>& walk, const std::set<std::string>& types) {
  std::vector<std::string> out;
  for (const std::string& line : walk) {
    for (const std::string& t : types) {
      const std::size_t space = line.find(' ');
      const bool own = space != std::string::npos && line.compare(space + 1, t.size() + 1, t + " ") == 0 &&
                       line.find(' ') < line.find('.');
      if (own || line.starts_with(t + ".") || line.starts_with(t + " has ")) {
        out.push_back(line);
        break;
      }
    }
  }
  return out;
}

std::string Kind(const std::string& line) { return line.substr(0, line.find(' ')); }

TEST(TypeLibrary, TheSessionManagerLeadsToTheWholeLibraryAsPublished) {
  ComPtr<IKJPOSSessionManager> sm = NewManager();
  ComPtr<pc::ITypeLib> lib = ContainingLibrary(sm.get());
  ASSERT_TRUE(lib);
  const std::vector<std::string> walk = pc::testing::WalkTypeLib(lib.get());
  ASSERT_FALSE(walk.empty());
  EXPECT_EQ(walk[0], "library KJPOSFC2Lib {443798B7-523B-4BC3-949C-B9FB75A3EF36} 1.0 lcid=0 "
                     "\"KJPOSFC2 1.0 Type Library\"");

  // Counts per kind. Enumerations: ENObjectType, ENResponseType, ENReleaseLevel, the 22 value
  // classes' and the three further word tables (ENRqOnError, ENAssignToObject,
  // ENRemoveFromObject), one ENOR<Name>Filters per filtered field and the two data-extension
  // choices'. Interfaces: the nine of the session and message sets, the envelopes'
  // IRequestType and IResponseType, IKJBase, IBasicPropertyType, the twelve value interfaces,
  // the 24 enumeration interfaces (IKJENAssignToObjectType and IKJENRemoveFromObjectType only
  // declared), IKJPriceType and IKJTimeIntervalType, one per class and record list of the
  // families, IBSTRList, IGUIDList and the two enumeration lists.
  std::size_t filter_fields = 0, classes = 0;
  for (const core::DetailClass& c : core::BuiltInDetailCatalog()) {
    if (c.desc->kind == core::ObjectKind::kOrChoice && std::string_view(c.desc->element).ends_with("Filters")) {
      ++filter_fields;
    }
    if (c.desc->iid) ++classes;
  }
  std::map<std::string, std::size_t> kinds;
  for (const std::string& line : walk) {
    if (line.find('.') == std::string::npos || line.starts_with("library ") ||
        line.find(' ') < line.find('.')) {
      ++kinds[Kind(line)];
    }
  }
  EXPECT_EQ(kinds["enum"], 3 + 22 + 3 + filter_fields + 2);
  EXPECT_EQ(kinds["interface"], 9 + 2 + 2 + 12 + 24 + 2 + classes + 4);
  EXPECT_EQ(kinds["dispinterface"], 0u);
  EXPECT_EQ(kinds["coclass"], 1u);
  EXPECT_EQ(kinds["record"] + kinds["alias"], 0u);
  // Lines of failed calls ("... unreadable", "not found by its id", "does not name its place").
  for (const std::string& line : walk) {
    EXPECT_EQ(line.find("unreadable"), std::string::npos) << line;
    EXPECT_EQ(line.find(" not found by its id"), std::string::npos) << line;
    EXPECT_EQ(line.find(" does not name its place"), std::string::npos) << line;
  }

  // ENObjectType: otNA and one member per class; values shared by two members where the
  // enumeration shares them.
  std::size_t object_types = 0;
  for (const std::string& line : walk) object_types += line.starts_with("ENObjectType.");
  EXPECT_EQ(object_types, 1 + core::BuiltInDetailCatalog().size() + 2 + 1 + 2);
  const std::set<std::string> all(walk.begin(), walk.end());
  for (const char* line : {"ENObjectType.otNA = -1", "ENObjectType.otGUIDList = 100",
                           "ENObjectType.otBSTRList = 101", "ENObjectType.otListDel = 101",
                           "ENObjectType.otKJBaseRef = 103", "ENObjectType.otORDataExtDefQuery = 103",
                           "ENObjectType.otKJBaseRefList = 104", "ENObjectType.otENAssignToObjectList = 104",
                           "ENObjectType.otCompanyQuery = 107", "ENObjectType.otCustomerQuery = 221",
                           "ENObjectType.otCustomerRet = 412", "ENObjectType.otAccountBalanceFilter = 239",
                           "ENObjectType.otAccountBalanceRangeFilter = 515",
                           "ENObjectType.otORAccountBalanceFilters = 218",
                           "ENObjectType.otDeletedDateRangeFilter = 706",
                           "ENObjectType.otListDeletedRetList = 708", "ENRqOnError.roeStop = 0",
                           "ENRqOnError.roeContinue = 1"}) {
    EXPECT_EQ(all.count(line), 1u) << line;
  }

  // Whole types as published.
  const std::string sm_iid = IID_IKJPOSSessionManager.ToString();
  const std::string ret = "[out, retval] ";
  const std::vector<std::string> expected = {
      // The session manager's interface and the class.
      "interface IKJPOSSessionManager " + sm_iid + " : IDispatch \"IKJPOSSessionManager Interface\"",
      "IKJPOSSessionManager.OpenConnection 1 method ([in] BSTR appID, [in] BSTR appName) \"method OpenConnection\"",
      "IKJPOSSessionManager.BeginSession 2 method ([in] BSTR kjFile) \"method BeginSession\"",
      "IKJPOSSessionManager.EndSession 3 method () \"method EndSession\"",
      "IKJPOSSessionManager.CloseConnection 4 method () \"method CloseConnection\"",
      "IKJPOSSessionManager.GetCurrentCompanyFileName 5 method ([out, retval] BSTR* pFileName) "
      "\"method GetCurrentCompanyFileName\"",
      "IKJPOSSessionManager.CreateMsgSetRequest 6 method ([in] short xmlMajorVersion, [in] short "
      "xmlMinorVersion, [out, retval] IMsgSetRequest** request) \"method CreateMsgSetRequest\"",
      "IKJPOSSessionManager.ToMsgSetResponse 7 method ([in] BSTR xmlResponse, [in] short xmlMajorVersion, "
      "[in] short xmlMinorVersion, [out, retval] IMsgSetResponse** response) \"method ToMsgSetResponse\"",
      "IKJPOSSessionManager.DoRequests 8 method ([in] IMsgSetRequest* request, [out, retval] "
      "IMsgSetResponse** responseSet) \"method DoRequests\"",
      "IKJPOSSessionManager.GetVersion 9 method ([out] short* majorVersion, [out] short* minorVersion, "
      "[out] ENReleaseLevel* releaseLevel, [out] short* releaseNumber) \"method GetVersion\"",
      "IKJPOSSessionManager.DoRequestsFromXMLString 10 method ([in] BSTR xmlRequest, [out, retval] "
      "IMsgSetResponse** responseSet) \"method DoRequestsFromXMLString\"",
      "IKJPOSSessionManager.KJPOSXMLVersionsForSession 11 propget ([out, retval] SAFEARRAY(BSTR)* pVal) "
      "\"property KJPOSXMLVersionsForSession\"",
      "IKJPOSSessionManager.ToMsgSetRequest 12 method ([in] BSTR xmlRequest, [out, retval] "
      "IMsgSetRequest** request) \"method ToMsgSetRequest\"",
      "IKJPOSSessionManager.POSVersions 13 method ([in] BSTR serverName, [in] BSTR CompanyName, [in] "
      "VARIANT_BOOL isPractice, [out, retval] SAFEARRAY(BSTR)* pVal) \"method POSVersions\"",
      "IKJPOSSessionManager.POSServers 14 method ([in] VARIANT_BOOL isPractice, [out, retval] BSTR* "
      "pServersXML) \"method POSServers\"",
      "coclass KJPOSSessionManager {9F958870-968E-42C6-985D-8AD0183F9CD5} \"KJPOSSessionManager Class\"",
      "KJPOSSessionManager has IKJPOSSessionManager default",
      "enum ENReleaseLevel \"\"",
      "ENReleaseLevel.rlPreAlpha = 0", "ENReleaseLevel.rlAlpha = 1", "ENReleaseLevel.rlBeta = 2",
      "ENReleaseLevel.rlRelease = 3",
      // A filter trio and its enumeration.
      "interface IAccountBalanceFilter {0FCB2286-48CC-49C9-9540-79365F5F4CDF} : IKJBase "
      "\"IAccountBalanceFilter Interface\"",
      "IAccountBalanceFilter.Type 1 propget (" + ret + "IObjectType** pVal) \"property Type\"",
      "IAccountBalanceFilter.MatchNumericCriterion 4 propget (" + ret +
          "IKJENMatchNumericCriterionType** pVal) \"property MatchNumericCriterion [required]\"",
      "IAccountBalanceFilter.AccountBalance 5 propget (" + ret +
          "IKJAmountType** pVal) \"property AccountBalance [required]\"",
      "interface IAccountBalanceRangeFilter {0FCB2623-48CC-49C9-9540-79365F5F4CDF} : IKJBase "
      "\"IAccountBalanceRangeFilter Interface\"",
      "IAccountBalanceRangeFilter.Type 1 propget (" + ret + "IObjectType** pVal) \"property Type\"",
      "IAccountBalanceRangeFilter.FromAccountBalance 4 propget (" + ret +
          "IKJAmountType** pVal) \"property FromAccountBalance [required]\"",
      "IAccountBalanceRangeFilter.ToAccountBalance 5 propget (" + ret +
          "IKJAmountType** pVal) \"property ToAccountBalance [required]\"",
      "interface IORAccountBalanceFilters {0FCB2251-48CC-49C9-9540-79365F5F4CDF} : IKJBase "
      "\"IORAccountBalanceFilters Interface\"",
      "IORAccountBalanceFilters.Type 1 propget (" + ret + "IObjectType** pVal) \"property Type\"",
      "IORAccountBalanceFilters.AccountBalanceFilter 4 propget (" + ret +
          "IAccountBalanceFilter** pVal) \"property AccountBalanceFilter\"",
      "IORAccountBalanceFilters.AccountBalanceRangeFilter 5 propget (" + ret +
          "IAccountBalanceRangeFilter** pVal) \"property AccountBalanceRangeFilter\"",
      "IORAccountBalanceFilters.ortype 6 propget (" + ret +
          "ENORAccountBalanceFilters* pVal) \"property ortype\"",
      "enum ENORAccountBalanceFilters \"\"",
      "ENORAccountBalanceFilters.orabfNA = -1",
      "ENORAccountBalanceFilters.orabfAccountBalanceFilter = 0",
      "ENORAccountBalanceFilters.orabfAccountBalanceRangeFilter = 1",
      // The range filter without a trio: optional bounds.
      "interface IDeletedDateRangeFilter {1D7CB44A-434C-4190-B274-76DC367C2F9F} : IKJBase "
      "\"IDeletedDateRangeFilter Interface\"",
      "IDeletedDateRangeFilter.Type 1 propget (" + ret + "IObjectType** pVal) \"property Type\"",
      "IDeletedDateRangeFilter.FromDeletedDate 4 propget (" + ret +
          "IKJDateTimeType** pVal) \"property FromDeletedDate\"",
      "IDeletedDateRangeFilter.ToDeletedDate 5 propget (" + ret +
          "IKJDateTimeType** pVal) \"property ToDeletedDate\"",
      // The data-extension owner's choice.
      "enum ENORDataExtOwner \"\"",
      "ENORDataExtOwner.ordeoNA = -1", "ENORDataExtOwner.ordeoListDataExt = 0",
      "ENORDataExtOwner.ordeoOtherDataExtType = 1",
      "enum ENORDataExtDefQuery \"\"",
      "ENORDataExtDefQuery.ordedqNA = -1", "ENORDataExtDefQuery.ordedqOwnerID = 0",
      "ENORDataExtDefQuery.ordedqAssignToObject = 1",
      // A record list.
      "interface ICustomerRetList " + ICustomerRetList::kIid.ToString() + " : IKJBase \"ICustomerRetList Interface\"",
      "ICustomerRetList.Type 1 propget (" + ret + "IObjectType** pVal) \"property Type\"",
      "ICustomerRetList.GetAt 4 method ([in] long index, " + ret + "ICustomerRet** item) \"method GetAt\"",
      "ICustomerRetList.Count 5 propget (" + ret + "long* pVal) \"property Count\"",
      "ICustomerRetList.Append 6 method (" + ret + "ICustomerRet** item) \"method Append\"",
      // A word table.
      "enum ENTenderType \"\"",
      "ENTenderType.ttNone = 0", "ENTenderType.ttCash = 1", "ENTenderType.ttCheck = 2",
      "ENTenderType.ttCreditCard = 3", "ENTenderType.ttDebitCard = 4", "ENTenderType.ttGiftCard = 5",
      "ENTenderType.ttAccount = 6", "ENTenderType.ttGift = 7", "ENTenderType.ttDeposit = 8",
      "ENTenderType.ttSplit = 9",
  };
  std::set<std::string> types;
  for (const std::string& line : expected) {
    const std::size_t space = line.find(' ');
    if (line.find('.') == std::string::npos || space < line.find('.')) {
      const std::size_t end = line.find(' ', space + 1);
      types.insert(line.substr(space + 1, end - space - 1));
    }
  }
  pc::testing::ExpectSameLines(LinesOf(walk, types), expected);

  // The interfaces the library declares for no class: listed, with their base.
  for (const char* name : {"IKJPriceType", "IKJTimeIntervalType", "IKJENAssignToObjectType",
                           "IKJENRemoveFromObjectType"}) {
    const std::vector<std::string> own = LinesOf(walk, {name});
    ASSERT_FALSE(own.empty()) << name;
    EXPECT_NE(own[0].find(" : IBasicPropertyType \"" + std::string(name) + " Interface\""),
              std::string::npos)
        << own[0];
  }
}

// Every type the library names (a member's parameter, a base, the coclass's interface) is one it
// holds: the envelopes' Types and their enumeration included. An enumeration value's members
// are declared as its enumeration, never as a placeholder.
TEST(TypeLibrary, EveryTypeItRefersToIsInIt) {
  ComPtr<IKJPOSSessionManager> sm = NewManager();
  ComPtr<pc::ITypeLib> lib = ContainingLibrary(sm.get());
  ASSERT_TRUE(lib);
  for (const std::string& miss : pc::testing::UnresolvedReferences(lib.get())) ADD_FAILURE() << miss;

  const std::vector<std::string> walk = pc::testing::WalkTypeLib(lib.get());
  const std::string ret = "[out, retval] ";
  std::vector<std::string> expected;
  for (const char* type : {"IRequestType", "IResponseType"}) {
    const std::string t(type);
    const Guid iid = t == "IRequestType" ? IID_IRequestType : IID_IResponseType;
    expected.push_back("interface " + t + " " + iid.ToString() + " : IObjectType \"" + t + " Interface\"");
    expected.push_back(t + ".GetValue 1 method (" + ret + "short* value) \"method GetValue\"");
    expected.push_back(t + ".GetAsString 2 method (" + ret + "BSTR* name) \"method GetAsString\"");
  }
  // ENResponseType: rtNA, the 98 envelopes by their values, the closing member.
  expected.push_back("enum ENResponseType \"\"");
  expected.push_back("ENResponseType.rtNA = -1");
  for (const core::ResponseTypeName& r : core::ResponseTypes()) {
    expected.push_back("ENResponseType.rt" + std::string(r.name) + " = " + std::to_string(r.value));
  }
  expected.push_back("ENResponseType.rtThisIsNotTheLast_MoreToComeInTheFuture = 1099");
  // An enumeration value's interface, its typed members declared as its enumeration.
  const std::string tender = "IKJENTenderTypeType";
  expected.push_back("interface " + tender + " " + IKJENType<core::EnumId::kTenderType>::kIid.ToString() +
                     " : IBasicPropertyType \"" + tender + " Interface\"");
  for (const char* line :
       {".IsSet 3 method ([out, retval] VARIANT_BOOL* isSet) \"method IsSet\"",
        ".IsEmpty 4 method ([out, retval] VARIANT_BOOL* isEmpty) \"method IsEmpty\"",
        ".Unset 5 method () \"method Unset\"", ".SetEmpty 6 method () \"method SetEmpty\"",
        ".SetValue 7 method ([in] ENTenderType value) \"method SetValue\"",
        ".GetValue 8 method ([out, retval] ENTenderType* value) \"method GetValue\"",
        ".SetAsString 9 method ([in] BSTR text) \"method SetAsString\"",
        ".GetAsString 10 method ([out, retval] BSTR* text) \"method GetAsString\""}) {
    expected.push_back(tender + line);
  }
  pc::testing::ExpectSameLines(
      LinesOf(walk, {"IRequestType", "IResponseType", "ENResponseType", tender}), expected);
  ASSERT_EQ(core::ResponseTypes().size(), 98u);
  EXPECT_EQ(core::ResponseTypes().front().value, 1001);
  EXPECT_EQ(core::ResponseTypes().back().value, 1098);

  // Every value interface of an enumeration: SetValue and GetValue of its own enumeration.
  std::size_t typed = 0;
  for (const std::string& line : walk) {
    EXPECT_EQ(line.find("ENUM"), std::string::npos) << line;
    if (line.starts_with("IKJEN") && (line.find(".SetValue 7 method ([in] EN") != std::string::npos ||
                                      line.find(".GetValue 8 method ([out, retval] EN") != std::string::npos)) {
      const std::string iface = line.substr(0, line.find('.'));
      const std::string en = "EN" + iface.substr(5, iface.size() - 5 - 4);  // IKJEN<Name>Type
      EXPECT_NE(line.find(" " + en + (line.find(".GetValue") != std::string::npos ? "* " : " ")),
                std::string::npos)
          << line;
      ++typed;
    }
  }
  EXPECT_EQ(typed, 2u * (22 + 2));
}

// One type's facts as a client reads them from its ITypeInfo: id, kind, base, name and help
// string, then each member with its id, kind, parameters and help string.
std::vector<std::string> TypeLines(pc::ITypeInfo* info) {
  std::vector<std::string> out;
  pc::TypeAttr attr;
  Bstr name, doc;
  if (info->GetTypeAttr(&attr) != S_OK || info->GetDocumentation(pc::MEMBERID_NIL, &name, &doc) != S_OK) {
    return {"unreadable"};
  }
  pc::ImplTypeDescription base;
  (void)info->GetImplType(0, &base);
  out.push_back(name.ToUtf8() + " " + attr.iid.ToString() + " kind=" + std::to_string(attr.kind) +
                " dual=" + std::to_string(attr.dual) + " : " + base.name + " \"" + doc.ToUtf8() + "\"");
  for (std::uint32_t f = 0; f < attr.func_count; ++f) {
    pc::FuncDescription fd;
    if (info->GetFuncDesc(f, &fd) != S_OK) {
      out.push_back("member unreadable");
      continue;
    }
    std::string line = fd.name + " " + std::to_string(fd.id) + " " + std::to_string(fd.invoke_kind) + " (";
    for (const pc::ParamDescription& p : fd.params) {
      line += pc::testing::ParamText(p) + " vt=" + std::to_string(p.type) + " " + p.type_name + ", ";
    }
    out.push_back(line + ") \"" + fd.doc + "\"");
  }
  return out;
}

// Walks the objects reachable from `object` through its own type information, as a script host
// browsing the tree does: each property without arguments that gives an object, each method
// without arguments that gives one (Append, a set's Append<Kind>Rq members), and GetAt(0). Each
// interface is compared with the library's type of the same id once.
class ObjectWalk {
 public:
  explicit ObjectWalk(pc::ITypeLib* lib) : lib_(lib) {}

  void Visit(pc::IDispatch* object, const std::string& path) {
    if (object == nullptr) return;
    ComPtr<pc::ITypeInfo> own;
    ASSERT_EQ(object->GetTypeInfo(0, 0, own.put()), S_OK) << path;
    pc::TypeAttr attr;
    ASSERT_EQ(own->GetTypeAttr(&attr), S_OK) << path;
    if (!seen_.insert(attr.iid.ToString()).second) return;
    ComPtr<pc::ITypeInfo> listed;
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(attr.iid, listed.put()), S_OK) << path << " " << attr.iid.ToString();
    EXPECT_EQ(TypeLines(own.get()), TypeLines(listed.get())) << path;
    for (std::uint32_t f = 0; f < attr.func_count; ++f) {
      pc::FuncDescription fd;
      ASSERT_EQ(own->GetFuncDesc(f, &fd), S_OK);
      std::size_t inputs = 0;
      bool gives_object = false;
      for (const pc::ParamDescription& p : fd.params) {
        if ((p.flags & pc::PARAMFLAG_FRETVAL) != 0) gives_object = p.type == pc::VT_DISPATCH;
        else ++inputs;
      }
      const bool at = fd.name == "GetAt" && inputs == 1 && gives_object;
      if (!gives_object || (inputs != 0 && !at) || fd.invoke_kind == pc::DISPATCH_PROPERTYPUT) continue;
      std::vector<pc::Variant> args;
      if (at) args.push_back(pc::Variant::I4(0));
      pc::Variant result;
      if (pc::InvokeByName(object, fd.name.c_str(), fd.invoke_kind, std::move(args), &result) != S_OK) {
        continue;  // a gated member of an older set, an empty list: nothing to walk
      }
      Visit(result.dispatch(), path + "." + fd.name);
    }
  }

  const std::set<std::string>& seen() const { return seen_; }

 private:
  pc::ITypeLib* lib_;
  std::set<std::string> seen_;
};

// Every object of a request set holding every kind of request, and of every reply's all-field
// document, describes its interface as the library lists it under its id.
TEST(TypeLibrary, EveryInterfaceAnObjectDescribesIsListedUnderItsId) {
  ComPtr<IKJPOSSessionManager> sm = NewManager();
  ComPtr<pc::ITypeLib> lib = ContainingLibrary(sm.get());
  ASSERT_TRUE(lib);
  ObjectWalk walk(lib.get());
  walk.Visit(sm.get(), "manager");
  // A set with one request first, so that its list gives one; its Append members add the rest.
  ComPtr<IMsgSetRequest> set;
  ASSERT_EQ(sm->CreateMsgSetRequest(2, 0, set.put()), S_OK);
  ComPtr<IKJBase> first;
  ASSERT_EQ(set->Append(0, first.put()), S_OK);
  walk.Visit(set.get(), "request set");
  // Each reply's detail (a record, or a Query's record list), walked from the detail since the
  // replies' envelopes are all of one interface.
  for (const auto& f : core::testing::AllFieldResponseFixtures()) {
    ComPtr<IMsgSetResponse> reply;
    ASSERT_EQ(sm->ToMsgSetResponse(Bstr::FromUtf8(f.text), 2, 0, reply.put()), S_OK) << f.envelope;
    walk.Visit(reply.get(), f.envelope);
    ComPtr<IResponseList> responses;
    ASSERT_EQ(reply->get_ResponseList(responses.put()), S_OK);
    ComPtr<IResponse> response;
    ASSERT_EQ(responses->GetAt(0, response.put()), S_OK);
    ComPtr<IKJBase> detail;
    ASSERT_EQ(response->get_Detail(detail.put()), S_OK);
    walk.Visit(detail.get(), f.envelope);
  }
  // The walk reached every class of the families (each record's list, each request's filters).
  for (const core::DetailClass& c : core::BuiltInDetailCatalog()) {
    if (c.desc->iid) {
      EXPECT_EQ(walk.seen().count(c.desc->iid->ToString()), 1u) << c.name;
    }
  }
  for (const pc::Guid& iid : {IID_IKJPOSSessionManager, IID_IMsgSetRequest, IID_IMsgSetResponse,
                              IID_IRequestList, IID_IRequest, IID_IResponseList, IID_IResponse,
                              IID_IAttributesRqSet, IID_IObjectType, IBSTRList::kIid, IGUIDList::kIid,
                              IKJAmountType::kIid, IKJDateTimeType::kIid}) {
    EXPECT_EQ(walk.seen().count(iid.ToString()), 1u) << iid.ToString();
  }
}

// The server registers its library with the class, every interface under it, and removes
// both again.
TEST(TypeLibrary, TheServerRegistersTheLibraryAndRemovesIt) {
  win::ScopedTempDataRoot root;
  auto server = win::SharedLibrary::Load(KJPOSFC2_SERVER);
  ASSERT_TRUE(server.ok()) << server.status().code();
  auto call = [&](const char* entry) {
    auto fn = server.value()->Function<pc::DllRegisterServerFn>(entry);
    ASSERT_TRUE(fn.ok()) << entry;
    EXPECT_EQ((*fn)(), S_OK) << entry;
  };
  win::RegistryStore& store = win::DefaultRegistryStore();
  const win::Hive hkcr = win::Hive::kClassesRoot;
  const std::string libid = core::LIBID_KJPOSFC2Lib.ToString();
  const std::string key = "TypeLib\\" + libid + "\\1.0";
  const std::string interfaces[] = {IID_IKJPOSSessionManager.ToString(), IID_IMsgSetRequest.ToString(),
                                    ICustomerRet::kIid.ToString(), IORAccountBalanceFilters::kIid.ToString(),
                                    IKJAmountType::kIid.ToString(), IID_IKJPriceType.ToString()};

  call("DllRegisterServer");
  EXPECT_EQ(store.GetString(hkcr, "CLSID\\" + core::CLSID_KJPOSSessionManager.ToString() + "\\TypeLib", "").value,
            libid);
  EXPECT_EQ(store.GetString(hkcr, key, "").value, "KJPOSFC2 1.0 Type Library");
  EXPECT_EQ(store.GetString(hkcr, key + "\\0\\win32", "").value, std::string(KJPOSFC2_SERVER));
  for (const std::string& iid : interfaces) {
    EXPECT_EQ(store.GetString(hkcr, "Interface\\" + iid + "\\TypeLib", "").value, libid) << iid;
    EXPECT_EQ(store.GetString(hkcr, "Interface\\" + iid + "\\TypeLib", "Version").value, "1.0") << iid;
  }
  EXPECT_EQ(store.GetString(hkcr, "Interface\\" + IID_IKJPOSSessionManager.ToString(), "").value,
            "IKJPOSSessionManager");

  call("DllUnregisterServer");
  EXPECT_FALSE(store.KeyExists(hkcr, "TypeLib\\" + libid));
  for (const std::string& iid : interfaces) {
    EXPECT_FALSE(store.KeyExists(hkcr, "Interface\\" + iid)) << iid;
  }
  EXPECT_FALSE(store.KeyExists(hkcr, "CLSID\\" + core::CLSID_KJPOSSessionManager.ToString()));
}

}  // namespace
}  // namespace posfc::com
