#include "platform/win/wait.h"

#include <chrono>

#include "platform/win/message_queue.h"

namespace platform::win {

Duration SecondsToDuration(double seconds) {
  if (!(seconds > 0)) return Duration::zero();
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

void DoEventsThenSleep(Duration d) {
  Clock& clock = CurrentClock();
  const TimePoint deadline = clock.Now() + (d > Duration::zero() ? d : Duration::zero());
  DoEvents();
  const TimePoint now = clock.Now();
  if (now < deadline) clock.SleepFor(deadline - now);
}

void Sleep(std::uint32_t milliseconds) {
  CurrentClock().SleepFor(std::chrono::milliseconds(milliseconds));
}

std::uint32_t GetTickCount() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      CurrentClock().Now().time_since_epoch());
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count()));
}

}  // namespace platform::win
