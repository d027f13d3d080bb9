// VARIANT: the automation value, and SAFEARRAY of bytes or of text.
//
// The kinds the system passes: empty, null, I1, I2, I4, INT, UI1, UI2, UI4, UINT, R4, R8, CY,
// DATE, DECIMAL, BOOL, ERROR, BSTR, DISPATCH, UNKNOWN, a one-dimensional array of UI1
// (VT_ARRAY | VT_UI1) or of BSTR (VT_ARRAY | VT_BSTR, lower bound 0) and the by-reference forms
// of I4, BOOL, BSTR and VARIANT. A Variant owns
// what it holds (text, array, one interface reference); copies are deep, as VariantCopy makes
// them. By-reference forms point at the caller's storage and own nothing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

namespace platform::com {

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_CY = 6;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_DECIMAL = 14;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr VARTYPE VT_BYREF = 0x4000;

class IDispatch;

// A one-dimensional array of bytes with its lower bound (0 unless the maker chose another).
class SafeArray {
 public:
  SafeArray() = default;
  explicit SafeArray(std::vector<std::uint8_t> bytes, std::int32_t lower_bound = 0)
      : bytes_(std::move(bytes)), lower_bound_(lower_bound) {}
  static SafeArray Of(std::span<const std::uint8_t> bytes) {
    return SafeArray(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }

  std::uint32_t dimensions() const { return 1; }
  VARTYPE element_type() const { return VT_UI1; }
  std::int32_t lower_bound() const { return lower_bound_; }
  // Elements of the first (only) dimension.
  std::uint32_t count() const { return static_cast<std::uint32_t>(bytes_.size()); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int32_t lower_bound_ = 0;
};

class Variant {
 public:
  Variant() = default;
  Variant(const Variant& o);
  Variant(Variant&& o) noexcept = default;
  Variant& operator=(const Variant& o);
  Variant& operator=(Variant&& o) noexcept = default;
  ~Variant() = default;

  static Variant I1(std::int8_t v) { return Int(VT_I1, v); }
  static Variant I2(std::int16_t v) { return Int(VT_I2, v); }
  static Variant I4(std::int32_t v) { return Int(VT_I4, v); }
  static Variant IntValue(std::int32_t v) { return Int(VT_INT, v); }
  static Variant UI1(std::uint8_t v) { return Int(VT_UI1, v); }
  static Variant UI2(std::uint16_t v) { return Int(VT_UI2, v); }
  static Variant UI4(std::uint32_t v) { return Int(VT_UI4, v); }
  static Variant UIntValue(std::uint32_t v) { return Int(VT_UINT, v); }
  static Variant R4(float v);
  static Variant R8(double v);
  static Variant Date(double v);
  // Currency: the value times 10000, as the 64-bit integer COM keeps.
  static Variant Cy(std::int64_t scaled);
  // DECIMAL: its 16 bytes as COM lays them out.
  static Variant Decimal(const std::array<std::uint8_t, 16>& bytes);
  static Variant Bool(bool v) { return Int(VT_BOOL, v ? VARIANT_TRUE : VARIANT_FALSE); }
  static Variant Error(std::int32_t scode) { return Int(VT_ERROR, scode); }
  static Variant Null();
  static Variant Str(Bstr s);
  static Variant Str(std::u16string_view s) { return Str(Bstr(s)); }
  static Variant Utf8(std::string_view s) { return Str(Bstr::FromUtf8(s)); }
  static Variant Bytes(SafeArray a);
  static Variant Bytes(std::span<const std::uint8_t> bytes) { return Bytes(SafeArray::Of(bytes)); }
  // A one-dimensional array of text (VT_ARRAY | VT_BSTR), lower bound 0.
  static Variant Strings(std::vector<Bstr> texts);
  static Variant Unknown(ComPtr<IUnknown> p);
  static Variant Dispatch(ComPtr<IDispatch> p);
  static Variant ByRefI4(std::int32_t* p);
  static Variant ByRefBool(VARIANT_BOOL* p);
  static Variant ByRefBstr(Bstr* p);
  static Variant ByRefVariant(Variant* p);

  VARTYPE vt() const { return vt_; }
  bool is_empty() const { return vt_ == VT_EMPTY; }
  // Frees what the value holds and makes it VT_EMPTY.
  void Clear();

  // The stored integer of an integer kind, BOOL and ERROR included (sign as the kind has it).
  std::int64_t integer() const { return integer_; }
  double real() const { return real_; }
  const std::array<std::uint8_t, 16>& raw() const { return raw_; }
  const Bstr& bstr() const { return bstr_; }
  Bstr& bstr() { return bstr_; }
  const SafeArray* array() const { return vt_ == (VT_ARRAY | VT_UI1) ? &array_ : nullptr; }
  SafeArray* array() { return vt_ == (VT_ARRAY | VT_UI1) ? &array_ : nullptr; }
  // The elements of an array of text; null for every other kind.
  const std::vector<Bstr>* strings() const {
    return vt_ == (VT_ARRAY | VT_BSTR) ? &strings_ : nullptr;
  }
  IUnknown* unknown() const { return unknown_.get(); }
  IDispatch* dispatch() const;
  void* byref() const { return byref_; }

  // VariantChangeType for the conversions the system uses: between the integer kinds, BOOL,
  // R4/R8 and BSTR (decimal text; BOOL reads "True"/"False" and numbers, and becomes "True" or
  // "False" as text), and EMPTY to each (0, false, ""). By-reference values are read through.
  // DISP_E_TYPEMISMATCH for anything else, DISP_E_OVERFLOW when the value does not fit.
  HRESULT ChangeType(VARTYPE to, Variant* out) const;

  // Shorthands over ChangeType; the HRESULT tells whether `out` was set.
  HRESULT ToI4(std::int32_t* out) const;
  HRESULT ToBool(bool* out) const;
  HRESULT ToBstr(Bstr* out) const;

 private:
  static Variant ByRef(VARTYPE vt, void* p);
  static Variant Int(VARTYPE vt, std::int64_t v) {
    Variant x;
    x.vt_ = vt;
    x.integer_ = v;
    return x;
  }

  VARTYPE vt_ = VT_EMPTY;
  std::int64_t integer_ = 0;
  double real_ = 0;
  std::array<std::uint8_t, 16> raw_{};
  Bstr bstr_;
  SafeArray array_;
  std::vector<Bstr> strings_;
  ComPtr<IUnknown> unknown_;
  void* byref_ = nullptr;
};

}  // namespace platform::com
