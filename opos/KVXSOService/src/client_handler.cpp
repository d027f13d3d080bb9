// The in-process handler of the host service's classes: a service object that creates
// ServiceInterface or EventSrc loads this library through the registry and gets an object
// connected to the running host.
#include "kvxcommon/ErrorUtils.h"
#include "KVXSOService/ServiceClient.h"

using namespace platform::com;

extern "C" HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** out) {
  if (out != nullptr) *out = nullptr;
  if (clsid == nullptr || iid == nullptr) return E_POINTER;
  return kvxsoservice::GetClientClassObject(*clsid, *iid, out);
}

extern "C" HRESULT DllCanUnloadNow() { return S_FALSE; }
