// What the ledger can vouch for: the count of its commits kept outside it (a ledger put back
// from an older copy is behind it), the stretches of the past it cannot vouch for, and the lines
// of sales the gateway's list showed for them.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ledger/charge_ledger.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"
#include "ledger_internal.h"

namespace kj::ledger {
using namespace detail;

namespace {

// A count beyond this is no count the ledger could have reached: the file was spoiled.
constexpr std::int64_t kMaxCount = std::numeric_limits<std::int64_t>::max() / 2;
// The count file's size: its text padded with spaces, so that it is written in place.
constexpr std::size_t kCountFileSize = 32;
constexpr char kCommitting[] = " committing";

// The count as its file holds it: decimal digits, followed by " committing" while a commit of
// that count is being made (written before the commit, and settled once it is made).
struct KeptCount {
  enum class Kind { kMissing, kSpoiled, kCount } kind = Kind::kMissing;
  std::int64_t n = 0;
  bool committing = false;
  // The least count the ledger holds when nothing was put back: a commit that was being made
  // may have been cut short (its program ended before its commit).
  std::int64_t Least() const { return committing ? n - 1 : n; }
};

std::optional<std::int64_t> Digits(std::string_view text) {
  if (text.empty() || text.size() > 19 ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n > kMaxCount) return std::nullopt;
  return n;
}

KeptCount ParseCount(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  KeptCount kept;
  kept.kind = KeptCount::Kind::kSpoiled;
  std::string_view digits = text;
  if (digits.ends_with(kCommitting)) {
    digits.remove_suffix(sizeof kCommitting - 1);
    kept.committing = true;
  }
  const std::optional<std::int64_t> n = Digits(digits);
  if (!n || (kept.committing && *n == 0)) return kept;
  kept.kind = KeptCount::Kind::kCount;
  kept.n = *n;
  return kept;
}

// What is wrong with the place of the count when it is not a plain file; empty when it is one.
std::string NotAFile(const std::filesystem::path& path, mode_t mode) {
  if (S_ISREG(mode)) return {};
  return "the ledger's count of commits " + path.string() + " is " +
         (S_ISDIR(mode) ? "a folder" : "not a plain file (a link, a pipe or a device)") +
         ", where the ledger keeps a small file of its own: no commit can be counted, so "
         "nothing is committed; move it out of the way (the ledger then makes the file anew, "
         "and reads the gateway's transaction list of the recent days before anyone is "
         "charged)";
}

// The count file opened without following a link and without blocking, locked (shared to read,
// exclusive to write); -1 when it is missing and `make` is false. Throws, in plain words, when
// what is there is no plain file or cannot be opened.
class CountFile {
 public:
  CountFile(const std::filesystem::path& path, bool make) : path_(path) {
    fd_ = ::open(path.c_str(),
                 (make ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      const int err = errno;
      if (err == ENOENT && !make) return;
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0) {
        if (const std::string what = NotAFile(path, st.st_mode); !what.empty()) {
          throw std::runtime_error(what);
        }
      }
      throw std::runtime_error("the ledger's count of commits " + path.string() +
                               " could not be " + (make ? "written" : "read") + ": " +
                               std::generic_category().message(err));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) st.st_mode = 0;
    if (const std::string what = NotAFile(path, st.st_mode); !what.empty()) {
      ::close(fd_);
      fd_ = -1;
      throw std::runtime_error(what);
    }
    size_ = st.st_size;
    while (::flock(fd_, make ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
  }
  ~CountFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  CountFile(const CountFile&) = delete;
  CountFile& operator=(const CountFile&) = delete;

  KeptCount Read() const {
    if (fd_ < 0) return {};
    if (size_ < 0 || size_ > 64) return {KeptCount::Kind::kSpoiled};
    char buf[65] = {};
    ssize_t got = -1;
    do {
      got = ::pread(fd_, buf, sizeof buf - 1, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return {KeptCount::Kind::kSpoiled};
    return ParseCount(std::string(buf, static_cast<std::size_t>(got)));
  }

  // Writes the count in place; not synced: a count lost to a power cut is behind the ledger,
  // which the next check takes for what it is (see CheckCount).
  void Write(std::int64_t n, bool committing) {
    std::string text = std::to_string(n) + (committing ? kCommitting : "");
    text.resize(kCountFileSize - 1, ' ');
    text += '\n';
    const bool whole = ::pwrite(fd_, text.data(), text.size(), 0) ==
                           static_cast<ssize_t>(text.size()) &&
                       (size_ <= static_cast<off_t>(text.size()) ||
                        ::ftruncate(fd_, static_cast<off_t>(text.size())) == 0);
    if (!whole) {
      throw std::runtime_error("the ledger's count of commits " + path_.string() +
                               " could not be written: " +
                               std::generic_category().message(errno));
    }
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  off_t size_ = 0;
};

std::int64_t LedgerCount(Database& db) {
  auto rs = db.OpenRecordset("select n from commits order by rowid limit 1");
  return rs.Eof() ? -1 : rs.Field("n").Integer();
}

// Seconds since the epoch as the ledger's local stamp, YYYYMMDDhhmmss.
std::string LocalStamp(std::int64_t utc) {
  const std::time_t t = static_cast<std::time_t>(utc);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return "20000101000000";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string Joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : " ") + id;
  return out;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find(' ', at);
    const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!word.empty()) out.push_back(word);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

std::int64_t PutBackSince(Database& db) {
  // The lines committed since the copy was taken are not in it: the list is read from its
  // newest line on, and at least for as long as a request may land.
  const Instant now = NowInstant();
  std::int64_t since = now.utc - InFlightWindow().count();
  auto newest = db.OpenRecordset("select max(utc) as u from charges where utc>0");
  if (newest.Field("u").IsNull()) return now.utc - kUnvouchedDays * 24 * 3600;
  return std::min(since, newest.Field("u").Integer());
}

}  // namespace

namespace detail {
namespace {
std::mutex on_commit_mutex;
std::map<const Database*, std::vector<std::function<void()>>>& OnCommits() {
  static std::map<const Database*, std::vector<std::function<void()>>> works;
  return works;
}
}  // namespace

void OnCommit(Database& db, std::function<void()> work) {
  const std::lock_guard lock(on_commit_mutex);
  OnCommits()[&db].push_back(std::move(work));
}

void Committed(Database& db, bool made) {
  std::vector<std::function<void()>> works;
  {
    const std::lock_guard lock(on_commit_mutex);
    const auto it = OnCommits().find(&db);
    if (it == OnCommits().end()) return;
    works = std::move(it->second);
    OnCommits().erase(it);
  }
  if (!made) return;
  for (const auto& work : works) work();
}
}  // namespace detail

std::filesystem::path ChargeLedger::CommitsFile() const {
  // The program's ledger keeps it in the data root, outside the ledger's folder, so that the
  // folder put back whole from a copy is behind it too.
  if (program_) return file_.parent_path().parent_path() / (file_.filename().string() + ".commits");
  return file_.parent_path() / (file_.filename().string() + ".commits");
}

void ChargeLedger::Advance(Database& db, bool checked) {
  // Every commit checks the ledger against its count first: a ledger put back while this
  // program runs is told at its next commit, and the count never goes down.
  if (!checked) CheckCount(db);
  db.Execute("update commits set n=n+1");
  const std::int64_t n = LedgerCount(db);
  // Written before the commit, under the write lock, as a commit being made: of two programs
  // the later count wins, and a program ended before its commit leaves the count one ahead
  // and says so. Settled once the commit is made. Neither write is synced: a count a power cut
  // took back is behind the ledger, which the next check sets right.
  const std::filesystem::path path = CommitsFile();
  CountFile(path, true).Write(n, true);
  OnCommit(db, [this, path, n] {
    seen_count_ = std::max(seen_count_, n);
    try {
      CountFile f(path, true);
      const KeptCount kept = f.Read();
      if (kept.kind == KeptCount::Kind::kCount && kept.committing && kept.n == n) {
        f.Write(n, false);
      }
    } catch (...) {
      // Left as a commit being made: the next check finds the ledger holds it.
    }
  });
}

bool ChargeLedger::CheckCount(Database& db) {
  const std::int64_t inside = LedgerCount(db);
  const KeptCount kept = CountFile(CommitsFile(), false).Read();
  const bool counted = kept.kind == KeptCount::Kind::kCount;
  // What the ledger must hold unless it was put back: the commits the count outside says were
  // made, and those this program made or saw itself.
  const std::int64_t least = std::max(counted ? kept.Least() : -1, seen_count_);
  if (inside < least) {
    const std::int64_t made = std::max(counted ? kept.n : -1, seen_count_);
    const bool seen_here = seen_count_ > (counted ? kept.Least() : -1);
    OpenGap(db, PutBackSince(db),
            "the ledger file " + file_.string() + " was put back from an older copy" +
                (seen_here ? " while this program ran" : "") + ": it holds " +
                std::to_string(inside) + " commits, and " + std::to_string(least) +
                " were made on this machine (" +
                (seen_here ? std::string("this program's own count")
                           : "the count of commits " + CommitsFile().string()) +
                ")",
            {});
    db.Execute("update commits set n=?", {made});
    return true;
  }
  if (counted && kept.committing && inside == kept.n - 1) {
    // A program ended between the count's write and its commit: that commit was never made,
    // and nothing the ledger had is missing. The count goes on from the one written.
    kj::AppendLogLine(
        file_.parent_path() / kLedgerLog, kj::kErrorLogHeader,
        kj::ErrorLogLine(kj::LogNow(), LedgerError::kNumber, "ChargeLedger",
                         "the count of commits " + CommitsFile().string() + " says commit " +
                             std::to_string(kept.n) + " was being made, and the ledger file " +
                             file_.string() + " holds " + std::to_string(inside) +
                             ": a program ended before that commit, which was not made; nothing "
                             "is missing from the ledger"));
    db.Execute("update commits set n=?", {kept.n});
    return false;
  }
  if (!counted && inside > 0 && seen_count_ < inside) {
    // Without its count the ledger cannot tell itself from an older copy put back (with the
    // count, or the whole data root): the gateway's list tells what it lacks.
    OpenGap(db, PutBackSince(db),
            "the ledger's count of commits " + CommitsFile().string() +
                (kept.kind == KeptCount::Kind::kMissing ? " is missing"
                                                        : " does not hold a count") +
                ", so the ledger file " + file_.string() +
                " cannot show it was not put back from an older copy",
            {});
    return true;
  }
  return false;
}

void ChargeLedger::Vouch(Database& db) {
  {
    const KeptCount kept = CountFile(CommitsFile(), false).Read();
    const std::int64_t inside = LedgerCount(db);
    if (kept.kind == KeptCount::Kind::kCount && !kept.committing && kept.n == inside &&
        seen_count_ <= inside) {
      seen_count_ = inside;
      return;
    }
  }
  Transaction t(db);
  const std::int64_t before = LedgerCount(db);
  if (CheckCount(db) || LedgerCount(db) != before) {
    Advance(db, true);
    t.Commit();
    return;
  }
  // Missing, behind, or a commit that was made and not settled: it takes the ledger's.
  CountFile(CommitsFile(), true).Write(before, false);
  t.Commit();
  seen_count_ = std::max(seen_count_, before);
}

void ChargeLedger::OpenGap(Database& db, std::int64_t since_utc, const std::string& why,
                           const std::vector<std::string>& trans_ids) {
  db.Execute("insert into gaps(since_utc,since,why,trans_ids,made) values(?,?,?,?,?)",
             {since_utc, LocalStamp(since_utc), why, Joined(trans_ids), LedgerStamp()});
  kj::AppendLogLine(file_.parent_path() / kLedgerLog, kj::kErrorLogHeader,
                    kj::ErrorLogLine(kj::LogNow(), LedgerError::kNumber, "ChargeLedger",
                                     why + ": the gateway's transaction list from " +
                                         LocalStamp(since_utc) +
                                         " on is read before anyone is charged" +
                                         (trans_ids.empty()
                                              ? std::string()
                                              : "; the pending writes set aside name the "
                                                "approved Transaction ID(s) " +
                                                    Joined(trans_ids))));
}

void ChargeLedger::CheckCommits(Database& db, bool afresh,
                                const std::vector<std::string>& set_aside,
                                std::int64_t oldest_utc) {
  if (LedgerCount(db) < 0) {
    Transaction t(db);
    if (LedgerCount(db) < 0) db.Execute("insert into commits(n) values(0)");
    t.Commit();
  }
  if (!afresh) {
    Vouch(db);
    return;
  }
  Transaction t(db);
  // A new ledger knows nothing of the charges before it: the list of the last days is read,
  // and back to the oldest approval it set aside, each of which must be found there. Its
  // count goes on from the one kept outside.
  std::int64_t since = NowInstant().utc - kUnvouchedDays * 24 * 3600;
  if (oldest_utc > 0 && oldest_utc - 24 * 3600 < since) since = oldest_utc - 24 * 3600;
  OpenGap(db, since,
          "the ledger file " + file_.string() + " was started afresh (" + AfreshFile().string() +
              ")",
          set_aside);
  const KeptCount kept = CountFile(CommitsFile(), false).Read();
  const std::int64_t made =
      std::max(kept.kind == KeptCount::Kind::kCount ? kept.n : -1, seen_count_);
  if (made > LedgerCount(db)) db.Execute("update commits set n=?", {made});
  Advance(db, true);
  t.Commit();
}

std::vector<LedgerGap> ChargeLedger::GapsToRead(const std::string& company) {
  std::vector<LedgerGap> out;
  try {
    // Asked before every charge: a ledger put back since the last commit is told here first.
    Vouch(Db());
    for (auto rs = Db().OpenRecordset(
             "select id,since_utc,since,why,trans_ids from gaps where id not in (select gap from "
             "gap_reads where company=?) order by id",
             {company});
         !rs.Eof(); rs.MoveNext()) {
      LedgerGap g;
      g.id = rs.Field("id").Integer();
      g.since_utc = rs.Field("since_utc").Integer();
      g.since = rs.Text("since");
      g.why = rs.Text("why");
      g.trans_ids = Split(rs.Text("trans_ids"));
      out.push_back(std::move(g));
    }
  } catch (...) {
    Fail("reading what the ledger cannot vouch for");
  }
  return out;
}

std::optional<LedgerGap> ChargeLedger::StartToRead(const std::string& company) {
  if (start_read_.contains(company)) return std::nullopt;
  try {
    // From the ledger's newest line of any company file: a backup is no older than it. The
    // line's local time is the program's clock, as a line's own list read and the list's
    // windows take it (the seconds on the machine's clock may stand elsewhere under a clock a
    // test sets). An empty ledger has no sale to lack.
    auto newest = Db().OpenRecordset("select max(time) as t from charges where time<>''");
    if (newest.Field("t").IsNull()) {
      start_read_.insert(company);
      return std::nullopt;
    }
    LedgerGap g;
    g.since = newest.Text("t");
    g.why = "the ledger file " + file_.string() +
            " cannot show by itself that it was not put back from a backup together with its "
            "count of commits or its whole data root";
    g.at_start = true;
    return g;
  } catch (...) {
    Fail("reading the ledger's newest line");
  }
}

void ChargeLedger::GapRead(std::int64_t gap, const std::string& company, int found) {
  if (gap == 0) {
    // The list read at the program's start: kept by this program alone.
    start_read_.insert(company);
    return;
  }
  try {
    Database& db = Db();
    Transaction t(db);
    db.Execute("insert or ignore into gap_reads(gap,company,time,found) values(?,?,?,?)",
               {gap, company, LedgerStamp(), static_cast<std::int64_t>(found)});
    Advance(db);
    t.Commit();
  } catch (...) {
    Fail("recording the gateway's list as read");
  }
}

std::int64_t ChargeLedger::AddFound(const ChargeIntent& i, const std::string& trans_id,
                                    const std::string& reason, ChargeState state,
                                    std::int64_t sold_utc) {
  if (trans_id.empty()) return 0;
  try {
    Database& db = Db();
    Transaction t(db);
    if (db.OpenRecordset("select count(*) as n from charges where company=? and trans_id=? and "
                         "payer=?",
                         {i.company, trans_id, i.payer})
            .Field("n")
            .Integer() > 0) {
      return 0;
    }
    Instant now = NowInstant();
    const std::string updated = now.local;
    if (sold_utc > 0) {
      // Stamped when it was sold, on UTC seconds alone (no monotonic reading of that moment).
      now = {LocalStamp(sold_utc), sold_utc, ""};
    }
    db.Execute(
        "insert into charges(company,payer,cents,pays,path,match_element,match_value,time,state,"
        "trans_id,reference,reason,updated,owner,instrument,utc,mono,bill_txn_id,bill_ap_account,"
        "account,order_id) values(?,?,?,?,?,?,?,?,?,?,?,?,?,'',?,?,?,?,?,?,?)",
        {i.company, i.payer, i.cents, i.pays, i.path, i.match_element, i.match_value, now.local,
         std::string(StateName(state)), trans_id,
         state == ChargeState::kPosted ? "G" + trans_id + " in the company file" : std::string(),
         reason, updated, i.instrument, now.utc, now.mono, i.bill_txn_id, i.bill_ap_account,
         i.account, i.order_id});
    const std::int64_t id = db.LastInsertRowId();
    Advance(db);
    t.Commit();
    return id;
  } catch (...) {
    Fail("keeping the sale found in the gateway's list");
  }
}

}  // namespace kj::ledger
