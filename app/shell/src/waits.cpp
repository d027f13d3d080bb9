#include "app/shell/waits.h"

#include "app/shell/program_ui.h"
#include "platform/win/clock.h"
#include "platform/win/wait.h"

namespace a_GlobalFunctions {

void WaitSeconds(float seconds) {
  namespace win = platform::win;
  win::Clock& clock = win::CurrentClock();
  // The end is taken before the pending events run, so their time counts towards the wait.
  const win::TimePoint end = clock.Now() + win::SecondsToDuration(seconds);
  // The program runtime's pass also fires due timers of the forms.
  kj::ProgramDoEvents();
  const win::TimePoint now = clock.Now();
  if (now < end) clock.SleepFor(end - now);
}

}  // namespace a_GlobalFunctions
