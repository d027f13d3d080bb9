/*
 * Builds type descriptions from tables and serves them through ITypeLib and ITypeInfo. An
 * interface starts as rows whose signature text is parsed by ReadRow, ReadParam and TypeOfWord;
 * enumerations, records, aliases and coclasses are filled directly from their arguments. Finished
 * descriptions are held through shared pointers to const, so the COM objects made over them share
 * the data and only read it. A library leads to its types and a type back to its library, with a
 * new object made for each such request. Out pointers for interfaces are cleared first, so a
 * failed call leaves null in them.
 */
#include "platform/com/type_info.h"

#include <optional>
#include <string_view>
#include <utility>

namespace platform::com {

namespace {

// A view over a shared LibraryDescription, which it keeps alive. The library must not be null,
// because the methods use it unchecked.
class TypeLib : public ITypeLib {
 public:
  explicit TypeLib(std::shared_ptr<const LibraryDescription> library)
      : library_(std::move(library)) {}
  void* FindInterface(const Guid& iid) {
    return iid == IID_IUnknown || iid == IID_ITypeLib ? static_cast<ITypeLib*>(this) : nullptr;
  }
  HRESULT GetLibAttr(LibAttr* attr) override {
    if (attr == nullptr) return E_POINTER;
    *attr = {library_->libid, library_->major, library_->minor, library_->lcid};
    return S_OK;
  }
  HRESULT GetDocumentation(std::int32_t index, Bstr* name, Bstr* doc) override {
    // MEMBERID_NIL asks for the library's own texts. It is a negative value, so it has to be
    // tested before the range check below. Either out pointer may be null when the caller wants
    // only one text.
    if (index == MEMBERID_NIL) {
      if (name != nullptr) *name = Bstr::FromUtf8(library_->name);
      if (doc != nullptr) *doc = Bstr::FromUtf8(library_->doc);
      return S_OK;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= library_->types.size()) {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    const TypeDescription& t = *library_->types[static_cast<std::size_t>(index)];
    if (name != nullptr) *name = Bstr::FromUtf8(t.name);
    if (doc != nullptr) *doc = Bstr::FromUtf8(t.doc);
    return S_OK;
  }
  std::uint32_t GetTypeInfoCount() override {
    return static_cast<std::uint32_t>(library_->types.size());
  }
  HRESULT GetTypeInfo(std::uint32_t index, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index >= library_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    // The type info receives the library as well, so it can look up related types and outlive this
    // object.
    ComPtr<ITypeInfo> made = MakeTypeInfo(library_, library_->types[index]);
    if (!made) return E_OUTOFMEMORY;
    *info = made.Detach();
    return S_OK;
  }
  HRESULT GetTypeInfoType(std::uint32_t index, TypeKind* kind) override {
    if (kind == nullptr) return E_POINTER;
    if (index >= library_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = library_->types[index]->kind;
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(const Guid& guid, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    for (std::uint32_t i = 0; i < library_->types.size(); ++i) {
      const TypeDescription& t = *library_->types[i];
      // A default Guid never matches, so types that carry no identifier cannot be found by it. The
      // first match wins, and GetTypeInfo makes the object.
      if (t.iid == guid && guid != Guid{}) return GetTypeInfo(i, info);
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

 protected:
  ~TypeLib() = default;

 private:
  std::shared_ptr<const LibraryDescription> library_;
};

// A view over one TypeDescription. type_ must not be null, but library_ may be: then the calls
// that lead to other types or to the library give TYPE_E_ELEMENTNOTFOUND, and the rest still work.
class TypeInfo : public ITypeInfo {
 public:
  TypeInfo(std::shared_ptr<const LibraryDescription> library,
           std::shared_ptr<const TypeDescription> type)
      : library_(std::move(library)), type_(std::move(type)) {}
  void* FindInterface(const Guid& iid) {
    return iid == IID_IUnknown || iid == IID_ITypeInfo ? static_cast<ITypeInfo*>(this) : nullptr;
  }
  HRESULT GetTypeAttr(TypeAttr* attr) override {
    if (attr == nullptr) return E_POINTER;
    attr->iid = type_->iid;
    attr->func_count = static_cast<std::uint32_t>(type_->funcs.size());
    attr->dual = type_->dual;
    attr->kind = type_->kind;
    attr->var_count = static_cast<std::uint32_t>(type_->vars.size());
    attr->impl_count = static_cast<std::uint32_t>(type_->impl_types.size());
    attr->size = type_->size;
    attr->alignment = type_->alignment;
    attr->alias_of = type_->alias_of;
    return S_OK;
  }
  HRESULT GetVarDesc(std::uint32_t index, VarDescription* desc) override {
    if (desc == nullptr) return E_POINTER;
    if (index >= type_->vars.size()) return TYPE_E_ELEMENTNOTFOUND;
    *desc = type_->vars[index];
    return S_OK;
  }
  HRESULT GetImplType(std::uint32_t index, ImplTypeDescription* desc) override {
    if (desc == nullptr) return E_POINTER;
    if (index >= type_->impl_types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *desc = type_->impl_types[index];
    return S_OK;
  }
  // Looks the listed type up by identifier in the same library. A base that the library does not
  // describe gives TYPE_E_ELEMENTNOTFOUND here, although GetImplType still returns its entry.
  HRESULT GetImplTypeInfo(std::uint32_t index, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index >= type_->impl_types.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Guid& iid = type_->impl_types[index].iid;
    if (!library_) return TYPE_E_ELEMENTNOTFOUND;
    for (const auto& t : library_->types) {
      // A coclass keeps its class identifier in the same iid field, so the kind is tested too.
      if (t->iid == iid && t->kind != TKIND_COCLASS) {
        ComPtr<ITypeInfo> made = MakeTypeInfo(library_, t);
        if (!made) return E_OUTOFMEMORY;
        *info = made.Detach();
        return S_OK;
      }
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetFuncDesc(std::uint32_t index, FuncDescription* desc) override {
    if (desc == nullptr) return E_POINTER;
    if (index >= type_->funcs.size()) return TYPE_E_ELEMENTNOTFOUND;
    *desc = type_->funcs[index];
    return S_OK;
  }
  HRESULT GetNames(DISPID id, std::vector<Bstr>* names) override {
    if (names == nullptr) return E_POINTER;
    const FuncDescription* f = Find(id);
    if (f == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    // Cleared only after the id is found, so an unknown id leaves the caller's list as it was.
    names->clear();
    names->push_back(Bstr::FromUtf8(f->name));
    for (const ParamDescription& p : f->params) {
      // The retval parameter is the call's result and not an argument, so it gets no name. A
      // method with "[in] BSTR appID, [out, retval] IRequest** request" yields its own name and
      // "appID".
      if ((p.flags & PARAMFLAG_FRETVAL) == 0) names->push_back(Bstr::FromUtf8(p.name));
    }
    return S_OK;
  }
  HRESULT GetDocumentation(DISPID id, Bstr* name, Bstr* doc) override {
    if (id == MEMBERID_NIL) {
      if (name != nullptr) *name = Bstr::FromUtf8(type_->name);
      if (doc != nullptr) *doc = Bstr::FromUtf8(type_->doc);
      return S_OK;
    }
    const FuncDescription* f = Find(id);
    if (f == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    if (name != nullptr) *name = Bstr::FromUtf8(f->name);
    if (doc != nullptr) *doc = Bstr::FromUtf8(f->doc);
    return S_OK;
  }
  HRESULT GetIDsOfNames(std::span<const std::u16string> names, DISPID* ids) override {
    return dispatch_internal::IdsOfNames(type_->funcs, names, ids);
  }
  HRESULT GetContainingTypeLib(ITypeLib** lib, std::uint32_t* index) override {
    if (lib == nullptr) return E_POINTER;
    *lib = nullptr;
    if (!library_) return TYPE_E_ELEMENTNOTFOUND;
    // This is a new object over the same description, so comparing library pointers does not tell
    // whether two types share a library.
    ComPtr<ITypeLib> made = MakeTypeLib(library_);
    if (!made) return E_OUTOFMEMORY;
    *lib = made.Detach();
    if (index != nullptr) {
      *index = 0;
      for (std::uint32_t i = 0; i < library_->types.size(); ++i) {
        const TypeDescription& t = *library_->types[i];
        // Compared by name and kind, not by address: TypeInfoOf describes its interface afresh, so
        // type_ need not be the object in the library's list.
        if (t.name == type_->name && t.kind == type_->kind) *index = i;
      }
    }
    return S_OK;
  }

 protected:
  ~TypeInfo() = default;

 private:
  // A property's get comes before its put; a member is named by its get or method.
  const FuncDescription* Find(DISPID id) const {
    // The result points into type_ and is valid only while that description lives.
    for (const FuncDescription& f : type_->funcs) {
      if (f.id == id) return &f;
    }
    return nullptr;
  }

  std::shared_ptr<const LibraryDescription> library_;
  std::shared_ptr<const TypeDescription> type_;
};

// ---- reading a row's signature ----

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The automation type of an IDL type word; an interface or enumeration also gives its name.
std::optional<ParamDescription> TypeOfWord(std::string_view word, const InterfaceIdentity& identity) {
  ParamDescription p;
  // Pointers are dropped for the classification below but stay in idl_type: "BSTR*" gives VT_BSTR
  // with idl_type "BSTR*". The tests run from the specific to the general, so their order matters.
  p.idl_type = word;
  while (!word.empty() && word.back() == '*') word.remove_suffix(1);
  for (const std::string& e : identity.enums) {
    if (word == e) {
      p.type = VT_I4;
      p.type_name = word;
      return p;
    }
  }
  // Has to precede the general rule for I, which would make it VT_DISPATCH.
  if (word == "IUnknown") {
    p.type = VT_UNKNOWN;
    p.type_name = word;
    return p;
  }
  struct Basic {
    std::string_view word;
    VARTYPE type;
  };
  static constexpr Basic kBasic[] = {
      {"BSTR", VT_BSTR},         {"short", VT_I2},          {"long", VT_I4},
      {"float", VT_R4},          {"double", VT_R8},         {"DATE", VT_DATE},
      {"VARIANT_BOOL", VT_BOOL}, {"VARIANT", VT_VARIANT},   {"SAFEARRAY(BSTR)", VT_ARRAY | VT_BSTR},
  };
  for (const Basic& b : kBasic) {
    if (word == b.word) {
      p.type = b.type;
      return p;
    }
  }
  // ENUM stands for the interface's own enumeration. It has to precede the EN rule, which would
  // accept it and keep "ENUM" as the type name.
  if (word == "ENUM") {
    if (identity.enum_type.empty()) return std::nullopt;
    p.type = VT_I4;
    p.type_name = identity.enum_type;
    // As declared: the enumeration's name with the word's pointers ("ENTenderType*").
    p.idl_type = identity.enum_type + p.idl_type.substr(word.size());
    return p;
  }
  // The prefix is enough here; such a name need not be listed in identity.enums.
  if (word.size() > 2 && word.starts_with("EN")) {
    p.type = VT_I4;
    p.type_name = word;
    return p;
  }
  if (word.size() > 1 && word.front() == 'I') {
    p.type = VT_DISPATCH;
    p.type_name = word;
    return p;
  }
  return std::nullopt;
}

// "[in] BSTR appID" or "[out, retval] IRequest** request".
std::optional<ParamDescription> ReadParam(std::string_view text, const InterfaceIdentity& identity) {
  text = Trim(text);
  if (!text.starts_with('[')) return std::nullopt;
  const std::size_t close = text.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::uint16_t flags = 0;
  std::string_view attrs = text.substr(1, close - 1);
  while (!attrs.empty()) {
    const std::size_t comma = attrs.find(',');
    // Without a further comma, find gives npos and substr takes the whole remainder.
    const std::string_view attr = Trim(attrs.substr(0, comma));
    if (attr == "in") {
      flags |= PARAMFLAG_FIN;
    } else if (attr == "out") {
      flags |= PARAMFLAG_FOUT;
    } else if (attr == "retval") {
      flags |= PARAMFLAG_FRETVAL;
    } else if (attr == "optional") {
      flags |= PARAMFLAG_FOPT;
    } else {
      // An unknown attribute rejects the parameter, and with it the row, instead of being dropped
      // silently.
      return std::nullopt;
    }
    attrs = comma == std::string_view::npos ? std::string_view() : attrs.substr(comma + 1);
  }
  const std::string_view rest = Trim(text.substr(close + 1));
  // Both an attribute and a type are required, so "[] long x" and "[in]" are refused.
  if (flags == 0 || rest.empty()) return std::nullopt;
  // "[in] long" is an unnamed parameter (a property put's value may be declared so).
  const std::size_t space = rest.rfind(' ');
  // The last blank separates type from name: "IRequest** request" splits into "IRequest**" and
  // "request". An unnamed parameter therefore needs a type of a single word.
  const std::string_view name = space == std::string_view::npos ? std::string_view() : Trim(rest.substr(space + 1));
  auto p = TypeOfWord(space == std::string_view::npos ? rest : Trim(rest.substr(0, space)), identity);
  if (!p) return std::nullopt;
  p->name = name;
  p->flags = flags;
  return p;
}

// A row as a member description; nothing when its signature does not read.
std::optional<FuncDescription> ReadRow(const DispRowView& row, const InterfaceIdentity& identity) {
  FuncDescription f;
  f.id = row.id;
  f.name = row.name;
  // A null signature reads like an empty one: no parameters, and the kind comes from the flags.
  std::string_view sig = row.signature != nullptr ? row.signature : "";
  // A prefix in the text takes precedence over the row's flags. Each prefix is eight characters
  // long, counting its blank.
  if (sig.starts_with("propget ")) {
    f.invoke_kind = DISPATCH_PROPERTYGET;
    sig.remove_prefix(8);
  } else if (sig.starts_with("propput ")) {
    f.invoke_kind = DISPATCH_PROPERTYPUT;
    sig.remove_prefix(8);
  } else if (row.flags & DISPATCH_METHOD) {
    f.invoke_kind = DISPATCH_METHOD;
  } else {
    // With several flags set and no prefix, method wins over get, and get over put.
    f.invoke_kind = row.flags & DISPATCH_PROPERTYGET ? DISPATCH_PROPERTYGET : DISPATCH_PROPERTYPUT;
  }
  f.doc = row.doc != nullptr ? std::string(row.doc)
                             : (f.invoke_kind == DISPATCH_METHOD ? "method " : "property ") + f.name;
  while (!Trim(sig).empty()) {
    // "[in] BSTR a, [out, retval] long* b" is cut after a, not inside the brackets. The separator
    // must be exactly comma, blank, bracket; with "a,[in]" the text stays whole and the row is
    // refused.
    const std::size_t comma = sig.find(", [");  // attribute lists hold commas too
    auto p = ReadParam(sig.substr(0, comma), identity);
    if (!p) return std::nullopt;
    f.params.push_back(std::move(*p));
    sig = comma == std::string_view::npos ? std::string_view() : sig.substr(comma + 1);
  }
  return f;
}

}  // namespace

// Works all or nothing: one row that does not read discards the whole description and returns
// null, so clients never see an interface with members left out.
std::shared_ptr<const TypeDescription> DescribeInterface(const InterfaceIdentity& identity,
                                                         std::span<const DispRowView> rows) {
  auto type = std::make_shared<TypeDescription>();
  type->iid = identity.iid;
  type->name = identity.name;
  type->doc = identity.doc.empty() ? identity.name + " Interface" : identity.doc;
  type->dual = identity.dual;
  type->kind = TKIND_DISPATCH;
  // The base is the one entry, so GetImplType(0) describes it.
  type->impl_types.push_back({identity.base, identity.base_iid, 0});
  for (const DispRowView& row : rows) {
    auto f = ReadRow(row, identity);
    if (!f) return nullptr;
    type->funcs.push_back(std::move(*f));
  }
  return type;
}

namespace dispatch_internal {

// Parses the rows anew on each call. E_UNEXPECTED means the table itself does not read; a null
// identity.library is accepted and only limits what the type info can look up.
HRESULT TypeInfoOf(const InterfaceIdentity& identity, std::span<const DispRowView> rows,
                   ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  std::shared_ptr<const TypeDescription> type = DescribeInterface(identity, rows);
  if (!type) return E_UNEXPECTED;
  ComPtr<ITypeInfo> made = MakeTypeInfo(identity.library, std::move(type));
  if (!made) return E_OUTOFMEMORY;
  *info = made.Detach();
  return S_OK;
}

}  // namespace dispatch_internal

// The result is empty when no object could be made; the callers here turn that into E_OUTOFMEMORY.
ComPtr<ITypeInfo> MakeTypeInfo(std::shared_ptr<const LibraryDescription> library,
                               std::shared_ptr<const TypeDescription> type) {
  auto made = ComObject<TypeInfo>::Create(std::move(library), std::move(type));
  return ComPtr<ITypeInfo>(made.get());
}

ComPtr<ITypeLib> MakeTypeLib(std::shared_ptr<const LibraryDescription> library) {
  auto made = ComObject<TypeLib>::Create(std::move(library));
  return ComPtr<ITypeLib>(made.get());
}

std::shared_ptr<const TypeDescription> DescribeEnum(std::string name, std::span<const EnumRow> rows,
                                                    std::string doc) {
  auto type = std::make_shared<TypeDescription>();
  type->name = std::move(name);
  type->doc = std::move(doc);
  type->dual = false;
  type->kind = TKIND_ENUM;
  for (const EnumRow& r : rows) {
    VarDescription v;
    v.name = r.name;
    v.value = r.value;
    // Four bytes, in line with the VT_I4 that TypeOfWord gives to enumeration parameters.
    v.size = 4;
    type->vars.push_back(std::move(v));
  }
  return type;
}

// Size, alignment and offsets are stored as given. The caller must supply the real layout, since
// nothing is computed from the fields.
std::shared_ptr<const TypeDescription> DescribeRecord(std::string name, std::uint32_t size,
                                                      std::uint16_t alignment,
                                                      std::span<const FieldRow> fields) {
  auto type = std::make_shared<TypeDescription>();
  type->name = std::move(name);
  type->dual = false;
  type->kind = TKIND_RECORD;
  type->size = size;
  type->alignment = alignment;
  for (const FieldRow& f : fields) {
    VarDescription v;
    v.name = f.name;
    v.offset = f.offset;
    v.size = f.size;
    v.type = f.type;
    v.count = f.count;
    // A string cannot be assigned from a null pointer, so a field without a named type gets empty
    // text.
    v.type_name = f.type_name != nullptr ? f.type_name : "";
    type->vars.push_back(std::move(v));
  }
  return type;
}

std::shared_ptr<const TypeDescription> DescribeAlias(std::string name, std::string alias_of) {
  auto type = std::make_shared<TypeDescription>();
  type->name = std::move(name);
  type->dual = false;
  type->kind = TKIND_ALIAS;
  // Stored as text only; the aliased type is not looked up, so it need not exist yet.
  type->alias_of = std::move(alias_of);
  return type;
}

// The class identifier goes into iid, which lets TypeLib::GetTypeInfoOfGuid find coclasses as well
// as interfaces.
std::shared_ptr<const TypeDescription> DescribeCoclass(const Guid& clsid, std::string name,
                                                       std::string doc,
                                                       std::vector<ImplTypeDescription> interfaces) {
  auto type = std::make_shared<TypeDescription>();
  type->iid = clsid;
  type->name = std::move(name);
  type->doc = std::move(doc);
  type->dual = false;
  type->kind = TKIND_COCLASS;
  type->impl_types = std::move(interfaces);
  return type;
}

}  // namespace platform::com
