/*
 * Keeps the company's records, counters and related tables in an SQLite database. Statement wraps
 * one prepared query, and Store builds on it to read and write records. A record is kept whole as
 * XML in the body column, while its kind, name, reference number and sequence are copied into
 * columns that queries can search and sort by. Reads turn the body back into a Record through Row.
 * A caller can group changes between Savepoint and either Release or Rollback, all on the one
 * connection.
 */
#include "store.h"

#include <sqlite3.h>

#include <stdexcept>

#include "platform/sdk/xml.h"

namespace sim::tessaro {

namespace sdk = platform::sdk;

namespace {
[[noreturn]] void Fail(sqlite3* db, std::string_view what) {
  throw std::runtime_error("company file: " + std::string(what) + ": " +
                           (db ? sqlite3_errmsg(db) : "no database"));
}

// IF NOT EXISTS lets the same script run on a new file and on each reopening. NOCASE on full_name
// makes comparisons and the index on that column ignore the case of ASCII letters.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS records(
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  seq INTEGER NOT NULL,
  edit_sequence TEXT,
  full_name TEXT COLLATE NOCASE,
  ref_number TEXT,
  voided INTEGER NOT NULL DEFAULT 0,
  body TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS records_kind ON records(kind, seq);
CREATE INDEX IF NOT EXISTS records_name ON records(kind, full_name);
CREATE INDEX IF NOT EXISTS records_ref ON records(kind, ref_number);
CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS data_ext_defs(
  owner_id TEXT NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  type INTEGER NOT NULL,
  assign_to TEXT NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY(owner_id, name));
CREATE TABLE IF NOT EXISTS deposited(
  txn_id TEXT NOT NULL,
  txn_line_id TEXT NOT NULL,
  deposit_id TEXT NOT NULL,
  PRIMARY KEY(txn_id, txn_line_id));
CREATE TABLE IF NOT EXISTS subscriptions(
  subscriber_id TEXT NOT NULL,
  type INTEGER NOT NULL,
  prog_id TEXT NOT NULL,
  app_name TEXT NOT NULL,
  body TEXT NOT NULL,
  PRIMARY KEY(subscriber_id, type));
)sql";
}  // namespace

// Compiles one statement only, so scripts with several go through Exec. If it throws, the
// destructor does not run, and SQLite has left stmt_ null with nothing to finalize.
Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
    Fail(db, "prepare");
}
Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be bound and be gone
  // before the step.
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    Fail(db_, "bind");
  return *this;
}
Statement& Statement::Bind(int index, long long value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) Fail(db_, "bind");
  return *this;
}
Statement& Statement::BindNull(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) Fail(db_, "bind");
  return *this;
}
bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(db_, "step");
}
void Statement::Run() {
  while (Step()) {
  }
}
// Reads the text before its byte count, since the first call may convert the value. NULL comes
// back as an empty string; IsNull tells the two apart.
std::string Statement::Text(int column) const {
  const unsigned char* t = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n)) : std::string();
}
long long Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }
bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Store::Store(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // Copied before the close, because the message belongs to the handle. SQLite usually hands
    // back a handle even when opening fails, and it has to be closed.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("company file: cannot open " + path + ": " + message);
  }
  // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  Exec(kSchema);
}

// Statements on this connection must be gone by now: sqlite3_close refuses to close while one is
// unfinalized.
Store::~Store() { sqlite3_close(db_); }

void Store::Exec(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  std::string text(sql);
  char* error = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown";
    sqlite3_free(error);
    throw std::runtime_error("company file: " + message);
  }
}

void Store::Savepoint() { Exec("SAVEPOINT request"); }
void Store::Release() { Exec("RELEASE request"); }
void Store::Rollback() {
  // A full disk or an I/O error can make SQLite roll the whole transaction back itself: there is
  // then no savepoint to return to, and the failure that did it is the one to report.
  if (sqlite3_get_autocommit(db_)) return;
  // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow to end
  // it.
  Exec("ROLLBACK TO request; RELEASE request");
}

namespace {
// Reads columns by position: queries passed here must select id, seq, voided, body in that order.
StoredRecord Row(const Statement& s) {
  return StoredRecord{s.Text(0), s.Int(1), s.Int(2) != 0, sdk::ParseRecord(s.Text(3))};
}
std::string NameOf(const sdk::Record& r) {
  if (auto full = r.Get("FullName")) return *full;
  if (auto name = r.Get("Name")) return *name;
  return {};
}
}  // namespace

std::vector<StoredRecord> Store::All(std::string_view kind) {
  Statement s(db_, "SELECT id, seq, voided, body FROM records WHERE kind = ?1 ORDER BY seq");
  s.Bind(1, kind);
  std::vector<StoredRecord> out;
  while (s.Step()) out.push_back(Row(s));
  return out;
}

std::vector<StoredRecord> Store::Where(std::string_view kind, Key key,
                                       const std::vector<std::string>& values) {
  // Without values there is nothing to match, so no query is run.
  if (values.empty()) return {};
  std::string sql = "SELECT id, seq, voided, body FROM records WHERE kind = ?1 AND ";
  // The column name comes from this fixed choice and the values are bound, so no caller text
  // enters the SQL.
  sql += key == Key::kId ? "id" : key == Key::kFullName ? "full_name" : "ref_number";
  sql += " IN (";
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Parameter 1 is the kind, so values start at 2: three of them give "?2, ?3, ?4". A value
    // given twice still yields its row once.
    sql += (i == 0 ? "?" : ", ?") + std::to_string(i + 2);
  }
  // "+seq": ordered by the column itself, the engine would walk the (kind, seq) index over every
  // record of the kind instead of looking the keys up.
  sql += ") ORDER BY +seq";
  Statement s(db_, sql);
  s.Bind(1, kind);
  for (std::size_t i = 0; i < values.size(); ++i) s.Bind(static_cast<int>(i + 2), values[i]);
  std::vector<StoredRecord> out;
  while (s.Step()) out.push_back(Row(s));
  return out;
}

std::optional<StoredRecord> Store::Get(std::string_view id) {
  Statement s(db_, "SELECT id, seq, voided, body FROM records WHERE id = ?1");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return Row(s);
}

// Takes the next "seq" number, which puts the record last in All. An id already present breaks the
// primary key and throws.
void Store::Insert(const std::string& id, const sdk::Record& record) {
  Statement s(db_,
              "INSERT INTO records(id, kind, seq, edit_sequence, full_name, ref_number, body) "
              "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  s.Bind(1, id).Bind(2, record.kind().name).Bind(3, Next("seq"));
  s.Bind(4, record.Get("EditSequence").value_or("")).Bind(5, NameOf(record));
  s.Bind(6, record.Get("RefNumber").value_or(""));
  // Secrets are stored unmasked because reads rebuild the record from this text; a masked number
  // could not be recovered.
  s.Bind(7, sdk::RenderRecord(record, {.mask_secrets = false}));
  s.Run();
}

// Keeps seq, so the record holds its place in All. The voided flag is written each time: leaving
// the argument out clears it. An unknown id changes no row and raises no error.
void Store::Update(const std::string& id, const sdk::Record& record, bool voided) {
  Statement s(db_,
              "UPDATE records SET edit_sequence = ?2, full_name = ?3, ref_number = ?4, body = ?5, "
              "voided = ?6 WHERE id = ?1");
  s.Bind(1, id).Bind(2, record.Get("EditSequence").value_or("")).Bind(3, NameOf(record));
  s.Bind(4, record.Get("RefNumber").value_or(""));
  s.Bind(5, sdk::RenderRecord(record, {.mask_secrets = false})).Bind(6, voided ? 1LL : 0LL);
  s.Run();
}

void Store::Erase(const std::string& id) {
  Statement s(db_, "DELETE FROM records WHERE id = ?1");
  s.Bind(1, id).Run();
}

// The first call for a name inserts 1, the next raises it to 2, and so on. Inside a savepoint, a
// rollback also takes the number back.
long long Store::Next(std::string_view counter) {
  Statement up(db_,
               "INSERT INTO counters(name, value) VALUES(?1, 1) "
               "ON CONFLICT(name) DO UPDATE SET value = value + 1");
  up.Bind(1, counter).Run();
  Statement get(db_, "SELECT value FROM counters WHERE name = ?1");
  get.Bind(1, counter);
  get.Step();
  return get.Int(0);
}

}  // namespace sim::tessaro
