#include "app/shell/program_ui.h"

#include "platform/ui/runtime.h"
#include "platform/win/debug_trace.h"
#include "platform/win/message_queue.h"

namespace kj {

namespace {
thread_local platform::ui::Runtime* t_runtime = nullptr;
}

platform::ui::Runtime* ProgramUi() { return t_runtime; }

ScopedProgramUi::ScopedProgramUi(platform::ui::Runtime& runtime) : previous_(t_runtime) {
  t_runtime = &runtime;
}

ScopedProgramUi::~ScopedProgramUi() { t_runtime = previous_; }

int ProgramMsgBox(const std::string& prompt, int buttons, const std::string& title) {
  if (t_runtime != nullptr) return t_runtime->MsgBox(prompt, buttons, title);
  platform::win::OutputDebugString("MsgBox [" + title + "]: " + prompt);
  return kAnswerOk;
}

void ProgramDoEvents() {
  if (t_runtime != nullptr) {
    t_runtime->DoEvents();
    return;
  }
  platform::win::DoEvents();
}

}  // namespace kj
