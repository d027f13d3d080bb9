/*
 * Wraps one connection and session with the accounting application. The calls go Open, then
 * NewMessageSet and Run as often as needed, then End; the destructor closes a connection that a
 * failure left open. SDK errors leave these calls as AppError with the number, source and
 * description kept.
 */
#include "app/engine/list_session.h"

#include <exception>

#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "platform/sdk/error.h"
#include "platform/sdk/schema.h"

namespace kj::engine {
namespace {

template <typename F>
decltype(auto) Sdk(F&& f) {
  try {
    return f();
  } catch (const platform::sdk::SdkError& e) {
    throw kj::AppError(static_cast<std::int32_t>(e.number()), e.source(), e.description());
  }
}

}  // namespace

ListSession::~ListSession() { CloseForHandler(); }

void ListSession::Open() {
  Sdk([&] {
    // Stored before connecting, so a failure in the next two calls still leaves the destructor a
    // manager to close.
    manager_ = std::make_unique<platform::sdk::KJSessionManager>();
    manager_->OpenConnection(a_GlobalFunctions::AppID(), a_GlobalFunctions::BrandName());
    manager_->BeginSession("", platform::sdk::values::kOpenModeDoNotCare);
  });
}

platform::sdk::MsgSetRequest ListSession::NewMessageSet() {
  return Sdk([&] {
    return manager_->CreateMsgSetRequest("US", a_GlobalFunctions::SdkMajorVersion(), 0);
  });
}

platform::sdk::MsgSetResponse ListSession::Run(const platform::sdk::MsgSetRequest& set) {
  return Sdk([&] { return manager_->DoRequests(set); });
}

void ListSession::End() {
  Sdk([&] {
    manager_->EndSession();
    manager_->CloseConnection();
  });
  // Not reached if ending or closing throws; the manager then stays for CloseForHandler.
  manager_.reset();
}

void ListSession::CloseForHandler() noexcept {
  if (!manager_) return;
  try {
    if (manager_->connected()) manager_->CloseConnection();
  } catch (...) {
    // Closing after a failure: the first failure is the one reported.
  }
  manager_.reset();
}

}  // namespace kj::engine
