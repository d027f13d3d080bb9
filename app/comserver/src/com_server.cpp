#include "app/comserver/com_server.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <new>

#include "app/listener/menu_listener.h"
#include "app/shell/app_error.h"
#include "app/shell/url_en_de_code.h"
#include "platform/com/unknown.h"
#include "platform/sdk/socket_processor.h"
#include "platform/ui/runtime.h"

namespace kj::com_server {

namespace com = platform::com;
using com::DispArgs;
using com::DispMember;
using com::HRESULT;
using com::Variant;

HRESULT ReportCurrentException(const Guid& iid) {
  const kj::AppError e = kj::AppErrorFrom(std::current_exception());
  const std::int32_t n = e.number();
  const HRESULT hr =
      n > 0 && n < 65536 ? com::MakeHresult(0x800A0000u | static_cast<std::uint32_t>(n))
      : n < 0          ? n
                       : com::E_FAIL;
  return com::ReportError(iid, e.source(), e.description(), hr);
}

namespace {

// Each method of _URLEnDeCode takes sWork by value and returns a text.
constexpr const char* kTextInTextOut = "[in] BSTR sWork, [out, retval] BSTR*";

// _URLEnDeCode over the program's class. Texts in and out are BSTRs; the byte variants take and
// give byte strings (the BSTR's stored bytes).
class URLEnDeCodeObject : public com::DispatchImpl<URLEnDeCodeObject>,
                          public com::ISupportErrorInfo {
 public:
  void* FindInterface(const Guid& iid) {
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == IID__URLEnDeCode) {
      return static_cast<com::IDispatch*>(this);
    }
    if (iid == com::IID_ISupportErrorInfo) return static_cast<com::ISupportErrorInfo*>(this);
    return nullptr;
  }
  HRESULT InterfaceSupportsErrorInfo(const Guid& iid) override {
    return iid == IID__URLEnDeCode ? com::S_OK : com::S_FALSE;
  }

  static std::span<const DispMember<URLEnDeCodeObject>> DispTable() {
    static constexpr DispMember<URLEnDeCodeObject> kTable[] = {
        {"sURLEncode", DISPID_sURLEncode, com::DISPATCH_METHOD, 1, &Encode, kTextInTextOut},
        {"sURLDecodeB", DISPID_sURLDecodeB, com::DISPATCH_METHOD, 1, &DecodeB, kTextInTextOut},
        {"sURLDecode", DISPID_sURLDecode, com::DISPATCH_METHOD, 1, &Decode, kTextInTextOut},
        {"sURLEncodeB", DISPID_sURLEncodeB, com::DISPATCH_METHOD, 1, &EncodeB, kTextInTextOut},
    };
    return kTable;
  }
  static com::InterfaceIdentity Identity(std::shared_ptr<const com::LibraryDescription> library) {
    return {IID__URLEnDeCode, "_URLEnDeCode", std::move(library), {}};
  }
  com::InterfaceIdentity TypeIdentity() const { return Identity(TypeLibrary()); }

 private:
  template <class F>
  static HRESULT Call(DispArgs& args, F f) {
    com::Bstr text;
    if (HRESULT hr = args.Text(0, &text); com::FAILED(hr)) return hr;
    try {
      f(text);
      return com::S_OK;
    } catch (...) {
      return ReportCurrentException(IID__URLEnDeCode);
    }
  }
  static HRESULT Encode(URLEnDeCodeObject& self, DispArgs& args, Variant* result) {
    return Call(args, [&](const com::Bstr& t) {
      *result = Variant::Str(self.codec_.sURLEncode(t.view()));
    });
  }
  static HRESULT DecodeB(URLEnDeCodeObject& self, DispArgs& args, Variant* result) {
    return Call(args, [&](const com::Bstr& t) {
      *result = Variant::Str(com::Bstr::FromBytes(self.codec_.sURLDecodeB(t.view())));
    });
  }
  static HRESULT Decode(URLEnDeCodeObject& self, DispArgs& args, Variant* result) {
    return Call(args, [&](const com::Bstr& t) {
      *result = Variant::Str(self.codec_.sURLDecode(t.view()));
    });
  }
  static HRESULT EncodeB(URLEnDeCodeObject& self, DispArgs& args, Variant* result) {
    // The byte string is the BSTR's stored bytes: an ordinary text counts two bytes per
    // character, low byte first, as the class defines.
    return Call(args, [&](const com::Bstr& t) {
      *result = Variant::Str(self.codec_.sURLEncodeB(t.bytes()));
    });
  }

  URLEnDeCode codec_;
};

// IKJEventCallback over the running program's listener.
class KJMenuListenerObject : public com::DispatchImpl<KJMenuListenerObject>,
                             public com::ISupportErrorInfo {
 public:
  explicit KJMenuListenerObject(std::shared_ptr<platform::sdk::IKJEventCallback> listener)
      : listener_(std::move(listener)) {}

  void* FindInterface(const Guid& iid) {
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == IID_IKJEventCallback) {
      return static_cast<com::IDispatch*>(this);
    }
    if (iid == com::IID_ISupportErrorInfo) return static_cast<com::ISupportErrorInfo*>(this);
    return nullptr;
  }
  HRESULT InterfaceSupportsErrorInfo(const Guid& iid) override {
    return iid == IID_IKJEventCallback ? com::S_OK : com::S_FALSE;
  }

  static std::span<const DispMember<KJMenuListenerObject>> DispTable() {
    static constexpr DispMember<KJMenuListenerObject> kTable[] = {
        {"inform", DISPID_inform, com::DISPATCH_METHOD, 1, &Inform, "[in] BSTR eventXML"},
    };
    return kTable;
  }
  static com::InterfaceIdentity Identity(std::shared_ptr<const com::LibraryDescription> library) {
    return {IID_IKJEventCallback, "IKJEventCallback", std::move(library), {}};
  }
  com::InterfaceIdentity TypeIdentity() const { return Identity(TypeLibrary()); }

 private:
  static HRESULT Inform(KJMenuListenerObject& self, DispArgs& args, Variant*) {
    com::Bstr xml;
    if (HRESULT hr = args.Text(0, &xml); com::FAILED(hr)) return hr;
    try {
      self.listener_->inform(xml.ToUtf8());
      return com::S_OK;
    } catch (...) {
      return ReportCurrentException(IID_IKJEventCallback);
    }
  }

  std::shared_ptr<platform::sdk::IKJEventCallback> listener_;
};

}  // namespace

std::shared_ptr<const com::LibraryDescription> TypeLibrary() {
  static const std::shared_ptr<const com::LibraryDescription> library = [] {
    auto l = std::make_shared<com::LibraryDescription>();
    l->libid = LIBID_KJ_ZiraviRirov;
    l->name = "KJ_ZiraviRirov";
    const std::vector<com::DispRowView> url = com::DispRowsOf<URLEnDeCodeObject>(URLEnDeCodeObject::DispTable());
    l->types.push_back(com::DescribeInterface(URLEnDeCodeObject::Identity(nullptr), url));
    l->types.push_back(com::DescribeCoclass(CLSID_URLEnDeCode, "URLEnDeCode", "",
                                            {{"_URLEnDeCode", IID__URLEnDeCode, com::IMPLTYPEFLAG_FDEFAULT}}));
    const std::vector<com::DispRowView> menu =
        com::DispRowsOf<KJMenuListenerObject>(KJMenuListenerObject::DispTable());
    l->types.push_back(com::DescribeInterface(KJMenuListenerObject::Identity(nullptr), menu));
    l->types.push_back(com::DescribeCoclass(CLSID_KJMenuListener, "KJMenuListener", "",
                                            {{"IKJEventCallback", IID_IKJEventCallback, com::IMPLTYPEFLAG_FDEFAULT}}));
    return l;
  }();
  return library;
}

namespace {

com::ComPtr<com::IUnknown> MakeURLEnDeCode(void*) {
  com::ComPtr<com::IDispatch> d = NewURLEnDeCode();
  return com::QueryAs<com::IUnknown>(d.get());
}

com::ComPtr<com::IUnknown> MakeKJMenuListener(void* runtime) {
  auto* rt = static_cast<platform::ui::Runtime*>(runtime);
  com::ComPtr<com::IDispatch> d = NewKJMenuListener(
      std::make_shared<KJMenuListener>(*rt, [rt] { rt->Quit(0); }));
  return com::QueryAs<com::IUnknown>(d.get());
}

std::string ProgramPath() {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace

com::ComPtr<com::IDispatch> NewURLEnDeCode() {
  return com::ComPtr<com::IDispatch>(com::ComObject<URLEnDeCodeObject>::Create());
}

com::ComPtr<com::IDispatch> NewKJMenuListener(
    std::shared_ptr<platform::sdk::IKJEventCallback> listener) {
  return com::ComPtr<com::IDispatch>(
      com::ComObject<KJMenuListenerObject>::Create(std::move(listener)));
}

std::vector<com::ServerRegistration> Registrations(const std::string& program_path) {
  std::vector<com::ServerRegistration> out(2);
  out[0].clsid = CLSID_URLEnDeCode;
  out[0].description = "KJ_ZiraviRirov.URLEnDeCode";
  out[0].prog_id = kURLEnDeCodeProgID;
  out[1].clsid = CLSID_KJMenuListener;
  out[1].description = "KJ_ZiraviRirov.KJMenuListener";
  out[1].prog_id = kKJMenuListenerProgID;
  for (com::ServerRegistration& r : out) {
    r.local_server = program_path;
    r.type_lib = LIBID_KJ_ZiraviRirov;
  }
  return out;
}

kj::base::Status RegisterServer(const std::string& program_path) {
  for (const com::ServerRegistration& r : Registrations(program_path)) {
    kj::base::Status s = com::RegisterServer(r);
    if (!s.ok()) return s;
  }
  return com::RegisterTypeLib({TypeLibrary(), program_path});
}

kj::base::Status UnregisterServer(const std::string& program_path) {
  kj::base::Status first = com::UnregisterTypeLib({TypeLibrary(), program_path});
  for (const com::ServerRegistration& r : Registrations(program_path)) {
    kj::base::Status s = com::UnregisterServer(r);
    if (!s.ok() && first.ok()) first = s;
  }
  return first;
}

ComServer::ComServer(platform::ui::Runtime& runtime) : runtime_(runtime) {
  com::ComPtr<com::IClassFactory> url =
      com::ComObject<com::FunctionClassFactory>::Create(&MakeURLEnDeCode, nullptr);
  com::ComPtr<com::IClassFactory> menu =
      com::ComObject<com::FunctionClassFactory>::Create(&MakeKJMenuListener, &runtime_);
  if (url) (void)com::CoRegisterClassObject(CLSID_URLEnDeCode, url.get(), &url_cookie_);
  if (menu) (void)com::CoRegisterClassObject(CLSID_KJMenuListener, menu.get(), &listener_cookie_);
}

ComServer::~ComServer() {
  if (url_cookie_ != 0) (void)com::CoRevokeClassObject(url_cookie_);
  if (listener_cookie_ != 0) (void)com::CoRevokeClassObject(listener_cookie_);
}

std::optional<int> HandleRegistrationSwitch(const std::string& command_line) {
  std::string s = command_line;
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!s.empty() && s[0] == '-') s[0] = '/';
  if (s != "/regserver" && s != "/unregserver") return std::nullopt;
  const std::string path = ProgramPath();
  const kj::base::Status st = s == "/regserver" ? RegisterServer(path) : UnregisterServer(path);
  if (!st.ok()) {
    std::cerr << "KJ_ZiraviRirov: " << st.ToString() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace kj::com_server
