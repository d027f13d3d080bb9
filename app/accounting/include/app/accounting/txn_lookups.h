// Look-ups of one invoice, sales receipt or bill by its payer and reference number, and the requests that
// open an existing received payment or sales receipt in the accounting application's own window.
// Each is one round trip (round_trip.h) with one request; a failure is reported once
// ("a_KJFunctions - Encountered error on <name>: ...") and answers empty. A reference number that
// matches nothing of that payer answers 0 without a message: two customers may hold invoices of
// one number, and a payment's invoice or receipt is only ever its own customer's.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/accounting/lookup_value.h"
#include "platform/sdk/schema.h"

namespace a_KJFunctions {

class Session;

// A transaction found by its reference number: the query kind that found it and its TxnID.
struct FoundTxn {
  platform::sdk::RequestKind kind;
  std::string txn_id;
};
// The first transaction of the query kinds `kinds` (in that order) whose RefNumber is exactly
// `ref_number` ("G" and a gateway transaction id), asked in one message set on the open session
// `s` and dumped under `label`. Nothing when none holds it. A query the application refuses
// (anything but "no match") raises an AppError with its status: the caller cannot tell.
std::optional<FoundTxn> FindTxnByRefNumber(Session& s, const std::string& ref_number,
                                           std::initializer_list<platform::sdk::RequestKind> kinds,
                                           std::string_view label);

// The customer's invoice numbered exactly `ref_number`: its TxnID; the empty text for an empty
// reference number (no request).
LookupValue LookupInvoiceTxnID(const std::string& ref_number, const std::string& company,
                               const std::string& customer);

// An invoice's open balance: the amount in cents when found, else 0 (no match, or no balance
// field), or empty (empty reference number, or failure).
struct InvoiceBalance {
  LookupValue state = LookupValue::Empty();  // Text("...") holds the amount as "12.50"
  std::int64_t cents = 0;
};
InvoiceBalance LookupInvoiceBalance(const std::string& ref_number, const std::string& company,
                                    const std::string& customer);

// The invoice's EditSequence. Tests the company, not the number: an empty company answers 0
// without a request; an empty number is sent like any other.
LookupValue LookupInvoiceEditSequence(const std::string& ref_number, const std::string& company,
                                      const std::string& customer);

// The sales receipt's EditSequence / TxnID when the receipt found has a RefNumber; 0 for an
// empty reference number (no request).
LookupValue LookupSalesReceiptEditSequence(const std::string& ref_number,
                                           const std::string& company,
                                           const std::string& customer);
LookupValue LookupSalesReceiptTxnID(const std::string& ref_number, const std::string& company,
                                    const std::string& customer);

// The vendor's bill whose reference number is exactly `ref_number` ("12" never finds "112",
// though the query asks for the numbers that contain it): its TxnID, or the
// full name of its A/P account. After the round trip, a non-empty reference number is handed to
// `describe` as "Payment for Bill #<number>" (the vendor payment window's order description).
using BillDescriptionSink = std::function<void(const std::string&)>;
LookupValue LookupBillTransID(const std::string& ref_number, const std::string& company,
                              const std::string& vendor_name,
                              const BillDescriptionSink& describe = {});
LookupValue LookupBillAPAccount(const std::string& ref_number, const std::string& company,
                                const std::string& vendor_name,
                                const BillDescriptionSink& describe = {});

// Ask the application to show the transaction. The received-payment request is sent even for
// an empty id; the sales-receipt request is not.
void OpenExistingReceivePayment(const std::string& txn_id, const std::string& company);
void OpenExistingSalesReceipt(const std::string& txn_id, const std::string& company);

}  // namespace a_KJFunctions
