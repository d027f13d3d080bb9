// The database component: side databases kept in SQLite files.
//
// A Database is one open connection to one file; a RecordSet is the complete result of one query,
// read into memory when it is opened, with a cursor that walks it (EOF, MoveFirst, MoveNext) and
// fields looked up by column name without regard to letter case.
//
// Values reach SQL only as bound parameters: Execute and OpenRecordset take the statement text
// and a list of Values for its "?" placeholders. Text that comes from a user, a company file or
// the gateway never becomes part of the statement text itself.
//
// Failures are thrown as db::Error, whose description carries SQLite's own message.
//
// Lifetime and threads: a Database closes its file when destroyed; several Database objects may
// hold the same file open at once (each waits up to the busy time-out for the others' locks).
// One object must not be used from two threads at the same time. A RecordSet does not refer to
// its Database after it was opened.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/error.h"

struct sqlite3;

namespace platform::db {

// A failure of the component: the SQLite result code, where it arose, and SQLite's message.
class Error : public kj::base::Error {
 public:
  Error(int number, std::string source, std::string description);
};

// One value of a field or a parameter: no value (NULL), a whole number, a real number or text.
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : v_(static_cast<std::int64_t>(v)) {}
  Value(std::int64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool IsInteger() const { return std::holds_alternative<std::int64_t>(v_); }
  bool IsReal() const { return std::holds_alternative<double>(v_); }
  bool IsText() const { return std::holds_alternative<std::string>(v_); }
  std::int64_t Integer() const { return std::get<std::int64_t>(v_); }
  double Real() const { return std::get<double>(v_); }
  const std::string& Text() const { return std::get<std::string>(v_); }

  // The value as text, as a caller that reads every field into a text box sees it: NULL gives the
  // empty text, 25 gives "25", 12.5 gives "12.5" and 25.0 gives "25".
  std::string AsText() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, std::int64_t, double, std::string> v_;
};

// The rows of one query and a cursor over them. Opening positions the cursor on the first row;
// an empty set is at its end at once. (Eof is the component's "EOF"; that name is a C macro.)
class RecordSet {
 public:
  RecordSet(std::vector<std::string> columns, std::vector<std::vector<Value>> rows);

  bool Eof() const { return pos_ >= rows_.size(); }
  void MoveFirst() { pos_ = 0; }
  void MoveNext();
  std::int32_t RecordCount() const { return static_cast<std::int32_t>(rows_.size()); }

  const std::vector<std::string>& Columns() const { return columns_; }
  bool HasField(std::string_view name) const;
  // The current row's value of the column named `name` (letter case ignored; the first column of
  // that name when a query repeats one). Throws Error when there is no current row or no such
  // column.
  const Value& Field(std::string_view name) const;
  // Field(name).AsText(): a column that holds no value reads as the empty text.
  std::string Text(std::string_view name) const { return Field(name).AsText(); }

 private:
  std::size_t ColumnIndex(std::string_view name) const;

  std::vector<std::string> columns_;
  std::vector<std::vector<Value>> rows_;
  std::size_t pos_ = 0;
};

class Database {
 public:
  // Creates the file when it is missing and opens it. An existing file is opened as it is; its
  // contents are never removed.
  static Database Create(const std::filesystem::path& path);
  // The same with its own busy time-out instead of the default one (a caller that must fail
  // fast rather than wait for another process's lock).
  static Database Create(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout);
  // Opens an existing file; throws Error when it is not there or is not a database.
  static Database Open(const std::filesystem::path& path);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  // Runs exactly one statement and discards any rows it produces. Text after the statement other
  // than blanks and ";" is refused, so a statement can never carry a second one along.
  void Execute(std::string_view sql, std::initializer_list<Value> params = {});
  void Execute(std::string_view sql, const std::vector<Value>& params);

  // Runs several fixed statements separated by ";" (a schema, say); takes no parameters.
  void ExecuteScript(std::string_view sql);

  // Runs one query and returns all of its rows.
  RecordSet OpenRecordset(std::string_view sql, std::initializer_list<Value> params = {});
  RecordSet OpenRecordset(std::string_view sql, const std::vector<Value>& params);

  // The rowid of the last row inserted through this connection.
  std::int64_t LastInsertRowId() const;
  // Rows changed by the last INSERT, UPDATE or DELETE of this connection.
  int Changes() const;
  // Whether a transaction begun on this connection is still open (a COMMIT that failed busy
  // leaves it open; one that failed on a full disk or an I/O error has rolled it back).
  bool InTransaction() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  Database(sqlite3* handle, std::filesystem::path path);
  static Database OpenFile(const std::filesystem::path& path, int flags, const char* source,
                           int busy_timeout_ms);
  [[noreturn]] void Fail(int rc, std::string_view source) const;

  // The last few statements prepared on this connection, reused when the same text comes again
  // (an import runs one insert text many thousand times).
  struct StatementCache;
  void ReleaseStatements();

  sqlite3* handle_ = nullptr;
  std::filesystem::path path_;
  std::unique_ptr<StatementCache> cache_;
};

}  // namespace platform::db
