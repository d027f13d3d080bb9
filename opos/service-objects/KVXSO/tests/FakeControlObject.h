// A recording stand-in for the OPOS control object: the callbacks the service object binds by
// name, each call written down with the thread it ran on.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/dispatch.h"

namespace KVXSO::testing {

struct Call {
  std::string text;  // "SOData(0)", "SOError(114,20002,1)"
  std::thread::id thread;
};

// With `kWithDirectIO` false the object lacks SODirectIO, which OpenService requires.
template <bool kWithDirectIO = true>
class FakeControl : public platform::com::DispatchImpl<FakeControl<kWithDirectIO>> {
 public:
  using Self = FakeControl<kWithDirectIO>;
  using DispMember = platform::com::DispMember<Self>;
  virtual ~FakeControl() = default;

  void* FindInterface(const platform::com::Guid& iid) {
    if (iid == platform::com::IID_IUnknown || iid == platform::com::IID_IDispatch) {
      return static_cast<platform::com::IDispatch*>(this);
    }
    return nullptr;
  }

  static std::span<const DispMember> DispTable() {
    static const DispMember kFull[] = {
        {"SOData", 1, platform::com::DISPATCH_METHOD, 1, &Self::SOData},
        {"SODirectIO", 2, platform::com::DISPATCH_METHOD, 3, &Self::SODirectIO},
        {"SOError", 3, platform::com::DISPATCH_METHOD, 4, &Self::SOError},
        {"SOOutputComplete", 4, platform::com::DISPATCH_METHOD, 1, &Self::SOOutputComplete},
        {"SOStatusUpdate", 5, platform::com::DISPATCH_METHOD, 1, &Self::SOStatusUpdate},
    };
    static const DispMember kWithout[] = {kFull[0], kFull[2], kFull[3], kFull[4]};
    if constexpr (kWithDirectIO) return kFull;
    return kWithout;
  }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Call& c : calls()) out.push_back(c.text);
    return out;
  }
  // Runs inside each callback, before it returns.
  std::function<void(const std::string&)> on_call;
  // What SOError writes into the error response.
  std::int32_t error_response = 12;

 private:
  void Record(std::string text) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back({text, std::this_thread::get_id()});
    }
    if (on_call) on_call(text);
  }
  static std::string I4(platform::com::DispArgs& args, std::size_t i) {
    std::int32_t v = 0;
    (void)args.I4(i, &v);
    return std::to_string(v);
  }
  static platform::com::HRESULT SOData(Self& self, platform::com::DispArgs& args,
                                       platform::com::Variant*) {
    self.Record("SOData(" + I4(args, 0) + ")");
    return platform::com::S_OK;
  }
  static platform::com::HRESULT SODirectIO(Self& self, platform::com::DispArgs&,
                                           platform::com::Variant*) {
    self.Record("SODirectIO");
    return platform::com::S_OK;
  }
  static platform::com::HRESULT SOError(Self& self, platform::com::DispArgs& args,
                                        platform::com::Variant*) {
    self.Record("SOError(" + I4(args, 0) + "," + I4(args, 1) + "," + I4(args, 2) + ")");
    if (auto* response = static_cast<std::int32_t*>(args[3].byref())) *response = self.error_response;
    return platform::com::S_OK;
  }
  static platform::com::HRESULT SOOutputComplete(Self& self, platform::com::DispArgs& args,
                                                 platform::com::Variant*) {
    self.Record("SOOutputComplete(" + I4(args, 0) + ")");
    return platform::com::S_OK;
  }
  static platform::com::HRESULT SOStatusUpdate(Self& self, platform::com::DispArgs& args,
                                               platform::com::Variant*) {
    self.Record("SOStatusUpdate(" + I4(args, 0) + ")");
    return platform::com::S_OK;
  }

  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

// The object's current reference count.
template <class T>
std::uint32_t RefCount(T* object) {
  object->AddRef();
  return object->Release();
}

}  // namespace KVXSO::testing
