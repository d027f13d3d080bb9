#include "app/payments/result_texts.h"

#include <array>

namespace a_PaymentFunctions {

namespace {

struct Row {
  std::array<std::string_view, 3> codes;  // unused places stay empty
  std::string_view text;
};

// Rows are tested in order and every match sets the result, so a later row overrides an earlier
// one; "B" appears twice on purpose and ends as "AVS Not Available".
const std::array<Row, 11> kAvsRows = {{
    {{"Y", "D", "M"}, "Exact Match, 5-character numeric ZIP"},
    {{"A", "B"}, "Address match only"},
    {{"W"}, "9 character numeric ZIP match only"},
    {{"Z", "P", "L"}, "5 character numeric ZIP match only"},
    {{"N", "C"}, "No Address or ZIP match"},
    {{"U"}, "Address unavailable"},
    {{"G", "I"}, "Non-U.S. Issuer does not participate"},
    {{"R"}, "Issuer system unavailable"},
    {{"E"}, "Not a mail/phone order"},
    {{"S"}, "Service not supported"},
    {{"0", "O", "B"}, "AVS Not Available"},
}};

const std::array<Row, 5> kCvvRows = {{
    {{"M"}, "CVV2/CVC2 Match"},
    {{"N"}, "CVV2/CVC2 No Match"},
    {{"P"}, "Not Processed"},
    {{"S"}, "Merchant has indicated that CVV2/CVC2 is not present on card"},
    {{"U"}, "Issuer is not certified and/or has not provided Visa encryption keys"},
}};

template <std::size_t N>
std::string Lookup(const std::array<Row, N>& rows, std::string_view code) {
  std::string_view result;
  for (const Row& row : rows) {
    for (std::string_view c : row.codes) {
      if (!c.empty() && c == code) result = row.text;
    }
  }
  return std::string(result);
}

}  // namespace

std::string ReturnAVSMessage(std::string_view code) { return Lookup(kAvsRows, code); }

std::string ReturnCVVMessage(std::string_view code) { return Lookup(kCvvRows, code); }

}  // namespace a_PaymentFunctions
