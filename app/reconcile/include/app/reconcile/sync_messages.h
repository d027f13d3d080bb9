// Where a reconciliation run's progress lines go. The program's messages are the message window
// (ShowSyncMessage: newest line on top, shown modeless and repainted); tests and benchmarks put
// a recorder or a counter in its place.
//
// User-interface thread only, like the window.
#pragma once

#include <string>

namespace kj::reconcile {

class SyncMessages {
 public:
  virtual ~SyncMessages() = default;
  // Puts one line on top of the earlier ones.
  virtual void Show(const std::string& line) = 0;
  // Replaces every earlier line by `text`.
  virtual void Replace(const std::string& text) = 0;
};

// The message window of the program's forms runtime (a_GlobalFunctions::ShowSyncMessage). A
// failure of the window reaches the caller, as the window has no handler of its own.
SyncMessages& ProgramSyncMessages();

}  // namespace kj::reconcile
