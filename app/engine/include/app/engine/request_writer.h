// Request fragments written from a table of fields: each row names its element (a fixed name or
// the gateway profile's name for the kind), where its value comes from, when it is written and
// how the value is shaped. Every value goes through AppendRequestElement, so it is XML-escaped
// and cannot add an element. A new request is a new table, not new code.
//
// Pure and thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/engine/entries.h"
#include "app/payments/envelope.h"
#include "app/shell/gateway_profile.h"

namespace kj::engine {

// What a request's values are read from.
struct RequestValues {
  const PaymentEntries& entries;
  const GatewayProfile& kind;
  std::string_view user_name;
  std::string_view password;
};

// An element's name: `name`, or when `by_kind` is set the profile's field for the kind.
struct ElementName {
  std::string_view name;
  std::string_view GatewayProfile::*by_kind = nullptr;

  std::string_view For(const GatewayProfile& kind) const { return by_kind ? kind.*by_kind : name; }
};

// When a row is written.
enum class When {
  kAlways,
  kUpdatesStoredRecord,  // a stored record is added to with a known id: named ahead of all
  kChargesStoredRecord,  // the stored record is charged instead of keyed data
  kKeyedCard,            // card data keyed (no stored record charged)
  kKeyedCheck,           // bank account keyed (no stored record charged)
  kHasOrderId,           // the payment is applied to one invoice or receipt
  kEncryptedSwipe,       // a card read by an encrypting swipe reader
  kPlainSwipe,           // a card read by a plain swipe reader
  kScannerImages,        // a check read by a scanner of either family
  kScannerBackImage,     // ... whose scan gave a back image
};

// How a value is shaped before it is escaped.
enum class Rule {
  kPlain,
  kAmpersands,  // each "&" as " and ", the form the gateway keeps names and addresses in
};

using ValueSource = std::string (*)(const RequestValues&);

struct RequestField {
  ElementName element;
  ValueSource source;
  When when = When::kAlways;
  Rule rule = Rule::kPlain;
};

// Every "&" of a free-text value as " and " (the gateway client's rule, shared with its
// stored-record requests).
using a_PaymentFunctions::ReplaceAmpersands;

// The stored-record action of a request: the kind's add without an id, its update with one,
// nothing when no stored record is asked for.
std::string StoredRecordAction(const RequestValues& values);

// Appends the rows of `fields` that apply, in table order.
void WriteRequestFields(std::string& fragment, std::span<const RequestField> fields,
                        const RequestValues& values);

// The fragment of one sale (card or e-check, keyed or from the stored record): the sale table,
// then the kind's engine and billing codes.
std::string WriteSaleRequest(const RequestValues& values);

// The fragment of one card sale from the swipe reader (`values.entries.swipe`): the sale table
// with the swiped card in place of keyed data. Throws kj::AppError when no card was swiped.
std::string WriteSwipedSaleRequest(const RequestValues& values);

// The fragment of one e-check sale from the check-scan window (`values.entries.scan`): the sale's
// head, the MICR line, the scanner's symbol set and images, the check number and the bank account,
// the amount and parties, then the kind's check-scan engine and billing codes. The window asks
// for no stored record. Throws kj::AppError when no check was scanned.
std::string WriteScannedCheckRequest(const RequestValues& values);

// Rows of the sale that other requests write as they stand: the keyed card (CCNumber, CCExpDate,
// CVV; When::kKeyedCard), the keyed bank account (CheckName ... SecCode; When::kKeyedCheck) and
// the billing and shipping parties (FirstName ... ShippingEmail).
std::span<const RequestField> SaleCardFields();
std::span<const RequestField> SaleCheckFields();
std::span<const RequestField> SalePartyFields();

}  // namespace kj::engine
