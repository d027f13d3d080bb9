// The customer data every payment form reads from the accounting application for its chosen
// customer, and the rules that turn it into field texts: which two address lines are the street
// lines, the two-letter country, the stored-record value kept in a customer's or vendor's custom
// field, the stored card's expiry, the payment type a method name stands for. Written once for
// the keyed, swipe, check-scan, stored-record and vendor forms.
//
// Pure functions; thread-safe.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/gateway_profile.h"

namespace kj::customer {

// A line that begins with a digit, "PO" or "P.O." (letter case counts).
bool IsStreetLine(std::string_view line);

struct StreetLines {
  std::string line1;
  std::string line2;
};
// The address's two street lines from its lines 1 to 4 (absent lines are nullopt); nullopt when
// no line is chosen and both fields keep what they hold.
std::optional<StreetLines> ChooseStreetLines(
    const std::array<std::optional<std::string>, 4>& lines);

// "USA" and "United States" become "US"; any longer value becomes empty (the fields hold two).
std::string CountryCode(std::string_view country);

// One custom field as returned: either part may be absent.
struct CustomField {
  std::optional<std::string> name;
  std::optional<std::string> value;
};
// The value of the last field named exactly as the gateway kind's field that has a value; empty
// when there is none.
std::string PickStoredRecordValue(const std::vector<CustomField>& fields,
                                  kj::GatewayKind gateway_kind);

// "<id>[:<last four>[:ignored]]".
struct StoredRecordValue {
  std::string id;         // before the first colon, or the whole value
  std::string last_four;  // between the first and second colon (or the end); empty without one
};
StoredRecordValue SplitStoredRecordValue(std::string_view value);

// The stored-record box's caption, with " Last 4 of Account: " and the digits when known.
inline constexpr char kUseVaultCaption[] =
    "You have previously billed this client with credit card or ACH.  Check this box to use the "
    "information on file to bill this client.";
std::string UseVaultCaption(std::string_view last_four);

// Payment-method names that mean an e-check: "Check", "ACH", "EFT", "E-Check" (case counts).
bool IsAchMethodName(std::string_view method_name);

// A stored card's expiry as MMYY: the month with a leading zero, the year's last two digits.
std::string CardExpiry(long long month, long long year);

// A card number the application returns masked begins with a lower-case "x".
bool IsMaskedCardNumber(std::string_view number);

}  // namespace kj::customer
