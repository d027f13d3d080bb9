#include "app/batch/window_progress.h"

#include "app/shell/logs.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/waits.h"
#include "platform/ui/types.h"

namespace kj::batch {

namespace ui = platform::ui;

void WindowProgress::Begin() {
  MessageForm& m = runtime_.Get<MessageForm>();
  m.MessageArea.SetText("");
  m.Show(ui::vbModeless);
}

void WindowProgress::Line(const std::string& line) { a_GlobalFunctions::ShowSyncMessage(line); }

void WindowProgress::Pause() { a_GlobalFunctions::WaitSeconds(0.1f); }

void WindowProgress::ShowReply(const std::string& text) {
  runtime_.MsgBox(text, ui::vbOKOnly, title_);
}

}  // namespace kj::batch
