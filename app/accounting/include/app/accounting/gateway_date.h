// The date of a posting: either a date already (the present day of a payment form) or the
// gateway's date text "YYYYMMDD..." of a reconciled record.
#pragma once

#include <chrono>
#include <string>
#include <variant>

namespace a_PaymentFunctions {

using TxnDateValue = std::variant<std::chrono::year_month_day, std::string>;

// A date stays as it is; a text is read as four digits of year, two of month and two of day
// (later characters ignored). A text that forms no date raises kj::AppError 13 (type mismatch)
// to the caller.
std::chrono::year_month_day ConvertGatewayDate(const TxnDateValue& value);

// The local date of today (the program's log clock, which tests replace).
std::chrono::year_month_day LocalToday();

}  // namespace a_PaymentFunctions
