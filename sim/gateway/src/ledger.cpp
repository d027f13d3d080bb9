#include "ledger.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <ctime>
#include <string_view>
#include <unordered_set>

#include "platform/net/base64.h"
#include "platform/win/code_page.h"
#include "platform/net/xml_dom.h"
#include "platform/base/text.h"

namespace sim::gateway {
namespace {

using platform::net::XmlEscape;

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// An amount of money in cents: digits with at most two decimals; nullopt otherwise.
std::optional<std::int64_t> Cents(std::string_view text) {
  const std::string t(text);  // exactly as sent: " 1.00" is no amount
  const std::size_t dot = t.find('.');
  const std::string whole = t.substr(0, dot);
  const std::string frac = dot == std::string::npos ? "" : t.substr(dot + 1);
  if (whole.empty() && frac.empty()) return std::nullopt;
  if (!whole.empty() && !AllDigits(whole)) return std::nullopt;
  if (dot != std::string::npos && (frac.empty() || frac.size() > 2 || !AllDigits(frac))) {
    return std::nullopt;
  }
  if (whole.size() > 12) return std::nullopt;
  std::int64_t cents = whole.empty() ? 0 : std::stoll(whole) * 100;
  if (!frac.empty()) cents += std::stoi(frac) * (frac.size() == 1 ? 10 : 1);
  return cents;
}

std::string FormatCents(std::int64_t cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  return buf;
}

bool LuhnValid(const std::string& digits) {
  int sum = 0;
  bool dbl = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (dbl) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    dbl = !dbl;
  }
  return sum % 10 == 0;
}

bool AbaValid(const std::string& aba) {
  if (aba.size() != 9 || !AllDigits(aba)) return false;
  int d[9];
  for (int i = 0; i < 9; ++i) d[i] = aba[i] - '0';
  return (3 * (d[0] + d[3] + d[6]) + 7 * (d[1] + d[4] + d[7]) + (d[2] + d[5] + d[8])) % 10 == 0;
}

std::string Digits(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::isdigit(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

// Card number and MMYY expiry from swiped track data.
void CardFromTracks(const Fields& f, std::string& number, std::string& exp) {
  const std::string t2 = Get(f, "Track2");
  if (const std::size_t eq = t2.find('='); eq != std::string::npos) {
    number = Digits(t2.substr(0, eq));
    const std::string yymm = t2.substr(eq + 1, 4);
    if (yymm.size() == 4) exp = yymm.substr(2, 2) + yymm.substr(0, 2);
    return;
  }
  const std::string t1 = Get(f, "Track1");
  const std::size_t b = t1.find_first_of("Bb");
  const std::size_t c1 = t1.find('^');
  const std::size_t c2 = c1 == std::string::npos ? c1 : t1.find('^', c1 + 1);
  if (b != std::string::npos && c2 != std::string::npos) {
    number = Digits(t1.substr(b + 1, c1 - b - 1));
    const std::string yymm = t1.substr(c2 + 1, 4);
    if (yymm.size() == 4) exp = yymm.substr(2, 2) + yymm.substr(0, 2);
  }
}

// Request element -> contact name of the transaction list.
const std::pair<const char*, const char*> kContactFields[] = {
    {"FirstName", "first_name"},
    {"LastName", "last_name"},
    {"Company", "company"},
    {"Address1", "address_1"},
    {"Address2", "address_2"},
    {"City", "city"},
    {"State", "state"},
    {"Zip", "postal_code"},
    {"Country", "country"},
    {"Phone", "phone"},
    {"EMail", "email"},
    {"ShippingFirstName", "shipping_first_name"},
    {"ShippingLastName", "shipping_last_name"},
    {"ShippingCompany", "shipping_company"},
    {"ShippingAddress1", "shipping_address_1"},
    {"ShippingAddress2", "shipping_address_2"},
    {"ShippingCity", "shipping_city"},
    {"ShippingState", "shipping_state"},
    {"ShippingZip", "shipping_postal_code"},
    {"ShippingCountry", "shipping_country"},
    {"ShippingEmail", "shipping_email"},
    {"Fax", "fax"},
    {"Website", "website"},
    {"PONumber", "ponumber"},
    {"Tax", "tax"},
    {"Shipping", "shipping"},
    {"ShippingCarrier", "shipping_carrier"},
    {"TrackingNumber", "tracking_number"},
};

// Seconds since an arbitrary epoch, for the duplicate window.
std::int64_t SecondsOf(const CivilTime& t) {
  // Days from civil (proleptic Gregorian).
  const int y = t.year - (t.month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (t.month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + t.day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe;
  return ((days * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
}

std::vector<std::pair<std::string, std::string>> ContactOf(const Fields& f) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [element, name] : kContactFields) {
    if (Has(f, element)) out.emplace_back(name, Get(f, element));
  }
  return out;
}

std::string Stamp14(const CivilTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

std::string UsDateTime(const CivilTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", t.month, t.day, t.year, t.hour,
                t.minute, t.second);
  return buf;
}

bool RealDate(int y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Why the gateway refuses a request's PaymentType: it is required, exactly "creditcard" or
// "check", and a charge of a stored record must name the record's own payment. Empty when taken.
std::string PaymentTypeRefusal(const std::string& payment, bool charges,
                               const StoredRecord* charged_record) {
  if (payment.empty()) return "PaymentType is required";
  if (payment != "creditcard" && payment != "check") return "Invalid payment type";
  if (charges && charged_record != nullptr && charged_record->payment != payment) {
    return "PaymentType " + payment + " does not match the stored record's " +
           charged_record->payment;
  }
  return {};
}

// What tells one payment from another for the duplicate check: the card number, or the bank
// account; empty when neither is known (an encrypted swipe).
std::string PaymentKey(const std::string& card, const std::string& aba, const std::string& account) {
  if (!card.empty()) return "card:" + card;
  if (!account.empty()) return "check:" + aba + ":" + account;
  return {};
}

Outcome Error(std::string msg) {
  Outcome o;
  o.status_code = "3";
  o.status_msg = std::move(msg);
  return o;
}

const char kQueryError[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nm_response>\n\t<error_response>%s"
    "</error_response>\n</nm_response>\n";

std::string QueryError(const std::string& text) { return QueryErrorReply(text); }

void Element(std::string& out, const std::string& indent, const std::string& name,
             const std::string& value) {
  out.append(indent).append("<").append(name).append(">").append(XmlEscape(value));
  out.append("</").append(name).append(">\n");
}

}  // namespace

std::string Stamp14Of(const CivilTime& t) { return Stamp14(t); }

bool IsAmount(std::string_view text) {
  const auto c = Cents(text);
  return c.has_value() && FormatCents(*c) == text;
}

std::string QueryErrorReply(const std::string& text) {
  std::string out = kQueryError;
  out.replace(out.find("%s"), 2, XmlEscape(text));
  return out;
}

std::optional<EndpointFault> Ledger::TakeFault(const std::string& operation,
                                               std::string_view body) {
  std::lock_guard lock(mu_);
  const auto it = rules_.faults.find(operation);
  if (it == rules_.faults.end()) return std::nullopt;
  if (!it->second.match.empty() && body.find(it->second.match) == std::string_view::npos) {
    return std::nullopt;
  }
  EndpointFault fault = it->second;
  if (it->second.times > 0 && --it->second.times == 0) rules_.faults.erase(it);
  return fault;
}

std::int64_t CivilTime::Stamp() const {
  return ((((year * 100LL + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 + second;
}

std::string Transaction::Contact(const std::string& name) const {
  for (const auto& [n, v] : contact) {
    if (n == name) return v;
  }
  return {};
}

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (kj::base::EqualsNoCase(n, name)) return v;
  }
  return {};
}

std::string Get(const Fields& fields, std::string_view name) {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return {};
}

bool Has(const Fields& fields, std::string_view name) {
  for (const auto& [n, v] : fields) {
    if (n == name) return true;
  }
  return false;
}

namespace {

// The longest value the gateway takes for a field, by request element name; a field not named
// here takes kDefaultFieldLimit characters. The images are bounded by the request size alone.
constexpr std::size_t kDefaultFieldLimit = 255;
const std::pair<std::string_view, std::size_t> kFieldLimits[] = {
    {"GatewayUserName", 64}, {"GatewayPassword", 64}, {"TransactionType", 20},
    {"PaymentType", 20}, {"Amount", 15}, {"CCNumber", 25}, {"CCExpDate", 7}, {"CVV", 4},
    {"CheckName", 100}, {"CheckABA", 9}, {"CheckAccount", 20}, {"AccountHolderType", 20},
    {"AccountType", 20}, {"SecCode", 3}, {"OrderID", 40}, {"TransactionID", 40},
    {"Customer_Vault_ID", 40}, {"Velt_ID", 40}, {"FirstName", 50}, {"LastName", 50},
    {"Company", 100}, {"Address1", 100}, {"Address2", 100}, {"City", 50}, {"State", 40},
    {"Zip", 20}, {"Country", 40}, {"Phone", 30}, {"EMail", 100}, {"ShippingFirstName", 50},
    {"ShippingLastName", 50}, {"ShippingCompany", 100}, {"ShippingAddress1", 100},
    {"ShippingAddress2", 100}, {"ShippingCity", 50}, {"ShippingState", 40}, {"ShippingZip", 20},
    {"ShippingCountry", 40}, {"ShippingEmail", 100}, {"Track1", 79}, {"Track2", 40},
    {"Track3", 107}, {"MagData", 4096}, {"OrderDescription", 255},
    {"CheckFrontTIFF", std::string_view::npos}, {"CheckBackTIFF", std::string_view::npos},
};

}  // namespace

std::size_t FieldLimit(std::string_view name) {
  for (const auto& [n, limit] : kFieldLimits) {
    if (n == name) return limit;
  }
  return kDefaultFieldLimit;
}

std::string RefusedFields(const Fields& fields) {
  // A request may carry many fields: each name is looked up once, not against every other.
  std::unordered_set<std::string_view> seen;
  seen.reserve(fields.size());
  for (const auto& [name, value] : fields) {
    if (!seen.insert(name).second) return "Duplicate field " + name;
    const std::size_t limit = FieldLimit(name);
    if (value.size() > limit) {
      return "Field " + name + " is longer than " + std::to_string(limit) + " characters";
    }
  }
  return {};
}

std::string Mask(const std::string& number) {
  if (number.size() <= 4) return number;
  return std::string(number.size() - 4, 'x') + number.substr(number.size() - 4);
}

std::string AvsText(const std::string& code) {
  static const std::pair<const char*, const char*> kTexts[] = {
      {"Y", "Exact Match, 5-character numeric ZIP"},
      {"D", "Exact Match, 5-character numeric ZIP"},
      {"M", "Exact Match, 5-character numeric ZIP"},
      {"A", "Address match only"},
      {"W", "9 character numeric ZIP match only"},
      {"Z", "5 character numeric ZIP match only"},
      {"P", "5 character numeric ZIP match only"},
      {"L", "5 character numeric ZIP match only"},
      {"N", "No Address or ZIP match"},
      {"C", "No Address or ZIP match"},
      {"U", "Address unavailable"},
      {"G", "Non-U.S. Issuer does not participate"},
      {"I", "Non-U.S. Issuer does not participate"},
      {"R", "Issuer system unavailable"},
      {"E", "Not a mail/phone order"},
      {"S", "Service not supported"},
      {"0", "AVS Not Available"},
      {"O", "AVS Not Available"},
      {"B", "AVS Not Available"},
  };
  for (const auto& [c, t] : kTexts) {
    if (code == c) return t;
  }
  return {};
}

std::string CvvText(const std::string& code) {
  static const std::pair<const char*, const char*> kTexts[] = {
      {"M", "CVV2/CVC2 Match"},
      {"N", "CVV2/CVC2 No Match"},
      {"P", "Not Processed"},
      {"S", "Merchant has indicated that CVV2/CVC2 is not present on card"},
      {"U", "Issuer is not certified and/or has not provided Visa encryption keys"},
  };
  for (const auto& [c, t] : kTexts) {
    if (code == c) return t;
  }
  return {};
}

std::optional<CivilTime> ParseStamp(std::string_view text) {
  if (text.size() != 14 || !AllDigits(text)) return std::nullopt;
  auto num = [&](std::size_t pos, std::size_t len) {
    return std::stoi(std::string(text.substr(pos, len)));
  };
  CivilTime t{num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2)};
  if (!RealDate(t.year, t.month, t.day) || t.hour > 23 || t.minute > 59 || t.second > 59) {
    return std::nullopt;
  }
  return t;
}

std::optional<CivilTime> ParseUserDate(std::string_view text) {
  const std::string s = Trim(text);
  int y = 0, m = 0, d = 0, h = 0, mi = 0, sec = 0;
  char ampm[3] = {0};
  int used = 0;
  CivilTime t;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &used) == 3 &&
      static_cast<std::size_t>(used) == s.size()) {
    // ISO date alone
  } else {
    used = 0;
    if (std::sscanf(s.c_str(), "%2d/%2d/%4d%n", &m, &d, &y, &used) != 3) return std::nullopt;
    const std::string date_part = s.substr(0, used);
    const std::size_t year_len = date_part.size() - date_part.rfind('/') - 1;
    if (year_len == 2) {
      y += 2000;
    } else if (year_len != 4) {
      return std::nullopt;
    }
    std::string rest = Trim(s.substr(used));
    if (!rest.empty()) {
      int n = 0;
      const int got = std::sscanf(rest.c_str(), "%2d:%2d:%2d%n", &h, &mi, &sec, &n);
      if (got != 3) {
        sec = 0;
        if (std::sscanf(rest.c_str(), "%2d:%2d%n", &h, &mi, &n) != 2) return std::nullopt;
      }
      rest = Trim(rest.substr(n));
      if (!rest.empty()) {
        if (rest.size() != 2) return std::nullopt;
        ampm[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        ampm[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[1])));
        if (std::string(ampm) != "AM" && std::string(ampm) != "PM") return std::nullopt;
        if (h < 1 || h > 12) return std::nullopt;
        if (std::string(ampm) == "PM" && h != 12) h += 12;
        if (std::string(ampm) == "AM" && h == 12) h = 0;
      }
    }
  }
  if (!RealDate(y, m, d) || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  t = CivilTime{y, m, d, h, mi, sec};
  return t;
}

Fields ParseForm(std::string_view body) {
  auto decode = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size() &&
                 std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    // The gateway reads form values as Windows-1252 ("Caf%E9" is "Café").
    return platform::win::AnsiToUtf8(out);
  };
  Fields out;
  std::size_t pos = 0;
  while (pos <= body.size()) {
    std::size_t amp = body.find('&', pos);
    if (amp == std::string_view::npos) amp = body.size();
    const std::string_view piece = body.substr(pos, amp - pos);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(decode(piece), "");
      } else {
        out.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
      }
    }
    pos = amp + 1;
  }
  return out;
}

Fields FormToRequest(const Fields& form) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"username", "GatewayUserName"},
      {"password", "GatewayPassword"},
      {"customer_vault_id", "Customer_Vault_ID"},
      {"type", "TransactionType"},
      {"payment", "PaymentType"},
      {"customer_vault", "Customer_Vault_Action"},
      {"ccnumber", "CCNumber"},
      {"ccexp", "CCExpDate"},
      {"cvv", "CVV"},
      {"SecCode", "SecCode"},
      {"sec_code", "SecCode"},
      {"checkname", "CheckName"},
      {"checkaba", "CheckABA"},
      {"checkaccount", "CheckAccount"},
      {"account_holder_type", "AccountHolderType"},
      {"account_type", "AccountType"},
      {"amount", "Amount"},
      {"orderdescription", "OrderDescription"},
      {"orderid", "OrderID"},
      {"transactionid", "TransactionID"},
      {"firstname", "FirstName"},
      {"lastname", "LastName"},
      {"company", "Company"},
      {"address1", "Address1"},
      {"address2", "Address2"},
      {"city", "City"},
      {"state", "State"},
      {"zip", "Zip"},
      {"country", "Country"},
      {"phone", "Phone"},
      {"email", "EMail"},
      {"shipping_firstname", "ShippingFirstName"},
      {"shipping_lastname", "ShippingLastName"},
      {"shipping_company", "ShippingCompany"},
      {"shipping_address1", "ShippingAddress1"},
      {"shipping_address2", "ShippingAddress2"},
      {"shipping_city", "ShippingCity"},
      {"shipping_state", "ShippingState"},
      {"shipping_zip", "ShippingZip"},
      {"shipping_country", "ShippingCountry"},
      {"shipping_email", "ShippingEmail"},
      {"track_1", "Track1"},
      {"track_2", "Track2"},
      {"track_3", "Track3"},
      {"software_token_kj", "SoftwareToken"},
  };
  Fields out;
  for (const auto& [name, value] : form) {
    for (const auto& [form_name, element] : kNames) {
      // The form names are case-sensitive ("SecCode" and "sec_code" both exist).
      if (name == form_name) {
        out.emplace_back(element, value);
        break;
      }
    }
  }
  return out;
}

Ledger::Ledger(std::uint64_t first_transaction_id, std::uint64_t first_stored_record_id)
    : next_transaction_id_(first_transaction_id), next_stored_record_id_(first_stored_record_id) {}

void Ledger::SetRules(Rules rules) {
  std::lock_guard lock(mu_);
  rules_ = std::move(rules);
}

Rules Ledger::rules() const {
  std::lock_guard lock(mu_);
  return rules_;
}

void Ledger::SetTime(CivilTime t) {
  std::lock_guard lock(mu_);
  fixed_time_ = t;
}

void Ledger::ClearTime() {
  std::lock_guard lock(mu_);
  fixed_time_.reset();
}

CivilTime Ledger::NowLocked() const {
  if (fixed_time_) return *fixed_time_;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

bool Ledger::CredentialsLocked(const std::string& user, const std::string& password,
                               const std::string* api_key,
                               const std::string* account_number) const {
  if (rules_.accounts.empty()) return rules_.any_credentials;
  for (const Account& a : rules_.accounts) {
    if (a.username != user || a.password != password) continue;
    if (api_key != nullptr && !a.api_key.empty() && *api_key != a.api_key) continue;
    if (account_number != nullptr && !a.account_number.empty() &&
        *account_number != a.account_number) {
      continue;
    }
    return true;
  }
  return false;
}

bool Ledger::CheckCredentials(const std::string& user, const std::string& password,
                              const std::string* api_key,
                              const std::string* account_number) const {
  std::lock_guard lock(mu_);
  return CredentialsLocked(user, password, api_key, account_number);
}

const Transaction* Ledger::DuplicateLocked(const std::string& user, const std::string& type,
                                           const std::string& payment_key,
                                           const std::string& amount, const std::string& order_id,
                                           const CivilTime& now) const {
  // A check of the card for nothing (a validation, a zero authorisation) moves no money.
  if (rules_.duplicate_window_seconds <= 0 || payment_key.empty() || amount == "0.00") {
    return nullptr;
  }
  for (const Transaction& t : transactions_) {
    if (t.merchant != user || t.type != type || t.condition == "failed" ||
        t.actions.front().amount != amount ||
        PaymentKey(t.cc_number, t.check_aba, t.check_account) != payment_key) {
      continue;
    }
    // Two orders the merchant numbered apart are two orders.
    if (!order_id.empty() && !t.order_id.empty() && order_id != t.order_id) continue;
    if (SecondsOf(now) - SecondsOf(t.actions.front().date) <= rules_.duplicate_window_seconds) {
      return &t;
    }
  }
  return nullptr;
}

Transaction* Ledger::FindLocked(const std::string& id) {
  for (Transaction& t : transactions_) {
    if (t.transaction_id == id) return &t;
  }
  return nullptr;
}

std::string NormaliseVocabulary(Fields& fields) {
  bool velt = false, vault = false;
  for (auto& [name, value] : fields) {
    // Both spellings of the Velt elements are in use; the gateway takes either.
    if (name == "VELT_ID") name = "Velt_ID";
    if (name == "VELT_Action") name = "Velt_Action";
    velt = velt || name.rfind("Velt_", 0) == 0;
    vault = vault || name.rfind("Customer_Vault_", 0) == 0;
  }
  if (velt && vault) return "Velt and Customer_Vault elements in one request";
  return {};
}

Outcome Ledger::Process(const Fields& request) {
  std::lock_guard lock(mu_);
  Fields f = request;
  if (std::string why = NormaliseVocabulary(f); !why.empty()) return Error(std::move(why));
  if (std::string why = RefusedFields(f); !why.empty()) return Error(std::move(why));
  const std::string user = Get(f, "GatewayUserName");
  if (!CredentialsLocked(user, Get(f, "GatewayPassword"), nullptr, nullptr)) {
    return Error("Authentication Failed");
  }
  bool velt = false;
  for (const auto& [name, value] : f) velt = velt || name.rfind("Velt_", 0) == 0;
  // Values are taken exactly as sent: "Sale" or " sale" is no transaction type.
  const std::string type = Get(f, "TransactionType");
  const std::string vault_action = velt ? Get(f, "Velt_Action") : Get(f, "Customer_Vault_Action");
  const std::string vault_id = velt ? Get(f, "Velt_ID") : Get(f, "Customer_Vault_ID");
  const CivilTime now = NowLocked();

  auto finish = [&](Outcome o) {
    o.velt_vocabulary = velt;
    o.type = type;
    return o;
  };

  if (type == "void") {
    Transaction* t = FindLocked(Get(f, "TransactionID"));
    if (t == nullptr || t->merchant != user) return finish(Error("Transaction not found"));
    const bool settled = std::any_of(t->actions.begin(), t->actions.end(),
                                     [](const Action& a) { return a.action_type == "settle"; });
    if (t->condition == "failed" || t->condition == "canceled" || settled) {
      return finish(Error("Only unsettled transactions can be voided"));
    }
    t->condition = "canceled";
    t->actions.push_back(Action{"void", t->actions.front().amount, now, true,
                                "Transaction Void Successful", "", "", user});
    Outcome o;
    o.status_code = "1";
    o.status_msg = "Transaction Void Successful";
    o.trans_id = t->transaction_id;
    return finish(o);
  }

  if (type == "capture" || type == "refund") {
    Transaction* t = FindLocked(Get(f, "TransactionID"));
    if (t == nullptr || t->merchant != user) return finish(Error("Transaction not found"));
    const std::int64_t original = Cents(t->actions.front().amount).value_or(0);
    std::int64_t cents = original;
    if (!Get(f, "Amount").empty()) {
      const auto c = Cents(Get(f, "Amount"));
      if (!c || *c <= 0) return finish(Error("Invalid amount"));
      cents = *c;
    }
    Outcome o;
    o.status_code = "1";
    if (type == "capture") {
      if (t->type != "auth" || t->condition != "pending") {
        return finish(Error("Only a pending authorization can be captured"));
      }
      if (cents > original) return finish(Error("Capture amount exceeds the authorized amount"));
      t->condition = "pendingsettlement";
      t->actions.push_back(
          Action{"capture", FormatCents(cents), now, true, "SUCCESS", "", "", user});
      o.status_msg = "Capture Successful";
      o.trans_id = t->transaction_id;
      return finish(o);
    }
    // A refund is a transaction of its own, against a settled one.
    if (t->condition != "complete" || (t->type != "sale" && t->type != "auth" &&
                                       t->type != "offline")) {
      return finish(Error("Only settled sales can be refunded"));
    }
    std::int64_t refunded = 0;
    for (const Transaction& other : transactions_) {
      if (other.type == "refund" && other.refund_of == t->transaction_id &&
          other.condition != "failed") {
        refunded += Cents(other.actions.front().amount).value_or(0);
      }
    }
    if (cents + refunded > original) {
      return finish(Error("Refund amount may not exceed the transaction balance"));
    }
    Transaction r = *t;
    r.transaction_id = std::to_string(next_transaction_id_++);
    r.type = "refund";
    r.condition = "pendingsettlement";
    r.refund_of = t->transaction_id;
    r.authorization_code.clear();
    r.actions = {Action{"refund", FormatCents(cents), now, true, "SUCCESS", "", "", user}};
    o.status_msg = "SUCCESS";
    o.trans_id = r.transaction_id;
    o.order_id = r.order_id;
    transactions_.push_back(std::move(r));
    return finish(o);
  }

  const bool charges = type == "sale" || type == "auth" || type == "credit" ||
                       type == "offline" || type == "validate";
  const bool adds = vault_action == "add_velt" || vault_action == "add_customer";
  const bool updates = vault_action == "update_velt" || vault_action == "update_customer";
  if (!charges && !adds && !updates) {
    return finish(Error(type.empty() && vault_action.empty()
                            ? "Invalid Transaction Type"
                            : "Invalid Transaction Type: " + (type.empty() ? vault_action : type)));
  }

  // The payment: the card or check of the request, else the stored record's.
  StoredRecord* record = nullptr;
  if (!vault_id.empty()) {
    for (StoredRecord& r : records_) {
      if (r.id == vault_id) record = &r;
    }
    if (record == nullptr) return finish(Error("Invalid Customer Vault Id"));
  } else if (updates) {
    return finish(Error("Customer Vault Id required for an update"));
  }
  std::string card = Digits(Get(f, "CCNumber"));
  std::string exp = Digits(Get(f, "CCExpDate"));
  if (card.empty()) CardFromTracks(f, card, exp);
  const bool encrypted_swipe = card.empty() && !Get(f, "MagData").empty();
  const std::string aba = Get(f, "CheckABA");
  const std::string account = Get(f, "CheckAccount");
  std::string payment = Get(f, "PaymentType");
  const bool has_card = !card.empty() || encrypted_swipe;
  const bool has_check = !aba.empty() || !account.empty();
  if (std::string why = PaymentTypeRefusal(payment, charges, !has_card && !has_check ? record : nullptr);
      !why.empty()) {
    return finish(Error(std::move(why)));
  }
  if (!has_card && !has_check && record != nullptr) {
    payment = record->payment;  // a change of contact data alone keeps the record's payment
    card = record->cc_number;
    exp = record->cc_exp;
  }
  const bool use_record_payment = !has_card && !has_check && record != nullptr;
  std::string check_aba = use_record_payment ? record->check_aba : aba;
  std::string check_account = use_record_payment ? record->check_account : account;
  std::string check_name = use_record_payment ? record->check_name : Get(f, "CheckName");

  const bool needs_payment = charges || adds;
  if (needs_payment && payment == "creditcard" && !encrypted_swipe) {
    if (card.size() < 13 || card.size() > 19 || !LuhnValid(card)) {
      return finish(Error("Invalid Credit Card Number"));
    }
    if (exp.size() != 4 || std::stoi(exp.substr(0, 2)) < 1 || std::stoi(exp.substr(0, 2)) > 12) {
      return finish(Error("Invalid Credit Card Expiration Date"));
    }
  }
  if (needs_payment && payment == "check") {
    if (!AbaValid(check_aba)) return finish(Error("Invalid ABA number"));
    if (check_account.empty() || !AllDigits(check_account)) {
      return finish(Error("Invalid Check Account Number"));
    }
  }
  // A scanned check's code line holds digits and the symbols its request declares, nothing else.
  if (Has(f, "MICRSymbolSet") &&
      Get(f, "MICR").find_first_not_of("0123456789" + Get(f, "MICRSymbolSet")) != std::string::npos) {
    return finish(Error("Invalid MICR: a character outside the declared symbol set"));
  }
  for (const char* image : {"CheckFrontTIFF", "CheckBackTIFF"}) {
    if (Has(f, image) && !platform::net::DecodeBase64(Get(f, image)).has_value()) {
      return finish(Error("Invalid check image"));
    }
  }

  std::int64_t cents = 0;
  if (charges) {
    const std::string amount = Get(f, "Amount");
    const auto c = type == "validate" && amount.empty() ? std::optional<std::int64_t>(0)
                                                        : Cents(amount);
    if (!c) return finish(Error("Invalid amount"));
    cents = *c;
    // Only an authorisation or a validation may be for nothing; a validation only for nothing.
    if (type == "validate" ? cents != 0 : cents == 0 && type != "auth") {
      return finish(Error("Invalid amount for a " + type));
    }
    if (rules_.max_amount) {
      if (const auto cap = Cents(*rules_.max_amount); cap && cents > *cap) {
        return finish(Error("Amount exceeds the merchant's transaction limit"));
      }
    }
    if (type == "offline" && Get(f, "AuthorizationCode").empty()) {
      return finish(Error("An offline transaction needs its authorization code"));
    }
    const std::string key = payment == "creditcard" ? PaymentKey(card, "", "")
                                                    : PaymentKey("", check_aba, check_account);
    if (const Transaction* earlier =
            DuplicateLocked(user, type, key, FormatCents(cents), Get(f, "OrderID"), now)) {
      return finish(Error("Duplicate transaction REFID:" + earlier->transaction_id));
    }
  }

  Outcome o;
  o.order_id = Get(f, "OrderID");
  std::string decline;
  if (charges) {
    if (payment == "creditcard" && rules_.decline_card_numbers.count(card)) decline = "DECLINE";
    if (payment == "check" && rules_.decline_check_accounts.count(check_account)) {
      decline = "DECLINE";
    }
    for (const std::string& a : rules_.decline_amounts) {
      if (Cents(a) == cents) decline = "DECLINE";
    }
    if (rules_.decline_amounts_over) {
      if (const auto limit = Cents(*rules_.decline_amounts_over); limit && cents > *limit) {
        decline = "DECLINE";
      }
    }
    if (payment == "creditcard" && !encrypted_swipe && exp.size() == 4) {
      const int year = 2000 + std::stoi(exp.substr(2, 2));
      const int month = std::stoi(exp.substr(0, 2));
      if (year * 100 + month < now.year * 100 + now.month) decline = "Expired Card";
    }

    Transaction t;
    t.transaction_id = std::to_string(next_transaction_id_++);
    t.type = type;
    t.payment = payment;
    t.merchant = user;
    t.order_id = o.order_id;
    t.order_description = Get(f, "OrderDescription");
    t.contact = ContactOf(f);
    if (payment == "creditcard") {
      t.cc_number = card;
      t.cc_exp = exp;
    } else {
      t.check_name = check_name;
      t.check_aba = check_aba;
      t.check_account = check_account;
      t.account_holder_type = Get(f, "AccountHolderType");
      t.account_type = Get(f, "AccountType");
      t.sec_code = Get(f, "SecCode");
    }
    Action a{type, FormatCents(cents), now, decline.empty(), "", "", "", user};
    if (decline.empty()) {
      t.condition = type == "auth"       ? "pending"
                    : type == "validate" ? "complete"
                                         : "pendingsettlement";
      a.response_text = type == "auth" ? "APPROVED" : "SUCCESS";
      if (payment == "creditcard") {
        char code[8];
        std::snprintf(code, sizeof code, "%06llu",
                      static_cast<unsigned long long>((++auth_counter_ * 7919 + 123456) % 1000000));
        t.authorization_code = type == "offline" ? Get(f, "AuthorizationCode") : code;
        t.avs_response = !rules_.avs_code.empty() ? rules_.avs_code
                         : !Get(f, "Zip").empty() ? "Y"
                                                  : "0";
        t.csc_response = !rules_.cvv_code.empty() ? rules_.cvv_code
                         : !Get(f, "CVV").empty() ? "M"
                                                  : "";
      }
      o.status_code = "1";
      o.status_msg = "APPROVED";
    } else {
      t.condition = "failed";
      a.response_text = decline;
      o.status_code = "2";
      o.status_msg = decline;
    }
    t.actions.push_back(a);
    o.trans_id = t.transaction_id;
    o.auth_code = t.authorization_code;
    o.avs_code = t.avs_response;
    o.avs_msg = AvsText(o.avs_code);
    o.cvv_code = t.csc_response;
    o.cvv_msg = CvvText(o.cvv_code);
    transactions_.push_back(std::move(t));
    if (!decline.empty()) return finish(o);
  }

  if (adds || updates) {
    StoredRecord r;
    if (updates) r = *record;
    if (adds) r.id = std::to_string(next_stored_record_id_++);
    r.payment = payment;
    if (payment == "creditcard" && !card.empty()) {
      r.cc_number = card;
      r.cc_exp = exp;
      r.check_name = r.check_aba = r.check_account = "";
    } else if (payment == "check" && !check_aba.empty()) {
      r.check_name = check_name;
      r.check_aba = check_aba;
      r.check_account = check_account;
      r.cc_number = r.cc_exp = "";
    }
    for (auto& [name, value] : ContactOf(f)) {
      bool replaced = false;
      for (auto& [n, v] : r.contact) {
        if (n == name) {
          v = value;
          replaced = true;
        }
      }
      if (!replaced) r.contact.emplace_back(name, value);
    }
    if (updates) {
      *record = r;
    } else {
      records_.push_back(r);
    }
    o.vault_id = r.id;
    if (!o.trans_id.empty()) {
      FindLocked(o.trans_id)->customer_vault_id = r.id;
    }
    if (!charges) {
      o.status_code = "1";
      o.status_msg = adds ? "Customer Added" : "Customer Update Successful";
    }
  } else if (record != nullptr) {
    o.vault_id = record->id;
    if (!o.trans_id.empty()) FindLocked(o.trans_id)->customer_vault_id = record->id;
  }
  return finish(o);
}

std::string Ledger::QueryReply(const Fields& form) const {
  std::lock_guard lock(mu_);
  if (std::string why = RefusedFields(form); !why.empty()) return QueryError(why);
  const std::string user = Get(form, "username");
  if (!CredentialsLocked(user, Get(form, "password"), nullptr, nullptr)) {
    return QueryError("Invalid Username/Password");
  }
  if (!Get(form, "report_type").empty()) {
    // The report query of the credential check: an empty report for a known merchant.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nm_response>\n</nm_response>\n";
  }
  const auto start = ParseStamp(Get(form, "start_date"));
  if (!start) return QueryError("Invalid start_date, expected YYYYMMDDhhmmss");
  std::optional<CivilTime> end;
  if (Has(form, "end_date")) {
    end = ParseStamp(Get(form, "end_date"));
    if (!end) return QueryError("Invalid end_date, expected YYYYMMDDhhmmss");
  }
  auto listed = [&](const Transaction& t) {
    return t.merchant == user &&
           std::any_of(t.actions.begin(), t.actions.end(), [&](const Action& a) {
             return a.date >= *start && (!end || a.date <= *end);
           });
  };
  // Room for the whole list at once, from its count (a transaction is 2 to 3 KB).
  const auto count = static_cast<std::size_t>(
      std::count_if(transactions_.begin(), transactions_.end(), listed));
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nm_response>\n";
  out.reserve(count * 3072);
  for (const Transaction& t : transactions_) {
    if (!listed(t)) continue;
    // Written straight into the reply: a list may run to hundreds of megabytes.
    const std::size_t from = out.size();
    out += "\t<transaction>\n";
    const std::string in = "\t\t";
    Element(out, in, "transaction_id", t.transaction_id);
    Element(out, in, "platform_id", "");
    Element(out, in, "transaction_type", t.payment == "check" ? "ck" : "cc");
    Element(out, in, "condition", t.condition);
    Element(out, in, "order_id", t.order_id);
    Element(out, in, "authorization_code", t.authorization_code);
    Element(out, in, "ponumber", t.Contact("ponumber"));
    Element(out, in, "order_description", t.order_description);
    for (const char* name :
         {"first_name", "last_name", "address_1", "address_2", "company", "city", "state",
          "postal_code", "country", "email", "phone", "fax"}) {
      Element(out, in, name, t.Contact(name));
    }
    Element(out, in, "cell_phone", "");
    Element(out, in, "customertaxid", "");
    Element(out, in, "customerid", t.customer_vault_id);
    Element(out, in, "website", t.Contact("website"));
    for (const char* name : {"shipping_first_name", "shipping_last_name", "shipping_address_1",
                             "shipping_address_2", "shipping_company", "shipping_city",
                             "shipping_state", "shipping_postal_code", "shipping_country",
                             "shipping_email", "shipping_carrier", "tracking_number"}) {
      Element(out, in, name, t.Contact(name));
    }
    Element(out, in, "shipping_date", "");
    Element(out, in, "shipping", t.Contact("shipping"));
    Element(out, in, "cc_number", Mask(t.cc_number));
    Element(out, in, "cc_hash", "");
    Element(out, in, "cc_exp", t.cc_exp);
    Element(out, in, "cavv", "");
    Element(out, in, "cavv_result", "");
    Element(out, in, "xid", "");
    Element(out, in, "avs_response", t.avs_response);
    Element(out, in, "csc_response", t.csc_response);
    Element(out, in, "cardholder_auth", "");
    Element(out, in, "check_account", Mask(t.check_account));
    Element(out, in, "check_hash", "");
    Element(out, in, "check_aba", t.check_aba);
    Element(out, in, "check_name", t.check_name);
    Element(out, in, "account_holder_type", t.account_holder_type);
    Element(out, in, "account_type", t.account_type);
    Element(out, in, "sec_code", t.sec_code);
    Element(out, in, "processor_id", "sim");
    Element(out, in, "tax", t.Contact("tax"));
    Element(out, in, "currency", "USD");
    Element(out, in, "cc_bin", t.cc_number.size() >= 6 ? t.cc_number.substr(0, 6) : "");
    for (const Action& a : t.actions) {
      out += "\t\t<action>\n";
      const std::string ain = "\t\t\t";
      Element(out, ain, "amount", a.amount);
      Element(out, ain, "action_type", a.action_type);
      Element(out, ain, "date", Stamp14(a.date));
      Element(out, ain, "success", a.success ? "1" : "0");
      Element(out, ain, "ip_address", "127.0.0.1");
      Element(out, ain, "source", "api");
      Element(out, ain, "username", a.username);
      Element(out, ain, "response_text", a.response_text);
      Element(out, ain, "batch_id", a.batch_id.empty() ? "0" : a.batch_id);
      Element(out, ain, "processor_batch_id", a.processor_batch_id);
      out += "\t\t</action>\n";
    }
    out += "\t</transaction>\n";
    if (rules_.list_twice.count(t.transaction_id)) out.append(out, from, out.size() - from);
  }
  out += "</nm_response>\n";
  return out;
}

std::string Ledger::TransactionApiList(const Fields& f) const {
  std::lock_guard lock(mu_);
  if (std::string why = RefusedFields(f); !why.empty()) return "ERROR: " + why;
  const std::string user = Get(f, "GatewayUsername");
  const std::string api_key = Get(f, "TransactionAPIKey");
  const std::string account = Get(f, "AccountNumber");
  if (!CredentialsLocked(user, Get(f, "GatewayPassword"), &api_key, &account)) {
    return "ERROR: Authentication Failed";
  }
  const auto start = ParseUserDate(Get(f, "StartDate"));
  if (!start) return "ERROR: Invalid StartDate";
  const CivilTime from{start->year, start->month, start->day, 0, 0, 0};
  std::string out = "<transactions>";
  for (const Transaction& t : transactions_) {
    if (t.merchant != user) continue;
    for (const Action& a : t.actions) {
      // Settlements are listed like any other action, under the type word "settle" (the list
      // carries no batch ids).
      if (a.date < from) continue;
      const std::size_t from = out.size();
      out += "<transaction>";
      auto el = [&](const char* name, const std::string& value) {
        out.append("<").append(name).append(">").append(XmlEscape(value));
        out.append("</").append(name).append(">");
      };
      el("id", t.transaction_id);
      el("transactiontype", a.action_type);
      el("orderid", t.order_id);
      el("responseauthcode", t.authorization_code);
      el("ponumber", t.Contact("ponumber"));
      el("orderdescription", t.order_description);
      static const std::pair<const char*, const char*> kNames[] = {
          {"firstname", "first_name"},
          {"lastname", "last_name"},
          {"address1", "address_1"},
          {"address2", "address_2"},
          {"company", "company"},
          {"city", "city"},
          {"state", "state"},
          {"zip", "postal_code"},
          {"country", "country"},
          {"email", "email"},
          {"phone", "phone"},
          {"fax", "fax"},
          {"website", "website"},
          {"shippingfirstname", "shipping_first_name"},
          {"shippinglastname", "shipping_last_name"},
          {"shippingaddress1", "shipping_address_1"},
          {"shippingaddress2", "shipping_address_2"},
          {"shippingcompany", "shipping_company"},
          {"shippingcity", "shipping_city"},
          {"shippingstate", "shipping_state"},
          {"shippingzip", "shipping_postal_code"},
          {"shippingcountry", "shipping_country"},
          {"shippingemail", "shipping_email"},
      };
      for (const auto& [name, contact] : kNames) el(name, t.Contact(contact));
      el("shippingcarrier", t.Contact("shipping_carrier"));
      el("trackingnumber", t.Contact("tracking_number"));
      el("shipping", t.Contact("shipping"));
      el("ccnumber", Mask(t.cc_number));
      el("ccexpdate", t.cc_exp);
      el("tax", t.Contact("tax"));
      el("amount", a.amount);
      el("transactiondate", UsDateTime(a.date));
      el("responsestatuscode", a.success ? "1" : "2");
      el("ipaddress", "127.0.0.1");
      el("createuser", a.username);
      el("responsestatusmsg", a.response_text);
      out += "</transaction>";
      if (rules_.list_twice.count(t.transaction_id)) out.append(out, from, out.size() - from);
    }
  }
  out += "</transactions>";
  return out;
}

std::string Ledger::FetchCardReply(const Fields& form) const {
  std::lock_guard lock(mu_);
  if (std::string why = RefusedFields(form); !why.empty()) {
    return "response=3&responsetext=" + why + "&response_code=300";
  }
  const std::string user = Get(form, "username");
  if (!CredentialsLocked(user, Get(form, "password"), nullptr, nullptr)) {
    return "response=3&responsetext=Authentication Failed&response_code=300";
  }
  if (!rules_.card_fetch_key.empty() && Get(form, "key") != rules_.card_fetch_key) {
    return "response=3&responsetext=Invalid key&response_code=300";
  }
  const std::string id = Get(form, "transaction_id");
  for (const Transaction& t : transactions_) {
    if (t.transaction_id != id || t.merchant != user) continue;
    std::string out = "response=1&responsetext=OK&response_code=100&transaction_id=" + id;
    if (!t.cc_number.empty()) out += "&cc_number=" + t.cc_number + "&cc_exp=" + t.cc_exp;
    return out;
  }
  return "response=3&responsetext=Transaction not found&response_code=300";
}

std::string Ledger::Settle(const std::string& processor_batch_id) {
  std::lock_guard lock(mu_);
  const std::string batch = std::to_string(next_batch_id_++);
  const CivilTime now = NowLocked();
  for (Transaction& t : transactions_) {
    if (t.condition != "pendingsettlement") continue;
    t.condition = "complete";
    t.actions.push_back(Action{"settle", t.actions.front().amount, now, true, "SUCCESS", batch,
                               processor_batch_id, t.merchant});
  }
  return batch;
}

bool Ledger::ReturnCheck(const std::string& transaction_id) {
  std::lock_guard lock(mu_);
  Transaction* t = FindLocked(transaction_id);
  if (t == nullptr || t->payment != "check") return false;
  t->actions.push_back(Action{"check_return", t->actions.front().amount, NowLocked(), true,
                              "Returned", "", "", t->merchant});
  return true;
}

std::vector<Transaction> Ledger::Transactions() const {
  std::lock_guard lock(mu_);
  return transactions_;
}

std::optional<Transaction> Ledger::FindTransaction(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const Transaction& t : transactions_) {
    if (t.transaction_id == id) return t;
  }
  return std::nullopt;
}

void Ledger::AddStoredRecord(StoredRecord record) {
  std::lock_guard lock(mu_);
  const bool digits = !record.id.empty() &&
                      std::all_of(record.id.begin(), record.id.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) throw std::invalid_argument("a stored record id is digits only");
  for (const StoredRecord& r : records_) {
    if (r.id == record.id) throw std::invalid_argument("stored record " + r.id + " exists");
  }
  if (record.payment != "creditcard" && record.payment != "check") {
    throw std::invalid_argument("a stored record holds a card or a check account");
  }
  records_.push_back(std::move(record));
}

std::optional<StoredRecord> Ledger::FindStoredRecord(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const StoredRecord& r : records_) {
    if (r.id == id) return r;
  }
  return std::nullopt;
}

}  // namespace sim::gateway
