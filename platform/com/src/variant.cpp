/*
 * Implements a tagged value: vt_ says which payload member counts, and the factories set both
 * together. ChangeType does the conversions: it reads by-reference values through, then copies
 * when the type is already right, then converts according to the target type. ToI4, ToBool and
 * ToBstr convert into a temporary and write the caller's value only on success. Integers and
 * booleans share integer_ and the floating kinds share real_, so a payload means nothing without
 * its tag.
 */
#include "platform/com/variant.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/com/dispatch.h"

namespace platform::com {

// For a by-reference value only the pointer is copied, so both variants then refer to the same
// target.
Variant::Variant(const Variant& o)
    : vt_(o.vt_),
      integer_(o.integer_),
      real_(o.real_),
      raw_(o.raw_),
      bstr_(o.bstr_),
      array_(o.array_),
      strings_(o.strings_),
      unknown_(o.unknown_),
      byref_(o.byref_) {}

Variant& Variant::operator=(const Variant& o) {
  if (this != &o) {
    // The copy is finished before this value changes, so an exception while copying leaves it
    // intact.
    Variant copy(o);
    *this = std::move(copy);
  }
  return *this;
}

void Variant::Clear() { *this = Variant(); }

Variant Variant::Strings(std::vector<Bstr> texts) {
  Variant x;
  x.vt_ = VT_ARRAY | VT_BSTR;
  x.strings_ = std::move(texts);
  return x;
}

Variant Variant::R4(float v) {
  Variant x;
  x.vt_ = VT_R4;
  x.real_ = v;
  return x;
}

Variant Variant::R8(double v) {
  Variant x;
  x.vt_ = VT_R8;
  x.real_ = v;
  return x;
}

// Shares real_ with R8, but ChangeType does not treat VT_DATE as a number, so a date converts only
// to VT_DATE.
Variant Variant::Date(double v) {
  Variant x = R8(v);
  x.vt_ = VT_DATE;
  return x;
}

// Currency counts ten-thousandths, so the caller passes 15000 for 1.5.
Variant Variant::Cy(std::int64_t scaled) {
  Variant x = Int(VT_CY, scaled);
  return x;
}

Variant Variant::Decimal(const std::array<std::uint8_t, 16>& bytes) {
  Variant x;
  x.vt_ = VT_DECIMAL;
  x.raw_ = bytes;
  return x;
}

Variant Variant::Null() {
  Variant x;
  x.vt_ = VT_NULL;
  return x;
}

Variant Variant::Str(Bstr s) {
  Variant x;
  x.vt_ = VT_BSTR;
  x.bstr_ = std::move(s);
  return x;
}

Variant Variant::Bytes(SafeArray a) {
  Variant x;
  x.vt_ = VT_ARRAY | VT_UI1;
  x.array_ = std::move(a);
  return x;
}

Variant Variant::Unknown(ComPtr<IUnknown> p) {
  Variant x;
  x.vt_ = VT_UNKNOWN;
  x.unknown_ = std::move(p);
  return x;
}

Variant Variant::Dispatch(ComPtr<IDispatch> p) {
  Variant x;
  x.vt_ = VT_DISPATCH;
  x.unknown_ = ComPtr<IUnknown>(p.get());
  return x;
}

IDispatch* Variant::dispatch() const {
  // The tag makes the downcast valid, because Dispatch stores an IDispatch under it.
  return vt_ == VT_DISPATCH ? static_cast<IDispatch*>(unknown_.get()) : nullptr;
}

// Keeps the address without owning it. The target must outlive this value and its copies, and must
// really have the type vt names, since ChangeType casts by it.
Variant Variant::ByRef(VARTYPE vt, void* p) {
  Variant x;
  x.vt_ = VT_BYREF | vt;
  x.byref_ = p;
  return x;
}
Variant Variant::ByRefI4(std::int32_t* p) { return ByRef(VT_I4, p); }
Variant Variant::ByRefBool(VARIANT_BOOL* p) { return ByRef(VT_BOOL, p); }
Variant Variant::ByRefBstr(Bstr* p) { return ByRef(VT_BSTR, p); }
Variant Variant::ByRefVariant(Variant* p) { return ByRef(VT_VARIANT, p); }

namespace {

// VT_BOOL belongs here because its value sits in integer_. VT_CY does not, which keeps scaled
// amounts out of the numeric conversions.
bool IsIntegerKind(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT:
    case VT_BOOL:
      return true;
    default:
      return false;
  }
}

// The range of each integer kind.
bool Fits(VARTYPE vt, std::int64_t v) {
  switch (vt) {
    case VT_I1: return v >= -128 && v <= 127;
    case VT_I2: return v >= -32768 && v <= 32767;
    case VT_I4: case VT_INT: return v >= INT32_MIN && v <= INT32_MAX;
    case VT_UI1: return v >= 0 && v <= 255;
    case VT_UI2: return v >= 0 && v <= 65535;
    case VT_UI4: case VT_UINT: return v >= 0 && v <= UINT32_MAX;
    // VT_BOOL would end here, but ChangeType handles that target before it checks ranges.
    default: return false;
  }
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A number from text: leading and trailing blanks allowed, then an integer or a decimal.
std::optional<double> ParseNumber(std::u16string_view text) {
  std::string ascii;
  for (char16_t c : text) {
    if (c > 0x7F) return std::nullopt;
    ascii.push_back(static_cast<char>(c));
  }
  const std::size_t b = ascii.find_first_not_of(' ');
  if (b == std::string::npos) return std::nullopt;
  const std::size_t e = ascii.find_last_not_of(' ');
  std::string_view s(ascii.data() + b, e - b + 1);
  // std::from_chars does not accept a leading plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up: "12" reads, "12abc" does not. A number beyond the range of
  // double fails here too, so ChangeType reports a type mismatch for it and not an overflow.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

HRESULT Variant::ChangeType(VARTYPE to, Variant* out) const {
  if (out == nullptr) return E_POINTER;
  // Read by-reference values through.
  if (vt_ & VT_BYREF) {
    if (byref_ == nullptr) return E_POINTER;
    switch (vt_ & ~VT_BYREF) {
      case VT_I4: return I4(*static_cast<std::int32_t*>(byref_)).ChangeType(to, out);
      case VT_BOOL: return Int(VT_BOOL, *static_cast<VARIANT_BOOL*>(byref_)).ChangeType(to, out);
      case VT_BSTR: return Str(*static_cast<Bstr*>(byref_)).ChangeType(to, out);
      // The inner variant may itself be by reference; the recursion follows it.
      case VT_VARIANT: return static_cast<Variant*>(byref_)->ChangeType(to, out);
      default: return DISP_E_TYPEMISMATCH;
    }
  }
  // The only way through for arrays, interfaces, dates, currency, decimals and null, which have no
  // other conversion.
  if (to == vt_) {
    *out = *this;
    return S_OK;
  }

  if (to == VT_BSTR) {
    if (vt_ == VT_EMPTY) {
      *out = Str(u"");
    } else if (vt_ == VT_BOOL) {
      *out = Str(integer_ ? u"True" : u"False");
    } else if (IsIntegerKind(vt_)) {
      *out = Utf8(std::to_string(integer_));
    } else if (vt_ == VT_R4 || vt_ == VT_R8) {
      // The shortest round-trip form of a double takes at most 24 characters, so to_chars cannot
      // run out of room.
      char text[32];
      auto [p, ec] = std::to_chars(text, text + sizeof text, real_);
      (void)ec;
      *out = Utf8(std::string_view(text, static_cast<std::size_t>(p - text)));
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
  }

  if (to == VT_BOOL) {
    if (vt_ == VT_EMPTY) {
      *out = Bool(false);
    } else if (IsIntegerKind(vt_)) {
      *out = Bool(integer_ != 0);
    } else if (vt_ == VT_R4 || vt_ == VT_R8) {
      *out = Bool(real_ != 0);
    } else if (vt_ == VT_BSTR) {
      if (EqualsNoCase(bstr_.view(), u"True")) {
        *out = Bool(true);
      } else if (EqualsNoCase(bstr_.view(), u"False")) {
        *out = Bool(false);
      } else if (auto n = ParseNumber(bstr_.view())) {
        *out = Bool(*n != 0);
      } else {
        return DISP_E_TYPEMISMATCH;
      }
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
  }

  if (to == VT_R4 || to == VT_R8) {
    double v;
    if (vt_ == VT_EMPTY) {
      v = 0;
    } else if (IsIntegerKind(vt_)) {
      v = static_cast<double>(integer_);
    } else if (vt_ == VT_R4 || vt_ == VT_R8) {
      v = real_;
    } else if (vt_ == VT_BSTR) {
      auto n = ParseNumber(bstr_.view());
      if (!n) return DISP_E_TYPEMISMATCH;
      v = *n;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    // Infinities and NaN are let through because float can represent them.
    if (to == VT_R4 && std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) {
      return DISP_E_OVERFLOW;
    }
    *out = to == VT_R4 ? R4(static_cast<float>(v)) : R8(v);
    return S_OK;
  }

  if (IsIntegerKind(to)) {
    std::int64_t v;
    if (vt_ == VT_EMPTY) {
      v = 0;
    } else if (IsIntegerKind(vt_)) {
      v = integer_;
    } else if (vt_ == VT_R4 || vt_ == VT_R8 || vt_ == VT_BSTR) {
      double d = real_;
      if (vt_ == VT_BSTR) {
        auto n = ParseNumber(bstr_.view());
        if (!n) return DISP_E_TYPEMISMATCH;
        d = *n;
      }
      // The limit lies just below the largest int64, about 9.22e18, so the cast that follows is
      // defined.
      if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return DISP_E_OVERFLOW;
      // Automation rounds halves to even.
      v = static_cast<std::int64_t>(std::nearbyint(d));
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    // The range is checked after rounding: for VT_UI1, 255.4 becomes 255 and fits, while 255.5
    // becomes 256 and overflows.
    if (!Fits(to, v)) return DISP_E_OVERFLOW;
    *out = Int(to, v);
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT Variant::ToI4(std::int32_t* out) const {
  Variant v;
  const HRESULT hr = ChangeType(VT_I4, &v);
  if (SUCCEEDED(hr)) *out = static_cast<std::int32_t>(v.integer_);
  return hr;
}

HRESULT Variant::ToBool(bool* out) const {
  Variant v;
  const HRESULT hr = ChangeType(VT_BOOL, &v);
  if (SUCCEEDED(hr)) *out = v.integer_ != 0;
  return hr;
}

HRESULT Variant::ToBstr(Bstr* out) const {
  Variant v;
  const HRESULT hr = ChangeType(VT_BSTR, &v);
  if (SUCCEEDED(hr)) *out = std::move(v.bstr_);
  return hr;
}

}  // namespace platform::com
