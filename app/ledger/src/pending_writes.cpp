// Outcomes and postings the ledger file could not take when they came: kept in memory and in a
// file of their own in the pending folder, written by the first use of the ledger that can, and
// the folder read without trust.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ledger/charge_ledger.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"
#include "ledger_files.h"
#include "ledger_internal.h"

namespace kj::ledger {
using namespace detail;

std::string PendingWriteText(const PendingWrite& w) {
  // Only a line feed ends a line: any other byte is kept as it came, so the write reads back
  // the same.
  const auto one_line = [](std::string v) {
    std::replace(v.begin(), v.end(), '\n', ' ');
    return v;
  };
  return std::to_string(w.id) + "\n" + std::string(StateName(w.state)) + "\n" +
         one_line(w.trans_id) + "\n" + one_line(w.reference) + "\n" +
         one_line(w.reason).substr(0, 1000) + "\n";
}

std::optional<PendingWrite> ParsePendingWrite(std::string_view text) {
  if (text.size() > kPendingFileMax) return std::nullopt;
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size() && lines.size() <= 5;) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() != 5) return std::nullopt;
  const std::string_view id = lines[0];
  if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<ChargeState> state = StateFromName(lines[1]);
  // Only what follows a request that went out is ever pending.
  if (!state || *state == ChargeState::kIntent || *state == ChargeState::kNotCharged ||
      *state == ChargeState::kReleased || *state == ChargeState::kPosting) {
    return std::nullopt;
  }
  PendingWrite w;
  w.id = std::stoll(std::string(id));
  if (w.id <= 0) return std::nullopt;
  w.state = *state;
  w.trans_id = std::string(lines[2]);
  w.reference = std::string(lines[3]);
  w.reason = std::string(lines[4]);
  return w;
}

namespace {

// The debug setting KJ_LEDGER_FLUSH_GATE (a folder): a program that has read pending writes of
// other programs from disk, and has not written them yet, opens the FIFO "release" of that folder
// for reading, makes the file "parked-<pid>" there and waits until every writer of the FIFO has
// closed it. The program scenarios hold two programs there at once, each holding the same
// pending write. Unset, or no FIFO there: no wait. Only a build with its checks on (the tests')
// reads it: an optimised program never waits here.
void PassFlushGate() {
#ifdef NDEBUG
  return;
#else
  const char* gate = std::getenv("KJ_LEDGER_FLUSH_GATE");
  if (gate == nullptr || *gate == '\0') return;
  const std::filesystem::path folder(gate);
  const std::filesystem::path release = folder / "release";
  struct stat st {};
  if (::lstat(release.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int fd = ::open(release.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  {
    std::ofstream parked(folder / ("parked-" + std::to_string(::getpid())));
  }
  char buf[64];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  ::close(fd);
#endif
}

}  // namespace

std::filesystem::path ChargeLedger::PendingFolder() const {
  return file_.parent_path() / (file_.filename().string() + ".pending");
}

void ChargeLedger::KeepPending(PendingWrite write) {
  if (const auto earlier = pending_.find(write.id); earlier != pending_.end()) {
    if (write.trans_id.empty()) write.trans_id = earlier->second.trans_id;
  }
  pending_[write.id] = write;
  // The line is still this process's while its write is pending.
  OwnInFlight().insert({file_, write.id});
  // On disk too, so that the line is written even when this program ends first. A disk that
  // cannot take it (full) leaves it in memory.
  try {
    const std::filesystem::path folder = PendingFolder();
    std::filesystem::create_directories(folder);
    const std::filesystem::path target = folder / std::to_string(write.id);
    const std::filesystem::path part =
        folder / (std::to_string(write.id) + ".part-" + std::to_string(::getpid()));
    const std::string text = PendingWriteText(write);
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
    ::close(fd);
    if (whole) {
      std::filesystem::rename(part, target);
    } else {
      std::filesystem::remove(part);
    }
  } catch (...) {
  }
}

ChargeLedger::Applied ChargeLedger::ApplyPending(const PendingWrite& w) {
  Database& db = *db_;
  try {
    Transaction t(db);
    const std::string now = LedgerStamp();
    // A write whose line this file does not hold is not done by writing it here.
    if (db.OpenRecordset("select count(*) as n from charges where id=?", {w.id})
            .Field("n")
            .Integer() == 0) {
      return Applied::kNoLine;
    }
    const auto closed = db.OpenRecordset(
        std::string("select count(*) as n from charges where id=? and state in ") +
            kResolvedStates,
        {w.id});
    const std::string state(StateName(w.state));
    if (closed.Field("n").Integer() > 0) {
      KeepLateOutcome(db, w.id, state, w.trans_id, w.reason, now);
    } else if (w.state == ChargeState::kPosted) {
      db.Execute(
          "update charges set state='posted', reference=?, trans_id=case when ?='' then trans_id "
          "else ? end, updated=? where id=?",
          {w.reference, w.trans_id, w.trans_id, now, w.id});
    } else {
      db.Execute(
          "update charges set state=case when ?='approved' and state in ('posting','posted') "
          "then state else ? end, trans_id=case when ?='' then trans_id else ? end, reason=?, "
          "updated=? where id=?",
          {state, state, w.trans_id, w.trans_id, w.reason, now, w.id});
    }
    Advance(db);
    t.Commit();
    return Applied::kWritten;
  } catch (...) {
    return Applied::kFailed;
  }
}

std::size_t ChargeLedger::WritePending() {
  if (writing_pending_) return pending_.size();
  writing_pending_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{writing_pending_};
  try {
    Db();
  } catch (...) {
    return pending_.size();
  }
  // This process's own first, then what other programs left on disk.
  std::map<std::int64_t, PendingWrite> all = pending_;
  std::error_code ec;
  std::size_t looked = 0;
  std::size_t from_disk = 0;
  for (std::filesystem::directory_iterator it(PendingFolder(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (++looked > kPendingFilesMax) break;
    const std::filesystem::path path = it->path();
    const std::string name = path.filename().string();
    // A write another program is still making ("<id>.part-<pid>") is left to it while it runs.
    if (const std::size_t part = name.find(".part-"); part != std::string::npos) {
      const std::string pid = name.substr(part + 6);
      if (!pid.empty() && pid.size() <= 9 && pid.find_first_not_of("0123456789") == std::string::npos &&
          (std::stol(pid) == ::getpid() || ::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 ||
           errno == EPERM)) {
        continue;
      }
    }
    const bool numbered = !name.empty() && name.size() <= 18 &&
                          name.find_first_not_of("0123456789") == std::string::npos;
    // Only a regular file of a pending write's size, opened without blocking, is read.
    const std::optional<std::string> text =
        numbered ? ReadSmallFile(path, kPendingFileMax) : std::nullopt;
    const std::optional<PendingWrite> w = text ? ParsePendingWrite(*text) : std::nullopt;
    if (w && std::to_string(w->id) == name) {
      if (all.try_emplace(w->id, *w).second) ++from_disk;
      continue;
    }
    // What cannot be read as a pending write is none: it goes, with a line in the log, so
    // that no later use meets it again.
    std::filesystem::remove_all(path, ec);
    kj::AppendLogLine(file_.parent_path() / kLedgerLog, kj::kErrorLogHeader,
                      kj::ErrorLogLine(kj::LogNow(), LedgerError::kNumber, "ChargeLedger",
                                       "removed " + path.string() +
                                           " from the pending writes: it is not one (" +
                                           (ec ? ec.message() : std::string("unreadable")) + ")"));
    ec.clear();
  }
  ec.clear();
  if (from_disk > 0) PassFlushGate();
  strangers_.clear();
  for (const auto& [id, w] : all) {
    const Applied applied = ApplyPending(w);
    if (applied == Applied::kFailed) break;  // locked or full still: the rest waits, in order
    if (applied == Applied::kNoLine) {
      // Kept, and told: the ledger at hand is not the one the charge was committed to.
      if (strangers_.empty()) {
        strangers_ = "of line " + std::to_string(id) + " (" + std::string(StateName(w.state)) +
                     (w.trans_id.empty() ? std::string() : ", Transaction ID: " + w.trans_id) +
                     ")";
      }
      continue;
    }
    // An approved line stays this process's to post.
    if (pending_.erase(id) > 0 && w.state != ChargeState::kApproved) {
      OwnInFlight().erase({file_, id});
    }
    std::filesystem::remove(PendingFolder() / std::to_string(id), ec);
  }
  // An empty folder goes (removing fails while it holds anything), so later uses skip this.
  if (pending_.empty()) std::filesystem::remove(PendingFolder(), ec);
  return pending_.size();
}

bool ChargeLedger::WriteNow(std::int64_t id) {
  try {
    Db();
  } catch (...) {
    db_.reset();
    return false;
  }
  // A line whose earlier write is still pending takes the next one after it.
  return !pending_.contains(id);
}

}  // namespace kj::ledger
