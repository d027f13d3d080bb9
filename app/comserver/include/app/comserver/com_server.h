// The program's COM server: its two creatable classes, URLEnDeCode and KJMenuListener, as
// automation objects, their registration in the registry stand-in, and the class objects of the
// running program.
//
// Registration (`KJ_ZiraviRirov /regserver`, undone by `/unregserver`) writes both classes with
// LocalServer32 = the program's absolute path, so the accounting application can start the
// program by the listener's ProgID when no listener of it is connected. The started program runs
// as when started without arguments: resident, connecting its listener to the application.
//
// Inside the running program, ComServer announces the class objects (CoRegisterClassObject), so
// clients in the process create both classes by ProgID. Objects of another process cannot be
// called through interface pointers here; the application reaches the listener over its socket.
//
// The type library KJ_ZiraviRirov (version 1.0, the LIBID below) describes both classes from
// the tables that serve them: _URLEnDeCode with its coclass URLEnDeCode, and the event library's
// IKJEventCallback (declared here under the id the program uses for it) with the coclass
// KJMenuListener. Both objects answer GetTypeInfo with their interface in it; registration
// writes the library's keys with the classes' and unregistration removes them.
//
// Failures of a call come back as an HRESULT with error information: a program error number n
// below 65536 as 0x800A0000 + n (as the Basic run time raises them), others as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/com/class_registry.h"
#include "platform/com/dispatch.h"
#include "platform/com/type_info.h"

namespace platform::sdk {
class IKJEventCallback;
}
namespace platform::ui {
class Runtime;
}

namespace kj::com_server {

using platform::com::Guid;
using platform::com::MakeGuid;

inline constexpr Guid LIBID_KJ_ZiraviRirov = MakeGuid("{5D2AF830-D8EE-4EE7-8AA8-3F6828850D29}");
inline constexpr Guid CLSID_URLEnDeCode = MakeGuid("{1AEBD891-5046-4BF1-93C0-E7D02B06372C}");
inline constexpr Guid IID__URLEnDeCode = MakeGuid("{64C517C5-0D7C-4B32-8B76-E9E5CF98D1DC}");
inline constexpr Guid CLSID_KJMenuListener = MakeGuid("{EF071172-4A54-4B26-88A7-FF9A688ECE91}");
// The interface id of the event library's IKJEventCallback (the SDK stand-in has none of its own).
inline constexpr Guid IID_IKJEventCallback = MakeGuid("{D02843E0-B75D-45C5-ACB6-58A49DA0015C}");

inline constexpr const char* kURLEnDeCodeProgID = "KJ_ZiraviRirov.URLEnDeCode";
inline constexpr const char* kKJMenuListenerProgID = "KJ_ZiraviRirov.KJMenuListener";

// DISPIDs: the methods of _URLEnDeCode in order, inform of IKJEventCallback.
inline constexpr platform::com::DISPID DISPID_sURLEncode = 0x60030000;
inline constexpr platform::com::DISPID DISPID_sURLDecodeB = 0x60030001;
inline constexpr platform::com::DISPID DISPID_sURLDecode = 0x60030002;
inline constexpr platform::com::DISPID DISPID_sURLEncodeB = 0x60030003;
inline constexpr platform::com::DISPID DISPID_inform = 1;

// The HRESULT of the exception in flight, with its error information set.
platform::com::HRESULT ReportCurrentException(const Guid& iid);

// The program's type library.
std::shared_ptr<const platform::com::LibraryDescription> TypeLibrary();

// The two classes' registrations with `program_path` as their local server.
std::vector<platform::com::ServerRegistration> Registrations(const std::string& program_path);
kj::base::Status RegisterServer(const std::string& program_path);
kj::base::Status UnregisterServer(const std::string& program_path);

// A new URLEnDeCode object; a new KJMenuListener object that hands each inform to `listener`.
platform::com::ComPtr<platform::com::IDispatch> NewURLEnDeCode();
platform::com::ComPtr<platform::com::IDispatch> NewKJMenuListener(
    std::shared_ptr<platform::sdk::IKJEventCallback> listener);

// The running program's class objects, revoked when it ends. Each KJMenuListener made through
// them is a listener of its own over `runtime` (the class keeps no state), whose company-file
// close ends the program through the runtime's queue.
class ComServer {
 public:
  explicit ComServer(platform::ui::Runtime& runtime);
  ~ComServer();
  ComServer(const ComServer&) = delete;
  ComServer& operator=(const ComServer&) = delete;

 private:
  platform::ui::Runtime& runtime_;
  std::uint32_t url_cookie_ = 0;
  std::uint32_t listener_cookie_ = 0;
};

// The command-line switches "/regserver" and "/unregserver" (any case, "-" for "/"): registers
// or unregisters with the running program's path and returns the exit code; nothing for any
// other command line.
std::optional<int> HandleRegistrationSwitch(const std::string& command_line);

}  // namespace kj::com_server
