// Connection points: how an object's events reach the sinks its clients advise.
//
// ConnectionPoint is embedded in its object (it shares the object's reference count) and keeps
// the advised sinks in the order of Advise, leaving an empty slot where one is unadvised; the
// cookie is the slot number + 1. FireDispatch calls IDispatch::Invoke on each present sink in
// slot order with the event's DISPID, IID_NULL, the user-default locale and DISPATCH_METHOD;
// a failing sink does not stop the others, and results are ignored. Events run synchronously on
// the thread that fires them; the sink list has its own lock, so sinks may unadvise from inside
// an event.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/com/dispatch.h"

namespace platform::com {

class IConnectionPointContainer;

class IConnectionPoint : public IUnknown {
 public:
  static constexpr Guid kIid = IID_IConnectionPoint;
  virtual HRESULT GetConnectionInterface(Guid* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
  // CONNECT_E_CANNOTCONNECT when the sink does not offer the event interface.
  virtual HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) = 0;
  // CONNECT_E_NOCONNECTION for a cookie that names no advised sink.
  virtual HRESULT Unadvise(std::uint32_t cookie) = 0;
  // The cookies of the advised sinks, in slot order.
  virtual HRESULT EnumConnections(std::vector<std::uint32_t>* cookies) = 0;

 protected:
  ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
 public:
  static constexpr Guid kIid = IID_IConnectionPointContainer;
  virtual HRESULT EnumConnectionPoints(std::vector<ComPtr<IConnectionPoint>>* points) = 0;
  // CONNECT_E_NOCONNECTION when the object has no connection point for `iid`.
  virtual HRESULT FindConnectionPoint(const Guid& iid, IConnectionPoint** out) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

class ConnectionPoint final : public IConnectionPoint {
 public:
  // `owner` is the containing object's container interface; it outlives this member.
  ConnectionPoint(IConnectionPointContainer* owner, const Guid& iid) : owner_(owner), iid_(iid) {}
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;
  ~ConnectionPoint() = default;

  HRESULT QueryInterface(const Guid& iid, void** out) override;
  std::uint32_t AddRef() override { return owner_->AddRef(); }
  std::uint32_t Release() override { return owner_->Release(); }

  HRESULT GetConnectionInterface(Guid* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
  HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) override;
  HRESULT Unadvise(std::uint32_t cookie) override;
  HRESULT EnumConnections(std::vector<std::uint32_t>* cookies) override;

  const Guid& iid() const { return iid_; }
  // Calls every advised sink; `args` in the caller's order.
  void FireDispatch(DISPID id, std::vector<Variant> args = {});
  // Drops every sink (the object's destruction).
  void Clear();

 private:
  IConnectionPointContainer* owner_;
  Guid iid_;
  std::mutex mu_;
  std::vector<ComPtr<IUnknown>> sinks_;
};

// The container's two calls over a fixed list of the object's connection points.
HRESULT FindConnectionPointIn(std::span<ConnectionPoint* const> points, const Guid& iid,
                              IConnectionPoint** out);
HRESULT EnumConnectionPointsIn(std::span<ConnectionPoint* const> points,
                               std::vector<ComPtr<IConnectionPoint>>* out);

}  // namespace platform::com
