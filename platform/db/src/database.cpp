#include "platform/db/database.h"
#include "platform/base/text.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <utility>

namespace platform::db {
namespace {

constexpr const char* kSource = "platform::db";
// Two procedures may hold the same file open; the later one waits for the other's lock instead
// of failing at once.
constexpr int kBusyTimeoutMs = 5000;

bool OnlyBlanksAndSemicolons(const char* p) {
  for (; *p != '\0'; ++p) {
    if (*p != ';' && !std::isspace(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

// Owns one prepared statement until it is released (to the connection's cache).
class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt** out() { return &stmt_; }
  sqlite3_stmt* get() const { return stmt_; }
  sqlite3_stmt* release() { return std::exchange(stmt_, nullptr); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

Value ColumnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt, i));
    case SQLITE_NULL:
      return Value();
    default: {
      // Text and blobs alike come back as their bytes.
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      const int n = sqlite3_column_bytes(stmt, i);
      return Value(std::string(bytes == nullptr ? "" : std::string(bytes, n)));
    }
  }
}

}  // namespace

Error::Error(int number, std::string source, std::string description)
    : kj::base::Error(number, source, description, source + ": " + description) {}

std::string Value::AsText() const {
  if (IsNull()) return {};
  if (IsInteger()) return std::to_string(Integer());
  if (IsReal()) {
    const double d = Real();
    char buf[32];
    // Fifteen significant digits: 0.1 + 0.2 shows as 0.3 and 25.0 as 25, as a text box would.
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
  }
  return Text();
}

RecordSet::RecordSet(std::vector<std::string> columns, std::vector<std::vector<Value>> rows)
    : columns_(std::move(columns)), rows_(std::move(rows)) {}

void RecordSet::MoveNext() {
  if (pos_ < rows_.size()) ++pos_;
}

std::size_t RecordSet::ColumnIndex(std::string_view name) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (kj::base::EqualsNoCase(columns_[i], name)) return i;
  }
  return columns_.size();
}

bool RecordSet::HasField(std::string_view name) const {
  return ColumnIndex(name) < columns_.size();
}

const Value& RecordSet::Field(std::string_view name) const {
  const std::size_t i = ColumnIndex(name);
  if (i == columns_.size()) {
    throw Error(SQLITE_ERROR, kSource, "no column named '" + std::string(name) + "' in the record set");
  }
  if (Eof()) {
    throw Error(SQLITE_ERROR, kSource, "no current row: the record set is at its end");
  }
  return rows_[pos_][i];
}

struct Database::StatementCache {
  static constexpr std::size_t kSize = 8;
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  std::vector<Entry> entries;  // most recently used first

  ~StatementCache() {
    for (Entry& e : entries) sqlite3_finalize(e.stmt);
  }
  // The cached statement of that text (reset and unbound when it was kept), or nullptr; its
  // entry is lent to the caller, who gives it back with Keep.
  sqlite3_stmt* Take(std::string_view sql) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].sql != sql) continue;
      lent = std::move(entries[i].sql);
      sqlite3_stmt* stmt = entries[i].stmt;
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
      return stmt;
    }
    return nullptr;
  }
  // Keeps a finished statement, reset (so it holds no lock) and unbound (its text parameters
  // point into the caller's values, which go with the call); the least recently used goes. The
  // text of a statement that was taken is kept again without a copy.
  void Keep(std::string_view sql, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (entries.size() == kSize) {
      sqlite3_finalize(entries.back().stmt);
      entries.pop_back();
    }
    if (lent != sql) lent.assign(sql);
    entries.insert(entries.begin(), Entry{std::move(lent), stmt});
    lent.clear();
  }
  std::string lent;
};

Database::Database(sqlite3* handle, std::filesystem::path path)
    : handle_(handle), path_(std::move(path)), cache_(std::make_unique<StatementCache>()) {}

Database::Database(Database&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      cache_(std::move(other.cache_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    ReleaseStatements();
    sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Database::~Database() {
  ReleaseStatements();
  sqlite3_close_v2(handle_);
}

void Database::ReleaseStatements() { cache_.reset(); }

Database Database::OpenFile(const std::filesystem::path& path, int flags, const char* source,
                            int busy_timeout_ms) {
  sqlite3* h = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &h, flags, nullptr);
  Database db(h, path);
  if (rc != SQLITE_OK) db.Fail(rc, source);
  sqlite3_busy_timeout(h, busy_timeout_ms);
  sqlite3_extended_result_codes(h, 1);
  // SQLite reads nothing until the first statement; reading the schema now makes a file that is
  // not a database fail here and not at some later statement. An empty file is an empty database.
  db.Execute("select count(*) from sqlite_master");
  return db;
}

Database Database::Create(const std::filesystem::path& path) {
  return OpenFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "Create", kBusyTimeoutMs);
}

Database Database::Create(const std::filesystem::path& path,
                          std::chrono::milliseconds busy_timeout) {
  return OpenFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "Create",
                  static_cast<int>(busy_timeout.count()));
}

Database Database::Open(const std::filesystem::path& path) {
  return OpenFile(path, SQLITE_OPEN_READWRITE, "Open", kBusyTimeoutMs);
}

void Database::Fail(int rc, std::string_view source) const {
  // SQLite's own message names the fault ("no such table: x"); without a handle only the code's
  // general text is there.
  const std::string msg = handle_ != nullptr && sqlite3_errcode(handle_) != SQLITE_OK
                              ? sqlite3_errmsg(handle_)
                              : sqlite3_errstr(rc);
  throw Error(rc, std::string(kSource) + "::" + std::string(source),
              msg + " (" + path_.string() + ")");
}

namespace {

// Binds `count` values to the statement's placeholders; returns SQLITE_OK, a bind error, or
// SQLITE_RANGE when the counts differ. Text is bound in place, not copied: the values outlive
// the statement's steps, and the statement is unbound before the call returns.
int Bind(sqlite3_stmt* stmt, const Value* params, std::size_t count) {
  const int expected = sqlite3_bind_parameter_count(stmt);
  if (static_cast<std::size_t>(expected) != count) return SQLITE_RANGE;
  for (std::size_t i = 0; i < count; ++i) {
    const Value& v = params[i];
    const int idx = static_cast<int>(i) + 1;
    int rc;
    if (v.IsNull()) {
      rc = sqlite3_bind_null(stmt, idx);
    } else if (v.IsInteger()) {
      rc = sqlite3_bind_int64(stmt, idx, v.Integer());
    } else if (v.IsReal()) {
      rc = sqlite3_bind_double(stmt, idx, v.Real());
    } else {
      rc = sqlite3_bind_text64(stmt, idx, v.Text().data(), v.Text().size(), SQLITE_STATIC,
                               SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace

void Database::Execute(std::string_view sql, std::initializer_list<Value> params) {
  Execute(sql, std::vector<Value>(params));
}

void Database::Execute(std::string_view sql, const std::vector<Value>& params) {
  (void)OpenRecordset(sql, params);
}

void Database::ExecuteScript(std::string_view sql) {
  const std::string text(sql);
  char* err = nullptr;
  const int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw Error(rc, std::string(kSource) + "::ExecuteScript", msg);
  }
}

RecordSet Database::OpenRecordset(std::string_view sql, std::initializer_list<Value> params) {
  return OpenRecordset(sql, std::vector<Value>(params));
}

RecordSet Database::OpenRecordset(std::string_view sql, const std::vector<Value>& params) {
  Statement stmt;
  int rc;
  if (sqlite3_stmt* cached = cache_->Take(sql)) {
    *stmt.out() = cached;
  } else {
    const char* tail = nullptr;
    rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), stmt.out(), &tail);
    if (rc != SQLITE_OK) Fail(rc, "Prepare");
    if (stmt.get() == nullptr) {
      throw Error(SQLITE_MISUSE, std::string(kSource) + "::Prepare",
                  "the statement text is empty");
    }
    const std::string rest(tail, sql.data() + sql.size() - tail);
    if (!OnlyBlanksAndSemicolons(rest.c_str())) {
      throw Error(SQLITE_MISUSE, std::string(kSource) + "::Prepare",
                  "more than one statement in one call");
    }
  }
  const int bind_rc = Bind(stmt.get(), params.data(), params.size());
  if (bind_rc == SQLITE_RANGE) {
    throw Error(SQLITE_RANGE, std::string(kSource) + "::Bind",
                "the statement has " + std::to_string(sqlite3_bind_parameter_count(stmt.get())) +
                    " parameters, " + std::to_string(params.size()) + " given");
  }
  if (bind_rc != SQLITE_OK) Fail(bind_rc, "Bind");

  const int ncols = sqlite3_column_count(stmt.get());
  std::vector<std::string> columns;
  columns.reserve(ncols);
  for (int i = 0; i < ncols; ++i) {
    const char* name = sqlite3_column_name(stmt.get(), i);
    columns.emplace_back(name == nullptr ? "" : name);
  }
  std::vector<std::vector<Value>> rows;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    std::vector<Value> row;
    row.reserve(ncols);
    for (int i = 0; i < ncols; ++i) row.push_back(ColumnValue(stmt.get(), i));
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) Fail(rc, "Step");
  cache_->Keep(sql, stmt.release());
  return RecordSet(std::move(columns), std::move(rows));
}

std::int64_t Database::LastInsertRowId() const { return sqlite3_last_insert_rowid(handle_); }

int Database::Changes() const { return sqlite3_changes(handle_); }

bool Database::InTransaction() const { return sqlite3_get_autocommit(handle_) == 0; }

}  // namespace platform::db
