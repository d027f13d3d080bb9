// One customer's open invoices within a range of dates, as the batch charging form asks for
// them: the sum of their open balances, or the list of their reference numbers ("1001,1002", in
// the application's order), by invoice date or by due date; and the payments that wait to be
// deposited, as the application's XML text, for the reconciliation's deposits.
//
// Each procedure is one round trip with its own handler: a failure is reported ("a_KJFunctions -
// Encountered error on <name>: ...", with an empty company name for the four range queries) and
// gives an empty result. User-interface thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/sdk/message_set.h"

namespace a_KJFunctions {

// A date bound as a form holds it: no value (null), or the text of a date box. A bound that is
// null or not a date is left out of the query. The two due-date procedures also compare each
// returned invoice's due date with both bounds, and there a bound that is not a date fails.
using FormDate = std::optional<std::string>;

// The date a date box's text stands for: "M/D/YYYY" (or two-digit year) or "YYYY-MM-DD", blanks
// around it allowed; nullopt for null or anything else.
std::optional<std::chrono::year_month_day> ParseFormDate(const FormDate& value);

// Sums in cents; nullopt (empty) when the application returned no invoice or the procedure
// failed, 0 when none of the returned invoices counts.
std::optional<std::int64_t> ReturnInvoiceBalanceBetweenDateRange(const std::string& customer,
                                                                 const FormDate& first,
                                                                 const FormDate& last);
// Invoices dated from 6 months before `first` to `last`, counted when due within the range.
std::optional<std::int64_t> ReturnInvoiceBalanceBetweenDueDateRange(const std::string& customer,
                                                                    const FormDate& first,
                                                                    const FormDate& last);
// Reference numbers of the invoices with an open balance above 0, joined by ","; nullopt
// (empty) when the application returned no invoice or the procedure failed.
std::optional<std::string> ReturnInvoiceNumbersBetweenDateRange(const std::string& customer,
                                                                const FormDate& first,
                                                                const FormDate& last);
// Invoices dated from 12 months before `first` to `last`, listed when due within the range.
std::optional<std::string> ReturnInvoiceNumbersBetweenDueDateRange(const std::string& customer,
                                                                   const FormDate& first,
                                                                   const FormDate& last);

// The whole response of the payments-to-deposit query as XML text (also when the application
// reports an error in it); empty only when the round trip failed.
std::string ReturnPaymentsToDeposit(const std::string& company);

class Session;
// The payments-to-deposit query (TxnID, TxnLineID, RefNumber, TxnType) on an open session.
platform::sdk::MsgSetResponse QueryPaymentsToDeposit(Session& s);

}  // namespace a_KJFunctions
