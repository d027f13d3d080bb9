// IDispatch: calling an object's members by name, as automation clients do.
//
// A server describes its members once in a table (DispMember rows: name, DISPID, the kinds of
// call the row serves and the function that serves it) and derives from DispatchImpl, which
// answers GetIDsOfNames (names compare without case) and Invoke from that table. Arguments reach
// the function in the order the caller wrote them (DispArgs hides the reverse order of
// DISPPARAMS); a property put finds its value as the last argument.
//
// A table may also describe itself for clients that list members (type_info.h): a row's
// `signature` gives its parameters in IDL form ("[in] BSTR appID, [out, retval] IRequest**
// request"), and T's `TypeIdentity()` names the interface and its library. Such an object answers
// GetTypeInfoCount 1 and hands out an ITypeInfo made from the same rows it is called through.
//
// Clients call InvokeByName, which looks the name up and invokes it. A failed call whose server
// set error information comes back as DISP_E_EXCEPTION with the source and description in the
// ExcepInfo, and the member's own HRESULT in its scode.
#pragma once

#include <cstdint>
#include <memory>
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

class ITypeInfo;                // type_info.h
struct LibraryDescription;      // type_info.h
struct TypeDescription;         // type_info.h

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
  // For type information: the parameters in IDL form, a result last as "[out, retval]". A
  // leading "propget " or "propput " makes a row that also serves DISPATCH_METHOD a property;
  // otherwise a row serving DISPATCH_METHOD is a method and one serving only a get or a put is
  // that property. Null: the row takes no parameter and gives no result.
  const char* signature = nullptr;
  // The member's help string; null: "method X" or "property X".
  const char* doc = nullptr;
};

// What names a described interface (DispatchImpl's T::TypeIdentity()).
struct InterfaceIdentity {
  Guid iid{};
  std::string name;  // "IMsgSetRequest"; its documentation string is name + " Interface"
  std::shared_ptr<const LibraryDescription> library;
  // The type a signature's word ENUM stands for, where the interface's values are of an
  // enumeration chosen per object.
  std::string enum_type;
  // The enumerations (or their aliases) a signature may name as a parameter's type.
  std::vector<std::string> enums = {};
  std::string doc = {};                // empty: name + " Interface"
  std::string base = "IDispatch";      // the interface it derives from
  Guid base_iid = IID_IDispatch;
  bool dual = true;                    // false: a dispinterface
};

// One row as type information reads it.
struct DispRowView {
  const char* name;
  DISPID id;
  std::uint16_t flags;
  const char* signature;
  const char* doc = nullptr;
};

// T's dispatch table as type information reads it.
template <class T>
std::vector<DispRowView> DispRowsOf(std::span<const DispMember<T>> table) {
  std::vector<DispRowView> rows;
  for (const DispMember<T>& m : table) rows.push_back({m.name, m.id, m.flags, m.signature, m.doc});
  return rows;
}

// The description of an interface served by `rows` (what its ITypeInfo lists); empty when a
// row's signature does not read.
std::shared_ptr<const TypeDescription> DescribeInterface(const InterfaceIdentity& identity,
                                                         std::span<const DispRowView> rows);

namespace dispatch_internal {
bool NameEquals(std::u16string_view a, std::string_view b);
HRESULT FillException(HRESULT hr, ExcepInfo* excep);

// GetIDsOfNames: the first name is the member, whose id `find` (name -> DISPID) gives; further
// names are parameters, which are not known by name. DISP_E_UNKNOWNNAME, with DISPID_UNKNOWN in
// the unknown places, when a name is not known.
template <class Find>
HRESULT IdsOfNamesBy(std::span<const std::u16string> names, DISPID* ids, Find find) {
  if (ids == nullptr || names.empty()) return E_INVALIDARG;
  ids[0] = find(std::u16string_view(names[0]));
  HRESULT hr = ids[0] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
  for (std::size_t i = 1; i < names.size(); ++i) {
    ids[i] = DISPID_UNKNOWN;
    hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// The same over rows that each have a `name` and an `id`, names compared without case; the
// first row of a name gives its id.
template <class Rows>
HRESULT IdsOfNames(const Rows& rows, std::span<const std::u16string> names, DISPID* ids) {
  return IdsOfNamesBy(names, ids, [&](std::u16string_view name) {
    for (const auto& row : rows) {
      if (NameEquals(name, row.name)) return static_cast<DISPID>(row.id);
    }
    return DISPID_UNKNOWN;
  });
}

// The ITypeInfo of an interface described by `rows` (type_info.cpp); E_UNEXPECTED when a
// row's signature does not read.
HRESULT TypeInfoOf(const InterfaceIdentity& identity, std::span<const DispRowView> rows,
                   ITypeInfo** info);
}  // namespace dispatch_internal

// IDispatch from T's table: `static std::span<const DispMember<T>> DispTable()`.
// Iface is IDispatch or a dual interface derived from it.
template <class T, class Iface = IDispatch>
class DispatchImpl : public Iface {
 public:
  HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    if (count == nullptr) return E_POINTER;
    *count = Described() ? 1 : 0;
    return S_OK;
  }

  HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t lcid, ITypeInfo** info) override {
    if constexpr (Described()) {
      if (info == nullptr) return E_POINTER;
      *info = nullptr;
      if (index != 0) return DISP_E_BADINDEX;
      const std::vector<DispRowView> rows = DispRowsOf<T>(T::DispTable());
      return dispatch_internal::TypeInfoOf(static_cast<T&>(*this).TypeIdentity(), rows, info);
    } else {
      return Iface::GetTypeInfo(index, lcid, info);
    }
  }

  HRESULT GetIDsOfNames(const Guid&, std::span<const std::u16string> names, std::uint32_t,
                        DISPID* ids) override {
    return dispatch_internal::IdsOfNames(T::DispTable(), names, ids);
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

 private:
  static constexpr bool Described() {
    return requires(T& t) { t.TypeIdentity(); };
  }
};

// Looks `name` up and invokes it with `args` in the caller's order. A put passes the value as
// the last argument.
HRESULT InvokeByName(IDispatch* object, std::string_view name, std::uint16_t flags,
                     std::vector<Variant> args, Variant* result, ExcepInfo* excep = nullptr);

}  // namespace platform::com
