// The service object's sink for the scanner's events (_IKVXScannerEvents): a launch-button press
// becomes a call of the device's callback with (target, 5, 5); the other events do nothing here.
// ListenTo connects it to a source's _IKVXScannerEvents point (a driver object, or the host
// service's event source); StopListening disconnects it.
#pragma once

#include <cstdint>
#include <mutex>

#include "kvxcommon/KVXScannerLib.h"
#include "platform/com/dispatch.h"

namespace kvxso {

inline constexpr platform::com::Guid CLSID_KVXSOEvents =
    platform::com::MakeGuid("{499B32D7-FA3D-4F56-8202-A7C7421805B3}");
inline constexpr platform::com::Guid IID_IKVXSOEvents =
    platform::com::MakeGuid("{5C0E8B51-7A43-4F0B-9E8D-2B6F3C1A9D72}");

// The device's callback: (target, code, value).
using EventCallback = void (*)(void* target, std::int32_t code, std::int32_t value);

class IKVXSOEvents : public platform::com::IDispatch {
 public:
  static constexpr platform::com::Guid kIid = IID_IKVXSOEvents;
  virtual platform::com::HRESULT ListenTo(platform::com::IUnknown* source) = 0;
  virtual platform::com::HRESULT StopListening() = 0;
  virtual platform::com::HRESULT OnScannerDisconnected() = 0;
  virtual platform::com::HRESULT OnLaunchButtonPressed() = 0;
  virtual platform::com::HRESULT OnPingConnection() = 0;

 protected:
  ~IKVXSOEvents() = default;
};

class CKVXSOEvents : public IKVXSOEvents {
 public:
  void* FindInterface(const platform::com::Guid& iid);

  void SetCallback(void* target, EventCallback callback);

  platform::com::HRESULT ListenTo(platform::com::IUnknown* source) override;
  platform::com::HRESULT StopListening() override;
  platform::com::HRESULT OnScannerDisconnected() override;
  platform::com::HRESULT OnLaunchButtonPressed() override;
  platform::com::HRESULT OnPingConnection() override;

  // IDispatch: the event interface's DISPIDs 1, 2 and 3.
  platform::com::HRESULT GetTypeInfoCount(std::uint32_t* count) override;
  platform::com::HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t lcid,
                                     platform::com::ITypeInfo** info) override;
  platform::com::HRESULT GetIDsOfNames(const platform::com::Guid&, std::span<const std::u16string>,
                                       std::uint32_t, platform::com::DISPID*) override;
  platform::com::HRESULT Invoke(platform::com::DISPID id, const platform::com::Guid&, std::uint32_t,
                                std::uint16_t, platform::com::DispParams*, platform::com::Variant*,
                                platform::com::ExcepInfo*, std::uint32_t*) override;

 protected:
  ~CKVXSOEvents() = default;

 private:
  std::mutex mu_;
  platform::com::ComPtr<platform::com::IUnknown> source_;
  std::uint32_t cookie_ = 0;
  void* target_ = nullptr;
  EventCallback callback_ = nullptr;
};

}  // namespace kvxso
