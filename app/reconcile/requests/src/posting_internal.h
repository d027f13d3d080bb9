// What the posting steps' sources share (posting.cpp, posting_ledger.cpp, posting_sales.cpp,
// posting_voids.cpp, posting_settles.cpp): the rows each step selects, the reports, the side
// database's opening and the session around a step. Not part of the library's interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/accounting/round_trip.h"
#include "app/reconcile/held_records.h"
#include "app/reconcile/posting.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/logs.h"
#include "platform/db/database.h"
#include "platform/sdk/schema.h"

namespace kj::reconcile::internal {

inline constexpr char kObject[] = "a_PaymentFunctions";

inline constexpr const char* kCreatePosted = kCreatePostedActions;

// The gatewaydata rows the sales step posts.
inline constexpr char kSalesRows[] =
    "(action_type='sale' or action_type='offline' or action_type='capture' or "
    "action_type='refund' or action_type='credit') and amount<>''";
inline constexpr char kVoidRows[] =
    "(action_type='void' OR action_type='check_return' OR  action_type='check_late_return')";
inline constexpr char kSettleRows[] = "action_type='settle' and CAST(amount AS REAL)>0";
// A deposit the settlement step is about to ask for: the group, the payments' lines
// ("TxnID/TxnLineID" joined by ";") and the gateway ids it flags settled (joined by ";"). Noted
// before the request and taken out with the deposit's record, so a run that stops in between
// leaves what the next run needs to recognise the deposit in the company file.
inline constexpr char kCreateDepositIntents[] =
    "create table if not exists depositintents(id INTEGER PRIMARY KEY AUTOINCREMENT, groupkey, "
    "lines, settled, noted)";
static_assert(kCreateDepositIntents == sidedb::LaterTableStatement("depositintents"));

// The transactions rows' reference types of a payment (a deposit takes it by its TxnID).
extern const std::set<std::string, std::less<>> kPaymentRefTypes;

// Keeps the rows that `condition` selects (with `params`) for the next run, when a failure stops
// a step before they were posted. A failure of the keeping itself leaves the step's own failure
// to be reported.
void KeepUnresolved(HeldRecords& held, const std::string& condition,
                    std::initializer_list<platform::db::Value> params);
void KeepUnresolved(HeldRecords& held, const std::string& condition, std::int64_t from_id);

// The parts of a text joined by ";" (empty parts left out).
std::vector<std::string> Split(const std::string& text);

// Whether the side database records gateway transaction `id` only as a journal entry: the
// money is in the books, but no payment of it closes what it was charged for.
bool BookedAsJournalOnly(platform::db::Database& side, const std::string& id);

// Reports a refusal of the application under `procedure`, with its status and message.
void ReportRefusal(std::string_view procedure, const std::string& company,
                   const std::string& what, const platform::sdk::Response& response);
void ReportProblem(std::string_view procedure, const std::string& company,
                   const std::string& description);

platform::db::Database OpenSide(const std::string& path);

// A date of the gateway's digits in the history form `form`; nullopt when they form no date.
std::optional<std::chrono::year_month_day> DateOfDigits(kj::HistoryDates form,
                                                        std::string_view text);

// An open invoice of the customer as the company file holds it now.
struct OpenInvoice {
  std::string txn_id;
  std::int64_t open_cents = 0;
};
// The customer's invoice numbered `ref` and what is open on it; nothing when the customer has
// none of that number (an invoice of another customer may share it).
std::optional<OpenInvoice> CustomersInvoice(a_KJFunctions::Session& s, const std::string& customer,
                                            const std::string& ref);

// Runs `body`; a run-time failure closes the session (not ended first) and is reported under
// `procedure`, but for the application gone, which `posting` notes for its run to report once.
template <typename Body>
void WithSessionHandler(std::string_view procedure, const std::string& company, Body&& body,
                        Posting& posting) {
  a_KJFunctions::Session session(company);
  try {
    body(session);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    session.CloseQuietly();
    if (!posting.NoteApplicationLost(failure)) {
      kj::ReportHandledError(kObject, procedure, company, failure);
    }
  }
}

}  // namespace kj::reconcile::internal
