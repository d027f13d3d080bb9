#include "app/shell/program_ui.h"

#include "platform/win/debug_trace.h"
#if __has_include("platform/ui/runtime.h")
#include "platform/ui/runtime.h"
#define KJ_HAVE_UI 1
#endif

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
#ifdef KJ_HAVE_UI
  if (t_runtime != nullptr) return t_runtime->MsgBox(prompt, buttons, title);
#endif
  (void)buttons;
  platform::win::OutputDebugString("MsgBox [" + title + "]: " + prompt);
  return kAnswerOk;
}

}  // namespace kj
