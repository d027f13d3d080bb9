// The program's side of the local socket to the accounting-application host (wire.h).
//
// SocketRequestProcessor carries the session manager's calls to the host, one connection per
// processor (so one per KJSessionManager). Every exchange has a deadline: a host that stalls
// makes the call fail with SdkError(kTimedOut) and drops the connection (a late answer must not
// be read as the answer to the next call), so no SDK call can hang the program. EventListenerConnection is the resident program's
// listener: it registers a callback ProgID with the host and receives the events the host
// delivers for the subscriptions made under that ProgID, handing each to an IKJEventCallback.
//
// Neither is thread-safe; a listener connection is served by one thread (the program posts
// what it receives to its UI queue).
#pragma once

#include <string>

#include "platform/sdk/request_processor.h"
#include "platform/sdk/wire.h"

namespace platform::sdk {

class SocketRequestProcessor : public RequestProcessor {
 public:
  // How long one exchange (request sent, answer read) may take.
  static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(60);

  explicit SocketRequestProcessor(std::string socket_dir = wire::DefaultSocketDir(),
                                  std::chrono::milliseconds timeout = kDefaultTimeout);

  void OpenConnection(const std::string& app_id, const std::string& app_name) override;
  std::string BeginSession(const std::string& company_file, int open_mode) override;
  std::string ProcessRequest(const std::string& ticket, const std::string& request_xml) override;
  std::string ProcessSubscription(const std::string& request_xml) override;
  std::string GetCurrentCompanyFileName(const std::string& ticket) override;
  void EndSession(const std::string& ticket) override;
  void CloseConnection() override;

 private:
  wire::Message Exchange(const wire::Message& message);
  std::string dir_;
  std::chrono::milliseconds timeout_;
  wire::Fd fd_;
};

// A factory for SetProcessorFactory that reaches the host in `socket_dir`.
ProcessorFactory SocketProcessorFactory(
    std::string socket_dir = wire::DefaultSocketDir(),
    std::chrono::milliseconds timeout = SocketRequestProcessor::kDefaultTimeout);

// The callback interface of the SDK's event library: the application calls inform with the
// event message.
class IKJEventCallback {
 public:
  virtual ~IKJEventCallback() = default;
  virtual void inform(const std::string& eventXML) = 0;
};

class EventListenerConnection {
 public:
  // Connects and registers `prog_id`; raises SdkError when the host is unreachable or refuses,
  // and SdkError(kTimedOut) when it does not answer the registration within `timeout`.
  EventListenerConnection(const std::string& socket_dir, const std::string& prog_id,
                          std::chrono::milliseconds timeout = SocketRequestProcessor::kDefaultTimeout);

  // Waits as long as it takes for the next event; once it begins, the whole event must arrive,
  // and the answer be taken, within the timeout (else SdkError(kTimedOut)). Hands the event to
  // `callback` and answers the host (a callback that raises is answered as a failed call).
  // Returns false when the host closed the connection.
  bool ServeOne(IKJEventCallback& callback);

  int fd() const { return fd_.get(); }

 private:
  wire::Deadline Deadline() const { return wire::DeadlineAfter(timeout_); }
  wire::Fd fd_;
  std::chrono::milliseconds timeout_;
};

// Sends TRIGGER to the host: fire the menu event of `tag`, or the company-file close when
// `tag` is empty. Returns the number of listeners that took the event. The host must answer
// within `timeout`, delivery to its listeners included.
int TriggerEvent(const std::string& socket_dir, const std::string& tag,
                 std::chrono::milliseconds timeout = SocketRequestProcessor::kDefaultTimeout);

}  // namespace platform::sdk
