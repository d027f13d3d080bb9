// The program's COM classes: registered in the registry stand-in, created by ProgID through the
// running program's class objects, called by name, failing with error information.
#include "app/comserver/com_server.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/shell/app_error.h"
#include "platform/sdk/socket_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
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
  ASSERT_TRUE(UnregisterServer("/opt/kj/KJ_ZiraviRirov").ok());
  EXPECT_FALSE(store.KeyExists(hkcr, "KJ_ZiraviRirov.KJMenuListener"));
  EXPECT_FALSE(store.KeyExists(hkcr, "CLSID\\" + CLSID_URLEnDeCode.ToString()));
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
