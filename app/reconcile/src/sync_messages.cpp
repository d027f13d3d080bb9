#include "app/reconcile/sync_messages.h"

#include "app/shell/program_ui.h"

namespace kj::reconcile {
namespace {

// The program's message window, reached through the shell's windows seam: the engine knows no
// forms runtime.
class WindowMessages final : public SyncMessages {
 public:
  void Show(const std::string& line) override { a_GlobalFunctions::ShowSyncMessage(line); }
  void Replace(const std::string& text) override { kj::ProgramReplaceSyncMessages(text); }
};

}  // namespace

SyncMessages& ProgramSyncMessages() {
  static WindowMessages messages;
  return messages;
}

}  // namespace kj::reconcile
