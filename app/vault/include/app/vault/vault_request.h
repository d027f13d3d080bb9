// What the stored-record window sends and shows, free of forms: the check of its entries, the
// request that adds or updates a customer's stored payment record at the gateway (a Velt record
// for gateway kind QVZ, a customer-vault record otherwise), the zero-amount authorisation that
// stands in for it under the brand Cindral (its transaction id becomes the customer's token),
// and the result text of the gateway's answer.
//
// The request writers are rows of the payment engine's sale table (request_writer.h), so every
// value is XML-escaped and names and addresses carry " and " for "&" as every payment does.
//
//   VaultEntries v = ...;                        // the window's entries, VaultID in stored.id
//   std::string problems = ValidateVaultEntries(v);
//   std::string xml = WriteVaultRequest({v.entries, profile, user, password});
//
// Pure and thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/engine/entries.h"
#include "app/engine/request_writer.h"
#include "app/engine/validation.h"
#include "app/payments/gateway_reply.h"
#include "app/shell/gateway_profile.h"

namespace kj::vault {

struct VaultEntries {
  engine::CustomerChoice customer;
  std::string payment_method;  // the chosen payment method's name
  // Card or bank account as the chosen option says, the two parties, and in stored.id the
  // stored-record id of the customer read (empty: the request adds a record).
  engine::PaymentEntries entries;
  // The entries that reach the gateway, under their captions, in the window's order.
  std::vector<engine::CaptionedEntry> gateway_entries;
  // The present month: a card that expired before it is never stored (nothing would charge it).
  std::chrono::year_month this_month{std::chrono::year(2000), std::chrono::January};
};

// Every failed check, each message followed by CR LF; empty when the entries may be sent.
// Checks, in order: the customer (named or chosen), the payment method, e-mail and phone, the
// bank account or the card of the chosen option (its expiry not before this month), and every
// entry's length and characters.
std::string ValidateVaultEntries(const VaultEntries& v);

// The stored-record add (no id) or update (with an id). The id goes once, after the action: the
// gateway refuses an element given twice. The card goes only when a number was keyed, the bank
// account only when a name on it was; then the two parties, the engine and billing codes.
std::string WriteVaultRequest(const engine::RequestValues& values);

// The authorisation of 0 whose transaction id is the customer's token: always a card request
// (the card only when a number was keyed), the parties, the kind's engine code; no stored-record
// action and no billing code.
std::string WriteZeroAuthRequest(const engine::RequestValues& values);

// The reply as the result box lists it, one line per field, each ended by CR LF: STATUS_CODE and
// TRANS_ID always, the other fields only when the reply carried them (`present`), last the
// stored-record id of the kind (for tokens: the transaction id, always).
std::string VaultResultLines(const a_PaymentFunctions::GatewayReply& reply,
                             const std::set<std::string, std::less<>>& present,
                             const GatewayProfile& kind);

// The id an accepted request leaves the customer with: the reply's stored-record id, for tokens
// its transaction id; `previous` when the reply lacks that element.
std::string StoredRecordIdAfter(const a_PaymentFunctions::GatewayReply& reply,
                                const std::set<std::string, std::less<>>& present,
                                const GatewayProfile& kind, const std::string& previous);

}  // namespace kj::vault
