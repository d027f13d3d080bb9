// The gateway's list as the memory of last resort: fetched for the guard, and read for the
// stretches of the past the ledger cannot vouch for (VouchForThePast).
#include <algorithm>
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
#include "app/ledger/past_list.h"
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

// Keeps the fetched list instead of importing it. A period read in date windows (a reply over
// the size bound is cut into shorter ones) comes as one reply a window, each within the bound:
// all of them are kept, one after the other, so no window's sales go missing from the list.
class ListCapture final : public a_PaymentFunctions::GatewayHistoryWriter {
 public:
  std::optional<std::string> list;
  bool qvz = false;
  kj::base::Status WriteQvz(std::string_view text, const std::string&) override {
    Keep(text);
    qvz = true;
    return kj::base::Status();
  }
  kj::base::Status Write(std::string_view text, const std::string&) override {
    Keep(text);
    return kj::base::Status();
  }
  kj::base::Status WriteAuthOnly(std::string_view text, const std::string&, bool,
                                 const std::string&) override {
    Keep(text);
    return kj::base::Status();
  }

 private:
  void Keep(std::string_view text) {
    if (!list) list.emplace();
    list->append(text);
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

// The listed value of a line's match element.
std::string ListedValue(const ListedSale& s, const std::string& element) {
  if (element == "customerid") return s.customer_id;
  if (element == "cc_number") return s.cc_number;
  if (element == "check_account") return s.check_account;
  if (element == "order_id") return s.order_id;
  return {};
}

// Whether the listed sale is the outcome of the ledger's own open line: a charge still waiting
// for its answer (intent, unknown) of the same amount, paying in (a sale) or out (a vendor's
// payment) as the line does, the same order id where the line kept one, and the same card,
// account or record where the line names one. A line that names neither cannot be told.
bool IsOutcomeOf(const ChargeEntry& e, const ListedSale& s) {
  if (e.state != ChargeState::kIntent && e.state != ChargeState::kUnknown) return false;
  if (!e.trans_id.empty() || e.cents != s.cents || PaysVendor(e) != s.credit) return false;
  const bool by_order = !e.order_id.empty();
  if (by_order && e.order_id != s.order_id) return false;
  if (e.match_element.empty() || e.match_value.empty()) return by_order;
  const std::string amount = kj::regional::GatewayAmount(s.cents);
  const std::string listed = ListedValue(s, e.match_element);
  return IsActionOf(e, {s.trans_id, s.credit ? "credit" : "sale", "1", amount, listed});
}

// "'Acme Tools'", "'Acme Tools' or 'Acme Tools Inc'".
std::string Names(const std::vector<std::string>& payers) {
  std::string text;
  for (std::size_t i = 0; i < payers.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == payers.size() ? " or " : ", ") + ("'" + payers[i] + "'");
  }
  return text;
}

}  // namespace

std::string ListedDay(const std::string& date) {
  if (date.find('/') != std::string::npos) {
    int month = 0, day = 0, year = 0;
    if (std::sscanf(date.c_str(), "%d/%d/%d", &month, &day, &year) == 3 && month >= 1 &&
        month <= 12 && day >= 1 && day <= 31 && year >= 1000 && year <= 9999) {
      char text[16];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
      return text;
    }
    return date;
  }
  if (date.size() < 8 || date.find_first_not_of("0123456789") < 8) return date;
  return date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
}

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
    bool made = false;
    bool voided = false;
    std::optional<std::int64_t> cents;
    if (qvz_list) {
      const std::string type = Value(t, "transactiontype");
      made = (type == "sale" || type == "credit") && Value(t, "responsestatuscode") == "1";
      s.credit = type == "credit";
      cents = kj::regional::GatewayCentsUnsigned(Value(t, "amount"));
      s.order_id = Value(t, "orderid");
      s.cc_number = Value(t, "ccnumber");
      s.first_name = Value(t, "firstname");
      s.last_name = Value(t, "lastname");
      s.date = Value(t, "transactiondate");
    } else {
      reply::ForEachAfter(t, reply::kActionStart, [&](std::string_view action) {
        if (Value(action, "success") != "1") return;
        const std::string type = Value(action, "action_type");
        if ((type == "sale" || type == "credit") && !made) {
          made = true;
          s.credit = type == "credit";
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
    }
    s.company_name = Value(t, "company");
    s.email = Value(t, "email");
    s.phone = Value(t, "phone");
    if (!made || voided || !cents || *cents <= 0) return;
    s.cents = *cents;
    out.push_back(std::move(s));
  });
  return out;
}

std::string VouchForThePast(ChargeLedger& ledger, const GuardServices& services,
                            const std::string& company) {
  std::vector<LedgerGap> gaps = ledger.GapsToRead(company);
  if (std::optional<LedgerGap> start = ledger.StartToRead(company)) gaps.push_back(*start);
  if (gaps.empty()) return {};
  // Only the list a program reads at its start: the ledger knows of no stretch it cannot vouch
  // for, and looks for the program's sales it holds no line of at all.
  const bool at_start = std::all_of(gaps.begin(), gaps.end(),
                                    [](const LedgerGap& g) { return g.at_start; });
  // One reading from the earliest start covers them all.
  const LedgerGap* first = &gaps.front();
  for (const LedgerGap& g : gaps) {
    if (g.since < first->since) first = &g;
  }
  const std::string cannot_vouch = first->why + ", so it cannot vouch for the charges since " +
                                   ListedDay(first->since);
  const std::optional<FetchedList> list =
      detail::FetchList(services, company, detail::ListDayBefore(first->since));
  if (!list) {
    throw LedgerError(cannot_vouch +
                      "; the gateway's transaction list of those days could not be read, and "
                      "nobody is charged until it can (check the connection to the gateway and "
                      "try again)");
  }
  std::vector<std::string> found;    // what holds a payer now, in words
  std::vector<std::string> nobody;   // the program's own, whose payer the company file names not
  std::size_t elsewhere = 0;         // made elsewhere than in this program
  std::set<std::string> seen;
  std::set<std::string> known = ledger.KnownTransactionIds(company);
  // The ledger's own charges still waiting for their answer, that no running program may yet
  // answer: a sale found below may be one of them.
  std::vector<ChargeEntry> waiting;
  for (ChargeEntry& e : ledger.OpenCharges(company)) {
    if ((e.state == ChargeState::kIntent || e.state == ChargeState::kUnknown) &&
        e.trans_id.empty() && !ledger.OwnerRuns(e)) {
      waiting.push_back(std::move(e));
    }
  }
  // At a start, a sale whose line the ledger holds without its transaction id (sent, its
  // answer still to come or lost, or closed since) is that line's, and the guard asks about it
  // as about any line; a sale it knows from another company file's line (one gateway account
  // for both) is that line's; only a sale no line names is one the ledger lacks.
  std::set<std::pair<std::string, std::int64_t>> lines_of_orders;
  if (at_start) {
    for (const ChargeEntry& e : ledger.EveryEntry()) {
      if (!e.trans_id.empty()) {
        known.insert(e.trans_id);
      } else if (!e.order_id.empty()) {
        lines_of_orders.insert({e.order_id, e.cents});
      }
    }
  }
  for (const ListedSale& sale : ListedSales(list->text, list->qvz)) {
    if (known.contains(sale.trans_id) || !seen.insert(sale.trans_id).second) continue;
    if (!sale.order_id.empty() && lines_of_orders.contains({sale.order_id, sale.cents})) continue;
    const std::string what = sale.credit ? "payment" : "sale";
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
      if (!sale.credit && sold && !booked_payer.empty() &&
          now_utc - *sold < RepeatWindow().count()) {
        ChargeIntent line;
        line.company = company;
        line.payer = booked_payer;
        line.cents = sale.cents;
        line.pays = "sales receipt";
        line.path = std::string(kPathFoundInList);
        line.order_id = sale.order_id;
        ledger.AddFound(line, sale.trans_id,
                        "found in the gateway's transaction list and in the company file, read "
                        "because " + first->why,
                        ChargeState::kPosted, *sold);
      }
      continue;
    }
    const std::string listed = "Transaction ID " + sale.trans_id + ", " +
                               AmountText(sale.cents) +
                               (sale.credit ? " paid out" : std::string());
    const std::string order =
        sale.order_id.empty() ? std::string() : " (order " + sale.order_id + ")";
    const std::string reason = "found in the gateway's transaction list (" +
                               ListedDay(sale.date) + "), read because " + first->why;
    // The answer of a charge of the ledger's own that never got one: that line's outcome, not a
    // second line beside it.
    if (const auto own = std::find_if(waiting.begin(), waiting.end(),
                                      [&](const ChargeEntry& e) { return IsOutcomeOf(e, sale); });
        own != waiting.end()) {
      ledger.Record(own->id, ChargeState::kNotPosted, sale.trans_id, reason);
      found.push_back(listed + " for '" + own->payer + "'" + order + ", the answer its own " +
                      (sale.credit ? "payment" : "charge") + " of " +
                      ListedDay(own->time) + " never got");
      waiting.erase(own);
      continue;
    }
    SalePayer named;
    if (services.name_payer) {
      try {
        named = services.name_payer(company, sale);
      } catch (...) {
        throw LedgerError(cannot_vouch + "; the company file could not say whose " + what +
                          " Transaction ID " + sale.trans_id +
                          " of the gateway's list is, and nobody is charged until it can (check "
                          "that the company file is open and try again)");
      }
    }
    if (!named.own) {
      ++elsewhere;  // a sale this program did not make holds nobody
      continue;
    }
    if (named.payers.empty()) {
      nobody.push_back(listed + order);
      continue;
    }
    std::vector<std::string> holds;
    for (const std::string& payer : named.payers) {
      ChargeIntent line;
      line.company = company;
      line.payer = payer;
      line.cents = sale.cents;
      line.pays = named.pays.empty() ? "balance" : named.pays;
      line.path = std::string(kPathFoundInList);
      line.order_id = sale.order_id;
      // Named in the list as a charge of the windows would be; it holds its payer and its
      // stored record, never every card that ends in the same four digits.
      if (!sale.customer_id.empty()) {
        line.match_element = "customerid";
        line.match_value = sale.customer_id;
        line.instrument = "record " + sale.customer_id;
      } else if (!sale.order_id.empty()) {
        line.match_element = "order_id";
        line.match_value = sale.order_id;
      }
      if (ledger.AddFound(line, sale.trans_id, reason) > 0) holds.push_back(payer);
    }
    if (holds.size() == 1) {
      found.push_back(listed + " for '" + holds.front() + "'" + order);
    } else if (holds.size() > 1) {
      found.push_back(listed + order + ", which the company file cannot tell whose it is: " +
                      Names(holds) + " (each is held)");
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
  if (at_start && found.empty() && nobody.empty()) {
    // Nothing the ledger lacks: the start of a program is not told.
    for (const LedgerGap& g : gaps) ledger.GapRead(g.id, company, 0);
    return {};
  }
  std::string text = "The charge ledger cannot vouch for the charges since " +
                     ListedDay(first->since) + " (" + first->why +
                     "): the gateway's transaction list of those days was read before anyone "
                     "was charged. ";
  if (at_start) {
    text += "The ledger holds no line of the program's sales below, as when it was put back "
            "from an older backup together with its count of commits, or its data root put back "
            "whole. ";
  }
  if (found.empty()) {
    text += "It shows no sale of this program that the company file does not hold.";
  } else {
    text += "It shows " + std::to_string(found.size()) +
            (found.size() == 1 ? " sale" : " sales") +
            " of this program that the company file does not hold: ";
    for (std::size_t i = 0; i < found.size(); ++i) text += (i == 0 ? "" : "; ") + found[i];
    text += ". Each holds its payer until a reconciliation records it (as the payment of what it "
            "paid) or a person resolves it.";
  }
  if (!nobody.empty()) {
    text += " Made by this program, and paid by no customer or vendor the company file names: ";
    for (std::size_t i = 0; i < nobody.size(); ++i) text += (i == 0 ? "" : "; ") + nobody[i];
    text += ". They hold nobody; find at the gateway whose they are.";
  }
  if (elsewhere > 0) {
    text += " " + std::to_string(elsewhere) +
            (elsewhere == 1 ? " sale there was" : " sales there were") +
            " not made by this program (none carries its order id): they hold nobody, and a "
            "reconciliation imports them as it imports any sale.";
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
