#include "app/accounting/round_trip.h"

#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/logs.h"
#include "app/shell/postings_watch.h"
#include "platform/sdk/error.h"
#include "platform/sdk/schema.h"

namespace a_KJFunctions {

namespace sdk = platform::sdk;

namespace {
constexpr char kObjectName[] = "a_KJFunctions";

// Postings that met a stalled application send nothing more: each request would wait its own
// time-out.
void RefuseAfterStall() {
  if (kj::PostingsWatch::CurrentStalled()) {
    throw kj::AppError(kj::base::StatusKind::kTimedOut,
                       static_cast<std::int32_t>(sdk::SdkErrc::kTimedOut), kObjectName,
                       "Tessaro did not answer an earlier request of this payment; this one was "
                       "not sent");
  }
}
}  // namespace

void RethrowAsAppError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const sdk::SdkError& e) {
    if (e.kind() == kj::base::StatusKind::kTimedOut) {
      if (kj::PostingsWatch* watch = kj::PostingsWatch::Current()) watch->MarkStalled();
    }
    // The SDK's numbers are HRESULTs; the program sees them as the 32-bit error number.
    throw kj::AppError(e.kind(), static_cast<std::int32_t>(e.number()), e.source(),
                       e.description());
  }
}

void ReportModuleFailure(std::string_view procedure, const std::string& company,
                         const std::exception_ptr& error) {
  kj::ReportHandledError(kObjectName, procedure, company, error);
}

Session::Session(std::string company, bool dumps) : company_(std::move(company)), dumps_(dumps) {}

Session::~Session() = default;

void Session::Open() {
  RefuseAfterStall();
  SdkCall([&] {
    manager_ = std::make_unique<sdk::KJSessionManager>();
    manager_->OpenConnection(a_GlobalFunctions::AppID(), a_GlobalFunctions::BrandName());
    manager_->BeginSession("", sdk::values::kOpenModeDoNotCare);
  });
}

sdk::MsgSetRequest Session::NewMessageSet() {
  if (!manager_) throw kj::AppError(kErrObjectNotSet, kObjectName, "Object variable not set");
  return SdkCall(
      [&] { return manager_->CreateMsgSetRequest("US", a_GlobalFunctions::SdkMajorVersion(), 0); });
}

sdk::MsgSetResponse Session::Execute(const sdk::MsgSetRequest& set, std::string_view label) {
  return ExecuteLabelled(set, std::string(label) + " Request", std::string(label) + " Response");
}

sdk::MsgSetResponse Session::ExecuteLabelled(const sdk::MsgSetRequest& set,
                                             const std::string& request_label,
                                             const std::string& response_label) {
  if (!manager_) throw kj::AppError(kErrObjectNotSet, kObjectName, "Object variable not set");
  RefuseAfterStall();
  return SdkCall([&] {
    // One read of the flag serves the request and its reply.
    const bool dump = dumps_ && a_GlobalFunctions::VerboseLogWanted(company_);
    if (dump) a_GlobalFunctions::AppendVerboseLog(set.ToXMLString(), company_, 0, request_label);
    sdk::MsgSetResponse response = manager_->DoRequests(set);
    if (dump) {
      a_GlobalFunctions::AppendVerboseLog(response.ToXMLString(), company_, 0, response_label);
    }
    return response;
  });
}

void Session::End() {
  if (!manager_) return;
  SdkCall([&] {
    manager_->EndSession();
    manager_->CloseConnection();
  });
  manager_.reset();
}

void Session::CloseForHandler() {
  if (!manager_) {
    throw kj::AppError(kErrObjectNotSet, kObjectName,
                       "Object variable or With block variable not set");
  }
  SdkCall([&] { manager_->CloseConnection(); });
}

void Session::CloseQuietly() noexcept {
  if (!manager_) return;
  try {
    CloseForHandler();
  } catch (...) {
  }
}

}  // namespace a_KJFunctions
