#include "ScannerProxy/Marshal.h"

#include <array>
#include <atomic>

#include "kvxcommon/ErrorUtils.h"
#include "platform/win/thread_id.h"

namespace kvxso {

namespace com = platform::com;

namespace {

constexpr char kFile[] = "Marshal";

// The pointer a registered thread gets: a forwarding object of its own in front of the
// interface it was marshalled from. It answers the marshalled IID and IKVXScanner itself and
// passes every other query to the object behind it.
class ThreadScanner final : public IKVXScanner {
 public:
  ThreadScanner(ComPtr<IKVXScanner> target, const Guid& iid) : target_(std::move(target)), iid_(iid) {}

  void* FindInterface(const Guid& iid) {
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == KVXScannerLib::IID_IKVXScanner ||
        iid == iid_) {
      return static_cast<IKVXScanner*>(this);
    }
    return nullptr;
  }
  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (out == nullptr) return com::E_POINTER;
    if (void* mine = FindInterface(iid)) {
      *out = mine;
      AddRef();
      return com::S_OK;
    }
    return target_->QueryInterface(iid, out);
  }
  std::uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
  std::uint32_t Release() override {
    const std::uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(std::uint32_t* count) override { return target_->GetTypeInfoCount(count); }
  HRESULT GetIDsOfNames(const Guid& riid, std::span<const std::u16string> names, std::uint32_t lcid,
                        com::DISPID* ids) override {
    return target_->GetIDsOfNames(riid, names, lcid, ids);
  }
  HRESULT Invoke(com::DISPID id, const Guid& riid, std::uint32_t lcid, std::uint16_t flags,
                 com::DispParams* params, com::Variant* result, com::ExcepInfo* excep,
                 std::uint32_t* arg_err) override {
    return target_->Invoke(id, riid, lcid, flags, params, result, excep, arg_err);
  }
  HRESULT get_LastScannerReturnCode(std::int32_t* pVal) override {
    return target_->get_LastScannerReturnCode(pVal);
  }
  HRESULT get_SIData(KVXScannerLib::enSIDataEnum id, std::int32_t q, com::Variant* data,
                     std::int32_t* pVal) override {
    return target_->get_SIData(id, q, data, pVal);
  }
  HRESULT put_SIData(KVXScannerLib::enSIDataEnum id, std::int32_t q, com::Variant* data,
                     std::int32_t value) override {
    return target_->put_SIData(id, q, data, value);
  }
  HRESULT ProcessCmd(KVXScannerLib::enScannerCmds cmd, std::int32_t p1, std::int32_t p2,
                     com::Variant* data, com::VARIANT_BOOL* ok) override {
    return target_->ProcessCmd(cmd, p1, p2, data, ok);
  }

 private:
  ~ThreadScanner() = default;
  ComPtr<IKVXScanner> target_;
  Guid iid_;
  std::atomic<std::uint32_t> refs_{0};
};

std::atomic<HRESULT> g_marshal_fault{0};
std::atomic<HRESULT> g_unmarshal_fault{0};

std::mutex g_slots_mu;
std::array<StreamRef, kStreamSlotCount>& Slots() {
  static auto* slots = new std::array<StreamRef, kStreamSlotCount>();
  return *slots;
}

void StoreSlot(int slot, StreamRef stream) {
  if (slot < 0 || slot >= kStreamSlotCount) return;
  std::lock_guard lock(g_slots_mu);
  Slots()[static_cast<std::size_t>(slot)] = std::move(stream);
}

}  // namespace

// The marshalled form: the interface and its IID. Unmarshalling leaves it as it was, so every
// thread that registers from it, in any order, gets a pointer of its own.
class InterfaceStream {
 public:
  InterfaceStream(ComPtr<IKVXScanner> p, const Guid& iid) : p_(std::move(p)), iid_(iid) {}
  ComPtr<IKVXScanner> Unmarshal() const {
    ComPtr<IKVXScanner> out(new (std::nothrow) ThreadScanner(p_, iid_));
    return out;
  }

 private:
  ComPtr<IKVXScanner> p_;
  Guid iid_;
};

namespace {

HRESULT Marshal(ComPtr<IKVXScanner> p, const Guid& iid, int slot) {
  if (const HRESULT fault = g_marshal_fault.load(); fault != 0) return fault;
  if (!p) return com::E_INVALIDARG;
  StoreSlot(slot, std::make_shared<InterfaceStream>(std::move(p), iid));
  return com::S_OK;
}

HRESULT Unmarshal(const StreamRef& source, ComPtr<IKVXScanner>* out) {
  if (const HRESULT fault = g_unmarshal_fault.load(); fault != 0) return fault;
  if (!source) return com::E_INVALIDARG;
  *out = source->Unmarshal();
  return *out ? com::S_OK : com::E_OUTOFMEMORY;
}

}  // namespace

StreamRef StreamInSlot(int slot) {
  if (slot < 0 || slot >= kStreamSlotCount) return nullptr;
  std::lock_guard lock(g_slots_mu);
  return Slots()[static_cast<std::size_t>(slot)];
}

void ReleaseStreamSlot(int slot) { StoreSlot(slot, nullptr); }

CMarshalCache& CMarshalCache::Instance() {
  static auto* cache = new CMarshalCache();  // process-wide, outlives static destructors
  return *cache;
}

void CMarshalCache::SetInterface(const Guid& iid, ComPtr<IKVXScanner> p, int slot) {
  ComPtr<IKVXScanner> to_marshal;
  {
    std::unique_lock lock(mu_);
    owner_thread_ = platform::win::GetCurrentThreadId();
    iid_ = iid;
    if (held_) {
      lock.unlock();
      ResetInterfaces();
      lock.lock();
    }
    held_ = std::move(p);
    if (!active_ || !held_) return;
    to_marshal = held_;
  }
  const HRESULT hr = Marshal(std::move(to_marshal), iid, slot);
  std::lock_guard lock(mu_);
  last_result_ = hr;
  if (hr != com::S_OK) ErrorUtils::TraceAssertionFailed(kFile, static_cast<std::uint32_t>(hr));
}

void CMarshalCache::SetScannerInterface(int own_slot, StreamRef source) {
  const std::uint32_t thread = platform::win::GetCurrentThreadId();
  Guid iid;
  {
    std::lock_guard lock(mu_);
    if (!active_ || !held_) {
      StoreSlot(own_slot, std::move(source));
      return;
    }
    if (threads_.count(thread) != 0) return;
    threads_.emplace(thread, nullptr);
    iid = iid_;
  }
  ComPtr<IKVXScanner> mine;
  const HRESULT unmarshalled = Unmarshal(source, &mine);
  {
    std::lock_guard lock(mu_);
    last_result_ = unmarshalled;
    auto it = threads_.find(thread);
    if (it == threads_.end()) {
      // Reset while this thread registered: it keeps no pointer.
      ErrorUtils::TraceAssertionFailed(kFile, thread);
      return;
    }
    if (unmarshalled != com::S_OK) {
      ErrorUtils::TraceAssertionFailed(kFile, static_cast<std::uint32_t>(unmarshalled));
      return;
    }
    it->second = mine;
  }
  const HRESULT marshalled = Marshal(mine, iid, own_slot);
  std::lock_guard lock(mu_);
  last_result_ = marshalled;
  if (marshalled != com::S_OK) {
    ErrorUtils::TraceAssertionFailed(kFile, static_cast<std::uint32_t>(marshalled));
  }
}

ComPtr<IKVXScanner> CMarshalCache::GetInterface() {
  ComPtr<IKVXScanner> p;
  bool unregistered = false;
  std::uint32_t thread = platform::win::GetCurrentThreadId();
  {
    std::lock_guard lock(mu_);
    p = held_;
    if (active_ && held_ && thread != owner_thread_) {
      auto it = threads_.find(thread);
      if (it == threads_.end()) {
        unregistered = true;
      } else if (it->second.get() != held_.get()) {
        p = it->second;
      }
    }
  }
  if (unregistered) {
    ErrorUtils::TraceAssertionFailed("***Error: SetScannerInterface() not called for worker thread!",
                                     kFile, thread);
  }
  if (!p) throw NoScannerInterface();
  return p;
}

void CMarshalCache::ResetInterfaces() {
  std::map<std::uint32_t, ComPtr<IKVXScanner>> threads;
  ComPtr<IKVXScanner> held;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
    held = std::move(held_);
    held_ = nullptr;
  }
  // Released outside the lock: a last release may run the driver's own clean-up.
}

void CMarshalCache::ForgetThread() {
  ComPtr<IKVXScanner> mine;
  {
    std::lock_guard lock(mu_);
    auto it = threads_.find(platform::win::GetCurrentThreadId());
    if (it == threads_.end()) return;
    mine = std::move(it->second);
    threads_.erase(it);
  }
  // Released outside the lock, as in ResetInterfaces.
}

void CMarshalCache::SetActive() {
  std::lock_guard lock(mu_);
  active_ = true;
}

bool CMarshalCache::active() const {
  std::lock_guard lock(mu_);
  return active_;
}

Guid CMarshalCache::interface_id() const {
  std::lock_guard lock(mu_);
  return iid_;
}

HRESULT CMarshalCache::last_result() const {
  std::lock_guard lock(mu_);
  return last_result_;
}

std::size_t CMarshalCache::registered_threads() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

ScopedMarshalFault::ScopedMarshalFault(MarshalStep step, HRESULT hr) {
  (step == MarshalStep::kMarshal ? g_marshal_fault : g_unmarshal_fault).store(hr);
}

ScopedMarshalFault::~ScopedMarshalFault() {
  g_marshal_fault.store(0);
  g_unmarshal_fault.store(0);
}

void ResetMarshalCacheForTesting() {
  CMarshalCache& cache = CMarshalCache::Instance();
  cache.ResetInterfaces();
  {
    std::lock_guard lock(cache.mu_);
    cache.active_ = false;
    cache.iid_ = Guid{};
    cache.owner_thread_ = 0;
    cache.last_result_ = 0;
  }
  for (int i = 0; i < kStreamSlotCount; ++i) ReleaseStreamSlot(i);
}

}  // namespace kvxso
