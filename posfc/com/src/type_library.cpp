// KJPOSFC2Lib, the type library of every interface of kjposFC2: the enumerations (object types,
// envelope types, release level, the word tables, each OR choice's alternatives), every interface the objects
// describe (from the same rows and descriptors that serve their calls), the interfaces the
// library declares for no class, and the coclass KJPOSSessionManager.
//
// The whole library (some 600 interfaces) is built on the first request for it and shared; an
// object's own GetTypeInfo describes just its interface and names the library's header, and
// reaches the whole library only when a client asks for it (HandOutTypeInfo).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "automation_support.h"
#include "platform/com/type_info.h"
#include "posfc/com/kjposfc2.h"
#include "posfc/core/request_kinds.h"
#include "posfc/core/tags.h"

namespace posfc::com {

namespace {

using Types = std::vector<std::shared_ptr<const pc::TypeDescription>>;

constexpr const char* kLibraryName = "KJPOSFC2Lib";
constexpr const char* kLibraryDoc = "KJPOSFC2 1.0 Type Library";

// An enumeration from names made at run time (DescribeEnum reads its rows' names as it copies).
std::shared_ptr<const pc::TypeDescription> Enumeration(std::string name,
                                                       const std::vector<std::pair<std::string, std::int32_t>>& members) {
  std::vector<pc::EnumRow> rows;
  rows.reserve(members.size());
  for (const auto& [member, value] : members) rows.push_back({member.c_str(), value});
  return pc::DescribeEnum(std::move(name), rows);
}

// ENObjectType: otNA, then "ot" + the element of every class and list, of the lists of texts and
// GUIDs and of the enumeration lists, and the one object type the enumeration names without a
// class here (otKJBaseRefList), in the order of their values.
std::shared_ptr<const pc::TypeDescription> ObjectTypes() {
  std::vector<std::pair<std::string, std::int32_t>> members;
  for (const core::DetailClass& c : core::BuiltInDetailCatalog()) {
    members.emplace_back("ot" + std::string(c.desc->element), c.desc->object_type);
  }
  members.emplace_back("otGUIDList", 100);
  members.emplace_back("otBSTRList", 101);
  members.emplace_back("otKJBaseRefList", 104);
  for (const core::EnumTable& t : core::kEnumTables) {
    if (t.list_object_type >= 0) {
      members.emplace_back("otEN" + std::string(t.name) + "List", t.list_object_type);
    }
  }
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  members.insert(members.begin(), {"otNA", -1});
  return Enumeration("ENObjectType", members);
}

void AddEnumerations(Types& out) {
  out.push_back(ObjectTypes());
  // The envelopes' Type values: rtNA, rt + each envelope's name, and the closing member.
  std::vector<std::pair<std::string, std::int32_t>> envelopes{{"rtNA", core::rtNA}};
  for (const core::ResponseTypeName& r : core::ResponseTypes()) {
    envelopes.emplace_back("rt" + std::string(r.name), r.value);
  }
  envelopes.emplace_back("rtThisIsNotTheLast_MoreToComeInTheFuture",
                         core::rtThisIsNotTheLast_MoreToComeInTheFuture);
  out.push_back(Enumeration("ENResponseType", envelopes));
  out.push_back(Enumeration("ENReleaseLevel", {{"rlPreAlpha", core::rlPreAlpha},
                                               {"rlAlpha", core::rlAlpha},
                                               {"rlBeta", core::rlBeta},
                                               {"rlRelease", core::rlRelease}}));
  // The word tables: members 0 upward in the order of their words.
  for (const core::EnumTable& t : core::kEnumTables) {
    std::vector<std::pair<std::string, std::int32_t>> members;
    for (std::size_t i = 0; i < t.members.size(); ++i) {
      members.emplace_back(std::string(t.members[i]), static_cast<std::int32_t>(i));
    }
    out.push_back(Enumeration("EN" + std::string(t.name), members));
  }
  // Each OR choice's alternatives, as its ortype gives them: none (-1), then its children.
  for (const core::DetailClass& c : core::BuiltInDetailCatalog()) {
    const core::ClassDesc& d = *c.desc;
    if (d.kind != core::ObjectKind::kOrChoice || d.choice_prefix.empty()) continue;
    const std::string prefix(d.choice_prefix);
    std::vector<std::pair<std::string, std::int32_t>> members{{prefix + "NA", -1}};
    for (std::size_t i = 0; i < d.children.size(); ++i) {
      members.emplace_back(prefix + std::string(core::TagNameTable::Name(d.children[i].tag).value_or("")),
                           static_cast<std::int32_t>(i));
    }
    out.push_back(Enumeration("EN" + std::string(d.element), members));
  }
}

std::shared_ptr<const pc::LibraryDescription> BuildLibrary() {
  auto library = std::make_shared<pc::LibraryDescription>(*TypeLibraryHeader());
  Types& types = library->types;
  types.reserve(700);
  AddEnumerations(types);
  DescribeCoreInterfaces(types);
  DescribeFaceInterfaces(types);
  types.push_back(pc::DescribeCoclass(core::CLSID_KJPOSSessionManager, "KJPOSSessionManager",
                                      "KJPOSSessionManager Class",
                                      {{"IKJPOSSessionManager", IID_IKJPOSSessionManager,
                                        pc::IMPLTYPEFLAG_FDEFAULT}}));
  // A description that did not read is left out rather than listed half.
  std::erase(types, nullptr);
  return library;
}

// An object's own description: everything from the description itself, but its containing
// library and the types it refers to from the whole library, built only then.
class LibraryTypeInfo : public pc::ITypeInfo {
 public:
  LibraryTypeInfo(std::shared_ptr<const pc::TypeDescription> type, pc::ComPtr<pc::ITypeInfo> own)
      : type_(std::move(type)), own_(std::move(own)) {}
  void* FindInterface(const Guid& iid) {
    return iid == pc::IID_IUnknown || iid == pc::IID_ITypeInfo ? static_cast<pc::ITypeInfo*>(this)
                                                               : nullptr;
  }
  HRESULT GetTypeAttr(pc::TypeAttr* attr) override { return own_->GetTypeAttr(attr); }
  HRESULT GetFuncDesc(std::uint32_t index, pc::FuncDescription* desc) override {
    return own_->GetFuncDesc(index, desc);
  }
  HRESULT GetNames(pc::DISPID id, std::vector<Bstr>* names) override { return own_->GetNames(id, names); }
  HRESULT GetDocumentation(pc::DISPID id, Bstr* name, Bstr* doc) override {
    return own_->GetDocumentation(id, name, doc);
  }
  HRESULT GetIDsOfNames(std::span<const std::u16string> names, pc::DISPID* ids) override {
    return own_->GetIDsOfNames(names, ids);
  }
  HRESULT GetVarDesc(std::uint32_t index, pc::VarDescription* desc) override {
    return own_->GetVarDesc(index, desc);
  }
  HRESULT GetImplType(std::uint32_t index, pc::ImplTypeDescription* desc) override {
    return own_->GetImplType(index, desc);
  }
  HRESULT GetContainingTypeLib(pc::ITypeLib** lib, std::uint32_t* index) override {
    if (lib == nullptr) return E_POINTER;
    *lib = nullptr;
    pc::ITypeInfo* whole = InLibrary();
    return whole != nullptr ? whole->GetContainingTypeLib(lib, index) : pc::E_OUTOFMEMORY;
  }
  HRESULT GetImplTypeInfo(std::uint32_t index, pc::ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    pc::ITypeInfo* whole = InLibrary();
    return whole != nullptr ? whole->GetImplTypeInfo(index, info) : pc::E_OUTOFMEMORY;
  }

 protected:
  ~LibraryTypeInfo() = default;

 private:
  pc::ITypeInfo* InLibrary() {
    if (!in_library_) in_library_ = pc::MakeTypeInfo(TypeLibrary(), type_);
    return in_library_.get();
  }

  std::shared_ptr<const pc::TypeDescription> type_;
  pc::ComPtr<pc::ITypeInfo> own_;         // over the library's header
  pc::ComPtr<pc::ITypeInfo> in_library_;  // over the whole library, made on first need
};

}  // namespace

std::shared_ptr<const pc::LibraryDescription> TypeLibraryHeader() {
  static const auto header = std::make_shared<const pc::LibraryDescription>(
      pc::LibraryDescription{core::LIBID_KJPOSFC2Lib, kLibraryName, kLibraryDoc, 1, 0});
  return header;
}

std::shared_ptr<const pc::LibraryDescription> TypeLibrary() {
  static const std::shared_ptr<const pc::LibraryDescription> library = BuildLibrary();
  return library;
}

HRESULT HandOutTypeInfo(std::shared_ptr<const pc::TypeDescription> type, pc::ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (!type) return pc::E_UNEXPECTED;
  pc::ComPtr<pc::ITypeInfo> own = pc::MakeTypeInfo(TypeLibraryHeader(), type);
  if (!own) return pc::E_OUTOFMEMORY;
  auto made = ComObject<LibraryTypeInfo>::Create(std::move(type), std::move(own));
  if (!made) return pc::E_OUTOFMEMORY;
  *info = static_cast<pc::ITypeInfo*>(made.Detach());
  return S_OK;
}

}  // namespace posfc::com
