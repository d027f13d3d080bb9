// The automation face of the object tree, generated from the descriptors the engine reads: a
// node's members are its descriptor's rows (name = the tag's name, "List" appended for lists;
// dispatch id = 4 + the row's position), so no class of the request, filter or response
// families needs code of its own here. Values get their value class's members.
//
// One face per node at a time: a node asked for again while its face lives gets the same
// object (and so the same Type object, made on the first request and kept). Faces hold the set
// that owns the tree, and learn when the tree deletes their node (FaceEntry); apartment-threaded
// like the rest of the library.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "automation_support.h"
#include "platform/com/type_info.h"
#include "posfc/com/class_faces.h"
#include "posfc/core/core_base.h"
#include "posfc/core/request_kinds.h"
#include "posfc/core/tags.h"
#include "posfc/core/values.h"

namespace posfc::com {

namespace {

using pc::DISPID;
using pc::DispParams;
using pc::ExcepInfo;
using pc::IUnknown;

// The registered face of each tree object, by the object's address (apartment-threaded: one
// map per thread).
std::unordered_map<const void*, FaceEntry*>& Faces() {
  thread_local std::unordered_map<const void*, FaceEntry*> faces;
  return faces;
}

HRESULT MakeValueFace(const ComPtr<IUnknown>& owner, core::BasicPropertyType* value,
                      IBasicPropertyType** out);

// A member of the tree (value or node) as a dispatch result.
HRESULT MemberResult(const ComPtr<IUnknown>& owner, core::Member* member, Variant* r) {
  if (member == nullptr) {
    *r = Variant::Dispatch(ComPtr<IDispatch>());
    return S_OK;
  }
  if (auto* value = dynamic_cast<core::BasicPropertyType*>(member)) {
    IBasicPropertyType* face = nullptr;
    if (HRESULT hr = MakeValueFace(owner, value, &face); FAILED(hr)) return hr;
    *r = AsDispatch(face);
    return S_OK;
  }
  IKJBase* face = nullptr;
  if (HRESULT hr = MakeNodeFace(owner, dynamic_cast<core::ChildNode*>(member), &face); FAILED(hr)) {
    return hr;
  }
  *r = AsDispatch(face);
  return S_OK;
}

HRESULT Real(DispArgs& a, std::size_t i, double* out) {
  if (a[i].vt() == pc::VT_DATE || a[i].vt() == pc::VT_R8 || a[i].vt() == pc::VT_R4) {
    *out = a[i].real();
    return S_OK;
  }
  Variant v;
  if (HRESULT hr = a[i].ChangeType(pc::VT_R8, &v); FAILED(hr)) return hr;
  *out = v.real();
  return S_OK;
}

HRESULT NarrowArg(DispArgs& a, std::size_t i, std::string* out) {
  Bstr text;
  if (HRESULT hr = a.Text(i, &text); FAILED(hr)) return hr;
  *out = Narrow(text);
  return S_OK;
}

HRESULT TextResult(HRESULT hr, const std::string& text, Variant* r) {
  if (hr == S_OK) *r = Variant::Str(Wide(text));
  return hr;
}

Variant BoolResult(bool b) { return Variant::Bool(b); }

}  // namespace

// ---- nodes ----

namespace face_detail {

// The kind of node a face stands for, and the fixed members of the list kinds.
enum class NodeKind { kObject, kRecordList, kTextList, kGuidList, kEnumList };

struct ListMember {
  const char* name;
  DISPID id;
  std::uint16_t flags;
  std::uint16_t args;
};
constexpr ListMember kRecordListMembers[] = {
    {"GetAt", 4, kMethod, 1}, {"Count", 5, kGet | kMethod, 0}, {"Append", 6, kMethod, 0}};
constexpr ListMember kTextListMembers[] = {{"Add", 4, kMethod, 1},
                                           {"Count", 5, kGet | kMethod, 0},
                                           {"GetAt", 6, kMethod, 1},
                                           {"GetMaxLength", 7, kGet | kMethod, 0}};
constexpr ListMember kEnumListMembers[] = {
    {"Add", 4, kMethod, 1},         {"Count", 5, kGet | kMethod, 0},
    {"GetAt", 6, kMethod, 1},       {"AddAsString", 7, kMethod, 1},
    {"GetAtAsString", 8, kMethod, 1}};
constexpr DISPID kTypeId = 1;
constexpr DISPID kFirstChildId = 4;

// The generated vtable implementations, by class (RegisterClassFaces).
struct ClassFaceRegistry {
  std::mutex mutex;
  std::unordered_map<const core::ClassDesc*, std::unique_ptr<ClassVtbl> (*)(NodeFace&)> makers;
};
ClassFaceRegistry& ClassFaces() {
  static ClassFaceRegistry registry;
  return registry;
}

// A list's own interface over the list's dispatch members (ids as in the ListMember tables).
template <class I>
class ListInterface : public ClassVtblOf<I> {
 public:
  using ClassVtblOf<I>::ClassVtblOf;
  HRESULT get_Count(std::int32_t* count) override {
    if (count == nullptr) return E_POINTER;
    return CallInto(5, {}, [&](const Variant& r) { *count = static_cast<std::int32_t>(r.integer()); });
  }

 protected:
  HRESULT Call(DISPID id, std::vector<Variant> args) {
    Variant ignored;
    return face_internal::ListCall(this->face(), id, std::move(args), &ignored);
  }
  template <class F>
  HRESULT CallInto(DISPID id, std::vector<Variant> args, F take) {
    Variant result;
    HRESULT hr = face_internal::ListCall(this->face(), id, std::move(args), &result);
    if (hr == S_OK) take(result);
    return hr;
  }
};

// A list of enumeration values as its own interface (IENAssignToObjectList ...).
template <core::EnumId E>
class EnumListInterface final : public ListInterface<IENObjectList<E>> {
 public:
  using ListInterface<IENObjectList<E>>::ListInterface;
  HRESULT Add(std::int32_t value) override { return this->Call(4, {Variant::I4(value)}); }
  HRESULT GetAt(std::int32_t index, std::int32_t* value) override {
    if (value == nullptr) return E_POINTER;
    return this->CallInto(6, {Variant::I4(index)},
                          [&](const Variant& r) { *value = static_cast<std::int32_t>(r.integer()); });
  }
  HRESULT AddAsString(const Bstr& word) override { return this->Call(7, {Variant::Str(word)}); }
  HRESULT GetAtAsString(std::int32_t index, Bstr* word) override {
    if (word == nullptr) return E_POINTER;
    return this->CallInto(8, {Variant::I4(index)}, [&](const Variant& r) { *word = r.bstr(); });
  }
};

// The lists of texts and of GUIDs as their own interfaces (IBSTRList, IGUIDList).
template <class I>
class TextListInterface : public ListInterface<I> {
 public:
  using ListInterface<I>::ListInterface;
  HRESULT Add(const Bstr& value) override { return this->Call(4, {Variant::Str(value)}); }
  HRESULT GetAt(std::int32_t index, Bstr* value) override {
    if (value == nullptr) return E_POINTER;
    return this->CallInto(6, {Variant::I4(index)}, [&](const Variant& r) { *value = r.bstr(); });
  }
};
class BSTRListInterface final : public TextListInterface<IBSTRList> {
 public:
  using TextListInterface<IBSTRList>::TextListInterface;
  HRESULT GetMaxLength(Bstr* text) override {
    if (text == nullptr) return E_POINTER;
    return CallInto(7, {}, [&](const Variant& r) { *text = r.bstr(); });
  }
};
using GUIDListInterface = TextListInterface<IGUIDList>;

template <std::size_t I>
std::unique_ptr<ClassVtbl> MakeEnumListInterfaceOf(NodeFace& face) {
  if constexpr (core::kEnumTables[I].list_interface_id.empty()) {
    return nullptr;
  } else {
    return std::make_unique<EnumListInterface<static_cast<core::EnumId>(I)>>(face);
  }
}
template <std::size_t... I>
std::unique_ptr<ClassVtbl> MakeEnumListInterfaceAt(std::size_t table, NodeFace& face,
                                                   std::index_sequence<I...>) {
  using Maker = std::unique_ptr<ClassVtbl> (*)(NodeFace&);
  static constexpr Maker makers[] = {&MakeEnumListInterfaceOf<I>...};
  return makers[table](face);
}
std::unique_ptr<ClassVtbl> MakeEnumListInterface(core::EnumId table, NodeFace& face) {
  return MakeEnumListInterfaceAt(static_cast<std::size_t>(table), face,
                                 std::make_index_sequence<core::kEnumTables.size()>{});
}
Guid EnumListIid(core::EnumId table) {
  const std::string_view text = core::kEnumTables[static_cast<std::size_t>(table)].list_interface_id;
  return text.empty() ? Guid{} : *Guid::Parse(text);
}

// ---- type information, from the same descriptors as the members ----

// The interface a child of a row is handed out as.
std::string InterfaceOf(const core::ChildDesc& c) {
  using VT = core::ValueType;
  auto enum_name = [&] {
    return std::string(core::kEnumTables[static_cast<std::size_t>(c.enum_id)].name);
  };
  switch (c.type) {
    case VT::kNone: return "I" + std::string(c.child->element);
    case VT::kAmount: return "IKJAmountType";
    case VT::kPercent: return "IKJPercentType";
    case VT::kQuan: return "IKJQuanType";
    case VT::kFloat: return "IKJFloatType";
    case VT::kInt: return "IKJIntType";
    case VT::kString: return "IKJStringType";
    case VT::kID: return "IKJIDType";
    case VT::kGUID: return "IKJGUIDType";
    case VT::kUUID: return "IKJUUIDType";
    case VT::kBool: return "IKJBoolType";
    case VT::kDate: return "IKJDateType";
    case VT::kDateTime: return "IKJDateTimeType";
    case VT::kEnum: return "IKJEN" + enum_name() + "Type";
    case VT::kBSTRList: return "IBSTRList";
    case VT::kGUIDList: return "IGUIDList";
    case VT::kEnumList: return "IEN" + enum_name() + "List";
  }
  return "IDispatch";
}

// A parameter's type as declared: the interface or enumeration it names, else the automation
// type's word; a result is a pointer to it.
std::string IdlType(pc::VARTYPE type, const std::string& type_name, bool out) {
  std::string t = type == pc::VT_DISPATCH ? (type_name.empty() ? "IDispatch" : type_name) + "*"
                  : type == pc::VT_BSTR   ? "BSTR"
                  : type_name.empty()     ? "long"
                                          : type_name;
  return out ? t + "*" : t;
}

pc::FuncDescription Property(DISPID id, std::string name, pc::VARTYPE type,
                             std::string type_name = {}, bool required = false) {
  pc::FuncDescription f;
  f.id = id;
  f.doc = "property " + name + (required ? " [required]" : "");
  f.name = std::move(name);
  f.invoke_kind = kGet;
  std::string idl = IdlType(type, type_name, true);
  f.params.push_back({"pVal", type, pc::PARAMFLAG_FOUT | pc::PARAMFLAG_FRETVAL, std::move(type_name),
                      std::move(idl)});
  return f;
}

pc::FuncDescription Method(DISPID id, std::string name, std::vector<pc::ParamDescription> params) {
  pc::FuncDescription f;
  f.id = id;
  f.doc = "method " + name;
  f.name = std::move(name);
  f.invoke_kind = kMethod;
  f.params = std::move(params);
  return f;
}

pc::ParamDescription In(std::string name, pc::VARTYPE type) {
  return {std::move(name), type, pc::PARAMFLAG_FIN, {}, IdlType(type, {}, false)};
}
pc::ParamDescription Out(std::string name, pc::VARTYPE type, std::string type_name = {}) {
  std::string idl = IdlType(type, type_name, true);
  return {std::move(name), type, pc::PARAMFLAG_FOUT | pc::PARAMFLAG_FRETVAL, std::move(type_name),
          std::move(idl)};
}

// What a node face is, known without its node: the kind, the class descriptor (aggregates and
// record lists) or the enumeration (enumeration lists). Its members and description follow from
// this alone, so the library describes every class without making an object.
struct NodeShape {
  NodeKind kind;
  const core::ClassDesc* desc;
  core::EnumId enum_table;

  // The lists of texts and of GUIDs: object type, name and interface id (kjposfc2.h).
  struct ValueListType {
    std::int32_t object_type;
    const char* name;
    Guid iid;
  };
  static constexpr ValueListType kTextListType{101, "BSTRList", IBSTRList::kIid};
  static constexpr ValueListType kGuidListType{100, "GUIDList", IGUIDList::kIid};

  std::pair<std::int32_t, std::string> TypeOf() const {
    if (desc != nullptr) return {desc->object_type, std::string(desc->element)};
    switch (kind) {
      case NodeKind::kTextList: return {kTextListType.object_type, kTextListType.name};
      case NodeKind::kGuidList: return {kGuidListType.object_type, kGuidListType.name};
      default: break;
    }
    const core::EnumTable& table = core::kEnumTables[static_cast<std::size_t>(enum_table)];
    return {table.list_object_type, "EN" + std::string(table.name) + "List"};
  }

  pc::TypeDescription Describe() const {
    pc::TypeDescription t;
    const std::string name = "I" + TypeOf().second;
    t.name = name;
    t.doc = name + " Interface";
    if (desc != nullptr && desc->iid) t.iid = *desc->iid;
    if (kind == NodeKind::kEnumList) t.iid = EnumListIid(enum_table);
    if (kind == NodeKind::kTextList) t.iid = kTextListType.iid;
    if (kind == NodeKind::kGuidList) t.iid = kGuidListType.iid;
    t.impl_types.push_back({"IKJBase", IID_IKJBase, 0});
    t.funcs.push_back(Property(kTypeId, "Type", pc::VT_DISPATCH, "IObjectType"));
    // An OR choice's alternatives are never required as such (at most one is set).
    for (std::size_t i = 0; i < ChildCount(); ++i) {
      const core::ChildDesc& c = desc->children[i];
      t.funcs.push_back(Property(kFirstChildId + static_cast<DISPID>(i), ChildName(c),
                                 pc::VT_DISPATCH, InterfaceOf(c), c.required && !IsChoice()));
    }
    if (IsChoice()) {
      t.funcs.push_back(Property(OrTypeId(), "ortype", pc::VT_I4, "EN" + std::string(desc->element)));
    }
    const std::string item =
        kind == NodeKind::kRecordList && desc->item != nullptr ? "I" + std::string(desc->item->element) : "";
    for (const ListMember& m : ListMembers()) {
      const std::string_view n = m.name;
      if (n == "Count") {
        t.funcs.push_back(Property(m.id, "Count", pc::VT_I4));
      } else if (n == "GetMaxLength") {
        t.funcs.push_back(Property(m.id, "GetMaxLength", pc::VT_BSTR));
      } else if (kind == NodeKind::kRecordList) {
        std::vector<pc::ParamDescription> params;
        if (n == "GetAt") params.push_back(In("index", pc::VT_I4));
        params.push_back(Out("item", pc::VT_DISPATCH, item));
        t.funcs.push_back(Method(m.id, m.name, std::move(params)));
      } else {
        // Lists of texts, GUIDs and enumeration values: a value in, or a value at an index out.
        const bool words = kind == NodeKind::kEnumList;
        const bool as_text = !words || n.ends_with("AsString");
        const pc::VARTYPE value = as_text ? pc::VT_BSTR : pc::VT_I4;
        std::vector<pc::ParamDescription> params;
        if (n.starts_with("Add")) {
          params.push_back(In(as_text ? "text" : "value", value));
        } else {
          params.push_back(In("index", pc::VT_I4));
          params.push_back(Out(as_text ? "text" : "value", value));
        }
        t.funcs.push_back(Method(m.id, m.name, std::move(params)));
      }
    }
    return t;
  }

  std::span<const ListMember> ListMembers() const {
    switch (kind) {
      case NodeKind::kRecordList: return kRecordListMembers;
      case NodeKind::kTextList: return kTextListMembers;
      case NodeKind::kGuidList: return std::span(kTextListMembers).first(3);
      case NodeKind::kEnumList: return kEnumListMembers;
      case NodeKind::kObject: break;
    }
    return {};
  }

  // The property name of a registered child: its tag's name, "List" appended for lists.
  static std::string ChildName(const core::ChildDesc& c) {
    std::string name(core::TagNameTable::Name(c.tag).value_or(""));
    if (c.registration == core::Registration::kValueList ||
        c.registration == core::Registration::kAggregateList) {
      name += "List";
    }
    return name;
  }

  // The members of an aggregate (kind kObject) follow from its descriptor alone.
  std::size_t ChildCount() const { return kind == NodeKind::kObject ? desc->children.size() : 0; }
  bool IsChoice() const {
    return kind == NodeKind::kObject && desc->kind == core::ObjectKind::kOrChoice;
  }
  DISPID OrTypeId() const { return kFirstChildId + static_cast<DISPID>(ChildCount()); }

};

}  // namespace face_detail

using namespace face_detail;

class NodeFace : public IKJBase, public pc::ISupportErrorInfo {
 public:
  NodeFace(ComPtr<IUnknown> owner, core::ChildNode* node)
      : owner_(std::move(owner)),
        object_(dynamic_cast<core::KJCoreBase*>(node)),
        records_(dynamic_cast<core::AggregateList*>(node)),
        values_(dynamic_cast<core::ValueList*>(node)),
        enums_(dynamic_cast<core::EnumValueList*>(node)),
        entry_(dynamic_cast<const void*>(node), static_cast<IKJBase*>(this)) {
    kind_ = object_    ? NodeKind::kObject
            : records_ ? NodeKind::kRecordList
            : enums_   ? NodeKind::kEnumList
            : dynamic_cast<core::CBSTRList*>(node) ? NodeKind::kTextList
                                                   : NodeKind::kGuidList;
    // What the face tells about its node without reaching it: the descriptors are constant
    // data, the node may be gone.
    desc_ = object_ ? &object_->desc() : records_ ? &records_->desc() : nullptr;
    if (enums_) enum_table_ = enums_->table();
  }

  void* FindInterface(const Guid& iid) {
    if (iid == pc::IID_IUnknown || iid == pc::IID_IDispatch || iid == IID_IKJBase) {
      return static_cast<IKJBase*>(this);
    }
    if (iid == pc::IID_ISupportErrorInfo) return static_cast<pc::ISupportErrorInfo*>(this);
    // The class's own interface, where its family's implementations are registered: made on
    // the first request and kept with the face.
    if (desc_ != nullptr && desc_->iid && iid == *desc_->iid) {
      if (!vtbl_) {
        auto& registry = ClassFaces();
        std::lock_guard lock(registry.mutex);
        auto it = registry.makers.find(desc_);
        if (it != registry.makers.end()) vtbl_ = it->second(*this);
      }
      if (vtbl_) return vtbl_->Interface();
    }
    if (kind_ == NodeKind::kEnumList && iid == EnumListIid(enum_table_) && iid != Guid{}) {
      if (!vtbl_) vtbl_ = MakeEnumListInterface(enum_table_, *this);
      if (vtbl_) return vtbl_->Interface();
    }
    if (kind_ == NodeKind::kTextList && iid == IBSTRList::kIid) {
      if (!vtbl_) vtbl_ = std::make_unique<BSTRListInterface>(*this);
      return vtbl_->Interface();
    }
    if (kind_ == NodeKind::kGuidList && iid == IGUIDList::kIid) {
      if (!vtbl_) vtbl_ = std::make_unique<GUIDListInterface>(*this);
      return vtbl_->Interface();
    }
    return nullptr;
  }

  // A list member as the dispatch face serves it, for the list's own interface.
  HRESULT ListCall(DISPID id, std::vector<Variant> args, Variant* result) {
    if (!entry_.live()) return ObjectGone();
    std::reverse(args.begin(), args.end());
    DispParams params{std::move(args), {}};
    DispArgs a(params);
    pc::SetErrorInfo({});
    return Call(id, a, result);
  }

  // What the generated vtables call (face_internal).
  HRESULT ChildAs(std::size_t row, const Guid& iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!entry_.live()) return ObjectGone();
    if (kind_ != NodeKind::kObject || row >= desc_->children.size()) return pc::E_INVALIDARG;
    core::Member* member = nullptr;
    if (HRESULT hr = object_->Get(desc_->children[row].tag, member); FAILED(hr)) return hr;
    return MemberAs(member, iid, out);
  }
  HRESULT OrType(std::int32_t* alternative) {
    if (alternative == nullptr) return E_POINTER;
    if (!entry_.live()) return ObjectGone();
    *alternative = object_->IndexOfElement(object_->current_tag());
    return S_OK;
  }
  HRESULT ItemAt(std::int32_t index, const Guid& iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (!entry_.live()) return ObjectGone();
    core::KJCoreBase* item = nullptr;
    // An index out of range leaves the caller's pointer as it was.
    if (HRESULT hr = records_->GetAt(index, item); FAILED(hr)) return hr;
    *out = nullptr;
    return MemberAs(item, iid, out);
  }
  HRESULT ItemCount(std::int32_t* count) {
    if (count == nullptr) return E_POINTER;
    if (!entry_.live()) return ObjectGone();
    *count = records_->Count();
    return S_OK;
  }
  HRESULT AppendItem(const Guid& iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!entry_.live()) return ObjectGone();
    core::KJCoreBase* item = nullptr;
    if (HRESULT hr = records_->Append(item); FAILED(hr)) return hr;
    return MemberAs(item, iid, out);
  }
  HRESULT InterfaceSupportsErrorInfo(const Guid& iid) override {
    const core::ClassDesc* desc = Desc();
    const bool own = (desc != nullptr && desc->iid && iid == *desc->iid) ||
                     (kind_ == NodeKind::kEnumList && iid == EnumListIid(enum_table_)) ||
                     (kind_ == NodeKind::kTextList && iid == IBSTRList::kIid) ||
                     (kind_ == NodeKind::kGuidList && iid == IGUIDList::kIid);
    return iid == IID_IKJBase || own ? S_OK : pc::S_FALSE;
  }

  HRESULT get_Type(IObjectType** type) override {
    if (type == nullptr) return E_POINTER;
    if (!entry_.live()) return ObjectGone();
    if (!type_) {
      auto [id, name] = TypeOf();
      if (HRESULT hr = MakeType(id, std::move(name), type_.put()); FAILED(hr)) return hr;
    }
    *type = ComPtr<IObjectType>(type_).Detach();
    return S_OK;
  }

  HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }

  // The description of this face's interface, made from the descriptor that makes its members
  // (the face need not be live: the descriptors are constant data).
  HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t, pc::ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return pc::DISP_E_BADINDEX;
    return HandOutTypeInfo(std::make_shared<const pc::TypeDescription>(Shape().Describe()), info);
  }

  HRESULT GetIDsOfNames(const Guid&, std::span<const std::u16string> names, std::uint32_t,
                        DISPID* ids) override {
    return pc::dispatch_internal::IdsOfNamesBy(names, ids,
                                               [&](std::u16string_view name) { return IdOf(name); });
  }

  HRESULT Invoke(DISPID id, const Guid&, std::uint32_t, std::uint16_t flags, DispParams* params,
                 Variant* result, ExcepInfo* excep, std::uint32_t*) override {
    DispParams none;
    if (params == nullptr) params = &none;
    Variant ignored;
    if (result == nullptr) result = &ignored;
    DispArgs args(*params);
    pc::SetErrorInfo({});
    std::uint16_t allowed = 0;
    std::uint16_t count = 0;
    if (!Signature(id, allowed, count)) return pc::DISP_E_MEMBERNOTFOUND;
    if ((allowed & flags) == 0) return pc::DISP_E_MEMBERNOTFOUND;
    if (args.size() != count) return pc::DISP_E_BADPARAMCOUNT;
    return pc::dispatch_internal::FillException(entry_.live() ? Call(id, args, result) : ObjectGone(),
                                                excep);
  }

 private:
  const core::ClassDesc* Desc() const { return desc_; }
  NodeShape Shape() const { return {kind_, desc_, enum_table_}; }
  std::pair<std::int32_t, std::string> TypeOf() const { return Shape().TypeOf(); }
  std::span<const ListMember> ListMembers() const { return Shape().ListMembers(); }
  static std::string ChildName(const core::ChildDesc& c) { return NodeShape::ChildName(c); }
  std::size_t ChildCount() const { return Shape().ChildCount(); }
  bool IsChoice() const { return Shape().IsChoice(); }
  DISPID OrTypeId() const { return Shape().OrTypeId(); }
  DISPID IdOf(std::u16string_view name) const {
    using pc::dispatch_internal::NameEquals;
    if (NameEquals(name, "Type")) return kTypeId;
    for (std::size_t i = 0; i < ChildCount(); ++i) {
      if (NameEquals(name, ChildName(desc_->children[i]))) {
        return kFirstChildId + static_cast<DISPID>(i);
      }
    }
    if (IsChoice() && NameEquals(name, "ortype")) return OrTypeId();
    for (const ListMember& m : ListMembers()) {
      if (NameEquals(name, m.name)) return m.id;
    }
    return pc::DISPID_UNKNOWN;
  }

  bool Signature(DISPID id, std::uint16_t& flags, std::uint16_t& args) const {
    args = 0;
    flags = kGet | kMethod;
    if (id == kTypeId) return true;
    if (kind_ == NodeKind::kObject) {
      return id >= kFirstChildId &&
             (id < OrTypeId() || (IsChoice() && id == OrTypeId()));
    }
    for (const ListMember& m : ListMembers()) {
      if (m.id == id) {
        flags = m.flags;
        args = m.args;
        return true;
      }
    }
    return false;
  }

  // The face of a member (null stays null), as interface `iid`.
  HRESULT MemberAs(core::Member* member, const Guid& iid, void** out) {
    Variant face;
    if (HRESULT hr = MemberResult(owner_, member, &face); FAILED(hr)) return hr;
    if (face.dispatch() == nullptr) return S_OK;
    return face.dispatch()->QueryInterface(iid, out);
  }

  HRESULT Call(DISPID id, DispArgs& a, Variant* r) {
    if (id == kTypeId) {
      IObjectType* type = nullptr;
      if (HRESULT hr = get_Type(&type); FAILED(hr)) return hr;
      *r = AsDispatch(type);
      return S_OK;
    }
    if (object_) {
      if (id == OrTypeId()) {
        *r = Variant::I4(object_->IndexOfElement(object_->current_tag()));
        return S_OK;
      }
      const core::ChildDesc& c = object_->desc().children[static_cast<std::size_t>(id - kFirstChildId)];
      core::Member* member = nullptr;
      if (HRESULT hr = object_->Get(c.tag, member); FAILED(hr)) return hr;
      return MemberResult(owner_, member, r);
    }
    std::int32_t index = 0;
    if (id == 5) {  // Count, in every list
      *r = Variant::I4(records_ ? records_->Count() : values_ ? values_->Count() : enums_->Count());
      return S_OK;
    }
    switch (kind_) {
      case NodeKind::kRecordList: {
        core::KJCoreBase* item = nullptr;
        if (id == 4) {
          if (HRESULT hr = a.I4(0, &index); FAILED(hr)) return hr;
          if (HRESULT hr = records_->GetAt(index, item); FAILED(hr)) return hr;
        } else if (HRESULT hr = records_->Append(item); FAILED(hr)) {
          return hr;
        }
        return MemberResult(owner_, item, r);
      }
      case NodeKind::kTextList:
      case NodeKind::kGuidList: {
        std::string text;
        if (id == 4) {
          if (HRESULT hr = NarrowArg(a, 0, &text); FAILED(hr)) return hr;
          return values_->Add(text, core::NarrowText::kUtf8);
        }
        if (id == 7) {
          *r = Variant::Str(Wide(static_cast<core::CBSTRList*>(values_)->GetMaxLength()));
          return S_OK;
        }
        if (HRESULT hr = a.I4(0, &index); FAILED(hr)) return hr;
        return TextResult(values_->GetAt(index, text, core::NarrowText::kUtf8), text, r);
      }
      case NodeKind::kEnumList: {
        std::string text;
        switch (id) {
          case 4:
            if (HRESULT hr = a.I4(0, &index); FAILED(hr)) return hr;
            return enums_->Add(index);
          case 7:
            if (HRESULT hr = NarrowArg(a, 0, &text); FAILED(hr)) return hr;
            return enums_->AddAsString(text);
          default: break;
        }
        if (HRESULT hr = a.I4(0, &index); FAILED(hr)) return hr;
        if (id == 8) return TextResult(enums_->GetAtAsString(index, text), text, r);
        std::int32_t v = 0;
        HRESULT hr = enums_->GetAt(index, v);
        if (hr == S_OK) *r = Variant::I4(v);
        return hr;
      }
      case NodeKind::kObject: break;
    }
    return pc::DISP_E_MEMBERNOTFOUND;
  }

  ComPtr<IUnknown> owner_;  // keeps the set alive (not the node: ClearRequests deletes it)
  // The node, reached only while entry_ is live.
  core::KJCoreBase* object_;
  core::AggregateList* records_;
  core::ValueList* values_;
  core::EnumValueList* enums_;
  NodeKind kind_;
  const core::ClassDesc* desc_ = nullptr;  // aggregates and record lists
  core::EnumId enum_table_{};              // enumeration lists
  ComPtr<IObjectType> type_;  // made on the first request, kept
  std::unique_ptr<ClassVtbl> vtbl_;  // the class's own interface, made on the first request
  FaceEntry entry_;
};

namespace face_internal {
IKJBase& Base(NodeFace& face) { return face; }
HRESULT Child(NodeFace& face, std::size_t row, const Guid& iid, void** out) {
  return face.ChildAs(row, iid, out);
}
HRESULT OrType(NodeFace& face, std::int32_t* alternative) { return face.OrType(alternative); }
HRESULT ItemAt(NodeFace& face, std::int32_t index, const Guid& iid, void** out) {
  return face.ItemAt(index, iid, out);
}
HRESULT ItemCount(NodeFace& face, std::int32_t* count) { return face.ItemCount(count); }
HRESULT AppendItem(NodeFace& face, const Guid& iid, void** out) {
  return face.AppendItem(iid, out);
}
HRESULT ListCall(NodeFace& face, DISPID id, std::vector<Variant> args, Variant* result) {
  return face.ListCall(id, std::move(args), result);
}
}  // namespace face_internal

void RegisterClassFaces(std::span<const ClassFace> faces) {
  auto& registry = ClassFaces();
  std::lock_guard lock(registry.mutex);
  for (const ClassFace& f : faces) registry.makers[f.desc] = f.make;
}

namespace {

// ---- values ----

// The value classes' own vtable interfaces, over the value the face stands for (Value(): null
// once the tree deleted it). One piece per interface shape; the checks and texts are the
// value class's own.
template <class V, class F>
HRESULT With(V* value, F f) {
  return value != nullptr ? f(*value) : ObjectGone();
}
HRESULT OutText(HRESULT hr, const std::string& text, Bstr* out) {
  if (hr == S_OK) *out = Wide(text);
  return hr;
}
VARIANT_BOOL AsVariantBool(bool b) { return b ? pc::VARIANT_TRUE : pc::VARIANT_FALSE; }

template <class V>
class TypedValue;

// The classes whose value is one number (T) and also reads and takes its text: Amount,
// Percent, Quantity (double), Float (float) and the enumerations (their number or word).
template <class V, class I, class T>
class ScalarValueFace : public I {
 public:
  HRESULT SetValue(T n) override {
    return With(Value(), [&](V& v) { return v.SetValue(n); });
  }
  HRESULT GetValue(T* n) override {
    if (n == nullptr) return E_POINTER;
    return With(Value(), [&](V& v) { return v.GetValue(*n); });
  }
  HRESULT SetAsString(const Bstr& text) override {
    return With(Value(), [&](V& v) { return v.SetAsString(Narrow(text), core::NarrowText::kUtf8); });
  }
  HRESULT GetAsString(Bstr* text) override {
    if (text == nullptr) return E_POINTER;
    return With(Value(), [&](V& v) {
      std::string t;
      return OutText(v.GetAsText(t, core::NarrowText::kUtf8), t, text);
    });
  }

 protected:
  virtual V* Value() = 0;
};
template <>
class TypedValue<core::CKJAmountType>
    : public ScalarValueFace<core::CKJAmountType, IKJAmountType, double> {};
template <>
class TypedValue<core::CKJPercentType>
    : public ScalarValueFace<core::CKJPercentType, IKJPercentType, double> {};
template <>
class TypedValue<core::CKJQuanType> : public ScalarValueFace<core::CKJQuanType, IKJQuanType, double> {};
template <>
class TypedValue<core::CKJFloatType> : public ScalarValueFace<core::CKJFloatType, IKJFloatType, float> {};
// An enumeration value answers IBasicPropertyType and IDispatch itself, and its own
// enumeration's IKJEN<Name>Type through an EnumInterface (below): the enumeration is known only
// when the object is made.
template <>
class TypedValue<core::CKJENType> : public IBasicPropertyType {
 protected:
  virtual core::CKJENType* Value() = 0;
};

template <>
class TypedValue<core::CKJIntType> : public IKJIntType {
  using V = core::CKJIntType;

 public:
  HRESULT SetValue(std::int32_t n) override {
    return With(Value(), [&](V& v) { return v.SetValue(n); });
  }
  HRESULT GetValue(std::int32_t* n) override {
    if (n == nullptr) return E_POINTER;
    return With(Value(), [&](V& v) { return v.GetValue(*n); });
  }
  HRESULT GetMinValue(Bstr* text) override {
    if (text == nullptr) return E_POINTER;
    return With(Value(), [&](V& v) { return OutText(S_OK, v.GetMinValue(), text); });
  }
  HRESULT GetMaxValue(Bstr* text) override {
    if (text == nullptr) return E_POINTER;
    return With(Value(), [&](V& v) { return OutText(S_OK, v.GetMaxValue(), text); });
  }

 protected:
  virtual V* Value() = 0;
};

// SetValue and GetValue of a text, shared by the classes whose value is one.
template <class V, class I>
class TextValueFace : public I {
 public:
  HRESULT SetValue(const Bstr& text) override {
    return With(Value(), [&](V& v) { return v.SetValue(Narrow(text), core::NarrowText::kUtf8); });
  }
  HRESULT GetValue(Bstr* text) override {
    if (text == nullptr) return E_POINTER;
    return With(Value(), [&](V& v) {
      std::string_view t;
      HRESULT hr = v.GetTextView(t);
      if (hr == S_OK) *text = Wide(t);
      return hr;
    });
  }

 protected:
  virtual V* Value() = 0;
};
template <>
class TypedValue<core::CKJStringType> : public TextValueFace<core::CKJStringType, IKJStringType> {
 public:
  HRESULT GetMaxLength(Bstr* text) override {
    if (text == nullptr) return E_POINTER;
    return With(Value(), [&](core::CKJStringType& v) { return OutText(S_OK, v.GetMaxLength(), text); });
  }
};
template <>
class TypedValue<core::CKJIDType> : public TextValueFace<core::CKJIDType, IKJIDType> {
  using V = core::CKJIDType;

 public:
  HRESULT SetValueUseMacro(const Bstr& name) override {
    return With(Value(), [&](V& v) { return v.SetValueUseMacro(Narrow(name), core::NarrowText::kUtf8); });
  }
  HRESULT GetValueUseMacro(Bstr* name) override {
    if (name == nullptr) return E_POINTER;
    return With(Value(), [&](V& v) {
      std::string t;
      return OutText(v.GetValueUseMacro(t, core::NarrowText::kUtf8), t, name);
    });
  }
  HRESULT IsSetUseMacro(VARIANT_BOOL* set) override {
    if (set == nullptr) return E_POINTER;
    return With(Value(), [&](V& v) {
      *set = AsVariantBool(v.IsSetUseMacro());
      return S_OK;
    });
  }
};
template <>
class TypedValue<core::CKJGUIDType> : public TextValueFace<core::CKJGUIDType, IKJGUIDType> {};
template <>
class TypedValue<core::CKJUUIDType> : public TextValueFace<core::CKJUUIDType, IKJUUIDType> {};

template <>
class TypedValue<core::CKJBoolType> : public IKJBoolType {
  using V = core::CKJBoolType;

 public:
  HRESULT SetValue(VARIANT_BOOL b) override {
    return With(Value(), [&](V& v) { return v.SetValue(b != 0 ? core::kTrue : core::kFalse); });
  }
  HRESULT GetValue(VARIANT_BOOL* b) override {
    if (b == nullptr) return E_POINTER;
    return With(Value(), [&](V& v) {
      std::int32_t n = 0;
      HRESULT hr = v.GetValue(n);
      if (hr == S_OK) *b = AsVariantBool(n != 0);
      return hr;
    });
  }

 protected:
  virtual V* Value() = 0;
};

template <>
class TypedValue<core::CKJDateType> : public IKJDateType {
  using V = core::CKJDateType;

 public:
  HRESULT SetValue(double d) override {
    return With(Value(), [&](V& v) { return v.SetValue(d); });
  }
  HRESULT GetValue(double* d) override {
    if (d == nullptr) return E_POINTER;
    return With(Value(), [&](V& v) { return v.GetValue(*d); });
  }

 protected:
  virtual V* Value() = 0;
};

template <>
class TypedValue<core::CKJDateTimeType> : public IKJDateTimeType {
  using V = core::CKJDateTimeType;

 public:
  HRESULT SetValue(double d, VARIANT_BOOL date_only) override {
    return With(Value(), [&](V& v) { return v.SetValue(d, date_only != 0 ? core::kTrue : core::kFalse); });
  }
  HRESULT GetValue(double* d) override {
    if (d == nullptr) return E_POINTER;
    return With(Value(), [&](V& v) { return v.GetValue(*d); });
  }
  HRESULT SetTimeZone(std::int16_t hours, std::int16_t minutes) override {
    return With(Value(), [&](V& v) { return v.SetTimeZone(hours, minutes); });
  }
  HRESULT GetTimeZone(std::int16_t* hours, std::int16_t* minutes) override {
    if (hours == nullptr || minutes == nullptr) return E_POINTER;
    return With(Value(), [&](V& v) { return v.GetTimeZone(*hours, *minutes); });
  }

 protected:
  virtual V* Value() = 0;
};

// The members a value class adds to IBasicPropertyType (dispatch ids 7 upward), by class.
template <class V>
struct ValueRows;

template <class V>
class ValueObject;

// An enumeration's own interface over an enumeration value's face (a tear-off: its IUnknown,
// IDispatch and IBasicPropertyType members are the face's, and it lives as long as the face).
class EnumInterfaceBase {
 public:
  virtual ~EnumInterfaceBase() = default;
  virtual void* Interface() = 0;
};

Guid EnumInterfaceIid(core::EnumId table) {
  const std::string_view text = core::kEnumTables[static_cast<std::size_t>(table)].interface_id;
  return text.empty() ? Guid{} : *Guid::Parse(text);
}

std::unique_ptr<EnumInterfaceBase> MakeEnumInterface(core::EnumId table,
                                                     ValueObject<core::CKJENType>& face);

// The interface name of each value class (the enumerations' are made from their tables).
template <class V>
constexpr const char* kValueInterface = nullptr;
template <>
constexpr const char* kValueInterface<core::CKJAmountType> = "IKJAmountType";
template <>
constexpr const char* kValueInterface<core::CKJPercentType> = "IKJPercentType";
template <>
constexpr const char* kValueInterface<core::CKJQuanType> = "IKJQuanType";
template <>
constexpr const char* kValueInterface<core::CKJFloatType> = "IKJFloatType";
template <>
constexpr const char* kValueInterface<core::CKJIntType> = "IKJIntType";
template <>
constexpr const char* kValueInterface<core::CKJStringType> = "IKJStringType";
template <>
constexpr const char* kValueInterface<core::CKJIDType> = "IKJIDType";
template <>
constexpr const char* kValueInterface<core::CKJGUIDType> = "IKJGUIDType";
template <>
constexpr const char* kValueInterface<core::CKJUUIDType> = "IKJUUIDType";
template <>
constexpr const char* kValueInterface<core::CKJBoolType> = "IKJBoolType";
template <>
constexpr const char* kValueInterface<core::CKJDateType> = "IKJDateType";
template <>
constexpr const char* kValueInterface<core::CKJDateTimeType> = "IKJDateTimeType";

template <class V>
class ValueObject : public Automation<ValueObject<V>, TypedValue<V>> {
 public:
  ValueObject(ComPtr<IUnknown> owner, V* value)
      : owner_(std::move(owner)),
        value_(value),
        entry_(dynamic_cast<const void*>(value), static_cast<IBasicPropertyType*>(this)) {}

  // The class's own interface (TypedValue, or an enumeration's EnumInterface),
  // IBasicPropertyType, IDispatch.
  void* FindInterface(const Guid& iid) {
    if (iid == IID_IBasicPropertyType) return static_cast<IBasicPropertyType*>(this);
    if constexpr (std::is_same_v<V, core::CKJENType>) {
      if (iid == OwnIid()) {
        if (!own_) own_ = MakeEnumInterface(table_, *this);
        if (own_) return own_->Interface();
      }
    }
    return Automation<ValueObject<V>, TypedValue<V>>::FindInterface(iid);
  }
  HRESULT InterfaceSupportsErrorInfo(const Guid& iid) override {
    return iid == IID_IBasicPropertyType || iid == OwnIid() ? S_OK : pc::S_FALSE;
  }
  Guid OwnIid() const {
    if constexpr (std::is_same_v<V, core::CKJENType>) {
      return EnumInterfaceIid(table_);
    } else {
      return TypedValue<V>::kIid;
    }
  }
  // The value while the tree holds it, else null.
  V* LiveValue() { return entry_.live() ? value_ : nullptr; }

  // The class's own interface, as its type information names it (derived from
  // IBasicPropertyType); an enumeration's by its table.
  pc::InterfaceIdentity TypeIdentity() const {
    if constexpr (std::is_same_v<V, core::CKJENType>) {
      return IdentityOf(table_);
    } else {
      return IdentityOf(0);
    }
  }
  template <class Table>
  static pc::InterfaceIdentity IdentityOf(Table table) {
    pc::InterfaceIdentity id{TypedValue<V>::kIid, kValueInterface<V> != nullptr ? kValueInterface<V> : "",
                             TypeLibraryHeader(), {}};
    if constexpr (std::is_same_v<V, core::CKJENType>) {
      const std::string name(core::kEnumTables[static_cast<std::size_t>(table)].name);
      id.iid = EnumInterfaceIid(table);
      id.name = "IKJEN" + name + "Type";
      id.enum_type = "EN" + name;
    }
    id.base = "IBasicPropertyType";
    id.base_iid = IID_IBasicPropertyType;
    return id;
  }

  HRESULT IsSet(VARIANT_BOOL* set) override {
    if (!entry_.live()) return ObjectGone();
    return Flag(value_->IsSet(), set);
  }
  HRESULT IsEmpty(VARIANT_BOOL* empty) override {
    if (!entry_.live()) return ObjectGone();
    return Flag(value_->IsEmpty(), empty);
  }
  HRESULT Unset() override {
    if (!entry_.live()) return ObjectGone();
    value_->Unset();
    return S_OK;
  }
  HRESULT SetEmpty() override {
    if (!entry_.live()) return ObjectGone();
    value_->SetEmpty();
    return S_OK;
  }

  static std::span<const DispMember<ValueObject>> DispTable() {
    static const std::vector<DispMember<ValueObject>> table = [] {
      std::vector<DispMember<ValueObject>> t = {
          {"IsSet", 3, kMethod | kGet, 0,
           [](ValueObject& s, DispArgs&, Variant* r) {
             if (!s.entry_.live()) return ObjectGone();
             *r = BoolResult(s.value_->IsSet());
             return S_OK;
           },
           "[out, retval] VARIANT_BOOL* isSet"},
          {"IsEmpty", 4, kMethod | kGet, 0,
           [](ValueObject& s, DispArgs&, Variant* r) {
             if (!s.entry_.live()) return ObjectGone();
             *r = BoolResult(s.value_->IsEmpty());
             return S_OK;
           },
           "[out, retval] VARIANT_BOOL* isEmpty"},
          {"Unset", 5, kMethod, 0, [](ValueObject& s, DispArgs&, Variant*) { return s.Unset(); }},
          {"SetEmpty", 6, kMethod, 0,
           [](ValueObject& s, DispArgs&, Variant*) { return s.SetEmpty(); }},
      };
      // The value class's own members, in its interface's order, from dispatch id 7.
      const Call* calls = Calls();
      for (std::size_t i = 0; i < std::size(ValueRows<V>::kRows); ++i) {
        const auto& row = ValueRows<V>::kRows[i];
        t.push_back({row.name, static_cast<DISPID>(7 + i), row.flags, row.args, calls[i], row.signature});
      }
      return t;
    }();
    return table;
  }



 private:
  using Call = HRESULT (*)(ValueObject&, DispArgs&, Variant*);
  template <std::size_t I>
  static HRESULT CallRow(ValueObject& s, DispArgs& a, Variant* r) {
    if (!s.entry_.live()) return ObjectGone();
    return ValueRows<V>::kRows[I].call(*s.value_, a, r);
  }
  template <std::size_t... I>
  static const Call* CallsOf(std::index_sequence<I...>) {
    static constexpr Call calls[] = {&CallRow<I>...};
    return calls;
  }
  static const Call* Calls() {
    return CallsOf(std::make_index_sequence<std::size(ValueRows<V>::kRows)>{});
  }

  V* Value() override { return LiveValue(); }

  static HRESULT Flag(bool b, VARIANT_BOOL* out) {
    if (out == nullptr) return E_POINTER;
    *out = b ? pc::VARIANT_TRUE : pc::VARIANT_FALSE;
    return S_OK;
  }

  ComPtr<IUnknown> owner_;  // keeps the set alive (not the value: ClearRequests deletes it)
  V* value_;                // reached only while entry_ is live
  FaceEntry entry_;
  // An enumeration's table, known without reaching the value, and its own interface, made on
  // the first request and kept.
  struct None {};
  [[no_unique_address]] std::conditional_t<std::is_same_v<V, core::CKJENType>, core::EnumId, None>
      table_ = InitialTable(value_);
  [[no_unique_address]] std::conditional_t<std::is_same_v<V, core::CKJENType>,
                                           std::unique_ptr<EnumInterfaceBase>, None>
      own_;

  static auto InitialTable(V* value) {
    if constexpr (std::is_same_v<V, core::CKJENType>) {
      return value->table();
    } else {
      return None{};
    }
  }
};

template <class V>
struct Row {
  const char* name;
  std::uint16_t flags;
  std::uint16_t args;
  HRESULT (*call)(V& v, DispArgs& a, Variant* r);
  const char* signature;  // as DispMember's
};

// Shared shapes of the rows.
template <class V, class T>
HRESULT GetInto(HRESULT (V::*get)(T&) const, V& v, Variant* r, Variant (*make)(T)) {
  T out{};
  HRESULT hr = (v.*get)(out);
  if (hr == S_OK) *r = make(out);
  return hr;
}
template <class V>
HRESULT GetText(HRESULT (V::*get)(std::string&, core::NarrowText) const, V& v, Variant* r) {
  std::string out;
  return TextResult((v.*get)(out, core::NarrowText::kUtf8), out, r);
}
// The text of a text value, converted once from the tree's own copy.
template <class V>
HRESULT GetValueText(V& v, Variant* r) {
  std::string_view out;
  HRESULT hr = v.GetTextView(out);
  if (hr == S_OK) *r = Variant::Str(Wide(out));
  return hr;
}
template <class V>
HRESULT SetText(HRESULT (V::*set)(std::string_view, core::NarrowText), V& v, DispArgs& a) {
  std::string text;
  if (HRESULT hr = NarrowArg(a, 0, &text); FAILED(hr)) return hr;
  return (v.*set)(text, core::NarrowText::kUtf8);
}

// SetValue and GetValue of the classes whose value is one 32-bit number (Int, enumerations) or
// one double (Amount, Percent, Quantity, Date).
template <class V>
HRESULT SetI4(V& v, DispArgs& a, Variant*) {
  std::int32_t n = 0;
  if (HRESULT hr = a.I4(0, &n); FAILED(hr)) return hr;
  return v.SetValue(n);
}
template <class V>
HRESULT GetI4(V& v, DispArgs&, Variant* r) {
  return GetInto<V, std::int32_t>(&V::GetValue, v, r, &Variant::I4);
}
template <class V>
HRESULT SetReal(V& v, DispArgs& a, Variant*) {
  double d = 0;
  if (HRESULT hr = Real(a, 0, &d); FAILED(hr)) return hr;
  return v.SetValue(d);
}

template <>
struct ValueRows<core::NumberValue> {
  using V = core::NumberValue;
  static constexpr Row<V> kRows[] = {
      {"SetValue", kMethod, 1, &SetReal<V>,
       "[in] double value"},
      {"GetValue", kMethod | kGet, 0,
       [](V& v, DispArgs&, Variant* r) { return GetInto<V, double>(&V::GetValue, v, r, &Variant::R8); },
       "[out, retval] double* value"},
      {"SetAsString", kMethod, 1,
       [](V& v, DispArgs& a, Variant*) { return SetText<V>(&V::SetAsString, v, a); },
       "[in] BSTR text"},
      {"GetAsString", kMethod | kGet, 0,
       [](V& v, DispArgs&, Variant* r) { return GetText<V>(&V::GetAsText, v, r); },
       "[out, retval] BSTR* text"},
  };
};

template <>
struct ValueRows<core::CKJAmountType> : ValueRows<core::NumberValue> {};
template <>
struct ValueRows<core::CKJPercentType> : ValueRows<core::NumberValue> {};
template <>
struct ValueRows<core::CKJQuanType> : ValueRows<core::NumberValue> {};

template <>
struct ValueRows<core::CKJFloatType> {
  using V = core::CKJFloatType;
  static constexpr Row<V> kRows[] = {
      {"SetValue", kMethod, 1,
       [](V& v, DispArgs& a, Variant*) {
         double d = 0;
         if (HRESULT hr = Real(a, 0, &d); FAILED(hr)) return hr;
         return v.SetValue(static_cast<float>(d));
       },
       "[in] float value"},
      {"GetValue", kMethod | kGet, 0,
       [](V& v, DispArgs&, Variant* r) { return GetInto<V, float>(&V::GetValue, v, r, &Variant::R4); },
       "[out, retval] float* value"},
      {"SetAsString", kMethod, 1,
       [](V& v, DispArgs& a, Variant*) { return SetText<core::NumberValue>(&V::SetAsString, v, a); },
       "[in] BSTR text"},
      {"GetAsString", kMethod | kGet, 0,
       [](V& v, DispArgs&, Variant* r) { return GetText<core::NumberValue>(&V::GetAsText, v, r); },
       "[out, retval] BSTR* text"},
  };
};

template <>
struct ValueRows<core::CKJIntType> {
  using V = core::CKJIntType;
  static constexpr Row<V> kRows[] = {
      {"SetValue", kMethod, 1, &SetI4<V>,
       "[in] long value"},
      {"GetValue", kMethod | kGet, 0, &GetI4<V>,
       "[out, retval] long* value"},
      {"GetMinValue", kMethod | kGet, 0,
       [](V& v, DispArgs&, Variant* r) { return TextResult(S_OK, v.GetMinValue(), r); },
       "[out, retval] BSTR* text"},
      {"GetMaxValue", kMethod | kGet, 0,
       [](V& v, DispArgs&, Variant* r) { return TextResult(S_OK, v.GetMaxValue(), r); },
       "[out, retval] BSTR* text"},
  };
};

template <>
struct ValueRows<core::CKJStringType> {
  using V = core::CKJStringType;
  static constexpr Row<V> kRows[] = {
      {"SetValue", kMethod, 1, [](V& v, DispArgs& a, Variant*) { return SetText<V>(&V::SetValue, v, a); },
       "[in] BSTR value"},
      {"GetValue", kMethod | kGet, 0,
       [](V& v, DispArgs&, Variant* r) { return GetValueText<V>(v, r); },
       "[out, retval] BSTR* value"},
      {"GetMaxLength", kMethod | kGet, 0,
       [](V& v, DispArgs&, Variant* r) { return TextResult(S_OK, v.GetMaxLength(), r); },
       "[out, retval] BSTR* text"},
  };
};

template <>
struct ValueRows<core::CKJIDType> {
  using V = core::CKJIDType;
  static constexpr Row<V> kRows[] = {
      {"SetValue", kMethod, 1, [](V& v, DispArgs& a, Variant*) { return SetText<V>(&V::SetValue, v, a); },
       "[in] BSTR value"},
      {"GetValue", kMethod | kGet, 0,
       [](V& v, DispArgs&, Variant* r) { return GetValueText<V>(v, r); },
       "[out, retval] BSTR* value"},
      {"SetValueUseMacro", kMethod, 1,
       [](V& v, DispArgs& a, Variant*) { return SetText<V>(&V::SetValueUseMacro, v, a); },
       "[in] BSTR macroName"},
      {"GetValueUseMacro", kMethod | kGet, 0,
       [](V& v, DispArgs&, Variant* r) { return GetText<V>(&V::GetValueUseMacro, v, r); },
       "[out, retval] BSTR* macroName"},
      {"IsSetUseMacro", kMethod | kGet, 0,
       [](V& v, DispArgs&, Variant* r) {
         *r = BoolResult(v.IsSetUseMacro());
         return S_OK;
       },
       "[out, retval] VARIANT_BOOL* isSet"},
  };
};

// GUID and UUID values: a text in, the same text out.
template <class V>
struct TextValueRows {
  static constexpr Row<V> kRows[] = {
      {"SetValue", kMethod, 1, [](V& v, DispArgs& a, Variant*) { return SetText<V>(&V::SetValue, v, a); },
       "[in] BSTR value"},
      {"GetValue", kMethod | kGet, 0,
       [](V& v, DispArgs&, Variant* r) { return GetValueText<V>(v, r); },
       "[out, retval] BSTR* value"},
  };
};
template <>
struct ValueRows<core::CKJGUIDType> : TextValueRows<core::CKJGUIDType> {};
template <>
struct ValueRows<core::CKJUUIDType> : TextValueRows<core::CKJUUIDType> {};

template <>
struct ValueRows<core::CKJBoolType> {
  using V = core::CKJBoolType;
  static constexpr Row<V> kRows[] = {
      {"SetValue", kMethod, 1,
       [](V& v, DispArgs& a, Variant*) {
         bool b = false;
         if (HRESULT hr = a[0].ToBool(&b); FAILED(hr)) return hr;
         return v.SetValue(b ? core::kTrue : core::kFalse);
       },
       "[in] VARIANT_BOOL value"},
      {"GetValue", kMethod | kGet, 0,
       [](V& v, DispArgs&, Variant* r) {
         std::int32_t b = 0;
         HRESULT hr = v.GetValue(b);
         if (hr == S_OK) *r = BoolResult(b != 0);
         return hr;
       },
       "[out, retval] VARIANT_BOOL* value"},
  };
};

template <>
struct ValueRows<core::CKJDateType> {
  using V = core::CKJDateType;
  static constexpr Row<V> kRows[] = {
      {"SetValue", kMethod, 1, &SetReal<V>,
       "[in] DATE value"},
      {"GetValue", kMethod | kGet, 0,
       [](V& v, DispArgs&, Variant* r) { return GetInto<V, double>(&V::GetValue, v, r, &Variant::Date); },
       "[out, retval] DATE* value"},
  };
};

template <>
struct ValueRows<core::CKJDateTimeType> {
  using V = core::CKJDateTimeType;
  static constexpr Row<V> kRows[] = {
      {"SetValue", kMethod, 2,
       [](V& v, DispArgs& a, Variant*) {
         double d = 0;
         bool date_only = false;
         if (HRESULT hr = Real(a, 0, &d); FAILED(hr)) return hr;
         if (HRESULT hr = a[1].ToBool(&date_only); FAILED(hr)) return hr;
         return v.SetValue(d, date_only ? core::kTrue : core::kFalse);
       },
       "[in] DATE value, [in] VARIANT_BOOL asDateOnly"},
      {"GetValue", kMethod | kGet, 0,
       [](V& v, DispArgs&, Variant* r) { return GetInto<V, double>(&V::GetValue, v, r, &Variant::Date); },
       "[out, retval] DATE* value"},
      {"SetTimeZone", kMethod, 2,
       [](V& v, DispArgs& a, Variant*) {
         std::int32_t hours = 0, minutes = 0;
         if (HRESULT hr = a.I4(0, &hours); FAILED(hr)) return hr;
         if (HRESULT hr = a.I4(1, &minutes); FAILED(hr)) return hr;
         if (hours < INT16_MIN || hours > INT16_MAX || minutes < INT16_MIN || minutes > INT16_MAX) {
           return pc::DISP_E_OVERFLOW;
         }
         return v.SetTimeZone(static_cast<std::int16_t>(hours), static_cast<std::int16_t>(minutes));
       },
       "[in] short hours, [in] short minutes"},
      {"GetTimeZone", kMethod, 2,
       [](V& v, DispArgs& a, Variant*) {
         // Two results, by reference to the caller's VARIANTs.
         for (std::size_t i = 0; i < 2; ++i) {
           if (a[i].vt() != (pc::VT_BYREF | pc::VT_VARIANT)) return pc::DISP_E_TYPEMISMATCH;
         }
         std::int16_t hours = 0, minutes = 0;
         if (HRESULT hr = v.GetTimeZone(hours, minutes); FAILED(hr)) return hr;
         *static_cast<Variant*>(a[0].byref()) = Variant::I2(hours);
         *static_cast<Variant*>(a[1].byref()) = Variant::I2(minutes);
         return S_OK;
       },
       "[out] short* hours, [out] short* minutes"},
  };
};

template <>
struct ValueRows<core::CKJENType> {
  using V = core::CKJENType;
  static constexpr Row<V> kRows[] = {
      {"SetValue", kMethod, 1, &SetI4<V>,
       "[in] ENUM value"},
      {"GetValue", kMethod | kGet, 0, &GetI4<V>,
       "[out, retval] ENUM* value"},
      {"SetAsString", kMethod, 1,
       [](V& v, DispArgs& a, Variant*) { return SetText<V>(&V::SetAsString, v, a); },
       "[in] BSTR text"},
      {"GetAsString", kMethod | kGet, 0,
       [](V& v, DispArgs&, Variant* r) { return GetText<V>(&V::GetAsText, v, r); },
       "[out, retval] BSTR* text"},
  };
};

template <core::EnumId E>
class EnumInterface final
    : public ScalarValueFace<core::CKJENType, IKJENType<E>, std::int32_t>,
      public EnumInterfaceBase {
 public:
  explicit EnumInterface(ValueObject<core::CKJENType>& face) : face_(face) {}
  void* Interface() override { return static_cast<IKJENType<E>*>(this); }

  HRESULT QueryInterface(const Guid& iid, void** out) override { return Face().QueryInterface(iid, out); }
  std::uint32_t AddRef() override { return Face().AddRef(); }
  std::uint32_t Release() override { return Face().Release(); }
  HRESULT GetTypeInfoCount(std::uint32_t* count) override { return Face().GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t lcid, pc::ITypeInfo** info) override {
    return Face().GetTypeInfo(index, lcid, info);
  }
  HRESULT GetIDsOfNames(const Guid& riid, std::span<const std::u16string> names, std::uint32_t lcid,
                        DISPID* ids) override {
    return Face().GetIDsOfNames(riid, names, lcid, ids);
  }
  HRESULT Invoke(DISPID id, const Guid& riid, std::uint32_t lcid, std::uint16_t flags,
                 DispParams* params, Variant* result, ExcepInfo* excep,
                 std::uint32_t* arg_err) override {
    return Face().Invoke(id, riid, lcid, flags, params, result, excep, arg_err);
  }
  HRESULT IsSet(VARIANT_BOOL* set) override { return Face().IsSet(set); }
  HRESULT IsEmpty(VARIANT_BOOL* empty) override { return Face().IsEmpty(empty); }
  HRESULT Unset() override { return Face().Unset(); }
  HRESULT SetEmpty() override { return Face().SetEmpty(); }

 private:
  IBasicPropertyType& Face() { return face_; }
  core::CKJENType* Value() override { return face_.LiveValue(); }
  ValueObject<core::CKJENType>& face_;
};

template <std::size_t I>
std::unique_ptr<EnumInterfaceBase> MakeEnumInterfaceOf(ValueObject<core::CKJENType>& face) {
  if constexpr (core::kEnumTables[I].interface_id.empty()) {
    return nullptr;
  } else {
    return std::make_unique<EnumInterface<static_cast<core::EnumId>(I)>>(face);
  }
}
template <std::size_t... I>
std::unique_ptr<EnumInterfaceBase> MakeEnumInterfaceAt(std::size_t table,
                                                       ValueObject<core::CKJENType>& face,
                                                       std::index_sequence<I...>) {
  using Maker = std::unique_ptr<EnumInterfaceBase> (*)(ValueObject<core::CKJENType>&);
  static constexpr Maker makers[] = {&MakeEnumInterfaceOf<I>...};
  return makers[table](face);
}
std::unique_ptr<EnumInterfaceBase> MakeEnumInterface(core::EnumId table,
                                                     ValueObject<core::CKJENType>& face) {
  return MakeEnumInterfaceAt(static_cast<std::size_t>(table), face,
                             std::make_index_sequence<core::kEnumTables.size()>{});
}

template <class V>
HRESULT MakeValueFaceAs(const ComPtr<IUnknown>& owner, V* value, IBasicPropertyType** out) {
  return GiveOut(ComObject<ValueObject<V>>::Create(owner, value), out);
}

HRESULT MakeValueFace(const ComPtr<IUnknown>& owner, core::BasicPropertyType* value,
                      IBasicPropertyType** out) {
  *out = nullptr;
  if (FaceEntry::Find(dynamic_cast<const void*>(value), out)) return S_OK;
  if (auto* v = dynamic_cast<core::CKJAmountType*>(value)) return MakeValueFaceAs(owner, v, out);
  if (auto* v = dynamic_cast<core::CKJPercentType*>(value)) return MakeValueFaceAs(owner, v, out);
  if (auto* v = dynamic_cast<core::CKJQuanType*>(value)) return MakeValueFaceAs(owner, v, out);
  if (auto* v = dynamic_cast<core::CKJFloatType*>(value)) return MakeValueFaceAs(owner, v, out);
  if (auto* v = dynamic_cast<core::CKJIntType*>(value)) return MakeValueFaceAs(owner, v, out);
  if (auto* v = dynamic_cast<core::CKJStringType*>(value)) return MakeValueFaceAs(owner, v, out);
  if (auto* v = dynamic_cast<core::CKJIDType*>(value)) return MakeValueFaceAs(owner, v, out);
  if (auto* v = dynamic_cast<core::CKJGUIDType*>(value)) return MakeValueFaceAs(owner, v, out);
  if (auto* v = dynamic_cast<core::CKJUUIDType*>(value)) return MakeValueFaceAs(owner, v, out);
  if (auto* v = dynamic_cast<core::CKJBoolType*>(value)) return MakeValueFaceAs(owner, v, out);
  if (auto* v = dynamic_cast<core::CKJDateType*>(value)) return MakeValueFaceAs(owner, v, out);
  if (auto* v = dynamic_cast<core::CKJDateTimeType*>(value)) return MakeValueFaceAs(owner, v, out);
  if (auto* v = dynamic_cast<core::CKJENType*>(value)) return MakeValueFaceAs(owner, v, out);
  return pc::E_NOINTERFACE;  // every value class of the tree is one of the above
}

}  // namespace

FaceEntry::FaceEntry(const void* object, pc::IUnknown* face) : object_(object), face_(face) {
  static const bool installed = (core::SetTreeObjectGoneHandler(&FaceEntry::Gone), true);
  (void)installed;
  core::WatchTreeObject(const_cast<void*>(object));
  Faces()[object] = this;
}

FaceEntry::~FaceEntry() {
  if (object_ == nullptr) return;  // the object went first and took the entry with it
  auto& faces = Faces();
  auto it = faces.find(object_);
  if (it != faces.end() && it->second == this) faces.erase(it);
}

pc::IUnknown* FaceEntry::FaceOf(const void* object) {
  auto& faces = Faces();
  auto it = faces.find(object);
  return it == faces.end() ? nullptr : it->second->face_;
}

void FaceEntry::Gone(const void* object) noexcept {
  auto& faces = Faces();
  auto it = faces.find(object);
  if (it == faces.end()) return;  // watched once, its face already gone
  it->second->object_ = nullptr;
  faces.erase(it);
}

HRESULT ObjectGone() {
  return pc::ReportError(Guid{}, {}, "The object was removed from its message set.",
                         RPC_E_DISCONNECTED);
}

namespace {

template <class V>
void DescribeValue(std::vector<std::shared_ptr<const pc::TypeDescription>>& out) {
  out.push_back(ValueObject<V>::Describe(ValueObject<V>::IdentityOf(0)));
}

// An interface the library declares with only IBasicPropertyType's members.
std::shared_ptr<const pc::TypeDescription> DescribeBasic(const Guid& iid, std::string name,
                                                         std::string base, const Guid& base_iid) {
  using Face = ValueObject<core::CKJStringType>;
  const std::vector<pc::DispRowView> rows = pc::DispRowsOf<Face>(Face::DispTable().first(4));
  pc::InterfaceIdentity id{iid, std::move(name), TypeLibraryHeader(), {}};
  id.base = std::move(base);
  id.base_iid = base_iid;
  return pc::DescribeInterface(id, rows);
}

}  // namespace

void DescribeFaceInterfaces(std::vector<std::shared_ptr<const pc::TypeDescription>>& out) {
  // The bases: IKJBase (Type) and IBasicPropertyType (its four members).
  auto base = std::make_shared<pc::TypeDescription>();
  base->iid = IID_IKJBase;
  base->name = "IKJBase";
  base->doc = "IKJBase Interface";
  base->impl_types.push_back({"IDispatch", pc::IID_IDispatch, 0});
  base->funcs.push_back(Property(kTypeId, "Type", pc::VT_DISPATCH, "IObjectType"));
  out.push_back(std::move(base));
  out.push_back(DescribeBasic(IID_IBasicPropertyType, "IBasicPropertyType", "IDispatch",
                              pc::IID_IDispatch));
  // The value classes' interfaces, then the enumerations' (the two object-kind enumerations
  // included: the library declares their interfaces though no value class has them), then the
  // two value interfaces the library declares for no class.
  DescribeValue<core::CKJAmountType>(out);
  DescribeValue<core::CKJPercentType>(out);
  DescribeValue<core::CKJQuanType>(out);
  DescribeValue<core::CKJFloatType>(out);
  DescribeValue<core::CKJIntType>(out);
  DescribeValue<core::CKJStringType>(out);
  DescribeValue<core::CKJIDType>(out);
  DescribeValue<core::CKJGUIDType>(out);
  DescribeValue<core::CKJUUIDType>(out);
  DescribeValue<core::CKJBoolType>(out);
  DescribeValue<core::CKJDateType>(out);
  DescribeValue<core::CKJDateTimeType>(out);
  using EnumFace = ValueObject<core::CKJENType>;
  for (std::size_t i = 0; i < core::kEnumTables.size(); ++i) {
    const auto table = static_cast<core::EnumId>(i);
    if (!core::kEnumTables[i].interface_id.empty()) {
      out.push_back(EnumFace::Describe(EnumFace::IdentityOf(table)));
    }
  }
  out.push_back(DescribeBasic(IID_IKJPriceType, "IKJPriceType", "IBasicPropertyType",
                              IID_IBasicPropertyType));
  out.push_back(DescribeBasic(IID_IKJTimeIntervalType, "IKJTimeIntervalType", "IBasicPropertyType",
                              IID_IBasicPropertyType));
  // Every class of the built-in families and its list, then the lists of values.
  for (const core::DetailClass& c : core::BuiltInDetailCatalog()) {
    if (!c.desc->iid) continue;
    const NodeKind kind = c.desc->item != nullptr ? NodeKind::kRecordList : NodeKind::kObject;
    out.push_back(std::make_shared<const pc::TypeDescription>(NodeShape{kind, c.desc, {}}.Describe()));
  }
  for (NodeKind kind : {NodeKind::kTextList, NodeKind::kGuidList}) {
    out.push_back(std::make_shared<const pc::TypeDescription>(NodeShape{kind, nullptr, {}}.Describe()));
  }
  for (std::size_t i = 0; i < core::kEnumTables.size(); ++i) {
    if (core::kEnumTables[i].list_interface_id.empty()) continue;
    out.push_back(std::make_shared<const pc::TypeDescription>(
        NodeShape{NodeKind::kEnumList, nullptr, static_cast<core::EnumId>(i)}.Describe()));
  }
}

HRESULT MakeNodeFace(const ComPtr<pc::IUnknown>& owner, core::ChildNode* node, IKJBase** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (node == nullptr) return S_OK;
  if (FaceEntry::Find(dynamic_cast<const void*>(node), out)) return S_OK;
  return GiveOut(ComObject<NodeFace>::Create(owner, node), out);
}

}  // namespace posfc::com
