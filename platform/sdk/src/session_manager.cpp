#include "platform/sdk/session_manager.h"

#include "platform/sdk/error.h"
#include "platform/sdk/xml.h"

namespace platform::sdk {

namespace {
constexpr int kNewestMajor = 6;

void CheckVersion(int major, int minor) {
  if (major < 1 || major > kNewestMajor || minor < 0)
    throw SdkError(SdkErrc::kBadValue, "message-set version " + std::to_string(major) + "." +
                                           std::to_string(minor) + " is not supported");
}

void CheckAnswer(const MsgSetRequest& set, const MsgSetResponse& response) {
  if (response.responses().size() != set.requests().size())
    throw SdkError(SdkErrc::kBadXml, "the reply does not answer every request");
  for (std::size_t i = 0; i < set.requests().size(); ++i)
    if (response.responses()[i].kind() != set.requests()[i].kind())
      throw SdkError(SdkErrc::kBadXml, "the reply answers requests out of order");
}
}  // namespace

KJSessionManager::KJSessionManager() : processor_(CreateProcessor()) {}

KJSessionManager::KJSessionManager(std::unique_ptr<RequestProcessor> processor)
    : processor_(std::move(processor)) {
  if (!processor_) throw SdkError(SdkErrc::kNoProcessor, "no request processor");
}

KJSessionManager::~KJSessionManager() {
  // Released with a session or connection still open (a caller left by an error): close them
  // as the application would when its client goes away. Nothing may escape a destructor.
  try {
    if (!ticket_.empty()) processor_->EndSession(ticket_);
  } catch (...) {
  }
  try {
    if (connected_) processor_->CloseConnection();
  } catch (...) {
  }
}

void KJSessionManager::OpenConnection(std::string_view app_id, std::string_view app_name) {
  if (connected_) throw SdkError(SdkErrc::kAlreadyOpen, "The connection is already open");
  processor_->OpenConnection(std::string(app_id), std::string(app_name));
  connected_ = true;
}

void KJSessionManager::BeginSession(std::string_view company_file, int open_mode) {
  if (!connected_) throw SdkError(SdkErrc::kNotConnected, "BeginSession: no open connection");
  if (!ticket_.empty()) throw SdkError(SdkErrc::kAlreadyOpen, "A session is already open");
  std::string ticket = processor_->BeginSession(std::string(company_file), open_mode);
  if (ticket.empty()) throw SdkError(SdkErrc::kTransport, "BeginSession: no session ticket");
  ticket_ = std::move(ticket);
}

MsgSetRequest KJSessionManager::CreateMsgSetRequest(std::string_view country, int major,
                                                    int minor) {
  CheckVersion(major, minor);
  if (country.empty()) throw SdkError(SdkErrc::kBadValue, "message set without country");
  return MsgSetRequest(std::string(country), major, minor, false);
}

MsgSetResponse KJSessionManager::DoRequests(const MsgSetRequest& set) {
  if (ticket_.empty()) throw SdkError(SdkErrc::kNoSession, "DoRequests: no open session");
  if (set.subscription())
    throw SdkError(SdkErrc::kBadValue, "DoRequests: a subscription message set");
  std::string reply =
      processor_->ProcessRequest(ticket_, RenderMsgSetRequest(set, {.mask_secrets = false}));
  MsgSetResponse response = ParseMsgSetResponse(reply);
  CheckAnswer(set, response);
  return response;
}

std::string KJSessionManager::GetCurrentCompanyFileName() {
  if (ticket_.empty()) throw SdkError(SdkErrc::kNoSession, "GetCurrentCompanyFileName: no open session");
  return processor_->GetCurrentCompanyFileName(ticket_);
}

void KJSessionManager::EndSession() {
  if (ticket_.empty()) throw SdkError(SdkErrc::kNoSession, "EndSession: no open session");
  std::string ticket = std::move(ticket_);
  ticket_.clear();
  processor_->EndSession(ticket);
}

void KJSessionManager::CloseConnection() {
  if (!connected_) throw SdkError(SdkErrc::kNotConnected, "CloseConnection: no open connection");
  connected_ = false;
  if (!ticket_.empty()) {
    // Closing a connection ends its session with it.
    std::string ticket = std::move(ticket_);
    ticket_.clear();
    try {
      processor_->EndSession(ticket);
    } catch (const SdkError&) {
    }
  }
  processor_->CloseConnection();
}

MsgSetRequest KJSessionManager::CreateSubscriptionMsgSetRequest(int major, int minor) {
  CheckVersion(major, minor);
  return MsgSetRequest("", major, minor, true);
}

MsgSetResponse KJSessionManager::DoSubscriptionRequests(const MsgSetRequest& set) {
  if (!connected_)
    throw SdkError(SdkErrc::kNotConnected, "DoSubscriptionRequests: no open connection");
  if (!set.subscription())
    throw SdkError(SdkErrc::kBadValue, "DoSubscriptionRequests: not a subscription message set");
  std::string reply = processor_->ProcessSubscription(RenderMsgSetRequest(set, {.mask_secrets = false}));
  MsgSetResponse response = ParseMsgSetResponse(reply);
  CheckAnswer(set, response);
  return response;
}

EventMsgSet KJSessionManager::ToEventMsgSet(std::string_view event_xml, int major, int minor) {
  if (major < 1 || minor < 0) throw SdkError(SdkErrc::kBadValue, "bad event-message version");
  EventMsgSet events = ParseEventXml(event_xml);
  if (events.major_version > major)
    throw SdkError(SdkErrc::kBadXml, "event message version " + std::to_string(events.major_version) +
                                         " is newer than " + std::to_string(major));
  return events;
}

}  // namespace platform::sdk
