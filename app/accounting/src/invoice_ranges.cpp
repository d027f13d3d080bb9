#include "app/accounting/invoice_ranges.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "app/accounting/round_trip.h"
#include "app/shell/app_error.h"
#include "platform/sdk/schema.h"

namespace a_KJFunctions {

namespace sdk = platform::sdk;
using std::chrono::year_month_day;

namespace {

enum class Window { kInvoiceDate, kDueDate };

bool ParseNumber(std::string_view s, int& out) {
  if (s.empty() || s.size() > 4) return false;
  out = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// The month arithmetic of the forms' date functions: the day is kept, or the month's last day
// when the target month is shorter (31 August less 6 months is 28 or 29 February).
year_month_day MonthsBefore(year_month_day date, int months) {
  const std::chrono::year_month target = std::chrono::year_month(date.year(), date.month()) -
                                         std::chrono::months(months);
  const std::chrono::day last = std::chrono::year_month_day_last(
                                    target.year(), std::chrono::month_day_last(target.month()))
                                    .day();
  return year_month_day(target.year(), target.month(), std::min(date.day(), last));
}

// The bound of a due-date comparison: a bound that is no date fails the procedure here.
year_month_day ComparisonBound(const FormDate& bound) {
  if (!bound) throw kj::AppError(94, "KJ_ZiraviRirov", "Invalid use of Null");
  const auto date = ParseFormDate(bound);
  if (!date) {
    throw kj::AppError(kj::kErrTypeMismatch, "KJ_ZiraviRirov",
                       "Type mismatch: \"" + *bound + "\" is not a date");
  }
  return *date;
}

struct RangeQuery {
  std::string_view name;
  Window window;
  int months_back;  // from-date of the query: the first date less this many months
};

// Runs the invoice query of a range procedure and hands every returned invoice that has a
// reference number to `each`. Answers false when the response held no detail.
template <typename Each>
bool ForEachOpenInvoice(Session& s, const RangeQuery& q, const std::string& customer,
                        const FormDate& first, const FormDate& last, Each&& each) {
  s.Open();
  sdk::MsgSetRequest set = s.NewMessageSet();
  SdkCall([&] {
    sdk::Record& f = set.Append(sdk::RequestKind::kInvoiceQuery).fields();
    f.SetInt("PaidStatus", sdk::values::kNotPaidOnly);
    f.Child("EntityFilter").Add("FullName", customer);
    if (const auto from = ParseFormDate(first)) {
      f.Child("TxnDateRangeFilter").SetDate("FromTxnDate", MonthsBefore(*from, q.months_back));
    }
    if (const auto to = ParseFormDate(last)) {
      f.Child("TxnDateRangeFilter").SetDate("ToTxnDate", *to);
    }
  });
  const sdk::MsgSetResponse rs = s.Execute(set, q.name);
  const bool has_detail = SdkCall([&] {
    const std::vector<sdk::Record>* invoices = rs.at(0).list();
    if (!invoices) return false;
    for (const sdk::Record& invoice : *invoices) {
      const auto ref = invoice.Get("RefNumber");
      if (!ref) continue;
      if (q.window == Window::kDueDate) {
        const year_month_day from = ComparisonBound(first);
        const year_month_day to = ComparisonBound(last);
        const auto due = invoice.GetDate("DueDate");
        if (!due || *due < from || *due > to) continue;
      }
      each(*ref, invoice.GetCents("BalanceRemaining"));
    }
    return true;
  });
  s.End();
  return has_detail;
}

std::optional<std::int64_t> SumQuery(const RangeQuery& q, const std::string& customer,
                                     const FormDate& first, const FormDate& last) {
  return WithHandler(q.name, "", std::optional<std::int64_t>(), true,
                     [&](Session& s, std::optional<std::int64_t>& result) {
                       std::int64_t sum = 0;
                       if (ForEachOpenInvoice(s, q, customer, first, last,
                                              [&](const std::string&, std::optional<std::int64_t> cents) {
                                                if (cents) sum += *cents;
                                              })) {
                         result = sum;
                       }
                     });
}

std::optional<std::string> ListQuery(const RangeQuery& q, const std::string& customer,
                                     const FormDate& first, const FormDate& last) {
  return WithHandler(q.name, "", std::optional<std::string>(), true,
                     [&](Session& s, std::optional<std::string>& result) {
                       std::string list;
                       if (ForEachOpenInvoice(s, q, customer, first, last,
                                              [&](const std::string& ref, std::optional<std::int64_t> cents) {
                                                if (cents && *cents > 0) list += ref + ",";
                                              })) {
                         if (!list.empty()) list.pop_back();  // the last ","
                         result = list;
                       }
                     });
}

}  // namespace

std::optional<year_month_day> ParseFormDate(const FormDate& value) {
  if (!value) return std::nullopt;
  std::string_view s = *value;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  int y = 0, m = 0, d = 0;
  if (const auto parts = Split(s, '-'); parts.size() == 3 && parts[0].size() == 4) {
    if (!ParseNumber(parts[0], y) || !ParseNumber(parts[1], m) || !ParseNumber(parts[2], d)) {
      return std::nullopt;
    }
  } else if (const auto us = Split(s, '/'); us.size() == 3) {
    if (!ParseNumber(us[0], m) || !ParseNumber(us[1], d) || !ParseNumber(us[2], y) ||
        us[0].size() > 2 || us[1].size() > 2 || (us[2].size() != 2 && us[2].size() != 4)) {
      return std::nullopt;
    }
    // Two-digit years as the forms' date functions read them: 00-29 this century, 30-99 the last.
    if (us[2].size() == 2) y += y < 30 ? 2000 : 1900;
  } else {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  if (!date.ok() || y < 100) return std::nullopt;
  return date;
}

std::optional<std::int64_t> ReturnInvoiceBalanceBetweenDateRange(const std::string& customer,
                                                                 const FormDate& first,
                                                                 const FormDate& last) {
  return SumQuery({"ReturnInvoiceBalanceBetweenDateRange", Window::kInvoiceDate, 0}, customer,
                  first, last);
}

std::optional<std::int64_t> ReturnInvoiceBalanceBetweenDueDateRange(const std::string& customer,
                                                                    const FormDate& first,
                                                                    const FormDate& last) {
  return SumQuery({"ReturnInvoiceBalanceBetweenDueDateRange", Window::kDueDate, 6}, customer,
                  first, last);
}

std::optional<std::string> ReturnInvoiceNumbersBetweenDateRange(const std::string& customer,
                                                                const FormDate& first,
                                                                const FormDate& last) {
  return ListQuery({"ReturnInvoiceNumbersBetweenDateRange", Window::kInvoiceDate, 0}, customer,
                   first, last);
}

std::optional<std::string> ReturnInvoiceNumbersBetweenDueDateRange(const std::string& customer,
                                                                   const FormDate& first,
                                                                   const FormDate& last) {
  return ListQuery({"ReturnInvoiceNumbersBetweenDueDateRange", Window::kDueDate, 12}, customer,
                   first, last);
}

sdk::MsgSetResponse QueryPaymentsToDeposit(Session& s) {
  sdk::MsgSetRequest set = s.NewMessageSet();
  SdkCall([&] {
    set.Append(sdk::RequestKind::kReceivePaymentToDepositQuery)
        .Include("TxnID")
        .Include("TxnLineID")
        .Include("RefNumber")
        .Include("TxnType");
  });
  return s.Execute(set, "ReturnPaymentsToDeposit");
}

std::string ReturnPaymentsToDeposit(const std::string& company) {
  return WithHandler("ReturnPaymentsToDeposit", company, std::string(), false,
                     [&](Session& s, std::string& result) {
                       s.Open();
                       const sdk::MsgSetResponse rs = QueryPaymentsToDeposit(s);
                       result = SdkCall([&] { return rs.ToXMLString(); });
                       s.End();
                     });
}

}  // namespace a_KJFunctions
