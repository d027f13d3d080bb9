#include "app/shell/forms/program_runtime.h"

#include "app/shell/forms/message_form.h"
#include "platform/ui/runtime.h"

namespace kj {

namespace {
thread_local platform::ui::Runtime* t_runtime = nullptr;
}

platform::ui::Runtime* ProgramUi() { return t_runtime; }

ScopedProgramUi::ScopedProgramUi(platform::ui::Runtime& runtime)
    : previous_(t_runtime), windows_(runtime), installed_(windows_) {
  t_runtime = &runtime;
}

ScopedProgramUi::~ScopedProgramUi() { t_runtime = previous_; }

int ScopedProgramUi::RuntimeWindows::MsgBox(const std::string& prompt, int buttons,
                                            const std::string& title) {
  return runtime_.MsgBox(prompt, buttons, title);
}

void ScopedProgramUi::RuntimeWindows::DoEvents() { runtime_.DoEvents(); }

void ScopedProgramUi::RuntimeWindows::ShowSyncMessage(const std::string& line) {
  MessageForm& form = runtime_.Get<MessageForm>();
  // The newest line on top, at a cost that does not grow with the lines already shown.
  form.MessageArea.PrependText(line + "\r\n");
  form.Show(platform::ui::vbModeless);
  form.Refresh();
}

void ScopedProgramUi::RuntimeWindows::ReplaceSyncMessages(const std::string& text) {
  MessageForm& form = runtime_.Get<MessageForm>();
  form.MessageArea.SetText(text);
  form.Show(platform::ui::vbModeless);
  form.Refresh();
}

void ScopedProgramUi::RuntimeWindows::LoadResidentWindow() {
  SplashForm& splash = runtime_.Get<SplashForm>();
  splash.Load();
  splash.Hide();
}

}  // namespace kj
