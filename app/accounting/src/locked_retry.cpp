#include "app/accounting/locked_retry.h"

#include "app/shell/gateway_profile.h"
#include "app/shell/program_ui.h"
#include "app/shell/waits.h"

namespace a_KJFunctions {

namespace sdk = platform::sdk;

namespace {

constexpr char kRetryNotice[] =
    "A necessary record appears to be locked.  Please wait while we retry.  We will retry up to 5 "
    "times.  ";
// Two of the procedures have one blank after "5 times.".
constexpr char kRetryNoticeOneBlank[] =
    "A necessary record appears to be locked.  Please wait while we retry.  We will retry up to 5 "
    "times. ";

int FirstStatus(const sdk::MsgSetResponse& response) {
  return SdkCall([&] { return response.at(0).status_code(); });
}

}  // namespace

bool IsLockedStatus(int status_code) {
  return std::to_string(status_code).rfind("317", 0) == 0;
}

LockNotices UpdateVaultIDNotices(std::string_view owner_name, std::string_view vault_value,
                                 kj::GatewayKind gateway_kind) {
  const std::string field(kj::GatewayProfileOf(gateway_kind).stored_record_label);
  const std::string value =
      std::string(owner_name) + "; " + field + ": " + std::string(vault_value);
  return LockNotices{
      "UpdateVaultID",
      std::string(kRetryNotice) + "Customer: " + value,
      "A necessary record appears to be locked.  The transaction has been processed, but the " +
          field + " was not recorded on the customer.  You will have to update the " + field +
          " manually.  Customer: " + value};
}

LockNotices UpdateGlobalBillingMethodNotices(std::string_view customer_name) {
  return LockNotices{
      "UpdateGlobalBillingMethod",
      std::string(kRetryNoticeOneBlank) + "Customer: " + std::string(customer_name),
      "A necessary record appears to be locked.  The transaction has been processed, but the "
      "Payment Method was not recorded on the customer.  You will have to update the Payment "
      "Method manually.  Customer: " +
          std::string(customer_name)};
}

LockNotices GlobalCreatePayBillNotices() {
  return LockNotices{
      "GlobalCreateBillPay", kRetryNoticeOneBlank,
      "A necessary record appears to be locked.  The transaction has been processed, but the Bill "
      "Payment was not recorded.  You will have to update the Bill Payment manually."};
}

LockNotices GlobalCreateReceivePaymentNotices(std::string_view gateway_transaction_id) {
  return LockNotices{
      "GlobalCreateReceivePayment",
      std::string(kRetryNotice) + "Transaction ID: " + std::string(gateway_transaction_id),
      "A necessary record appears to be locked.  The transaction has been processed, but the "
      "payment record has not yet been created in Tessaro.  You will have to create this record "
      "manually.  Transaction ID: " +
          std::string(gateway_transaction_id)};
}

RetryOutcome RetryWhileLocked(Session& session, const sdk::MsgSetRequest& set,
                              sdk::MsgSetResponse first, const LockNotices& notices) {
  RetryOutcome outcome{std::move(first), 0, false};
  int status = FirstStatus(outcome.last);
  while (IsLockedStatus(status) && outcome.retries < kMaxLockRetries) {
    ++outcome.retries;
    // The newest notice stands on top; the window is shown and repainted before the wait.
    a_GlobalFunctions::ShowSyncMessage(notices.notice);
    a_GlobalFunctions::WaitSeconds(kLockRetryWaitSeconds);
    outcome.last = session.ExecuteLabelled(set, notices.label + " Request Retry",
                                           notices.label + " Response Retry");
    status = FirstStatus(outcome.last);
  }
  if (outcome.retries == kMaxLockRetries && IsLockedStatus(status)) {
    a_GlobalFunctions::ShowSyncMessage(notices.final_notice);
    outcome.still_locked = true;
  }
  return outcome;
}

}  // namespace a_KJFunctions
