// The states of a charge, what a line pays, the instruments' forms and the texts people are
// shown of a charge.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/ledger/charge_ledger.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"

namespace kj::ledger {
namespace {

constexpr std::array<std::pair<ChargeState, std::string_view>, 10> kStateNames{{
    {ChargeState::kIntent, "intent"},
    {ChargeState::kNotSent, "not-sent"},
    {ChargeState::kDeclined, "declined"},
    {ChargeState::kUnknown, "unknown"},
    {ChargeState::kApproved, "approved"},
    {ChargeState::kNotPosted, "charged-not-posted"},
    {ChargeState::kPosting, "posting"},
    {ChargeState::kPosted, "posted"},
    {ChargeState::kNotCharged, "not-charged"},
    {ChargeState::kReleased, "released"},
}};

// An instrument text read into its forms: "record <id>", then "card <last four> [<MMYY>]" or
// "check [<routing>] <last four>"; a stored record's text may hold both.
struct InstrumentForms {
  std::string record, kind, last_four, detail;  // detail: a card's expiry, a check's routing
};

InstrumentForms ReadInstrument(std::string_view text) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) words.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  InstrumentForms f;
  std::size_t i = 0;
  if (words.size() >= 2 && words[0] == "record") {
    f.record = words[1];
    i = 2;
  }
  if (i < words.size() && (words[i] == "card" || words[i] == "check")) {
    f.kind = words[i];
    const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                        words.end());
    if (f.kind == "card" && !rest.empty()) {
      f.last_four = rest[0];
      if (rest.size() > 1) f.detail = rest[1];
    } else if (f.kind == "check" && !rest.empty()) {
      f.last_four = rest.back();
      if (rest.size() > 1) f.detail = rest[0];
    }
  }
  return f;
}

}  // namespace

bool SameInstrument(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  const InstrumentForms x = ReadInstrument(a);
  const InstrumentForms y = ReadInstrument(b);
  // Two stored records are told apart by their ids: the last four digits the company file keeps
  // beside each are shared by many cards.
  if (!x.record.empty() && !y.record.empty()) return x.record == y.record;
  // A swiped card's digest ("card h:<hex>") is the same card only as the same digest: its
  // letters are not a last four, and the card's own last four are not in it.
  if (x.last_four.starts_with("h:") || y.last_four.starts_with("h:")) {
    return x.kind == y.kind && x.last_four == y.last_four;
  }
  // The same card or account in any form: its kind and last four digits, and its expiry or
  // routing number where both sides know it.
  return !x.kind.empty() && x.kind == y.kind && !x.last_four.empty() &&
         x.last_four == y.last_four &&
         (x.detail.empty() || y.detail.empty() || x.detail == y.detail);
}

std::string_view StateName(ChargeState state) {
  for (const auto& [s, name] : kStateNames) {
    if (s == state) return name;
  }
  return "intent";
}

std::optional<ChargeState> StateFromName(std::string_view name) {
  for (const auto& [s, n] : kStateNames) {
    if (n == name) return s;
  }
  return std::nullopt;
}

bool IsOpen(ChargeState state) {
  return state == ChargeState::kIntent || state == ChargeState::kUnknown ||
         state == ChargeState::kApproved || state == ChargeState::kNotPosted ||
         state == ChargeState::kPosting;
}

bool PaysVendor(const ChargeEntry& e) {
  return e.path == kPathVendor || e.path == kPathVendorBatch || e.pays.starts_with("bill");
}

bool PaysOpenItems(const ChargeEntry& e) {
  // Everything but a sales receipt, which the payment itself records.
  return !e.pays.ends_with("sales receipt") && !e.pays.starts_with("sales receipt");
}

std::string BillPaid(const ChargeEntry& e) {
  constexpr std::string_view kBill = "bill ";
  return e.pays.starts_with(kBill) ? e.pays.substr(kBill.size()) : std::string();
}

std::string LateOutcomeText(std::int64_t id, std::string_view state,
                            const std::string& trans_id) {
  return "the charge ledger's line " + std::to_string(id) +
         " was closed as not charged while its request was still on its way, and its outcome "
         "came afterwards: " + std::string(state) +
         (trans_id.empty() ? std::string() : " (Transaction ID: " + trans_id + ")") +
         ".  The payer may have been charged twice: check the gateway's transaction list.";
}

std::string PostingTakenText(const std::string& trans_id) {
  return "The payment was approved by the gateway (Transaction ID: " + trans_id +
         "), and another program (a reconciliation) is recording it in the company file: it is "
         "not recorded here a second time.";
}

namespace {
constexpr std::string_view kNothingCharged = "; nothing was charged";
}  // namespace

LedgerError::LedgerError(const std::string& what)
    : kj::AppError(kNumber, "ChargeLedger",
                   "the charge ledger could not be used (" + what + ")" +
                       std::string(kNothingCharged)) {}

std::string LedgerFailureCause(std::string description) {
  if (description.ends_with(kNothingCharged)) {
    description.erase(description.size() - kNothingCharged.size());
  }
  return description;
}

std::string LedgerStamp() {
  const LogDateTime t = LogNow();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

}  // namespace kj::ledger
