#include "app/payments/customer_record.h"

#include <cctype>

#include "app/shell/gateway_profile.h"

namespace kj::customer {

bool IsStreetLine(std::string_view line) {
  if (line.empty()) return false;
  if (std::isdigit(static_cast<unsigned char>(line[0]))) return true;
  return line.starts_with("PO") || line.starts_with("P.O.");
}

std::optional<StreetLines> ChooseStreetLines(
    const std::array<std::optional<std::string>, 4>& lines) {
  const auto text = [&](std::size_t i) { return lines[i].value_or(""); };
  if (!lines[0]) return std::nullopt;
  if (IsStreetLine(*lines[0])) return StreetLines{text(0), text(1)};
  if (!lines[1]) return std::nullopt;
  if (IsStreetLine(*lines[1])) return StreetLines{text(1), text(2)};
  // Line 1 is a company or attention line: a two-line address keeps both lines as they are.
  if (!lines[2]) return StreetLines{text(0), text(1)};
  if (IsStreetLine(*lines[2])) return StreetLines{text(2), text(3)};
  return std::nullopt;
}

std::string CountryCode(std::string_view country) {
  std::string code(country);
  if (code == "USA" || code == "United States") code = "US";
  if (code.size() > 2) code.clear();
  return code;
}

std::string PickStoredRecordValue(const std::vector<CustomField>& fields,
                                  kj::GatewayKind gateway_kind) {
  const std::string_view wanted = kj::GatewayProfileOf(gateway_kind).stored_record_field;
  std::string value;
  for (const CustomField& f : fields) {
    if (!f.name || *f.name != wanted || !f.value) continue;
    value = *f.value;  // a later field replaces an earlier one
  }
  return value;
}

StoredRecordValue SplitStoredRecordValue(std::string_view value) {
  const std::size_t first = value.find(':');
  if (first == std::string_view::npos) return {std::string(value), ""};
  const std::string_view rest = value.substr(first + 1);
  return {std::string(value.substr(0, first)), std::string(rest.substr(0, rest.find(':')))};
}

std::string UseVaultCaption(std::string_view last_four) {
  std::string caption = kUseVaultCaption;
  if (!last_four.empty()) caption += std::string(" Last 4 of Account: ") + std::string(last_four);
  return caption;
}

bool IsAchMethodName(std::string_view method_name) {
  return method_name == "Check" || method_name == "ACH" || method_name == "EFT" ||
         method_name == "E-Check";
}

std::string CardExpiry(long long month, long long year) {
  std::string mm = std::to_string(month);
  if (mm.size() == 1) mm = "0" + mm;
  std::string yy = std::to_string(year);
  if (yy.size() > 2) yy = yy.substr(yy.size() - 2);
  return mm + yy;
}

bool IsMaskedCardNumber(std::string_view number) { return number.starts_with("x"); }

}  // namespace kj::customer
