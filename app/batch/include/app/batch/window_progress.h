// The message window as a batch run shows its lines in it: emptied and shown modeless when the
// run begins, each line put on top, the 0.1 s pause after each line, the form post's reply in a
// box. User-interface thread only.
#pragma once

#include <string>

#include "app/batch/batch_run.h"
#include "platform/ui/runtime.h"

namespace kj::batch {

class WindowProgress final : public RunProgress {
 public:
  WindowProgress(platform::ui::Runtime& runtime, std::string title)
      : runtime_(runtime), title_(std::move(title)) {}
  void Begin() override;
  void Line(const std::string& line) override;
  void Pause() override;
  void ShowReply(const std::string& text) override;

 private:
  platform::ui::Runtime& runtime_;
  std::string title_;
};

}  // namespace kj::batch
