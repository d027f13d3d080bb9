#include "app/ledger/charge_ledger.h"

#include <array>
#include <cstdio>
#include <exception>
#include <utility>

#include <unistd.h>

#include "app/shell/log_format.h"
#include "platform/db/database.h"
#include "platform/win/known_folders.h"

namespace kj::ledger {
namespace {

using platform::db::Database;
using platform::db::Value;

constexpr std::array<std::pair<ChargeState, std::string_view>, 9> kStateNames{{
    {ChargeState::kIntent, "intent"},
    {ChargeState::kNotSent, "not-sent"},
    {ChargeState::kDeclined, "declined"},
    {ChargeState::kUnknown, "unknown"},
    {ChargeState::kApproved, "approved"},
    {ChargeState::kNotPosted, "charged-not-posted"},
    {ChargeState::kPosted, "posted"},
    {ChargeState::kNotCharged, "not-charged"},
    {ChargeState::kReleased, "released"},
}};

// The open states as the statements test them.
constexpr char kOpenStates[] = "('intent','unknown','approved','charged-not-posted')";

constexpr char kSchema[] =
    "create table if not exists charges(id INTEGER PRIMARY KEY AUTOINCREMENT, company TEXT NOT "
    "NULL, payer TEXT NOT NULL, cents INTEGER NOT NULL, pays TEXT NOT NULL, path TEXT NOT NULL, "
    "match_element TEXT NOT NULL, match_value TEXT NOT NULL, time TEXT NOT NULL, state TEXT NOT "
    "NULL, trans_id TEXT NOT NULL DEFAULT '', reference TEXT NOT NULL DEFAULT '', reason TEXT NOT "
    "NULL DEFAULT '', updated TEXT NOT NULL)";
constexpr char kIndex[] =
    "create index if not exists charges_payer on charges(company, payer, state)";

constexpr char kColumns[] =
    "select id,company,payer,cents,pays,path,match_element,match_value,time,state,trans_id,"
    "reference,reason from charges ";

// Rolls back a transaction that was not committed.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) { db_.Execute("begin immediate"); }
  ~Transaction() {
    if (!done_ && db_.InTransaction()) {
      try {
        db_.Execute("rollback");
      } catch (...) {
        // The connection is dropped by the caller's failure path.
      }
    }
  }
  void Commit() {
    db_.Execute("commit");
    done_ = true;
  }

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace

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
         state == ChargeState::kApproved || state == ChargeState::kNotPosted;
}

LedgerError::LedgerError(const std::string& what)
    : kj::AppError(kNumber, "ChargeLedger",
                   "the charge ledger could not be used (" + what + "); nothing was charged") {}

std::string LedgerStamp() {
  const LogDateTime t = LogNow();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

ChargeLedger::ChargeLedger(std::filesystem::path file, std::chrono::milliseconds busy_wait)
    : file_(std::move(file)), busy_wait_(busy_wait) {}
ChargeLedger::~ChargeLedger() = default;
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
  throw LedgerError(std::string(doing) + ": " + why);
}

Database& ChargeLedger::Db() {
  if (!db_) {
    auto db = std::make_unique<Database>(Database::Create(file_, busy_wait_));
    // Every commit reaches the disk before the request it guards is sent.
    db->Execute("pragma synchronous=FULL");
    db->Execute(kSchema);
    db->Execute(kIndex);
    db_ = std::move(db);
  }
  return *db_;
}

std::int64_t ChargeLedger::Begin(const ChargeIntent& i) {
  try {
    Database& db = Db();
    Transaction t(db);
    const auto open = db.OpenRecordset(
        std::string("select count(*) as n from charges where company=? and payer=? and state in ") +
            kOpenStates,
        {i.company, i.payer});
    if (open.Field("n").Integer() > 0) return 0;
    const std::string now = LedgerStamp();
    db.Execute(
        "insert into charges(company,payer,cents,pays,path,match_element,match_value,time,state,"
        "updated) values(?,?,?,?,?,?,?,?,'intent',?)",
        {i.company, i.payer, i.cents, i.pays, i.path, i.match_element, i.match_value, now, now});
    const std::int64_t id = db.LastInsertRowId();
    t.Commit();
    return id;
  } catch (...) {
    Fail("committing the charge's intent");
  }
}

void ChargeLedger::Record(std::int64_t id, ChargeState state, const std::string& trans_id,
                          const std::string& reason) {
  try {
    Db().Execute(
        "update charges set state=?, trans_id=case when ?='' then trans_id else ? end, reason=?, "
        "updated=? where id=?",
        {std::string(StateName(state)), trans_id, trans_id, reason, LedgerStamp(), id});
  } catch (...) {
    Fail("recording the charge's outcome");
  }
}

void ChargeLedger::Posted(std::int64_t id, const std::string& reference) {
  try {
    Db().Execute("update charges set state='posted', reference=?, updated=? where id=?",
                 {reference, LedgerStamp(), id});
  } catch (...) {
    Fail("recording the charge's posting");
  }
}

int ChargeLedger::PostedByTransaction(const std::string& company, const std::string& trans_id,
                                      const std::string& reference) {
  if (trans_id.empty()) return 0;
  try {
    Database& db = Db();
    db.Execute(std::string("update charges set state='posted', reference=?, updated=? where "
                           "company=? and trans_id=? and state in ") +
                   kOpenStates,
               {reference, LedgerStamp(), company, trans_id});
    return static_cast<int>(db.Changes());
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

std::vector<ChargeEntry> ChargeLedger::Entries(const std::string& company) {
  return Select("where company=? order by id", {company});
}

std::set<std::string> ChargeLedger::KnownTransactionIds(const std::string& company) {
  std::set<std::string> ids;
  for (const ChargeEntry& e : Entries(company)) {
    if (!e.trans_id.empty()) ids.insert(e.trans_id);
  }
  return ids;
}

}  // namespace kj::ledger
