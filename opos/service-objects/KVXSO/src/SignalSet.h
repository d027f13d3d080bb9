// The service object's private thread signals: numbered manual- or auto-reset events of one
// object, with a wait for the first of several (what WaitForMultipleObjects gave the original).
// Waits run on the process clock; INFINITE waits without limit.
//
// Thread safety: every member from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

namespace KVXSO {

class SignalSet {
 public:
  // A new signal, not set; its number is its index.
  int Add(bool manual_reset);
  void Set(int id);
  void Reset(int id);
  bool IsSet(int id) const;
  // Clears every signal.
  void ResetAll();
  // The position in `ids` of the first signal that is set (an auto-reset one is taken), or -1
  // when `timeout_ms` passed first.
  int WaitAny(std::span<const int> ids, std::uint32_t timeout_ms);
  int WaitAny(std::initializer_list<int> ids, std::uint32_t timeout_ms) {
    return WaitAny(std::span<const int>(ids.begin(), ids.size()), timeout_ms);
  }
  int Wait(int id, std::uint32_t timeout_ms) { return WaitAny({id}, timeout_ms); }

 private:
  struct Signal {
    bool manual_reset = true;
    bool set = false;
  };
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Signal> signals_;
};

}  // namespace KVXSO
