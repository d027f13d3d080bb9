// The guard every charging path passes before it commits a new intent: a payer's open charges
// in the ledger are resolved first, and the payer is charged again only when none is left.
//
//   GuardServices services{env, nullptr, ask, posted_in_books};
//   std::string why;
//   if (!ClearPayer(ledger, services, company, payer, &why)) { ... not charged: why ... }
//
// Resolution of one open charge:
// - intent or unknown that may still land (its process still runs it, or it is younger than
//   the exchange's time-out and a margin): held, nobody asked, unless the list already shows it
//   charged. The list's silence proves nothing while the request may still arrive.
// - intent or unknown: the gateway's transaction list since the day before the intent is asked
//   (the query endpoint, or TransactionAPI for gateway kind QVZ). A successful sale (or credit) of
//   that amount for that payer, not yet known to the ledger, means it went through: the charge
//   becomes charged-not-posted with that transaction id. A list without one means it was not
//   made: not-charged. When the list cannot answer (the query fails, the payer cannot be told in
//   it) a person is asked, No the default; nobody there (an unattended run) leaves the payer out.
// - approved or charged-not-posted: cleared when the company file holds its posting
//   (`posted_in_books`); otherwise a person is asked, No the default; nobody there leaves it out.
// Each question names the payer and the charge in doubt ("Acme Tools' charge of 151.00 at
// 10:02 ... Charge Corner Cafe anyway?"), and the company file it was made from when that is
// another; so do the texts that say why a payer is held.
//
// A ledger that cannot be read throws LedgerError (nothing is charged). User-interface thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/ledger/charge_ledger.h"
#include "app/payments/environment.h"
#include "app/payments/gateway_query.h"

namespace kj::ledger {

// A successful sale or credit the gateway's list shows, as the reading of a stretch the ledger
// cannot vouch for takes it: its transaction id and amount, the values the list gives of its
// payer, and its date as listed (the query list's "YYYYMMDDhhmmss", the TransactionAPI's
// "M/D/YYYY h:mm:ss AM"; may be empty).
struct ListedSale {
  std::string trans_id;
  std::int64_t cents = 0;
  bool credit = false;      // money paid out (a vendor's payment, a refund), not taken in
  std::string customer_id;  // the stored record charged (query list only)
  std::string order_id;
  std::string cc_number;  // masked but for the last four
  std::string check_account;
  std::string first_name, last_name, company_name, email, phone;
  std::string date;
};
// Whom the company file names as the payer of a listed sale, and what it paid. `own`: the sale
// carries what this program puts on its own sales (its order id: an invoice, sales receipt or
// bill of the company file, the program's reference, a batch's order id); a sale without it
// was made elsewhere (at the gateway's own terminal) and holds nobody. `payers`: every
// customer or vendor that may have paid it (one where the company file tells; several where it
// cannot tell them apart; none where it names nobody). `pays`: "invoice 1001", "bill B-32",
// "balance".
struct SalePayer {
  bool own = false;
  std::vector<std::string> payers;
  std::string pays;
};

struct GuardServices {
  a_PaymentFunctions::GatewayEnvironment& gateway;
  // The QVZ account settings of the TransactionAPI; null: the program's.
  a_PaymentFunctions::HistoryServices* history = nullptr;
  // A Yes/No question to the person at the window, No the default; empty when nobody is there.
  std::function<bool(const std::string& text)> ask;
  // Whether the company file already holds the posting of an approved charge; empty: it cannot
  // tell.
  std::function<bool(const ChargeEntry& entry)> posted_in_books;
  // How long after its intent a request may still land (ChargeLedger::MayStillLand).
  std::chrono::seconds in_flight_window = InFlightWindow();
  // Whether the company file holds the charge as a journal entry "G<transaction id>" (an
  // earlier version's reconciliation booked it so), which pays nothing of what a charge of open
  // items was for; empty: not asked. Such a charge stays open, and the texts say to replace that
  // entry, never to record the payment beside it.
  std::function<bool(const ChargeEntry& entry)> journal_in_books = {};
  // Whether the company file holds the listed sale under "G<transaction id>" (a payment, a sales
  // receipt, a journal entry), and then the customer or vendor it names there (empty when it
  // names none); empty: it cannot tell, and the sale is taken as not held.
  std::function<bool(const std::string& company, const ListedSale& sale, std::string* payer)>
      sale_in_books = {};
  // Whether the listed sale is the program's own and whom the company file names as its payer
  // (SalePayer); throws when the company file cannot tell. Empty: no sale is taken as the
  // program's own, and none holds anybody.
  std::function<SalePayer(const std::string& company, const ListedSale& sale)> name_payer = {};
  // Tells the person at the window what the reading of the list found (VouchForThePast's
  // words); empty: nobody there, the ledger's log keeps them.
  std::function<void(const std::string& text)> tell = {};
  // A payment of the charge's payer and amount that a person recorded by hand (under a
  // reference other than the program's "G<transaction id>") since the charge, as "'HAND-1' of
  // 2026-12-18"; it may be the charge itself. Empty (or nothing found): none is named.
  std::function<std::optional<std::string>(const ChargeEntry& entry)> recorded_by_hand = {};
};

// What the gateway's transaction list says about an open charge.
enum class GatewayAnswer { kCharged, kNotCharged, kCannotTell };
struct ChargeQuery {
  GatewayAnswer answer = GatewayAnswer::kCannotTell;
  std::string trans_id;  // kCharged: the transaction found
  std::string why;       // kCannotTell: why not
};

// One action of the gateway's transaction list, as a list reply or an imported row gives it:
// the transaction id, the action's type and success fields, its amount text, and the value the
// transaction lists under the charge's match element.
struct ListedAction {
  std::string_view trans_id;
  std::string_view type;
  std::string_view success;
  std::string_view amount;
  std::string_view payer_value;
};
// Whether the action is the charge: a successful sale or credit of the charge's amount for the
// charge's payer (exactly, or for a masked number by its last four digits).
bool IsActionOf(const ChargeEntry& entry, const ListedAction& action);
// Whether a listed sale carrying `listed_order_id` may be the charge: a line that kept an order
// id the gateway's lists give back as it was sent (letters, digits, hyphens, at most 40) is
// answered by a sale listed under that order id alone, never by another sale of the same payer,
// card and amount; a line without one may be any.
bool OrderIdAllows(const ChargeEntry& entry, std::string_view listed_order_id);

// Reads one transaction list for the charge. `qvz_list`: a TransactionAPI list (one
// <transaction> per action), else the query endpoint's reply. Transactions whose ids are in
// `known` are not taken.
ChargeQuery FindChargeInList(std::string_view list, bool qvz_list, const ChargeEntry& entry,
                             const std::set<std::string>& known);

// Asks the gateway for the list since the day before the intent and reads it.
ChargeQuery QueryCharge(const GuardServices& services, const ChargeEntry& entry,
                        const std::set<std::string>& known);

// Resolves the payer's open charges, and those of any payer on `instrument` when it is given
// (see above); true when none is left open. `why_held` gets the text that says why not.
bool ClearPayer(ChargeLedger& ledger, const GuardServices& services, const std::string& company,
                const std::string& payer, std::string* why_held,
                const std::string& instrument = {});

// The payers of the company with an open charge after each was resolved as far as possible
// without asking anyone (the batch fills leave them out).
std::set<std::string> HeldPayers(ChargeLedger& ledger, const GuardServices& services,
                                 const std::string& company);

// "1,234.50" for 123450.
std::string AmountText(std::int64_t cents);

// What a person records in the company file to settle a charge that went through and is not
// recorded there: the bill payment or received payment "G<transaction id>", its amount, payer
// and bill ("record the bill payment G4001 of 100.00 to 'Paper Supply Co' for bill B-32 in the
// company file ...").
std::string WhatToRecord(const ChargeEntry& entry);
// The same, said where a program of company file `company` is: a charge made from another company
// file is recorded in that one, which the text names.
std::string WhatToRecord(const ChargeEntry& entry, const std::string& company);

// What a person does when the company file holds a charge of open items (a balance, invoices,
// a bill) only as the journal entry "G<transaction id>": "delete the journal entry G4001 and
// receive the payment of 151.00 from 'Acme Tools' for invoice 1001 under the reference G4001
// in its place" (a vendor's: "pay bill B-32 of 'Paper Supply Co' ...").
std::string ReplaceJournalEntry(const ChargeEntry& entry, const std::string& company);

// Before a keyed, swiped or check-scan sale: when the payer's sale on the same card or account
// and of the same amount was approved within `window` (ChargeLedger::RecentApproval), asks once
// whether to charge again, naming that sale; No the default. False (`why_held` says why) when
// the person said No or nobody is there to ask.
bool AskBeforeRepeat(ChargeLedger& ledger, const GuardServices& services,
                     const ChargeIntent& intent, std::string* why_held,
                     std::chrono::seconds window = RepeatWindow());

}  // namespace kj::ledger
