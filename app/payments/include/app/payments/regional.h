// Number and currency texts in the user's regional form, and the plain invariant amount the
// gateway is sent. The program follows United States settings: "." decimals, "," groups of
// three, "$" in front, negative currency in parentheses, negative numbers with "-", a zero in
// front of the decimal point.
//
// Money is held in cents; nothing here goes through a binary fraction except ParseNumber's
// reading of typed text, which is rounded to the cent once. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kj::regional {

// Typed text read as a number: blanks around, a leading sign, "$" and "," are allowed (what the
// platform's numeric test accepts); nullopt for anything else.
std::optional<double> ParseNumber(std::string_view text);
// The same, rounded to the cent (half away from zero).
std::optional<std::int64_t> ParseCents(std::string_view text);

// Whether every comma of a typed number stands as a thousands separator: one to three digits in
// front of the first, exactly three digits after each, none after the point ("$1,234.50" and
// "-1,000,000" yes; "12,34", "1,00", "1,2,3", ",123", "1,234,5", "1.000,5" no). Text without
// a comma passes; what else the text holds is left to the reader that asks.
bool GroupsOfThree(std::string_view text);

// An amount as a person types it: blanks around, an optional "-" and "$", digits with ","
// only as thousands separators (GroupsOfThree), and at most two decimals. No exponent, no other
// characters. kTooManyDecimals for "10.005" (never rounded to a cent the person did not type).
enum class AmountForm { kValid, kNotNumeric, kTooManyDecimals };
struct AmountValue {
  AmountForm form = AmountForm::kNotNumeric;
  std::int64_t cents = 0;  // when valid
};
AmountValue ParseAmount(std::string_view text);

// A plain number: no sign for currency, no groups, no trailing zeros ("150.5", "150", "-3.25").
std::string PlainNumber(std::int64_t cents);
// Currency with two decimals: "$1,234.50", "($1,234.50)".
std::string Currency(std::int64_t cents);
// A number with exactly two decimals and groups: "1,234.50", "-0.50".
std::string Number2(std::int64_t cents);
// A moment written "YYYYMMDDhhmmss" (a ledger's stamp, a log file's name without its "_") as the
// windows show one: "MM/DD/YYYY hh:mm:ss"; nullopt unless it is 14 digits.
std::optional<std::string> DateTimeText(std::string_view stamp);
// The amount the gateway receives: the regional text read back as "1234.50" (a "-" in front of
// a negative one); empty when the text is not an amount by ParseAmount.
std::string InvariantAmount(std::string_view regional_text);

// The amount as the gateway is sent it, straight from the cents: "1234.50", "-0.50".
std::string GatewayAmount(std::int64_t cents);

// An amount as the gateway writes it in a reply or a transaction list, in cents: padding blanks,
// a leading "+" or "-", "$" in front, "," as thousands separators (GroupsOfThree), digits with at
// most one ".", and decimals beyond the second only when they are zeros ("151.000"). nullopt for
// anything else, and for an amount whole cents cannot hold ("12.345"; `inexact` then says so).
// The one reader of gateway amounts: the charge guard and the reconciliation read alike.
std::optional<std::int64_t> GatewayCents(std::string_view text, bool* inexact = nullptr);
// The same without its sign, where the action's type gives the direction (a listed sale or
// credit, a record the reconciliation posts).
std::optional<std::int64_t> GatewayCentsUnsigned(std::string_view text,
                                                 bool* inexact = nullptr);

}  // namespace kj::regional
