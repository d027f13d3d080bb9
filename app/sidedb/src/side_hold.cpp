// The side database held open for a long run, and its groups of writes.
#include <sys/stat.h>

#include <optional>

#include "app/sidedb/side_database.h"
#include "platform/db/database.h"
#include "platform/win/known_folders.h"
#include "app/sidedb/side_connection.h"

namespace kj::sidedb {
namespace internal {

using platform::db::Database;

struct HeldConnection {
  std::string company;
  std::string path;  // as ReturnSQLiteDBPath gave it when opened
  std::optional<Database> db;
  dev_t dev = 0;
  ino_t ino = 0;
  bool in_group = false;

  // Opens the file at the company's current path; nothing is held when that fails.
  void Open(const SideDatabase& side) {
    db.reset();
    path = side.CreateSQLiteDB(company);
    if (path.empty()) return;
    try {
      Database opened = OpenSide(path);
      // One sync of the log per commit; FULL keeps every commit through a power cut.
      opened.Execute("PRAGMA journal_mode=WAL");
      opened.Execute("PRAGMA synchronous=FULL");
      struct stat st {};
      if (::stat(opened.path().c_str(), &st) != 0) return;
      dev = st.st_dev;
      ino = st.st_ino;
      db.emplace(std::move(opened));
    } catch (const platform::db::Error&) {
      // Left unheld: each write then opens its own connection and meets the fault itself.
    }
  }

  // Folds the log back into the file and closes it. A quick try only: another connection that
  // is open keeps the file in log mode until the last one closes.
  void Release() {
    if (!db) return;
    try {
      db->Execute("PRAGMA busy_timeout=0");
      db->Execute("PRAGMA journal_mode=DELETE");
    } catch (const platform::db::Error&) {
    }
    db.reset();
  }

  // The held connection, if it is still the company's file at the path the settings name now.
  Database* Current(const SideDatabase& side, const std::string& for_company) {
    if (!db || for_company != company) return nullptr;
    if (in_group) return &*db;
    struct stat st {};
    const std::string now = SideDatabase::ReturnSQLiteDBPath(company);
    if (now == path && ::stat(db->path().c_str(), &st) == 0 && st.st_dev == dev &&
        st.st_ino == ino) {
      return &*db;
    }
    // The folder setting changed or the file went: what is written next goes where the
    // settings point, as it would without a hold.
    db.reset();
    Open(side);
    return db ? &*db : nullptr;
  }
};

}  // namespace internal

SideDatabase::Hold SideDatabase::HoldOpen(const std::string& company) {
  if (!sync_available_ || (held_ != nullptr && held_->db)) return Hold(nullptr);
  auto held = std::make_shared<internal::HeldConnection>();
  held->company = company;
  held->Open(*this);
  if (!held->db) return Hold(nullptr);
  held_ = held;
  return Hold(std::move(held));
}

SideDatabase::Hold::~Hold() {
  if (held_ != nullptr) held_->Release();
}

bool SideDatabase::Use(const std::string& company,
                       const std::function<void(platform::db::Database&)>& use) const {
  if (!sync_available_) return false;
  if (held_ != nullptr) {
    if (platform::db::Database* db = held_->Current(*this, company)) {
      use(*db);
      return true;
    }
  }
  const std::string path = CreateSQLiteDB(company);
  if (path.empty()) return false;
  platform::db::Database db = internal::OpenSide(path);
  use(db);
  return true;
}

SideDatabase::WriteTogether::WriteTogether(const SideDatabase& side, const std::string& company)
    : company_(company) {
  if (side.held_ == nullptr || side.held_->in_group) return;
  platform::db::Database* db = side.held_->Current(side, company);
  if (db == nullptr) return;
  try {
    db->Execute("BEGIN IMMEDIATE");
  } catch (const platform::db::Error&) {
    return;  // busy past the time-out: the writes commit one by one
  }
  side.held_->in_group = true;
  held_ = side.held_;
}

void SideDatabase::WriteTogether::Commit() {
  if (held_ == nullptr) return;
  const std::shared_ptr<internal::HeldConnection> held = std::move(held_);
  held->in_group = false;
  if (!held->db) return;
  platform::db::Database& db = *held->db;
  // A busy COMMIT leaves the transaction open and may be tried again; rolling back would lose
  // what the group recorded.
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      db.Execute("COMMIT");
      return;
    } catch (const platform::db::Error&) {
      if (!db.InTransaction()) {
        internal::Report("WriteTogether", company_);
        return;
      }
      if (attempt == 2) {
        internal::Report("WriteTogether", company_);
        try {
          db.Execute("ROLLBACK");
        } catch (const platform::db::Error&) {
        }
      }
    }
  }
}

}  // namespace kj::sidedb
