// The automation face: the server library registered and called late-bound by ProgID, as a
// client program reaches it, and the dual interfaces in a whole session against the simulated
// request processor.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/class_registry.h"
#include "platform/com/error_info.h"
#include "platform/win/known_folders.h"
#include "platform/win/shared_library.h"
#include "posfc/com/kjposfc2.h"
#include "posfc/core/request_kinds.h"
#include "posfc/core/tags.h"
#include "sim/pos/pos_processor.h"
#include "test_catalog.h"

namespace posfc::com {
namespace {

namespace pc = platform::com;
namespace win = platform::win;
using pc::ComPtr;
using pc::S_OK;
using pc::Variant;

std::string TakeDescription() { return core::testing::TakeErrorDescription(); }

// The position of a request kind among the Append members.
std::int32_t KindOf(std::int32_t rq_tag) {
  auto kinds = core::RequestKinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i].rq_tag == rq_tag) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// A late-bound call that fails: its code and description, as a client script sees them.
struct Failure {
  pc::HRESULT scode;
  std::string description;
};
Failure CallFails(pc::IDispatch* object, const char* name, std::vector<Variant> args) {
  pc::ExcepInfo excep;
  Variant result;
  EXPECT_EQ(pc::InvokeByName(object, name, pc::DISPATCH_METHOD, std::move(args), &result, &excep),
            pc::DISP_E_EXCEPTION)
      << name;
  return {excep.scode, excep.description.ToUtf8()};
}

class ServerTest : public ::testing::Test {
 protected:
  void CallRegistration(const char* entry) {
    auto lib = win::SharedLibrary::Load(KJPOSFC2_SERVER);
    ASSERT_TRUE(lib.ok()) << lib.status().code();
    auto fn = lib.value()->Function<pc::DllRegisterServerFn>(entry);
    ASSERT_TRUE(fn.ok());
    ASSERT_EQ((*fn)(), S_OK);
  }
  std::string Read(const std::string& path, const std::string& name = "") {
    return win::DefaultRegistryStore().GetString(win::Hive::kClassesRoot, path, name).value;
  }

  win::ScopedTempDataRoot root_;
};

// The server's exports answer through one table each way: what a registration tool or the
// runtime sees for each outcome, and the reason of a failed registration as error information.
TEST_F(ServerTest, ExportsAnswerFromTheStatusTable) {
  auto lib = win::SharedLibrary::Load(KJPOSFC2_SERVER);
  ASSERT_TRUE(lib.ok());
  auto get_class = lib.value()->Function<pc::DllGetClassObjectFn>("DllGetClassObject");
  ASSERT_TRUE(get_class.ok());
  const pc::Guid other = pc::MakeGuid("{6B0E4C1A-2D7F-4E58-9A31-5C8D0F2B7E64}");
  const struct {
    const char* what;
    const pc::Guid* clsid;
    const pc::Guid* iid;
    bool out;
    pc::HRESULT hr;
  } objects[] = {
      {"our class", &core::CLSID_KJPOSSessionManager, &pc::IID_IClassFactory, true, S_OK},
      {"another class", &other, &pc::IID_IClassFactory, true, pc::CLASS_E_CLASSNOTAVAILABLE},
      {"no result pointer", &core::CLSID_KJPOSSessionManager, &pc::IID_IClassFactory, false,
       pc::E_POINTER},
      {"an interface it lacks", &core::CLSID_KJPOSSessionManager, &other, true, pc::E_NOINTERFACE},
  };
  for (const auto& c : objects) {
    void* object = nullptr;
    EXPECT_EQ((*get_class)(c.clsid, c.iid, c.out ? &object : nullptr), c.hr) << c.what;
    if (object != nullptr) static_cast<pc::IUnknown*>(object)->Release();
  }

  // Registration into a data root whose registry cannot be written (a file where its folder
  // goes), and into one that can.
  const struct {
    const char* entry;
    bool writable;
    pc::HRESULT hr;
  } registrations[] = {
      {"DllRegisterServer", false, pc::SELFREG_E_CLASS},
      {"DllRegisterServer", true, S_OK},
      {"DllUnregisterServer", true, S_OK},
  };
  for (const auto& c : registrations) {
    win::ScopedTempDataRoot root;
    if (!c.writable) std::ofstream(root.path() / "registry") << "not a folder";
    auto fn = lib.value()->Function<pc::DllRegisterServerFn>(c.entry);
    ASSERT_TRUE(fn.ok());
    (void)pc::GetErrorInfo();
    EXPECT_EQ((*fn)(), c.hr) << c.entry << (c.writable ? "" : " (registry not writable)");
    const std::string reason = TakeDescription();
    if (c.hr == S_OK) {
      EXPECT_EQ(reason, "") << c.entry;
    } else {
      EXPECT_EQ(reason, "cannot write KJPOSFC2.KJPOSSessionManager.1 (error 5)") << c.entry;
    }
  }
}

// Registration writes what a client needs to find the class; the object made from it answers
// by name with the results and error texts a script sees; no processor is registered here, so
// anything that needs one fails with the library's own code and text.
TEST_F(ServerTest, RegisteredClassAnswersLateBoundCalls) {
  CallRegistration("DllRegisterServer");
  const std::string clsid = "CLSID\\" + core::CLSID_KJPOSSessionManager.ToString();
  EXPECT_EQ(Read(clsid), "KJPOSSessionManager Class");
  EXPECT_EQ(Read(clsid + "\\ProgID"), "KJPOSFC2.KJPOSSessionManager.1");
  EXPECT_EQ(Read(clsid + "\\VersionIndependentProgID"), "KJPOSFC2.KJPOSSessionManager");
  EXPECT_EQ(Read(clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(Read(clsid + "\\TypeLib"), core::LIBID_KJPOSFC2Lib.ToString());
  EXPECT_EQ(Read("KJPOSFC2.KJPOSSessionManager\\CurVer"), "KJPOSFC2.KJPOSSessionManager.1");

  ComPtr<pc::IDispatch> sm;
  ASSERT_EQ(pc::CreateInstanceByProgID("KJPOSFC2.KJPOSSessionManager", pc::IID_IDispatch,
                                       sm.put_void()),
            S_OK);
  EXPECT_TRUE(sm.As<IKJPOSSessionManager>());

  Variant major, minor, level, release;
  ASSERT_EQ(pc::InvokeByName(sm.get(), "GetVersion", pc::DISPATCH_METHOD,
                             {Variant::ByRefVariant(&major), Variant::ByRefVariant(&minor),
                              Variant::ByRefVariant(&level), Variant::ByRefVariant(&release)},
                             nullptr),
            S_OK);
  EXPECT_EQ(major.integer(), 2);
  EXPECT_EQ(minor.integer(), 0);
  EXPECT_EQ(level.integer(), 3);  // rlRelease
  EXPECT_EQ(release.integer(), 1);

  // Closing what was never opened needs no processor.
  Variant result;
  EXPECT_EQ(pc::InvokeByName(sm.get(), "CloseConnection", pc::DISPATCH_METHOD, {}, &result), S_OK);

  struct Case {
    const char* member;
    std::vector<Variant> args;
    pc::HRESULT scode;
    const char* description;
  };
  const Case cases[] = {
      {"OpenConnection", {Variant::Utf8("id"), Variant::Utf8("app")},
       core::KJPOS_E_NO_PROCESSOR, "Cannot create KJPOSXMLRP COM component. "},
      {"CreateMsgSetRequest", {Variant::I2(1), Variant::I2(2)}, core::KJPOS_E_VERSION,
       "Unsupported kjposXML version."},
      {"DoRequestsFromXMLString", {Variant::Utf8("<?kjposxml version=\"2.0\"?><KJPOSXML/>")},
       core::KJPOS_E_NO_SESSION, "BeginSession method has not been called or it did not succeed."},
      {"ToMsgSetRequest", {Variant::Utf8("<KJPOSXML/>")}, core::KJPOS_E_VERSION,
       "Invalid Request.  Could not parse for kjposXML version."},
  };
  for (const Case& c : cases) {
    Failure f = CallFails(sm.get(), c.member, c.args);
    EXPECT_EQ(f.scode, c.scode) << c.member;
    EXPECT_NE(f.description.find(c.description), std::string::npos) << c.member << ": "
                                                                     << f.description;
  }

  // A set made late-bound writes its version and takes an Append by the member's name.
  ASSERT_EQ(pc::InvokeByName(sm.get(), "CreateMsgSetRequest", pc::DISPATCH_METHOD,
                             {Variant::I2(1), Variant::I2(1)}, &result),
            S_OK);
  ComPtr<pc::IDispatch> set(result.dispatch());
  ASSERT_TRUE(set);
  ASSERT_EQ(pc::InvokeByName(set.get(), "ToXMLString", pc::DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_NE(result.bstr().ToUtf8().find("<?kjposxml version=\"1.1\"?>"), std::string::npos);
  // Built-in request classes are appended by their members' names, every kind has its class.
  pc::ExcepInfo excep;
  for (const char* member : {"AppendCustomerQueryRq", "AppendPurchaseOrderAddRq"}) {
    ASSERT_EQ(pc::InvokeByName(set.get(), member, pc::DISPATCH_METHOD, {}, &result, &excep), S_OK)
        << member;
    EXPECT_TRUE(result.dispatch()) << member;
  }
  // A 2.0 kind on a 1.1 set is refused before its class is looked for.
  EXPECT_EQ(CallFails(set.get(), "AppendTimeEntryQueryRq", {}).scode, core::KJPOS_E_NOT_IN_VERSION);

  CallRegistration("DllUnregisterServer");
  EXPECT_FALSE(win::DefaultRegistryStore().KeyExists(win::Hive::kClassesRoot, clsid));
  pc::Guid found{};
  EXPECT_EQ(pc::CLSIDFromProgID("KJPOSFC2.KJPOSSessionManager", &found), pc::CO_E_CLASSSTRING);
}

class AutomationTest : public ::testing::Test {
 protected:
  AutomationTest() { sim::pos::SeedDemoStore(state_->store); }

  ComPtr<IKJPOSSessionManager> Open() {
    auto sm = CreateKJPOSSessionManager(sim::pos::PosProcessorFactory(state_),
                                        core::testing::TestCatalog());
    EXPECT_EQ(sm->OpenConnection(Bstr(u"kj-test"), Bstr(u"KJ tests")), S_OK) << TakeDescription();
    EXPECT_EQ(sm->BeginSession(Bstr(u"")), S_OK) << TakeDescription();
    return sm;
  }

  std::shared_ptr<sim::pos::PosState> state_ = std::make_shared<sim::pos::PosState>();
};

// A whole session through the dual interfaces: the request set built and sent, the answer read
// through lists, envelopes and Types that outlive the client's hold on the sets.
TEST_F(AutomationTest, SessionThroughTheDualInterfaces) {
  auto sm = Open();
  Bstr file;
  ASSERT_EQ(sm->GetCurrentCompanyFileName(&file), S_OK);
  EXPECT_EQ(file.ToUtf8(), "Demo Store");
  std::vector<Bstr> versions;
  ASSERT_EQ(sm->get_KJPOSXMLVersionsForSession(&versions), S_OK);
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[2].ToUtf8(), "2.0");

  ComPtr<IMsgSetRequest> rq;
  ASSERT_EQ(sm->CreateMsgSetRequest(2, 0, rq.put()), S_OK);
  ComPtr<IKJBase> detail;
  ASSERT_EQ(rq->Append(KindOf(core::tag::CustomerQueryRq), detail.put()), S_OK);
  ComPtr<IObjectType> type;
  ASSERT_EQ(detail->get_Type(type.put()), S_OK);
  Bstr name;
  ASSERT_EQ(type->GetAsString(&name), S_OK);
  EXPECT_EQ(name.ToUtf8(), "CustomerQuery");

  ComPtr<IRequestList> requests;
  ASSERT_EQ(rq->get_RequestList(requests.put()), S_OK);
  ComPtr<IRequest> request;
  ASSERT_EQ(requests->GetAt(0, request.put()), S_OK);
  std::int32_t id = -1;
  ASSERT_EQ(request->get_RequestID(&id), S_OK);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(requests->GetAt(1, request.put()), core::KJPOS_E_INT_RANGE);

  ComPtr<IMsgSetResponse> rs;
  ASSERT_EQ(sm->DoRequests(rq.get(), rs.put()), S_OK) << TakeDescription();
  ComPtr<IResponseList> list;
  ASSERT_EQ(rs->get_ResponseList(list.put()), S_OK);
  rs.Reset();  // the list keeps the set alive
  rq.Reset();
  ComPtr<IResponse> response;
  ASSERT_EQ(list->GetAt(0, response.put()), S_OK);
  list.Reset();
  std::int32_t code = -1, count = -1;
  ASSERT_EQ(response->get_StatusCode(&code), S_OK);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(response->get_retCount(&count), S_OK);
  EXPECT_GE(count, 1);
  Bstr severity;
  ASSERT_EQ(response->get_StatusSeverity(&severity), S_OK);
  EXPECT_EQ(severity.ToUtf8(), "Info");
  // The envelope's Type is an IResponseType, and an IObjectType as every Type is.
  std::int16_t value = 0;
  ComPtr<IResponseType> rs_type;
  ASSERT_EQ(response->get_Type(rs_type.put()), S_OK);
  ASSERT_EQ(rs_type->GetValue(&value), S_OK);
  EXPECT_EQ(value, 1048);  // rtCustomerQueryRs
  type = rs_type.As<IObjectType>();
  ASSERT_TRUE(type);
  ASSERT_EQ(type->GetAsString(&name), S_OK);
  EXPECT_EQ(name.ToUtf8(), "CustomerQueryRs");
  EXPECT_FALSE(rs_type.As<IRequestType>());
  Bstr iterator;
  EXPECT_EQ(response->get_iteratorID(&iterator), core::KJPOS_E_NOT_SET);
  ASSERT_EQ(response->get_Detail(detail.put()), S_OK);
  EXPECT_TRUE(detail);

  ASSERT_EQ(sm->EndSession(), S_OK);
  ASSERT_EQ(sm->CloseConnection(), S_OK);
  EXPECT_EQ(state_->open_sessions, 0);
  EXPECT_EQ(state_->open_connections, 0);
}

// A set that fails Verify is not sent: the Verify text is the error description.
TEST_F(AutomationTest, ASetThatFailsVerifyIsNotSent) {
  auto sm = Open();
  ComPtr<IMsgSetRequest> rq;
  ASSERT_EQ(sm->CreateMsgSetRequest(2, 0, rq.put()), S_OK);
  ComPtr<IKJBase> detail;
  ASSERT_EQ(rq->Append(KindOf(core::tag::CustomerAddRq), detail.put()), S_OK);
  Bstr error;
  VARIANT_BOOL ok = pc::VARIANT_TRUE;
  ASSERT_EQ(rq->Verify(&error, &ok), S_OK);
  EXPECT_EQ(ok, pc::VARIANT_FALSE);
  EXPECT_FALSE(error.empty());
  const std::size_t sent = state_->received.size();
  ComPtr<IMsgSetResponse> rs;
  EXPECT_EQ(sm->DoRequests(rq.get(), rs.put()), core::KJPOS_E_VERIFY);
  EXPECT_EQ(TakeDescription(), error.ToUtf8());
  EXPECT_FALSE(rs);
  EXPECT_EQ(state_->received.size(), sent);
  // A null set is no request: nothing comes back, and that is no error.
  EXPECT_EQ(sm->DoRequests(nullptr, rs.put()), S_OK);
  EXPECT_FALSE(rs);
}

// A null reply text is no reply: result 0 and a null set, after the version check; an empty
// text is a reply that does not parse.
TEST_F(AutomationTest, ANullReplyTextGivesANullSet) {
  auto sm = Open();
  ComPtr<IMsgSetResponse> rs;
  ASSERT_EQ(sm->ToMsgSetResponse(Bstr(), 2, 0, rs.put()), S_OK) << TakeDescription();
  EXPECT_FALSE(rs);
  EXPECT_EQ(sm->ToMsgSetResponse(Bstr(), 1, 2, rs.put()), core::KJPOS_E_VERSION);
  EXPECT_EQ(sm->ToMsgSetResponse(Bstr(u""), 2, 0, rs.put()), core::KJPOS_E_PARSE);
  EXPECT_FALSE(rs);
}

// Text crosses wide: a raw request goes out and its reply comes back whole; the response set
// keeps the text as received.
TEST_F(AutomationTest, RawTextRoundTripsWide) {
  auto sm = Open();
  const std::u16string request =
      u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"1.1\"?>\r\n"
      u"<KJPOSXML><KJPOSXMLMsgsRq onError=\"stopOnError\"><CustomerQueryRq requestID=\"7\">"
      u"<MaxReturned>1</MaxReturned></CustomerQueryRq></KJPOSXMLMsgsRq></KJPOSXML>";
  ComPtr<IMsgSetResponse> rs;
  ASSERT_EQ(sm->DoRequestsFromXMLString(Bstr(request), rs.put()), S_OK) << TakeDescription();
  EXPECT_NE(state_->received.back().find("<?kjposxml version=\"1.1\"?>"), std::string::npos);
  Bstr xml;
  ASSERT_EQ(rs->ToXMLString(&xml), S_OK);
  EXPECT_NE(xml.ToUtf8().find("<CustomerQueryRs requestID=\"7\""), std::string::npos);
  ComPtr<IResponseList> list;
  ASSERT_EQ(rs->get_ResponseList(list.put()), S_OK);
  ComPtr<IResponse> response;
  ASSERT_EQ(list->GetAt(0, response.put()), S_OK);
  EXPECT_FALSE(response);  // responses are found by requestID, and none has 0

  ComPtr<IMsgSetRequest> parsed;
  ASSERT_EQ(sm->ToMsgSetRequest(Bstr(request), parsed.put()), S_OK) << TakeDescription();
  ComPtr<IRequestList> requests;
  ASSERT_EQ(parsed->get_RequestList(requests.put()), S_OK);
  std::int32_t count = 0;
  ASSERT_EQ(requests->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
}

// The response envelope's texts and the reply's document reach a wide client in any language.
TEST_F(AutomationTest, ReplyTextsKeepEveryLanguage) {
  auto sm = Open();
  for (const std::u16string text : {u"caf\u00E9", u"\u20AC 5", u"\u0141\u00F3d\u017A \U0001F600"}) {
    const std::u16string reply =
        u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"2.0\"?>\r\n"
        u"<KJPOSXML><KJPOSXMLMsgsRs><CustomerQueryRs requestID=\"0\" statusCode=\"1\" "
        u"statusSeverity=\"" + text + u"\" statusMessage=\"" + text + u"\" iteratorID=\"" +
        text + u"\"/></KJPOSXMLMsgsRs></KJPOSXML>";
    ComPtr<IMsgSetResponse> rs;
    ASSERT_EQ(sm->ToMsgSetResponse(Bstr(reply), 2, 0, rs.put()), S_OK) << TakeDescription();
    Bstr xml;
    ASSERT_EQ(rs->ToXMLString(&xml), S_OK);
    EXPECT_EQ(xml, Bstr(reply));
    ComPtr<IResponseList> list;
    ASSERT_EQ(rs->get_ResponseList(list.put()), S_OK);
    ComPtr<IResponse> response;
    ASSERT_EQ(list->GetAt(0, response.put()), S_OK);
    ASSERT_TRUE(response);
    for (auto get : {&IResponse::get_StatusMessage, &IResponse::get_StatusSeverity,
                     &IResponse::get_iteratorID}) {
      Bstr got;
      ASSERT_EQ((response.get()->*get)(&got), S_OK);
      EXPECT_EQ(got, Bstr(text));
    }
  }
}

}  // namespace
}  // namespace posfc::com
