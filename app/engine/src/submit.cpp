#include "app/engine/submit.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

#include "app/engine/books_guard.h"
#include "app/engine/lookup_lists.h"
#include "app/engine/payer_doubts.h"
#include "app/engine/postings.h"
#include "app/ledger/charge_guard.h"
#include "app/shell/app_error.h"
#include "app/shell/gateway_profile.h"
#include "platform/sdk/error.h"

namespace kj::engine {
namespace {

constexpr char kCrLf[] = "\r\n";

}  // namespace

void ReportFailure(GatewayEnvironment& env, const PaymentTexts& texts, const std::string& company,
                   const std::string& procedure, const std::string& prefix,
                   const std::exception_ptr& failure) {
  const AppError e = AppErrorFrom(failure);
  env.ReportError(std::string(texts.object) + " - Encountered error on " + procedure + ": " +
                      prefix + e.description(),
                  company, e.number(), e.source());
}

bool IsStall(const std::exception_ptr& failure) {
  return AppErrorFrom(failure).kind() == kj::base::StatusKind::kTimedOut;
}

namespace {

// An order id that every list of the gateway gives back unchanged.
bool ListsUnchanged(const std::string& order_id) { return OrderIdListedUnchanged(order_id); }

// Whether the gateway's transaction list shows a check's account (masked to its last four). The
// TransactionAPI list shows a card's masked number and never a bank account: a check sale is
// found there only by the order id it was sent with.
bool ListsBankAccounts(kj::GatewayKind kind) { return !kj::GatewayProfileOf(kind).transaction_api; }

// What a swipe's tracks show of the card: the last four digits of its number and its expiry
// (MMYY; empty when the track masks it). Read from track 1 ("%B<number>^<name>^<YYMM>...") or
// track 2 (";<number>=<YYMM>..."), an encrypting reader's readable tracks leading its text.
struct SwipeShown {
  std::string last_four, expiry;
  // The whole number, when a plain reader's track gives it (an encrypting reader's readable
  // track masks it): for its digest, never kept.
  std::string number;
};

SwipeShown ShownBySwipe(const SwipedCard& swipe) {
  const auto from = [](std::string_view track, std::string_view start, char after_number,
                       bool name_between) -> std::optional<SwipeShown> {
    const std::size_t at = track.find(start);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t begin = at + start.size();
    const std::size_t end = track.find(after_number, begin);
    if (end == std::string_view::npos || end - begin < 12 || end - begin > 19) return std::nullopt;
    const std::string_view number = track.substr(begin, end - begin);
    if (number.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    SwipeShown shown{std::string(number.substr(number.size() - 4)), {}, std::string(number)};
    std::size_t date = end + 1;
    if (name_between) {
      const std::size_t name_end = track.find('^', date);
      if (name_end == std::string_view::npos) return shown;
      date = name_end + 1;
    }
    const std::string_view yymm = track.substr(date, 4);
    if (yymm.size() == 4 && yymm.find_first_not_of("0123456789") == std::string_view::npos &&
        yymm != "0000") {
      shown.expiry = std::string(yymm.substr(2, 2)) + std::string(yymm.substr(0, 2));
    }
    return shown;
  };
  const std::string_view encrypted = swipe.encrypted;
  for (const std::string_view track :
       {encrypted, std::string_view(swipe.tracks[0]), std::string_view(swipe.tracks[1])}) {
    std::optional<SwipeShown> shown = from(track, "%B", '^', true);
    if (!shown) shown = from(track, ";", '=', false);
    if (!shown) continue;
    if (!encrypted.empty()) shown->number.clear();
    return *shown;
  }
  return {};
}

}  // namespace

ledger::ChargeIntent ChargeIntentFor(const PaymentEntries& e, const std::string& payer,
                                     const std::string& pays, std::string_view path,
                                     kj::GatewayKind kind, ledger::ChargeLedger* book) {
  ledger::ChargeIntent intent;
  intent.payer = payer;
  intent.cents = e.amount_cents;
  intent.pays = pays;
  intent.path = std::string(path);
  intent.order_id = e.order_id.value_or("");
  if (e.ChargesStoredRecord() && !kj::GatewayProfileOf(kind).history_names_stored_records &&
      ListsUnchanged(e.order_id.value_or(""))) {
    intent.match_element = "order_id";
    intent.match_value = *e.order_id;
  } else if (e.ChargesStoredRecord()) {
    intent.match_element = "customerid";
    intent.match_value = e.stored.id;
  } else if (e.IsCheck() && !ListsBankAccounts(kind) && ListsUnchanged(e.order_id.value_or(""))) {
    intent.match_element = "order_id";
    intent.match_value = *e.order_id;
  } else if (e.IsCheck()) {
    intent.match_element = "check_account";
    intent.match_value = e.LastFour();
  } else if (!e.card.number.empty()) {
    intent.match_element = "cc_number";
    intent.match_value = e.LastFour();
  }
  // The instrument by what may be kept of it: the record's id, a card's last four digits and
  // expiry, an account's routing number and last four. A stored record carries its card or
  // account as the company file knows it (the customer's card, else the last four kept beside
  // the record's id), so that it and the same card typed hold each other.
  if (e.ChargesStoredRecord()) {
    intent.instrument = "record " + e.stored.id;
    if (e.IsCheck() && !e.bank.account_number.empty()) {
      intent.instrument += " check " + e.bank.routing_number + " " + e.LastFour();
    } else if (!e.IsCheck() && !e.card.number.empty()) {
      intent.instrument += " card " + e.LastFour() + " " + e.card.exp_date;
    } else if (!e.stored.last_four.empty()) {
      intent.instrument += (e.IsCheck() ? " check " : " card ") + e.stored.last_four;
    }
    while (intent.instrument.ends_with(' ')) intent.instrument.pop_back();
  } else if (e.IsCheck() && !e.bank.account_number.empty()) {
    intent.instrument = "check " + e.bank.routing_number + " " + e.LastFour();
  } else if (!e.card.number.empty()) {
    intent.instrument = "card " + e.LastFour() + " " + e.card.exp_date;
  } else if (e.swipe) {
    // A swiped card by what its read gives: the number's keyed digest when a plain reader's
    // track carries the number, else (an encrypting reader's readable track masks the middle)
    // the last four digits and the expiry.
    SwipeShown shown = ShownBySwipe(*e.swipe);
    if (!shown.number.empty()) {
      intent.instrument =
          (book != nullptr ? *book : ledger::ChargeLedger::Program()).SwipedCardInstrument(shown.number);
      std::fill(shown.number.begin(), shown.number.end(), '\0');
    } else if (!shown.last_four.empty()) {
      const std::string expiry = e.card.exp_date.empty() ? shown.expiry : e.card.exp_date;
      intent.instrument = "card " + shown.last_four + (expiry.empty() ? "" : " " + expiry);
    }
    // What the gateway's list can find the sale by. It lists a plain read's card (masked to its
    // last four) but not an encrypting reader's: it never learns that number in the clear. Such a
    // sale is found by the document it was sent for (the order id, given back unchanged), or not
    // at all: a line the list cannot show is never closed by the list's silence.
    if (!e.swipe->encrypted.empty()) {
      if (ListsUnchanged(e.order_id.value_or(""))) {
        intent.match_element = "order_id";
        intent.match_value = *e.order_id;
      }
    } else if (!shown.last_four.empty()) {
      intent.match_element = "cc_number";
      intent.match_value = shown.last_four;
    }
  }
  return intent;
}

void WriteOutcomeAudit(GatewayEnvironment& env, const std::string& company,
                       const OutcomeAudit& audit, TransactionOutcome outcome,
                       const std::string& approved, const std::string& unknown_reason) {
  const std::string user = env.LookupGatewayUsername(company);
  const std::string event(audit.event);
  const std::string origin(audit.origin);
  switch (outcome) {
    case TransactionOutcome::kApproved:
      env.WriteAuditLog(company, user, event, "SUCCESS", origin, approved);
      return;
    case TransactionOutcome::kDeclined:
      env.WriteAuditLog(company, user, event, "FAILURE", origin, std::string(audit.declined));
      return;
    case TransactionOutcome::kUnknown:
      env.WriteAuditLog(company, user, event, "UNKNOWN", origin,
                        "Outcome Unknown: " + unknown_reason);
      return;
  }
}

std::string StalledPostingText(const std::string& trans_id, std::string_view payer_noun) {
  return "The payment was approved by the gateway (Transaction ID: " + trans_id +
         ") but Tessaro did not answer, so it was not recorded there.  Record it in Tessaro by "
         "hand; this " + std::string(payer_noun) + " is not charged again until it is.";
}

std::string ResultLines(const GatewayReply& r, const GatewayProfile& kind) {
  std::string t;
  t += "STATUS_CODE: " + r.status_code + kCrLf;
  t += "STATUS_MSG: " + r.status_msg + kCrLf;
  t += "TRANS_ID: " + r.trans_id + kCrLf;
  t += "AUTH_CODE: " + r.auth_code + kCrLf;
  t += "AVS_CODE: " + r.avs_code + kCrLf;
  t += "AVS_MSG: " + r.avs_msg + kCrLf;
  t += "CVV2_CODE: " + r.cvv2_code + kCrLf;
  t += "CVV2_MSG: " + r.cvv2_msg + kCrLf;
  t += "INVOICE#: " + r.order_id + kCrLf;
  t += std::string(kind.reply_record_id) + ": " + r.vault_id + kCrLf;
  return t;
}

namespace {

// The company file's checks of a customer's sale before anything is sent; false (said in one box,
// or answered No) when nothing may be sent.
bool CheckTarget(const PaymentContext& ctx, PaymentSteps& steps, PaymentWindow& window,
                 const std::string& title) {
  const std::optional<SaleTarget> target = steps.Target();
  if (!target || target->customer.empty()) return true;
  const std::string& customer = target->customer;
  try {
    const auto not_held = [&](std::string_view what, const std::string& number) {
      window.ShowMessage("Nothing was charged: '" + customer + "' holds no " + std::string(what) +
                             " numbered " + number + " in the company file.  Choose one of the " +
                             "customer's own.",
                         title);
      return false;
    };
    switch (target->method) {
      case ApplyMethod::kSpecificInvoice:
        if (!target->invoice.empty() && !InvoiceBalance(customer, target->invoice)) {
          return not_held("invoice", target->invoice);
        }
        break;
      case ApplyMethod::kExistingReceipt:
        if (!target->sales_receipt.empty() &&
            !SalesReceiptTotal(customer, target->sales_receipt)) {
          return not_held("sales receipt", target->sales_receipt);
        }
        return true;
      case ApplyMethod::kNewSalesReceipt:
        return true;
      case ApplyMethod::kOpenInvoices:
        break;
    }
    // Charged for invoices: the customer's money in doubt is asked about with the ledger's
    // (CommitIntent, AskMoneyInDoubt).
    return true;
  } catch (...) {
    // The company file cannot be asked: nothing is sent on a guess.
    ReportFailure(ctx.gateway, ctx.texts, ctx.company, std::string(ctx.texts.procedure), "",
                  std::current_exception());
    return false;
  }
}

// A sale the person chose to charge again beside one in doubt is a sale of its own: it gets a
// reference of its own, so that the gateway's list tells the two apart and its duplicate test
// lets the person's repeat through. The request and the intent carry the new order id.
void RenewReference(PaymentSteps& steps, std::string& fragment, ledger::ChargeIntent& intent) {
  SaleReference* reference = steps.Reference();
  if (reference == nullptr || intent.order_id.empty()) return;
  const std::string element = "<OrderID>" + intent.order_id + "</OrderID>";
  const std::size_t at = fragment.find(element);
  if (at == std::string::npos) return;
  const std::optional<std::string> renewed = reference->Renew();
  if (!renewed) return;
  fragment.replace(at, element.size(), "<OrderID>" + *renewed + "</OrderID>");
  steps.SetOrderId(*renewed);
  if (intent.match_element == "order_id" && intent.match_value == intent.order_id) {
    intent.match_value = *renewed;
  }
  intent.order_id = *renewed;
}

// Resolves the payer's open charges and commits the intent; false (said in one box) when
// nothing may be sent.
bool CommitIntent(const PaymentContext& ctx, PaymentSteps& steps, PaymentWindow& window,
                  const std::string& title, std::string& fragment, SubmitOutcome& out) {
  try {
    // A swipe's digest needs the ledger's key: it fails closed as the ledger does.
    ledger::ChargeIntent intent = steps.Intent();
    intent.company = ctx.company;
    ledger::ChargeLedger& book = ctx.ledger;
    // The company file is asked for an approved charge's posting before the person is told to
    // record it or asked to charge again. A Yes makes this a sale of its own (below).
    bool charge_again = false;
    ledger::GuardServices services =
        GuardWithBooks(ctx.gateway, [&](const std::string& text) {
          const bool yes = window.Confirm(text, title);
          charge_again = charge_again || yes;
          return yes;
        });
    // What the gateway's list showed where the ledger could not vouch for the past.
    services.tell = [&](const std::string& text) { window.ShowMessage(text, title); };
    // Company files that share the gateway account share the question before a repeat.
    try {
      intent.account = ctx.gateway.LookupGatewayUsername(ctx.company);
    } catch (...) {
      intent.account.clear();
    }
    HeldFor held;
    // A sale (not a vendor's payment) of the same payer, card or account and amount as one
    // approved a short while ago asks once before it is sent.
    const bool sale = intent.path != ledger::kPathVendor;
    DoubtQuestion question{ctx.company, intent.payer, intent.instrument, {}, steps.AmountText(),
                           !sale};
    if (const std::optional<SaleTarget> target = steps.Target();
        target && (target->method == ApplyMethod::kOpenInvoices ||
                   target->method == ApplyMethod::kSpecificInvoice)) {
      question.invoices_of = target->customer;
    }
    // What of the payer's money is in doubt, asked in one place for every path.
    const std::string resolve =
        std::string("Resolve that charge (check the gateway's transaction list and the company "
                    "file) before ") +
        (sale ? "charging '" : "paying '") + intent.payer + "' again.";
    if (AskMoneyInDoubt(book, services, question, &held)) {
      held = {{}, resolve, true};
      if (!sale || ledger::AskBeforeRepeat(book, services, intent, &held.why)) {
        if (charge_again) RenewReference(steps, fragment, intent);
        out.ledger_id = book.Begin(intent);
        if (out.ledger_id > 0) return true;
        held.why =
            "another charge for '" + intent.payer + "' or on its card or account is under way";
      }
    }
    out.held = true;
    window.ShowMessage(
        (sale ? "Nothing was charged: " : "Nothing was paid: ") + held.why + "." + kCrLf + kCrLf +
            held.what_to_do,
        title);
  } catch (...) {
    // The ledger cannot be read or written: fail closed.
    ReportFailure(ctx.gateway, ctx.texts, ctx.company, std::string(ctx.texts.procedure), "",
                  std::current_exception());
  }
  return false;
}

// An outcome that cannot be written after the request went out is reported: the charge stands
// at the gateway whatever the ledger says, and the reconciliation finds it there.
void RecordOutcome(const PaymentContext& ctx, std::int64_t id, ledger::ChargeState state,
                   const std::string& trans_id, const std::string& reason) {
  try {
    if (!ctx.ledger.Record(id, state, trans_id, reason)) {
      ReportFailure(ctx.gateway, ctx.texts, ctx.company, std::string(ctx.texts.procedure), "",
                    std::make_exception_ptr(AppError(
                        0, std::string(ctx.texts.object),
                        ledger::LateOutcomeText(id, ledger::StateName(state), trans_id))));
    }
  } catch (...) {
    ReportFailure(ctx.gateway, ctx.texts, ctx.company, std::string(ctx.texts.procedure),
                  trans_id.empty() ? "" : "Transaction ID: " + trans_id + ": ",
                  std::current_exception());
  }
}

// Takes the writing of the approved charge's postings for this window (the ledger decides
// between it and a reconciliation). A ledger that cannot be used is reported and the window
// posts: the money was moved, and a missing entry is what a reconciliation finds.
bool TakePosting(const PaymentContext& ctx, std::int64_t id, const std::string& trans_id) {
  try {
    return ctx.ledger.ClaimPosting(id, ledger::Claimant::kSender);
  } catch (...) {
    ReportFailure(ctx.gateway, ctx.texts, ctx.company, std::string(ctx.texts.procedure),
                  "Transaction ID: " + trans_id + ": ", std::current_exception());
    return true;
  }
}

}  // namespace

SubmitOutcome SubmitPayment(const PaymentContext& ctx, PaymentSteps& steps, PaymentWindow& window,
                            bool close_after) {
  SubmitOutcome out;
  GatewayEnvironment& env = ctx.gateway;
  const GatewayProfile& kind = GatewayProfileOf(env.GatewayKind());
  const std::string title = ctx.brand + " Transaction Results";
  std::string fragment = steps.Fragment();
  if (!CheckTarget(ctx, steps, window, title)) return out;
  if (!CommitIntent(ctx, steps, window, title, fragment, out)) return out;

  try {
    const a_PaymentFunctions::ProcessTransactionResult result = steps.Send(env, fragment);
    out.reply = result.reply;
    out.outcome = result.outcome;
    out.unknown_reason = result.unknown_reason;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (!a_PaymentFunctions::RequestMayHaveArrived(failure)) {
      // Refused before it could reach the gateway: nothing was charged; the window stays.
      RecordOutcome(ctx, out.ledger_id, ledger::ChargeState::kNotSent, "",
                    AppErrorFrom(failure).description());
      ReportFailure(env, ctx.texts, ctx.company, std::string(ctx.texts.procedure), "", failure);
      return out;
    }
    out.outcome = TransactionOutcome::kUnknown;
    out.unknown_reason = "no reply from the gateway (" + AppErrorFrom(failure).description() + ")";
  }
  out.sent = true;

  const std::string lines = ResultLines(out.reply, kind);
  const OutcomeAudit audit{ctx.texts.event, ctx.texts.origin};
  if (out.outcome == TransactionOutcome::kUnknown) {
    // Not a decline: the charge may stand at the gateway. Keep the attempt where it can be
    // found and checked; the ledger holds the payer until it is resolved.
    RecordOutcome(ctx, out.ledger_id, ledger::ChargeState::kUnknown, out.reply.trans_id,
                  out.unknown_reason);
    ctx.side.WriteTransactionToSQLite("", std::string(sidedb::kRefTypeOutcomeUnknown),
                                      out.reply.trans_id, ctx.company, "0", steps.AmountText());
    WriteOutcomeAudit(env, ctx.company, audit, out.outcome, "", out.unknown_reason);
    window.ShowMessage("The outcome of this transaction is unknown: " + out.unknown_reason +
                           ".  The card or account may have been charged.  Check the "
                           "gateway's transaction list before you try again." +
                           std::string(kCrLf) + kCrLf + lines,
                       title);
    return out;
  }
  // The gateway answered: the window's next sale is a new one (a retry of this one is only a
  // sale whose answer did not come).
  if (SaleReference* reference = steps.Reference()) reference->End();
  if (out.outcome == TransactionOutcome::kDeclined) {
    RecordOutcome(ctx, out.ledger_id, ledger::ChargeState::kDeclined, out.reply.trans_id,
                  out.reply.status_msg);
    WriteOutcomeAudit(env, ctx.company, audit, out.outcome, "");
    window.ShowMessage("The transaction was NOT successful.  Please review below for details." +
                           std::string(kCrLf) + kCrLf + lines,
                       title);
    return out;
  }

  // Approved: on record at once (the accounting application may stall or the program end before
  // the postings), then every step runs, whatever the one before did.
  RecordOutcome(ctx, out.ledger_id, ledger::ChargeState::kApproved, out.reply.trans_id, "");
  const std::int64_t row = ctx.side.RecordTransaction(
      "", std::string(steps.RefType()), out.reply.trans_id, ctx.company, "0", steps.AmountText());
  WriteOutcomeAudit(env, ctx.company, audit, out.outcome, "Transaction ID=" + out.reply.trans_id);
  try {
    window.Hide();
    window.ShowMessage("The transaction was successful.  Details are shown below." +
                           std::string(kCrLf) + kCrLf + lines,
                       title);
  } catch (...) {
    ReportFailure(env, ctx.texts, ctx.company, std::string(ctx.texts.procedure), "",
                  std::current_exception());
  }
  // The window finishes (clears or closes); a failure of its own is reported.
  const auto finish = [&](bool close) {
    try {
      window.Finish(close);
    } catch (...) {
      ReportFailure(env, ctx.texts, ctx.company, std::string(ctx.texts.procedure), "",
                    std::current_exception());
    }
  };
  if (!TakePosting(ctx, out.ledger_id, out.reply.trans_id)) {
    // Another program (a reconciliation) took this charge's posting: it writes the entry.
    window.ShowMessage(ledger::PostingTakenText(out.reply.trans_id), title);
    finish(close_after);
    return out;
  }
  {
    PostingsWatch watch;
    out.posting_ref = steps.RecordApproval(out.reply, out);
    if (watch.stalled()) ctx.postings_stalled = true;
  }
  ctx.side.CompleteTransaction(row, out.posting_ref, ctx.company);
  if (ctx.postings_stalled) {
    // The application stopped answering: one box, and the window closes (clearing it for the
    // next payment would ask the stalled application for its lists again).
    RecordOutcome(ctx, out.ledger_id, ledger::ChargeState::kNotPosted, "",
                  "the accounting application did not answer");
    window.ShowMessage(StalledPostingText(out.reply.trans_id, "customer"), title);
    finish(/*close=*/true);
    return out;
  }
  if (!steps.PostingMade(out.posting_ref)) {
    RecordOutcome(ctx, out.ledger_id, ledger::ChargeState::kNotPosted, "",
                  "the payment was not recorded in the company file");
  } else {
    try {
      ctx.ledger.Posted(out.ledger_id, out.posting_ref);
    } catch (...) {
      ReportFailure(env, ctx.texts, ctx.company, std::string(ctx.texts.procedure),
                    "Transaction ID: " + out.reply.trans_id + ": ", std::current_exception());
    }
  }
  finish(close_after);
  return out;
}

}  // namespace kj::engine
