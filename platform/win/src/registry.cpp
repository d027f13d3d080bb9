#include "platform/win/registry.h"

#include "platform/win/code_page.h"

#include <sqlite3.h>
#include <strings.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/win/known_folders.h"

namespace platform::win {

namespace registry_internal {

namespace {

// Longest key name Windows accepts.
constexpr std::size_t kMaxKeyNameChars = 255;
// The hive's own root key, made with the schema.
constexpr std::int64_t kRootId = 1;

struct SqlError {
  int rc;
};

std::int32_t CodeOf(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

}  // namespace

// A connection's prepared statements, kept for the connection's life: reading one value runs a
// handful of fixed statements, and preparing them anew each time cost more than running them.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { Clear(); }

  // The statement of `sql`, ready to bind; Give it back when done. A text already in use (never
  // so today, but cheap to allow) gets a statement of its own that is not kept.
  sqlite3_stmt* Take(sqlite3* db, const std::string& sql, bool& kept) {
    auto it = entries_.find(sql);
    if (it != entries_.end() && !it->second.in_use) {
      it->second.in_use = true;
      kept = true;
      return it->second.stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      throw SqlError{rc};
    }
    kept = it == entries_.end();
    if (kept) entries_.emplace(sql, Entry{stmt, true});
    return stmt;
  }
  // Resets the statement (so it holds no read lock) and keeps it for the next use.
  void Give(const std::string& sql, sqlite3_stmt* stmt, bool kept) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (!kept) {
      sqlite3_finalize(stmt);
      return;
    }
    entries_.at(sql).in_use = false;
  }
  void Clear() {
    for (auto& [sql, e] : entries_) sqlite3_finalize(e.stmt);
    entries_.clear();
  }
  // After fork: the statements belong to the parent's connection; drop them untouched.
  void Forget() {
    for (auto& [sql, e] : entries_) e.stmt = nullptr;
    entries_.clear();
  }

 private:
  struct Entry {
    sqlite3_stmt* stmt;
    bool in_use;
  };
  std::unordered_map<std::string, Entry> entries_;
};

// An open hive connection with its statements; only used under the hive file's lock.
struct Conn {
  sqlite3* db;
  StatementCache& cache;
};

namespace {

// One statement of the connection's cache; every value reaches SQLite through a bind.
class Stmt {
 public:
  Stmt(Conn& c, std::string sql) : cache_(c.cache), sql_(std::move(sql)) {
    stmt_ = cache_.Take(c.db, sql_, kept_);
  }
  ~Stmt() { cache_.Give(sql_, stmt_, kept_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(int i, std::int64_t v) {
    Check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  Stmt& BindText(int i, std::string_view v) {
    Check(sqlite3_bind_text(stmt_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  // A zero-length blob must stay a blob, not NULL.
  Stmt& BindBlob(int i, std::string_view v) {
    Check(sqlite3_bind_blob(stmt_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  // True while a row is there.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqlError{rc};
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string Bytes(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    const int n = sqlite3_column_bytes(stmt_, col);
    if (p == nullptr || n <= 0) return {};
    return std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw SqlError{rc};
  }
  StatementCache& cache_;
  std::string sql_;
  sqlite3_stmt* stmt_ = nullptr;
  bool kept_ = false;
};

void Exec(Conn& c, const char* sql) {
  Stmt s(c, sql);
  while (s.Step()) {
  }
}

// For the connection's set-up, before it has a cache of its own.
void ExecOnce(sqlite3* db, const char* sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  sqlite3_free(err);
  if (rc != SQLITE_OK) throw SqlError{rc};
}

// For the connection's set-up: steps that may answer busy without calling the busy handler run
// again from the start, after a pause growing from 1 ms to 50 ms, until it goes through or 30 s
// (the busy wait of every other statement) have passed.
template <class F>
void RetryWhileBusy(sqlite3* db, F&& steps) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int pause_ms = 1;
  for (;;) {
    try {
      steps();
      return;
    } catch (const SqlError& e) {
      if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      const int primary = e.rc & 0xFF;
      if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) ||
          std::chrono::steady_clock::now() >= deadline) {
        throw;
      }
    }
    // Real time on purpose: the pause waits for another process, never for the test's clock.
    sqlite3_sleep(pause_ms);
    pause_ms = std::min(pause_ms * 2, 50);
  }
}

// Upper-case form of a name for comparison: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic letters, which covers the names the program makes; other bytes stay as they are.
std::string Fold(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  auto put = [&out](char32_t c) { AppendUtf8(out, c); };
  while (i < name.size()) {
    const auto b0 = static_cast<unsigned char>(name[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0 >= 'a' && b0 <= 'z' ? b0 - 0x20 : b0));
      ++i;
      continue;
    }
    // Two- and three-byte sequences are decoded; anything else is copied byte by byte.
    char32_t c = 0;
    std::size_t len = 0;
    if ((b0 & 0xE0) == 0xC0 && i + 1 < name.size() &&
        (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) {
      c = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3F);
      len = 2;
    } else if ((b0 & 0xF0) == 0xE0 && i + 2 < name.size() &&
               (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80 &&
               (static_cast<unsigned char>(name[i + 2]) & 0xC0) == 0x80) {
      c = ((b0 & 0x0F) << 12) | ((static_cast<unsigned char>(name[i + 1]) & 0x3F) << 6) |
          (static_cast<unsigned char>(name[i + 2]) & 0x3F);
      len = 3;
    }
    if (len == 0 || c < 0x80) {
      out.push_back(name[i]);
      ++i;
      continue;
    }
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
      c -= 0x20;
    } else if (c == 0xFF) {
      c = 0x178;
    } else if (c >= 0x100 && c <= 0x17F) {
      const bool odd_is_lower = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
      const bool even_is_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
      if ((odd_is_lower && (c & 1)) || (even_is_lower && !(c & 1))) c -= 1;
    } else if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) {
      c -= 0x20;
    } else if (c >= 0x430 && c <= 0x44F) {
      c -= 0x20;
    } else if (c >= 0x450 && c <= 0x45F) {
      c -= 0x50;
    }
    put(c);
    i += len;
  }
  return out;
}

// Splits a key path on "\", skipping empty parts.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool ValidName(std::string_view name) { return name.find('\0') == std::string_view::npos; }

const char* FileName(Hive hive) {
  switch (hive) {
    case Hive::kClassesRoot:
      return "classes_root.db";
    case Hive::kCurrentUser:
      return "current_user.db";
    case Hive::kLocalMachine:
      return "local_machine.db";
  }
  return "current_user.db";
}

}  // namespace

// Counts the forks this process came through, so a child sees at once that the connections it
// inherited are its parent's (cheaper than asking for the process id at every call).
namespace {
std::atomic<unsigned> g_fork_generation{0};
[[maybe_unused]] const bool g_fork_handler = [] {
  ::pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1); });
  return true;
}();
}  // namespace

// One hive file and this process's connection to it. The connection stays open between calls
// (SQLite reads what other connections and processes committed at the start of each
// transaction, so nothing goes stale); it is opened afresh in a forked child, and when the file
// at the path is no longer the one it has open (deleted or replaced underneath).
class HiveFile {
 public:
  explicit HiveFile(std::string path) : path_(std::move(path)) {}
  ~HiveFile() { Close(false); }

  // Runs `body(conn)` as one transaction (IMMEDIATE for writers, so two writers queue instead of
  // failing on upgrade). A result other than ERROR_SUCCESS rolls back.
  template <class F>
  std::int32_t Transaction(bool write, F&& body) {
    std::lock_guard guard(mu_);
    sqlite3* db = nullptr;
    try {
      db = Connection();
      Conn c{db, cache_};
      Exec(c, write ? "BEGIN IMMEDIATE" : "BEGIN");
      const std::int32_t code = body(c);
      Exec(c, code == ERROR_SUCCESS ? "COMMIT" : "ROLLBACK");
      return code;
    } catch (const SqlError& e) {
      // Whatever failed (a statement, or COMMIT itself), the connection must leave the
      // transaction so that the next call can start its own.
      if (db != nullptr && sqlite3_get_autocommit(db) == 0) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      }
      return CodeOf(e.rc);
    } catch (const std::system_error& e) {
      // The hive's folder could not be made.
      return e.code().value() == EACCES ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
    } catch (const std::exception&) {
      if (db != nullptr && sqlite3_get_autocommit(db) == 0) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      }
      return ERROR_REGISTRY_IO_FAILED;
    }
  }

 private:
  void Close(bool replaced) {
    if (db_ == nullptr) return;
    if (generation_ != g_fork_generation.load()) {
      // A connection inherited through fork belongs to the parent's locks: leave it alone.
      cache_.Forget();
    } else {
      cache_.Clear();
      if (replaced) {
        // The file was deleted or replaced: closing must not remove the write-ahead log that
        // now belongs to whatever file sits at the path.
        int keep = 1;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
      }
      sqlite3_close_v2(db_);
    }
    db_ = nullptr;
  }

  // Whether the path still names the file the connection has open.
  bool StillSameFile() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
  }

  sqlite3* Connection() {
    const unsigned generation = g_fork_generation.load();
    if (db_ != nullptr && generation_ == generation) {
      if (StillSameFile()) return db_;
      Close(true);
    } else {
      Close(false);
    }
    // The hives hold the company settings: the folders are the user's alone.
    EnsurePrivateFolder(std::filesystem::path(path_).parent_path());
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path_.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                       SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(db);
      throw SqlError{rc};
    }
    struct stat st {};
    try {
      sqlite3_busy_timeout(db, 30000);
      // WAL lets readers go on while a writer commits; the first opener switches the file. The
      // switch needs the file to itself and answers busy at once, without the busy wait, while
      // another process opens or switches the same new file: it is tried again for as long as
      // a busy wait would last.
      RetryWhileBusy(db, [db] {
        ExecOnce(db, "PRAGMA journal_mode=WAL");
        ExecOnce(db, "PRAGMA synchronous=FULL");
        ExecOnce(db, "BEGIN IMMEDIATE");
        ExecOnce(db,
                 "CREATE TABLE IF NOT EXISTS keys("
                 " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " parent INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
                 " UNIQUE(parent, fold))");
        ExecOnce(db,
                 "CREATE TABLE IF NOT EXISTS vals("
                 " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
                 " type INTEGER NOT NULL, data BLOB NOT NULL,"
                 " UNIQUE(key, fold))");
        ExecOnce(db, "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, 0, '', '')");
        ExecOnce(db, "COMMIT");
      });
      if (::stat(path_.c_str(), &st) != 0) throw SqlError{SQLITE_IOERR};
    } catch (const SqlError&) {
      sqlite3_close_v2(db);
      throw;
    }
    ::chmod(path_.c_str(), 0600);
    db_ = db;
    generation_ = generation;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return db_;
  }

  const std::string path_;
  std::mutex mu_;
  sqlite3* db_ = nullptr;
  unsigned generation_ = 0;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  StatementCache cache_;
};

namespace {

std::mutex g_files_mu;
std::map<std::string, std::weak_ptr<HiveFile>> g_files;
// The last file used per hive stays open between calls, so the common open-read-close of one
// value does not reconnect each time; a file of another root replaces it.
std::shared_ptr<HiveFile> g_recent[3];

RegResult<std::shared_ptr<HiveFile>> HiveFor(Hive hive) {
  std::string path;
  try {
    // The file's folder is made when the file is opened.
    path = (DataRoot() / "registry" / FileName(hive)).string();
  } catch (const std::exception&) {
    return {ERROR_REGISTRY_IO_FAILED, nullptr};
  }
  std::lock_guard guard(g_files_mu);
  std::shared_ptr<HiveFile> file = g_files[path].lock();
  if (!file) {
    file = std::make_shared<HiveFile>(path);
    g_files[path] = file;
    std::erase_if(g_files, [](const auto& e) { return e.second.expired(); });
  }
  g_recent[static_cast<int>(hive)] = file;
  return {ERROR_SUCCESS, file};
}

bool KeyExists(Conn& db, std::int64_t id) {
  Stmt s(db, "SELECT 1 FROM keys WHERE id = ?1");
  s.Bind(1, id);
  return s.Step();
}

std::optional<std::int64_t> FindChild(Conn& db, std::int64_t parent, std::string_view name) {
  Stmt s(db, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  s.Bind(1, parent).BindText(2, Fold(name));
  if (!s.Step()) return std::nullopt;
  return s.Int(0);
}

bool HasChildren(Conn& db, std::int64_t id) {
  Stmt s(db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
  s.Bind(1, id);
  return s.Step();
}

// Resolves `parts` below `base`; the key id, or an error code.
RegResult<std::int64_t> Walk(Conn& db, std::int64_t base,
                             const std::vector<std::string_view>& parts) {
  if (!KeyExists(db, base)) return {ERROR_KEY_DELETED, 0};
  std::int64_t id = base;
  for (std::string_view part : parts) {
    std::optional<std::int64_t> child = FindChild(db, id, part);
    if (!child) return {ERROR_FILE_NOT_FOUND, 0};
    id = *child;
  }
  return {ERROR_SUCCESS, id};
}

void DeleteSubtree(Conn& db, std::int64_t id, bool keep_top) {
  static constexpr char kTree[] =
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
      " SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id) ";
  {
    Stmt s(db, std::string(kTree) + "DELETE FROM vals WHERE key IN sub");
    s.Bind(1, id);
    s.Step();
  }
  Stmt s(db, std::string(kTree) + "DELETE FROM keys WHERE id IN sub AND id <> ?2");
  s.Bind(1, id).Bind(2, keep_top ? id : -1);
  s.Step();
}

}  // namespace
}  // namespace registry_internal

using registry_internal::HiveFile;
using registry_internal::Stmt;

namespace registry_internal {
namespace {

// The parts of a key path; false when one is too long or holds a NUL.
bool KeyPathParts(std::string_view path, std::vector<std::string_view>& parts) {
  parts = SplitPath(path);
  for (std::string_view part : parts) {
    if (part.size() > kMaxKeyNameChars || !ValidName(part)) return false;
  }
  return true;
}

// The current row's value, within `capacity`.
RegResult<RegValue> ValueWithin(RegResult<RegValue> out, std::size_t capacity) {
  if (out.ok() && out.value.data.size() > capacity) {
    out.code = ERROR_MORE_DATA;
    out.value.data.clear();
  } else if (!out.ok()) {
    out.value = {};
  }
  return out;
}

std::int32_t SelectValue(Conn& db, std::int64_t key, std::string_view name, RegValue& value) {
  Stmt s(db, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
  s.Bind(1, key).BindText(2, Fold(name));
  if (!s.Step()) return ERROR_FILE_NOT_FOUND;
  value.type = static_cast<RegType>(s.Int(0));
  value.data = s.Bytes(1);
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace registry_internal

RegResult<RegKey> RegKey::OpenFrom(std::shared_ptr<HiveFile> hive, std::int64_t base,
                                   std::string_view path, std::uint32_t access, bool create) {
  std::vector<std::string_view> parts;
  if (!registry_internal::KeyPathParts(path, parts)) return {ERROR_INVALID_PARAMETER, {}};
  std::int64_t id = 0;
  bool created = false;
  const std::int32_t code = hive->Transaction(create, [&](registry_internal::Conn& db) -> std::int32_t {
    if (!create) {
      RegResult<std::int64_t> found = registry_internal::Walk(db, base, parts);
      id = found.value;
      return found.code;
    }
    if (!registry_internal::KeyExists(db, base)) return ERROR_KEY_DELETED;
    id = base;
    for (std::string_view part : parts) {
      if (std::optional<std::int64_t> child = registry_internal::FindChild(db, id, part)) {
        id = *child;
        continue;
      }
      Stmt s(db, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
      s.Bind(1, id).BindText(2, part).BindText(3, registry_internal::Fold(part));
      s.Step();
      id = sqlite3_last_insert_rowid(db.db);
      created = true;
    }
    return ERROR_SUCCESS;
  });
  if (code != ERROR_SUCCESS) return {code, {}};
  return {ERROR_SUCCESS, RegKey(std::move(hive), id, access, created)};
}

RegResult<RegKey> RegKey::Open(Hive hive, std::string_view path, std::uint32_t access) {
  RegResult<std::shared_ptr<HiveFile>> file = registry_internal::HiveFor(hive);
  if (!file.ok()) return {file.code, {}};
  return OpenFrom(std::move(file.value), registry_internal::kRootId, path, access, false);
}

RegResult<RegKey> RegKey::Create(Hive hive, std::string_view path, std::uint32_t access) {
  RegResult<std::shared_ptr<HiveFile>> file = registry_internal::HiveFor(hive);
  if (!file.ok()) return {file.code, {}};
  return OpenFrom(std::move(file.value), registry_internal::kRootId, path, access, true);
}

void RegKey::Close() {
  hive_.reset();
  id_ = 0;
  access_ = 0;
  created_ = false;
}

std::int32_t RegKey::Check(std::uint32_t right) const {
  if (hive_ == nullptr) return ERROR_INVALID_HANDLE;
  if (right != 0 && (access_ & right) != right) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

RegResult<RegKey> RegKey::OpenSubKey(std::string_view path, std::uint32_t access) const {
  if (std::int32_t c = Check(0); c != ERROR_SUCCESS) return {c, {}};
  return OpenFrom(hive_, id_, path, access, false);
}

RegResult<RegKey> RegKey::CreateSubKey(std::string_view path, std::uint32_t access) const {
  if (std::int32_t c = Check(KEY_CREATE_SUB_KEY); c != ERROR_SUCCESS) return {c, {}};
  return OpenFrom(hive_, id_, path, access, true);
}

std::int32_t RegKey::DeleteSubKey(std::string_view path) const {
  if (std::int32_t c = Check(0); c != ERROR_SUCCESS) return c;
  const std::vector<std::string_view> parts = registry_internal::SplitPath(path);
  if (parts.empty()) return ERROR_INVALID_PARAMETER;
  return hive_->Transaction(true, [&](registry_internal::Conn& db) -> std::int32_t {
    RegResult<std::int64_t> found = registry_internal::Walk(db, id_, parts);
    if (!found.ok()) return found.code;
    if (registry_internal::HasChildren(db, found.value)) return ERROR_ACCESS_DENIED;
    registry_internal::DeleteSubtree(db, found.value, false);
    return ERROR_SUCCESS;
  });
}

std::int32_t RegKey::DeleteTree(std::string_view path) const {
  if (std::int32_t c = Check(0); c != ERROR_SUCCESS) return c;
  const std::vector<std::string_view> parts = registry_internal::SplitPath(path);
  return hive_->Transaction(true, [&](registry_internal::Conn& db) -> std::int32_t {
    RegResult<std::int64_t> found = registry_internal::Walk(db, id_, parts);
    if (!found.ok()) return found.code;
    // An empty path clears the open key itself, which stays (the hive's root cannot go).
    registry_internal::DeleteSubtree(db, found.value, parts.empty());
    return ERROR_SUCCESS;
  });
}

RegResult<RegValue> RegKey::QueryValue(std::string_view name, std::size_t capacity) const {
  if (std::int32_t c = Check(KEY_QUERY_VALUE); c != ERROR_SUCCESS) return {c, {}};
  RegResult<RegValue> out;
  out.code = hive_->Transaction(false, [&](registry_internal::Conn& db) -> std::int32_t {
    if (!registry_internal::KeyExists(db, id_)) return ERROR_KEY_DELETED;
    return registry_internal::SelectValue(db, id_, name, out.value);
  });
  return registry_internal::ValueWithin(std::move(out), capacity);
}

RegResult<RegValue> RegKey::ReadValue(Hive hive, std::string_view path, std::string_view name,
                                      std::size_t capacity) {
  std::vector<std::string_view> parts;
  if (!registry_internal::KeyPathParts(path, parts)) return {ERROR_INVALID_PARAMETER, {}};
  RegResult<std::shared_ptr<HiveFile>> file = registry_internal::HiveFor(hive);
  if (!file.ok()) return {file.code, {}};
  RegResult<RegValue> out;
  out.code = file.value->Transaction(false, [&](registry_internal::Conn& db) -> std::int32_t {
    const RegResult<std::int64_t> key =
        registry_internal::Walk(db, registry_internal::kRootId, parts);
    if (!key.ok()) return key.code;
    return registry_internal::SelectValue(db, key.value, name, out.value);
  });
  return registry_internal::ValueWithin(std::move(out), capacity);
}

std::int32_t RegKey::SetValue(std::string_view name, RegType type, std::string_view bytes) const {
  if (std::int32_t c = Check(KEY_SET_VALUE); c != ERROR_SUCCESS) return c;
  if (!registry_internal::ValidName(name)) return ERROR_INVALID_PARAMETER;
  return hive_->Transaction(true, [&](registry_internal::Conn& db) -> std::int32_t {
    if (!registry_internal::KeyExists(db, id_)) return ERROR_KEY_DELETED;
    // A value written again keeps its name's first spelling and its place in the order.
    Stmt s(db,
           "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
           "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    s.Bind(1, id_)
        .BindText(2, name)
        .BindText(3, registry_internal::Fold(name))
        .Bind(4, static_cast<std::int64_t>(type))
        .BindBlob(5, bytes);
    s.Step();
    return ERROR_SUCCESS;
  });
}

std::int32_t RegKey::DeleteValue(std::string_view name) const {
  if (std::int32_t c = Check(KEY_SET_VALUE); c != ERROR_SUCCESS) return c;
  return hive_->Transaction(true, [&](registry_internal::Conn& db) -> std::int32_t {
    if (!registry_internal::KeyExists(db, id_)) return ERROR_KEY_DELETED;
    Stmt s(db, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    s.Bind(1, id_).BindText(2, registry_internal::Fold(name));
    s.Step();
    return sqlite3_changes(db.db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

std::int32_t RegKey::SetString(std::string_view name, std::string_view text) const {
  std::string data(text);
  data.push_back('\0');
  return SetValue(name, RegType::kString, data);
}

RegResult<std::string> RegKey::GetString(std::string_view name) const {
  RegResult<RegValue> v = QueryValue(name);
  if (!v.ok()) return {v.code, {}};
  if (v.value.type != RegType::kString && v.value.type != RegType::kExpandString) {
    return {ERROR_UNSUPPORTED_TYPE, {}};
  }
  std::string text = std::move(v.value.data);
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return {ERROR_SUCCESS, std::move(text)};
}

std::int32_t RegKey::SetDword(std::string_view name, std::uint32_t number) const {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
  return SetValue(name, RegType::kDword, std::string_view(bytes, 4));
}

RegResult<std::uint32_t> RegKey::GetDword(std::string_view name) const {
  RegResult<RegValue> v = QueryValue(name);
  if (!v.ok()) return {v.code, 0};
  if (v.value.type != RegType::kDword || v.value.data.size() != 4) {
    return {ERROR_UNSUPPORTED_TYPE, 0};
  }
  std::uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.value.data[i]);
  return {ERROR_SUCCESS, n};
}

RegResult<std::string> RegKey::EnumKey(std::uint32_t index) const {
  if (std::int32_t c = Check(KEY_ENUMERATE_SUB_KEYS); c != ERROR_SUCCESS) return {c, {}};
  RegResult<std::string> out;
  out.code = hive_->Transaction(false, [&](registry_internal::Conn& db) -> std::int32_t {
    if (!registry_internal::KeyExists(db, id_)) return ERROR_KEY_DELETED;
    Stmt s(db, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
    s.Bind(1, id_).Bind(2, index);
    if (!s.Step()) return ERROR_NO_MORE_ITEMS;
    out.value = s.Bytes(0);
    return ERROR_SUCCESS;
  });
  if (!out.ok()) out.value.clear();
  return out;
}

RegResult<RegValueEntry> RegKey::EnumValue(std::uint32_t index, std::size_t data_capacity) const {
  if (std::int32_t c = Check(KEY_QUERY_VALUE); c != ERROR_SUCCESS) return {c, {}};
  RegResult<RegValueEntry> out;
  out.code = hive_->Transaction(false, [&](registry_internal::Conn& db) -> std::int32_t {
    if (!registry_internal::KeyExists(db, id_)) return ERROR_KEY_DELETED;
    Stmt s(db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
    s.Bind(1, id_).Bind(2, index);
    if (!s.Step()) return ERROR_NO_MORE_ITEMS;
    out.value.name = s.Bytes(0);
    out.value.type = static_cast<RegType>(s.Int(1));
    out.value.data = s.Bytes(2);
    return ERROR_SUCCESS;
  });
  if (out.ok() && out.value.data.size() > data_capacity) {
    out.code = ERROR_MORE_DATA;
    out.value.data.clear();
  } else if (!out.ok()) {
    out.value = {};
  }
  return out;
}

RegResult<RegKeyInfo> RegKey::QueryInfo() const {
  if (std::int32_t c = Check(KEY_QUERY_VALUE); c != ERROR_SUCCESS) return {c, {}};
  RegResult<RegKeyInfo> out;
  out.code = hive_->Transaction(false, [&](registry_internal::Conn& db) -> std::int32_t {
    if (!registry_internal::KeyExists(db, id_)) return ERROR_KEY_DELETED;
    Stmt k(db, "SELECT count(*) FROM keys WHERE parent = ?1");
    k.Bind(1, id_);
    k.Step();
    Stmt v(db, "SELECT count(*) FROM vals WHERE key = ?1");
    v.Bind(1, id_);
    v.Step();
    out.value.subkeys = static_cast<std::uint32_t>(k.Int(0));
    out.value.values = static_cast<std::uint32_t>(v.Int(0));
    return ERROR_SUCCESS;
  });
  return out;
}

std::optional<Hive> HiveFromName(std::string_view name) {
  static constexpr struct {
    const char* short_name;
    const char* long_name;
    Hive hive;
  } kNames[] = {
      {"HKCU", "HKEY_CURRENT_USER", Hive::kCurrentUser},
      {"HKLM", "HKEY_LOCAL_MACHINE", Hive::kLocalMachine},
      {"HKCR", "HKEY_CLASSES_ROOT", Hive::kClassesRoot},
  };
  const std::string text(name);
  for (const auto& n : kNames) {
    if (::strcasecmp(text.c_str(), n.short_name) == 0 ||
        ::strcasecmp(text.c_str(), n.long_name) == 0) {
      return n.hive;
    }
  }
  return std::nullopt;
}

}  // namespace platform::win
