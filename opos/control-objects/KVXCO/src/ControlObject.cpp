// CDAZIDUZ: Open and Close, the bound entries of the service object, the forwarding helpers
// every member goes through, and the events the service object raises.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kvxcommon/ErrorUtils.h"
#include "KVXCO/DAZIDUZ.h"
#include "OposCommon/OposConstants.h"
#include "ServiceObjectKey.h"
#include "platform/com/class_factory.h"
#include "platform/com/class_registry.h"

namespace KVXCO {

namespace pc = platform::com;
namespace win = platform::win;
using pc::HRESULT;
using pc::Variant;

namespace {

constexpr std::uint32_t kInvokeLocale = 0x400;  // user default
constexpr std::uint32_t kBindLocale = 0x800;    // system default
constexpr std::u16string_view kErrorText = u"[Error]";

enum EventKind : std::int32_t {
  kDataKind = 1,
  kDirectIOKind = 2,
  kErrorKind = 3,
  kOutputCompleteKind = 4,
  kStatusUpdateKind = 5,
};

// What a direct-I/O or error event carries across threads: the callback's own frame holds it
// until the window procedure has run, so what the application writes back reaches the caller.
struct DirectIORecord {
  std::int32_t event_number;
  std::int32_t* data;
  pc::Bstr* text;
};
struct ErrorRecord {
  std::int32_t result_code, result_code_extended, error_locus;
  std::int32_t* response;
};

bool IsRef(const Variant& v, pc::VARTYPE vt) { return v.vt() == (pc::VT_BYREF | vt); }

// An argument of the application as the service object takes it.
HRESULT ConvertArg(Arg kind, Variant& in, Variant* out) {
  switch (kind) {
    case Arg::kLong: {
      std::int32_t v = 0;
      if (HRESULT hr = in.ToI4(&v); hr != pc::S_OK) return hr;
      *out = Variant::I4(v);
      return pc::S_OK;
    }
    case Arg::kShort:
    case Arg::kShortI2: {
      Variant v;
      if (HRESULT hr = in.ChangeType(pc::VT_I2, &v); hr != pc::S_OK) return hr;
      const auto s = static_cast<std::int16_t>(v.integer());
      *out = kind == Arg::kShort ? Variant::I4(s) : Variant::I2(s);
      return pc::S_OK;
    }
    case Arg::kBool: {
      bool v = false;
      if (HRESULT hr = in.ToBool(&v); hr != pc::S_OK) return hr;
      *out = Variant::Bool(v);
      return pc::S_OK;
    }
    case Arg::kText: {
      pc::Bstr v;
      if (HRESULT hr = in.ToBstr(&v); hr != pc::S_OK) return hr;
      *out = Variant::Str(std::move(v));
      return pc::S_OK;
    }
    case Arg::kVariant:
      *out = IsRef(in, pc::VT_VARIANT) && in.byref() != nullptr
                 ? *static_cast<Variant*>(in.byref())
                 : in;
      return pc::S_OK;
    case Arg::kLongRef:
      if (!IsRef(in, pc::VT_I4)) return pc::DISP_E_TYPEMISMATCH;
      *out = Variant::ByRefI4(static_cast<std::int32_t*>(in.byref()));
      return pc::S_OK;
    case Arg::kTextRef:
      if (!IsRef(in, pc::VT_BSTR)) return pc::DISP_E_TYPEMISMATCH;
      *out = Variant::ByRefBstr(static_cast<pc::Bstr*>(in.byref()));
      return pc::S_OK;
    case Arg::kVariantRef:
      // A value given directly is passed as the caller's own argument, by reference.
      *out = Variant::ByRefVariant(IsRef(in, pc::VT_VARIANT) ? static_cast<Variant*>(in.byref())
                                                              : &in);
      return pc::S_OK;
  }
  return pc::DISP_E_TYPEMISMATCH;
}

// An optional argument left out.
Variant Omitted(Arg kind) {
  if (kind == Arg::kBool) return Variant::Bool(false);
  if (kind == Arg::kShortI2) return Variant::I2(0);
  return Variant::I4(0);
}

std::int32_t ToI4OrZero(const Variant& v) {
  std::int32_t out = 0;
  return v.ToI4(&out) == pc::S_OK ? out : 0;
}

}  // namespace

// The forwarding helpers and the serving of the member table.
struct Forwarding {
  using Self = CDAZIDUZ;

  static bool Serves(const Self& co, std::int32_t min_minor) {
    return co.opened_ && co.service_ && co.so_minor_ >= min_minor;
  }

  // Invokes bound entry `e` with `args` in the member's order.
  static HRESULT Invoke(Self& co, Entry e, std::vector<Variant> args, Variant* result,
                        pc::ExcepInfo* excep = nullptr) {
    if (!co.service_) return pc::E_UNEXPECTED;
    pc::DispParams params;
    params.args.reserve(args.size());
    for (auto it = args.rbegin(); it != args.rend(); ++it) params.args.push_back(std::move(*it));
    Variant ignored;
    return co.service_->Invoke(co.bound_[static_cast<std::size_t>(e)], pc::IID_NULL,
                               kInvokeLocale, pc::DISPATCH_METHOD, &params,
                               result ? result : &ignored, excep, nullptr);
  }

  // Get N.
  static std::int32_t Get(Self& co, std::int32_t index, std::int32_t min_minor = 0) {
    if (!Serves(co, min_minor)) return 0;
    Variant v;
    if (pc::FAILED(Invoke(co, Entry::GetPropertyNumber, {Variant::I4(index)}, &v))) return 0;
    return ToI4OrZero(v);
  }
  // Set N: the invocation's HRESULT; the service object's result stays in its ResultCode.
  static HRESULT Set(Self& co, std::int32_t index, std::int32_t value,
                     std::int32_t min_minor = 0) {
    if (!Serves(co, min_minor)) return pc::S_OK;
    return Invoke(co, Entry::SetPropertyNumber, {Variant::I4(index), Variant::I4(value)},
                  nullptr);
  }
  // GetText N into `out`; a failed invocation leaves `out` as it was.
  static void GetText(Self& co, std::int32_t index, std::int32_t min_minor, Variant* out) {
    if (!Serves(co, min_minor)) {
      *out = Variant::Str(kErrorText);
      return;
    }
    Variant v;
    if (pc::FAILED(Invoke(co, Entry::GetPropertyString, {Variant::I4(index)}, &v))) return;
    pc::Bstr text;
    if (v.ToBstr(&text) == pc::S_OK) *out = Variant::Str(std::move(text));
  }
  static HRESULT SetText(Self& co, std::int32_t index, pc::Bstr text, std::int32_t min_minor) {
    if (!Serves(co, min_minor)) return pc::S_OK;
    return Invoke(co, Entry::SetPropertyString,
                  {Variant::I4(index), Variant::Str(std::move(text))}, nullptr);
  }

  // Call E for a result code: 101 without a call when closed, 104 when the invocation fails.
  static HRESULT CallCode(Self& co, Entry e, std::vector<Variant> args, Variant* out,
                          pc::ExcepInfo* excep = nullptr) {
    if (!co.opened_) {
      *out = Variant::I4(opos::OPOS_E_CLOSED);
      return pc::S_OK;
    }
    Variant r;
    const HRESULT hr = Invoke(co, e, std::move(args), &r, excep);
    *out = Variant::I4(pc::FAILED(hr) ? opos::OPOS_E_NOSERVICE : ToI4OrZero(r));
    return hr;
  }

  static HRESULT ServeProperty(Self& co, const Member& m, std::vector<Variant>& in,
                               const Variant* value, Variant* out) {
    std::int32_t index = m.index;
    if (!m.index_by_arg.empty()) {
      const std::int64_t pick = in[m.index_arg].integer();
      if (pick < 0 || pick >= static_cast<std::int64_t>(m.index_by_arg.size())) return pc::S_OK;
      index = m.index_by_arg[static_cast<std::size_t>(pick)];
    }
    for (std::size_t i = 0; i < m.selector_count; ++i) {
      const Selector& s = m.selectors[i];
      const HRESULT hr = s.text ? SetText(co, s.index, in[s.arg].bstr(), 0)
                                : Set(co, s.index, static_cast<std::int32_t>(in[s.arg].integer()));
      if (hr != pc::S_OK && !m.go_on) return hr;
    }
    if (value != nullptr) return PutValue(co, m, index, *value);
    GetValue(co, m, index, out);
    return pc::S_OK;
  }

  static void GetValue(Self& co, const Member& m, std::int32_t index, Variant* out) {
    switch (m.type) {
      case Value::kText:
        GetText(co, index, m.min_minor, out);
        return;
      case Value::kShort:
        *out = Variant::I2(static_cast<std::int16_t>(Get(co, index, m.min_minor)));
        return;
      case Value::kBool: {
        const bool nonzero = Get(co, index, m.min_minor) != 0;
        *out = Variant::Bool(m.inverted ? !nonzero : nonzero);
        return;
      }
      default:
        *out = Variant::I4(Get(co, index, m.min_minor));
        return;
    }
  }

  static HRESULT PutValue(Self& co, const Member& m, std::int32_t index, const Variant& value) {
    Variant v = value;
    Variant converted;
    switch (m.type) {
      case Value::kText: {
        if (HRESULT hr = ConvertArg(Arg::kText, v, &converted); hr != pc::S_OK) return hr;
        return SetText(co, index, converted.bstr(), m.min_minor);
      }
      case Value::kBool: {
        bool b = false;
        if (HRESULT hr = v.ToBool(&b); hr != pc::S_OK) return hr;
        // A boolean goes as the 32-bit 0 or -1; the inverted one as 1 for false, 0 for true.
        const std::int32_t n = m.inverted ? (b ? 0 : 1) : (b ? -1 : 0);
        return Set(co, index, n, m.min_minor);
      }
      default: {
        const Arg kind = m.type == Value::kShort ? Arg::kShort : Arg::kLong;
        if (HRESULT hr = ConvertArg(kind, v, &converted); hr != pc::S_OK) return hr;
        return Set(co, index, static_cast<std::int32_t>(converted.integer()), m.min_minor);
      }
    }
  }

  static HRESULT ServeCall(Self& co, const Member& m, std::vector<Variant> in,
                           const Variant* value, Variant* out, pc::ExcepInfo* excep) {
    switch (m.result) {
      case Result::kCode:
        return CallCode(co, m.entry, std::move(in), out, excep);
      case Result::kNothing:
        if (!co.opened_) return pc::S_OK;
        return Invoke(co, m.entry, std::move(in), nullptr, excep);
      case Result::kBool:
      case Result::kLong: {
        Variant r;
        const bool answered =
            co.opened_ && !pc::FAILED(Invoke(co, m.entry, std::move(in), &r, excep));
        if (m.result == Result::kLong) {
          *out = Variant::I4(answered ? ToI4OrZero(r) : 0);
        } else {
          bool b = false;
          *out = Variant::Bool(answered && r.ToBool(&b) == pc::S_OK && b);
        }
        return pc::S_OK;
      }
      case Result::kOutValue:
        break;
    }
    // A property served by a call; the service object's result code is not looked at.
    if (value != nullptr) {
      if (!co.opened_) return pc::S_OK;
      Variant v = *value, converted;
      if (m.type == Value::kBool) {
        if (HRESULT hr = ConvertArg(Arg::kBool, v, &converted); hr != pc::S_OK) return hr;
      } else if (HRESULT hr = ConvertArg(Arg::kVariant, v, &converted); hr != pc::S_OK) {
        return hr;
      }
      in.push_back(std::move(converted));
      return Invoke(co, m.put_entry, std::move(in), nullptr, excep);
    }
    if (m.type == Value::kBool) {
      pc::VARIANT_BOOL b = pc::VARIANT_FALSE;
      if (!co.opened_) {
        *out = Variant::Bool(false);
        return pc::S_OK;
      }
      in.push_back(Variant::ByRefBool(&b));
      const HRESULT hr = Invoke(co, m.entry, std::move(in), nullptr, excep);
      *out = Variant::Bool(b != pc::VARIANT_FALSE);
      return hr;
    }
    if (!co.opened_) return pc::S_OK;
    in.push_back(Variant::ByRefVariant(out));
    return Invoke(co, m.entry, std::move(in), nullptr, excep);
  }

  static HRESULT ServeOwn(Self& co, const Member& m, pc::DispArgs& args, const Variant* value,
                          Variant* out) {
    auto i4 = [&](std::size_t i) {
      std::int32_t v = 0;
      (void)args.I4(i, &v);
      return v;
    };
    switch (m.own) {
      case Own::kFreezeEvents:
        if (value == nullptr) {
          *out = Variant::Bool(Get(co, opos::PIDX_FreezeEvents) != 0);
          return pc::S_OK;
        }
        if (co.opened_) {
          bool freeze = false;
          (void)value->ToBool(&freeze);
          if (freeze) {
            (void)Set(co, opos::PIDX_FreezeEvents, -1);
            co.application_freeze_ = true;
          } else {
            co.application_freeze_ = false;
            (void)Set(co, opos::PIDX_FreezeEvents, 0);
          }
        }
        return pc::S_OK;
      case Own::kResultCode:
        *out = Variant::I4(co.opened_ ? Get(co, opos::PIDX_ResultCode) : opos::OPOS_E_CLOSED);
        return pc::S_OK;
      case Own::kState:
        *out = Variant::I4(co.opened_ ? Get(co, opos::PIDX_State) : opos::OPOS_S_CLOSED);
        return pc::S_OK;
      case Own::kDescription:
        *out = Variant::Str(kControlObjectDescription);
        return pc::S_OK;
      case Own::kVersion:
        *out = Variant::I4(kControlObjectVersion);
        return pc::S_OK;
      case Own::kOpenResult:
        *out = Variant::I4(co.open_result_);
        return pc::S_OK;
      case Own::kSOData:
        ErrorUtils::Trace("Firing DATA_EVENT (%d) to application", i4(0));
        co.Deliver(kDataKind, i4(0));
        return pc::S_OK;
      case Own::kSODirectIO: {
        std::int32_t data = 0;
        pc::Bstr text;
        DirectIORecord rec{i4(0), &data, &text};
        if (IsRef(args[1], pc::VT_I4) && args[1].byref() != nullptr) {
          rec.data = static_cast<std::int32_t*>(args[1].byref());
        } else {
          (void)args.I4(1, &data);
        }
        if (IsRef(args[2], pc::VT_BSTR) && args[2].byref() != nullptr) {
          rec.text = static_cast<pc::Bstr*>(args[2].byref());
        } else {
          (void)args.Text(2, &text);
        }
        ErrorUtils::Trace("Firing DIRECT_IO_EVENT (%d) to application", rec.event_number);
        co.Deliver(kDirectIOKind, reinterpret_cast<win::LPARAM>(&rec));
        return pc::S_OK;
      }
      case Own::kSOError: {
        std::int32_t response = 0;
        ErrorRecord rec{i4(0), i4(1), i4(2), &response};
        if (IsRef(args[3], pc::VT_I4) && args[3].byref() != nullptr) {
          rec.response = static_cast<std::int32_t*>(args[3].byref());
        } else {
          (void)args.I4(3, &response);
        }
        ErrorUtils::Trace("Firing ERROR_EVENT (%d, %d, %d) to application", rec.result_code,
                          rec.result_code_extended, rec.error_locus);
        co.Deliver(kErrorKind, reinterpret_cast<win::LPARAM>(&rec));
        return pc::S_OK;
      }
      case Own::kSOOutputComplete:
        co.Deliver(kOutputCompleteKind, i4(0));
        return pc::S_OK;
      case Own::kSOStatusUpdate:
        ErrorUtils::Trace("Firing STATUS_UPDATE_EVENT (%d) to application", i4(0));
        co.Deliver(kStatusUpdateKind, i4(0));
        return pc::S_OK;
      case Own::kSOProcessID:
        *out = Variant::I4(static_cast<std::int32_t>(::getpid()));
        return pc::S_OK;
      case Own::kClaimDevice:
        if (!co.opened_) {
          *out = Variant::I4(opos::OPOS_E_CLOSED);
          return pc::S_OK;
        }
        co.hand_over_ = true;
        return CallCode(co, Entry::ClaimDevice, {Variant::I4(i4(0))}, out);
      case Own::kReleaseDevice:
        if (!co.opened_) {
          *out = Variant::I4(opos::OPOS_E_CLOSED);
          return pc::S_OK;
        }
        co.hand_over_ = false;
        return CallCode(co, Entry::ReleaseDevice, {}, out);
      case Own::kClose: {
        HRESULT hr = pc::S_OK;
        *out = Variant::I4(co.CloseService(&hr));
        return hr;
      }
      case Own::kOpen: {
        pc::Bstr name;
        if (HRESULT hr = args.Text(0, &name); hr != pc::S_OK) return hr;
        HRESULT hr = pc::S_OK;
        *out = Variant::I4(co.Open(name.view(), &hr));
        return hr;
      }
      case Own::kNone:
        break;
    }
    return pc::DISP_E_MEMBERNOTFOUND;
  }
};

CDAZIDUZ::CDAZIDUZ()
    : pc::OleControl(pc::ControlTraits{CLSID_DAZIDUZ, kMiscStatus, &ToolboxBitmap(),
                                       DIID__IDAZIDUZEvents, KVXCOTypeLibrary()}),
      events_(this, DIID__IDAZIDUZEvents),
      property_notify_(this, pc::IID_IPropertyNotifySink) {
  // The module's trace lines carry its tag from the first object on.
  static const bool tagged = [] {
    ErrorUtils::SetTraceModule("KVXCO");
    return true;
  }();
  (void)tagged;
  bound_.fill(pc::DISPID_UNKNOWN);
  creating_thread_ = std::this_thread::get_id();
  window_ = win::CreateHiddenWindow(
      [this](win::HWND, win::UINT message, win::WPARAM wparam, win::LPARAM lparam) {
        return WindowProc(message, wparam, lparam);
      });
}

CDAZIDUZ::~CDAZIDUZ() {
  if (opened_) {
    HRESULT ignored = pc::S_OK;
    (void)CloseService(&ignored);
  }
  if (window_ != 0) win::DestroyWindow(window_);
  events_.Clear();
  property_notify_.Clear();
}

void* CDAZIDUZ::FindInterface(const pc::Guid& iid) {
  if (iid == pc::IID_IUnknown || iid == pc::IID_IDispatch || iid == IID_IDAZIDUZ) {
    return static_cast<IDAZIDUZ*>(this);
  }
  if (iid == pc::IID_IConnectionPointContainer) {
    return static_cast<pc::IConnectionPointContainer*>(this);
  }
  if (iid == IID_IOleControl) return static_cast<IOleControl*>(this);
  if (iid == pc::IID_IObjectSafety) return static_cast<pc::IObjectSafety*>(this);
  return FindControlInterface(iid);
}

HRESULT CDAZIDUZ::GetTypeInfoCount(std::uint32_t* count) {
  if (count == nullptr) return pc::E_POINTER;
  *count = KVXCOTypeLibrary() ? 1 : 0;
  return pc::S_OK;
}

// IDAZIDUZ in KVXCOLib, described from the member table that serves the calls.
HRESULT CDAZIDUZ::GetTypeInfo(std::uint32_t index, std::uint32_t, pc::ITypeInfo** info) {
  if (info == nullptr) return pc::E_POINTER;
  *info = nullptr;
  std::shared_ptr<const pc::LibraryDescription> library = KVXCOTypeLibrary();
  if (index != 0 || !library) return pc::DISP_E_BADINDEX;
  pc::ComPtr<pc::ITypeLib> lib = pc::MakeTypeLib(library);
  if (!lib) return pc::E_OUTOFMEMORY;
  return lib->GetTypeInfoOfGuid(IID_IDAZIDUZ, info);
}

HRESULT CDAZIDUZ::GetIDsOfNames(const pc::Guid&, std::span<const std::u16string> names,
                                std::uint32_t, pc::DISPID* ids) {
  if (ids == nullptr || names.empty()) return pc::E_INVALIDARG;
  HRESULT hr = pc::S_OK;
  ids[0] = pc::DISPID_UNKNOWN;
  for (const Member& m : MemberTable()) {
    if (pc::dispatch_internal::NameEquals(names[0], m.name.data())) {
      ids[0] = m.dispid;
      break;
    }
  }
  if (ids[0] == pc::DISPID_UNKNOWN) hr = pc::DISP_E_UNKNOWNNAME;
  for (std::size_t i = 1; i < names.size(); ++i) {
    ids[i] = pc::DISPID_UNKNOWN;
    hr = pc::DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT CDAZIDUZ::Invoke(pc::DISPID id, const pc::Guid&, std::uint32_t, std::uint16_t flags,
                         pc::DispParams* params, Variant* result, pc::ExcepInfo* excep,
                         std::uint32_t* arg_err) {
  const Member* m = FindMember(id);
  if (m == nullptr) return pc::DISP_E_MEMBERNOTFOUND;
  pc::DispParams none;
  if (params == nullptr) params = &none;
  Variant ignored;
  if (result == nullptr) result = &ignored;

  const bool put = (flags & (pc::DISPATCH_PROPERTYPUT | pc::DISPATCH_PROPERTYPUTREF)) && m->put;
  const bool get = !put && (flags & (pc::DISPATCH_PROPERTYGET | pc::DISPATCH_METHOD)) && m->get;
  const bool method = !put && !get && (flags & pc::DISPATCH_METHOD) && m->method;
  if (!put && !get && !method) return pc::DISP_E_MEMBERNOTFOUND;

  pc::DispArgs args(*params);
  if (put && args.size() == 0) return pc::DISP_E_BADPARAMCOUNT;
  const std::size_t given = args.size() - (put ? 1 : 0);
  if (given < m->required || given > m->arg_count) return pc::DISP_E_BADPARAMCOUNT;
  const Variant* value = put ? &args[args.size() - 1] : nullptr;
  if (m->serve == Serve::kOwn) return Forwarding::ServeOwn(*this, *m, args, value, result);

  std::vector<Variant> in(m->arg_count);
  for (std::size_t i = 0; i < m->arg_count; ++i) {
    if (i >= given) {
      in[i] = Omitted(m->args[i]);
      continue;
    }
    if (HRESULT hr = ConvertArg(m->args[i], args[i], &in[i]); hr != pc::S_OK) {
      if (arg_err != nullptr) *arg_err = static_cast<std::uint32_t>(args.size() - 1 - i);
      return hr;
    }
  }
  if (m->first_two_swapped) std::swap(in[0], in[1]);
  if (m->serve == Serve::kProperty) {
    return Forwarding::ServeProperty(*this, *m, in, value, result);
  }
  return Forwarding::ServeCall(*this, *m, std::move(in), value, result, excep);
}

HRESULT CDAZIDUZ::FindConnectionPoint(const pc::Guid& iid, pc::IConnectionPoint** out) {
  pc::ConnectionPoint* const points[] = {&events_, &property_notify_};
  return pc::FindConnectionPointIn(points, iid, out);
}

HRESULT CDAZIDUZ::EnumConnectionPoints(std::vector<pc::ComPtr<pc::IConnectionPoint>>* out) {
  pc::ConnectionPoint* const points[] = {&events_, &property_notify_};
  return pc::EnumConnectionPointsIn(points, out);
}

HRESULT CDAZIDUZ::AdviseEvents(pc::IUnknown* sink, std::uint32_t* cookie) {
  return events_.Advise(sink, cookie);
}

HRESULT CDAZIDUZ::AdvisePropertyNotify(pc::IUnknown* sink, std::uint32_t* cookie) {
  return property_notify_.Advise(sink, cookie);
}

HRESULT CDAZIDUZ::GetInterfaceSafetyOptions(const pc::Guid& iid, std::uint32_t* supported,
                                            std::uint32_t* enabled) {
  if (supported == nullptr || enabled == nullptr) return pc::E_POINTER;
  *supported = *enabled = 0;
  if (FindInterface(iid) == nullptr) return pc::E_NOINTERFACE;
  *supported = kSafetyOptions;
  *enabled = safety_options_;
  return pc::S_OK;
}

HRESULT CDAZIDUZ::SetInterfaceSafetyOptions(const pc::Guid& iid, std::uint32_t mask,
                                            std::uint32_t options) {
  if (FindInterface(iid) == nullptr) return pc::E_NOINTERFACE;
  if ((mask & ~kSafetyOptions) != 0) return pc::E_FAIL;
  safety_options_ = (safety_options_ & ~mask) | (options & mask);
  return pc::S_OK;
}

HRESULT CDAZIDUZ::FreezeEvents(bool freeze) {
  if (freeze) {
    if (container_freeze_count_ == 0 && opened_) {
      (void)Forwarding::Invoke(*this, Entry::COFreezeEvents, {Variant::I4(1)}, nullptr);
    }
    ++container_freeze_count_;
  } else if (container_freeze_count_ > 0) {
    if (--container_freeze_count_ == 0 && opened_) {
      (void)Forwarding::Invoke(*this, Entry::COFreezeEvents, {Variant::I4(0)}, nullptr);
    }
  }
  return pc::S_OK;
}

void CDAZIDUZ::BindEntries() {
  bound_.fill(pc::DISPID_UNKNOWN);
  auto lookup = [&](std::string_view name, pc::DISPID* id) {
    const std::u16string wide(pc::Bstr::FromAnsi(name).view());
    return service_->GetIDsOfNames(pc::IID_NULL, std::span<const std::u16string>(&wide, 1),
                                   kBindLocale, id) == pc::S_OK;
  };
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    pc::DISPID id = pc::DISPID_UNKNOWN;
    if (lookup(kEntryNames[i], &id)) {
      bound_[i] = id;
      continue;
    }
    // Older service objects name these two as OPOS first did.
    const auto e = static_cast<Entry>(i);
    const char* other = e == Entry::ClaimDevice     ? "Claim"
                        : e == Entry::ReleaseDevice ? "Release"
                                                    : nullptr;
    if (other != nullptr && lookup(other, &id)) {
      bound_[i] = id;
      continue;
    }
    // Binding stops at the first member the service object does not have.
    break;
  }
}

std::int32_t CDAZIDUZ::Open(std::u16string_view device_name, HRESULT* hr) {
  *hr = pc::S_OK;
  open_result_ = 0;
  if (opened_) {
    open_result_ = opos::OPOS_OR_ALREADYOPEN;
    return opos::OPOS_E_ILLEGAL;
  }
  auto found = FindServiceObject(pc::Bstr(device_name).ToAnsi(), RegistryDeviceKeyReader());
  if (!found.ok()) {
    open_result_ = found.status().code();
    ErrorUtils::Trace("Open: %s", found.status().ToString().c_str());
    return opos::OPOS_E_NOEXIST;
  }
  pc::Guid clsid;
  pc::ComPtr<pc::IUnknown> unknown;
  pc::ComPtr<pc::IDispatch> service;
  if (pc::CLSIDFromProgID(found->prog_id, &clsid) == pc::S_OK &&
      pc::CoCreateInstance(clsid, nullptr, pc::CLSCTX_ALL, pc::IID_IUnknown, unknown.put_void()) ==
          pc::S_OK) {
    service = unknown.As<pc::IDispatch>();
  }
  if (!service) {
    open_result_ = opos::OPOS_OR_CREATE;
    return opos::OPOS_E_NOSERVICE;
  }
  service_ = service;
  so_major_ = so_minor_ = 0;
  BindEntries();

  Variant r;
  const HRESULT open_hr = Forwarding::Invoke(
      *this, Entry::OpenService,
      {Variant::Utf8(opos::kMicrDeviceClass), Variant::Str(pc::Bstr::FromAnsi(found->device_name)),
       Variant::Dispatch(pc::ComPtr<pc::IDispatch>(static_cast<IDAZIDUZ*>(this)))},
      &r);
  const std::int32_t rc = pc::FAILED(open_hr) ? opos::OPOS_E_NOSERVICE : ToI4OrZero(r);
  if (pc::FAILED(open_hr) || rc != opos::OPOS_SUCCESS) {
    open_result_ = opos::OPOS_OR_FAILEDOPEN;
    service_.Reset();
    if (pc::FAILED(open_hr)) *hr = open_hr;
    return rc;
  }

  opened_ = true;
  hand_over_ = true;
  application_freeze_ = false;
  const std::int32_t version = Forwarding::Get(*this, opos::PIDX_ServiceObjectVersion);
  so_major_ = version / 1000000;
  so_minor_ = (version / 1000) % 1000;
  if (so_major_ != 1) {
    HRESULT ignored = pc::S_OK;
    (void)CloseService(&ignored);
    return opos::OPOS_E_NOSERVICE;
  }
  if (container_freeze_count_ != 0) {
    (void)Forwarding::Invoke(*this, Entry::COFreezeEvents, {Variant::I4(1)}, nullptr);
  }
  return opos::OPOS_SUCCESS;
}

std::int32_t CDAZIDUZ::CloseService(HRESULT* hr) {
  *hr = pc::S_OK;
  if (!opened_) return opos::OPOS_E_CLOSED;
  hand_over_ = false;
  Variant r;
  *hr = Forwarding::Invoke(*this, Entry::CloseService, {}, &r);
  const std::int32_t rc = pc::FAILED(*hr) ? opos::OPOS_E_NOSERVICE : ToI4OrZero(r);
  service_.Reset();
  // Events handed over before the close are dropped.
  while (win::PeekWindowMessage(window_)) {
  }
  opened_ = false;
  so_major_ = so_minor_ = 0;
  return rc;
}

void CDAZIDUZ::Deliver(std::int32_t kind, win::LPARAM value) {
  if (std::this_thread::get_id() == creating_thread_) {
    Fire(kind, value);
    return;
  }
  if (!hand_over_ || window_ == 0) return;
  // Synchronous: the record behind `value` lives in the caller's frame until the owner has run it.
  (void)win::SendMessage(window_, kEventMessage, static_cast<win::WPARAM>(kind), value);
}

win::LRESULT CDAZIDUZ::WindowProc(win::UINT message, win::WPARAM wparam, win::LPARAM lparam) {
  if (message == kEventMessage && hand_over_ && !application_freeze_ &&
      container_freeze_count_ == 0) {
    Fire(static_cast<std::int32_t>(wparam), lparam);
  }
  return 0;
}

void CDAZIDUZ::Fire(std::int32_t kind, win::LPARAM value) {
  const auto i4 = [](win::LPARAM v) { return Variant::I4(static_cast<std::int32_t>(v)); };
  switch (kind) {
    case kDataKind:
      events_.FireDispatch(DISPID_DataEvent, {i4(value)});
      return;
    case kDirectIOKind: {
      const auto* rec = reinterpret_cast<const DirectIORecord*>(value);
      events_.FireDispatch(DISPID_DirectIOEvent,
                           {Variant::I4(rec->event_number), Variant::ByRefI4(rec->data),
                            Variant::ByRefBstr(rec->text)});
      return;
    }
    case kErrorKind: {
      const auto* rec = reinterpret_cast<const ErrorRecord*>(value);
      events_.FireDispatch(DISPID_ErrorEvent,
                           {Variant::I4(rec->result_code), Variant::I4(rec->result_code_extended),
                            Variant::I4(rec->error_locus), Variant::ByRefI4(rec->response)});
      return;
    }
    case kOutputCompleteKind:
      events_.FireDispatch(DISPID_OutputCompleteEvent, {i4(value)});
      return;
    case kStatusUpdateKind:
      events_.FireDispatch(DISPID_StatusUpdateEvent, {i4(value)});
      return;
    default:
      return;
  }
}

HRESULT GetControlClassObject(const pc::Guid& iid, void** out) {
  return pc::GetClassObject<CDAZIDUZ>(&iid, out);
}

}  // namespace KVXCO
