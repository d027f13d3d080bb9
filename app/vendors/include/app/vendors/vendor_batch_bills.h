// The open bills the vendor batch window lists: one bill query over every vendor (unpaid bills
// only, with reference number, dates, amount due, vendor and the payments already linked to each
// bill), read into plain values. Each call opens its own accounting session and keeps nothing.
//
// A bill is its TxnID: a vendor may have two open bills with one reference number, and each
// amount, hold and bill payment belongs to one of them. A bill's amount to pay is what is still
// owed on it: the amount due less the payments and
// credits linked to it (the application lists those as negative amounts), so a bill paid in
// part is offered for its rest, not for an amount the application would refuse to apply.
//
// SDK failures leave as kj::AppError after the connection is closed. User-interface thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sdk/message_set.h"

namespace kj::vendors {

struct OpenBill {
  std::optional<std::string> txn_id;
  std::optional<std::string> vendor;      // the vendor reference's full name
  std::optional<std::string> ref_number;
  std::optional<std::string> ap_account;  // the payable account's full name
  std::optional<std::chrono::year_month_day> txn_date;
  std::optional<std::chrono::year_month_day> due_date;
  std::optional<std::int64_t> open_cents;  // nullopt when the reply has no amount due
};

void AppendOpenBillsQuery(platform::sdk::MsgSetRequest& set);
// The bills of the reply in reply order; nullopt when the reply holds no bill list.
std::optional<std::vector<OpenBill>> ReadOpenBillsReply(const platform::sdk::MsgSetResponse& rs);
// Both in a session of their own.
std::optional<std::vector<OpenBill>> ReadOpenBills();

// "M/D/YYYY", the short date the window shows and reads back when it sorts.
std::string ShortDate(std::chrono::year_month_day date);

}  // namespace kj::vendors
