// The charge ledger: one record of every charge the program sends to the gateway, whatever
// window or run sends it, kept in its own SQLite file in the program's data folder
// (PrivateDataFolder("ledger")/charges.db), written with synchronous=FULL so that a committed
// line survives a crash or a power cut. No build setting or gateway kind switches it off.
//
// A charge's life:
//
//   intent      committed before the request is sent (payer, amount, what it pays, path, time)
//   not-sent    the request failed before it could reach the gateway: nothing was charged
//   declined    the gateway's reply says so
//   unknown     the request may have reached the gateway and no readable answer came back
//   approved    the gateway's reply says so; the accounting posting follows
//   charged-not-posted  approved (or found at the gateway), the posting is not in the company file
//   posting     one process (the line's owner) has taken the writing of the posting (ClaimPosting)
//   posted      the posting is made (its reference kept)
//   not-charged an unknown charge the gateway's transaction list shows was not made
//   released    a person confirmed that the payer may be charged again
//
// A request is on its way from the moment its intent is committed until its answer is read, and
// the gateway may still act on one whose answer never came for some time after the exchange's
// time-out: an intent or unknown line younger than the time-out and a margin (InFlightWindow),
// or an intent whose process is still running it, may still land. The gateway's list saying
// nothing of such a charge proves nothing: it is not resolved as not-charged, its payer is held.
// Each intent keeps its owner (process id and start time) so that another process can tell.
//
// An outcome that arrives for a line already closed by a resolver (not-charged, released) is
// never written over it: it is kept apart as a late outcome (LateOutcomes), and Record answers
// false so the caller tells a person.
//
// Who writes a charged line's entry in the company file is decided in the ledger: the window or
// run that sent the charge, or a reconciliation that found it, takes the line to "posting" in one
// immediate transaction (ClaimPosting), and only the one that took it posts. A reconciliation
// never takes a line whose sender still runs and may yet post it; a sender that ended leaves it
// to the reconciliation.
//
// intent, unknown, approved, charged-not-posted and posting are open: while a payer has one, Begin refuses
// a new charge for that payer, and while an instrument has one, a new charge on that instrument
// for any payer (ChargeGuard resolves them first). A line left at "intent" or
// "approved" by a program that ended in the middle of a charge is open too, so the next start
// neither forgets it nor charges it again.
//
// Failures: every read, every new intent and every claim throws LedgerError when the file cannot
// be opened, read or written (locked longer than the busy time-out, not a database, a full disk);
// a caller then charges nothing. An outcome or a posting (Record, Posted) comes after the request
// went out, when the money may have moved: it is never lost to a failed write. It is kept as a
// pending write, in memory and in a small file of its own beside the ledger
// (<ledger file>.pending/<line id>), and written to the ledger by the first use of the file, by
// this or any other program, that can write it. Meanwhile the line stays open (its payer held),
// and a sender whose approval is pending may still take its posting (ClaimPosting).
//
// A ledger file that existed and is now empty is not a new ledger: it is refused (LedgerError),
// since its open charges would be forgotten and charged again. A new ledger is made whole under a
// name of its own and only then put in place, so an empty file is never one this program made.
//
// The ledger knows its installation: a new ledger carries a random mark (its table
// "installation"), and the same mark is kept beside it (<ledger file>.installation). A ledger
// file that is missing while the folder shows earlier use (the mark, pending writes, and for the
// program's ledger a side database's payments), or whose mark is not the one kept beside it (replaced by another
// machine's ledger, or by one of no mark), is refused as the emptied one is; so is a ledger that
// has no line for a pending write, which stays where it is. A person who cannot restore the
// ledger starts a new one by creating <ledger file>.afresh, used once: the pending writes are set
// aside (<ledger file>.pending.set-aside-<time>) and the new ledger's mark is kept.
//
// The ledger also knows how far it can vouch for the past. Every commit advances a count kept in
// the file and outside it (CommitsFile: for the program's ledger in the data root, outside the
// ledger's folder), and is checked against it first, as every opening and every guard is; a
// ledger whose count is behind it, or behind the count this program saw itself, was put back from
// an older copy, and the lines committed since the copy are not in it. A count missing or
// spoiled beside a ledger of commits this program did not see cannot show otherwise, and is
// taken likewise. Such a ledger, and one made afresh, opens a stretch of
// the past it cannot vouch for (GapsToRead): from the copy's newest line (at least the in-flight
// window), or for a new ledger the last kUnvouchedDays days and back to the oldest pending write
// it set aside. Begin refuses while the company file's program has not read the gateway's list
// of that stretch (VouchForThePast in past_list.h, which every guard calls first); every sale
// found there that neither the ledger nor the company file holds becomes an open line
// (AddFound) that holds its payer until a reconciliation posts it or a person resolves it.
// A ledger put back together with its whole data root agrees with its count: each program reads
// the list once, at its start, from the ledger's newest line (StartToRead), for the program's
// sales no line names.
//
// The pending folder is read without trust: only regular files of a pending write's size, opened
// without following a link or blocking; anything else there is removed, with a line in the
// ledger's log (ledger_log.txt beside it).
//
// One ChargeLedger holds one connection; user-interface thread only. Several processes may use
// the same file: Begin's check and insert are one immediate transaction.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/app_error.h"

namespace platform::db {
class Database;
class Value;
}

namespace kj::ledger {

enum class ChargeState {
  kIntent,
  kNotSent,
  kDeclined,
  kUnknown,
  kApproved,
  kNotPosted,
  kPosting,
  kPosted,
  kNotCharged,
  kReleased,
};

std::string_view StateName(ChargeState state);
std::optional<ChargeState> StateFromName(std::string_view name);
// Whether a charge in this state holds its payer.
bool IsOpen(ChargeState state);

// What a charge is, as committed before it is sent.
struct ChargeIntent {
  std::string company;  // the company key
  std::string payer;    // the customer or vendor as the company file names it
  std::int64_t cents = 0;
  std::string pays;     // what it pays: invoices, a receipt, a balance, bills
  std::string path;     // which window or run sends it (kPath*)
  // How the gateway's transaction list names this payer: an element of a listed transaction
  // ("customerid", "cc_number", "check_account") and its value; a masked number matches on its
  // last four digits. Empty: the list cannot tell this payer's charges.
  std::string match_element;
  std::string match_value;
  // The payment instrument, so that one held charge holds its card or account whoever pays with
  // it, in whatever company file: "card <last four> <MMYY>" for a typed card or a swipe through
  // an encrypting reader, "card h:<digest>" for a swipe that gives the number
  // (ChargeLedger::SwipedCardInstrument),
  // "check <routing> <last four>" for an account, and for a stored record "record <id>"
  // followed by its card ("card <last four> [<MMYY>]") or account ("check <last four>") where
  // the company file knows them. Nothing more of a number is kept. Empty: none.
  std::string instrument{};
  // The bill a vendor payment pays, as the sender's own bill query read it: its TxnID and its
  // payable account. Two open bills of a vendor may share a reference number; the TxnID is the
  // bill. Empty where the sender knew none (a bill typed by number) and in lines of earlier
  // layouts: the bill is then the one its reference (`pays`, "bill B-1") finds.
  std::string bill_txn_id{};
  std::string bill_ap_account{};
  // The gateway account (its user name) the charge is sent under: company files that share it
  // share their customers' sales at the gateway. Empty where it is not known.
  std::string account{};
  // The order id the request carries (the invoice, bill or sales receipt, or the program's own
  // reference), as the gateway's lists give it back: a sale found there with this order id,
  // amount and card is this charge's. Empty where none was sent and in lines of earlier layouts.
  std::string order_id{};
};

struct ChargeEntry : ChargeIntent {
  std::int64_t id = 0;
  std::string time;  // local time of the intent, YYYYMMDDhhmmss (shown; never measured)
  // When the intent was committed, on the clocks its age is measured by: seconds since the
  // epoch in UTC (-1 in a line of the earlier layout), and the monotonic clock's seconds with
  // what they compare with ("boot <id> <seconds>"; empty when unknown).
  std::int64_t utc = -1;
  std::string mono;
  std::string owner;  // the process that sent it: "<pid>:<start time>"
  ChargeState state = ChargeState::kIntent;
  std::string trans_id;
  std::string reference;  // the posting's accounting reference
  std::string reason;     // why it is unknown, not posted, or how it was resolved
};

// An outcome or posting that could not be written when it came: the line, the state, the
// transaction id, the posting's reference (state posted) and why.
struct PendingWrite {
  std::int64_t id = 0;
  ChargeState state = ChargeState::kApproved;
  std::string trans_id;
  std::string reference;
  std::string reason;
};
// A pending write as its file holds it (one value a line: id, state, transaction id, reference,
// reason); nothing when the text is not one (too long, a field missing or out of form).
std::optional<PendingWrite> ParsePendingWrite(std::string_view text);
std::string PendingWriteText(const PendingWrite& write);

// The paths that charge.
inline constexpr std::string_view kPathKeyed = "keyed";
inline constexpr std::string_view kPathSwipe = "swipe";
inline constexpr std::string_view kPathScanCheck = "scan-check";
inline constexpr std::string_view kPathVendor = "vendor";
inline constexpr std::string_view kPathBatch = "batch";
inline constexpr std::string_view kPathUnattended = "unattended";
inline constexpr std::string_view kPathVendorBatch = "vendor-batch";
// Not a path that charges: a sale the gateway's list showed for a time the ledger could not
// vouch for, and the company file did not hold (ChargeLedger::AddFound).
inline constexpr std::string_view kPathFoundInList = "found in the gateway's list";

// How far back a ledger that knows nothing of the past (made afresh, or a copy with no line)
// has the gateway's list read: seven days, the reconciliation's usual period.
inline constexpr std::int64_t kUnvouchedDays = 7;

// A stretch of the recent past the ledger cannot vouch for: it was made afresh, or put back from
// an older copy. Every company file's program reads the gateway's list from `since` on before it
// charges anyone (kj::ledger::VouchForThePast); until it has, the stretch is open for that
// company file.
struct LedgerGap {
  std::int64_t id = 0;
  std::int64_t since_utc = 0;  // seconds since the epoch, UTC
  std::string since;           // the same, local time YYYYMMDDhhmmss (the list's first day)
  std::string why;             // "the ledger file ... was put back from an older copy ..."
  // Transactions the ledger knew were approved while it could not write them (pending writes
  // set aside with a ledger made afresh): each must be found in the list.
  std::vector<std::string> trans_ids;
  // Not a stretch the ledger knows it cannot vouch for, but the list a program reads once when
  // it starts, from the ledger's newest line on: a ledger put back with its whole data root
  // (its count of commits with it) agrees with everything beside it, and only the gateway's
  // list shows the program's sales it lacks. Kept by the program alone (id 0), never written.
  bool at_start = false;
};

// Whether the charge pays open items of the company file (a balance, invoices, a bill): such a
// charge is closed only by the payment that pays them, the received payment or bill payment
// "G<trans id>"; a journal entry of the same money leaves the items open and never closes it.
bool PaysOpenItems(const ChargeEntry& entry);
// Whether the charge pays a vendor (a bill payment posts it).
bool PaysVendor(const ChargeEntry& entry);
// The bill reference of a vendor charge ("bill B-1" pays B-1); empty when it names none.
std::string BillPaid(const ChargeEntry& entry);

// Whether two instrument texts name the same card or account: two stored records when they are
// the same record; otherwise the same kind and last four digits with the same expiry (card) or
// routing number (account) where both know it, so a stored record's card matches the same card
// typed or swiped.
bool SameInstrument(std::string_view a, std::string_view b);

// What a person is told of an outcome that came after its line was closed (Record false).
std::string LateOutcomeText(std::int64_t id, std::string_view state, const std::string& trans_id);

// What a sender tells when its ClaimPosting answered false: another program records the charge.
std::string PostingTakenText(const std::string& trans_id);

// How long after an approved sale the same payer, card or account and amount asks before it is
// charged again: the gateway refuses such a repeat within its duplicate window only when its
// rule is on and the order ids agree, so the program asks itself. 20 minutes;
// KJ_REPEAT_WINDOW_SECONDS overrides it.
std::chrono::seconds RepeatWindow();

// A ledger that cannot be read or written. Its description ends "nothing was charged".
class LedgerError : public kj::AppError {
 public:
  static constexpr std::int32_t kNumber = 3052;
  explicit LedgerError(const std::string& what);
};
// A LedgerError's description without its closing "; nothing was charged", for a reader that
// charges nobody and says what it does instead (a reconciliation holds the sales it cannot
// tell the payer of). Any other text is given back as it is.
std::string LedgerFailureCause(std::string description);

// This process as an intent's owner: "<pid>:<start time>".
std::string ThisProcessOwner();
// Process `pid` as an owner ("<pid>:<start time>"); empty when there is no such process.
std::string ProcessOwner(int pid);
// The process id of an owner text; 0 when it names none.
int OwnerPid(const std::string& owner);

// Who asks to write a charged line's entry in the company file (ClaimPosting).
enum class Claimant {
  kSender,    // the window or run that sent the charge, right after its approval
  kResolver,  // a reconciliation that found the charge at the gateway
};
// How long after its intent a request may still reach the gateway: the exchange's time-out
// and a margin of as long again and at least five minutes.
std::chrono::seconds InFlightWindow();

class ChargeLedger {
 public:
  // How long a write waits for another process's lock before it fails.
  static constexpr std::chrono::milliseconds kDefaultBusyWait{2000};

  explicit ChargeLedger(std::filesystem::path file,
                        std::chrono::milliseconds busy_wait = kDefaultBusyWait);
  ~ChargeLedger();
  ChargeLedger(ChargeLedger&&) noexcept;
  ChargeLedger& operator=(ChargeLedger&&) noexcept;

  // The program's ledger file: <data root>/ledger/charges.db.
  static std::filesystem::path ProgramFile();
  // The program's ledger (one per process, opened at first use).
  static ChargeLedger& Program();

  // Commits the intent and answers its id; answers 0 (nothing written) when the payer has an
  // open charge of the same company, or the instrument one of any company (SameInstrument).
  std::int64_t Begin(const ChargeIntent& intent);
  // The outcome: the state, the gateway's transaction id when there is one, and why. False when
  // the line was closed already by a resolver (not-charged or released): the outcome is then
  // kept as a late outcome and the line left as it was.
  bool Record(std::int64_t id, ChargeState state, const std::string& trans_id,
              const std::string& reason);
  // The posting was made: state posted, its reference kept. False as Record.
  bool Posted(std::int64_t id, const std::string& reference);

  // The stretches of the past the ledger cannot vouch for whose list the company file's program
  // has not read yet, oldest first.
  std::vector<LedgerGap> GapsToRead(const std::string& company);
  // The list a program reads once, at its start, for the company file: from the ledger's newest
  // line on (LedgerGap::at_start). Nothing once it was read, and for an empty ledger.
  std::optional<LedgerGap> StartToRead(const std::string& company);
  // The list of `gap` was read for the company file, and `found` sales made lines.
  void GapRead(std::int64_t gap, const std::string& company, int found);
  // A sale the gateway's list shows that neither the ledger nor the company file holds: an open
  // line at charged-not-posted with its transaction id, owned by nobody, which holds its payer
  // (and its instrument) until a reconciliation posts it or a person resolves it. A sale the
  // company file holds is kept as a posted line (`state` kPosted), so that the same sale again
  // soon after asks first (RecentApproval). `sold_utc`: when the list says it was made (0: now).
  // Answers the line's id, or 0 when the ledger knows the transaction for that payer already
  // (nothing written). A sale that may be the payment of several payers makes one line each.
  std::int64_t AddFound(const ChargeIntent& intent, const std::string& trans_id,
                        const std::string& reason, ChargeState state = ChargeState::kNotPosted,
                        std::int64_t sold_utc = 0);

  // Outcomes that arrived after their line was closed, oldest first: the line's id, the outcome's
  // state, transaction id and reason, and when it arrived.
  struct LateOutcome {
    std::int64_t charge_id = 0;
    std::string state, trans_id, reason, time;
  };
  std::vector<LateOutcome> LateOutcomes(const std::string& company);

  // The list of sales that may have charged a payer twice, which the person opens and marks
  // seen: every late outcome (listed when it is kept), and each sale a reconciliation finds
  // beside a charge already closed. Each names both gateway transactions where it knows them.
  struct ChargedTwiceItem {
    std::int64_t id = 0;
    std::int64_t charge_id = 0;      // the ledger's line the sale was found beside
    std::string first_trans_id;      // the charge already recorded (empty: none)
    std::string second_trans_id;     // the sale that may be the second charge
    std::string text, time;
    bool seen = false;
    bool twice = true;    // the sale may have charged its payer a second time
    bool credit = false;  // the sale left its payer a credit that no invoice took
  };
  // Lists a sale found beside line `charge_id`; false (nothing written) when the company's list
  // names `second_trans_id` already. The list holds one row per sale whichever program writes
  // it (a unique key on the company and the sale), and so do the late outcomes.
  bool NoteChargedTwice(const std::string& company, std::int64_t charge_id,
                        const std::string& first_trans_id, const std::string& second_trans_id,
                        const std::string& text);
  // Lists the credit a found sale left (what no open invoice of its customer took), in its own
  // words: a row of its own that names no second charge, or, when the sale is listed already (a
  // late outcome, a second sale), its words added to that row, which is shown again until marked
  // seen and then names both. False when the row holds these words already.
  bool NoteCreditOfSale(const std::string& company, std::int64_t charge_id,
                        const std::string& first_trans_id, const std::string& second_trans_id,
                        const std::string& text);
  // The company's items, oldest first: those not marked seen, or every one.
  std::vector<ChargedTwiceItem> ChargedTwice(const std::string& company, bool with_seen = false);
  void MarkSeen(std::int64_t item);

  // Takes the writing of the line's posting for this process: the line becomes "posting", owned
  // by this process, and true is answered; false (nothing changed) when it may not. A sender may
  // take its own approved line. A resolver may take an unknown or charged-not-posted line, or an
  // intent, approved or posting line whose owner no longer runs. Check and change are one
  // immediate transaction, so of two claimants one wins. The taker then calls Posted, or Record
  // (charged-not-posted) when the posting failed.
  // A sender whose approval is still a pending write (the ledger was locked or full when it
  // came) takes its own line all the same: the line is at intent, owned by this process, and no
  // one else takes it while this process runs.
  bool ClaimPosting(std::int64_t id, Claimant who);
  // A reconciliation that found the sale of a line closed as not charged or released by a
  // person takes it to post that sale as the line's payment: the line becomes "posting" with
  // the sale's transaction id, owned by this process. False (nothing changed) when the line is
  // in another state or names another transaction.
  bool ClaimFound(std::int64_t id, const std::string& trans_id);
  // Whether the line's owner is a process that still runs it: another process that is alive, or
  // this one while it works on the line (from Begin to the outcome, from an approval or a claim
  // to the posting's end).
  bool OwnerRuns(const ChargeEntry& entry);

  // The company file holds the posting of gateway transaction `trans_id` (a reconciliation
  // posted it, or found it there): the company's open charges of that transaction become posted
  // under `reference`. Answers how many did.
  int PostedByTransaction(const std::string& company, const std::string& trans_id,
                          const std::string& reference);

  std::optional<ChargeEntry> Find(std::int64_t id);
  // The open charges of the company, of one payer when `payer` is given; oldest first.
  std::vector<ChargeEntry> OpenCharges(const std::string& company,
                                       const std::optional<std::string>& payer = std::nullopt);
  // The open charges of the payer (in the company) and those on the instrument (when not empty;
  // in every company); oldest first.
  std::vector<ChargeEntry> OpenChargesOf(const std::string& company, const std::string& payer,
                                         const std::string& instrument);
  // Every charge of the company, oldest first.
  std::vector<ChargeEntry> Entries(const std::string& company);
  // Every charge of every company file, oldest first.
  std::vector<ChargeEntry> EveryEntry();
  // The gateway transaction ids the ledger already accounts for (any state).
  std::set<std::string> KnownTransactionIds(const std::string& company);

  // The payer's latest sale on the same instrument and of the same amount that the gateway
  // approved (approved, posting, charged-not-posted or posted; a sale found in the gateway's
  // list, whose instrument the list tells only in part, on any) within `window` of now, measured
  // as MayStillLand measures, made from the company file or from any other sent under the same
  // gateway `account` (when given); nothing when there is none.
  std::optional<ChargeEntry> RecentApproval(const std::string& company, const std::string& payer,
                                            const std::string& instrument, std::int64_t cents,
                                            std::chrono::seconds window = RepeatWindow(),
                                            const std::string& account = {});

  // Writes the pending outcomes and postings (of every program) that the file can take now;
  // each use of the file does this first. Answers how many are still pending in this process.
  // Debug setting: with KJ_LEDGER_FLUSH_GATE naming a folder that holds a FIFO "release", a
  // program that read other programs' pending writes waits there (it makes "parked-<pid>" in
  // the folder) until the FIFO's writers have closed it, before it writes them.
  std::size_t WritePending();

  // Whether the charge's request may still be on its way (see above): an intent whose owner
  // runs it, or an intent or unknown line younger than `window`. The age is measured on the
  // monotonic clock of this boot (a line stamped in this boot), else on UTC seconds; a line of
  // the earlier layout, by its local stamp less an hour (a change of summer time).
  bool MayStillLand(const ChargeEntry& entry, std::chrono::seconds window = InFlightWindow());

  // The instrument of a swiped card whose read gives the account number (a plain reader):
  // "card h:<16 hex digits>", the start of an HMAC-SHA-256 of the number under this
  // installation's card key. The key is random, made once beside the ledger
  // (<ledger file>.cardkey, readable by the user alone) and never shown nor logged; the number
  // is kept nowhere. The same number always gives the same text here; a digest never matches a
  // "card <last four> <MMYY>" (SameInstrument), whose digits are not its own. Throws LedgerError
  // when the key cannot be made or read.
  // The key is part of the installation, as the ledger file is: the ledger keeps a check of it
  // (table card_key). A key that is missing while the ledger names cards by it, or that is not
  // the one the ledger checks (another machine's key), is never made anew nor taken: it throws
  // LedgerError saying to restore it, and the swipe is not charged. A person who cannot restore
  // it creates CardKeyAfreshFile(): used once, it lets the next swipe make or take a key.
  std::string SwipedCardInstrument(std::string_view number);
  std::filesystem::path CardKeyFile() const;
  std::filesystem::path CardKeyAfreshFile() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  platform::db::Database& Db();
  // Lists sale `second_trans_id` as a second charge or as a credit it left (`credit`); false when
  // the company's list names it already. Throws on a failure of the file.
  bool ListSale(const std::string& company, std::int64_t charge_id,
                const std::string& first_trans_id, const std::string& second_trans_id,
                const std::string& text, bool credit);
  std::vector<ChargeEntry> Select(std::string_view where, const std::vector<std::string>& args);
  // Sets `set` (with `values`) on the line, unless a resolver closed it: then the outcome is
  // kept as a late outcome (`late_state`) and false answered.
  bool Update(std::int64_t id, const std::string& late_state, const std::string& trans_id,
              const std::string& reason, const std::string& set,
              const std::vector<platform::db::Value>& values, std::string_view doing);
  [[noreturn]] void Fail(std::string_view doing);
  // Keeps an outcome or posting whose write failed (see above).
  void KeepPending(PendingWrite write);
  // Applies one pending write on an open connection.
  enum class Applied { kWritten, kFailed, kNoLine };
  Applied ApplyPending(const PendingWrite& write);
  // The installation's mark beside the ledger file, and the file whose presence is a person's
  // word that a missing or foreign ledger may be started afresh.
  std::filesystem::path MarkFile() const;
  std::filesystem::path AfreshFile() const;
  // Reads the card key, or makes it where the ledger names no card by one, and checks it is
  // the one the ledger keeps the check of (card_key.cpp).
  void LoadCardKey();
  std::string RestoreAdvice() const;
  // What shows that this machine charged before (the mark, pending writes, a side database's
  // payments); empty when nothing does.
  std::string EarlierUse() const;
  // Refuses a ledger that is not this installation's; marks one that has no mark yet. With the
  // person's word to start afresh, the pending writes are set aside: the transactions they say
  // were approved go to `set_aside`, and the time of the oldest to `oldest_utc` (0: none).
  void CheckInstallation(platform::db::Database& db, bool afresh,
                         std::vector<std::string>* set_aside, std::int64_t* oldest_utc);
  // The count of the ledger's commits kept outside its folder (the program's ledger: beside the
  // folder, in the data root; another: beside the file), which every commit advances.
  std::filesystem::path CommitsFile() const;
  // Advances the commit count, in the file and outside it, after CheckCount (`checked`: the
  // caller ran it in this transaction); inside the caller's transaction, before its commit (the
  // count outside is settled after it).
  void Advance(platform::db::Database& db, bool checked = false);
  // Checks the ledger against its count, inside the caller's write transaction: a ledger
  // behind the count kept outside it, or behind the count this program saw itself, was put back
  // from an older copy (at any time, also while this program runs), and the stretch since its
  // newest line is opened for every company file's list; so it is when the count outside is
  // missing or spoiled and this program did not see the ledger's count itself. A count one
  // ahead that says its commit was being made is a program ended before that commit: told in
  // the ledger's log, no stretch. The ledger's count is raised to the count kept, never
  // lowered. Answers whether a stretch was opened.
  bool CheckCount(platform::db::Database& db);
  // CheckCount where the count outside is not the ledger's own, settled; the count outside
  // then takes the ledger's. Called at opening and before every charge (GapsToRead).
  void Vouch(platform::db::Database& db);
  // At opening: Vouch; a ledger made afresh opens the stretch of the last kUnvouchedDays days,
  // and back to the oldest pending write it set aside (CheckInstallation's `set_aside`,
  // `oldest_utc`).
  void CheckCommits(platform::db::Database& db, bool afresh,
                    const std::vector<std::string>& set_aside, std::int64_t oldest_utc);
  // Opens a stretch of the past from `since_utc` on; inside the caller's transaction.
  void OpenGap(platform::db::Database& db, std::int64_t since_utc, const std::string& why,
               const std::vector<std::string>& trans_ids);
  // Whether the line's write may go to the file now: the file opens, and no earlier write of the
  // line is still pending.
  bool WriteNow(std::int64_t id);
  std::filesystem::path PendingFolder() const;
  // The age of a line's stamp in seconds on the clocks MayStillLand uses; nothing when unknown.
  std::optional<std::int64_t> AgeSeconds(const ChargeEntry& entry);

  std::filesystem::path file_;
  std::chrono::milliseconds busy_wait_;
  std::unique_ptr<platform::db::Database> db_;
  // This process's pending writes, by line.
  std::map<std::int64_t, PendingWrite> pending_;
  bool writing_pending_ = false;
  // The first pending write the last WritePending found no line for (empty: none).
  std::string strangers_;
  // The program's ledger (Program()), whose earlier use its side databases also show.
  bool program_ = false;
  // The card key once read (SwipedCardInstrument); wiped when the ledger goes.
  std::string card_key_;
  // The highest count of commits this object made or saw in the file (-1: none yet): a ledger
  // put back under a running program is behind it, whatever the files beside it say.
  std::int64_t seen_count_ = -1;
  // The company files whose program read the gateway's list since the ledger's newest line
  // once this object was made (GapsToRead's list at a program's start).
  std::set<std::string> start_read_;
  // The file the connection opened (device and inode): another put in its place is opened
  // anew, and checked as at first.
  std::uint64_t opened_dev_ = 0;
  std::uint64_t opened_ino_ = 0;
};

// The local time as the ledger writes it (LogNow), YYYYMMDDhhmmss.
std::string LedgerStamp();



}  // namespace kj::ledger
