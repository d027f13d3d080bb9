// The per-thread interface cache: the scanner interface the proxy loaded, and for each thread of
// the service object that calls the scanner, a pointer of its own to it.
//
// Direct mode (the cache is not active): every thread calls the one pointer the loading thread
// obtained. Service mode (active, set by the first successful load of the host service's
// interface): the loading thread marshals the held pointer into stream slot 0; each thread
// registers with SetScannerInterface from a slot and gets a pointer of its own (a forwarding
// object made for it), and writes that into its own slot for the threads it starts.
//
// One cache per process. The thread table and the held pointer are under one lock: threads
// register, look up and reset concurrently.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include "kvxcommon/KVXScannerLib.h"

namespace kvxso {

using platform::com::ComPtr;
using platform::com::Guid;
using platform::com::HRESULT;
using KVXScannerLib::IKVXScanner;

// One marshalled interface pointer; any number of threads take their own pointer from it.
class InterfaceStream;
using StreamRef = std::shared_ptr<InterfaceStream>;

// The process's stream slots. 0: the held interface (service mode); 1: the image thread;
// 2: the firmware-update thread; 3: the device worker; 4: the event receiver thread.
inline constexpr int kStreamSlotCount = 5;
StreamRef StreamInSlot(int slot);
void ReleaseStreamSlot(int slot);

// What GetInterface throws when the calling thread has no pointer to use.
class NoScannerInterface : public std::exception {
 public:
  const char* what() const noexcept override { return "no scanner interface"; }
};

void ResetMarshalCacheForTesting();

class CMarshalCache {
 public:
  static CMarshalCache& Instance();

  // Makes `p` the held interface of `iid` for the calling (owner) thread; any earlier one and
  // every thread's pointer are released first. While active, marshals it into `slot`.
  void SetInterface(const Guid& iid, ComPtr<IKVXScanner> p, int slot);
  // Registers the calling thread from `source` and writes its own pointer into `own_slot`.
  void SetScannerInterface(int own_slot, StreamRef source);
  // The calling thread's pointer, with a reference for the caller; throws NoScannerInterface
  // when there is none.
  ComPtr<IKVXScanner> GetInterface();
  // Releases every thread's pointer and the held interface; active, owner and id stay.
  void ResetInterfaces();
  // Releases the calling thread's own pointer and forgets the thread (a thread that registered
  // calls it before it ends, so short-lived threads leave nothing behind).
  void ForgetThread();

  void SetActive();
  bool active() const;
  Guid interface_id() const;
  HRESULT last_result() const;
  std::size_t registered_threads() const;

 private:
  friend void ResetMarshalCacheForTesting();
  CMarshalCache() = default;

  mutable std::mutex mu_;
  HRESULT last_result_ = 0;
  ComPtr<IKVXScanner> held_;
  std::uint32_t owner_thread_ = 0;
  Guid iid_{};
  std::map<std::uint32_t, ComPtr<IKVXScanner>> threads_;
  bool active_ = false;
};

// Tests: makes one marshalling step fail with `hr` while it lives.
enum class MarshalStep { kMarshal, kUnmarshal };
class ScopedMarshalFault {
 public:
  ScopedMarshalFault(MarshalStep step, HRESULT hr);
  ~ScopedMarshalFault();
  ScopedMarshalFault(const ScopedMarshalFault&) = delete;
  ScopedMarshalFault& operator=(const ScopedMarshalFault&) = delete;
};

// Tests: the cache and the slots as at process start (nothing held, not active).
void ResetMarshalCacheForTesting();

}  // namespace kvxso
