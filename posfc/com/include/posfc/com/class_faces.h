// The per-class vtable interfaces of the object tree (ICustomerAdd, ISalesReceiptItemAddList ...)
// for clients bound to them rather than to dispatch. Each family's interfaces and their thin
// implementations are generated from the family's tables (tools/gen_core.py `faces`): one
// property getter per descriptor row in registration order, typed by the row (the value
// class's interface, the child class's interface, IKJBase for value lists), `get_ortype` for
// an OR choice, GetAt / get_Count / Append for a list class. A generated member only names its
// row; the work is done here and by the node's dispatch face, whose object the vtable belongs
// to (a tear-off: QueryInterface with the class's interface id gives it, and it shares the
// face's reference count, Type and lifetime rules).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "posfc/com/kjposfc2.h"
#include "posfc/core/descriptor.h"

namespace posfc::com {

class NodeFace;  // the dispatch face of a node (object_face.cpp)

namespace face_internal {
IKJBase& Base(NodeFace& face);
// The child of descriptor row `row` as interface `iid` (null with S_OK when a parsed object
// does not hold it).
platform::com::HRESULT Child(NodeFace& face, std::size_t row, const Guid& iid, void** out);
platform::com::HRESULT OrType(NodeFace& face, std::int32_t* alternative);
platform::com::HRESULT ItemAt(NodeFace& face, std::int32_t index, const Guid& iid, void** out);
platform::com::HRESULT ItemCount(NodeFace& face, std::int32_t* count);
platform::com::HRESULT AppendItem(NodeFace& face, const Guid& iid, void** out);
// Member `id` of a list's dispatch face, with its arguments in the caller's order.
platform::com::HRESULT ListCall(NodeFace& face, platform::com::DISPID id,
                                std::vector<platform::com::Variant> args,
                                platform::com::Variant* result);
}  // namespace face_internal

class ClassVtbl {
 public:
  virtual ~ClassVtbl() = default;
  virtual void* Interface() = 0;
};

// What every generated implementation shares: IUnknown, IDispatch and Type through the face.
template <class I>
class ClassVtblOf : public I, public ClassVtbl {
 public:
  explicit ClassVtblOf(NodeFace& face) : face_(face) {}
  void* Interface() override { return static_cast<I*>(this); }

  platform::com::HRESULT QueryInterface(const Guid& iid, void** out) override {
    return face_internal::Base(face_).QueryInterface(iid, out);
  }
  std::uint32_t AddRef() override { return face_internal::Base(face_).AddRef(); }
  std::uint32_t Release() override { return face_internal::Base(face_).Release(); }
  platform::com::HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    return face_internal::Base(face_).GetTypeInfoCount(count);
  }
  platform::com::HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t lcid,
                                     platform::com::ITypeInfo** info) override {
    return face_internal::Base(face_).GetTypeInfo(index, lcid, info);
  }
  platform::com::HRESULT GetIDsOfNames(const Guid& riid, std::span<const std::u16string> names,
                                       std::uint32_t lcid, platform::com::DISPID* ids) override {
    return face_internal::Base(face_).GetIDsOfNames(riid, names, lcid, ids);
  }
  platform::com::HRESULT Invoke(platform::com::DISPID id, const Guid& riid, std::uint32_t lcid,
                                std::uint16_t flags, platform::com::DispParams* params,
                                platform::com::Variant* result, platform::com::ExcepInfo* excep,
                                std::uint32_t* arg_err) override {
    return face_internal::Base(face_).Invoke(id, riid, lcid, flags, params, result, excep, arg_err);
  }
  platform::com::HRESULT get_Type(IObjectType** type) override {
    return face_internal::Base(face_).get_Type(type);
  }

 protected:
  template <class C>
  platform::com::HRESULT Child(std::size_t row, C** out) {
    return face_internal::Child(face_, row, C::kIid, reinterpret_cast<void**>(out));
  }
  platform::com::HRESULT OrType(std::int32_t* alternative) {
    return face_internal::OrType(face_, alternative);
  }
  template <class C>
  platform::com::HRESULT ItemAt(std::int32_t index, C** out) {
    return face_internal::ItemAt(face_, index, C::kIid, reinterpret_cast<void**>(out));
  }
  platform::com::HRESULT ItemCount(std::int32_t* count) {
    return face_internal::ItemCount(face_, count);
  }
  template <class C>
  platform::com::HRESULT AppendItem(C** out) {
    return face_internal::AppendItem(face_, C::kIid, reinterpret_cast<void**>(out));
  }
  NodeFace& face() { return face_; }

 private:
  NodeFace& face_;
};

// A class's generated implementation, by its descriptor.
struct ClassFace {
  const core::ClassDesc* desc;
  std::unique_ptr<ClassVtbl> (*make)(NodeFace& face);
};
template <class F>
std::unique_ptr<ClassVtbl> MakeClassVtbl(NodeFace& face) {
  return std::make_unique<F>(face);
}

// Makes the objects of a family's classes answer their own interfaces, for the life of the
// process (the session manager registers the built-in families; tests their own). Registering
// the same table again changes nothing.
void RegisterClassFaces(std::span<const ClassFace> faces);

}  // namespace posfc::com
