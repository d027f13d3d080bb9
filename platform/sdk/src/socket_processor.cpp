#include "platform/sdk/socket_processor.h"

#include "platform/sdk/error.h"
#include "platform/sdk/record.h"

namespace platform::sdk {

namespace {
// A host reply: OK [value] or ERR number description.
wire::Message CheckReply(std::optional<wire::Message> reply) {
  if (!reply) throw SdkError(SdkErrc::kTransport, "the accounting application closed the connection", "TessaroLink");
  if ((*reply)[0] == "OK") return std::move(*reply);
  if ((*reply)[0] == "ERR" && reply->size() == 3) {
    auto number = text::ParseInt((*reply)[1]);
    throw SdkError(number ? static_cast<long>(*number) : static_cast<long>(SdkErrc::kRefused),
                   (*reply)[2], "Tessaro");
  }
  throw SdkError(SdkErrc::kTransport, "unexpected reply from the accounting application", "TessaroLink");
}

std::string Value(const wire::Message& reply) {
  if (reply.size() != 2) throw SdkError(SdkErrc::kTransport, "reply without a value", "TessaroLink");
  return reply[1];
}
}  // namespace

SocketRequestProcessor::SocketRequestProcessor(std::string socket_dir,
                                               std::chrono::milliseconds timeout)
    : dir_(std::move(socket_dir)), timeout_(timeout) {}

wire::Message SocketRequestProcessor::Exchange(const wire::Message& message) {
  if (!fd_) throw SdkError(SdkErrc::kNotConnected, "no connection to the accounting application");
  const wire::Deadline deadline = wire::DeadlineAfter(timeout_);
  std::optional<wire::Message> reply;
  try {
    wire::Send(fd_.get(), message, deadline);
    reply = wire::Receive(fd_.get(), deadline);
  } catch (const SdkError&) {
    fd_ = wire::Fd();  // the stream's state is unknown now
    throw;
  }
  return CheckReply(std::move(reply));
}

void SocketRequestProcessor::OpenConnection(const std::string& app_id, const std::string& app_name) {
  fd_ = wire::Connect(dir_);
  try {
    Exchange({"OPEN", app_id, app_name});
  } catch (...) {
    fd_ = wire::Fd();
    throw;
  }
}

std::string SocketRequestProcessor::BeginSession(const std::string& company_file, int open_mode) {
  return Value(Exchange({"BEGIN", company_file, std::to_string(open_mode)}));
}

std::string SocketRequestProcessor::ProcessRequest(const std::string& ticket,
                                                   const std::string& request_xml) {
  return Value(Exchange({"PROCESS", ticket, request_xml}));
}

std::string SocketRequestProcessor::ProcessSubscription(const std::string& request_xml) {
  return Value(Exchange({"SUBSCRIBE", request_xml}));
}

std::string SocketRequestProcessor::GetCurrentCompanyFileName(const std::string& ticket) {
  return Value(Exchange({"FILE", ticket}));
}

void SocketRequestProcessor::EndSession(const std::string& ticket) { Exchange({"END", ticket}); }

void SocketRequestProcessor::CloseConnection() {
  // A connection dropped by a failed exchange cannot be closed: that raises (kNotConnected), as
  // the close of a link to a host that went away does.
  Exchange({"CLOSE"});
  fd_ = wire::Fd();
}

ProcessorFactory SocketProcessorFactory(std::string socket_dir, std::chrono::milliseconds timeout) {
  return [dir = std::move(socket_dir), timeout]() -> std::unique_ptr<RequestProcessor> {
    return std::make_unique<SocketRequestProcessor>(dir, timeout);
  };
}

EventListenerConnection::EventListenerConnection(const std::string& socket_dir,
                                                 const std::string& prog_id,
                                                 std::chrono::milliseconds timeout)
    : fd_(wire::Connect(socket_dir)), timeout_(timeout) {
  const wire::Deadline deadline = Deadline();
  wire::Send(fd_.get(), {"LISTEN", prog_id}, deadline);
  CheckReply(wire::Receive(fd_.get(), deadline));
}

bool EventListenerConnection::ServeOne(IKJEventCallback& callback) {
  std::optional<wire::Message> message = wire::ReceiveNext(fd_.get(), timeout_);
  if (!message) return false;
  if ((*message)[0] != "EVENT" || message->size() != 2) {
    wire::Send(fd_.get(), {"ERR", std::to_string(static_cast<long>(SdkErrc::kTransport)), "expected an event"},
               Deadline());
    return true;
  }
  try {
    callback.inform((*message)[1]);
  } catch (const std::exception& e) {
    wire::Send(fd_.get(), {"ERR", std::to_string(static_cast<long>(SdkErrc::kRefused)), e.what()},
               Deadline());
    return true;
  }
  wire::Send(fd_.get(), {"OK"}, Deadline());
  return true;
}

int TriggerEvent(const std::string& socket_dir, const std::string& tag,
                 std::chrono::milliseconds timeout) {
  wire::Fd fd = wire::Connect(socket_dir);
  wire::Message message = tag.empty() ? wire::Message{"TRIGGER", "close"}
                                      : wire::Message{"TRIGGER", "menu", tag};
  const wire::Deadline deadline = wire::DeadlineAfter(timeout);
  wire::Send(fd.get(), message, deadline);
  wire::Message reply = CheckReply(wire::Receive(fd.get(), deadline));
  auto count = reply.size() == 2 ? text::ParseInt(reply[1]) : std::nullopt;
  if (!count) throw SdkError(SdkErrc::kTransport, "bad reply to a trigger", "TessaroLink");
  return static_cast<int>(*count);
}

}  // namespace platform::sdk
