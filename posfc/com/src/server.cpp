// kjposFC2 as an in-process server: the class object of KJPOSSessionManager and its
// registration (ProgIDs, class id, Apartment threading, type library) in the registry, then its
// type library KJPOSFC2Lib's keys.
#include "automation_support.h"
#include "platform/com/class_registry.h"
#include "platform/com/error_info.h"
#include "platform/com/module.h"
#include "posfc/com/kjposfc2.h"

namespace posfc::com {
namespace {

using namespace platform::com;

ServerRegistration Registration() {
  ServerRegistration r;
  r.clsid = core::CLSID_KJPOSSessionManager;
  r.description = "KJPOSSessionManager Class";
  r.prog_id = std::string(core::kSessionManagerProgID);
  r.version_independent_prog_id = std::string(core::kSessionManagerVersionIndependentProgID);
  r.inproc_server = ModulePathOf(reinterpret_cast<const void*>(&Registration));
  r.threading_model = "Apartment";
  r.type_lib = core::LIBID_KJPOSFC2Lib;
  return r;
}

TypeLibRegistration Library() {
  return {TypeLibrary(), ModulePathOf(reinterpret_cast<const void*>(&Registration))};
}

ComPtr<IUnknown> MakeSessionManager(void*) {
  ComPtr<IKJPOSSessionManager> manager = CreateKJPOSSessionManager();
  return ComPtr<IUnknown>(manager.get());
}

}  // namespace
}  // namespace posfc::com

using namespace platform::com;

extern "C" HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** out) {
  if (out != nullptr) *out = nullptr;
  if (clsid == nullptr || *clsid != posfc::core::CLSID_KJPOSSessionManager) {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  if (iid == nullptr || out == nullptr) return E_POINTER;
  auto factory =
      ComObject<FunctionClassFactory>::Create(&posfc::com::MakeSessionManager, nullptr);
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(*iid, out);
}

// The registration's status leaves through the platform's one status table (ReportStatus:
// its code, SELFREG_E_CLASS or TYPE_E_REGISTRYACCESS for a failed write, and the reason as error
// information). The class, then its type library; unregistration removes both and answers the
// class's failure first.
extern "C" HRESULT DllRegisterServer() {
  HRESULT hr = ReportStatus(RegisterServer(posfc::com::Registration()), IID_IUnknown);
  if (SUCCEEDED(hr)) hr = ReportStatus(RegisterTypeLib(posfc::com::Library()), IID_IUnknown);
  return hr;
}

extern "C" HRESULT DllUnregisterServer() {
  const HRESULT library = ReportStatus(UnregisterTypeLib(posfc::com::Library()), IID_IUnknown);
  const HRESULT hr = ReportStatus(UnregisterServer(posfc::com::Registration()), IID_IUnknown);
  return FAILED(hr) ? hr : library;
}

extern "C" HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
