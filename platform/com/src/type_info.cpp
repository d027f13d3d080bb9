#include "platform/com/type_info.h"

#include <utility>

namespace platform::com {

namespace {

class TypeLib : public ITypeLib {
 public:
  explicit TypeLib(std::shared_ptr<const LibraryDescription> library)
      : library_(std::move(library)) {}
  void* FindInterface(const Guid& iid) {
    return iid == IID_IUnknown || iid == IID_ITypeLib ? static_cast<ITypeLib*>(this) : nullptr;
  }
  HRESULT GetLibAttr(LibAttr* attr) override {
    if (attr == nullptr) return E_POINTER;
    *attr = {library_->libid, library_->major, library_->minor};
    return S_OK;
  }
  HRESULT GetDocumentation(std::int32_t index, Bstr* name, Bstr* doc) override {
    if (index != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;
    if (name != nullptr) *name = Bstr::FromUtf8(library_->name);
    if (doc != nullptr) *doc = Bstr::FromUtf8(library_->doc);
    return S_OK;
  }

 protected:
  ~TypeLib() = default;

 private:
  std::shared_ptr<const LibraryDescription> library_;
};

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
    *attr = {type_->iid, static_cast<std::uint32_t>(type_->funcs.size()), type_->dual};
    return S_OK;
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
    names->clear();
    names->push_back(Bstr::FromUtf8(f->name));
    for (const ParamDescription& p : f->params) {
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
    if (ids == nullptr || names.empty()) return E_INVALIDARG;
    HRESULT hr = S_OK;
    ids[0] = DISPID_UNKNOWN;
    for (const FuncDescription& f : type_->funcs) {
      if (dispatch_internal::NameEquals(names[0], f.name.c_str())) {
        ids[0] = f.id;
        break;
      }
    }
    if (ids[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    for (std::size_t i = 1; i < names.size(); ++i) {
      ids[i] = DISPID_UNKNOWN;
      hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT GetContainingTypeLib(ITypeLib** lib, std::uint32_t* index) override {
    if (lib == nullptr) return E_POINTER;
    auto made = ComObject<TypeLib>::Create(library_);
    if (!made) return E_OUTOFMEMORY;
    *lib = made.Detach();
    if (index != nullptr) *index = 0;
    return S_OK;
  }

 protected:
  ~TypeInfo() = default;

 private:
  // A property's get comes before its put; a member is named by its get or method.
  const FuncDescription* Find(DISPID id) const {
    for (const FuncDescription& f : type_->funcs) {
      if (f.id == id) return &f;
    }
    return nullptr;
  }

  std::shared_ptr<const LibraryDescription> library_;
  std::shared_ptr<const TypeDescription> type_;
};

}  // namespace

ComPtr<ITypeInfo> MakeTypeInfo(std::shared_ptr<const LibraryDescription> library,
                               std::shared_ptr<const TypeDescription> type) {
  auto made = ComObject<TypeInfo>::Create(std::move(library), std::move(type));
  return ComPtr<ITypeInfo>(made.get());
}

}  // namespace platform::com
