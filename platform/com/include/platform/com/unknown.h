// IUnknown, the smart pointer that holds it, and ComObject: the reference counting and
// QueryInterface every object of the runtime shares.
//
// An object class T derives from the interfaces it offers and names them in
// `void* FindInterface(const Guid& iid)` (nullptr for the rest); ComObject<T> is the most
// derived class and supplies AddRef, Release and QueryInterface once for all of T's interfaces.
// An object lives from its creation to its last Release. Counts are atomic: there are no
// apartments here, objects called from several threads lock their own state.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace platform::com {

class IUnknown {
 public:
  static constexpr Guid kIid = IID_IUnknown;
  virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Holds one reference to an interface. The interface type names its IID as kIid.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // From a pointer to a derived class (an object to one of its interfaces).
  template <class U>
    requires std::is_convertible_v<U*, T*>
  ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.get())) {}
  // Takes the reference over: no count goes up and down on the way.
  template <class U>
    requires std::is_convertible_v<U*, T*>
  ComPtr(ComPtr<U>&& o) noexcept : p_(static_cast<T*>(o.Detach())) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Takes over a reference the caller owns (as an out-parameter hands it).
  static ComPtr Attach(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // The address for an out-parameter; whatever was held is released first.
  void** put_void() {
    Reset();
    return reinterpret_cast<void**>(&p_);
  }
  T** put() {
    Reset();
    return &p_;
  }

  // QueryInterface for U; empty when the object does not offer it.
  template <class U>
  ComPtr<U> As() const {
    ComPtr<U> out;
    if (p_) (void)p_->QueryInterface(U::kIid, out.put_void());
    return out;
  }

 private:
  T* p_ = nullptr;
};

// The concrete object: T's interfaces with one reference count.
template <class T>
class ComObject final : public T {
 public:
  template <class... A>
  explicit ComObject(A&&... args) : T(std::forward<A>(args)...) {}

  // A new object with one reference held by the returned pointer; empty when out of memory.
  template <class... A>
  static ComPtr<ComObject> Create(A&&... args) {
    return ComPtr<ComObject>(new (std::nothrow) ComObject(std::forward<A>(args)...));
  }

  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = this->FindInterface(iid);
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  std::uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
  // At the last reference T's `FinalRelease()`, when it has one, runs before any part of the
  // object is destroyed: an object whose threads call its virtual members stops them there, as
  // its destructor would be too late (the threads would run beside the destruction).
  std::uint32_t Release() override {
    const std::uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) {
      if constexpr (requires(ComObject& self) { self.FinalRelease(); }) this->FinalRelease();
      delete this;
    }
    return left;
  }

 private:
  std::atomic<std::uint32_t> refs_{0};
};

// An object of T aggregated by an outer object. T's interfaces hand QueryInterface, AddRef and
// Release to the outer object, so a client sees one object; the outer object holds the inner,
// non-delegating IUnknown that Create returns, which alone decides T's life. The inner answers
// IUnknown with itself and every other interface with T's (counted on the outer object).
// T opts in with `static constexpr bool kAggregatable = true;` (ClassFactory checks it).
template <class T>
class AggregatedObject final : public T {
 public:
  template <class... A>
  explicit AggregatedObject(IUnknown* outer, A&&... args)
      : T(std::forward<A>(args)...), outer_(outer), inner_(this) {}

  // A new object aggregated by `outer`; its inner IUnknown with one reference, empty when out of
  // memory. The outer object keeps that reference and never a reference to T's interfaces.
  template <class... A>
  static ComPtr<IUnknown> Create(IUnknown* outer, A&&... args) {
    auto* object = new (std::nothrow) AggregatedObject(outer, std::forward<A>(args)...);
    if (object == nullptr) return {};
    return ComPtr<IUnknown>(&object->inner_);
  }

  HRESULT QueryInterface(const Guid& iid, void** out) override {
    return outer_->QueryInterface(iid, out);
  }
  std::uint32_t AddRef() override { return outer_->AddRef(); }
  std::uint32_t Release() override { return outer_->Release(); }

 private:
  class Inner final : public IUnknown {
   public:
    explicit Inner(AggregatedObject* self) : self_(self) {}
    HRESULT QueryInterface(const Guid& iid, void** out) override {
      if (out == nullptr) return E_POINTER;
      if (iid == IID_IUnknown) {
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      *out = self_->FindInterface(iid);
      if (*out == nullptr) return E_NOINTERFACE;
      self_->outer_->AddRef();
      return S_OK;
    }
    std::uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
    std::uint32_t Release() override {
      const std::uint32_t left = refs_.fetch_sub(1) - 1;
      if (left == 0) {
        if constexpr (requires(AggregatedObject& o) { o.FinalRelease(); }) self_->FinalRelease();
        delete self_;
      }
      return left;
    }

   private:
    AggregatedObject* self_;
    std::atomic<std::uint32_t> refs_{0};
  };

  IUnknown* outer_;
  Inner inner_;
};

// QueryInterface through a ComPtr of any interface.
template <class U, class T>
ComPtr<U> QueryAs(T* p) {
  ComPtr<U> out;
  if (p) (void)p->QueryInterface(U::kIid, out.put_void());
  return out;
}

}  // namespace platform::com
