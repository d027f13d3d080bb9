// KVXMICR as an in-process server: the class object of MICR and its registration.
#include "KVXMICR/MICR.h"
#include "platform/com/class_registry.h"
#include "platform/com/error_info.h"
#include "platform/com/module.h"

using namespace platform::com;

namespace {

ServerRegistration Registration() {
  ServerRegistration r;
  r.clsid = KVXMICR::CLSID_MICR;
  r.description = "MICR Class";
  r.prog_id = KVXMICR::kMicrProgId;
  r.version_independent_prog_id = KVXMICR::kMicrIndependentProgId;
  r.inproc_server = ModulePathOf(reinterpret_cast<const void*>(&Registration));
  r.threading_model = "Apartment";
  r.type_lib = KVXMICR::LIBID_KVXMICRLib;
  return r;
}

ComPtr<IUnknown> MakeMICR(void*) { return ComPtr<IUnknown>(KVXMICR::CreateMICR().get()); }

}  // namespace

extern "C" HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** out) {
  if (out != nullptr) *out = nullptr;
  if (clsid == nullptr || *clsid != KVXMICR::CLSID_MICR) return CLASS_E_CLASSNOTAVAILABLE;
  if (iid == nullptr || out == nullptr) return E_POINTER;
  auto factory = ComObject<FunctionClassFactory>::Create(&MakeMICR, nullptr);
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(*iid, out);
}

extern "C" HRESULT DllRegisterServer() {
  return ReportStatus(RegisterServer(Registration()), IID_IUnknown);
}

extern "C" HRESULT DllUnregisterServer() {
  return ReportStatus(UnregisterServer(Registration()), IID_IUnknown);
}

extern "C" HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
