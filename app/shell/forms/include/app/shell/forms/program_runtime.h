// The program's forms runtime (platform/ui) on its user-interface thread, and the windows the
// shell's core asks for (app/shell/program_ui.h) served by it: message boxes through the
// runtime's host, its DoEvents, MessageForm for the message-window lines and the hidden
// SplashForm that keeps the program resident.
//
// The start-up installs it with ScopedProgramUi; tests install one with a scripted host.
// Thread safety: the runtime pointer is per thread; only the user-interface thread has one.
#pragma once

#include "app/shell/program_ui.h"

namespace platform::ui {
class Runtime;
}

namespace kj {

// The calling thread's program runtime, or nullptr.
platform::ui::Runtime* ProgramUi();

class ScopedProgramUi {
 public:
  explicit ScopedProgramUi(platform::ui::Runtime& runtime);
  ~ScopedProgramUi();
  ScopedProgramUi(const ScopedProgramUi&) = delete;
  ScopedProgramUi& operator=(const ScopedProgramUi&) = delete;

 private:
  class RuntimeWindows final : public ProgramWindows {
   public:
    explicit RuntimeWindows(platform::ui::Runtime& runtime) : runtime_(runtime) {}
    int MsgBox(const std::string& prompt, int buttons, const std::string& title) override;
    void DoEvents() override;
    void ShowSyncMessage(const std::string& line) override;
    void ReplaceSyncMessages(const std::string& text) override;
    void LoadResidentWindow() override;

   private:
    platform::ui::Runtime& runtime_;
  };

  platform::ui::Runtime* previous_;
  RuntimeWindows windows_;
  ScopedProgramWindows installed_;
};

}  // namespace kj
