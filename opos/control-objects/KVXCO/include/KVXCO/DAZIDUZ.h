// The OPOS control object of the MICR and image check scanner: coclass DAZIDUZ (ProgID
// "KVXCO.DAZIDUZ"), what an application creates and drives through IDAZIDUZ by name.
//
// The object holds no device logic. Open finds the service object named for the logical device
// in the OPOS registry (an alias key is followed one level), creates it by its ProgID, binds the
// service object's members by name into a table of its own, and opens it; from then on every
// member of IDAZIDUZ forwards through IDispatch (Members.h lists them). The service object
// raises events by calling SOData, SODirectIO, SOError, SOOutputComplete and SOStatusUpdate;
// they reach the application's sinks of _IDAZIDUZEvents on the thread that created the object.
//
// In a container it is a full control (platform/com/control.h): it persists its extent, is
// activated in place, draws its toolbox picture (bitmap 101), and tells scripting hosts it is
// safe for untrusted callers and untrusted data.
//
// Thread safety: the object lives on the thread that created it (which must run its messages for
// events arriving from other threads); only the five callbacks may come from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "KVXCO/Members.h"
#include "platform/com/connection_point.h"
#include "platform/com/control.h"
#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/type_info.h"
#include "platform/win/window.h"

namespace KVXCO {

inline constexpr platform::com::Guid CLSID_DAZIDUZ =
    platform::com::MakeGuid("{122FEF1E-2444-4DE5-A47E-762465C26606}");
inline constexpr platform::com::Guid LIBID_KVXCOLib =
    platform::com::MakeGuid("{63CA6B3C-208C-47EF-9294-FBC91C947D15}");
inline constexpr platform::com::Guid IID_IDAZIDUZ =
    platform::com::MakeGuid("{E169AF41-8475-4F18-8E1A-7EF4FB4F3F66}");
inline constexpr platform::com::Guid DIID__IDAZIDUZEvents =
    platform::com::MakeGuid("{23780D3F-2B37-4BF1-8ED6-2EB2872F4AE3}");
// The container's side of a control (IOleControl); only FreezeEvents is served.
inline constexpr platform::com::Guid IID_IOleControl =
    platform::com::MakeGuid("{B196B288-BAB4-101A-B69C-00AA00341D07}");
// The control's registration: its toolbox picture and its misc status (invisible at run time,
// activate when visible, inside-out, set client site first, cannot link inside, recompose on
// resize).
inline constexpr std::uint32_t kToolboxBitmapId = 101;
inline constexpr std::uint32_t kMiscStatus = 132497;
inline constexpr std::uint32_t kSafetyOptions = platform::com::INTERFACESAFE_FOR_UNTRUSTED_CALLER |
                                                platform::com::INTERFACESAFE_FOR_UNTRUSTED_DATA;
// Bitmap 101: the picture a toolbox shows and a container draws.
const platform::com::Bitmap& ToolboxBitmap();
inline constexpr const char* kProgId = "KVXCO.DAZIDUZ.1";
inline constexpr const char* kIndependentProgId = "KVXCO.DAZIDUZ";
// The module's file version, and ControlObjectVersion made from it.
inline constexpr int kFileVersion[4] = {1, 6, 8, 22};
inline constexpr std::int32_t kControlObjectVersion =
    kFileVersion[0] * 1000000 + kFileVersion[1] * 1000 + kFileVersion[2] * 100 + kFileVersion[3];
inline constexpr std::u16string_view kControlObjectDescription =
    u"OPOS MICR/Image Scanner Control Object, (C) KVX";

// Events of _IDAZIDUZEvents.
enum EventDispId : platform::com::DISPID {
  DISPID_DataEvent = 1,
  DISPID_DirectIOEvent = 2,
  DISPID_ErrorEvent = 3,
  DISPID_OutputCompleteEvent = 4,
  DISPID_StatusUpdateEvent = 5,
};

// KVXCOLib (version 1.0, "KVXCO 6.6 Scanner Control Object"): the enumerations of Members.h,
// IDAZIDUZ read from the member table (each property's read before its write), _IDAZIDUZEvents
// and the coclass DAZIDUZ. Empty only when the member table does not describe itself.
std::shared_ptr<const platform::com::LibraryDescription> KVXCOTypeLibrary();

// The window message that carries an event from another thread to the creating thread.
inline constexpr platform::win::UINT kEventMessage = 1124;

class IDAZIDUZ : public platform::com::IDispatch {
 public:
  static constexpr platform::com::Guid kIid = IID_IDAZIDUZ;

 protected:
  ~IDAZIDUZ() = default;
};

class IOleControl : public platform::com::IUnknown {
 public:
  static constexpr platform::com::Guid kIid = IID_IOleControl;
  virtual platform::com::HRESULT FreezeEvents(bool freeze) = 0;

 protected:
  ~IOleControl() = default;
};

class CDAZIDUZ : public IDAZIDUZ,
                 public platform::com::IConnectionPointContainer,
                 public IOleControl,
                 public platform::com::OleControl,
                 public platform::com::IObjectSafety {
 public:
  CDAZIDUZ();
  virtual ~CDAZIDUZ();
  CDAZIDUZ(const CDAZIDUZ&) = delete;
  CDAZIDUZ& operator=(const CDAZIDUZ&) = delete;

  void* FindInterface(const platform::com::Guid& iid);

  // IDispatch over the member table: names without case, one DISPID per member.
  platform::com::HRESULT GetTypeInfoCount(std::uint32_t* count) override;
  platform::com::HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t lcid,
                                     platform::com::ITypeInfo** info) override;
  platform::com::HRESULT GetIDsOfNames(const platform::com::Guid& riid,
                                       std::span<const std::u16string> names, std::uint32_t lcid,
                                       platform::com::DISPID* ids) override;
  platform::com::HRESULT Invoke(platform::com::DISPID id, const platform::com::Guid& riid,
                                std::uint32_t lcid, std::uint16_t flags,
                                platform::com::DispParams* params, platform::com::Variant* result,
                                platform::com::ExcepInfo* excep, std::uint32_t* arg_err) override;

  platform::com::HRESULT FindConnectionPoint(const platform::com::Guid& iid,
                                             platform::com::IConnectionPoint** out) override;
  platform::com::HRESULT EnumConnectionPoints(
      std::vector<platform::com::ComPtr<platform::com::IConnectionPoint>>* out) override;

  // The container's freeze request (nested).
  platform::com::HRESULT FreezeEvents(bool freeze) override;

  // Scripting trust: options 1 and 2 supported, on every interface the object has.
  platform::com::HRESULT GetInterfaceSafetyOptions(const platform::com::Guid& iid,
                                                   std::uint32_t* supported,
                                                   std::uint32_t* enabled) override;
  platform::com::HRESULT SetInterfaceSafetyOptions(const platform::com::Guid& iid,
                                                   std::uint32_t mask,
                                                   std::uint32_t options) override;

  bool opened() const { return opened_; }
  std::int32_t open_result() const { return open_result_; }
  // The dispatch id each entry of the service object was bound to at the latest Open
  // (DISPID_UNKNOWN when not bound).
  platform::com::DISPID bound(Entry e) const { return bound_[static_cast<std::size_t>(e)]; }

 private:
  friend struct Forwarding;

  std::int32_t Open(std::u16string_view device_name, platform::com::HRESULT* hr);
  std::int32_t CloseService(platform::com::HRESULT* hr);
  platform::com::HRESULT AdviseEvents(platform::com::IUnknown* sink,
                                      std::uint32_t* cookie) override;
  platform::com::HRESULT AdvisePropertyNotify(platform::com::IUnknown* sink,
                                              std::uint32_t* cookie) override;
  void BindEntries();
  // One event from the service object, on whatever thread it came.
  void Deliver(std::int32_t kind, platform::win::LPARAM value);
  void Fire(std::int32_t kind, platform::win::LPARAM value);
  platform::win::LRESULT WindowProc(platform::win::UINT message, platform::win::WPARAM wparam,
                                    platform::win::LPARAM lparam);

  bool opened_ = false;
  std::atomic<bool> application_freeze_{false};
  std::atomic<std::int32_t> container_freeze_count_{0};
  std::int32_t open_result_ = 0;
  std::int32_t so_major_ = 0;
  std::int32_t so_minor_ = 0;
  platform::com::ComPtr<platform::com::IDispatch> service_;
  std::thread::id creating_thread_;
  std::atomic<bool> hand_over_{false};
  platform::win::HWND window_ = 0;
  // Kept per object: two control objects bound to different service objects must not share ids.
  std::array<platform::com::DISPID, kEntryCount> bound_;
  platform::com::ConnectionPoint events_;
  platform::com::ConnectionPoint property_notify_;
  std::uint32_t safety_options_ = 0;
};

// The class object of DAZIDUZ, as DllGetClassObject hands it out.
platform::com::HRESULT GetControlClassObject(const platform::com::Guid& iid, void** out);

}  // namespace KVXCO
