// KJSessionManager: the program's handle on the accounting application.
//
// One manager per call: OpenConnection, BeginSession on the company file, CreateMsgSetRequest,
// fill, DoRequests, read the first response, EndSession, CloseConnection. Subscriptions need
// only a connection (CreateSubscriptionMsgSetRequest, DoSubscriptionRequests); the event parse
// (ToEventMsgSet) needs neither.
//
// Every call that fails raises SdkError (number, source, description): a call out of order
// (a session without a connection, requests without a session, a close without an open), a
// refused connection, a broken transport, an unreadable reply. A request that the application
// refuses is no error; it answers a status code. Destroying a manager ends an open session and
// closes an open connection, quietly.
//
// Not thread-safe; one manager belongs to the thread that made it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/sdk/error.h"
#include "platform/sdk/events.h"
#include "platform/sdk/message_set.h"
#include "platform/sdk/request_processor.h"

namespace platform::sdk {

class KJSessionManager {
 public:
  // Uses the installed processor factory; raises SdkError(kNoProcessor) when there is none, as
  // creating the SDK's class fails when the SDK is missing.
  KJSessionManager();
  explicit KJSessionManager(std::unique_ptr<RequestProcessor> processor);
  ~KJSessionManager();
  KJSessionManager(const KJSessionManager&) = delete;
  KJSessionManager& operator=(const KJSessionManager&) = delete;

  void OpenConnection(std::string_view app_id, std::string_view app_name);
  // company_file "" is the file open in the application; open_mode values::kOpenModeDoNotCare.
  void BeginSession(std::string_view company_file, int open_mode);
  MsgSetRequest CreateMsgSetRequest(std::string_view country, int major, int minor);
  MsgSetResponse DoRequests(const MsgSetRequest& set);
  // The path of the company file this session is on.
  std::string GetCurrentCompanyFileName();
  void EndSession();
  void CloseConnection();

  MsgSetRequest CreateSubscriptionMsgSetRequest(int major, int minor);
  MsgSetResponse DoSubscriptionRequests(const MsgSetRequest& set);

  // Reads the event message of a callback. `major`/`minor` are the newest event format the
  // caller understands; a message of a newer major version is refused.
  EventMsgSet ToEventMsgSet(std::string_view event_xml, int major, int minor);

  bool connected() const { return connected_; }
  bool in_session() const { return !ticket_.empty(); }

 private:
  std::unique_ptr<RequestProcessor> processor_;
  bool connected_ = false;
  std::string ticket_;
};

}  // namespace platform::sdk
