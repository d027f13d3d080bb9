// A small in-process server for the runtime's tests: IEcho (dual) with a few members, error
// information on IEcho, and the event interface _IEchoEvents.
#include "echo_server.h"

#include <algorithm>
#include <array>

#include "platform/com/class_registry.h"
#include "platform/com/connection_point.h"
#include "platform/com/module.h"

namespace platform::com::test {
namespace {

// Serves one COM class from a loadable module. DllGetClassObject accepts a single class id and
// leaves the rest to GetClassObject. DispTable ties member names and DISPIDs to static handlers,
// which read arguments through DispArgs, put any answer in a Variant and report by HRESULT. Add
// and the Total property share total_; Ping, the connection point lookups and the destructor share
// events_. Registration feeds both the register and the unregister entry point, so the two work
// from the same values.
class IEcho : public IDispatch {
 protected:
  ~IEcho() = default;
};

class Echo : public DispatchImpl<Echo, IEcho>,
             public ISupportErrorInfo,
             public IConnectionPointContainer {
 public:
  Echo() : events_(this, DIID_IEchoEvents) {}
  // The body runs before any member is destroyed, so Clear still finds events_ whole.
  virtual ~Echo() { events_.Clear(); }

  // IUnknown, IDispatch and IEcho get the same pointer, since COM's identity rule wants one
  // IUnknown address per object. The casts matter: the bases sit at different addresses, and
  // converting this straight to void* would lose that. No reference is added here.
  void* FindInterface(const Guid& iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IEcho) {
      return static_cast<IEcho*>(this);
    }
    if (iid == IID_ISupportErrorInfo) return static_cast<ISupportErrorInfo*>(this);
    if (iid == IID_IConnectionPointContainer) {
      return static_cast<IConnectionPointContainer*>(this);
    }
    return nullptr;
  }

  HRESULT InterfaceSupportsErrorInfo(const Guid& iid) override {
    return iid == IID_IEcho ? S_OK : S_FALSE;
  }
  HRESULT FindConnectionPoint(const Guid& iid, IConnectionPoint** out) override {
    return FindConnectionPointIn(points(), iid, out);
  }
  HRESULT EnumConnectionPoints(std::vector<ComPtr<IConnectionPoint>>* out) override {
    return EnumConnectionPointsIn(points(), out);
  }

  // Two rows may share a DISPID when their kinds differ, as Total does with 2 for get and put. The
  // number before the handler is its argument count.
  static std::span<const DispMember<Echo>> DispTable() {
    static constexpr DispMember<Echo> kTable[] = {
        {"Reverse", 1, DISPATCH_METHOD, 1, &Echo::Reverse},
        {"Total", 2, DISPATCH_PROPERTYGET, 0, &Echo::GetTotal},
        {"Total", 2, DISPATCH_PROPERTYPUT, 1, &Echo::PutTotal},
        {"Add", 3, DISPATCH_METHOD, 2, &Echo::Add},
        {"Ping", 4, DISPATCH_METHOD, 1, &Echo::Ping},
        {"Fail", 5, DISPATCH_METHOD, 1, &Echo::Fail},
        {"Bytes", 6, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, &Echo::Bytes},
    };
    return kTable;
  }

 private:
  std::array<ConnectionPoint*, 1> points() { return {&events_}; }

  static HRESULT Reverse(Echo&, DispArgs& args, Variant* result) {
    Bstr text;
    if (HRESULT hr = args.Text(0, &text); FAILED(hr)) return hr;
    std::u16string r(text.view());
    std::reverse(r.begin(), r.end());
    *result = Variant::Str(r);
    return S_OK;
  }
  static HRESULT GetTotal(Echo& self, DispArgs&, Variant* result) {
    *result = Variant::I4(self.total_);
    return S_OK;
  }
  static HRESULT PutTotal(Echo& self, DispArgs& args, Variant*) {
    return args.I4(0, &self.total_);
  }
  // Both arguments are read before total_ changes, so a bad second one leaves it alone. The result
  // is the sum, not the total: from 10, Add(2, 3) answers 5 and leaves 15.
  static HRESULT Add(Echo& self, DispArgs& args, Variant* result) {
    std::int32_t a = 0, b = 0;
    if (HRESULT hr = args.I4(0, &a); FAILED(hr)) return hr;
    if (HRESULT hr = args.I4(1, &b); FAILED(hr)) return hr;
    self.total_ += a + b;
    *result = Variant::I4(a + b);
    return S_OK;
  }
  static HRESULT Ping(Echo& self, DispArgs& args, Variant*) {
    self.events_.FireDispatch(kOnPinged, {args[0]});
    return S_OK;
  }
  static HRESULT Fail(Echo&, DispArgs& args, Variant*) {
    std::int32_t code = 0;
    if (HRESULT hr = args.I4(0, &code); FAILED(hr)) return hr;
    return ReportStatus(kj::base::Status(code, "KjComTest.Echo",
                                         "refused with " + std::to_string(code)),
                        IID_IEcho);
  }
  static HRESULT Bytes(Echo&, DispArgs&, Variant* result) {
    const std::uint8_t bytes[] = {1, 2, 0, 255};
    *result = Variant::Bytes(bytes);
    return S_OK;
  }

  ConnectionPoint events_;
  std::int32_t total_ = 0;
};

ServerRegistration Registration() {
  ServerRegistration r;
  r.clsid = CLSID_Echo;
  r.description = "Echo Class";
  r.prog_id = kEchoProgId;
  r.version_independent_prog_id = kEchoIndependentProgId;
  // The function's own address identifies the module, so the path is that of this server and not
  // of the host program.
  r.inproc_server = ModulePathOf(reinterpret_cast<const void*>(&Registration));
  r.type_lib = LIBID_Echo;
  return r;
}

}  // namespace
}  // namespace platform::com::test

using namespace platform::com;

extern "C" HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** out) {
  // Cleared first, so a refused class id leaves the caller a null pointer.
  if (out != nullptr) *out = nullptr;
  if (clsid == nullptr || *clsid != test::CLSID_Echo) return CLASS_E_CLASSNOTAVAILABLE;
  return GetClassObject<test::Echo>(iid, out);
}

extern "C" HRESULT DllRegisterServer() {
  return RegisterServer(test::Registration()).ok() ? S_OK : SELFREG_E_CLASS;
}

extern "C" HRESULT DllUnregisterServer() {
  return UnregisterServer(test::Registration()).ok() ? S_OK : SELFREG_E_CLASS;
}

extern "C" HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
