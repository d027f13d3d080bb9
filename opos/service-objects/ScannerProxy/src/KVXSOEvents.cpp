#include "ScannerProxy/KVXSOEvents.h"

#include "kvxcommon/KVXScannerTypeLib.h"

#include "kvxcommon/ErrorUtils.h"
#include "platform/com/connection_point.h"

namespace kvxso {

namespace com = platform::com;

namespace {
constexpr char kFile[] = "KVXSOEvents";
}

void* CKVXSOEvents::FindInterface(const com::Guid& iid) {
  if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == IID_IKVXSOEvents ||
      iid == KVXScannerLib::DIID__IKVXScannerEvents) {
    return static_cast<IKVXSOEvents*>(this);
  }
  return nullptr;
}

void CKVXSOEvents::SetCallback(void* target, EventCallback callback) {
  std::lock_guard lock(mu_);
  target_ = target;
  callback_ = callback;
}

com::HRESULT CKVXSOEvents::ListenTo(com::IUnknown* source) {
  com::ComPtr<com::IConnectionPoint> point;
  {
    std::lock_guard lock(mu_);
    source_ = com::ComPtr<com::IUnknown>(source);
  }
  com::HRESULT hr = com::E_POINTER;
  if (source != nullptr) {
    com::ComPtr<com::IConnectionPointContainer> container = com::QueryAs<com::IConnectionPointContainer>(source);
    hr = container ? container->FindConnectionPoint(KVXScannerLib::DIID__IKVXScannerEvents, point.put())
                   : com::E_NOINTERFACE;
  }
  std::uint32_t cookie = 0;
  if (com::SUCCEEDED(hr)) hr = point->Advise(static_cast<IKVXSOEvents*>(this), &cookie);
  if (com::FAILED(hr)) {
    ErrorUtils::TraceAssertionFailed(kFile, static_cast<std::uint32_t>(hr));
    return hr;
  }
  std::lock_guard lock(mu_);
  cookie_ = cookie;
  return com::S_OK;
}

com::HRESULT CKVXSOEvents::StopListening() {
  com::ComPtr<com::IUnknown> source;
  std::uint32_t cookie = 0;
  {
    std::lock_guard lock(mu_);
    source = std::move(source_);
    source_ = nullptr;
    cookie = std::exchange(cookie_, 0);
  }
  if (!source) return com::S_OK;
  com::HRESULT hr = com::S_OK;
  if (cookie != 0) {
    com::ComPtr<com::IConnectionPoint> point;
    com::ComPtr<com::IConnectionPointContainer> container = com::QueryAs<com::IConnectionPointContainer>(source.get());
    hr = container ? container->FindConnectionPoint(KVXScannerLib::DIID__IKVXScannerEvents, point.put())
                   : com::E_NOINTERFACE;
    if (com::SUCCEEDED(hr)) hr = point->Unadvise(cookie);
  }
  if (com::FAILED(hr)) ErrorUtils::TraceAssertionFailed(kFile, static_cast<std::uint32_t>(hr));
  return hr;
}

com::HRESULT CKVXSOEvents::OnScannerDisconnected() { return com::S_OK; }

com::HRESULT CKVXSOEvents::OnLaunchButtonPressed() {
  void* target;
  EventCallback callback;
  {
    std::lock_guard lock(mu_);
    target = target_;
    callback = callback_;
  }
  if (callback != nullptr) callback(target, 5, 5);
  return com::S_OK;
}

com::HRESULT CKVXSOEvents::OnPingConnection() { return com::S_OK; }

com::HRESULT CKVXSOEvents::GetTypeInfoCount(std::uint32_t* count) {
  if (count == nullptr) return com::E_POINTER;
  *count = 1;
  return com::S_OK;
}

// The sink is an _IKVXScannerEvents: its description in KVXScannerLib.
com::HRESULT CKVXSOEvents::GetTypeInfo(std::uint32_t index, std::uint32_t, com::ITypeInfo** info) {
  if (info == nullptr) return com::E_POINTER;
  *info = nullptr;
  if (index != 0) return com::DISP_E_BADINDEX;
  return KVXScannerLib::ScannerEventsTypeInfo(info);
}

// By name, from the same description (names compare without case).
com::HRESULT CKVXSOEvents::GetIDsOfNames(const com::Guid&, std::span<const std::u16string> names,
                                         std::uint32_t, com::DISPID* ids) {
  if (ids == nullptr || names.empty()) return com::E_INVALIDARG;
  com::ComPtr<com::ITypeInfo> info;
  const com::HRESULT hr = KVXScannerLib::ScannerEventsTypeInfo(info.put());
  if (com::FAILED(hr)) return hr;
  return info->GetIDsOfNames(names, ids);
}

com::HRESULT CKVXSOEvents::Invoke(com::DISPID id, const com::Guid&, std::uint32_t, std::uint16_t,
                                  com::DispParams*, com::Variant*, com::ExcepInfo*, std::uint32_t*) {
  switch (id) {
    case KVXScannerLib::DISPID_OnScannerDisconnected:
      return OnScannerDisconnected();
    case KVXScannerLib::DISPID_OnLaunchButtonPressed:
      return OnLaunchButtonPressed();
    case KVXScannerLib::DISPID_OnPingConnection:
      return OnPingConnection();
    default:
      return com::DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace kvxso
