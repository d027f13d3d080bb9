// The status thread of an open device: after poll start it waits for the scanner to report
// ready (100 ms polls of its status record), checks the device, and from then on polls the
// scanner module every 100 ms, or at once when the pipe wakes it after a forwarded command. It
// keeps the event-flag word and the status word's module nibble, and counts feed and document
// events into the device's counters.
//
// Lifetime: started by the device open, stopped (and joined) by the device close before the
// module it polls is destroyed; Stop is safe in every state and more than once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "KVXSorl_AgentDll/CommandPipe.h"
#include "KVXSorl_AgentDll/ScannerModule.h"

namespace kvxsorl {

class StatusThread {
 public:
  StatusThread(ScannerModule* module, StatusWord* status, std::atomic<std::uint32_t>* flags)
      : module_(module), status_(status), flags_(flags) {}
  ~StatusThread() { Stop(); }
  StatusThread(const StatusThread&) = delete;
  StatusThread& operator=(const StatusThread&) = delete;

  void Start();
  void PollStart();
  // One poll now; true when it was done within `timeout_ms`.
  bool WakeAndWait(int timeout_ms);
  void Stop();
  bool ready() const;
  bool running() const;

  static constexpr int kPeriodMs = 100;

 private:
  void Run();
  // The check after ready or a restart; the context runs again.
  void CheckDevice();
  void AfterRecord(std::uint64_t reads_before);

  ScannerModule* module_;
  StatusWord* status_;
  std::atomic<std::uint32_t>* flags_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool poll_start_ = false, stop_ = false, wake_ = false, done_ = false, ready_ = false;
  bool running_ = false;
};

}  // namespace kvxsorl
