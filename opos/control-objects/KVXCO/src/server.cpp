// KVXCO as an in-process server: the class object of DAZIDUZ and its registration under the
// classes root.
#include "KVXCO/DAZIDUZ.h"
#include "platform/com/class_registry.h"
#include "platform/com/error_info.h"
#include "platform/com/module.h"

using namespace platform::com;

namespace {

ServerRegistration Registration() {
  ServerRegistration r;
  r.clsid = KVXCO::CLSID_DAZIDUZ;
  r.description = "DAZIDUZ Class";
  r.prog_id = KVXCO::kProgId;
  r.version_independent_prog_id = KVXCO::kIndependentProgId;
  r.inproc_server = ModulePathOf(reinterpret_cast<const void*>(&Registration));
  r.threading_model = "Apartment";
  r.type_lib = KVXCO::LIBID_KVXCOLib;
  r.control = ServerRegistration::ControlKeys{KVXCO::kToolboxBitmapId, KVXCO::kMiscStatus, "1.0"};
  return r;
}

TypeLibRegistration Library();

}  // namespace

extern "C" HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** out) {
  if (out != nullptr) *out = nullptr;
  if (clsid == nullptr || *clsid != KVXCO::CLSID_DAZIDUZ) return CLASS_E_CLASSNOTAVAILABLE;
  if (iid == nullptr || out == nullptr) return E_POINTER;
  return KVXCO::GetControlClassObject(*iid, out);
}

namespace {
TypeLibRegistration Library() {
  return {KVXCO::KVXCOTypeLibrary(), ModulePathOf(reinterpret_cast<const void*>(&Registration))};
}

}  // namespace

// The class, then its type library.
extern "C" HRESULT DllRegisterServer() {
  HRESULT hr = ReportStatus(RegisterServer(Registration()), IID_IUnknown);
  if (SUCCEEDED(hr)) hr = ReportStatus(RegisterTypeLib(Library()), IID_IUnknown);
  return hr;
}

extern "C" HRESULT DllUnregisterServer() {
  const HRESULT library = ReportStatus(UnregisterTypeLib(Library()), IID_IUnknown);
  const HRESULT hr = ReportStatus(UnregisterServer(Registration()), IID_IUnknown);
  return FAILED(hr) ? hr : library;
}

extern "C" HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
