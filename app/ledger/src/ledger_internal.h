// What the ledger's source files share and nothing outside them uses: the states as the
// statements test them, the immediate transaction, the clocks a line is stamped on, the lines
// this process works on, and the late outcome's one writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "app/ledger/charge_ledger.h"
#include "platform/db/database.h"

namespace kj::ledger::detail {

using platform::db::Database;
using platform::db::Value;

// The open states as the statements test them.
inline constexpr char kOpenStates[] =
    "('intent','unknown','approved','charged-not-posted','posting')";

// The states in which a resolver closed a line: an outcome arriving then is late.
inline constexpr char kResolvedStates[] = "('not-charged','released')";

// A pending write's file is a few short lines; anything longer is not one.
inline constexpr std::size_t kPendingFileMax = 4096;
inline constexpr std::size_t kPendingFilesMax = 1000;
// The ledger's own log, beside it: what was removed from the pending folder.
inline constexpr char kLedgerLog[] = "ledger_log.txt";

// Work to do once the connection's open transaction is committed (the count kept outside the
// ledger is settled after its commit: ChargeLedger::Advance); dropped when it is not.
void OnCommit(Database& db, std::function<void()> work);
void Committed(Database& db, bool made);

// Rolls back a transaction that was not committed.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) { db_.Execute("begin immediate"); }
  ~Transaction() {
    if (done_) return;
    Committed(db_, false);
    if (db_.InTransaction()) {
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
    Committed(db_, true);
  }

 private:
  Database& db_;
  bool done_ = false;
};

// When a line is stamped, on the clocks its age is measured by.
struct Instant {
  std::string local;   // YYYYMMDDhhmmss, local time (shown, and the list's first day)
  std::int64_t utc;    // seconds since the epoch, UTC
  std::string mono;    // "<span> <seconds>" on the monotonic clock; empty when it has no span
};

Instant NowInstant();

// The lines this process works on, by ledger file: intents sent and not yet answered, approved
// lines and claimed ones whose posting is not yet made or given up.
std::set<std::pair<std::filesystem::path, std::int64_t>>& OwnInFlight();

// Whether the owner of a line ("<pid>:<start>") is a process that still runs it; this process
// runs it while the line is among those it works on.
bool RunsIt(const ChargeEntry& e, const std::filesystem::path& file);

// A new installation's mark: 128 random bits in hex.
std::string NewInstallationId();

// Keeps an outcome that came after a resolver closed line `id` (never written over it): in the
// late outcomes, and in Charged Twice beside the charge that closed the line's payer, where it
// is shown until marked seen. Each once, whichever program writes it. Inside the caller's
// transaction.
void KeepLateOutcome(Database& db, std::int64_t id, const std::string& state,
                     const std::string& trans_id, const std::string& reason,
                     const std::string& now);

}  // namespace kj::ledger::detail
