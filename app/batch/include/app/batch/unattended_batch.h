// The unattended batch: the program started with "/kjfn=<company key>" charges that company's
// batch without a user and ends. The batch window is loaded for the company, every active
// customer with a balance and a stored record is listed (only the credit-card customers for
// "/pref=cc"), the deposit account of "/acct=" is chosen, and the run charges every listed row.
//
// Nobody is there to answer: nothing waits for a user (the program's host answers its boxes and
// writes them to the error stream), and every refusal and result is written to the audit log
// and told by the exit status. Before anyone is charged the run checks that the key names the
// company file open in the accounting application and that the deposit account is one of the
// company's; either mismatch charges nobody. A customer with an open charge in the charge
// ledger that cannot be resolved without a person is left out, listed in the batch log and the
// audit log, and the exit status says so (kRunHeld).
//
// User-interface thread only; the program runtime (kj::ScopedProgramUi) must be installed.
#pragma once

#include <string>

namespace a_PaymentFunctions {
class GatewayEnvironment;
}

namespace UnattendedBatch {

// Exit statuses of the unattended program.
inline constexpr int kRunCompleted = 0;  // the run reached its summary (declines included)
inline constexpr int kRunRefused = 1;    // nobody was charged: wrong key, account, no company
inline constexpr int kRunStopped = 2;    // the run stopped on an error after it began
// The run reached its summary but left customers out: each has an earlier charge that is
// unresolved (an unknown outcome, or a charge not in the company file). Its batch log lists them.
inline constexpr int kRunHeld = 3;

// `gateway`: the program's own when null (tests pass a fake).
int RunUnattendedBatch(const std::string& company, const std::string& account,
                       const std::string& preference,
                       a_PaymentFunctions::GatewayEnvironment* gateway = nullptr);

}  // namespace UnattendedBatch
