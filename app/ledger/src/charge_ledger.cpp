// The ledger file's opening (its tables, the later columns and keys, refusing a file that is
// not this installation's), and the lines: intents, outcomes, postings, claims and reads.
#include "app/ledger/charge_ledger.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ledger_internal.h"
#include "platform/db/database.h"
#include "platform/db/whole_file.h"
#include "platform/win/known_folders.h"

namespace kj::ledger {
using namespace detail;

namespace {

constexpr char kSchema[] =
    "create table if not exists charges(id INTEGER PRIMARY KEY AUTOINCREMENT, company TEXT NOT "
    "NULL, payer TEXT NOT NULL, cents INTEGER NOT NULL, pays TEXT NOT NULL, path TEXT NOT NULL, "
    "match_element TEXT NOT NULL, match_value TEXT NOT NULL, time TEXT NOT NULL, state TEXT NOT "
    "NULL, trans_id TEXT NOT NULL DEFAULT '', reference TEXT NOT NULL DEFAULT '', reason TEXT NOT "
    "NULL DEFAULT '', updated TEXT NOT NULL)";
// Outcomes that came after their line was closed (never written over it).
constexpr char kLateSchema[] =
    "create table if not exists late_outcomes(id INTEGER PRIMARY KEY AUTOINCREMENT, charge_id "
    "INTEGER NOT NULL, state TEXT NOT NULL, trans_id TEXT NOT NULL, reason TEXT NOT NULL, time "
    "TEXT NOT NULL)";
// Sales that may have charged a payer twice, shown to the person until marked seen: a late
// outcome, or a sale a reconciliation found beside a charge already closed.
constexpr char kTwiceSchema[] =
    "create table if not exists charged_twice(id INTEGER PRIMARY KEY AUTOINCREMENT, company TEXT "
    "NOT NULL, charge_id INTEGER NOT NULL, first_trans_id TEXT NOT NULL, second_trans_id TEXT NOT "
    "NULL, text TEXT NOT NULL, time TEXT NOT NULL, seen INTEGER NOT NULL DEFAULT 0)";
// One row per sale, whoever lists it: two programs that write one late outcome, or a
// reconciliation that finds a sale already listed, add nothing. Rows an earlier version listed
// twice are folded into their first before the key is made.
constexpr char kTwiceDuplicates[] =
    "delete from charged_twice where second_trans_id<>'' and id not in (select min(id) from "
    "charged_twice where second_trans_id<>'' group by company, second_trans_id)";
constexpr char kTwiceKey[] =
    "create unique index if not exists charged_twice_sale on charged_twice(company, "
    "second_trans_id) where second_trans_id<>''";
constexpr char kLateDuplicates[] =
    "delete from late_outcomes where id not in (select min(id) from late_outcomes group by "
    "charge_id, state, trans_id)";
constexpr char kLateKey[] =
    "create unique index if not exists late_outcomes_once on late_outcomes(charge_id, state, "
    "trans_id)";
// The installation the ledger belongs to: one row, made with the file (see Db).
constexpr char kInstallationSchema[] =
    "create table if not exists installation(id TEXT NOT NULL)";
// The check of the installation's card key (a keyed digest of a fixed text, never the key): one
// row once the key is made or first read.
constexpr char kCardKeySchema[] =
    "create table if not exists card_key(value TEXT NOT NULL)";

// Columns later versions added, in the order they came.
constexpr std::pair<const char*, const char*> kLaterColumns[] = {
    {"owner", "TEXT NOT NULL DEFAULT ''"},       {"instrument", "TEXT NOT NULL DEFAULT ''"},
    {"utc", "INTEGER NOT NULL DEFAULT -1"},      {"mono", "TEXT NOT NULL DEFAULT ''"},
    {"bill_txn_id", "TEXT NOT NULL DEFAULT ''"}, {"bill_ap_account", "TEXT NOT NULL DEFAULT ''"},
    {"account", "TEXT NOT NULL DEFAULT ''"},     {"order_id", "TEXT NOT NULL DEFAULT ''"},
};

// Columns later versions added to the list of sales to check: whether the row names a sale
// that may have charged its payer a second time (`twice`), and whether it names a credit the
// sale left that no invoice took (`credit`). A row may name both.
constexpr std::pair<const char*, const char*> kLaterTwiceColumns[] = {
    {"twice", "INTEGER NOT NULL DEFAULT 1"},
    {"credit", "INTEGER NOT NULL DEFAULT 0"},
};
// An earlier version listed a found sale's credit in the words of a credit alone, as a row of
// its own: such a row names no second charge.
constexpr char kEarlierCredits[] =
    "update charged_twice set twice=0, credit=1 where text like '% holds a credit of % from "
    "Transaction ID %: refund it or apply it' and text not like 'Transaction ID:%' and text not "
    "like 'the charge ledger''s line %'";

constexpr char kIndex[] =
    "create index if not exists charges_payer on charges(company, payer, state)";

constexpr char kColumns[] =
    "select id,company,payer,cents,pays,path,match_element,match_value,time,state,trans_id,"
    "reference,reason,owner,instrument,utc,mono,bill_txn_id,bill_ap_account,account,order_id "
    "from charges ";

// The count of the ledger's commits (one row), also kept outside the file (CommitsFile).
constexpr char kCommitsSchema[] = "create table if not exists commits(n INTEGER NOT NULL)";
// The stretches of the past the ledger cannot vouch for, and the company files whose programs
// have read the gateway's list for them.
constexpr char kGapsSchema[] =
    "create table if not exists gaps(id INTEGER PRIMARY KEY AUTOINCREMENT, since_utc INTEGER NOT "
    "NULL, since TEXT NOT NULL, why TEXT NOT NULL, trans_ids TEXT NOT NULL DEFAULT '', made TEXT "
    "NOT NULL)";
constexpr char kGapReadsSchema[] =
    "create table if not exists gap_reads(gap INTEGER NOT NULL, company TEXT NOT NULL, time TEXT "
    "NOT NULL, found INTEGER NOT NULL, PRIMARY KEY(gap, company))";

// Whether the file begins as every SQLite database does.
bool LooksLikeDatabase(const std::filesystem::path& path) {
  static constexpr char kHeader[] = "SQLite format 3";  // and its closing NUL
  std::ifstream in(path, std::ios::binary);
  char head[sizeof kHeader] = {};
  in.read(head, sizeof head);
  return in.gcount() == static_cast<std::streamsize>(sizeof head) &&
         std::equal(head, head + sizeof head, kHeader);
}

// The ledger's tables on a connection.
void MakeTables(Database& db) {
  db.Execute(kCommitsSchema);
  db.Execute(kGapsSchema);
  db.Execute(kGapReadsSchema);
  db.Execute(kSchema);
  db.Execute(kIndex);
  db.Execute(kLateSchema);
  db.Execute(kTwiceSchema);
  db.Execute(kInstallationSchema);
  db.Execute(kCardKeySchema);
}

// The keys that keep one row per sale in the lists; an earlier file's doubles are folded first,
// under the write lock so that two programs opening it do it once.
void MakeKeys(Database& db) {
  const auto has = [&db](const char* name) {
    return db.OpenRecordset("select count(*) as n from sqlite_master where type='index' and name=?",
                            {std::string(name)})
               .Field("n")
               .Integer() > 0;
  };
  if (has("charged_twice_sale") && has("late_outcomes_once")) return;
  Transaction t(db);
  db.Execute(kTwiceDuplicates);
  db.Execute(kTwiceKey);
  db.Execute(kLateDuplicates);
  db.Execute(kLateKey);
  t.Commit();
}

}  // namespace

Database& ChargeLedger::Db() {
  if (db_) {
    // Another file put in the ledger's place (a copy put back by moving it there, or the whole
    // folder) is not the one the connection writes: it is opened, and checked, anew.
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != opened_dev_ ||
        static_cast<std::uint64_t>(st.st_ino) != opened_ino_) {
      db_.reset();
    }
  }
  if (!db_) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_, ec);
    if (ec && std::filesystem::exists(file_)) throw std::runtime_error(ec.message());
    const bool afresh = std::filesystem::exists(AfreshFile());
    bool absent = static_cast<bool>(ec);
    if (!absent && size == 0 && afresh) {
      // The person's word to start afresh holds for an emptied file as for a missing one: the
      // empty file is put aside (kept for whoever looks into it) and a new ledger made.
      std::filesystem::rename(file_, file_.string() + ".emptied-" + LedgerStamp(), ec);
      if (ec) {
        throw std::runtime_error("the emptied ledger file " + file_.string() +
                                 " cannot be put aside: " + ec.message());
      }
      absent = true;
    }
    if (!absent && size > 0 && afresh && !LooksLikeDatabase(file_)) {
      // So does it for a file that is no database (overwritten, damaged): kept aside likewise.
      std::filesystem::rename(file_, file_.string() + ".damaged-" + LedgerStamp(), ec);
      if (ec) {
        throw std::runtime_error("the damaged ledger file " + file_.string() +
                                 " cannot be put aside: " + ec.message());
      }
      absent = true;
    }
    if (absent) {
      // A missing ledger is new only where nothing shows that this machine charged before.
      if (const std::string used = EarlierUse(); !used.empty() && !afresh) {
        throw std::runtime_error("the ledger file " + file_.string() + " is missing while " +
                                 used + ": " + RestoreAdvice());
      }
      // Made whole under a name of its own and then linked into place (another program's file,
      // put there first, is kept): the ledger file is never empty unless something emptied it.
      platform::db::MakeWhole(
          file_,
          [](Database& db) {
            MakeTables(db);
            db.Execute("insert into installation(id) values(?)", {NewInstallationId()});
          },
          busy_wait_);
    } else if (size == 0) {
      // Emptied (a full disk, a copy cut short, a person): its open charges would be forgotten
      // and charged again if it were taken for a new ledger.
      throw std::runtime_error("the ledger file " + file_.string() +
                               " is empty: it held this machine's charges and was emptied or cut "
                               "short; " + RestoreAdvice());
    }
    auto db = std::make_unique<Database>(Database::Create(file_, busy_wait_));
    if (struct stat st {}; ::stat(file_.c_str(), &st) == 0) {
      opened_dev_ = static_cast<std::uint64_t>(st.st_dev);
      opened_ino_ = static_cast<std::uint64_t>(st.st_ino);
    }
    // Every commit reaches the disk before the request it guards is sent.
    db->Execute("pragma synchronous=FULL");
    MakeTables(*db);
    // A file of an earlier version gains the later columns. Its lines have no owners (their
    // intents are judged by their age alone), no clocks (their local stamps alone, utc -1) and
    // no bill TxnIDs (their bills are found by reference). The columns are read again under the
    // write lock, so two programs opening the file at once do not both add one.
    const auto missing = [&db](const char* table, const auto& later) {
      std::set<std::string> columns;
      for (auto rs = db->OpenRecordset(std::string("pragma table_info(") + table + ")");
           !rs.Eof(); rs.MoveNext()) {
        columns.insert(rs.Text("name"));
      }
      std::vector<std::pair<const char*, const char*>> out;
      for (const auto& column : later) {
        if (!columns.contains(column.first)) out.push_back(column);
      }
      return out;
    };
    if (!missing("charges", kLaterColumns).empty() ||
        !missing("charged_twice", kLaterTwiceColumns).empty()) {
      Transaction t(*db);
      for (const auto& [name, type] : missing("charges", kLaterColumns)) {
        db->Execute(std::string("alter table charges add column ") + name + " " + type);
      }
      const auto twice_columns = missing("charged_twice", kLaterTwiceColumns);
      for (const auto& [name, type] : twice_columns) {
        db->Execute(std::string("alter table charged_twice add column ") + name + " " + type);
      }
      if (!twice_columns.empty()) db->Execute(kEarlierCredits);
      t.Commit();
    }
    MakeKeys(*db);
    std::vector<std::string> set_aside;
    std::int64_t oldest_set_aside = 0;
    CheckInstallation(*db, afresh, &set_aside, &oldest_set_aside);
    CheckCommits(*db, afresh, set_aside, oldest_set_aside);
    db_ = std::move(db);
  }
  // What this or another program could not write before is written first, so every reader sees
  // it and every later write follows it.
  if (!writing_pending_ && (!pending_.empty() || std::filesystem::exists(PendingFolder()))) {
    WritePending();
    if (!strangers_.empty()) {
      // Written to a ledger that has no line for it, the write would be lost: this is not the
      // ledger the charge was committed to.
      const std::string text = "the ledger file " + file_.string() +
                               " has no line for the pending write " + strangers_ + " in " +
                               PendingFolder().string() +
                               ": it is not the ledger these charges were committed to; " +
                               RestoreAdvice();
      db_.reset();
      throw std::runtime_error(text);
    }
  }
  return *db_;
}

ChargeLedger::ChargeLedger(std::filesystem::path file, std::chrono::milliseconds busy_wait)
    : file_(std::move(file)), busy_wait_(busy_wait) {}
ChargeLedger::~ChargeLedger() {
  if (!card_key_.empty()) OPENSSL_cleanse(card_key_.data(), card_key_.size());
  // A last chance for what this process could not write: a later use of the file by any
  // program writes what is left in the pending folder.
  if (pending_.empty()) return;
  try {
    WritePending();
  } catch (...) {
  }
}
ChargeLedger::ChargeLedger(ChargeLedger&&) noexcept = default;
ChargeLedger& ChargeLedger::operator=(ChargeLedger&&) noexcept = default;

std::filesystem::path ChargeLedger::ProgramFile() {
  return platform::win::PrivateDataFolder("ledger") / "charges.db";
}

ChargeLedger& ChargeLedger::Program() {
  // Re-opened when the data root moves (a test's temporary root), and in a forked child, which
  // must not use its parent's connection.
  static std::unique_ptr<ChargeLedger> ledger;
  static pid_t opened_by = 0;
  std::filesystem::path file;
  try {
    file = ProgramFile();
  } catch (const std::exception& e) {
    throw LedgerError(std::string("no data folder: ") + e.what());
  }
  if (!ledger || ledger->file() != file || opened_by != ::getpid()) {
    ledger = std::make_unique<ChargeLedger>(file);
    ledger->program_ = true;
    opened_by = ::getpid();
  }
  return *ledger;
}

void ChargeLedger::Fail(std::string_view doing) {
  // The connection may be in any state: the next use opens a fresh one.
  db_.reset();
  std::string why;
  try {
    throw;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unknown failure";
  }
  // The database's own words name no file and no way out.
  if (why.find("readonly database") != std::string::npos ||
      why.find("read-only") != std::string::npos) {
    why = "the ledger file " + file_.string() + " or its folder " +
          file_.parent_path().string() +
          " cannot be written by this user (read-only: " + why +
          "); give this user the right to write both, as when the ledger was made";
  }
  throw LedgerError(std::string(doing) + ": " + why);
}

std::int64_t ChargeLedger::Begin(const ChargeIntent& i) {
  try {
    Database& db = Db();
    Transaction t(db);
    // Nobody is charged while the ledger cannot vouch for the past and the company file's
    // program has not read the gateway's list for it (VouchForThePast, which the guard calls).
    const auto refuse_unread = [&db, &i] {
      if (auto gap = db.OpenRecordset(
              "select why from gaps where id not in (select gap from gap_reads where company=?) "
              "order by id limit 1",
              {i.company});
          !gap.Eof()) {
        throw std::runtime_error(gap.Text("why") +
                                 ", and the gateway's transaction list of those days was not "
                                 "read for this company file yet");
      }
    };
    if (CheckCount(db)) {
      // Put back since the guard looked: the stretch is kept, and the charge waits for its list.
      Advance(db, true);
      t.Commit();
      refuse_unread();
    }
    refuse_unread();
    const auto open = db.OpenRecordset(
        std::string("select count(*) as n from charges where company=? and payer=? and state "
                    "in ") +
            kOpenStates,
        {i.company, i.payer});
    if (open.Field("n").Integer() > 0) return 0;
    // An instrument is held across every company file that shares this ledger.
    if (!i.instrument.empty()) {
      // A sale found in the gateway's list holds its payer alone: the list shows a card's last
      // four digits at most, which many cards share (a line of an earlier version kept them).
      for (auto rs = db.OpenRecordset(std::string("select instrument from charges where "
                                                  "instrument<>'' and path<>? and state in ") +
                                          kOpenStates,
                                      {std::string(kPathFoundInList)});
           !rs.Eof(); rs.MoveNext()) {
        if (SameInstrument(rs.Text("instrument"), i.instrument)) return 0;
      }
    }
    const Instant now = NowInstant();
    db.Execute(
        "insert into charges(company,payer,cents,pays,path,match_element,match_value,time,state,"
        "updated,owner,instrument,utc,mono,bill_txn_id,bill_ap_account,account,order_id) "
        "values(?,?,?,?,?,?,?,?,'intent',?,?,?,?,?,?,?,?,?)",
        {i.company, i.payer, i.cents, i.pays, i.path, i.match_element, i.match_value, now.local,
         now.local, ThisProcessOwner(), i.instrument, now.utc, now.mono, i.bill_txn_id,
         i.bill_ap_account, i.account, i.order_id});
    const std::int64_t id = db.LastInsertRowId();
    Advance(db, true);
    t.Commit();
    OwnInFlight().insert({file_, id});
    return id;
  } catch (...) {
    Fail("committing the charge's intent");
  }
}

bool ChargeLedger::Update(std::int64_t id, const std::string& late_state,
                          const std::string& trans_id, const std::string& reason,
                          const std::string& set, const std::vector<Value>& values,
                          std::string_view doing) {
  OwnInFlight().erase({file_, id});
  try {
    Database& db = Db();
    Transaction t(db);
    const std::string now = LedgerStamp();
    // A line a resolver closed keeps its state: the outcome is a fact of its own.
    const auto closed = db.OpenRecordset(
        std::string("select count(*) as n from charges where id=? and state in ") +
            kResolvedStates,
        {id});
    if (closed.Field("n").Integer() > 0) {
      KeepLateOutcome(db, id, late_state, trans_id, reason, now);
      Advance(db);
      t.Commit();
      return false;
    }
    std::vector<Value> params = values;
    params.emplace_back(now);
    params.emplace_back(id);
    db.Execute("update charges set " + set + ", updated=? where id=?", params);
    Advance(db);
    t.Commit();
    return true;
  } catch (...) {
    Fail(doing);
  }
}

bool ChargeLedger::Record(std::int64_t id, ChargeState state, const std::string& trans_id,
                          const std::string& reason) {
  // An approved line is this process's to post: it keeps working on it.
  struct KeepApproved {
    bool keep;
    std::pair<std::filesystem::path, std::int64_t> key;
    ~KeepApproved() {
      if (keep) OwnInFlight().insert(key);
    }
  } keep{state == ChargeState::kApproved, {file_, id}};
  const PendingWrite write{id, state, trans_id, "", reason};
  if (!WriteNow(id)) {
    KeepPending(write);
    return true;
  }
  try {
    // An approval never takes back a line another process took for posting or posted: that one
    // writes the entry (the sender's ClaimPosting then fails).
    return Update(id, std::string(StateName(state)), trans_id, reason,
                  "state=case when ?='approved' and state in ('posting','posted') then state else "
                  "? end, trans_id=case when ?='' then trans_id else ? end, reason=?",
                  {std::string(StateName(state)), std::string(StateName(state)), trans_id,
                   trans_id, reason},
                  "recording the charge's outcome");
  } catch (const LedgerError&) {
    // The request went out: what came back is kept until the file can take it.
    KeepPending(write);
    return true;
  }
}

bool ChargeLedger::Posted(std::int64_t id, const std::string& reference) {
  const PendingWrite write{id, ChargeState::kPosted, "", reference, reference};
  if (!WriteNow(id)) {
    KeepPending(write);
    return true;
  }
  try {
    return Update(id, "posted", "", reference, "state='posted', reference=?", {reference},
                  "recording the charge's posting");
  } catch (const LedgerError&) {
    KeepPending(write);
    return true;
  }
}

bool ChargeLedger::OwnerRuns(const ChargeEntry& entry) { return RunsIt(entry, file_); }

bool ChargeLedger::ClaimPosting(std::int64_t id, Claimant who) {
  try {
    Database& db = Db();
    Transaction t(db);
    const auto row = db.OpenRecordset("select state, owner from charges where id=?", {id});
    // A state this program does not know is nobody's to take.
    const std::optional<ChargeState> state =
        row.Eof() ? std::nullopt : StateFromName(row.Text("state"));
    if (!state) return false;
    ChargeEntry e;
    e.id = id;
    e.state = *state;
    e.owner = row.Text("owner");
    const std::string me = ThisProcessOwner();
    bool may = false;
    // The sender's approval may still be pending (the file could not take it when it came).
    const auto pending = pending_.find(id);
    const std::string approved_id =
        pending != pending_.end() && pending->second.state == ChargeState::kApproved
            ? pending->second.trans_id
            : std::string();
    if (who == Claimant::kSender) {
      may = e.owner == me &&
            (e.state == ChargeState::kApproved ||
             (pending != pending_.end() && pending->second.state == ChargeState::kApproved &&
              (e.state == ChargeState::kIntent || e.state == ChargeState::kUnknown)));
    } else {
      switch (e.state) {
        case ChargeState::kUnknown:
        case ChargeState::kNotPosted:
          may = true;
          break;
        case ChargeState::kIntent:
        case ChargeState::kApproved:
        case ChargeState::kPosting:
          may = !RunsIt(e, file_);
          break;
        default:
          may = false;
      }
    }
    if (!may) return false;
    db.Execute(
        "update charges set state='posting', owner=?, trans_id=case when ?='' then trans_id else "
        "? end, updated=? where id=?",
        {me, approved_id, approved_id, LedgerStamp(), id});
    Advance(db);
    t.Commit();
    OwnInFlight().insert({file_, id});
    if (!approved_id.empty()) {
      // The approval is written with the claim.
      pending_.erase(id);
      std::error_code ec;
      std::filesystem::remove(PendingFolder() / std::to_string(id), ec);
    }
    return true;
  } catch (...) {
    // A sender that holds its approved line (its approval written, or pending because the file
    // could not take it): the line is owned by this process, and nobody else takes it while
    // this process runs. The money was moved; the sender posts it.
    if (who == Claimant::kSender && OwnInFlight().contains({file_, id})) {
      db_.reset();
      return true;
    }
    Fail("taking the charge's posting");
  }
}

bool ChargeLedger::ClaimFound(std::int64_t id, const std::string& trans_id) {
  if (trans_id.empty()) return false;
  try {
    Database& db = Db();
    Transaction t(db);
    const auto row = db.OpenRecordset("select state, trans_id from charges where id=?", {id});
    if (row.Eof()) return false;
    const std::optional<ChargeState> state = StateFromName(row.Text("state"));
    const std::string known = row.Text("trans_id");
    if (!state || (*state != ChargeState::kNotCharged && *state != ChargeState::kReleased) ||
        (!known.empty() && known != trans_id)) {
      return false;
    }
    db.Execute(
        "update charges set state='posting', owner=?, trans_id=?, reason=?, updated=? where id=?",
        {ThisProcessOwner(), trans_id,
         "found at the gateway after it was closed as " + std::string(StateName(*state)),
         LedgerStamp(), id});
    Advance(db);
    t.Commit();
    OwnInFlight().insert({file_, id});
    return true;
  } catch (...) {
    Fail("taking the found charge's posting");
  }
}

int ChargeLedger::PostedByTransaction(const std::string& company, const std::string& trans_id,
                                      const std::string& reference) {
  if (trans_id.empty()) return 0;
  try {
    Database& db = Db();
    Transaction t(db);
    db.Execute(std::string("update charges set state='posted', reference=?, updated=? where "
                           "company=? and trans_id=? and state in ") +
                   kOpenStates,
               {reference, LedgerStamp(), company, trans_id});
    const int changed = static_cast<int>(db.Changes());
    if (changed > 0) Advance(db);
    t.Commit();
    return changed;
  } catch (...) {
    Fail("recording the charge's posting");
  }
}

std::vector<ChargeEntry> ChargeLedger::Select(std::string_view where,
                                              const std::vector<std::string>& args) {
  std::vector<ChargeEntry> out;
  try {
    std::vector<Value> params(args.begin(), args.end());
    for (auto rs = Db().OpenRecordset(std::string(kColumns) + std::string(where), params);
         !rs.Eof(); rs.MoveNext()) {
      ChargeEntry e;
      e.id = rs.Field("id").Integer();
      e.company = rs.Text("company");
      e.payer = rs.Text("payer");
      e.cents = rs.Field("cents").Integer();
      e.pays = rs.Text("pays");
      e.path = rs.Text("path");
      e.match_element = rs.Text("match_element");
      e.match_value = rs.Text("match_value");
      e.time = rs.Text("time");
      // A state this program does not know holds its payer.
      e.state = StateFromName(rs.Text("state")).value_or(ChargeState::kUnknown);
      e.trans_id = rs.Text("trans_id");
      e.reference = rs.Text("reference");
      e.reason = rs.Text("reason");
      e.owner = rs.Text("owner");
      e.instrument = rs.Text("instrument");
      e.utc = rs.Field("utc").Integer();
      e.mono = rs.Text("mono");
      e.bill_txn_id = rs.Text("bill_txn_id");
      e.bill_ap_account = rs.Text("bill_ap_account");
      e.account = rs.Text("account");
      e.order_id = rs.Text("order_id");
      out.push_back(std::move(e));
    }
  } catch (...) {
    Fail("reading the charges");
  }
  return out;
}

std::optional<ChargeEntry> ChargeLedger::Find(std::int64_t id) {
  auto rows = Select("where id=?", {std::to_string(id)});
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::vector<ChargeEntry> ChargeLedger::OpenCharges(const std::string& company,
                                                   const std::optional<std::string>& payer) {
  std::vector<ChargeEntry> all = Select(
      payer ? "where company=? and payer=? order by id" : "where company=? order by id",
      payer ? std::vector<std::string>{company, *payer} : std::vector<std::string>{company});
  std::vector<ChargeEntry> open;
  for (ChargeEntry& e : all) {
    if (IsOpen(e.state)) open.push_back(std::move(e));
  }
  return open;
}

std::vector<ChargeEntry> ChargeLedger::OpenChargesOf(const std::string& company,
                                                     const std::string& payer,
                                                     const std::string& instrument) {
  std::vector<ChargeEntry> open;
  for (ChargeEntry& e : Select(
           "where (company=? and payer=?) or (instrument<>'' and ?<>'') order by id",
           {company, payer, instrument})) {
    if (!IsOpen(e.state)) continue;
    if ((e.company == company && e.payer == payer) ||
        (e.path != kPathFoundInList && SameInstrument(e.instrument, instrument))) {
      open.push_back(std::move(e));
    }
  }
  return open;
}

std::vector<ChargeEntry> ChargeLedger::Entries(const std::string& company) {
  return Select("where company=? order by id", {company});
}

std::vector<ChargeEntry> ChargeLedger::EveryEntry() { return Select("order by id", {}); }

std::optional<ChargeEntry> ChargeLedger::RecentApproval(const std::string& company,
                                                       const std::string& payer,
                                                       const std::string& instrument,
                                                       std::int64_t cents,
                                                       std::chrono::seconds window,
                                                       const std::string& account) {
  if (instrument.empty() || window <= std::chrono::seconds::zero()) return std::nullopt;
  std::vector<ChargeEntry> lines =
      Select("where (company=? or (?<>'' and account=?)) and payer=? and cents=? and state in "
             "('approved','posting','charged-not-posted','posted') order by id desc",
             {company, account, account, payer, std::to_string(cents)});
  for (ChargeEntry& e : lines) {
    // The list gives a card's last four at most (never a swiped card's digest): a sale found
    // there asks for any card or account of its payer and amount.
    if (e.path != kPathFoundInList && !SameInstrument(e.instrument, instrument)) continue;
    const std::optional<std::int64_t> age = AgeSeconds(e);
    // A stamp that cannot be read counts as recent: one question too many costs less.
    if (!age || std::chrono::seconds(*age) < window) return std::move(e);
  }
  return std::nullopt;
}

std::set<std::string> ChargeLedger::KnownTransactionIds(const std::string& company) {
  std::set<std::string> ids;
  for (const ChargeEntry& e : Entries(company)) {
    if (!e.trans_id.empty()) ids.insert(e.trans_id);
  }
  return ids;
}

}  // namespace kj::ledger
