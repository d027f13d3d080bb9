// The company file's tables. Every statement is prepared with bound values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sdk/record.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sim::tessaro {

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, long long value);
  Statement& BindNull(int index);
  bool Step();  // true while a row is ready
  void Run();   // steps to the end
  std::string Text(int column) const;
  long long Int(int column) const;
  bool IsNull(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

struct StoredRecord {
  std::string id;
  long long seq = 0;
  bool voided = false;
  platform::sdk::Record record;
};

class Store {
 public:
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  sqlite3* db() { return db_; }

  std::vector<StoredRecord> All(std::string_view kind);
  // The records of `kind` whose id, full name (without regard to letter case) or reference
  // number is one of `values`, in the order All gives them: what a query that names them reads,
  // found by their keys whatever the company file's size.
  enum class Key { kId, kFullName, kRefNumber };
  std::vector<StoredRecord> Where(std::string_view kind, Key key,
                                  const std::vector<std::string>& values);
  std::optional<StoredRecord> Get(std::string_view id);
  void Insert(const std::string& id, const platform::sdk::Record& record);
  void Update(const std::string& id, const platform::sdk::Record& record, bool voided = false);
  void Erase(const std::string& id);
  long long Next(std::string_view counter);

  void Exec(std::string_view sql);
  void Savepoint();
  void Release();
  void Rollback();

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace sim::tessaro
