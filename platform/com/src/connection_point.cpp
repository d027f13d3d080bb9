#include "platform/com/connection_point.h"

namespace platform::com {

HRESULT ConnectionPoint::QueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
  *out = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionInterface(Guid* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (out == nullptr) return E_POINTER;
  owner_->AddRef();
  *out = owner_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, std::uint32_t* cookie) {
  if (sink == nullptr || cookie == nullptr) return E_POINTER;
  *cookie = 0;
  ComPtr<IUnknown> held;
  if (FAILED(sink->QueryInterface(iid_, held.put_void())) || !held) {
    return CONNECT_E_CANNOTCONNECT;
  }
  std::lock_guard lock(mu_);
  // A new sink takes the first empty slot, as the growable list of the original does.
  for (std::size_t i = 0; i < sinks_.size(); ++i) {
    if (!sinks_[i]) {
      sinks_[i] = std::move(held);
      *cookie = static_cast<std::uint32_t>(i + 1);
      return S_OK;
    }
  }
  sinks_.push_back(std::move(held));
  *cookie = static_cast<std::uint32_t>(sinks_.size());
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(std::uint32_t cookie) {
  ComPtr<IUnknown> dropped;
  {
    std::lock_guard lock(mu_);
    if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) {
      return CONNECT_E_NOCONNECTION;
    }
    dropped = std::move(sinks_[cookie - 1]);
    sinks_[cookie - 1].Reset();
  }
  return S_OK;  // the sink is released outside the lock
}

HRESULT ConnectionPoint::EnumConnections(std::vector<std::uint32_t>* cookies) {
  if (cookies == nullptr) return E_POINTER;
  std::lock_guard lock(mu_);
  cookies->clear();
  for (std::size_t i = 0; i < sinks_.size(); ++i) {
    if (sinks_[i]) cookies->push_back(static_cast<std::uint32_t>(i + 1));
  }
  return S_OK;
}

void ConnectionPoint::FireDispatch(DISPID id, std::vector<Variant> args) {
  std::size_t count;
  {
    std::lock_guard lock(mu_);
    count = sinks_.size();
  }
  for (std::size_t i = 0; i < count; ++i) {
    ComPtr<IUnknown> sink;
    {
      std::lock_guard lock(mu_);
      if (i < sinks_.size()) sink = sinks_[i];
    }
    if (!sink) continue;
    // An event interface is a dispinterface: what the sink answered for it is an IDispatch.
    auto* disp = reinterpret_cast<IDispatch*>(sink.get());
    DispParams params;
    params.args.assign(args.rbegin(), args.rend());
    Variant result;
    (void)disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                       nullptr, nullptr);
  }
}

void ConnectionPoint::Clear() {
  std::vector<ComPtr<IUnknown>> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(sinks_);
  }
}

HRESULT FindConnectionPointIn(std::span<ConnectionPoint* const> points, const Guid& iid,
                              IConnectionPoint** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  for (ConnectionPoint* p : points) {
    if (p->iid() == iid) {
      p->AddRef();
      *out = p;
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

HRESULT EnumConnectionPointsIn(std::span<ConnectionPoint* const> points,
                               std::vector<ComPtr<IConnectionPoint>>* out) {
  if (out == nullptr) return E_POINTER;
  out->clear();
  for (ConnectionPoint* p : points) out->push_back(ComPtr<IConnectionPoint>(p));
  return S_OK;
}

}  // namespace platform::com
