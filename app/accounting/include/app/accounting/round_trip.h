// The request round trip to the accounting application: every read and write of its data goes
// through one `Session` per procedure call (a new KJSessionManager, one connection, one session
// on the company file open in the application, message sets of one request each, the first
// response read), ended once the response is read. Nothing of it outlives the call.
//
//   a_KJFunctions::Session s(company);          // creates the manager, connects, begins
//   MsgSetRequest set = s.NewMessageSet();      // "US", SdkMajorVersion(), 0
//   set.Append(RequestKind::kCustomerQuery)...  // fill in the procedure's order
//   MsgSetResponse rs = s.Execute(set, "LookupCustomerListID");  // dumps "<label> Request/Response"
//   ... rs.at(0) ...
//   s.End();                                    // EndSession, CloseConnection, release
//
// Failures of the SDK leave these calls as kj::AppError with the SDK's number, source and
// description. The module's failure rule (close the connection, report "a_KJFunctions -
// Encountered error on <procedure>: ...", return what the result held) is `WithHandler`; its
// close is not guarded, so a failure before a connection existed reaches the caller's handler.
//
// User-interface thread only; a Session belongs to the call that made it.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sdk/message_set.h"
#include "platform/sdk/session_manager.h"

namespace a_KJFunctions {

// Error 91: CloseConnection asked of a session manager that was never created.
inline constexpr int kErrObjectNotSet = 91;

class Session {
 public:
  // An empty session: no manager yet. Open() makes it.
  explicit Session(std::string company, bool dumps = true);
  // Releases the manager; an open session and connection are closed quietly with it, as
  // releasing the SDK object does.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Creates the manager, OpenConnection(AppID, BrandName), BeginSession("", open mode 2).
  void Open();
  platform::sdk::MsgSetRequest NewMessageSet();
  // Dumps the message set under "<label> Request", runs it, dumps the answer under
  // "<label> Response" (both only when this call dumps; the verbose log decides the rest).
  platform::sdk::MsgSetResponse Execute(const platform::sdk::MsgSetRequest& set,
                                        std::string_view label);
  // The same execution with the dump labels given whole (the retry's "... Request Retry").
  platform::sdk::MsgSetResponse ExecuteLabelled(const platform::sdk::MsgSetRequest& set,
                                                const std::string& request_label,
                                                const std::string& response_label);
  // EndSession, CloseConnection, release the manager.
  void End();
  // What a handler does first: CloseConnection without EndSession. Raises error 91 when no
  // manager was made, and the SDK's error when no connection is open.
  void CloseForHandler();
  // CloseForHandler when a manager was made, its own failure dropped: for a handler whose
  // failure at hand is the one to report.
  void CloseQuietly() noexcept;

  const std::string& company() const { return company_; }
  bool dumps() const { return dumps_; }
  platform::sdk::KJSessionManager* manager() const { return manager_.get(); }

 private:
  std::string company_;
  bool dumps_;
  std::unique_ptr<platform::sdk::KJSessionManager> manager_;
};

// Runs the SDK call `f` and turns an SdkError into the program's AppError (number, source and
// description kept).
template <typename F>
decltype(auto) SdkCall(F&& f);

// The failure rule of a procedure with a handler of its own. `body(session, result)` runs the
// round trip (Open, fill, Execute, read, End). On a failure: CloseForHandler (a failure there
// leaves at once, to the caller's handler), then ReportError with "a_KJFunctions - Encountered
// error on <procedure>: <description>", the company, the number and the source; the result is
// returned as it stood.
template <typename Result, typename Body>
Result WithHandler(std::string_view procedure, const std::string& company, Result result,
                   bool dumps, Body&& body);

// Runs `body()` and returns what it returns; a failure closes `session` quietly (not ended
// first) and goes on to the caller.
template <typename Body>
decltype(auto) ClosingOnFailure(Session& session, Body&& body) {
  try {
    return body();
  } catch (...) {
    session.CloseQuietly();
    throw;
  }
}

// --- internals of the templates ---
[[noreturn]] void RethrowAsAppError(const std::exception_ptr& error);
void ReportModuleFailure(std::string_view procedure, const std::string& company,
                         const std::exception_ptr& error);

template <typename F>
decltype(auto) SdkCall(F&& f) {
  try {
    return f();
  } catch (...) {
    RethrowAsAppError(std::current_exception());
  }
}

template <typename Result, typename Body>
Result WithHandler(std::string_view procedure, const std::string& company, Result result,
                   bool dumps, Body&& body) {
  Session session(company, dumps);
  try {
    body(session, result);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    session.CloseForHandler();  // unguarded: its own failure goes to the caller
    ReportModuleFailure(procedure, company, failure);
  }
  return result;
}

}  // namespace a_KJFunctions
