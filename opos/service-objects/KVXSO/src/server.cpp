// KVXSO as an in-process server: the class object of DAZIDUZ, and its registration (the class
// under the classes root, and the OPOS device key through which the control object finds it).
#include <cstdio>

#include "ErrorUtils.h"
#include "KVXSO/DAZIDUZ.h"
#include "KVXSO/OposDeviceConfig.h"
#include "platform/com/class_registry.h"
#include "platform/com/error_info.h"
#include "platform/com/module.h"

using namespace platform::com;

namespace {

// Every line this module traces carries its own tag.
const bool kTagged = [] {
  ErrorUtils::SetTraceModule("KVXSO");
  return true;
}();

ServerRegistration Registration() {
  ServerRegistration r;
  r.clsid = KVXSO::CLSID_DAZIDUZ;
  r.description = "DAZIDUZ Class";
  r.prog_id = KVXSO::kDaziduzProgId;
  r.version_independent_prog_id = KVXSO::kDaziduzIndependentProgId;
  r.inproc_server = ModulePathOf(reinterpret_cast<const void*>(&Registration));
  r.threading_model = "Apartment";
  r.type_lib = KVXSO::LIBID_KVXSOLib;
  return r;
}

std::string FileVersion() {
  char text[101];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", KVXSO::kFileVersion[0], KVXSO::kFileVersion[1],
                KVXSO::kFileVersion[2], KVXSO::kFileVersion[3]);
  return text;
}

}  // namespace

extern "C" HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** out) {
  if (out != nullptr) *out = nullptr;
  if (clsid == nullptr || *clsid != KVXSO::CLSID_DAZIDUZ) return CLASS_E_CLASSNOTAVAILABLE;
  if (iid == nullptr || out == nullptr) return E_POINTER;
  return KVXSO::GetDaziduzClassObject(*iid, out);
}

// The class's registration answers; a device key that could not be written whole is traced and
// left as far as it got.
extern "C" HRESULT DllRegisterServer() {
  const ServerRegistration r = Registration();
  const HRESULT hr = ReportStatus(RegisterServer(r), IID_IUnknown);
  if (kj::base::Status s = KVXSO::WriteDeviceKey(FileVersion(), r.inproc_server); !s.ok()) {
    ErrorUtils::Trace("DllRegisterServer: %s", s.ToString().c_str());
  }
  return hr;
}

extern "C" HRESULT DllUnregisterServer() {
  const HRESULT hr = ReportStatus(UnregisterServer(Registration()), IID_IUnknown);
  if (kj::base::Status s = KVXSO::DeleteDeviceKey(); !s.ok()) {
    ErrorUtils::Trace("DllUnregisterServer: %s", s.ToString().c_str());
  }
  return hr;
}

extern "C" HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
