// IDispatch: calling an object's members by name, as automation clients do.
//
// A server describes its members once in a table (DispMember rows: name, DISPID, the kinds of
// call the row serves and the function that serves it) and derives from DispatchImpl, which
// answers GetIDsOfNames (names compare without case) and Invoke from that table. Arguments reach
// the function in the order the caller wrote them (DispArgs hides the reverse order of
// DISPPARAMS); a property put finds its value as the last argument.
//
// Clients call InvokeByName, which looks the name up and invokes it. A failed call whose server
// set error information comes back as DISP_E_EXCEPTION with the source and description in the
// ExcepInfo, and the member's own HRESULT in its scode.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/com/variant.h"

namespace platform::com {

using DISPID = std::int32_t;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUTREF = 8;

inline constexpr std::uint32_t LOCALE_USER_DEFAULT = 0x400;

struct DispParams {
  std::vector<Variant> args;  // last argument first, as DISPPARAMS holds them
  std::vector<DISPID> named;  // DISPID_PROPERTYPUT for a put's value
};

struct ExcepInfo {
  Bstr source;
  Bstr description;
  HRESULT scode = S_OK;
};

class ITypeInfo;  // type_info.h

class IDispatch : public IUnknown {
 public:
  static constexpr Guid kIid = IID_IDispatch;
  // 1 when the object describes its interface through GetTypeInfo, else 0.
  virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
  // The description of the object's interface (index 0), for a client that lists its members;
  // objects without one answer DISP_E_BADINDEX (type_info.h).
  virtual HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t /*lcid*/, ITypeInfo** info) {
    (void)index;
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    return DISP_E_BADINDEX;
  }
  // ids[i] for names[i]; the first name is the member, further names its parameters.
  // DISP_E_UNKNOWNNAME (with DISPID_UNKNOWN in the unknown places) when a name is not known.
  virtual HRESULT GetIDsOfNames(const Guid& riid, std::span<const std::u16string> names,
                                std::uint32_t lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, const Guid& riid, std::uint32_t lcid, std::uint16_t flags,
                         DispParams* params, Variant* result, ExcepInfo* excep,
                         std::uint32_t* arg_err) = 0;

 protected:
  ~IDispatch() = default;
};

// The arguments of one call, in the caller's order.
class DispArgs {
 public:
  explicit DispArgs(DispParams& p) : p_(p) {}
  std::size_t size() const { return p_.args.size(); }
  Variant& operator[](std::size_t i) { return p_.args[p_.args.size() - 1 - i]; }
  // Argument i converted; DISP_E_TYPEMISMATCH when it cannot be.
  HRESULT I4(std::size_t i, std::int32_t* out) { return (*this)[i].ToI4(out); }
  HRESULT Text(std::size_t i, Bstr* out) { return (*this)[i].ToBstr(out); }

 private:
  DispParams& p_;
};

template <class T>
struct DispMember {
  const char* name;
  DISPID id;
  std::uint16_t flags;       // the DISPATCH_* kinds this row serves
  std::uint16_t arg_count;   // arguments the row needs (a put counts its value)
  HRESULT (*call)(T& self, DispArgs& args, Variant* result);
};

namespace dispatch_internal {
bool NameEquals(std::u16string_view a, const char* b);
HRESULT FillException(HRESULT hr, ExcepInfo* excep);
}  // namespace dispatch_internal

// IDispatch from T's table: `static std::span<const DispMember<T>> DispTable()`.
// Iface is IDispatch or a dual interface derived from it.
template <class T, class Iface = IDispatch>
class DispatchImpl : public Iface {
 public:
  HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }

  HRESULT GetIDsOfNames(const Guid&, std::span<const std::u16string> names, std::uint32_t,
                        DISPID* ids) override {
    if (ids == nullptr || names.empty()) return E_INVALIDARG;
    HRESULT hr = S_OK;
    ids[0] = DISPID_UNKNOWN;
    for (const DispMember<T>& m : T::DispTable()) {
      if (dispatch_internal::NameEquals(names[0], m.name)) {
        ids[0] = m.id;
        break;
      }
    }
    if (ids[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    // Parameter names are not known by name here.
    for (std::size_t i = 1; i < names.size(); ++i) {
      ids[i] = DISPID_UNKNOWN;
      hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

  HRESULT Invoke(DISPID id, const Guid&, std::uint32_t, std::uint16_t flags, DispParams* params,
                 Variant* result, ExcepInfo* excep, std::uint32_t*) override {
    DispParams none;
    if (params == nullptr) params = &none;
    for (const DispMember<T>& m : T::DispTable()) {
      if (m.id != id || (m.flags & flags) == 0) continue;
      if (params->args.size() != m.arg_count) return DISP_E_BADPARAMCOUNT;
      DispArgs args(*params);
      Variant ignored;
      SetErrorInfo({});
      const HRESULT hr = m.call(static_cast<T&>(*this), args, result ? result : &ignored);
      return dispatch_internal::FillException(hr, excep);
    }
    return DISP_E_MEMBERNOTFOUND;
  }
};

// Looks `name` up and invokes it with `args` in the caller's order. A put passes the value as
// the last argument.
HRESULT InvokeByName(IDispatch* object, std::string_view name, std::uint16_t flags,
                     std::vector<Variant> args, Variant* result, ExcepInfo* excep = nullptr);

}  // namespace platform::com
