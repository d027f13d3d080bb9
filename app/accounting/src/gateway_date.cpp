#include "app/accounting/gateway_date.h"

#include "app/shell/app_error.h"
#include "app/shell/log_format.h"

namespace a_PaymentFunctions {
namespace {

bool Digits(const std::string& text, std::size_t from, std::size_t count, unsigned& out) {
  if (text.size() < from + count) return false;
  out = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

}  // namespace

std::chrono::year_month_day ConvertGatewayDate(const TxnDateValue& value) {
  if (const auto* date = std::get_if<std::chrono::year_month_day>(&value)) return *date;
  const std::string& text = std::get<std::string>(value);
  unsigned y = 0, m = 0, d = 0;
  if (Digits(text, 0, 4, y) && Digits(text, 4, 2, m) && Digits(text, 6, 2, d)) {
    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(y)},
                                           std::chrono::month{m}, std::chrono::day{d}};
    if (date.ok()) return date;
  }
  throw kj::AppError(kj::kErrTypeMismatch, "KJ_ZiraviRirov", "Type mismatch");
}

std::chrono::year_month_day LocalToday() { return kj::LocalToday(); }

}  // namespace a_PaymentFunctions
