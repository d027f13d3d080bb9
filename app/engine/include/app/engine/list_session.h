// The accounting session of the payment windows' list builders and record reads. One
// manager, connection and session per call, message sets for country "US" in the build's SDK
// version; no dumps, no status test and no locked-record retry (a list that gets nothing back
// keeps its empty entry). SDK failures leave as kj::AppError with the SDK's number and source.
#pragma once

#include <memory>

#include "platform/sdk/message_set.h"
#include "platform/sdk/session_manager.h"

namespace kj::engine {

class ListSession {
 public:
  ListSession() = default;
  ~ListSession();
  ListSession(const ListSession&) = delete;
  ListSession& operator=(const ListSession&) = delete;

  // New manager, OpenConnection(application id, brand), BeginSession on the open company file.
  void Open();
  platform::sdk::MsgSetRequest NewMessageSet();
  platform::sdk::MsgSetResponse Run(const platform::sdk::MsgSetRequest& set);
  // EndSession and CloseConnection.
  void End();
  // A handler's close: CloseConnection without EndSession, only when a connection is open, so a
  // failure to connect is reported once, by the handler, and nothing else.
  void CloseForHandler() noexcept;

 private:
  std::unique_ptr<platform::sdk::KJSessionManager> manager_;
};

// One message set in a session of its own: `build` appends its request to the set; the
// answer is returned once the session is ended.
template <typename Build>
platform::sdk::MsgSetResponse RunInOwnSession(Build&& build) {
  ListSession s;
  s.Open();
  auto set = s.NewMessageSet();
  build(set);
  auto rs = s.Run(set);
  s.End();
  return rs;
}

}  // namespace kj::engine
