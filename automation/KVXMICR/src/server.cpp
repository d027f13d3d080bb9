// KVXMICR as an in-process server: the class object of MICR and its registration as a control,
// with its type library.
#include "KVXMICR/MICR.h"
#include "platform/com/class_registry.h"
#include "platform/com/error_info.h"
#include "platform/com/module.h"

using namespace platform::com;

namespace {

// Registering and unregistering both start from this description, so the class id and ProgIDs to
// remove are the ones that were written.
ServerRegistration Registration() {
  ServerRegistration r;
  r.clsid = KVXMICR::CLSID_MICR;
  r.description = "MICR Class";
  r.prog_id = KVXMICR::kMicrProgId;
  r.version_independent_prog_id = KVXMICR::kMicrIndependentProgId;
  // The address of a function in this module leads to the server's own file, not to that of the
  // host process.
  r.inproc_server = ModulePathOf(reinterpret_cast<const void*>(&Registration));
  r.threading_model = "Apartment";
  r.type_lib = KVXMICR::LIBID_KVXMICRLib;
  r.control = ServerRegistration::ControlKeys{KVXMICR::kToolboxBitmapId, KVXMICR::kMiscStatus, "1.0"};
  return r;
}

TypeLibRegistration Library() {
  return {KVXMICR::KVXMICRTypeLibrary(), ModulePathOf(reinterpret_cast<const void*>(&Registration))};
}

ComPtr<IUnknown> MakeMICR(void*) { return ComPtr<IUnknown>(KVXMICR::CreateMICR().get()); }

}  // namespace

// The result is cleared first, so the early failures leave null behind. The class is checked
// before the pointers: an unknown class with a null out gives CLASS_E_CLASSNOTAVAILABLE, not
// E_POINTER.
extern "C" HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** out) {
  if (out != nullptr) *out = nullptr;
  if (clsid == nullptr || *clsid != KVXMICR::CLSID_MICR) return CLASS_E_CLASSNOTAVAILABLE;
  if (iid == nullptr || out == nullptr) return E_POINTER;
  auto factory = ComObject<FunctionClassFactory>::Create(&MakeMICR, nullptr);
  if (!factory) return E_OUTOFMEMORY;
  // The local factory reference ends here; the caller owns the one QueryInterface adds.
  return factory->QueryInterface(*iid, out);
}

// The class, then its type library.
extern "C" HRESULT DllRegisterServer() {
  HRESULT hr = ReportStatus(RegisterServer(Registration()), IID_IUnknown);
  if (SUCCEEDED(hr)) hr = ReportStatus(RegisterTypeLib(Library()), IID_IUnknown);
  return hr;
}

// Both removals run even if the first fails, and a failure to remove the class is reported ahead
// of one for the library.
extern "C" HRESULT DllUnregisterServer() {
  const HRESULT library = ReportStatus(UnregisterTypeLib(Library()), IID_IUnknown);
  const HRESULT hr = ReportStatus(UnregisterServer(Registration()), IID_IUnknown);
  return FAILED(hr) ? hr : library;
}

extern "C" HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
