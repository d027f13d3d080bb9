#include "SignalSet.h"

#include "platform/win/clock.h"
#include "platform/win/sync.h"

namespace KVXSO {

int SignalSet::Add(bool manual_reset) {
  std::lock_guard<std::mutex> lock(mu_);
  signals_.push_back({manual_reset, false});
  return static_cast<int>(signals_.size() - 1);
}

void SignalSet::Set(int id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    signals_.at(static_cast<std::size_t>(id)).set = true;
  }
  cv_.notify_all();
}

void SignalSet::Reset(int id) {
  std::lock_guard<std::mutex> lock(mu_);
  signals_.at(static_cast<std::size_t>(id)).set = false;
}

bool SignalSet::IsSet(int id) const {
  std::lock_guard<std::mutex> lock(mu_);
  return signals_.at(static_cast<std::size_t>(id)).set;
}

void SignalSet::ResetAll() {
  std::lock_guard<std::mutex> lock(mu_);
  for (Signal& s : signals_) s.set = false;
}

int SignalSet::WaitAny(std::span<const int> ids, std::uint32_t timeout_ms) {
  platform::win::Clock& clock = platform::win::CurrentClock();
  const platform::win::TimePoint deadline =
      timeout_ms == platform::win::INFINITE
          ? platform::win::TimePoint::max()
          : clock.Now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    int position = 0;
    for (int id : ids) {
      Signal& s = signals_.at(static_cast<std::size_t>(id));
      if (s.set) {
        if (!s.manual_reset) s.set = false;
        return position;
      }
      ++position;
    }
    if (deadline != platform::win::TimePoint::max() && clock.Now() >= deadline) return -1;
    clock.WaitUntil(cv_, lock, deadline);
  }
}

}  // namespace KVXSO
