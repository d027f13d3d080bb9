// The OPOS MICR service object as the control object sees it: coclass DAZIDUZ (ProgID
// "KVXSO.DAZIDUZ"), its dispatch interface IDAZIDUZ_SCANWRAP, and the device class
// CDAZIDUZDevice that maps the members onto the generic base CGENOPOS and reaches the scanner
// through a ScannerLink.
//
// The control object binds every member by name and calls it through IDispatch; each member
// answers S_OK and its OPOS result as the call's value (SetPropertyNumber and SetPropertyString
// leave theirs in ResultCode), produced from the library's status by OposResultFromStatus.
//
// Thread safety: members run on the control object's thread (which owns the hidden window);
// see CGENOPOS.h for the threads behind it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "KVXSO/CGENOPOS.h"
#include "KVXSO/ScannerLink.h"
#include "platform/com/dispatch.h"
#include "platform/com/type_info.h"
#include "platform/com/error_info.h"
#include "platform/com/guid.h"

namespace KVXSO {

inline constexpr platform::com::Guid CLSID_DAZIDUZ =
    platform::com::MakeGuid("{7D9F3658-07A9-4ACF-92F3-34F2B29F2F42}");
inline constexpr platform::com::Guid LIBID_KVXSOLib =
    platform::com::MakeGuid("{77788D88-E619-47FD-9EAA-CEE468142079}");
inline constexpr platform::com::Guid IID_IDAZIDUZ_SCANWRAP =
    platform::com::MakeGuid("{76797FDB-9A29-4BF1-86D2-47EC3851DDBC}");
inline constexpr platform::com::Guid IID_IDAZIDUZVersion =
    platform::com::MakeGuid("{76797FDB-9A29-4BF1-86D2-47EC3851DDBD}");
inline constexpr const char* kDaziduzProgId = "KVXSO.DAZIDUZ.1";
inline constexpr const char* kDaziduzIndependentProgId = "KVXSO.DAZIDUZ";
// The module's file version (its Version registry value).
inline constexpr int kFileVersion[4] = {1, 6, 0, 1};

// KVXSOLib (version 1.0, "KVXSO 6.6 Type Library", the module's library 1): IDAZIDUZ_SCANWRAP
// as the device's dispatch table serves it, and the coclass DAZIDUZ. The module also carries and
// registers KVXScannerLib (library 2) and TarnScannerInterfaceLib (library 3), kvxcommon's
// KVXScannerTypeLib.h.
std::shared_ptr<const platform::com::LibraryDescription> KVXSOTypeLibrary();

class IDAZIDUZ_SCANWRAP : public platform::com::IDispatch {
 public:
  static constexpr platform::com::Guid kIid = IID_IDAZIDUZ_SCANWRAP;

 protected:
  ~IDAZIDUZ_SCANWRAP() = default;
};

// The class object's version interface: the module's file version "%d.%d.%d.%d", and "N/A".
class IDAZIDUZVersion : public platform::com::IUnknown {
 public:
  static constexpr platform::com::Guid kIid = IID_IDAZIDUZVersion;
  virtual platform::com::HRESULT GetFileVersion(platform::com::Bstr* out) = 0;
  virtual platform::com::HRESULT GetOtherVersion(platform::com::Bstr* out) = 0;

 protected:
  ~IDAZIDUZVersion() = default;
};

// The device composes its parts, each in a class of its own that owns its fields (src/):
// ScannerConnection (the link, connecting, the status poll, driver failures and the recovery
// from a lost link), DocumentFlow (the document's stages, completion, feed and the requests that
// start and end it), ImageTransfer (the image thread and fetches, the stored images and the
// image store), DeviceProperties (the numeric and text properties, the endorsement settings),
// DeviceCommands (DirectIO, self test, configuration, overrides, port C, the terminal update)
// and FirmwareUpdater (RcpUpdate). The device itself keeps the COM surface, the hooks of
// CGENOPOS and the worker's main loop, which dispatches each request signal to its part.
class ScannerConnection;
class DocumentFlow;
class ImageTransfer;
class DeviceProperties;
class DeviceCommands;
class FirmwareUpdater;

class CDAZIDUZDevice : public platform::com::DispatchImpl<CDAZIDUZDevice, IDAZIDUZ_SCANWRAP>,
                       public platform::com::ISupportErrorInfo,
                       public CGENOPOS {
 public:
  // Without a link the device has no driver to reach (MakeUnreachableScannerLink).
  explicit CDAZIDUZDevice(std::unique_ptr<ScannerLink> link = nullptr);
  ~CDAZIDUZDevice() override;
  // The last reference is gone (ComObject calls it before the destruction begins): an object
  // still open is closed as CloseService closes it, so its threads (worker, image thread,
  // delivery, firmware update) have ended and the claim is given back before any member goes.
  void FinalRelease();

  void* FindInterface(const platform::com::Guid& iid);
  // Whether a firmware update (RcpUpdate) is running.
  bool FirmwareUpdateRunning() const;
  platform::com::HRESULT InterfaceSupportsErrorInfo(const platform::com::Guid& iid) override;
  static std::span<const platform::com::DispMember<CDAZIDUZDevice>> DispTable();
  // IDAZIDUZ_SCANWRAP in KVXSOLib, described by DispTable.
  platform::com::InterfaceIdentity TypeIdentity() const;
  static platform::com::InterfaceIdentity InterfaceIn(
      std::shared_ptr<const platform::com::LibraryDescription> library);

 protected:
  bool ReadConfiguration(std::string_view device_class, std::string_view device_name) override;
  void PrepareConnection(std::int32_t code) override;
  void ConnectDevice() override;
  void RunDevice() override;
  void CloseUpdateDoneEvent() override;
  void OnWorkerEnd() override;
  void CreateDeviceEvents() override;
  void OnRelease() override;
  bool HoldSelf() override;
  void LetGoOfSelf() override;
  void OnWorkerFailure(std::int32_t code) override;
  void OnDisable() override;
  // While the worker fetches an image (or runs the diagnostics exchange), waits for the fetch to
  // end (true), or for a lost link, the worker's end or the time-out (false); at once true when
  // none runs. A fetch ends within the driver's read time-outs.
  bool WaitForTransferIdle(std::uint32_t timeout_ms = platform::win::INFINITE) override;
  void ResetOnClose() override;
  kj::base::StatusOr<std::int32_t> GetPropertyNumberEx(std::int32_t index) override;
  void SetPropertyNumberEx(std::int32_t index, std::int32_t value) override;
  kj::base::StatusOr<std::u16string> GetPropertyStringEx(std::int32_t index) override;
  void SetPropertyStringEx(std::int32_t index, std::u16string_view value) override;

  ScannerLink& link();

 private:
  friend struct DaziduzMembers;
  // The parts reach the base's services (signals, events, the OPOS properties, the current
  // document) and each other through the device.
  friend class ScannerConnection;
  friend class DocumentFlow;
  friend class ImageTransfer;
  friend class DeviceProperties;
  friend class DeviceCommands;
  friend class FirmwareUpdater;

  ScannerConnection& connection() { return *connection_; }
  DocumentFlow& document() { return *document_; }
  ImageTransfer& images() { return *images_; }
  DeviceProperties& properties() { return *properties_; }
  DeviceCommands& commands() { return *commands_; }
  FirmwareUpdater& firmware() { return *firmware_; }

  void QueueData(DataEvent event);
  void QueueStatusUpdate(StatusUpdate update);

  // The connection owns the link the other parts hold by reference: it is made first and goes
  // last.
  std::unique_ptr<ScannerConnection> connection_;
  std::unique_ptr<DocumentFlow> document_;
  std::unique_ptr<ImageTransfer> images_;
  std::unique_ptr<DeviceProperties> properties_;
  std::unique_ptr<DeviceCommands> commands_;
  std::unique_ptr<FirmwareUpdater> firmware_;
  std::atomic<bool> destroying_{false};  // no self reference is taken any more
};

// The cached class object of DAZIDUZ (IClassFactory and IDAZIDUZVersion).
platform::com::HRESULT GetDaziduzClassObject(const platform::com::Guid& iid, void** out);

}  // namespace KVXSO
