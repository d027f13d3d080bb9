#include "app/payments/regional.h"

#include <cmath>
#include <cstdlib>

#include <cctype>

namespace kj::regional {
namespace {

std::string Digits(std::int64_t value, bool grouped) {
  std::string s = std::to_string(value);
  if (!grouped) return s;
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
  return s;
}

std::string TwoDecimals(std::int64_t abs_cents, bool grouped) {
  std::string frac = std::to_string(abs_cents % 100);
  if (frac.size() == 1) frac = "0" + frac;
  return Digits(abs_cents / 100, grouped) + "." + frac;
}

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  std::string s;
  bool digit = false;
  for (std::size_t i = b; i < e; ++i) {
    const char c = text[i];
    if (c == '$' || c == ',') continue;
    if (c >= '0' && c <= '9') digit = true;
    s.push_back(c);
  }
  if (!digit) return std::nullopt;
  // Only signs, digits, one point and an exponent may remain.
  for (char c : s) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
          c == 'e' || c == 'E')) {
      return std::nullopt;
    }
  }
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::int64_t> ParseCents(std::string_view text) {
  const auto v = ParseNumber(text);
  if (!v || std::fabs(*v) > 9.0e15) return std::nullopt;
  // The text's own digits decide: 1.005 typed is 1.01, not the binary fraction below it.
  return static_cast<std::int64_t>(std::llround(*v * 100.0 + (*v >= 0 ? 1e-7 : -1e-7)));
}

bool GroupsOfThree(std::string_view text) {
  const auto digit = [&](std::size_t k) {
    return k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])) != 0;
  };
  const std::size_t point = text.find('.');
  for (std::size_t p = text.find(','); p != std::string_view::npos; p = text.find(',', p + 1)) {
    if (point != std::string_view::npos && p > point) return false;  // none among the decimals
    // Exactly three digits after every comma, and no fourth.
    if (!digit(p + 1) || !digit(p + 2) || !digit(p + 3) || digit(p + 4)) return false;
    // Before it, one to three digits that begin the number, or the three after another comma.
    std::size_t run = 0;
    while (run < p && digit(p - 1 - run)) ++run;
    if (run == 0 || run > 3) return false;
    const bool after_comma = run < p && text[p - 1 - run] == ',';
    if (after_comma && run != 3) return false;
  }
  return true;
}

AmountValue ParseAmount(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  const std::string_view t = text.substr(b, e - b);
  std::size_t i = 0;
  const bool negative = i < t.size() && t[i] == '-';
  if (negative) ++i;
  if (i < t.size() && t[i] == '$') ++i;
  if (!GroupsOfThree(t)) return {};
  // 15 digits in all keep the cents far inside 64 bits.
  constexpr int kMaxDigits = 15;
  std::int64_t cents = 0;
  int digits = 0;
  for (; i < t.size() && t[i] != '.'; ++i) {
    const char c = t[i];
    if (c == ',') continue;  // placed right, by GroupsOfThree
    if (!std::isdigit(static_cast<unsigned char>(c)) || ++digits > kMaxDigits) return {};
    cents = cents * 10 + (c - '0');
  }
  int decimals = 0;
  std::int64_t fraction = 0;
  if (i < t.size()) {  // the point
    for (++i; i < t.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return {};
      ++decimals;
      if (decimals <= 2) fraction = fraction * 10 + (t[i] - '0');
    }
  }
  if (digits == 0 && decimals == 0) return {};
  if (decimals > 2) return {AmountForm::kTooManyDecimals, 0};
  if (decimals == 1) fraction *= 10;
  cents = cents * 100 + fraction;
  return {AmountForm::kValid, negative ? -cents : cents};
}

std::string PlainNumber(std::int64_t cents) {
  const bool negative = cents < 0;
  const std::int64_t a = negative ? -cents : cents;
  std::string s = std::to_string(a / 100);
  if (a % 100 != 0) {
    std::string frac = std::to_string(a % 100);
    if (frac.size() == 1) frac = "0" + frac;
    if (frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  return negative ? "-" + s : s;
}

std::string Currency(std::int64_t cents) {
  if (cents < 0) return "($" + TwoDecimals(-cents, true) + ")";
  return "$" + TwoDecimals(cents, true);
}

std::optional<std::string> DateTimeText(std::string_view stamp) {
  if (stamp.size() != 14 || stamp.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string out;
  out.append(stamp.substr(4, 2)).append("/").append(stamp.substr(6, 2)).append("/");
  out.append(stamp.substr(0, 4)).append(" ").append(stamp.substr(8, 2)).append(":");
  out.append(stamp.substr(10, 2)).append(":").append(stamp.substr(12, 2));
  return out;
}

std::string Number2(std::int64_t cents) {
  if (cents < 0) return "-" + TwoDecimals(-cents, true);
  return TwoDecimals(cents, true);
}

std::string InvariantAmount(std::string_view regional_text) {
  const AmountValue a = ParseAmount(regional_text);
  if (a.form != AmountForm::kValid) return "";
  if (a.cents < 0) return "-" + TwoDecimals(-a.cents, false);
  return TwoDecimals(a.cents, false);
}

std::string GatewayAmount(std::int64_t cents) {
  if (cents < 0) return "-" + TwoDecimals(-cents, false);
  return TwoDecimals(cents, false);
}

std::optional<std::int64_t> GatewayCents(std::string_view text, bool* inexact) {
  if (inexact != nullptr) *inexact = false;
  const auto trim = [](std::string_view t) {
    const std::size_t first = t.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string_view();
    return t.substr(first, t.find_last_not_of(" \t") + 1 - first);
  };
  text = trim(text);
  bool negative = false;
  // "(25.00)": the accounting form of a negative amount.
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
    negative = true;
    text = trim(text.substr(1, text.size() - 2));
  }
  // "$", and one sign, in either order, blanks between.
  bool dollar = false;
  bool sign = false;
  while (!text.empty()) {
    const char c = text.front();
    if (c == '$' && !dollar) {
      dollar = true;
    } else if ((c == '+' || c == '-') && !sign && !negative) {
      sign = true;
      negative = c == '-';
    } else if (c != ' ' && c != '\t') {
      break;
    }
    text.remove_prefix(1);
  }
  if (!GroupsOfThree(text)) return std::nullopt;
  std::int64_t whole = 0;
  std::size_t int_digits = 0;
  std::size_t pos = 0;
  for (; pos < text.size() && (text[pos] == ',' || IsDigitChar(text[pos])); ++pos) {
    if (text[pos] == ',') continue;
    if (++int_digits > 15) return std::nullopt;  // beyond any amount the books can hold
    whole = whole * 10 + (text[pos] - '0');
  }
  std::int64_t frac = 0;
  std::size_t frac_digits = 0;
  bool beyond_cents = false;  // a digit other than 0 after the second decimal
  if (pos < text.size() && text[pos] == '.') {
    for (++pos; pos < text.size() && IsDigitChar(text[pos]); ++pos) {
      if (++frac_digits <= 2) {
        frac = frac * 10 + (text[pos] - '0');
      } else if (text[pos] != '0') {
        beyond_cents = true;
      }
    }
  }
  if (pos != text.size() || int_digits + frac_digits == 0) return std::nullopt;
  if (beyond_cents) {
    if (inexact != nullptr) *inexact = true;
    return std::nullopt;
  }
  if (frac_digits == 1) frac *= 10;
  const std::int64_t cents = whole * 100 + frac;
  return negative ? -cents : cents;
}

std::optional<std::int64_t> GatewayCentsUnsigned(std::string_view text, bool* inexact) {
  const std::optional<std::int64_t> cents = GatewayCents(text, inexact);
  if (!cents) return std::nullopt;
  return *cents < 0 ? -*cents : *cents;
}

}  // namespace kj::regional
