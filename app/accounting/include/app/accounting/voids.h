// Undoing in the accounting application what the program recorded for a gateway transaction
// that the gateway later voided or returned (a returned e-check). The side database's
// transactions table says which record stands for it (reftype and refnum): a received payment is
// deleted; a sales receipt, journal entry, deposit or credit memo is voided; any other kind (the
// vendor forms' bill payments) gets no request, nor does a row whose posting recorded no TxnID.
// The row is then marked voided (action "void") or returned (any other action).
//
// A delete or void that the application refuses, or that fails, is reported and the row stays
// unmarked, so a later run finds it and tries again. Rows already voided, returned or settled
// are not looked at. User-interface thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace a_KJFunctions {

// The request that undoes a record of reference type `reftype`: the TxnVoidType of a voided
// kind, nothing for the deleted kinds and the kinds left alone.
std::optional<int> VoidRequestType(std::string_view reftype);
// Whether a record of `reftype` is undone by deleting it (received payments); the TxnDelType of
// such a delete, and of a refund paid out against a credit memo (deleted before the memo is
// voided).
bool IsDeletedWhenUndone(std::string_view reftype);
inline constexpr int kDelReceivePaymentType = 17;
inline constexpr int kDelRefundType = 16;

// `action_type` as the gateway gives it: "void", "check_return" or "check_late_return".
// Failures are reported under "VoidKJTransaction"; a failure before the application is
// contacted (the side database missing or unreadable) reaches the caller's handler.
void VoidKJTransaction(const std::string& transaction_id, const std::string& company,
                       const std::string& action_type);

// Deletes the received payment `txn_id` ("Batch", "Manual-RP" and "ReceivePayment" rows). True
// when the application deleted it; a failure or a refusal is reported and gives false.
bool DeleteKJRecord(const std::string& reftype, const std::string& txn_id,
                    const std::string& company);

}  // namespace a_KJFunctions
