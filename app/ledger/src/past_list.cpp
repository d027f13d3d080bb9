// The gateway's list as the memory of last resort: fetched for the guard, and read for the
// stretches of the past the ledger cannot vouch for (VouchForThePast).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/gateway_list/list_reply.h"
#include "app/ledger/charge_guard.h"
#include "app/ledger/charge_ledger.h"
#include "app/payments/regional.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"
#include "guard_list.h"
#include "ledger_internal.h"

namespace kj::ledger {
namespace {

namespace reply = kj::gateway_list;

std::string Value(std::string_view text, std::string_view name) {
  bool unterminated = false;
  return reply::Element(text, name, unterminated);
}

// Keeps the fetched list instead of importing it.
class ListCapture final : public a_PaymentFunctions::GatewayHistoryWriter {
 public:
  std::optional<std::string> list;
  bool qvz = false;
  kj::base::Status WriteQvz(std::string_view text, const std::string&) override {
    list = std::string(text);
    qvz = true;
    return kj::base::Status();
  }
  kj::base::Status Write(std::string_view text, const std::string&) override {
    list = std::string(text);
    return kj::base::Status();
  }
  kj::base::Status WriteAuthOnly(std::string_view text, const std::string&, bool,
                                 const std::string&) override {
    list = std::string(text);
    return kj::base::Status();
  }
};

// The history services of the caller without the sync window's progress line.
class QuietHistory final : public a_PaymentFunctions::HistoryServices {
 public:
  explicit QuietHistory(a_PaymentFunctions::HistoryServices& target) : target_(target) {}
  std::string LookupQVZAcctNum(const std::string& c) override {
    return target_.LookupQVZAcctNum(c);
  }
  std::string LookupQVZSecretKey(const std::string& c) override {
    return target_.LookupQVZSecretKey(c);
  }
  std::string CustomerBuildCode() override { return target_.CustomerBuildCode(); }
  std::string HarnowAccessKey() override { return target_.HarnowAccessKey(); }
  void ShowSyncMessage(const std::string&) override {}

 private:
  a_PaymentFunctions::HistoryServices& target_;
};

// The caller's gateway whose reports are kept instead of shown: a failed look-up is told in the
// question that follows it, not in a box of its own.
class QuietGateway final : public a_PaymentFunctions::GatewayEnvironmentWrapper {
 public:
  using GatewayEnvironmentWrapper::GatewayEnvironmentWrapper;
  void ReportError(const std::string& message, const std::string&, std::int32_t,
                   const std::string&) override {
    if (reported.empty()) reported = message;
  }
  std::string reported;
};


// "2026-12-17" of a ledger stamp.
std::string Day(const std::string& stamp) {
  if (stamp.size() < 8) return stamp;
  return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2);
}

// How the list names the payer when the company file names none: its company, else its
// contact's name.
std::string ListedName(const ListedSale& s) {
  if (!s.company_name.empty()) return s.company_name;
  std::string name = s.first_name;
  if (!s.last_name.empty()) name += (name.empty() ? "" : " ") + s.last_name;
  return name;
}

// The last four digits of a masked number; empty when it has fewer.
std::string LastFour(const std::string& number) {
  std::string digits;
  for (char c : number) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits.size() >= 4 ? digits.substr(digits.size() - 4) : std::string();
}

// When a listed sale was made, from its date as the list gives it, taken as local time: the
// query list's YYYYMMDDhhmmss, or the TransactionAPI's "M/D/YYYY h:mm:ss AM"; nothing when it
// cannot be read.
std::optional<std::int64_t> SoldUtc(const std::string& date) {
  std::tm tm{};
  if (date.find('/') != std::string::npos) {
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char half[3] = {};
    if (std::sscanf(date.c_str(), "%d/%d/%d %d:%d:%d %2s", &month, &day, &year, &hour, &minute,
                    &second, half) < 6 ||
        hour > 23 || minute > 59 || second > 60) {
      return std::nullopt;
    }
    const std::string pm(half);
    if ((pm == "PM" || pm == "pm") && hour < 12) hour += 12;
    if ((pm == "AM" || pm == "am") && hour == 12) hour = 0;
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
  } else {
    std::string digits;
    for (char c : date) {
      if (c >= '0' && c <= '9') digits += c;
    }
    if (digits.size() != 14) return std::nullopt;
    const auto n = [&](std::size_t at, std::size_t len) {
      return std::atoi(digits.substr(at, len).c_str());
    };
    tm.tm_year = n(0, 4) - 1900;
    tm.tm_mon = n(4, 2) - 1;
    tm.tm_mday = n(6, 2);
    tm.tm_hour = n(8, 2);
    tm.tm_min = n(10, 2);
    tm.tm_sec = n(12, 2);
  }
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace

namespace detail {

// The entered date of the day before the intent ("M/D/YYYY").
std::string ListDayBefore(const std::string& stamp) {
  const auto num = [&](std::size_t at, std::size_t n) {
    return std::atoi(stamp.substr(at, n).c_str());
  };
  if (stamp.size() < 8) return "1/1/2000";
  const std::chrono::year_month_day d{
      std::chrono::sys_days{std::chrono::year{num(0, 4)} / num(4, 2) / num(6, 2)} -
      std::chrono::days{1}};
  return std::to_string(static_cast<unsigned>(d.month())) + "/" +
         std::to_string(static_cast<unsigned>(d.day())) + "/" +
         std::to_string(static_cast<int>(d.year()));
}


std::optional<FetchedList> FetchList(const GuardServices& services, const std::string& company,
                                     const std::string& start) {
  a_PaymentFunctions::ProgramHistoryServices program;
  QuietHistory history(services.history != nullptr ? *services.history : program);
  ListCapture capture;
  QuietGateway gateway(services.gateway);
  bool fetched = false;
  try {
    fetched = a_PaymentFunctions::ReadGatewayHistory(gateway, history, capture, company, start);
  } catch (...) {
    fetched = false;
  }
  if (!fetched || !capture.list) return std::nullopt;
  return FetchedList{std::move(*capture.list), capture.qvz};
}

}  // namespace detail

std::vector<ListedSale> ListedSales(std::string_view list, bool qvz_list) {
  std::vector<ListedSale> out;
  reply::ForEachBefore(list, reply::kTransactionEnd, [&](std::string_view t) {
    ListedSale s;
    s.trans_id = Value(t, qvz_list ? "id" : "transaction_id");
    if (s.trans_id.empty()) return;
    bool sold = false;
    bool voided = false;
    std::optional<std::int64_t> cents;
    if (qvz_list) {
      sold = Value(t, "transactiontype") == "sale" && Value(t, "responsestatuscode") == "1";
      cents = kj::regional::GatewayCentsUnsigned(Value(t, "amount"));
      s.order_id = Value(t, "orderid");
      s.cc_number = Value(t, "ccnumber");
      s.first_name = Value(t, "firstname");
      s.last_name = Value(t, "lastname");
      s.company_name = Value(t, "company");
      s.date = Value(t, "transactiondate");
    } else {
      reply::ForEachAfter(t, reply::kActionStart, [&](std::string_view action) {
        if (Value(action, "success") != "1") return;
        const std::string type = Value(action, "action_type");
        if (type == "sale" && !sold) {
          sold = true;
          cents = kj::regional::GatewayCentsUnsigned(Value(action, "amount"));
          s.date = Value(action, "date");
        } else if (type == "void") {
          voided = true;
        }
      });
      s.customer_id = Value(t, "customerid");
      s.order_id = Value(t, "order_id");
      s.cc_number = Value(t, "cc_number");
      s.check_account = Value(t, "check_account");
      s.first_name = Value(t, "first_name");
      s.last_name = Value(t, "last_name");
      s.company_name = Value(t, "company");
    }
    if (!sold || voided || !cents || *cents <= 0) return;
    s.cents = *cents;
    out.push_back(std::move(s));
  });
  return out;
}

std::string VouchForThePast(ChargeLedger& ledger, const GuardServices& services,
                            const std::string& company) {
  const std::vector<LedgerGap> gaps = ledger.GapsToRead(company);
  if (gaps.empty()) return {};
  // One reading from the earliest start covers them all.
  const LedgerGap* first = &gaps.front();
  for (const LedgerGap& g : gaps) {
    if (g.since < first->since) first = &g;
  }
  const std::optional<FetchedList> list =
      detail::FetchList(services, company, detail::ListDayBefore(first->since));
  if (!list) {
    throw LedgerError(first->why + ", so it cannot vouch for the charges since " +
                      Day(first->since) +
                      "; the gateway's transaction list of those days could not be read, and "
                      "nobody is charged until it can (check the connection to the gateway and "
                      "try again)");
  }
  std::vector<std::string> found;
  std::set<std::string> seen;
  const std::set<std::string> known = ledger.KnownTransactionIds(company);
  for (const ListedSale& sale : ListedSales(list->text, list->qvz)) {
    if (known.contains(sale.trans_id) || !seen.insert(sale.trans_id).second) continue;
    bool held = false;
    std::string booked_payer;
    if (services.sale_in_books) {
      try {
        held = services.sale_in_books(company, sale, &booked_payer);
      } catch (...) {
        held = false;  // cannot tell: the sale holds its payer
      }
    }
    if (held) {
      // Recorded, and recent: kept as a posted line, so that the same sale again asks first.
      const std::optional<std::int64_t> sold = SoldUtc(sale.date);
      const std::int64_t now_utc = detail::NowInstant().utc;
      if (sold && !booked_payer.empty() && now_utc - *sold < RepeatWindow().count()) {
        ChargeIntent line;
        line.company = company;
        line.payer = booked_payer;
        line.cents = sale.cents;
        line.pays = "sales receipt";
        line.path = std::string(kPathFoundInList);
        if (const std::string four = LastFour(sale.cc_number); !four.empty()) {
          line.instrument = "card " + four;
        }
        ledger.AddFound(line, sale.trans_id,
                        "found in the gateway's transaction list and in the company file, read "
                        "because " + first->why,
                        ChargeState::kPosted, *sold);
      }
      continue;
    }
    SalePayer named;
    if (services.name_payer) {
      try {
        named = services.name_payer(company, sale);
      } catch (...) {
        named = {};
      }
    }
    ChargeIntent line;
    line.company = company;
    line.payer = named.payer.empty() ? ListedName(sale) : named.payer;
    if (line.payer.empty()) line.payer = "Transaction ID " + sale.trans_id;
    line.cents = sale.cents;
    line.pays = named.pays.empty() ? "balance" : named.pays;
    line.path = std::string(kPathFoundInList);
    // Named in the list as a charge of the windows would be: the resolvers find it by its id.
    if (!sale.customer_id.empty()) {
      line.match_element = "customerid";
      line.match_value = sale.customer_id;
      line.instrument = "record " + sale.customer_id;
    } else if (const std::string four = LastFour(sale.cc_number); !four.empty()) {
      line.match_element = "cc_number";
      line.match_value = four;
      line.instrument = "card " + four;
    } else if (const std::string acct = LastFour(sale.check_account); !acct.empty()) {
      line.match_element = "check_account";
      line.match_value = acct;
      line.instrument = "check " + acct;
    }
    const std::string reason =
        "found in the gateway's transaction list (" + Day(sale.date) + "), read because " +
        first->why;
    if (ledger.AddFound(line, sale.trans_id, reason) > 0) {
      found.push_back("Transaction ID " + sale.trans_id + ", " + AmountText(sale.cents) +
                      " for '" + line.payer + "'" +
                      (sale.order_id.empty() ? std::string() : " (order " + sale.order_id + ")"));
    }
  }
  // What a pending approval set aside said was approved is known: where the list of those days
  // did not show it, it is told.
  std::vector<std::string> missing;
  for (const LedgerGap& g : gaps) {
    for (const std::string& id : g.trans_ids) {
      if (!seen.contains(id) && !known.contains(id)) missing.push_back(id);
    }
  }
  std::string text = "The charge ledger cannot vouch for the charges since " + Day(first->since) +
                     " (" + first->why + "): the gateway's transaction list of those days was "
                     "read before anyone was charged. ";
  if (found.empty()) {
    text += "It shows no sale that the company file does not hold.";
  } else {
    text += "It shows " + std::to_string(found.size()) +
            (found.size() == 1 ? " sale" : " sales") +
            " that the company file does not hold: ";
    for (std::size_t i = 0; i < found.size(); ++i) text += (i == 0 ? "" : "; ") + found[i];
    text += ". Each holds its payer until a reconciliation records it (as the payment of what it "
            "paid) or a person resolves it.";
  }
  if (!missing.empty()) {
    text += " Approved as the set-aside pending writes say, and not in the list read:";
    for (const std::string& id : missing) text += " Transaction ID " + id;
    text += ".";
  }
  for (const LedgerGap& g : gaps) ledger.GapRead(g.id, company, static_cast<int>(found.size()));
  kj::AppendLogLine(ledger.file().parent_path() / detail::kLedgerLog, kj::kErrorLogHeader,
                    kj::ErrorLogLine(kj::LogNow(), LedgerError::kNumber, "ChargeLedger",
                                     company + ": " + text));
  return text;
}

}  // namespace kj::ledger
