// The locked-record retry of the writing procedures: while the application answers that a record
// it needs is locked (a status code whose decimal text begins with "317"), the same message set
// is sent again, unchanged, up to five times, 15 seconds apart, with a notice on top of
// MessageForm before each wait and a final notice when the lock outlasts the five retries.
//
// User-interface thread only (MessageForm, WaitSeconds).
#pragma once

#include <string>
#include <string_view>

#include "app/accounting/round_trip.h"
#include "app/shell/gateway_profile.h"
#include "platform/sdk/message_set.h"

namespace a_KJFunctions {

inline constexpr int kMaxLockRetries = 5;
inline constexpr float kLockRetryWaitSeconds = 15.0f;

// True when `status_code` written in decimal begins with "317" (317, 3170, 3175, 31799...).
bool IsLockedStatus(int status_code);

// What one procedure shows while it retries: each notice is followed by its value and CR LF.
struct LockNotices {
  std::string label;         // dump label: "<label> Request Retry" / "<label> Response Retry"
  std::string notice;        // notice and appended value, shown before each wait
  std::string final_notice;  // final notice and appended value, shown when the lock persists
};

// The four procedures' texts. `gateway_kind` chooses the field's label
// (GatewayProfile::stored_record_label).
LockNotices UpdateVaultIDNotices(std::string_view owner_name, std::string_view vault_value,
                                 kj::GatewayKind gateway_kind);
LockNotices UpdateGlobalBillingMethodNotices(std::string_view customer_name);
LockNotices GlobalCreatePayBillNotices();
LockNotices GlobalCreateReceivePaymentNotices(std::string_view gateway_transaction_id);

struct RetryOutcome {
  platform::sdk::MsgSetResponse last;  // the response of the last execution
  int retries = 0;                     // executions after the first
  bool still_locked = false;           // the final notice was shown
};

// Runs after the first execution (`first` is its response, already dumped). Repeats `set`
// unchanged while the first response's status is a lock, at most kMaxLockRetries times; any
// other status ends the loop without a notice.
RetryOutcome RetryWhileLocked(Session& session, const platform::sdk::MsgSetRequest& set,
                              platform::sdk::MsgSetResponse first, const LockNotices& notices);

}  // namespace a_KJFunctions
