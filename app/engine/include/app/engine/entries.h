// What a person enters for one payment, as values every payment window shares: the payer and
// the shipping party, the card or bank account, the stored-record choice, the amount in cents.
// A window copies its controls into PaymentEntries once; validation, the request writers and
// the customer writes all read these types, so no window spells a field list of its own.
//
// Plain values; thread-compatible.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kj::engine {

struct Address {
  std::string line1, line2, city, state, zip, country;
};

// A billing or shipping party. Phone and e-mail are the billing party's (the windows have one
// of each); a shipping party leaves them empty.
struct Party {
  std::string first_name, last_name, company;
  Address address;
  std::string phone, email;

  // "First Last", as the accounting application's contact and name-on-card fields take it.
  std::string FullName() const { return first_name + " " + last_name; }
};

struct Card {
  std::string number;
  std::string exp_date;  // "MMYY"
  std::string cvv;
};

struct BankAccount {
  std::string name;  // name on the account
  std::string routing_number, account_number;
  std::string holder_type, account_type, sec_code;
};

// A card read by the swipe reader: an encrypting reader's readable tracks and swipe record in
// `encrypted` (the gateway deciphers it for the reader's maker, `hardware`), or, when that is
// empty, a plain reader's three tracks as read. The expiry and CVV of a swiped card stand in Card.
struct SwipedCard {
  std::string encrypted;
  std::string hardware;  // "MAGTEK", or "VANTOR" in that brand's build
  std::array<std::string, 3> tracks;
};

// A check read by a check scanner: its MICR line and check number, and, when a scanner of
// either family read it, its front and back images as base64 TIFF (the back empty when the scan
// gave none).
struct ScannedCheck {
  std::string micr;
  std::string check_number;
  bool from_scanner = false;
  std::string front_tiff, back_tiff;
};

enum class PaymentMethodKind { kCard, kCheck };

// How the payment is recorded in the accounting application: against one invoice, against the
// customer's open invoices, as a new sales receipt, or on an existing receipt.
enum class ApplyMethod { kSpecificInvoice, kOpenInvoices, kNewSalesReceipt, kExistingReceipt };

// The gateway's stored payment record of the customer: create or update it with this payment
// (`add`), or charge it instead of keyed data (`use`, only when there is an `id`).
struct StoredRecordChoice {
  bool add = false;
  bool use = false;
  std::string id;  // without the ":" and last four the custom field keeps after it
  // The last four digits the custom field keeps after the id (the company file's copy; empty
  // when it keeps none).
  std::string last_four{};
};

struct PaymentEntries {
  PaymentMethodKind method = PaymentMethodKind::kCard;
  Card card;
  std::optional<SwipedCard> swipe;  // the card came from the swipe reader
  BankAccount bank;
  std::optional<ScannedCheck> scan;  // the check came from the check scanner
  StoredRecordChoice stored;
  std::int64_t amount_cents = 0;
  std::string description;
  // The invoice or receipt the payment is for, when the window applies it to one (sent even
  // when none was chosen).
  std::optional<std::string> order_id;
  Party billing, shipping;

  bool IsCheck() const { return method == PaymentMethodKind::kCheck; }
  // The stored record is charged instead of keyed card or account data.
  bool ChargesStoredRecord() const { return stored.use && !stored.id.empty(); }
  // The last four characters of the card or account number, for the stored-record value.
  std::string LastFour() const {
    const std::string& n = IsCheck() ? bank.account_number : card.number;
    return n.size() > 4 ? n.substr(n.size() - 4) : n;
  }
};

// The amount as the windows show it after validation ("1,234.50"), which the postings and the
// side database take.
std::string AmountText(std::int64_t cents);

}  // namespace kj::engine
