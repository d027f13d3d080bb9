#include "platform/com/error_info.h"

#include <mutex>

#include "platform/win/win_error.h"

extern "C" platform::com::IUnknown* KjComExchangeErrorInfo(platform::com::IUnknown* info);

namespace platform::com {

namespace {

class ErrorObject : public IErrorInfo {
 public:
  ErrorObject(const Guid& iid, std::u16string_view source, std::u16string_view description)
      : iid_(iid), source_(source), description_(description) {}

  void* FindInterface(const Guid& iid) {
    if (iid == IID_IUnknown || iid == IID_IErrorInfo) return static_cast<IErrorInfo*>(this);
    return nullptr;
  }
  HRESULT GetGUID(Guid* iid) override {
    if (iid == nullptr) return E_POINTER;
    *iid = iid_;
    return S_OK;
  }
  HRESULT GetSource(Bstr* source) override {
    if (source == nullptr) return E_POINTER;
    *source = source_;
    return S_OK;
  }
  HRESULT GetDescription(Bstr* description) override {
    if (description == nullptr) return E_POINTER;
    *description = description_;
    return S_OK;
  }

 private:
  Guid iid_;
  Bstr source_;
  Bstr description_;
};

}  // namespace

ComPtr<IErrorInfo> CreateErrorInfo(const Guid& iid, std::u16string_view source,
                                   std::u16string_view description) {
  return ComObject<ErrorObject>::Create(iid, source, description);
}

void SetErrorInfo(ComPtr<IErrorInfo> info) {
  IUnknown* old = KjComExchangeErrorInfo(info.Detach());
  if (old != nullptr) old->Release();
}

ComPtr<IErrorInfo> GetErrorInfo() {
  IUnknown* taken = KjComExchangeErrorInfo(nullptr);
  // The slot only ever holds IErrorInfo pointers (SetErrorInfo's type).
  return ComPtr<IErrorInfo>::Attach(static_cast<IErrorInfo*>(taken));
}

HRESULT ReportError(const Guid& iid, std::string_view source, std::string_view description,
                    HRESULT hr) {
  SetErrorInfo(CreateErrorInfo(iid, Utf8ToUtf16(source), Utf8ToUtf16(description)));
  return hr;
}

namespace {

// Every status that leaves through a COM interface is turned into its HRESULT here, by the
// first row that matches it.
struct StatusHresultRule {
  bool (*matches)(const kj::base::Status& status);
  HRESULT (*hresult)(std::int32_t code);
};

constexpr StatusHresultRule kStatusHresultRules[] = {
    // Success, also one that carries a code (a driver's 16, S_FALSE).
    {[](const kj::base::Status& s) { return s.ok(); }, [](std::int32_t) { return S_OK; }},
    // An error HRESULT made below (E_ACCESSDENIED, a server's SELFREG_E_CLASS) stays as it is.
    {[](const kj::base::Status& s) { return FAILED(s.code()); },
     [](std::int32_t code) { return static_cast<HRESULT>(code); }},
    // Any other code (a driver's result code, a Windows error) as an interface error.
    {[](const kj::base::Status&) { return true; },
     [](std::int32_t code) { return MakeItfError(static_cast<std::uint32_t>(code)); }},
};

}  // namespace

HRESULT HresultFromStatus(const kj::base::Status& status) {
  for (const StatusHresultRule& rule : kStatusHresultRules) {
    if (rule.matches(status)) return rule.hresult(status.code());
  }
  return E_UNEXPECTED;  // not reached: the last row matches everything
}

HRESULT ReportStatus(const kj::base::Status& status, const Guid& iid) {
  if (status.ok()) return S_OK;
  return ReportError(iid, status.source(), status.description(), HresultFromStatus(status));
}

kj::base::Status StatusFromResult(HRESULT hr, std::string_view fallback_source) {
  if (SUCCEEDED(hr)) return kj::base::Status::OkWithCode(hr);
  ComPtr<IErrorInfo> info = GetErrorInfo();
  if (!info) return StatusFromHresult(hr, std::string(fallback_source), "");
  Bstr source, description;
  (void)info->GetSource(&source);
  (void)info->GetDescription(&description);
  return StatusFromHresult(hr, source.ToUtf8(), description.ToUtf8());
}

namespace {

using K = kj::base::StatusKind;
struct HresultKindRow {
  HRESULT hr;
  K kind;
};
constexpr HresultKindRow kHresultKinds[] = {
    {E_NOTIMPL, K::kUnsupported},
    {E_NOINTERFACE, K::kUnsupported},
    {E_POINTER, K::kInvalidArgument},
    {E_UNEXPECTED, K::kInternal},
    {CO_E_NOT_SUPPORTED, K::kUnsupported},
    {E_OUTOFMEMORY, K::kResourceExhausted},
    {E_INVALIDARG, K::kInvalidArgument},
    {E_ACCESSDENIED, K::kPermissionDenied},
    {REGDB_E_WRITEREGDB, K::kUnavailable},
    {REGDB_E_CLASSNOTREG, K::kNotFound},
    {CO_E_CLASSSTRING, K::kInvalidArgument},
    {CO_E_DLLNOTFOUND, K::kNotFound},
    {CO_E_ERRORINDLL, K::kDataLoss},
    {CO_E_SERVER_EXEC_FAILURE, K::kUnavailable},
    {CLASS_E_NOAGGREGATION, K::kUnsupported},
    {CLASS_E_CLASSNOTAVAILABLE, K::kNotFound},
    {CONNECT_E_NOCONNECTION, K::kNotFound},
    {CONNECT_E_CANNOTCONNECT, K::kUnsupported},
    {DISP_E_UNKNOWNINTERFACE, K::kUnsupported},
    {DISP_E_MEMBERNOTFOUND, K::kNotFound},
    {DISP_E_PARAMNOTFOUND, K::kInvalidArgument},
    {DISP_E_TYPEMISMATCH, K::kInvalidArgument},
    {DISP_E_UNKNOWNNAME, K::kNotFound},
    {DISP_E_BADINDEX, K::kInvalidArgument},
    {DISP_E_OVERFLOW, K::kInvalidArgument},
    {DISP_E_BADPARAMCOUNT, K::kInvalidArgument},
};
constexpr std::uint32_t kFacilityWin32 = 7;

}  // namespace

kj::base::StatusKind HresultKind(HRESULT hr) {
  if (SUCCEEDED(hr)) return K::kUnknown;
  for (const HresultKindRow& row : kHresultKinds) {
    if (row.hr == hr) return row.kind;
  }
  const auto bits = static_cast<std::uint32_t>(hr);
  if (((bits >> 16) & 0x1FFFu) == kFacilityWin32) {
    return platform::win::WinErrorKind(static_cast<std::int32_t>(bits & 0xFFFFu));
  }
  return K::kUnknown;
}

kj::base::Status StatusFromHresult(HRESULT hr, std::string source, std::string description) {
  if (SUCCEEDED(hr)) return kj::base::Status::OkWithCode(hr);
  return kj::base::Status(HresultKind(hr), hr, std::move(source), std::move(description));
}

}  // namespace platform::com
