// What the shell's core asks of the program's windows without knowing them: a message box for
// the error reporter, one pass of pending events for the waits, a line in the message window for
// long runs, and the hidden window that keeps the program resident.
//
// The core links no forms runtime. The forms part of the shell (app/shell/forms) implements
// ProgramWindows over the program's forms runtime and installs it on the user-interface thread
// (kj::ScopedProgramUi); tests may install one of their own. A thread without one shows no
// windows: message boxes and message-window lines go to the debug trace.
//
// Thread safety: the installed windows are per thread; only the user-interface thread has them.
#pragma once

#include <string>

namespace kj {

inline constexpr int kOkOnly = 0;  // vbOKOnly
inline constexpr int kAnswerOk = 1;  // vbOK

class ProgramWindows {
 public:
  virtual int MsgBox(const std::string& prompt, int buttons, const std::string& title) = 0;
  virtual void DoEvents() = 0;
  // Puts the line on top of the message window and shows it modeless at once.
  virtual void ShowSyncMessage(const std::string& line) = 0;
  // Replaces every line of the message window by `text`, shown the same way.
  virtual void ReplaceSyncMessages(const std::string& text) = 0;
  // Loads the hidden window that keeps the program alive for the accounting application's
  // callbacks.
  virtual void LoadResidentWindow() = 0;

 protected:
  ~ProgramWindows() = default;
};

// The calling thread's windows, or nullptr.
ProgramWindows* InstalledProgramWindows();

// Installs `windows` on the calling thread for the scope's life; the earlier ones come back after.
class ScopedProgramWindows {
 public:
  explicit ScopedProgramWindows(ProgramWindows& windows);
  ~ScopedProgramWindows();
  ScopedProgramWindows(const ScopedProgramWindows&) = delete;
  ScopedProgramWindows& operator=(const ScopedProgramWindows&) = delete;

 private:
  ProgramWindows* previous_;
};

// A modal message box through the installed windows. Without them the text goes to the debug
// trace and the answer is OK.
int ProgramMsgBox(const std::string& prompt, int buttons, const std::string& title);

// One pass of the pending events: the installed windows' pass (their due timers included), or
// the thread's message queue when there are none.
void ProgramDoEvents();

// Replaces the message window's lines by `text` through the installed windows. Without them the
// text goes to the debug trace.
void ProgramReplaceSyncMessages(const std::string& text);

}  // namespace kj

namespace a_GlobalFunctions {

// Puts the line and CR LF on top of the message window's text, shows the window modeless and
// repaints it at once. Without windows on this thread the line goes to the debug trace.
void ShowSyncMessage(const std::string& line);

}  // namespace a_GlobalFunctions
