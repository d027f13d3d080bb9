// KVXSO as an in-process server: the class objects of DAZIDUZ and of the driver-event sink
// KVXSOEvents, and their registration (the classes under the classes root, and the OPOS device
// key through which the control object finds the service object).
#include <cstdio>

#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerTypeLib.h"
#include "KVXSO/DAZIDUZ.h"
#include "KVXSO/OposDeviceConfig.h"
#include "ScannerProxy/KVXSOEvents.h"
#include "platform/com/class_factory.h"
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

const Guid kEventsTypeLib = MakeGuid("{587C0CAD-1765-4ba8-B015-C0828632DCDF}");

ServerRegistration EventsRegistration() {
  ServerRegistration r;
  r.clsid = kvxso::CLSID_KVXSOEvents;
  r.description = "KVXSOEvents Class";
  r.prog_id = "KVXSO.KVXSOEvents.1";
  r.version_independent_prog_id = "KVXSO.KVXSOEvents";
  r.inproc_server = ModulePathOf(reinterpret_cast<const void*>(&Registration));
  r.threading_model = "Apartment";
  r.type_lib = kEventsTypeLib;
  return r;
}

// The module's three type libraries: its own (1) and the two it carries (2 and 3).
TypeLibRegistration Library(std::shared_ptr<const LibraryDescription> library, std::uint32_t resource) {
  return {std::move(library), ModulePathOf(reinterpret_cast<const void*>(&Registration)), resource};
}
TypeLibRegistration OwnLibrary() { return Library(KVXSO::KVXSOTypeLibrary(), 1); }

HRESULT GetEventsClassObject(const Guid& iid, void** out) {
  static ComPtr<ComObject<ClassFactory<kvxso::CKVXSOEvents>>> factory =
      ComObject<ClassFactory<kvxso::CKVXSOEvents>>::Create();
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(iid, out);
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
  if (clsid == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  const bool events = *clsid == kvxso::CLSID_KVXSOEvents;
  if (*clsid != KVXSO::CLSID_DAZIDUZ && !events) return CLASS_E_CLASSNOTAVAILABLE;
  if (iid == nullptr || out == nullptr) return E_POINTER;
  return events ? GetEventsClassObject(*iid, out) : KVXSO::GetDaziduzClassObject(*iid, out);
}

// The class's registration answers; a device key that could not be written whole is traced and
// left as far as it got.
extern "C" HRESULT DllRegisterServer() {
  const ServerRegistration r = Registration();
  HRESULT hr = ReportStatus(RegisterTypeLib(Library(KVXScannerLib::KVXScannerTypeLibrary(), 2)), IID_IUnknown);
  if (SUCCEEDED(hr)) {
    hr = ReportStatus(RegisterTypeLib(Library(KVXScannerLib::TarnScannerInterfaceTypeLibrary(), 3)), IID_IUnknown);
  }
  if (SUCCEEDED(hr)) hr = ReportStatus(RegisterTypeLib(OwnLibrary()), IID_IUnknown);
  if (SUCCEEDED(hr)) hr = ReportStatus(RegisterServer(r), IID_IUnknown);
  if (SUCCEEDED(hr)) hr = ReportStatus(RegisterServer(EventsRegistration()), IID_IUnknown);
  if (kj::base::Status s = KVXSO::WriteDeviceKey(FileVersion(), r.inproc_server); !s.ok()) {
    ErrorUtils::Trace("DllRegisterServer: %s", s.ToString().c_str());
  }
  return hr;
}

// Libraries 2 and 3 stay registered: other servers (the drivers, the host service) use them.
extern "C" HRESULT DllUnregisterServer() {
  const HRESULT library = ReportStatus(UnregisterTypeLib(OwnLibrary()), IID_IUnknown);
  HRESULT hr = ReportStatus(UnregisterServer(Registration()), IID_IUnknown);
  if (SUCCEEDED(hr)) hr = library;
  const HRESULT events = ReportStatus(UnregisterServer(EventsRegistration()), IID_IUnknown);
  if (SUCCEEDED(hr)) hr = events;
  if (kj::base::Status s = KVXSO::DeleteDeviceKey(); !s.ok()) {
    ErrorUtils::Trace("DllUnregisterServer: %s", s.ToString().c_str());
  }
  return hr;
}

extern "C" HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
