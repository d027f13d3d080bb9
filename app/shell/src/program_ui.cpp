#include "app/shell/program_ui.h"

#include "platform/win/debug_trace.h"
#include "platform/win/message_queue.h"

namespace kj {

namespace {
thread_local ProgramWindows* t_windows = nullptr;
}

ProgramWindows* InstalledProgramWindows() { return t_windows; }

ScopedProgramWindows::ScopedProgramWindows(ProgramWindows& windows) : previous_(t_windows) {
  t_windows = &windows;
}

ScopedProgramWindows::~ScopedProgramWindows() { t_windows = previous_; }

int ProgramMsgBox(const std::string& prompt, int buttons, const std::string& title) {
  if (t_windows != nullptr) return t_windows->MsgBox(prompt, buttons, title);
  platform::win::OutputDebugString("MsgBox [" + title + "]: " + prompt);
  return kAnswerOk;
}

void ProgramDoEvents() {
  if (t_windows != nullptr) {
    t_windows->DoEvents();
    return;
  }
  platform::win::DoEvents();
}

void ProgramReplaceSyncMessages(const std::string& text) {
  if (t_windows != nullptr) {
    t_windows->ReplaceSyncMessages(text);
    return;
  }
  platform::win::OutputDebugString("ShowSyncMessage: " + text);
}

}  // namespace kj

namespace a_GlobalFunctions {

void ShowSyncMessage(const std::string& line) {
  if (kj::ProgramWindows* windows = kj::InstalledProgramWindows()) {
    windows->ShowSyncMessage(line);
    return;
  }
  platform::win::OutputDebugString("ShowSyncMessage: " + line);
}

}  // namespace a_GlobalFunctions
