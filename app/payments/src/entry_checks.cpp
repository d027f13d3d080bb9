#include "app/payments/entry_checks.h"

#include <array>
#include <utility>

#include "app/shell/text_util.h"
#include "platform/sdk/schema.h"

namespace a_PaymentFunctions {

namespace {

// Longest value per request element, in characters, as the gateway's fields take them.
constexpr std::array<std::pair<std::string_view, int>, 33> kLimits = {{
    {"CCNumber", 19},          {"CCExpDate", 4},          {"CVV", 4},
    {"CheckName", 50},         {"CheckABA", 9},           {"CheckAccount", 17},
    {"AccountHolderType", 8},  {"AccountType", 8},        {"SecCode", 3},
    {"Amount", 18},            {"OrderDescription", 255}, {"OrderID", 40},
    {"FirstName", 50},         {"LastName", 50},          {"Company", 100},
    {"Address1", 100},         {"Address2", 100},         {"City", 50},
    {"State", 50},             {"Zip", 20},               {"Country", 2},
    {"Phone", 30},             {"EMail", 100},            {"ShippingFirstName", 50},
    {"ShippingLastName", 50},  {"ShippingCompany", 100},  {"ShippingAddress1", 100},
    {"ShippingAddress2", 100}, {"ShippingCity", 50},      {"ShippingState", 50},
    {"ShippingZip", 20},       {"ShippingCountry", 2},    {"ShippingEmail", 100},
}};

// The accounting application's field each entry is also written to (a new customer, a customer
// or vendor change, a posting's memo); entries written nowhere there are not listed. The
// company name heads the vendor's address too, and the shipping company the ship address. (A
// new customer's name is cut to what the application takes where it is added.)
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kRecordFields = {{
    {"OrderDescription", "Memo"},
    {"FirstName", "FirstName"},
    {"LastName", "LastName"},
    {"Company", "CompanyName"},
    {"Address1", "Addr1"},
    {"Address2", "Addr2"},
    {"City", "City"},
    {"State", "State"},
    {"Zip", "PostalCode"},
    {"Country", "Country"},
    {"Phone", "Phone"},
    {"EMail", "Email"},
    {"ShippingCompany", "Addr1"},
    {"ShippingAddress1", "Addr1"},
    {"ShippingAddress2", "Addr2"},
    {"ShippingCity", "City"},
    {"ShippingState", "State"},
    {"ShippingZip", "PostalCode"},
    {"ShippingCountry", "Country"},
}};

}  // namespace

int GatewayFieldMaxLength(std::string_view element) {
  for (const auto& [name, limit] : kLimits) {
    if (name == element) return limit;
  }
  return 0;
}

int EntryMaxLength(std::string_view element) {
  int limit = GatewayFieldMaxLength(element);
  for (const auto& [name, field] : kRecordFields) {
    if (name != element) continue;
    const auto taken = platform::sdk::TextLimits{}.For(field);
    if (taken && (limit == 0 || static_cast<int>(*taken) < limit)) {
      limit = static_cast<int>(*taken);
    }
  }
  return limit;
}

bool HasControlCharacter(std::string_view text) {
  for (char32_t c : kj::CodePoints(text)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

std::string EntryProblems(std::string_view caption, std::string_view text, int max_chars) {
  std::string out;
  if (HasControlCharacter(text)) {
    out += std::string(caption) + " contains a control character, which cannot be sent.\r\n";
  }
  if (max_chars > 0 && kj::CharacterCount(text) > static_cast<std::size_t>(max_chars)) {
    out += std::string(caption) + " can be at most " + std::to_string(max_chars) +
           " characters long.\r\n";
  }
  return out;
}

}  // namespace a_PaymentFunctions
