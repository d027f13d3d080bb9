// Class objects and aggregation: an outer object that asks for IUnknown gets the inner object of
// a class that allows it, and the aggregate behaves as one object to its clients.
#include <gtest/gtest.h>

#include "platform/com/class_factory.h"
#include "platform/com/unknown.h"

namespace platform::com {
namespace {

constexpr Guid IID_ICounter = MakeGuid("{3C0D2E61-5B7A-4F0E-9A41-6E2F1C0B7D11}");
constexpr Guid IID_IOuterOnly = MakeGuid("{3C0D2E62-5B7A-4F0E-9A41-6E2F1C0B7D11}");

class ICounter : public IUnknown {
 public:
  static constexpr Guid kIid = IID_ICounter;
  virtual int Next() = 0;

 protected:
  ~ICounter() = default;
};

int g_alive = 0;
int g_made = 0;

// The inner class: counts its objects so a test sees when one is made and when it goes.
template <bool kAgg>
class Counter : public ICounter {
 public:
  static constexpr bool kAggregatable = kAgg;
  Counter() {
    ++g_alive;
    ++g_made;
  }
  virtual ~Counter() { --g_alive; }
  void* FindInterface(const Guid& iid) {
    if (iid == IID_IUnknown || iid == ICounter::kIid) return static_cast<ICounter*>(this);
    return nullptr;
  }
  int Next() override { return ++n_; }

 private:
  int n_ = 0;
};

// An outer object that aggregates a Counter through its class object and passes ICounter on to
// the inner object.
class Outer : public IUnknown {
 public:
  void* FindInterface(const Guid&) { return nullptr; }  // unused: Outer is its own most derived
  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IOuterOnly) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (iid == IID_ICounter && inner) return inner->QueryInterface(iid, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }  // the test owns the outer object

  std::uint32_t refs = 1;
  ComPtr<IUnknown> inner;
};

TEST(AggregationTest, TheOuterObjectAndTheInnerClassAnswerAsOneObject) {
  g_alive = 0;
  Outer outer;
  ComPtr<IClassFactory> factory = ComObject<ClassFactory<Counter<true>>>::Create();
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, outer.inner.put_void()), S_OK);
  ASSERT_TRUE(outer.inner);
  EXPECT_EQ(g_alive, 1);
  EXPECT_EQ(outer.refs, 1u);  // the inner object holds no reference to its outer object

  // A client reaches ICounter through the outer object; its references count on the outer.
  ComPtr<ICounter> counter;
  ASSERT_EQ(outer.QueryInterface(IID_ICounter, counter.put_void()), S_OK);
  EXPECT_EQ(outer.refs, 2u);
  EXPECT_EQ(counter->Next(), 1);
  EXPECT_EQ(counter->Next(), 2);

  // From the inner interface, IUnknown and the outer's own interfaces are the outer object's.
  void* unknown = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(&outer));
  static_cast<IUnknown*>(unknown)->Release();
  ComPtr<IUnknown> outer_only;
  EXPECT_EQ(counter->QueryInterface(IID_IOuterOnly, outer_only.put_void()), S_OK);
  EXPECT_EQ(outer_only.get(), static_cast<IUnknown*>(&outer));
  outer_only = nullptr;

  // The inner IUnknown is the inner object's own: it answers IUnknown with itself.
  ComPtr<IUnknown> again;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, again.put_void()), S_OK);
  EXPECT_EQ(again.get(), outer.inner.get());
  EXPECT_NE(again.get(), static_cast<IUnknown*>(&outer));
  again = nullptr;

  counter = nullptr;
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(g_alive, 1);
  outer.inner = nullptr;  // the outer object lets go: the inner object goes
  EXPECT_EQ(g_alive, 0);
}

TEST(AggregationTest, RefusedForAnotherInterfaceAndForAClassThatDoesNotAllowIt) {
  struct Case {
    const char* what;
    ComPtr<IClassFactory> factory;
    Guid iid;
  };
  const Case cases[] = {
      {"aggregatable, outer asks for ICounter",
       ComPtr<IClassFactory>(ComObject<ClassFactory<Counter<true>>>::Create()), IID_ICounter},
      {"not aggregatable, outer asks for IUnknown",
       ComPtr<IClassFactory>(ComObject<ClassFactory<Counter<false>>>::Create()), IID_IUnknown},
  };
  for (const Case& c : cases) {
    g_made = 0;
    Outer outer;
    void* out = &outer;
    EXPECT_EQ(c.factory->CreateInstance(&outer, c.iid, &out), CLASS_E_NOAGGREGATION) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
    EXPECT_EQ(g_made, 0) << c.what;
    EXPECT_EQ(outer.refs, 1u) << c.what;
  }
  // Without an outer object both classes are made as usual.
  for (const Case& c : cases) {
    ComPtr<ICounter> plain;
    ASSERT_EQ(c.factory->CreateInstance(nullptr, IID_ICounter, plain.put_void()), S_OK) << c.what;
    EXPECT_EQ(plain->Next(), 1) << c.what;
  }
}

}  // namespace
}  // namespace platform::com
