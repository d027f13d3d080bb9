/*
 * Checks sale lines, an invoice's e-mail mark and a custom-field value, answering a refusal or
 * nothing. The checks share no state and read only their arguments, so they can run in any order;
 * the line check stops at the first broken rule.
 */
#include "sale_rules.h"

#include "platform/sdk/schema.h"
#include "sim/tessaro/company.h"

namespace sim::tessaro {

namespace sdk = platform::sdk;

namespace {
constexpr std::size_t kLineDescLength = 4095;
constexpr long long kDataExtTypeInt = 2;
constexpr long long kDataExtTypeString1024 = 6;
}  // namespace

std::optional<RuleRefusal> CheckSaleLines(const sdk::Record& txn) {
  for (const auto& e : txn.entries()) {
    // Only nested SaleLine records are checked; other fields of the transaction pass through.
    if (!e.is_nested() || e.nested.front().kind().name != "SaleLine") continue;
    const sdk::Record& line = e.nested.front();
    const bool priced = line.Has("Amount") || line.Has("Rate") || line.Has("Quantity");
    // A line with just a description needs no item; one with a Quantity alone already does.
    if (priced && !line.Find("ItemRef")) {
      return RuleRefusal{sdk::values::kStatusBadRequest,
                         "There is a missing element: ItemRef in a " +
                             std::string(e.field->name) + " that carries an amount."};
    }
    // A missing Desc counts as empty; a size of 4095 passes and 4096 is refused.
    if (line.Get("Desc").value_or("").size() > kLineDescLength) {
      return RuleRefusal{kStatusStringTooLong,
                         "The string in the field \"Desc\" of a line is too long."};
    }
  }
  return std::nullopt;
}

std::optional<RuleRefusal> CheckInvoiceEmail(const sdk::Record& invoice,
                                             const sdk::Record& customer) {
  // A missing mark counts as false, so the customer is not looked at.
  if (!invoice.GetBool("IsToBeEmailed").value_or(false)) return std::nullopt;
  if (!customer.Get("Email").value_or("").empty()) return std::nullopt;
  return RuleRefusal{sdk::values::kStatusBadRequest,
                     "The invoice cannot be marked to be e-mailed: the customer \"" +
                         customer.Get("FullName").value_or("") + "\" has no e-mail address."};
}

std::optional<RuleRefusal> CheckDataExtValue(long long data_ext_type, const std::string& value) {
  // Zero means no length rule for this type.
  std::size_t limit = 0;
  if (data_ext_type == sdk::values::kDataExtTypeString255) limit = 255;
  if (data_ext_type == kDataExtTypeString1024) limit = 1024;
  if (limit != 0 && value.size() > limit) {
    return RuleRefusal{kStatusStringTooLong,
                       "The string \"" + value + "\" is too long for the data extension."};
  }
  if (data_ext_type == kDataExtTypeInt && !sdk::text::ParseInt(value)) {
    return RuleRefusal{sdk::values::kStatusBadRequest,
                       "The value \"" + value + "\" is not a whole number."};
  }
  return std::nullopt;
}

}  // namespace sim::tessaro
