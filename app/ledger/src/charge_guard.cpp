#include "app/ledger/charge_guard.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "app/payments/regional.h"
#include "app/gateway_list/list_reply.h"
#include "app/shell/app_error.h"
#include "app/ledger/charge_ledger.h"
#include "app/ledger/past_list.h"
#include "guard_list.h"

namespace kj::ledger {
namespace {

namespace reply = kj::gateway_list;
constexpr char kCrLf[] = "\r\n";

// Whether a listed value names the payer: exactly, or for a masked number by its last four.
bool Matches(std::string_view listed, std::string_view wanted) {
  if (listed.empty() || wanted.empty()) return false;
  if (listed == wanted) return true;
  const bool masked = listed.find_first_of("*xX") != std::string_view::npos;
  if (!masked || listed.size() < 4 || wanted.size() < 4) return false;
  return listed.substr(listed.size() - 4) == wanted.substr(wanted.size() - 4);
}

std::string Value(std::string_view text, std::string_view name) {
  bool unterminated = false;
  return reply::Element(text, name, unterminated);
}

// The element of a TransactionAPI list that holds what the query endpoint calls `name`.
std::string_view QvzName(std::string_view name) {
  if (name == "cc_number") return "ccnumber";
  if (name == "order_id") return "orderid";
  return {};  // the list has no stored-record id or account number
}

// " on <instrument>" as a person reads it ("on card 1111 1229", "on the swiped card
// h:<digest>"); empty when the line names none.
std::string OnInstrument(const std::string& instrument) {
  if (instrument.empty()) return {};
  if (instrument.starts_with("card h:")) return " on the swiped card " + instrument.substr(5);
  return " on " + instrument;
}

// "A charge of 64.00 for 'Payer' on <instrument> (path, date time)"; `earlier`: "an earlier
// charge ...", as the reason a payer is held is told.
std::string Describe(const ChargeEntry& e, bool earlier = false) {
  const std::string on = OnInstrument(e.instrument);
  return (earlier ? "an earlier charge of " : "A charge of ") + AmountText(e.cents) + " for '" + e.payer + "'" + on + " (" + e.path + ", " +
         e.time.substr(0, 4) + "-" + e.time.substr(4, 2) + "-" + e.time.substr(6, 2) + " " +
         e.time.substr(8, 2) + ":" + e.time.substr(10, 2) + ")";
}

// " from the company file 'X'" when the charge was made from another company file than the one
// at hand: what it names is recorded there, not here.
std::string FromOtherFile(const ChargeEntry& e, const std::string& company) {
  return e.company == company || e.company.empty()
             ? std::string()
             : " from the company file '" + e.company + "'";
}

// "Acme Tools' charge of 151.00 at 10:02" (the day too when it was not today), naming its
// company file when it is another than `company`.
std::string ChargeInDoubt(const ChargeEntry& e, const std::string& company) {
  const std::string owner =
      e.payer.ends_with('s') || e.payer.ends_with('S') ? e.payer + "'" : e.payer + "'s";
  std::string when;
  if (e.time.size() >= 12) {
    when = " at " + e.time.substr(8, 2) + ":" + e.time.substr(10, 2);
    if (e.time.substr(0, 8) != LedgerStamp().substr(0, 8)) {
      when = " on " + e.time.substr(0, 4) + "-" + e.time.substr(4, 2) + "-" + e.time.substr(6, 2) +
             when;
    }
  }
  // A sale found in the gateway's list was not charged from here: its line's time is when it
  // was found.
  if (e.path == kPathFoundInList) {
    return owner + " sale of " + AmountText(e.cents) + OnInstrument(e.instrument) +
           FromOtherFile(e, company);
  }
  return owner + " charge of " + AmountText(e.cents) + when +
         OnInstrument(e.instrument) + FromOtherFile(e, company);
}

// "Charge Corner Cafe anyway?", or "Charge Acme Tools again anyway?" when the charge in doubt is
// the payer's own.
std::string ChargeAnyway(const ChargeEntry& e, const std::string& company,
                         const std::string& payer) {
  const bool own = e.payer == payer && e.company == company;
  return "Charge " + payer + (own ? " again" : "") + " anyway?";
}

}  // namespace

std::string AmountText(std::int64_t cents) { return kj::regional::Number2(cents); }

std::string WhatToRecord(const ChargeEntry& e, const std::string& company) {
  std::string text = WhatToRecord(e);
  if (!FromOtherFile(e, company).empty()) {
    text += " '" + e.company + "', where it was charged (not in this one)";
  }
  return text;
}

std::string WhatToRecord(const ChargeEntry& e) {
  const std::string ref = "G" + e.trans_id;
  const std::string amount = AmountText(e.cents);
  if (PaysVendor(e)) {
    const std::string bill = BillPaid(e);
    return "record the bill payment " + ref + " of " + amount + " to '" + e.payer + "'" +
           (bill.empty() ? std::string() : " for bill " + bill) +
           " in the company file";
  }
  if (PaysOpenItems(e)) {
    return "record the received payment " + ref + " of " + amount + " from '" + e.payer +
           "' in the company file";
  }
  return "record the sale " + ref + " of " + amount + " for '" + e.payer +
         "' in the company file";
}

std::string ReplaceJournalEntry(const ChargeEntry& e, const std::string& company) {
  const std::string ref = "G" + e.trans_id;
  const std::string in_file =
      FromOtherFile(e, company).empty() ? std::string(" in the company file")
                                        : " in the company file '" + e.company + "'";
  std::string what;
  if (PaysVendor(e)) {
    const std::string bill = BillPaid(e);
    what = "pay " + (bill.empty() ? std::string("the bill") : "bill " + bill) + " of '" +
           e.payer + "' with " + AmountText(e.cents);
  } else {
    what = "receive the payment of " + AmountText(e.cents) + " from '" + e.payer + "'" +
           (e.pays.starts_with("invoice ") ? " for " + e.pays : std::string());
  }
  return "delete the journal entry " + ref + in_file + " and " + what + " under the reference " +
         ref + " in its place";
}

bool IsActionOf(const ChargeEntry& entry, const ListedAction& a) {
  return !a.trans_id.empty() && (a.type == "sale" || a.type == "credit") && a.success == "1" &&
         Matches(a.payer_value, entry.match_value) && kj::regional::GatewayCentsUnsigned(a.amount) == entry.cents;
}

namespace {

// Why the list cannot answer for `entry`. A card line with nothing to match is a sale read by an
// encrypting reader: the gateway never sees that card's number in the clear and lists none.
std::string CannotTell(const ChargeEntry& entry) {
  if (entry.match_element.empty() && entry.instrument.starts_with("card ") &&
      !entry.instrument.starts_with("card h:")) {
    return "the gateway's transaction list does not show the card of a sale read by an "
           "encrypting card reader, so it cannot tell whether this charge went through; it stays "
           "held until a reconciliation finds it or a person resolves it";
  }
  return "the gateway's transaction list cannot tell this payer's charges";
}

// Whether the gateway's lists give `order_id` back as it was sent (letters, digits, hyphens, at
// most 40): only such an order id can tell a listed sale.
bool ListedAsSent(std::string_view order_id) {
  return !order_id.empty() && order_id.size() <= 40 &&
         order_id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                    "abcdefghijklmnopqrstuvwxyz-") == std::string_view::npos;
}

}  // namespace

bool OrderIdAllows(const ChargeEntry& entry, std::string_view listed_order_id) {
  return !ListedAsSent(entry.order_id) || listed_order_id == entry.order_id;
}

ChargeQuery FindChargeInList(std::string_view list, bool qvz_list, const ChargeEntry& entry,
                             const std::set<std::string>& known) {
  ChargeQuery q;
  const std::string element =
      qvz_list ? std::string(QvzName(entry.match_element)) : entry.match_element;
  if (element.empty() || entry.match_value.empty()) {
    q.why = CannotTell(entry);
    return q;
  }
  q.answer = GatewayAnswer::kNotCharged;
  reply::ForEachBefore(list, reply::kTransactionEnd, [&](std::string_view t) {
    if (q.answer == GatewayAnswer::kCharged) return;
    const std::string id = Value(t, qvz_list ? "id" : "transaction_id");
    if (id.empty() || known.contains(id)) return;
    if (!OrderIdAllows(entry, Value(t, qvz_list ? "orderid" : "order_id"))) return;
    const std::string payer = Value(t, element);
    auto charged = [&](std::string_view piece, std::string_view type_name,
                       std::string_view ok_name) {
      return IsActionOf(entry, {id, Value(piece, type_name), Value(piece, ok_name),
                                Value(piece, "amount"), payer});
    };
    bool found = false;
    if (qvz_list) {
      found = charged(t, "transactiontype", "responsestatuscode");
    } else {
      reply::ForEachAfter(t, reply::kActionStart, [&](std::string_view action) {
        found = found || charged(action, "action_type", "success");
      });
    }
    if (found) {
      q.answer = GatewayAnswer::kCharged;
      q.trans_id = id;
    }
  });
  return q;
}

ChargeQuery QueryCharge(const GuardServices& services, const ChargeEntry& entry,
                        const std::set<std::string>& known) {
  ChargeQuery q;
  if (entry.match_element.empty() || entry.match_value.empty()) {
    q.why = CannotTell(entry);
    return q;
  }
  const std::optional<FetchedList> list =
      detail::FetchList(services, entry.company, detail::ListDayBefore(entry.time));
  if (!list) {
    q.why = "the gateway's transaction list could not be read";
    return q;
  }
  return FindChargeInList(list->text, list->qvz, entry, known);
}

bool ClearPayer(ChargeLedger& ledger, const GuardServices& services, const std::string& company,
                const std::string& payer, std::string* why_held, const std::string& instrument) {
  // What the ledger cannot vouch for is read from the gateway's list first: a sale found there
  // becomes a line below.
  if (const std::string found = VouchForThePast(ledger, services, company);
      !found.empty() && services.tell) {
    services.tell(found);
  }
  for (ChargeEntry e : ledger.OpenChargesOf(company, payer, instrument)) {
    if (e.state == ChargeState::kIntent || e.state == ChargeState::kUnknown) {
      const ChargeQuery q = QueryCharge(services, e, ledger.KnownTransactionIds(e.company));
      // A request that may still reach the gateway: the list's silence proves nothing yet, and
      // nobody may charge the payer again, whatever they would answer.
      if (q.answer != GatewayAnswer::kCharged &&
          ledger.MayStillLand(e, services.in_flight_window)) {
        if (why_held != nullptr) {
          *why_held = Describe(e, true) + FromOtherFile(e, company) +
                      " may still be on its way to the gateway (" +
                      (e.state == ChargeState::kIntent ? "sent and not answered yet"
                                                       : "its answer did not come") +
                      "); it is resolved once it can no longer land";
        }
        return false;
      }
      if (q.answer == GatewayAnswer::kNotCharged) {
        ledger.Record(e.id, ChargeState::kNotCharged, "",
                      "not in the gateway's transaction list");
        continue;
      }
      if (q.answer == GatewayAnswer::kCharged) {
        ledger.Record(e.id, ChargeState::kNotPosted, q.trans_id,
                      "found in the gateway's transaction list");
        e.state = ChargeState::kNotPosted;
        e.trans_id = q.trans_id;
      } else {
        const std::string text = ChargeInDoubt(e, company) +
                                 " has no answer yet: its outcome is unknown, it may have "
                                 "gone through, and " + q.why +
                                 ".  Check the gateway's transaction list first." + kCrLf +
                                 kCrLf + ChargeAnyway(e, company, payer);
        if (services.ask && services.ask(text)) {
          ledger.Record(e.id, ChargeState::kReleased, "", "charged again by the user's word");
          continue;
        }
        if (why_held != nullptr) {
          *why_held = Describe(e, true) + FromOtherFile(e, company) +
                      " has an unknown outcome (" + q.why + ")";
        }
        return false;
      }
    }
    // Approved at the gateway: cleared once the company file holds its posting.
    if (services.posted_in_books && !e.trans_id.empty() && services.posted_in_books(e)) {
      ledger.Posted(e.id, "found G" + e.trans_id);
      continue;
    }
    // Booked only as a journal entry, which pays none of what the charge was for: recording
    // the payment beside it would put the money in the books twice.
    bool journal = false;
    if (services.journal_in_books && !e.trans_id.empty() && PaysOpenItems(e)) {
      journal = services.journal_in_books(e);
    }
    if (journal) {
      const std::string booked =
          " went through (Transaction ID: " + e.trans_id + ") and is in the company file" +
          (FromOtherFile(e, company).empty() ? std::string() : " '" + e.company + "'") +
          " only as the journal entry G" + e.trans_id + ", which pays nothing it was charged for";
      if (services.ask && services.ask(ChargeInDoubt(e, company) + booked + "; " +
                                       ReplaceJournalEntry(e, company) + "." + kCrLf + kCrLf +
                                       ChargeAnyway(e, company, payer))) {
        ledger.Record(e.id, ChargeState::kReleased, "", "charged again by the user's word");
        continue;
      }
      if (why_held != nullptr) {
        *why_held = Describe(e, true) + FromOtherFile(e, company) + booked + "; " +
                    ReplaceJournalEntry(e, company);
      }
      return false;
    }
    const bool listed = e.path == kPathFoundInList;
    // A payment the person recorded by hand for the payer and amount since: it may be this sale,
    // and the box names it, so that it is not recorded a second time.
    std::string by_hand;
    if (services.recorded_by_hand && !e.trans_id.empty()) {
      if (const std::optional<std::string> hand = services.recorded_by_hand(e)) {
        by_hand = "; the company file holds a " +
                  std::string(PaysVendor(e) ? "bill payment" : "payment") + " of " +
                  AmountText(e.cents) + (PaysVendor(e) ? " to '" : " from '") + e.payer +
                  "' recorded by hand since (reference " + *hand +
                  "), which may be this sale: if it is, change that payment's reference to G" +
                  e.trans_id;
      }
    }
    const std::string text =
        ChargeInDoubt(e, company) +
        (listed ? " was found in the gateway's transaction list (Transaction ID: " +
                      e.trans_id + ")"
                : " was approved by the gateway (Transaction ID: " + e.trans_id + ")") +
        " and is not recorded in the company file" +
        (FromOtherFile(e, company).empty() ? std::string() : " '" + e.company + "'") + " yet" +
        by_hand + "." + kCrLf + kCrLf + ChargeAnyway(e, company, payer);
    if (services.ask && services.ask(text)) {
      ledger.Record(e.id, ChargeState::kReleased, "", "charged again by the user's word");
      continue;
    }
    if (why_held != nullptr) {
      *why_held = Describe(e, true) + FromOtherFile(e, company) +
                  " went through (Transaction ID: " + e.trans_id +
                  ") and is not yet recorded in the company file" + by_hand +
                  (by_hand.empty() ? "; " : ", else ") + WhatToRecord(e, company) +
                  " (a reconciliation records it when it can)";
    }
    return false;
  }
  return true;
}

bool AskBeforeRepeat(ChargeLedger& ledger, const GuardServices& services,
                     const ChargeIntent& intent, std::string* why_held,
                     std::chrono::seconds window) {
  const std::optional<ChargeEntry> e =
      ledger.RecentApproval(intent.company, intent.payer, intent.instrument, intent.cents, window,
                            intent.account);
  if (!e) return true;
  // Where the sale stands, so that No is the plain answer for a sale already in the books, and
  // what records it where it is not yet.
  std::string stands;
  if (e->state == ChargeState::kPosted) {
    stands = " and is recorded in the company file" +
             (FromOtherFile(*e, intent.company).empty() ? std::string() : " '" + e->company + "'") +
             " (G" + e->trans_id + ")";
  } else if (e->state == ChargeState::kNotPosted) {
    stands = " and is not recorded in the company file yet (" +
             WhatToRecord(*e, intent.company) + "; a reconciliation records it when it can)";
  }
  const std::string charge = ChargeInDoubt(*e, intent.company) +
                             " was approved by the gateway (Transaction ID: " + e->trans_id + ")" +
                             stands;
  if (services.ask &&
      services.ask(charge + ".  The same payer, card or account and amount again may be the " +
                   "same sale a second time." + kCrLf + kCrLf + "Charge " + intent.payer + " " +
                   AmountText(intent.cents) + " again?")) {
    return true;
  }
  if (why_held != nullptr) {
    *why_held = charge + "; the same sale was not sent again";
  }
  return false;
}

std::set<std::string> HeldPayers(ChargeLedger& ledger, const GuardServices& services,
                                 const std::string& company) {
  GuardServices quiet = services;
  quiet.ask = nullptr;
  VouchForThePast(ledger, quiet, company);
  std::set<std::string> payers;
  for (const ChargeEntry& e : ledger.OpenCharges(company)) payers.insert(e.payer);
  std::set<std::string> held;
  for (const std::string& p : payers) {
    if (!ClearPayer(ledger, quiet, company, p, nullptr)) held.insert(p);
  }
  return held;
}

}  // namespace kj::ledger
