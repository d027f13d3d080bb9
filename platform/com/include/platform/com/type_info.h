// Type information: how a client lists an automation object's members without calling them.
// IDispatch::GetTypeInfo gives an ITypeInfo describing the object's interface (its id and name,
// each member's dispatch id, name, kind, parameter names, directions and types, result type and
// documentation string), and ITypeInfo::GetContainingTypeLib the library it belongs to: its id,
// name, version, locale and help string, and every type it holds (interfaces and
// dispinterfaces, enumerations with their values, records with their fields' offsets, sizes and
// types, aliases, and coclasses with their interfaces and which is default or source), each
// again as an ITypeInfo, so a client can walk the whole library as a script host does.
//
// A server holds its descriptions as plain data (TypeDescription, LibraryDescription) and hands
// them out through MakeTypeInfo / MakeTypeLib; an interface's description is read from the same
// dispatch rows that serve its calls (dispatch.h, DescribeInterface). Nothing is read from or
// written to a type-library file; RegisterTypeLib (class_registry.h) writes the library's keys.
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
inline constexpr std::uint16_t PARAMFLAG_FOPT = 0x10;  // the caller may leave it out

// The type of a record field that is itself a record (its name in the field's type_name).
inline constexpr VARTYPE VT_USERDEFINED = 29;

// What kind of type a description is (the values of TYPEKIND).
enum TypeKind : std::uint16_t {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
};

// How a coclass holds an interface.
inline constexpr std::int32_t IMPLTYPEFLAG_FDEFAULT = 1;
inline constexpr std::int32_t IMPLTYPEFLAG_FSOURCE = 2;

// One parameter. `type_name` names the interface of a VT_DISPATCH parameter ("IKJStringType") or
// the enumeration of an enumerated one; `idl_type` is the type as declared ("VARIANT*",
// "enSIDataEnum", "long*"), so a pointer parameter is told from a value one.
struct ParamDescription {
  std::string name;
  VARTYPE type = VT_EMPTY;
  std::uint16_t flags = PARAMFLAG_FIN;
  std::string type_name;
  std::string idl_type = {};
};

// One member of a dispatch interface: a method, or a property's get or put.
struct FuncDescription {
  DISPID id = 0;
  std::string name;
  std::uint16_t invoke_kind = DISPATCH_METHOD;  // DISPATCH_METHOD, _PROPERTYGET or _PROPERTYPUT
  std::vector<ParamDescription> params;         // a property get's value is its retval
  std::string doc;
};

// One value of an enumeration, or one field of a record. A field of `count` elements (a char
// array) has that count, else 1; `type_name` names the record of a field that is one.
struct VarDescription {
  std::string name;
  std::int32_t value = 0;     // an enumeration's value
  std::uint32_t offset = 0;   // a record field's byte offset
  std::uint32_t size = 0;     // a record field's size in bytes
  VARTYPE type = VT_I4;
  std::uint32_t count = 1;
  std::string type_name = {};
};

// An interface a type refers to: the one an interface derives from, or one a coclass holds.
struct ImplTypeDescription {
  std::string name;
  Guid iid{};
  std::int32_t flags = 0;  // IMPLTYPEFLAG_*
};

struct TypeDescription {
  Guid iid{};        // the interface id, or a coclass's class id; none for enumerations
  std::string name;  // "ICustomerRet"
  std::string doc;   // "ICustomerRet Interface"
  bool dual = true;
  std::vector<FuncDescription> funcs;  // every member a client reaches, inherited ones included
  TypeKind kind = TKIND_DISPATCH;
  std::vector<VarDescription> vars = {};
  std::vector<ImplTypeDescription> impl_types = {};  // an interface's base; a coclass's interfaces
  std::uint32_t size = 0;                       // a record's size in bytes
  std::uint16_t alignment = 0;                  // a record's alignment
  std::string alias_of = {};                    // the type an alias names
};

struct LibraryDescription {
  Guid libid{};
  std::string name;
  std::string doc;
  std::uint16_t major = 1;
  std::uint16_t minor = 0;
  std::uint32_t lcid = 0;
  std::vector<std::shared_ptr<const TypeDescription>> types = {};
};

// What GetTypeAttr gives: the type's id, kind and counts, whether dual, a record's size and
// alignment, an alias's target.
struct TypeAttr {
  Guid iid{};
  std::uint32_t func_count = 0;
  bool dual = false;
  TypeKind kind = TKIND_DISPATCH;
  std::uint32_t var_count = 0;
  std::uint32_t impl_count = 0;
  std::uint32_t size = 0;
  std::uint16_t alignment = 0;
  std::string alias_of = {};
};

struct LibAttr {
  Guid libid{};
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint32_t lcid = 0;
};

class ITypeInfo;

class ITypeLib : public IUnknown {
 public:
  static constexpr Guid kIid = IID_ITypeLib;
  virtual HRESULT GetLibAttr(LibAttr* attr) = 0;
  // MEMBERID_NIL: the library's name and documentation string; 0 to count - 1: a type's.
  virtual HRESULT GetDocumentation(std::int32_t index, Bstr* name, Bstr* doc) = 0;
  // The types the library holds, in its order; TYPE_E_ELEMENTNOTFOUND past the end.
  virtual std::uint32_t GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(std::uint32_t index, ITypeInfo** info) = 0;
  virtual HRESULT GetTypeInfoType(std::uint32_t index, TypeKind* kind) = 0;
  // By interface or class id.
  virtual HRESULT GetTypeInfoOfGuid(const Guid& guid, ITypeInfo** info) = 0;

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
  // `index` is the type's place in its library (0 for a type the library does not list).
  virtual HRESULT GetContainingTypeLib(ITypeLib** lib, std::uint32_t* index) = 0;
  // Value or field `index` (0 to var_count - 1).
  virtual HRESULT GetVarDesc(std::uint32_t index, VarDescription* desc) = 0;
  // Referred interface `index` (0 to impl_count - 1), and its own description when the library
  // holds it (TYPE_E_ELEMENTNOTFOUND for IDispatch and other types from elsewhere).
  virtual HRESULT GetImplType(std::uint32_t index, ImplTypeDescription* desc) = 0;
  virtual HRESULT GetImplTypeInfo(std::uint32_t index, ITypeInfo** info) = 0;

 protected:
  ~ITypeInfo() = default;
};

inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHresult(0x8002802B);

// A new ITypeInfo over `type`, contained in `library`; empty when out of memory.
ComPtr<ITypeInfo> MakeTypeInfo(std::shared_ptr<const LibraryDescription> library,
                               std::shared_ptr<const TypeDescription> type);
// A new ITypeLib over `library`; empty when out of memory.
ComPtr<ITypeLib> MakeTypeLib(std::shared_ptr<const LibraryDescription> library);

// ---- Building descriptions ----

struct EnumRow {
  const char* name;
  std::int32_t value;
};
// A record's field: `type` of each element, `count` elements (1 unless an array).
struct FieldRow {
  const char* name;
  std::uint32_t offset;
  std::uint32_t size;
  VARTYPE type;
  std::uint32_t count = 1;
  const char* type_name = "";
};

std::shared_ptr<const TypeDescription> DescribeEnum(std::string name, std::span<const EnumRow> rows,
                                                    std::string doc = {});
std::shared_ptr<const TypeDescription> DescribeRecord(std::string name, std::uint32_t size,
                                                      std::uint16_t alignment,
                                                      std::span<const FieldRow> fields);
std::shared_ptr<const TypeDescription> DescribeAlias(std::string name, std::string alias_of);
// A coclass: its class id, name, help string and the interfaces it holds, in order.
std::shared_ptr<const TypeDescription> DescribeCoclass(const Guid& clsid, std::string name,
                                                       std::string doc,
                                                       std::vector<ImplTypeDescription> interfaces);

}  // namespace platform::com
