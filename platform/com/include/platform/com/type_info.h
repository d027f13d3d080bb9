// Type information: how a client lists an automation object's members without calling them.
// IDispatch::GetTypeInfo gives an ITypeInfo describing the object's interface (its id and name,
// each member's dispatch id, name, kind, parameter names and types, result type and
// documentation string), and ITypeInfo::GetContainingTypeLib the library it belongs to (id,
// name, version). A server holds its descriptions as plain data (TypeDescription,
// LibraryDescription) and hands them out through MakeTypeInfo; nothing is read from or written
// to a type-library file.
//
// Thread safety: the objects only read their descriptions, which never change once made.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace platform::com {

inline constexpr Guid IID_ITypeInfo = MakeGuid("{00020401-0000-0000-C000-000000000046}");
inline constexpr Guid IID_ITypeLib = MakeGuid("{00020402-0000-0000-C000-000000000046}");
// The dispatch id that stands for the type itself in GetDocumentation, and for the library in
// ITypeLib::GetDocumentation.
inline constexpr DISPID MEMBERID_NIL = -1;

inline constexpr std::uint16_t PARAMFLAG_FIN = 1;
inline constexpr std::uint16_t PARAMFLAG_FOUT = 2;
inline constexpr std::uint16_t PARAMFLAG_FRETVAL = 8;

// One parameter. `type_name` names the interface of a VT_DISPATCH parameter ("IKJStringType").
struct ParamDescription {
  std::string name;
  VARTYPE type = VT_EMPTY;
  std::uint16_t flags = PARAMFLAG_FIN;
  std::string type_name;
};

// One member of a dispatch interface: a method, or a property's get or put.
struct FuncDescription {
  DISPID id = 0;
  std::string name;
  std::uint16_t invoke_kind = DISPATCH_METHOD;  // DISPATCH_METHOD, _PROPERTYGET or _PROPERTYPUT
  std::vector<ParamDescription> params;         // a property get's value is its retval
  std::string doc;
};

struct TypeDescription {
  Guid iid{};
  std::string name;  // "ICustomerRet"
  std::string doc;   // "ICustomerRet Interface"
  bool dual = true;
  std::vector<FuncDescription> funcs;
};

struct LibraryDescription {
  Guid libid{};
  std::string name;
  std::string doc;
  std::uint16_t major = 1;
  std::uint16_t minor = 0;
};

// What GetTypeAttr gives: the interface id, how many members, whether dual.
struct TypeAttr {
  Guid iid{};
  std::uint32_t func_count = 0;
  bool dual = false;
};

struct LibAttr {
  Guid libid{};
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
};

class ITypeLib : public IUnknown {
 public:
  static constexpr Guid kIid = IID_ITypeLib;
  virtual HRESULT GetLibAttr(LibAttr* attr) = 0;
  // MEMBERID_NIL: the library's name and documentation string.
  virtual HRESULT GetDocumentation(std::int32_t index, Bstr* name, Bstr* doc) = 0;

 protected:
  ~ITypeLib() = default;
};

class ITypeInfo : public IUnknown {
 public:
  static constexpr Guid kIid = IID_ITypeInfo;
  virtual HRESULT GetTypeAttr(TypeAttr* attr) = 0;
  // Member `index` (0 to func_count - 1); TYPE_E_ELEMENTNOTFOUND past the end.
  virtual HRESULT GetFuncDesc(std::uint32_t index, FuncDescription* desc) = 0;
  // The member's name, then its parameters' names.
  virtual HRESULT GetNames(DISPID id, std::vector<Bstr>* names) = 0;
  // MEMBERID_NIL: the type's name and documentation string.
  virtual HRESULT GetDocumentation(DISPID id, Bstr* name, Bstr* doc) = 0;
  // Names compare without case, as IDispatch::GetIDsOfNames.
  virtual HRESULT GetIDsOfNames(std::span<const std::u16string> names, DISPID* ids) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** lib, std::uint32_t* index) = 0;

 protected:
  ~ITypeInfo() = default;
};

inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHresult(0x8002802B);

// A new ITypeInfo over `type`, contained in `library`; empty when out of memory.
ComPtr<ITypeInfo> MakeTypeInfo(std::shared_ptr<const LibraryDescription> library,
                               std::shared_ptr<const TypeDescription> type);

}  // namespace platform::com
