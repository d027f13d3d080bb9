// What the classes of the automation face share: the wide/narrow text conversion, handing an
// interface out, IUnknown/IDispatch/ISupportErrorInfo for one interface, the Type object, and
// the face of a tree node (object_face.cpp). Private to posfc/com.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/com/type_info.h"
#include "posfc/com/kjposfc2.h"
#include "posfc/core/msg_set.h"

namespace posfc::com {

namespace pc = platform::com;
using pc::ComObject;
using pc::ComPtr;
using pc::DispArgs;
using pc::DispMember;
using pc::DispatchImpl;
using pc::E_POINTER;
using pc::FAILED;
using pc::IID_IDispatch;
using pc::IID_ISupportErrorInfo;
using pc::IID_IUnknown;
using pc::ISupportErrorInfo;
using pc::S_OK;
using pc::Variant;


// What a client gets from an object that is no longer there (FaceEntry below).
inline constexpr HRESULT RPC_E_DISCONNECTED = pc::MakeHresult(0x80010108);

inline constexpr std::uint16_t kMethod = pc::DISPATCH_METHOD;
inline constexpr std::uint16_t kGet = pc::DISPATCH_PROPERTYGET;
inline constexpr std::uint16_t kPut = pc::DISPATCH_PROPERTYPUT;

// Wide at the interface, UTF-8 inside the tree: every character a client hands over comes back
// as it was.
// Each conversion makes one copy of the text, of its own size, and nothing on the way.
inline std::string Narrow(const Bstr& text) { return text.ToUtf8(); }
Bstr Wide(std::string_view text);

// Hands a new reference to `object` out through `out` as interface I.
template <class I, class T>
HRESULT GiveOut(ComPtr<T> object, I** out) {
  if (!object) return pc::E_OUTOFMEMORY;
  *out = static_cast<I*>(object.Detach());  // the caller's reference is the one made here
  return S_OK;
}

// The type library every class's interface belongs to, KJPOSFC2Lib: its id, name, version
// and help string without its types (TypeLibraryHeader), or whole (TypeLibrary, type_library.cpp:
// every interface, enumeration and the coclass, built on the first call and shared).
std::shared_ptr<const pc::LibraryDescription> TypeLibraryHeader();
std::shared_ptr<const pc::LibraryDescription> TypeLibrary();

// Hands out an object's own description (null: E_UNEXPECTED). Its containing library is the
// whole one, built only when a client asks for it (GetContainingTypeLib, GetImplTypeInfo), so
// an object's GetTypeInfo never builds the library.
HRESULT HandOutTypeInfo(std::shared_ptr<const pc::TypeDescription> type, pc::ITypeInfo** info);

// What the library gathers, each from the rows or descriptors that serve the calls: the session
// manager's and the message sets' interfaces (automation.cpp); every class of the tree, the
// lists, the value interfaces, IKJBase and IBasicPropertyType (object_face.cpp).
void DescribeCoreInterfaces(std::vector<std::shared_ptr<const pc::TypeDescription>>& out);
void DescribeFaceInterfaces(std::vector<std::shared_ptr<const pc::TypeDescription>>& out);

// The parts every class shares: IUnknown and IDispatch for its interface I (with type
// information from T's table and T::kInterfaceName), and error information for I.
template <class T, class I>
class Automation : public DispatchImpl<T, I>, public ISupportErrorInfo {
 public:
  static pc::InterfaceIdentity TypeIdentity() {
    return {I::kIid, T::kInterfaceName, TypeLibraryHeader(), {}};
  }
  // The interface as T's table describes it, for `identity`.
  static std::shared_ptr<const pc::TypeDescription> Describe(const pc::InterfaceIdentity& identity) {
    const std::vector<pc::DispRowView> rows = pc::DispRowsOf<T>(T::DispTable());
    return pc::DescribeInterface(identity, rows);
  }
  HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t, pc::ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return pc::DISP_E_BADINDEX;
    return HandOutTypeInfo(Describe(static_cast<const T&>(*this).TypeIdentity()), info);
  }
  void* FindInterface(const Guid& iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == I::kIid) return static_cast<I*>(this);
    if (iid == IID_ISupportErrorInfo) return static_cast<ISupportErrorInfo*>(this);
    return nullptr;
  }
  HRESULT InterfaceSupportsErrorInfo(const Guid& iid) override {
    return iid == I::kIid ? S_OK : pc::S_FALSE;
  }
};

// ---- Type ----

// A Type object: its id and name, under IObjectType (a node's Type) or under the envelope's
// IRequestType or IResponseType, which add nothing and also answer IObjectType.
template <class I>
class TypeObject : public Automation<TypeObject<I>, I> {
 public:
  static constexpr const char* kInterfaceName = std::is_same_v<I, IRequestType>    ? "IRequestType"
                                                : std::is_same_v<I, IResponseType> ? "IResponseType"
                                                                                   : "IObjectType";
  TypeObject(std::int16_t id, std::string name) : id_(id), name_(std::move(name)) {}
  static pc::InterfaceIdentity TypeIdentity() {
    pc::InterfaceIdentity identity = Automation<TypeObject<I>, I>::TypeIdentity();
    if constexpr (!std::is_same_v<I, IObjectType>) {
      identity.base = "IObjectType";
      identity.base_iid = IID_IObjectType;
    }
    return identity;
  }
  void* FindInterface(const Guid& iid) {
    if (iid == IID_IObjectType) return static_cast<I*>(this);
    return Automation<TypeObject<I>, I>::FindInterface(iid);
  }
  HRESULT InterfaceSupportsErrorInfo(const Guid& iid) override {
    return iid == I::kIid || iid == IID_IObjectType ? S_OK : pc::S_FALSE;
  }
  HRESULT GetValue(std::int16_t* value) override {
    if (value == nullptr) return E_POINTER;
    *value = id_;
    return S_OK;
  }
  HRESULT GetAsString(Bstr* name) override {
    if (name == nullptr) return E_POINTER;
    *name = Wide(name_);
    return S_OK;
  }
  static std::span<const DispMember<TypeObject>> DispTable() {
    static constexpr DispMember<TypeObject> kTable[] = {
        {"GetValue", 1, kMethod | kGet, 0,
         [](TypeObject& s, DispArgs&, Variant* r) {
           *r = Variant::I2(s.id_);
           return S_OK;
         },
         "[out, retval] short* value"},
        {"GetAsString", 2, kMethod | kGet, 0,
         [](TypeObject& s, DispArgs&, Variant* r) {
           *r = Variant::Str(Wide(s.name_));
           return S_OK;
         },
         "[out, retval] BSTR* name"},
    };
    return kTable;
  }

 private:
  std::int16_t id_;
  std::string name_;
};
using ObjectTypeObject = TypeObject<IObjectType>;

template <class I = IObjectType>
HRESULT MakeType(std::int32_t id, std::string name, I** out) {
  if (out == nullptr) return E_POINTER;
  return GiveOut(ComObject<TypeObject<I>>::Create(static_cast<std::int16_t>(id), std::move(name)),
                 out);
}

// An envelope's Type, as IRequestType or IResponseType.
template <class I>
HRESULT EnvelopeType(const core::Envelope& envelope, I** out) {
  if (out == nullptr) return E_POINTER;
  core::ObjectType type;
  if (HRESULT hr = envelope.Type(type); FAILED(hr)) return hr;
  return MakeType<I>(type.id, std::move(type.name), out);
}

// The result of a member that gives out an interface, as a dispatch result.
template <class I>
Variant AsDispatch(I* p) {
  ComPtr<I> held = ComPtr<I>::Attach(p);
  return Variant::Dispatch(ComPtr<IDispatch>(held.get()));
}

// One face per object of a set's tree, and what the face learns of the object's end. A face
// (a node's, a value's, an envelope's) registers itself under the object it stands for: the
// object asked for again while the face lives gets the same face, and when the tree deletes
// the object (ClearRequests) the entry is dropped and the face turns dead: it answers
// ObjectGone() from then on and never touches the object again, and a new object that the
// heap puts at the same address gets a face of its own. Apartment-threaded: one registry per
// thread. `object` is a tree object (core::Member, core::Envelope), made by the tree's
// allocation functions.
class FaceEntry {
 public:
  FaceEntry(const void* object, pc::IUnknown* face);
  ~FaceEntry();
  FaceEntry(const FaceEntry&) = delete;
  FaceEntry& operator=(const FaceEntry&) = delete;

  bool live() const { return object_ != nullptr; }

  // The live face of `object` with a new reference, as interface I; false when it has none.
  template <class I>
  static bool Find(const void* object, I** out) {
    pc::IUnknown* face = FaceOf(object);
    return face != nullptr && face->QueryInterface(I::kIid, reinterpret_cast<void**>(out)) == S_OK;
  }

 private:
  static pc::IUnknown* FaceOf(const void* object);
  static void Gone(const void* object) noexcept;

  const void* object_;
  pc::IUnknown* face_;
};

// What every member of a dead face answers (FaceEntry), with its error text.
HRESULT ObjectGone();

// The automation object of a node of a set's tree (a detail, a child aggregate, a list): its
// Type and one property per child, from the node's descriptor. `owner` keeps the set, and so
// the node, alive. Null node: null out with S_OK.
HRESULT MakeNodeFace(const ComPtr<pc::IUnknown>& owner, core::ChildNode* node, IKJBase** out);

}  // namespace posfc::com
