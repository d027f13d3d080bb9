// Rules the application applies to sale lines, invoices and custom-field values, beyond the
// schema and the references: each check answers the refusal (status code and message) or
// nothing. Private to the simulator.
#pragma once

#include <optional>
#include <string>

#include "platform/sdk/record.h"

namespace sim::tessaro {

struct RuleRefusal {
  int code;
  std::string message;
};

// Every sale line (invoice, sales receipt, sales order, credit memo) that carries a quantity,
// rate or amount names its item; a line description is at most 4095 characters.
std::optional<RuleRefusal> CheckSaleLines(const platform::sdk::Record& txn);

// An invoice marked to be e-mailed needs a customer with an e-mail address.
std::optional<RuleRefusal> CheckInvoiceEmail(const platform::sdk::Record& invoice,
                                             const platform::sdk::Record& customer);

// A custom-field value fits its definition's type: texts of 255 (type 7) or 1024 (type 6)
// characters at most, whole numbers for type 2.
std::optional<RuleRefusal> CheckDataExtValue(long long data_ext_type, const std::string& value);

}  // namespace sim::tessaro
