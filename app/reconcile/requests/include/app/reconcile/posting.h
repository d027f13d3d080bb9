// The posting steps of a reconciliation run, after the gateway's transactions are imported into
// gatewaydata: sales (every sale, offline sale, capture, refund and credit becomes one balanced
// journal entry in the accounting application), voids and returns (what the program recorded
// for a voided or returned transaction is undone there), and settlements (each settled
// processor batch, or each settle date without one, becomes one deposit into the chosen bank
// account).
//
// What reaches the side database follows what the application confirmed: an entry, deposit,
// void or delete that the application refuses is reported with its status message and leaves
// no transactions or syncdetaillog row and no flag. The record is kept among the held records
// (held_records.h), as is every record a failing step did not reach, and the next automatic run
// tries it again, whatever its start date. A posted action (transaction id, action type, amount
// and date) is remembered in the side database's postedactions table and never posted twice
// for the company; before a sale is posted the company file is asked for a transaction whose
// reference number is "G" and its id (an entry or payment recorded before, whose side-database
// row is missing), and such a record is recorded, not posted. A record of amount 0.00 has
// nothing to post: it is marked done with a message line.
//
// The charge ledger (app/ledger) learns from the sales step what the gateway's list and the
// company file show: an open charge whose outcome is unknown (or that a program left at its
// intent) is charged-not-posted once the imported list holds a successful sale or credit of its
// amount for its payer since the day before it; and a charge whose transaction the step posts,
// or finds in the company file under "G<id>", is posted. A charge that pays open items (a
// balance, invoices, a bill) is posted as their payment, not as a journal entry: the received
// payment (auto-applied, or to the invoice it paid) or the bill payment "G<id>" of its payer,
// which is what the next batch looks for; a journal entry would leave the items open and the
// payer charged again. A journal entry found under "G<id>" does not close such a charge. The same
// holds for the sale of a line closed as not charged (its answer came late) or released by a
// person: while the invoice it paid is open, the sale is that invoice's payment. A ledger that
// cannot be used is reported once and the run goes on: its open charges keep their payers held.
//
// Each step opens its own side-database connection; the sales step keeps one application
// session for its loop, each settlement group one session. User-interface thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/reconcile/sync_messages.h"
#include "app/shell/gateway_profile.h"
#include "app/sidedb/side_database.h"

namespace a_KJFunctions {
class Session;
}
namespace platform::db {
class Database;
class RecordSet;
class Value;
}

namespace kj::ledger {
class ChargeLedger;
}

namespace kj::reconcile {

class HeldRecords;

// The accounts and choices of a run, as the reconciliation form holds them.
struct SalesAccounts {
  std::string revenue;  // credited by a sale, debited by a refund
  std::string asset;    // debited by a sale, credited by a refund
  bool link_customers = false;
};

// What the company file holds under the reference "G<id>": a posting of a payment window, or of
// an earlier run whose side-database row was never written.
struct GatewayRecord {
  std::string kind;     // as the message line names it ("journal entry", "received payment"...)
  std::string reftype;  // the transactions row's reference type
  std::string txn_id;
};
// Asks the journal entries, received payments, sales receipts and bill payments in one message
// set (on `s`, open; or on a session of its own for `company`). Nothing when none holds the
// reference; an AppError when the application refuses the look-up (the caller cannot tell).
std::optional<GatewayRecord> FindGatewayRecord(a_KJFunctions::Session& s, const std::string& id);
std::optional<GatewayRecord> FindGatewayRecord(const std::string& company, const std::string& id);
// "Already in the company file as <kind> G<id>, not posted again.  Transaction ID:<id>".
std::string AlreadyPostedLine(const GatewayRecord& found, const std::string& id);
// "Amount is 0.00, nothing to post.  Transaction ID:<id>": a record of no amount moves nothing,
// and the application refuses an entry that moves nothing; both posting paths leave it out.
std::string NothingToPostLine(const std::string& id);

// Our own record of what was posted (or had nothing to post), so that the same gateway action is
// never posted twice for the company, whichever run meets it. Kept apart from the six tables
// whose shape other programs read.
inline constexpr char kCreatePostedActions[] =
    "create table if not exists postedactions(id INTEGER PRIMARY KEY AUTOINCREMENT, transid,"
    "action,amount,date,refnum)";
static_assert(kCreatePostedActions == sidedb::LaterTableStatement("postedactions"));
// Over gatewaydata: the row's action is not among the posted ones (postedactions must exist).
// postedactions keeps the values as text; the import stores a transaction id as a number.
inline constexpr char kNotPostedYet[] =
    "not exists (select 1 from postedactions p where "
    "p.transid=cast(gatewaydata.transaction_id as text) and p.action=gatewaydata.action_type and "
    "p.amount=ifnull(cast(gatewaydata.amount as text),'') and "
    "p.date=cast(gatewaydata.date as text))";

// One record made in the company file for a gateway action: its reference type as the
// transactions row names it ("Journal", "ReceivePayment", "SalesReceipt", "CreditMemo",
// "Refund"...) and its TxnID.
struct PostedEntry {
  std::string reftype;
  std::string txn_id;
};

// What a posting did, recorded in one database transaction of `side` with the release of the
// held record of gatewaydata row `row_id`: the posted action (postedactions; its refnum the first
// entry's TxnID, empty when nothing had to be made), one transactions row per entry under the
// gateway id `transid`, and, with `detail`, one syncdetaillog row per entry. A stop at any point
// leaves either all of it or none, and the held record says the action is still to be done.
// Throws the database component's failures (nothing written then).
void RecordPosted(platform::db::Database& side, HeldRecords& held, std::int64_t row_id,
                  const std::string& transid, const std::string& action, const std::string& amount,
                  const std::string& date, const std::vector<PostedEntry>& entries,
                  std::int64_t batch_id, bool detail);

// Whether `failure` is the accounting application gone (no connection, a broken link, no
// application): every later request would fail the same way.
bool IsApplicationGone(const std::exception_ptr& failure);

// Ends a run whose accounting application went away: one report ("<object> - Encountered error
// on <procedure>: ...") naming how many gateway transactions (`held`) are held for the next run,
// and what to do, and the same on the message window.
void ReportApplicationLost(std::string_view object, std::string_view procedure,
                           const std::string& company, const std::string& description,
                           std::int64_t held, SyncMessages& messages);

// The posting date of a gateway date text in the kind's history form (its `history_dates`:
// "M/D/YYYY ..." for QVZ's transaction list, "YYYYMMDD..." for the query reply). Read from the
// digits alone, never through a locale; nullopt when they form no date.
std::optional<std::chrono::year_month_day> PostingDate(kj::GatewayKind kind,
                                                       std::string_view text);

// The start date ("MM/DD/YYYY") a manual run needs to list every record of `list` (the held or
// skipped records, held_records.h): the earliest posting date of its sales, in the kind's date
// form; empty when none has a date.
std::string GoBackDate(HeldRecords& list, kj::GatewayKind kind);

// The amount of a record in cents, as the gateway's amounts are read (regional::GatewayCents),
// without its sign: the direction comes from the action type. nullopt when it is no amount, and
// also when it is one that whole cents cannot hold exactly ("12.345"); `inexact` then tells the
// second case apart.
std::optional<std::int64_t> PostingAmountCents(std::string_view amount, bool* inexact = nullptr);

class Posting {
 public:
  // `ledger`: the charge ledger the run reads and resolves (the caller's; the program passes its
  // own).
  Posting(const sidedb::SideDatabase& side, SyncMessages& messages, std::string company,
          kj::GatewayKind kind, kj::ledger::ChargeLedger& ledger);

  // The brand whose sales receipts a reviewed record is posted as (default the program's).
  void UseBrand(std::string brand) { brand_ = std::move(brand); }

  // One journal entry per imported sale, offline sale, capture, refund and credit not posted
  // before; rows written per confirmed entry.
  void ProcessSales(std::int64_t batch_id, const SalesAccounts& accounts);

  // Undoes and flags every payment the import lists as voided or returned.
  void ProcessVoids(std::int64_t batch_id);

  // One deposit into `bank_account` per settled processor batch (ascending) and then per
  // settle date without a batch. An empty bank account sends nothing and says so.
  void ProcessSettlesOuter(std::int64_t batch_id, const std::string& bank_account);
  // The deposit of one group: `processor_batch_id` or `date`, the other empty.
  void ProcessSettles(std::int64_t batch_id, const std::string& bank_account,
                      const std::string& processor_batch_id, const std::string& date);

  // Holds every record the three steps are to post (held_records.h) before the first is posted:
  // a run killed or stopped midway leaves what it did not reach held for the next run.
  // `with_sales` false: the voids and settlements only (the manual run holds its reviewed sales
  // itself).
  void HoldWhatIsToPost(bool with_sales = true);

  // The accounting application went away (no connection, a broken link): the step that met it
  // ended without a report of its own, and the later steps send nothing. The failure's
  // description; empty while the application answers. The run reports it once
  // (ReportApplicationLost).
  const std::string& application_lost() const { return application_lost_; }
  // Whether `failure` is the accounting application gone; notes it as application_lost.
  bool NoteApplicationLost(const std::exception_ptr& failure);

  // Reads the ledger's open charges before records are posted by hand (the sales step reads them
  // itself): found charges are resolved, and those whose sender still runs are noted.
  void ReadLedger(platform::db::Database& side) { ResolveLedgerCharges(side); }
  // The message line when gateway transaction `id` is the charge of a program that still runs
  // and may yet record it: the record is then left for a later run. Nothing otherwise.
  std::optional<std::string> LeftToItsSender(const std::string& id) const;
  // A found sale the company file could not tell the payer of (several may be): the words that
  // say so and what to do; nothing for any other.
  std::optional<std::string> WhoseItIsUntold(const std::string& id) const;

 private:
  std::string Database() const;
  kj::ledger::ChargeLedger& Ledger() const;
  // Imported sales of a payer and amount whose charge the ledger closed already (not charged,
  // released, or posted under another transaction), from the day before the charge to the day
  // after: each is listed as possibly charged twice (ChargeLedger::NoteChargedTwice), with a
  // message line; it is posted as any sale.
  void FindChargedTwice(platform::db::Database& side);
  // The ledger's unknown charges that the imported list shows went through.
  void ResolveLedgerCharges(platform::db::Database& side);
  // Imported sales of lines closed as not charged or released whose items may still be owed: a
  // line that names an invoice (its balance is asked when the sale is posted), or one whose
  // payer no later charge of that amount paid. Each is posted as the line's payment.
  void FindClosedChargesSales(platform::db::Database& side);
  // The ledger's charges of gateway transaction `id` are posted as `reference`.
  void LedgerPosted(const std::string& id, const std::string& reference);
  void ReportLedgerFailure();
  // Undoes in the company file what the program recorded for gateway transaction `id`, as the
  // transactions table names it (a received payment deleted; a journal entry, sales receipt,
  // credit memo (its refund deleted first) or deposit voided), and marks the rows voided
  // (`action` "void") or returned, with the release of the held record of gatewaydata row
  // `row_id`, in one transaction. What the company file already undid (a void or delete made
  // just before a stop: AlreadyUndone for every record) is recorded without a request. A refusal
  // is reported (under VoidKJTransaction or DeleteKJRecord) and leaves the rows unmarked; a
  // failure of the link reaches the caller.
  void Undo(platform::db::Database& side, HeldRecords& held, std::int64_t row_id,
            const std::string& id, const std::string& action);
  // Whether the gatewaydata row at `rows` carries a person's review for posting.
  static bool IsReviewed(const platform::db::RecordSet& rows);
  // Posts the reviewed row at `rows` as its review says (reviewed_posting.h), to the accounts
  // kept with it (else the run's asset account and the company's A/R account), and records it;
  // a refusal keeps it held and is reported.
  void PostReviewed(platform::db::Database& side, HeldRecords& held,
                    const platform::db::RecordSet& rows, std::int64_t row_id, std::int64_t cents,
                    std::int64_t batch_id, const SalesAccounts& accounts);
  // The company file's record `txn_id` of the transactions row's reference type `reftype`:
  // whether it is already undone there (deleted, or voided: its memo begins "VOID:"), so that a
  // void or delete made just before a stop is recognised and not asked for again.
  bool AlreadyUndone(a_KJFunctions::Session& s, const std::string& reftype,
                     const std::string& txn_id);
  // A deposit of the settlement group `group_key` that a run asked for and may not have
  // recorded: its lines, noted before the request. The deposit holding them, if the company
  // file has it (not void); its TxnID.
  std::optional<std::string> FindNotedDeposit(a_KJFunctions::Session& s,
                                              platform::db::Database& side,
                                              const std::string& group_key);
  // The deposit of the settle records that `group` (with `group_key`) selects: a deposit a
  // stopped run asked for is recorded (FinishNotedDeposit); else the payments waiting for
  // deposit are matched (PlanDeposit) and, when any waits, asked for (AskDeposit).
  void Settle(a_KJFunctions::Session& s, platform::db::Database& side, HeldRecords& held,
              const std::string& group, const platform::db::Value& group_key,
              std::int64_t batch_id, const std::string& bank_account,
              const std::string& group_name);

  // The settlements step's parts of one group (posting_settles.cpp).
  struct SettleGroup;
  struct DepositPlan;
  // The deposit `deposit_id` recorded with the flags of the gateway ids `ids` and the release
  // of the group (but `keep`, held), in one transaction that also takes out the noted intent.
  void RecordDeposit(const SettleGroup& g, const std::string& deposit_id,
                     const std::vector<std::string>& ids, const std::vector<std::int64_t>& keep);
  // A deposit noted by a run that stopped before recording it and found in the company file:
  // recorded now, not asked for again. False when there is none.
  bool FinishNotedDeposit(const SettleGroup& g, platform::db::RecordSet& settles);
  // The waiting payments each settle record's transaction matches (by TxnID or "G<id>").
  DepositPlan PlanDeposit(const SettleGroup& g, platform::db::RecordSet& settles);
  // The intent noted, then the deposit asked for and recorded; a refusal holds the group.
  void AskDeposit(const SettleGroup& g, const DepositPlan& plan);

  const sidedb::SideDatabase& side_;
  SyncMessages& messages_;
  std::string company_;
  kj::GatewayKind kind_;
  std::string brand_;
  kj::ledger::ChargeLedger& ledger_;
  bool ledger_failed_ = false;
  // The ledger failed because a stretch of the gateway's list was not read into it (rather
  // than because the ledger itself cannot be read): told as such.
  bool ledger_list_unread_ = false;
  std::string application_lost_;
  // The open charge of a gateway transaction as the sales step posts it.
  struct LedgerCharge {
    std::int64_t line = 0;    // the ledger's line
    std::string payer;
    bool pays_items = false;  // a balance, invoices or a bill: only their payment closes it
    bool vendor = false;      // a bill payment, not a received payment
    std::string bill;         // the bill it pays, by reference
    // The bill by TxnID and payable account, where the line names it; else it is the bill
    // its reference finds.
    std::string bill_txn_id;
    std::string bill_ap_account;
    // The invoice the charge paid, by reference, where the line names one ("invoice 1001"):
    // the found payment is applied to it while it is open.
    std::string invoice{};
    // A line closed as not charged or released by a person whose sale the gateway holds: the
    // run takes it (ChargeLedger::ClaimFound) to post the sale as its payment.
    bool closed = false;
    std::string closed_as{};      // its state's name
    std::int64_t cents = 0;
    std::string first_trans_id{};  // the charge that paid what it was for already, if any
    // Its outcome never reached the program that sent it: its reply was lost and the sale was
    // found in the gateway's list since, or it was found there while the ledger could not vouch
    // for the past (made afresh, put back). A person told that it may have gone through may have
    // recorded the money by hand meanwhile (RecordedByHand).
    bool found_in_list = false;
  };
  // Lists sale `id` beside line `charge` as possibly charged twice, with its message line.
  void NoteTwice(const LedgerCharge& charge, const std::string& id, const std::string& what);
  // Lists what of the found sale `id` no invoice of its customer could take, as the customer's
  // credit to refund or apply.
  void NoteCredit(const LedgerCharge& charge, const std::string& id, std::int64_t cents);
  // Takes the writing of the charge's posting (the ledger decides between this run, another run
  // and the program that charged it); false, with a message line, when another took it.
  bool TakeLedgerPosting(const LedgerCharge& charge, const std::string& id);
  // What a person records to settle the charge when the company file refuses its payment.
  static std::string RecordByHand(const LedgerCharge& charge, const std::string& id,
                                  std::int64_t cents);
  // What a person does when the company file holds the charge of `charge` (transaction `id`)
  // only as a journal entry: replace it with the payment (ledger::ReplaceJournalEntry).
  std::string ReplaceByHand(const LedgerCharge& charge, const std::string& id) const;
  // Gives a taken posting back when it could not be made: the line is charged-not-posted.
  void GiveBackLedgerPosting(const LedgerCharge& charge);
  // Posts the found charge as the payment that pays the payer's open items ("G<id>"); true when
  // the company file holds it. A customer's payment is applied to the invoice its line names,
  // up to what is open on it; what cannot be applied stays the customer's credit in the same
  // payment and is listed as possibly charged twice. A failure is reported; the row then stays
  // for the next run.
  bool PostLedgerPayment(a_KJFunctions::Session& s, const LedgerCharge& charge,
                         const std::string& id, std::int64_t cents,
                         const std::chrono::year_month_day& date, const SalesAccounts& accounts,
                         std::string& txn_id);
  // The received payment "G<id>" of a customer's charge that names its invoice: applied to it
  // up to what is open, the rest the customer's credit (listed as possibly charged twice).
  bool PostInvoicePayment(a_KJFunctions::Session& s, const LedgerCharge& charge,
                          const std::string& id, std::int64_t cents,
                          const std::chrono::year_month_day& date, const SalesAccounts& accounts,
                          std::string& txn_id);
  // The sales step's decisions for one record (posting_sales.cpp), taken in this order by
  // PostSale; each that answers true has settled the record (posted, recorded, held or passed
  // over) and the rest are not taken.
  struct SaleRow;
  void PostSale(SaleRow& r);
  // Its action is in postedactions already: the ledger's charge is posted, the record released.
  bool PostedBefore(SaleRow& r);
  // Its charge's program still runs and may post it: held for a later run.
  bool WaitsForItsSender(SaleRow& r);
  bool WaitsForAPerson(SaleRow& r);
  // An amount of no whole cents (reported), none (a message line), or zero (recorded as having
  // nothing to post).
  bool NoAmountToPost(SaleRow& r);
  // A date that is no date: reported and passed over.
  bool NoPostingDate(SaleRow& r);
  // The company file holds "G<id>" already: recorded, not posted again (a failed look-up holds
  // the record). Also finds the ledger's charge of the transaction.
  bool FoundInCompanyFile(SaleRow& r);
  // A person's review kept with the record: posted as they chose (PostReviewed).
  bool PostedAsReviewed(SaleRow& r);
  // The charge's posting taken by another run or its program: held. A closed line's sale is
  // claimed while its invoice is open, else listed as charged twice and posted as any sale.
  // A ledger that fails on the claim holds the record (HeldForTheLedger).
  bool PostingTakenElsewhere(SaleRow& r);
  // A sale or credit while the charge ledger cannot be read: it may be a charge of invoices, a
  // balance or a bill, which only their payment closes, so it is held (no journal entry) for
  // the first run with the ledger whole; the step says so once (HeldForTheLedgerLine).
  bool HeldForTheLedger(SaleRow& r);
  void HeldForTheLedgerLine();
  // A charge that pays open items, posted as their payment (PostLedgerPayment).
  bool PostedAsChargePayment(SaleRow& r);
  // A payment of the charge's payer and the sale's amount, dated on or after the sale, that a
  // person recorded under a reference of their own (not the program's "G<id>"): its reference
  // and date ("'1234' of 2026-12-17"); nothing when none. Throws when the company file cannot
  // tell.
  std::optional<std::string> RecordedByHand(SaleRow& r);
  // The customer a journal entry names: the imported one, or one made from the record's
  // fields when the run links customers; empty when the entry names none.
  std::string CustomerOfSale(SaleRow& r);
  // The balanced journal entry "G<id>": revenue and asset lines, by the action's direction.
  void PostJournalEntry(SaleRow& r, const std::string& customer);

  // The gateway transactions of the ledger's open charges, read when the sales step begins.
  std::map<std::string, LedgerCharge> ledger_open_;
  // The gateway transactions of this sales step held while the ledger could not be read.
  std::size_t held_for_ledger_ = 0;
  // The gateway transactions of closed lines that the step posts as their payment.
  std::map<std::string, LedgerCharge> ledger_found_;
  // The gateway transactions whose charge the program that sent it still runs and may yet post
  // (the line's payer and the process): left for a later run.
  struct LiveCharge {
    std::string payer;
    int pid = 0;
  };
  std::map<std::string, LiveCharge> ledger_live_;
  // The gateway transactions found in the list whose payer the company file could not tell
  // apart: an open line for each payer it may be. Posted as nobody's payment; left until a
  // person settles it.
  std::map<std::string, std::vector<std::string>> ledger_undecided_;
};

}  // namespace kj::reconcile
