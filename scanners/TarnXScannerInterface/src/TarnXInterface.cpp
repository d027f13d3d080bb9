// TarnXInterface: the in-process COM server of the newer scanners. IKVXScanner (as
// ITarnXInterface) over one CTarnXScanner. ProcessCmd and SIData are served from tables with one
// row per command or item (TarnXDispatch.h); the object fires OnScannerDisconnected and
// OnLaunchButtonPressed on the _IKVXScannerEvents connection point, once per change.
#include <array>
#include <filesystem>

#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerData.h"
#include "kvxcommon/KVXScannerLib.h"
#include "kvxcommon/KVXScannerTypeLib.h"
#include "TarnXScannerInterface/TarnXDispatch.h"
#include "platform/com/class_registry.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/module.h"

namespace tarnx {
namespace {

using namespace platform::com;
using namespace KVXScannerLib;

// DllGetClassObject passes this to ErrorUtils, so it is set before the first object exists.
constexpr const char* kModuleTag = "TarnXScannerInterface";
constexpr Guid kAppId = MakeGuid("{21AB1208-F342-4B46-A162-A4765FD47B5A}");

// The folder this library was loaded from: the agent and the recognition library sit beside it.
std::filesystem::path InstallFolder() {
  // The function passes its own address, which lies inside this library, so the path found is the
  // library's and not that of the host program.
  return std::filesystem::path(ModulePathOf(reinterpret_cast<const void*>(&InstallFolder))).parent_path();
}

// One object answers for several COM interfaces and owns the one CTarnXScanner behind them.
// Incoming calls check their result pointers here, then go to scanner_ directly or through
// RunCommand, GetItem and PutItem, which also receive this object. Events leave the other way,
// through scanner_events_.
class TarnXInterface : public DispatchImpl<TarnXInterface, ITarnXInterface>,
                       public ISupportErrorInfo,
                       public IConnectionPointContainer,
                       public IKVXCommandCancel,
                       public DriverEvents {
 public:
  // An outer object that asks for IUnknown may aggregate the driver.
  static constexpr bool kAggregatable = true;

  TarnXInterface()
      : scanner_(InstallFolder()),
        tarnx_events_(this, DIID__ITarnXInterfaceEvents),
        scanner_events_(this, DIID__IKVXScannerEvents) {}
  // The connection points are emptied here, while every member, scanner_ included, is still alive.
  virtual ~TarnXInterface() {
    tarnx_events_.Clear();
    scanner_events_.Clear();
  }

  // Each base class has its own place inside the object, and the result is an untyped pointer, so
  // every branch must cast to the exact interface asked for. Returning plain this could hand the
  // client the wrong method table. No reference is added here.
  void* FindInterface(const Guid& iid) {
    // IKVXScanner itself is not answered: clients ask for ITarnXInterface.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ITarnXInterface) {
      // IUnknown gets this same pointer every time, because COM clients compare IUnknown pointers
      // to tell whether two interfaces belong to one object.
      return static_cast<ITarnXInterface*>(this);
    }
    if (iid == IID_ISupportErrorInfo) return static_cast<ISupportErrorInfo*>(this);
    if (iid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
    if (iid == IID_IKVXCommandCancel) return static_cast<IKVXCommandCancel*>(this);
    return nullptr;
  }
  HRESULT InterfaceSupportsErrorInfo(const Guid& iid) override {
    return iid == IID_ITarnXInterface ? S_OK : S_FALSE;
  }
  HRESULT FindConnectionPoint(const Guid& iid, IConnectionPoint** out) override {
    return FindConnectionPointIn(points(), iid, out);
  }
  HRESULT EnumConnectionPoints(std::vector<ComPtr<IConnectionPoint>>* out) override {
    return EnumConnectionPointsIn(points(), out);
  }
  static std::span<const DispMember<TarnXInterface>> DispTable() {
    return KVXScannerDispatch<TarnXInterface>::Table();
  }
  // ITarnXInterface in TarnXScannerInterfaceLib, described by the table above.
  InterfaceIdentity TypeIdentity() const {
    return DerivedScannerIdentity(IID_ITarnXInterface, "ITarnXInterface", TarnXScannerInterfaceTypeLibrary());
  }

  HRESULT get_LastScannerReturnCode(std::int32_t* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = scanner_.LastScannerReturnCode();
    ErrorUtils::Trace("get_LastScannerReturnCode() returns %d", *pVal);
    return S_OK;
  }
  HRESULT ProcessCmd(enScannerCmds cmd, std::int32_t p1, std::int32_t p2, Variant* pvData,
                     VARIANT_BOOL* pbSuccess) override {
    // The HRESULT only tells whether the call could be made. A command that fails still returns
    // S_OK, with the failure in *pbSuccess, so callers must test both.
    if (pbSuccess == nullptr) return E_POINTER;
    *pbSuccess = RunCommand(scanner_, *this, cmd, p1, p2, pvData);
    return S_OK;
  }
  HRESULT get_SIData(enSIDataEnum id, std::int32_t q, Variant* pvData, std::int32_t* pVal) override {
    // The result is zeroed before the lookup, so a GetItem that fails without writing leaves the
    // caller 0 and not an old value.
    if (pVal == nullptr) return E_POINTER;
    *pVal = 0;
    return GetItem(scanner_, *this, id, q, pvData, pVal);
  }
  HRESULT put_SIData(enSIDataEnum id, std::int32_t q, Variant* pvData, std::int32_t v) override {
    return PutItem(scanner_, *this, id, q, pvData, v);
  }

  // Called from another thread than the running command's.
  HRESULT CancelRunningCommand() override { return scanner_.CancelTestCode() ? S_OK : S_FALSE; }

  // Both events go out by dispatch id on scanner_events_. Clients connected to tarnx_events_ get
  // neither of them.
  void OnScannerDisconnected() override { scanner_events_.FireDispatch(DISPID_OnScannerDisconnected); }
  void OnLaunchButtonPressed() override { scanner_events_.FireDispatch(DISPID_OnLaunchButtonPressed); }

 private:
  // The array is a fresh copy, but its pointers refer to members, so they hold only as long as
  // this object lives.
  std::array<ConnectionPoint*, 2> points() { return {&tarnx_events_, &scanner_events_}; }

  // Members are built in this order and destroyed in reverse, so scanner_ outlives both connection
  // points.
  CTarnXScanner scanner_;
  ConnectionPoint tarnx_events_;
  ConnectionPoint scanner_events_;
};

}  // namespace

// Registering and unregistering both build their data here, so what is removed matches what was
// written.
ServerRegistration TarnXRegistration() {
  ServerRegistration r;
  r.clsid = CLSID_TarnXInterface;
  r.description = "TarnXInterface Class";
  r.prog_id = "TarnXScannerInterface.TarnXInterface.1";
  r.version_independent_prog_id = "TarnXScannerInterface.TarnXInterface";
  r.inproc_server = ModulePathOf(reinterpret_cast<const void*>(&TarnXRegistration));
  r.type_lib = LIBID_TarnXScannerInterfaceLib;
  r.app_id = kAppId;
  r.app_id_name = "TarnXScannerInterface";
  r.app_id_module = "TarnXScannerInterface.DLL";
  return r;
}

}  // namespace tarnx

using namespace platform::com;

extern "C" HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** out) {
  // Cleared before any check, so a refused class id leaves the caller a null pointer.
  if (out != nullptr) *out = nullptr;
  ErrorUtils::SetTraceModule(tarnx::kModuleTag);
  if (clsid == nullptr || *clsid != KVXScannerLib::CLSID_TarnXInterface) return CLASS_E_CLASSNOTAVAILABLE;
  return GetClassObject<tarnx::TarnXInterface>(iid, out);
}

// The class, then its type library.
extern "C" HRESULT DllRegisterServer() {
  const ServerRegistration r = tarnx::TarnXRegistration();
  if (!RegisterServer(r).ok()) return SELFREG_E_CLASS;
  // Reached only once the class is registered, so SELFREG_E_TYPELIB means that the class step
  // succeeded.
  return RegisterTypeLib({KVXScannerLib::TarnXScannerInterfaceTypeLibrary(), r.inproc_server}).ok()
             ? S_OK
             : SELFREG_E_TYPELIB;
}

extern "C" HRESULT DllUnregisterServer() {
  const ServerRegistration r = tarnx::TarnXRegistration();
  // The result is kept rather than returned at once, so the class is still unregistered when the
  // library step fails. If both fail, SELFREG_E_CLASS is reported.
  const bool library = UnregisterTypeLib({KVXScannerLib::TarnXScannerInterfaceTypeLibrary(), r.inproc_server}).ok();
  if (!UnregisterServer(r).ok()) return SELFREG_E_CLASS;
  return library ? S_OK : SELFREG_E_TYPELIB;
}

// S_OK tells COM that the library may be unloaded, so anything that still needs its code must hold
// the module count above zero.
extern "C" HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
