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

// A bill as the company file holds it when the run reads it again, just before its payment.
struct BillNow {
  std::string txn_id;
  std::string ap_account;  // empty when the reply names none
  std::int64_t open_cents = 0;  // what is still owed; 0 or less once it is paid
};

// The vendor's bills numbered exactly `ref_number` as the company file holds them now, paid ones
// included, in reply order; with `txn_id`, only the bill of that TxnID (when it still carries
// that vendor and number). A bill whose amounts add up past a cent count is left out. Throws
// kj::AppError when the company file cannot be asked, or answers with anything but bills or
// "no match". In a session of its own.
std::vector<BillNow> ReadBillsNow(const std::string& vendor, const std::string& ref_number,
                                  const std::string& txn_id);
// The reading of that query's reply.
std::vector<BillNow> ReadBillsNowReply(const platform::sdk::MsgSetResponse& rs,
                                       const std::string& vendor, const std::string& ref_number,
                                       const std::string& txn_id);

// "M/D/YYYY", the short date the window shows and reads back when it sorts.
std::string ShortDate(std::chrono::year_month_day date);

}  // namespace kj::vendors
