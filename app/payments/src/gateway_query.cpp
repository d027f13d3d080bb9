#include "app/payments/gateway_query.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>

#include "app/payments/envelope.h"
#include "app/payments/post_string.h"
#include "app/shell/build_constants.h"
#include "app/shell/log_format.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/program_ui.h"
#include "app/shell/settings.h"
#include "platform/net/error.h"
#include "platform/net/http_client.h"
#include "platform/net/xml_dom.h"
#include "platform/net/xml_push.h"
#include "report_failure.h"

#ifndef KJ_HARNOW_ACCESS_KEY
#error "KJ_HARNOW_ACCESS_KEY must be defined by the build"
#endif

namespace a_PaymentFunctions {

namespace {

constexpr char kSource[] = "a_PaymentFunctions";
// The number of the system's own "Type mismatch", which an unreadable date raised.
constexpr std::int32_t kTypeMismatch = 13;
// Our number for a gateway reply that arrived but cannot be handed on.
constexpr std::int32_t kBadReply = 20405;
constexpr char kReading[] = "SYNC:  Reading data from Gateway.";
// How much of an unreadable reply an error text quotes.
constexpr std::size_t kQuoted = 200;

[[noreturn]] void BadReply(const std::string& why) { throw kj::AppError(kBadReply, kSource, why); }

std::string Quote(std::string_view text) {
  std::string out(text.substr(0, kQuoted));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out;
}

// A cursor over a date text.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  // 1..max_digits digits (exactly `min_digits` at least).
  std::optional<int> Number(std::size_t min_digits, std::size_t max_digits) {
    std::size_t n = 0;
    int v = 0;
    while (i_ + n < s_.size() && n < max_digits &&
           std::isdigit(static_cast<unsigned char>(s_[i_ + n]))) {
      v = v * 10 + (s_[i_ + n] - '0');
      ++n;
    }
    if (n < min_digits) return std::nullopt;
    // A longer run of digits is not this field.
    if (i_ + n < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + n]))) {
      return std::nullopt;
    }
    i_ += n;
    last_digits_ = n;
    return v;
  }
  std::size_t last_digits() const { return last_digits_; }
  bool Char(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool Blanks() {
    const std::size_t from = i_;
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
    return i_ > from;
  }
  // "AM" or "PM" in any letter case: 0 none, 1 AM, 2 PM.
  int Meridiem() {
    if (s_.size() - i_ < 2) return 0;
    const char a = static_cast<char>(std::toupper(static_cast<unsigned char>(s_[i_])));
    const char m = static_cast<char>(std::toupper(static_cast<unsigned char>(s_[i_ + 1])));
    if (m != 'M' || (a != 'A' && a != 'P')) return 0;
    i_ += 2;
    return a == 'A' ? 1 : 2;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t last_digits_ = 0;
};

bool RealDay(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string Trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

GatewayDateTime ReadDateOrThrow(std::string_view text, const char* which) {
  const auto d = ReadEnteredDate(text);
  if (!d) {
    throw kj::AppError(kTypeMismatch, kSource,
                       std::string("Type mismatch: the ") + which + " \"" + Quote(text) +
                           "\" is not a date");
  }
  return *d;
}

void CheckHttpStatus(const HttpPostReply& reply) {
  if (reply.status != 200) {
    BadReply("the gateway answered with HTTP status " + std::to_string(reply.status));
  }
  if (reply.text.empty()) BadReply("the gateway's reply is empty");
}

// The text of the first element a scan picks, as the DOM's Text() gives it (all the text below
// it, trimmed), of which an error text quotes the beginning only: past kKeptText characters the
// rest is not kept.
class ElementText {
 public:
  static constexpr std::size_t kKeptText = 64 * 1024;
  bool found() const { return found_; }
  bool inside() const { return inside_ > 0; }
  // Whether the element at `depth` just started is the one (the first that `pick` takes).
  void Start(bool pick, int depth) {
    if (inside_ > 0 || (!found_ && pick)) {
      if (inside_ == 0) {
        found_ = true;
        depth_ = depth;
      }
      ++inside_;
    }
  }
  void End(int depth) {
    if (inside_ > 0 && depth >= depth_) --inside_;
  }
  void Text(std::string_view text) {
    if (inside_ > 0) text_.append(text.substr(0, kKeptText - std::min(kKeptText, text_.size())));
  }
  std::string Trimmed() const {
    std::string_view t = text_;
    while (!t.empty() && IsSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && IsSpace(t.back())) t.remove_suffix(1);
    return std::string(t);
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  bool found_ = false;
  int inside_ = 0;
  int depth_ = 0;
  std::string text_;
};

// A query endpoint reply that can be handed on: a whole XML document that is not the endpoint's
// error reply (an "error_response" element under the root). The reply is checked by a scan that
// keeps no tree, in time linear in its length. With `over_limits_is_false`, a reply with more
// nodes than a transaction list may hold gives false, unread (a shorter period may keep within
// them); anything else it cannot hand on is thrown.
[[nodiscard]] bool CheckQueryReply(const HttpPostReply& reply, bool over_limits_is_false) {
  CheckHttpStatus(reply);
  class Visitor final : public platform::net::XmlVisitor {
   public:
    void StartElement(std::string_view, std::string_view base, int depth) override {
      error.Start(depth == 2 && base == "error_response", depth);
    }
    void EndElement(int depth) override { error.End(depth); }
    void Text(std::string_view text, bool, int) override { error.Text(text); }
    ElementText error;
  } visitor;
  platform::net::XmlParseError parse_error;
  if (!platform::net::ScanXml(reply.text, visitor, platform::net::kTransactionListLimits,
                              &parse_error)) {
    if (parse_error.over_limits && over_limits_is_false) return false;
    BadReply("the gateway's reply is not a whole document (" + parse_error.reason + ")");
  }
  if (visitor.error.found()) {
    BadReply("the gateway refused the query: " + Quote(visitor.error.Trimmed()));
  }
  return true;
}

// The transaction list must be a run of elements (any root, or none); a bare text is the
// gateway's error text and a cut list does not parse.
void CheckTransactionList(std::string_view list) {
  std::string_view body = list;
  while (!body.empty() && std::isspace(static_cast<unsigned char>(body.front()))) {
    body.remove_prefix(1);
  }
  if (body.empty()) return;
  if (body.rfind("<?xml", 0) == 0) {
    const std::size_t end = body.find("?>");
    if (end == std::string_view::npos) BadReply("the transaction list is cut short");
    body.remove_prefix(end + 2);
  }
  // The first text that stands between the elements, not inside one.
  class Visitor final : public platform::net::XmlVisitor {
   public:
    void StartElement(std::string_view, std::string_view, int) override {}
    void EndElement(int) override {}
    void Text(std::string_view text, bool cdata, int depth) override {
      if (depth == 1 && !cdata && !bare) {
        ElementText quoted;
        quoted.Start(true, 1);
        quoted.Text(text);
        bare = quoted.Trimmed();
      }
    }
    std::optional<std::string> bare;
  } visitor;
  std::string wrapped;
  wrapped.reserve(body.size() + 13);
  wrapped.append("<list>").append(body).append("</list>");
  if (!platform::net::ScanXml(wrapped, visitor, platform::net::kTransactionListLimits)) {
    BadReply("the gateway's transaction list cannot be read: " + Quote(list));
  }
  if (visitor.bare && !visitor.bare->empty()) BadReply("the gateway answered: " + Quote(*visitor.bare));
}

// The query body for a start stamp and, when given, an end stamp (both YYYYMMDDhhmmss).
std::string QueryBody(GatewayEnvironment& env, const std::string& company,
                      const std::string& start_stamp, const std::string& end_stamp) {
  std::string body = CredentialPairs(env, company);
  body += "start_date=" + start_stamp + "&";
  if (!end_stamp.empty()) body += "end_date=" + end_stamp + "&";
  body += MachineTokenPair(env, company);
  return body;
}

using Seconds = std::chrono::sys_seconds;

Seconds ToSeconds(const GatewayDateTime& t) {
  const std::chrono::sys_days day{std::chrono::year(t.year) /
                                  std::chrono::month(static_cast<unsigned>(t.month)) /
                                  std::chrono::day(static_cast<unsigned>(t.day))};
  return day + std::chrono::hours(t.hour) + std::chrono::minutes(t.minute) +
         std::chrono::seconds(t.second);
}

GatewayDateTime FromSeconds(Seconds s) {
  const auto day = std::chrono::floor<std::chrono::days>(s);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{s - day};
  return {static_cast<int>(ymd.year()),        static_cast<int>(unsigned(ymd.month())),
          static_cast<int>(unsigned(ymd.day())), static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count())};
}

// Reads [start, now and after) in windows whose replies stay within the bound; see
// BuildSyncArray. `write` takes each whole reply in time order.
template <class Write>
kj::base::Status FetchInWindows(GatewayEnvironment& env, const std::string& company,
                                const GatewayDateTime& start, const QueryWindowOptions& options,
                                Write write) {
  using std::chrono::seconds;
  const kj::LogDateTime clock = kj::LogNow();
  const Seconds now = ToSeconds({clock.year, clock.month, clock.day, clock.hour, clock.minute,
                                 clock.second});
  struct Window {
    Seconds from;
    std::optional<Seconds> to;  // exclusive; none: open-ended
  };
  std::vector<Window> todo{{ToSeconds(start), std::nullopt}};  // the next window last
  bool windowed = false;  // a reply was over the bound: open windows are cut
  seconds span{0};        // the length of the next window cut from an open one
  std::size_t requests = 0;
  while (!todo.empty()) {
    Window w = todo.back();
    todo.pop_back();
    if (windowed && !w.to && w.from < now) {
      todo.push_back({w.from + span, std::nullopt});
      w.to = w.from + span;
    }
    if (++requests > options.max_requests) {
      BadReply("the period from " + GatewayStamp(start) + " cannot be read in " +
               std::to_string(options.max_requests) + " requests");
    }
    HttpPostReply reply;
    bool too_large = false;
    std::uint64_t whole_size = 0;  // of a reply over the bound, when known
    try {
      reply = env.HttpPost(BuildQueryRequest(
          env, QueryBody(env, company, GatewayStamp(FromSeconds(w.from)),
                         w.to ? GatewayStamp(FromSeconds(*w.to - seconds(1))) : "")));
      too_large = reply.text.size() > options.max_reply_bytes;
      if (too_large) whole_size = reply.text.size();
    } catch (const kj::base::Error& e) {
      if (e.number32() != platform::net::kErrReplyTooLarge) throw;
      too_large = true;
      if (const auto* net = dynamic_cast<const platform::net::NetError*>(&e)) {
        whole_size = net->announced_bytes();
      }
    }
    // A reply within the size bound may still hold more nodes than a list may: cut it too.
    if (!too_large && !CheckQueryReply(reply, true)) too_large = true;
    if (too_large) {
      // The part of the window whose reply would come to half the bound, when the whole reply's
      // size is known (read, or announced by the gateway); else half the window. A part sized
      // once is not refused and written again at every halving.
      const auto part = [&](seconds width) {
        if (whole_size <= options.max_reply_bytes) return width / 2;
        const double share = static_cast<double>(options.max_reply_bytes) / 2 /
                             static_cast<double>(whole_size);
        return std::max<seconds>(
            seconds(1), seconds(static_cast<std::int64_t>(static_cast<double>(width.count()) *
                                                          share)));
      };
      if (!w.to) {
        // Cut from now on; a period past this machine's clock is cut by hours.
        windowed = true;
        span = std::max<seconds>(part(now - w.from), std::chrono::hours(1));
        todo.push_back(w);
        continue;
      }
      const seconds width = *w.to - w.from;
      if (width <= seconds(1)) {
        BadReply("the gateway's transactions of " + GatewayStamp(FromSeconds(w.from)) +
                 " alone exceed " + std::to_string(options.max_reply_bytes) + " bytes or " +
                 std::to_string(platform::net::kTransactionListLimits.max_nodes) + " nodes");
      }
      span = part(width);
      // The window in consecutive parts of that length, the first on top.
      std::vector<Window> parts;
      for (Seconds from = w.from; from < *w.to; from += span) {
        parts.push_back({from, std::min<Seconds>(from + span, *w.to)});
      }
      todo.insert(todo.end(), parts.rbegin(), parts.rend());
      continue;
    }
    if (windowed && w.to) {
      // The next window aims at half the bound, and grows at most fourfold.
      const auto width = (*w.to - w.from).count();
      const double aim = static_cast<double>(options.max_reply_bytes) / 2 /
                         static_cast<double>(std::max<std::size_t>(reply.text.size(), 1));
      span = seconds(std::max<std::int64_t>(
          1, static_cast<std::int64_t>(static_cast<double>(width) * std::min(aim, 4.0))));
    }
    const kj::base::Status written = write(reply);
    if (!written.ok()) return written;
  }
  return kj::base::Status::Ok();
}

// Posts the query for a readable start date and checks the reply. An unreadable date fails
// before anything is posted.
HttpPostReply QueryExchange(GatewayEnvironment& env, const std::string& company,
                            std::string_view start_date) {
  ReadDateOrThrow(start_date, "start date");
  std::string body = QueryPostString(env, company, start_date, "");
  if (body.empty()) throw kj::AppError(kTypeMismatch, kSource, "the query could not be built");
  HttpPostReply reply = env.HttpPost(BuildQueryRequest(env, std::move(body)));
  (void)CheckQueryReply(reply, false);
  return reply;
}

// Runs one fetch under its routine's handler: the progress line, then `fetch`, whose failure
// (thrown or a writer's Status) is reported.
template <class Fetcher>
bool Fetch(GatewayEnvironment& env, HistoryServices& services, const std::string& company,
           std::string_view routine, Fetcher fetch) {
  try {
    services.ShowSyncMessage(kReading);
    const kj::base::Status written = fetch();
    if (!written.ok()) {
      throw kj::AppError(written.code(), written.source(), written.description());
    }
    return true;
  } catch (...) {
    ReportFailure(env, routine, company, std::current_exception());
    return false;
  }
}

}  // namespace

std::string DefaultHarnowAccessKey() { return KJ_HARNOW_ACCESS_KEY; }

std::string ProgramHistoryServices::LookupQVZAcctNum(const std::string& company) {
  return a_GlobalFunctions::LookupQVZAcctNum(company);
}
std::string ProgramHistoryServices::LookupQVZSecretKey(const std::string& company) {
  return a_GlobalFunctions::LookupQVZSecretKey(company);
}
std::string ProgramHistoryServices::CustomerBuildCode() {
  return a_GlobalFunctions::CustomerBuildCode();
}
std::string ProgramHistoryServices::HarnowAccessKey() { return DefaultHarnowAccessKey(); }
void ProgramHistoryServices::ShowSyncMessage(const std::string& line) {
  a_GlobalFunctions::ShowSyncMessage(line);
}

std::optional<GatewayDateTime> ReadEnteredDate(std::string_view text) {
  const std::string trimmed = Trimmed(text);
  Scanner s(trimmed);
  GatewayDateTime t;
  const auto first = s.Number(1, 4);
  if (!first) return std::nullopt;
  if (s.last_digits() == 4) {
    // YYYY-MM-DD
    t.year = *first;
    const auto m = s.Char('-') ? s.Number(1, 2) : std::nullopt;
    const auto d = m && s.Char('-') ? s.Number(1, 2) : std::nullopt;
    if (!d) return std::nullopt;
    t.month = *m;
    t.day = *d;
  } else {
    if (s.last_digits() > 2) return std::nullopt;
    // Month before day, "/" or "-" (the same both times).
    const char sep = s.Char('/') ? '/' : s.Char('-') ? '-' : '\0';
    if (sep == '\0') return std::nullopt;
    const auto d = s.Number(1, 2);
    if (!d || !s.Char(sep)) return std::nullopt;
    const auto y = s.Number(2, 4);
    if (!y || s.last_digits() == 3) return std::nullopt;
    t.month = *first;
    t.day = *d;
    t.year = s.last_digits() == 2 ? 2000 + *y : *y;
  }
  if (!RealDay(t.year, t.month, t.day)) return std::nullopt;
  if (s.done()) return t;
  if (!s.Blanks()) return std::nullopt;
  const auto h = s.Number(1, 2);
  const auto mi = h && s.Char(':') ? s.Number(2, 2) : std::nullopt;
  if (!mi) return std::nullopt;
  std::optional<int> sec = 0;
  if (s.Char(':')) sec = s.Number(2, 2);
  if (!sec) return std::nullopt;
  int hour = *h;
  s.Blanks();
  if (const int meridiem = s.Meridiem(); meridiem != 0) {
    if (hour < 1 || hour > 12) return std::nullopt;
    hour = hour % 12 + (meridiem == 2 ? 12 : 0);
  }
  if (!s.done() || hour > 23 || *mi > 59 || *sec > 59) return std::nullopt;
  t.hour = hour;
  t.minute = *mi;
  t.second = *sec;
  return t;
}

std::optional<GatewayDateTime> ReadCompactDate(std::string_view text) {
  if (text.size() != 8 && text.size() != 14) return std::nullopt;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  GatewayDateTime t{num(0, 4), num(4, 2), num(6, 2), 0, 0, 0};
  if (!RealDay(t.year, t.month, t.day)) return std::nullopt;
  if (text.size() == 14) {
    t.hour = num(8, 2);
    t.minute = num(10, 2);
    t.second = num(12, 2);
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  }
  return t;
}

std::string GatewayStamp(const GatewayDateTime& t) {
  char out[32];
  std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return out;
}

std::optional<ConvertedGatewayDate> ConvertGatewayDate(std::string_view value) {
  if (const auto entered = ReadEnteredDate(value)) {
    return ConvertedGatewayDate{*entered, std::string(value)};
  }
  if (auto compact = ReadCompactDate(value)) {
    compact->hour = compact->minute = compact->second = 0;
    return ConvertedGatewayDate{*compact, std::nullopt};
  }
  return std::nullopt;
}

std::string BuildTransactionAPIFragment(GatewayEnvironment& env, HistoryServices& services,
                                        const std::string& company,
                                        std::string_view start_date) {
  std::string f;
  AppendRequestElement(f, "GatewayUsername", env.LookupGatewayUsername(company));
  AppendRequestElement(f, "GatewayPassword", env.LookupGatewayPassword(company));
  AppendRequestElement(f, "AccountNumber", services.LookupQVZAcctNum(company));
  f += ' ';
  AppendRequestElement(f, "TransactionAPIKey", services.LookupQVZSecretKey(company));
  f += ' ';
  AppendRequestElement(f, "StartDate", start_date);
  return f;
}

HttpPostRequest BuildTransactionAPIRequest(GatewayEnvironment& env, HistoryServices& services,
                                           const std::string& company,
                                           std::string_view start_date) {
  // The operation lives on the kind-QVZ host only; the URLs are built for that kind.
  const std::string host = env.SoapHost(kj::GatewayKind::kQvz);
  HttpPostRequest request;
  request.url = "https://" + host + std::string(kServicePath);
  request.headers = {{"Content-Type", "text/xml"},
                     {"Connection", "close"},
                     {"SOAPAction", "https://" + host + std::string(kTransactionAPIActionPath)}};
  request.body = BuildSoapEnvelope("TransactionAPI", "https://" + host + std::string(kNamespacePath),
                                   BuildTransactionAPIFragment(env, services, company, start_date));
  return request;
}

std::string CredentialPairs(GatewayEnvironment& env, const std::string& company) {
  return "username=" + FormUrlEncode(env.LookupGatewayUsername(company)) + "&password=" +
         FormUrlEncode(env.LookupGatewayPassword(company)) + "&";
}

std::string MachineTokenPair(GatewayEnvironment& env, const std::string& company) {
  return "software_token_kj=" +
         FormUrlEncode(env.CryptSetting(env.LookupMachineKey(company), company));
}

std::string QueryPostString(GatewayEnvironment& env, const std::string& company,
                            std::string_view start_date, std::string_view end_date) {
  try {
    const GatewayDateTime start = ReadDateOrThrow(start_date, "start date");
    std::string end_stamp;
    if (!end_date.empty()) {
      GatewayDateTime end = ReadDateOrThrow(end_date, "end date");
      end.hour = 23;
      end.minute = 59;
      end.second = 59;
      end_stamp = GatewayStamp(end);
    }
    return QueryBody(env, company, GatewayStamp(start), end_stamp);
  } catch (...) {
    ReportFailure(env, "QueryPostString", company, std::current_exception());
    return {};
  }
}

HttpPostRequest BuildQueryRequest(GatewayEnvironment& env, std::string body) {
  HttpPostRequest request;
  request.url = "https://" + env.QueryHost() + std::string(kQueryPath);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Connection", "close"}};
  request.body = std::move(body);
  return request;
}

std::optional<std::string> ReadTransactionAPIResult(std::string_view reply_text,
                                                    std::string* why) {
  auto fail = [&](std::string reason) -> std::optional<std::string> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  // One scan, no tree: the first Fault anywhere (and its faultstring), else the whole text of the
  // first TransactionAPIResult.
  class Visitor final : public platform::net::XmlVisitor {
   public:
    void StartElement(std::string_view, std::string_view base, int depth) override {
      fault.Start(base == "Fault", depth);
      // A faultstring directly under the first Fault.
      fault_string.Start(fault.inside() && depth == fault_depth + 1 && base == "faultstring", depth);
      if (fault.found() && fault_depth == 0) fault_depth = depth;
      if (in_result > 0) {
        ++in_result;
      } else if (!result && base == "TransactionAPIResult") {
        result.emplace();
        in_result = 1;
      }
    }
    void EndElement(int depth) override {
      fault.End(depth);
      fault_string.End(depth);
      if (in_result > 0) --in_result;
    }
    void Text(std::string_view text, bool, int) override {
      fault.Text(text);
      fault_string.Text(text);
      if (in_result > 0) result->append(text);
    }
    ElementText fault, fault_string;
    int fault_depth = 0;
    std::optional<std::string> result;
    int in_result = 0;
  } visitor;
  platform::net::XmlParseError parse_error;
  if (!platform::net::ScanXml(reply_text, visitor, platform::net::kTransactionListLimits,
                              &parse_error)) {
    return fail("the gateway's reply is not a whole document (" + parse_error.reason + ")");
  }
  if (visitor.fault.found()) {
    return fail("the gateway answered with a fault: " +
                Quote(visitor.fault_string.found() ? visitor.fault_string.Trimmed()
                                                   : visitor.fault.Trimmed()));
  }
  if (!visitor.result) return fail("the gateway's reply has no TransactionAPIResult");
  return std::move(visitor.result);
}

namespace {

// Stops the exchange when the writer has ended on a failure of its own.
struct WriterStopped {};

// The TransactionAPI reply as it arrives: the SOAP envelope read in pieces, the text of its first
// TransactionAPIResult handed to the writer's sink as it comes (a 200 reply only), and what the
// whole-reply reading tells (a fault and its faultstring, no result, a document that is not whole)
// kept for the end.
class QvzReplyStream final : public HttpPostStreamConsumer, platform::net::XmlPushVisitor {
 public:
  explicit QvzReplyStream(QvzListSink& sink) : sink_(sink), reader_(*this) {}

  void Head(long status, const std::string&) override { status_ = status; }

  void Piece(std::string_view piece) override {
    if (piece.empty() || broken_) return;
    received_ = true;
    try {
      reader_.Push(piece);
    } catch (const platform::net::XmlPushError& e) {
      // Kept for the end: a fault told before the break says more.
      broken_ = true;
      why_broken_ = e.what();
      if (status_ == 200 && !fault_.found()) BadReply(NotWhole());
    }
  }

  // After the exchange: throws what makes the reply unusable, else finishes the sink.
  kj::base::Status Finish() {
    if (!broken_) {
      try {
        reader_.Finish();
      } catch (const platform::net::XmlPushError& e) {
        broken_ = true;
        why_broken_ = e.what();
      }
    }
    std::string why;
    if (!received_) {
      why = "the gateway's reply is empty";
    } else if (broken_) {
      why = NotWhole();
    } else if (fault_.found()) {
      why = "the gateway answered with a fault: " +
            Quote(fault_string_.found() ? fault_string_.Trimmed() : fault_.Trimmed());
    } else if (!result_seen_) {
      why = "the gateway's reply has no TransactionAPIResult";
    }
    if (status_ != 200) {
      // A fault's own text says more than its status.
      BadReply(why.empty() ? "the gateway answered with HTTP status " + std::to_string(status_)
                           : "HTTP status " + std::to_string(status_) + ", " + why);
    }
    if (!why.empty()) BadReply(why);
    return sink_.Finish();
  }

 private:
  std::string NotWhole() const {
    return "the gateway's reply is not a whole document (" + why_broken_ + ")";
  }

  void StartElement(std::string_view, std::string_view base, int depth) override {
    fault_.Start(base == "Fault", depth);
    fault_string_.Start(fault_.inside() && depth == fault_depth_ + 1 && base == "faultstring",
                        depth);
    if (fault_.found() && fault_depth_ == 0) fault_depth_ = depth;
    if (in_result_ > 0) {
      ++in_result_;
    } else if (!result_seen_ && base == "TransactionAPIResult") {
      result_seen_ = true;
      in_result_ = 1;
    }
  }
  void EndElement(std::string_view, int depth) override {
    fault_.End(depth);
    fault_string_.End(depth);
    if (in_result_ > 0) --in_result_;
  }
  void Text(std::string_view text, bool, int) override {
    fault_.Text(text);
    fault_string_.Text(text);
    if (in_result_ > 0 && status_ == 200 && !fault_.found()) {
      if (!sink_.Piece(text)) throw WriterStopped{};
    }
  }

  QvzListSink& sink_;
  platform::net::XmlPushReader reader_;
  long status_ = 0;
  bool received_ = false;
  bool broken_ = false;
  std::string why_broken_;
  ElementText fault_, fault_string_;
  int fault_depth_ = 0;
  bool result_seen_ = false;
  int in_result_ = 0;
};

// The sink of a writer that does not stream: the list kept within the bound a whole reply has.
class WholeListSink final : public QvzListSink {
 public:
  WholeListSink(GatewayHistoryWriter& writer, std::string company)
      : writer_(writer), company_(std::move(company)) {}
  bool Piece(std::string_view text) override {
    if (text.size() > kBound - std::min(kBound, list_.size())) {
      throw kj::AppError(platform::net::kErrReplyTooLarge, kSource,
                         "the gateway's transaction list is larger than " +
                             std::to_string(kBound) + " bytes");
    }
    list_.append(text);
    return true;
  }
  kj::base::Status Finish() override {
    CheckTransactionList(list_);
    return writer_.WriteQvz(list_, company_);
  }
  void Abandon() override { list_.clear(); }

 private:
  static constexpr std::size_t kBound = 32 * 1024 * 1024;
  GatewayHistoryWriter& writer_;
  std::string company_;
  std::string list_;
};

}  // namespace

std::unique_ptr<QvzListSink> GatewayHistoryWriter::BeginQvz(const std::string& company) {
  return std::make_unique<WholeListSink>(*this, company);
}

bool BuildSyncArrayQVZ(GatewayEnvironment& env, HistoryServices& services,
                       GatewayHistoryWriter& writer, const std::string& company,
                       std::string_view start_date) {
  return Fetch(env, services, company, "BuildSyncArrayQVZ", [&] {
    ReadDateOrThrow(start_date, "start date");
    const HttpPostRequest request = BuildTransactionAPIRequest(env, services, company, start_date);
    // The request takes a start date and nothing else (no end date, page or count): the list is
    // read as it arrives, whatever its length, and each transaction imported as it comes.
    std::unique_ptr<QvzListSink> sink = writer.BeginQvz(company);
    QvzReplyStream stream(*sink);
    try {
      env.HttpPostStream(request, stream);
      return stream.Finish();
    } catch (const WriterStopped&) {
      sink->Abandon();
      return kj::base::Status::Ok();
    } catch (...) {
      // What came before the break stands; the run counts as not read, so the next one starts
      // from the same date.
      sink->Abandon();
      throw;
    }
  });
}

bool BuildSyncArray(GatewayEnvironment& env, HistoryServices& services,
                    GatewayHistoryWriter& writer, const std::string& company,
                    std::string_view start_date, const QueryWindowOptions& windows) {
  return Fetch(env, services, company, "BuildSyncArray", [&] {
    const GatewayDateTime start = ReadDateOrThrow(start_date, "start date");
    return FetchInWindows(env, company, start, windows, [&](const HttpPostReply& reply) {
      return writer.Write(reply.text, company);
    });
  });
}

bool BuildSyncArrayAUTHOnly(GatewayEnvironment& env, HistoryServices& services,
                            GatewayHistoryWriter& writer, const std::string& company,
                            std::string_view start_date, bool create_records,
                            const std::string& lowest_order_number) {
  return Fetch(env, services, company, "BuildSyncArrayAUTHOnly", [&] {
    const HttpPostReply reply = QueryExchange(env, company, start_date);
    return writer.WriteAuthOnly(reply.text, company, create_records, lowest_order_number);
  });
}

bool ReadGatewayHistory(GatewayEnvironment& env, HistoryServices& services,
                        GatewayHistoryWriter& writer, const std::string& company,
                        std::string_view start_date) {
  return kj::GatewayProfileOf(env.GatewayKind()).transaction_api
             ? BuildSyncArrayQVZ(env, services, writer, company, start_date)
             : BuildSyncArray(env, services, writer, company, start_date);
}

}  // namespace a_PaymentFunctions
