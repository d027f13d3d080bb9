// The program's COM classes: registered in the registry stand-in, created by ProgID through the
// running program's class objects, called by name, failing with error information.
#include "app/comserver/com_server.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/shell/app_error.h"
#include "platform/sdk/socket_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/com/testing/type_walk.h"
#include "platform/win/known_folders.h"
#include "platform/win/registry_store.h"

namespace kj::com_server {
namespace {

namespace com = platform::com;
namespace win = platform::win;
using com::Variant;

std::string Call(com::IDispatch* d, const char* method, Variant arg, com::HRESULT* hr = nullptr,
                 com::ExcepInfo* excep = nullptr) {
  Variant result;
  const com::HRESULT r = com::InvokeByName(d, method, com::DISPATCH_METHOD, {arg}, &result, excep);
  if (hr != nullptr) *hr = r;
  return result.bstr().bytes();
}

TEST(ComServerTest, RegistersBothClassesAsLocalServersAndRemovesThem) {
  win::ScopedTempDataRoot root;
  ASSERT_TRUE(RegisterServer("/opt/kj/KJ_ZiraviRirov").ok());
  win::RegistryStore& store = win::DefaultRegistryStore();
  const auto hkcr = win::Hive::kClassesRoot;
  EXPECT_EQ(store.GetString(hkcr, "KJ_ZiraviRirov.KJMenuListener\\CLSID", "").value,
            CLSID_KJMenuListener.ToString());
  EXPECT_EQ(store.GetString(hkcr, "CLSID\\" + CLSID_KJMenuListener.ToString() + "\\LocalServer32",
                            "")
                .value,
            "/opt/kj/KJ_ZiraviRirov");
  EXPECT_EQ(store.GetString(hkcr, "CLSID\\" + CLSID_URLEnDeCode.ToString() + "\\ProgID", "").value,
            "KJ_ZiraviRirov.URLEnDeCode");
  const std::string lib = "TypeLib\\{5D2AF830-D8EE-4EE7-8AA8-3F6828850D29}\\1.0";
  EXPECT_EQ(store.GetString(hkcr, lib + "\\0\\win32", "").value, "/opt/kj/KJ_ZiraviRirov");
  EXPECT_EQ(store.GetString(hkcr, "Interface\\" + IID__URLEnDeCode.ToString() + "\\TypeLib", "").value,
            "{5D2AF830-D8EE-4EE7-8AA8-3F6828850D29}");
  ASSERT_TRUE(UnregisterServer("/opt/kj/KJ_ZiraviRirov").ok());
  EXPECT_FALSE(store.KeyExists(hkcr, "KJ_ZiraviRirov.KJMenuListener"));
  EXPECT_FALSE(store.KeyExists(hkcr, "CLSID\\" + CLSID_URLEnDeCode.ToString()));
  EXPECT_FALSE(store.KeyExists(hkcr, "TypeLib\\{5D2AF830-D8EE-4EE7-8AA8-3F6828850D29}"));
  EXPECT_FALSE(store.KeyExists(hkcr, "Interface\\" + IID__URLEnDeCode.ToString()));
}

// Both objects lead a script host to the program's library, which holds both classes with the
// members their tables serve.
TEST(ComServerTest, BothClassesDescribeThemselvesInTheProgramsLibrary) {
  const std::vector<std::string> want = {
      "library KJ_ZiraviRirov {5D2AF830-D8EE-4EE7-8AA8-3F6828850D29} 1.0 lcid=0 \"\"",
      "interface _URLEnDeCode {64C517C5-0D7C-4B32-8B76-E9E5CF98D1DC} : IDispatch \"_URLEnDeCode Interface\"",
      "_URLEnDeCode.sURLEncode 1610809344 method ([in] BSTR sWork, [out, retval] BSTR*) \"method sURLEncode\"",
      "_URLEnDeCode.sURLDecodeB 1610809345 method ([in] BSTR sWork, [out, retval] BSTR*) \"method sURLDecodeB\"",
      "_URLEnDeCode.sURLDecode 1610809346 method ([in] BSTR sWork, [out, retval] BSTR*) \"method sURLDecode\"",
      "_URLEnDeCode.sURLEncodeB 1610809347 method ([in] BSTR sWork, [out, retval] BSTR*) \"method sURLEncodeB\"",
      "coclass URLEnDeCode {1AEBD891-5046-4BF1-93C0-E7D02B06372C} \"\"",
      "URLEnDeCode has _URLEnDeCode default",
      "interface IKJEventCallback {D02843E0-B75D-45C5-ACB6-58A49DA0015C} : IDispatch \"IKJEventCallback Interface\"",
      "IKJEventCallback.inform 1 method ([in] BSTR eventXML) \"method inform\"",
      "coclass KJMenuListener {EF071172-4A54-4B26-88A7-FF9A688ECE91} \"\"",
      "KJMenuListener has IKJEventCallback default",
  };
  struct Quiet : platform::sdk::IKJEventCallback {
    void inform(const std::string&) override {}
  };
  for (com::ComPtr<com::IDispatch> object : {NewURLEnDeCode(), NewKJMenuListener(std::make_shared<Quiet>())}) {
    std::uint32_t count = 0;
    ASSERT_EQ(object->GetTypeInfoCount(&count), com::S_OK);
    EXPECT_EQ(count, 1u);
    com::ComPtr<com::ITypeInfo> info;
    ASSERT_EQ(object->GetTypeInfo(0, 0, info.put()), com::S_OK);
    com::ComPtr<com::ITypeLib> lib;
    ASSERT_EQ(info->GetContainingTypeLib(lib.put(), nullptr), com::S_OK);
    com::testing::ExpectSameLines(com::testing::WalkTypeLib(lib.get()), want);
  }
}

TEST(ComServerTest, URLEnDeCodeIsCreatedByProgIdAndCalledByName) {
  win::ScopedTempDataRoot root;
  ASSERT_TRUE(RegisterServer("/opt/kj/KJ_ZiraviRirov").ok());
  platform::ui::ScriptedHost host;
  platform::ui::Runtime runtime(host);
  ComServer server(runtime);
  com::ComPtr<com::IDispatch> codec;
  ASSERT_EQ(com::CreateInstanceByProgID("KJ_ZiraviRirov.URLEnDeCode", com::IID_IDispatch,
                                        codec.put_void()),
            com::S_OK);
  EXPECT_EQ(Call(codec.get(), "sURLEncode", Variant::Utf8("a b&")), std::string("a\0+\0b\0%\0" "2\0" "6\0", 12));
  // The byte variants: a byte string out, the stored bytes of a text in.
  EXPECT_EQ(Call(codec.get(), "sURLDecodeB", Variant::Utf8("%41%FF+")), "A\xFF ");
  EXPECT_EQ(Call(codec.get(), "SURLENCODEB", Variant::Str(com::Bstr::FromBytes("A1 "))),
            std::string("A\0%\0" "3\0" "1\0+\0", 10));
  // An ordinary text counts two bytes per character.
  EXPECT_EQ(Call(codec.get(), "sURLEncodeB", Variant::Utf8("A")), std::string("A\0%\0" "0\0" "0\0", 8));

  com::ExcepInfo excep;
  com::HRESULT hr = com::S_OK;
  Call(codec.get(), "sURLDecode", Variant::Utf8("%G1"), &hr, &excep);
  EXPECT_EQ(hr, com::DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, com::MakeHresult(0x800A000D));  // 13, Type mismatch
  EXPECT_EQ(excep.description.ToUtf8(), "Type mismatch");
  EXPECT_EQ(codec.As<com::ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IID__URLEnDeCode),
            com::S_OK);

  // The listener class is served by the running program too.
  com::ComPtr<com::IDispatch> listener;
  ASSERT_EQ(com::CreateInstanceByProgID("KJ_ZiraviRirov.KJMenuListener", IID_IKJEventCallback,
                                        listener.put_void()),
            com::S_OK);
}

class RecordingCallback : public platform::sdk::IKJEventCallback {
 public:
  void inform(const std::string& xml) override {
    if (xml == "raise") throw kj::AppError(91, "KJMenuListener", "Object variable not set");
    received.push_back(xml);
  }
  std::vector<std::string> received;
};

TEST(ComServerTest, ListenerInformReachesTheProgramAndFailuresComeBack) {
  auto callback = std::make_shared<RecordingCallback>();
  com::ComPtr<com::IDispatch> listener = NewKJMenuListener(callback);
  com::HRESULT hr = com::E_FAIL;
  Call(listener.get(), "inform", Variant::Utf8("<EventMsgs/>"), &hr);
  EXPECT_EQ(hr, com::S_OK);
  EXPECT_EQ(callback->received, (std::vector<std::string>{"<EventMsgs/>"}));
  com::ExcepInfo excep;
  Call(listener.get(), "inform", Variant::Utf8("raise"), &hr, &excep);
  EXPECT_EQ(hr, com::DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, com::MakeHresult(0x800A005B));
  EXPECT_EQ(excep.source.ToUtf8(), "KJMenuListener");
}

TEST(ComServerTest, OnlyTheRegistrationSwitchesAreTaken) {
  win::ScopedTempDataRoot root;
  EXPECT_FALSE(HandleRegistrationSwitch("").has_value());
  EXPECT_FALSE(HandleRegistrationSwitch("/action=setup").has_value());
  EXPECT_FALSE(HandleRegistrationSwitch("/regserver now").has_value());
}

}  // namespace
}  // namespace kj::com_server
