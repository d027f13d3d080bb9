// Class objects: what a server hands out for a class id, and what makes its objects.
//
// An in-process server is a shared library exporting, with C linkage,
//   HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** out);
//   HRESULT DllRegisterServer();  HRESULT DllUnregisterServer();  HRESULT DllCanUnloadNow();
// (see KJ_COM_SERVER_EXPORTS below). ClassFactory<T> creates ComObject<T>. A class that declares
// `static constexpr bool kAggregatable = true;` may be aggregated: an outer object that asks for
// IUnknown gets the inner IUnknown of an AggregatedObject<T>; an outer object asking for any other
// interface, and any outer object of a class that does not opt in, gets CLASS_E_NOAGGREGATION.
#pragma once

#include <atomic>

#include "platform/com/unknown.h"

namespace platform::com {

class IClassFactory : public IUnknown {
 public:
  static constexpr Guid kIid = IID_IClassFactory;
  virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

using DllGetClassObjectFn = HRESULT(const Guid* clsid, const Guid* iid, void** out);
using DllRegisterServerFn = HRESULT();

// Whether T's objects may be aggregated by an outer object.
template <class T>
concept Aggregatable = requires {
  requires T::kAggregatable;
};

// Server locks of one module (LockServer), read by its DllCanUnloadNow.
std::atomic<long>& ModuleLockCount();

template <class T>
class ClassFactory : public IClassFactory {
 public:
  void* FindInterface(const Guid& iid) {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) return static_cast<IClassFactory*>(this);
    return nullptr;
  }

  HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) {
      if constexpr (Aggregatable<T>) {
        if (iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        ComPtr<IUnknown> inner = AggregatedObject<T>::Create(outer);
        if (!inner) return E_OUTOFMEMORY;
        *out = inner.Detach();
        return S_OK;
      } else {
        return CLASS_E_NOAGGREGATION;
      }
    }
    ComPtr<ComObject<T>> object = ComObject<T>::Create();
    if (!object) return E_OUTOFMEMORY;
    return object->QueryInterface(iid, out);
  }

  HRESULT LockServer(bool lock) override {
    if (lock) {
      ++ModuleLockCount();
    } else {
      --ModuleLockCount();
    }
    return S_OK;
  }
};

// A class object whose objects come from a function (an object that needs the server's state,
// such as a listener bound to the running program).
class FunctionClassFactory : public IClassFactory {
 public:
  using Maker = ComPtr<IUnknown> (*)(void* context);
  FunctionClassFactory(Maker make, void* context) : make_(make), context_(context) {}
  void* FindInterface(const Guid& iid) {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) return static_cast<IClassFactory*>(this);
    return nullptr;
  }
  HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ComPtr<IUnknown> object = make_(context_);
    if (!object) return E_OUTOFMEMORY;
    return object->QueryInterface(iid, out);
  }
  HRESULT LockServer(bool) override { return S_OK; }

 private:
  Maker make_;
  void* context_;
};

// The class object of T for `iid`, as DllGetClassObject hands it out.
template <class T>
HRESULT GetClassObject(const Guid* iid, void** out) {
  if (iid == nullptr || out == nullptr) return E_POINTER;
  ComPtr<ClassFactory<T>> f = ComObject<ClassFactory<T>>::Create();
  if (!f) return E_OUTOFMEMORY;
  return f->QueryInterface(*iid, out);
}

}  // namespace platform::com
