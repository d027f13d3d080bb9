// The program's forms runtime (platform/ui) on its user-interface thread, for the procedures
// that show a message box or a shared window without a form of their own at hand (the error
// reporter, ShowSyncMessage). The start-up installs it with ScopedProgramUi; tests install one
// with a scripted host.
//
// Thread safety: the pointer is per thread; only the user-interface thread has one.
#pragma once

#include <string>

namespace platform::ui {
class Runtime;
}

namespace kj {

inline constexpr int kOkOnly = 0;  // vbOKOnly
inline constexpr int kAnswerOk = 1;  // vbOK

// The calling thread's program runtime, or nullptr.
platform::ui::Runtime* ProgramUi();

class ScopedProgramUi {
 public:
  explicit ScopedProgramUi(platform::ui::Runtime& runtime);
  ~ScopedProgramUi();
  ScopedProgramUi(const ScopedProgramUi&) = delete;
  ScopedProgramUi& operator=(const ScopedProgramUi&) = delete;

 private:
  platform::ui::Runtime* previous_;
};

// A modal message box through the program runtime's host. Without a runtime (a thread that shows
// no windows) the text goes to the debug trace and the answer is OK.
int ProgramMsgBox(const std::string& prompt, int buttons, const std::string& title);

// One pass of the pending events: the program runtime's DoEvents (its due timers included), or
// the thread's message queue when there is no runtime.
void ProgramDoEvents();

}  // namespace kj
