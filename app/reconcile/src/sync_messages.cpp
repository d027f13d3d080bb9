#include "app/reconcile/sync_messages.h"

#include "app/shell/forms/message_form.h"
#include "app/shell/forms/program_runtime.h"
#include "platform/ui/runtime.h"

namespace kj::reconcile {
namespace {

class WindowMessages final : public SyncMessages {
 public:
  void Show(const std::string& line) override { a_GlobalFunctions::ShowSyncMessage(line); }
  void Replace(const std::string& text) override {
    platform::ui::Runtime* runtime = kj::ProgramUi();
    if (runtime == nullptr) {
      a_GlobalFunctions::ShowSyncMessage(text);  // no window: the line goes to the trace
      return;
    }
    MessageForm& form = runtime->Get<MessageForm>();
    form.MessageArea.SetText(text);
    form.Show(platform::ui::vbModeless);
    form.Refresh();
  }
};

}  // namespace

SyncMessages& ProgramSyncMessages() {
  static WindowMessages messages;
  return messages;
}

}  // namespace kj::reconcile
