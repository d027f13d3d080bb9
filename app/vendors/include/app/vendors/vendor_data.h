// What the vendor payment window reads of the accounting application, free of forms: the vendor
// names, a vendor's open bills, one vendor's record and one bill of a vendor. Each look-up opens
// its own accounting session (app/engine/list_session.h), asks one query and keeps nothing.
//
// A bill is always found by its exact reference number among the vendor's bills: the query asks
// for the numbers that contain it, so "12" brings back "112" too, and only "12" is meant. Two
// bills of a vendor may share a number: the bill list carries each bill's TxnID, and a bill
// chosen from it is found by that TxnID.
//
// SDK failures leave as kj::AppError after the connection is closed; the window reports them.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/accounting/payment_postings.h"
#include "app/engine/lookup_lists.h"
#include "app/payments/customer_record.h"
#include "app/shell/gateway_profile.h"
#include "platform/sdk/message_set.h"

namespace kj::vendors {

// One vendor's record as the window shows it. Every part is there only when the reply held it.
// The company and contact names count only for a vendor with an address.
struct VendorRead {
  bool has_name = false;
  std::optional<std::int64_t> balance_cents;  // only with the name
  bool has_address = false;                   // only with the name
  std::optional<customer::StreetLines> street;
  std::optional<std::string> city, state, zip;
  std::optional<std::string> country;  // as a two-letter code ("" when it is longer)
  std::optional<std::string> company_name, first_name, last_name;
  customer::StoredRecordValue stored;  // from the kind's stored-record field
  std::optional<std::string> phone, email;
};

// One bill of a vendor: its id and payable account, and what is still owed on it (the amount
// due plus the linked payments and credits, which the application lists as negative amounts).
struct VendorBill {
  std::string txn_id;
  std::string ref_number;
  std::int64_t open_cents = 0;
  std::string ap_account;  // empty when the reply names none
};

// One entry of the vendor's open-bill list: the number shown and the bill it stands for.
struct OpenBillEntry {
  std::string ref_number;
  a_KJFunctions::KnownBill bill;
};

// Every vendor's name, in reply order.
engine::LookupList VendorNames();
// The vendor's unpaid bills that have a reference number, in reply order.
std::vector<OpenBillEntry> OpenBillsOf(const std::string& vendor);

// The vendor query of one vendor by name, with the data extensions of owner "0".
void AppendVendorQuery(platform::sdk::MsgSetRequest& set, const std::string& vendor);
// The first vendor of the reply to that query; nullopt when the reply holds none.
std::optional<VendorRead> ReadVendorReply(const platform::sdk::MsgSetResponse& reply,
                                          GatewayKind kind);
// Both in a session of their own.
std::optional<VendorRead> ReadVendor(const std::string& vendor, GatewayKind kind);

// The bill query of the vendor's bills whose numbers contain `ref_number`, with their linked
// transactions.
void AppendBillQuery(platform::sdk::MsgSetRequest& set, const std::string& vendor,
                     const std::string& ref_number);
// The bill numbered exactly `ref_number` in the reply to that query, and when `txn_id` is given,
// the one with that TxnID; nullopt when there is none.
std::optional<VendorBill> ReadBillReply(const platform::sdk::MsgSetResponse& reply,
                                        const std::string& ref_number,
                                        const std::string& txn_id = {});
// Both in a session of their own; nullopt for an empty vendor or number (no request).
std::optional<VendorBill> FindVendorBill(const std::string& vendor, const std::string& ref_number,
                                         const std::string& txn_id = {});

}  // namespace kj::vendors
