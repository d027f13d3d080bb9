/*
 * Runs a background thread that waits for the device to become ready, then polls the scanner
 * module periodically and merges its events into shared flags. Start creates the thread, PollStart
 * lets its loop begin, WakeAndWait asks for a poll ahead of the period and Stop ends and joins it.
 * One mutex guards the control flags and is released during device traffic.
 */
#include "KVXSorl_AgentDll/StatusThread.h"

#include <chrono>

#include "platform/win/clock.h"

namespace kvxsorl {

// Does nothing until an earlier thread has been joined by Stop. The flags are reset here, so a
// PollStart made before Start is lost. running_ is set before the thread exists so that an
// immediate WakeAndWait is not refused.
void StatusThread::Start() {
  std::lock_guard l(mu_);
  if (thread_.joinable()) return;
  stop_ = poll_start_ = wake_ = done_ = ready_ = false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

void StatusThread::PollStart() {
  std::lock_guard l(mu_);
  poll_start_ = true;
  cv_.notify_all();
}

// Clearing done_ under the lock keeps an earlier answer from satisfying this call. The result is
// false on a time-out or when the thread ends without answering.
bool StatusThread::WakeAndWait(int timeout_ms) {
  std::unique_lock l(mu_);
  if (!running_) return false;
  done_ = false;
  wake_ = true;
  cv_.notify_all();
  return platform::win::WaitFor(cv_, l, std::chrono::milliseconds(timeout_ms),
                                [this] { return done_ || !running_; }) &&
         done_;
}

// The lock is released before the join because Run needs it to see stop_ and finish; holding it
// would deadlock.
void StatusThread::Stop() {
  {
    std::lock_guard l(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

bool StatusThread::ready() const {
  std::lock_guard l(mu_);
  return ready_;
}

bool StatusThread::running() const {
  std::lock_guard l(mu_);
  return running_;
}

// Calls into the module, so both callers run it with mu_ released.
void StatusThread::CheckDevice() {
  module_->SelfCheck();
  status_->SetNibble(0, 2);
}

void StatusThread::Run() {
  const auto request = StatusRequestFrame();
  std::uint32_t remembered = module_->module_state();
  std::unique_lock l(mu_);
  cv_.wait(l, [this] { return poll_start_ || stop_; });
  while (!stop_) {
    const bool waited = cv_.wait_for(l, std::chrono::milliseconds(kPeriodMs),
                                     [this] { return stop_ || (wake_ && ready_); });
    if (stop_) break;
    const bool woken = waited && wake_;
    wake_ = false;
    const bool ready = ready_;
    // Device exchanges can be slow; without the lock held, Stop and ready() need not wait for
    // them.
    l.unlock();
    if (!ready) {
      const std::uint64_t before = module_->status_reads();
      if (module_->ReadStatus(request) && module_->status_reads() != before &&
          (module_->last_status().bytes[7] & 0x40)) {
        CheckDevice();
        *flags_ |= event_bit::kDeviceReady;
        l.lock();
        ready_ = true;
        // A wake that came while the device was not ready is answered now.
        if (wake_) {
          wake_ = false;
          done_ = true;
          cv_.notify_all();
        }
        continue;
      }
      l.lock();
      if (wake_) {
        wake_ = false;
        done_ = true;
        cv_.notify_all();
      }
      continue;
    }
    const std::uint64_t before = module_->status_reads();
    const std::uint32_t d = module_->Poll(request);
    const std::uint32_t state = module_->module_state();
    if (state == remembered) {
      *flags_ |= d;
    } else {
      // When the state changes, this poll's own events are not merged: a return to idle adds one
      // flag, and any other state strips all but the kept ones.
      if (state == kModuleIdle) {
        *flags_ |= event_bit::kIdleAgain;
      } else {
        *flags_ &= event_bit::kKeptWhenBusy;
      }
      remembered = state;
      status_->SetNibble(4, static_cast<std::uint8_t>(state));
    }
    AfterRecord(before);
    l.lock();
    // Answered only after the poll and its follow-up work, so the waiter finds the flags already
    // updated.
    if (woken) {
      done_ = true;
      cv_.notify_all();
    }
  }
  // Releases a waiter at once instead of leaving it to its time-out.
  running_ = false;
  cv_.notify_all();
}

void StatusThread::AfterRecord(std::uint64_t before) {
  // Only a record read by this poll counts: a failed exchange leaves the last one in place.
  if (module_->status_reads() == before) return;
  // Bits are handled independently: 0x30 raises both counters and sends two acknowledgements. The
  // counters rise even without a link.
  const std::uint8_t events = module_->last_status().bytes[7];
  UsbLink* link = module_->link();
  if (events & 0x80) CheckDevice();
  if (events & 0x20) {
    module_->IncrementFeedCounter();
    const std::uint8_t ack[2] = {21, 0x20};
    if (link != nullptr) link->LocalCommand(kLocal, ack, 2, nullptr, nullptr);
  }
  if (events & 0x10) {
    module_->IncrementDocumentCounter();
    const std::uint8_t ack[2] = {21, 0x40};
    if (link != nullptr) link->LocalCommand(kLocal, ack, 2, nullptr, nullptr);
  }
}

}  // namespace kvxsorl
