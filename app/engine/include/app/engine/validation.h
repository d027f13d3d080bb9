// The checks a payment window runs on its entries before anything is sent, as pure functions:
// each appends its messages (the windows' own texts) to a Problems and never stops early, so a
// window composes the ones its entries need in its own order. Nothing here reads a control, the
// accounting application or the gateway; what needs a look-up (whether a new customer's name is
// taken) is asked by the window first and passed in.
//
// Pure and thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/engine/entries.h"

namespace kj::engine {

// The problem lines found so far, each message followed by CR LF.
class Problems {
 public:
  void Add(std::string_view message);
  // Lines that already end in CR LF.
  void AddLines(std::string_view lines) { text_ += lines; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// The customer a payment is for: a new one by name, or one chosen from the list.
struct CustomerChoice {
  bool create_new = false;
  std::string new_name;
  bool new_name_in_use = false;  // the accounting application holds a customer of that name
  std::string chosen;
};
void CheckCustomer(const CustomerChoice& c, Problems& out);

struct ApplyChoice {
  ApplyMethod method = ApplyMethod::kOpenInvoices;
  std::string invoice;    // the chosen invoice
  std::string total_due;  // its total due as shown ("$1,234.50", "($5.00)" for a credit)
  std::string item;       // a new sales receipt's item
  std::string sales_receipt;
};

// The amount text as typed: a plain decimal of at most two places (any sign), one with more
// decimals, or no number at all.
struct TypedAmount {
  bool valid = false;
  bool too_many_decimals = false;
  std::int64_t cents = 0;  // when valid

  // The amount a payment may be made of: valid and greater than 0.
  std::optional<std::int64_t> Payable() const {
    return valid && cents > 0 ? std::optional<std::int64_t>(cents) : std::nullopt;
  }
};
TypedAmount ReadAmount(std::string_view amount_text);
void CheckAmount(const TypedAmount& amount, Problems& out);

// The apply method's own entries; with a specific invoice, an amount above its total due.
// Throws kj::AppError (type mismatch) when the total due cannot be read as a number.
void CheckApplyChoice(const ApplyChoice& a, std::string_view amount_text, const TypedAmount& amount,
                      Problems& out);

void CheckPaymentMethod(std::string_view payment_method, Problems& out);
// The payer's e-mail address and phone number. A phone exactly as the company file holds it
// (`phone_on_record`, when the window read one) is taken as it is: the check is for a typed one.
void CheckContact(const Party& payer, Problems& out,
                  const std::optional<std::string>& phone_on_record = std::nullopt);
void CheckBankAccount(const BankAccount& b, Problems& out);
void CheckCard(const Card& c, Problems& out);
// A card whose expiry (MMYY, years 2000 to 2099) lies before `this_month`. Nothing for an expiry
// CheckCard finds empty or invalid, nor for month 00.
void CheckCardNotExpired(const Card& c, std::chrono::year_month this_month, Problems& out);

// One entry that reaches the gateway, under the caption the window shows it with.
struct CaptionedEntry {
  std::string_view caption;
  // The request element whose length limits apply, the gateway's and the accounting
  // application's where the entry is recorded too; "" for none.
  std::string_view element;
  std::string text;
};
// Control characters and over-long values of each entry (the values are never shown), over-long
// by the gateway or by the accounting application where the entry is recorded.
void CheckGatewayEntries(std::span<const CaptionedEntry> entries, Problems& out);

}  // namespace kj::engine
