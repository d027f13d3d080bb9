#include "app/ledger/charge_ledger.h"

#include "ledger_files.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <system_error>
#include <set>
#include <utility>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "app/payments/program_environment.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"
#include "platform/db/database.h"
#include "platform/db/whole_file.h"
#include "platform/win/clock.h"
#include "platform/win/known_folders.h"

namespace kj::ledger {
namespace {

using platform::db::Database;
using platform::db::Value;

constexpr std::array<std::pair<ChargeState, std::string_view>, 10> kStateNames{{
    {ChargeState::kIntent, "intent"},
    {ChargeState::kNotSent, "not-sent"},
    {ChargeState::kDeclined, "declined"},
    {ChargeState::kUnknown, "unknown"},
    {ChargeState::kApproved, "approved"},
    {ChargeState::kNotPosted, "charged-not-posted"},
    {ChargeState::kPosting, "posting"},
    {ChargeState::kPosted, "posted"},
    {ChargeState::kNotCharged, "not-charged"},
    {ChargeState::kReleased, "released"},
}};

// The open states as the statements test them.
constexpr char kOpenStates[] =
    "('intent','unknown','approved','charged-not-posted','posting')";

constexpr char kSchema[] =
    "create table if not exists charges(id INTEGER PRIMARY KEY AUTOINCREMENT, company TEXT NOT "
    "NULL, payer TEXT NOT NULL, cents INTEGER NOT NULL, pays TEXT NOT NULL, path TEXT NOT NULL, "
    "match_element TEXT NOT NULL, match_value TEXT NOT NULL, time TEXT NOT NULL, state TEXT NOT "
    "NULL, trans_id TEXT NOT NULL DEFAULT '', reference TEXT NOT NULL DEFAULT '', reason TEXT NOT "
    "NULL DEFAULT '', updated TEXT NOT NULL)";
// Outcomes that came after their line was closed (never written over it).
constexpr char kLateSchema[] =
    "create table if not exists late_outcomes(id INTEGER PRIMARY KEY AUTOINCREMENT, charge_id "
    "INTEGER NOT NULL, state TEXT NOT NULL, trans_id TEXT NOT NULL, reason TEXT NOT NULL, time "
    "TEXT NOT NULL)";
// Sales that may have charged a payer twice, shown to the person until marked seen: a late
// outcome, or a sale a reconciliation found beside a charge already closed.
constexpr char kTwiceSchema[] =
    "create table if not exists charged_twice(id INTEGER PRIMARY KEY AUTOINCREMENT, company TEXT "
    "NOT NULL, charge_id INTEGER NOT NULL, first_trans_id TEXT NOT NULL, second_trans_id TEXT NOT "
    "NULL, text TEXT NOT NULL, time TEXT NOT NULL, seen INTEGER NOT NULL DEFAULT 0)";
// One row per sale, whoever lists it: two programs that write one late outcome, or a
// reconciliation that finds a sale already listed, add nothing. Rows an earlier version listed
// twice are folded into their first before the key is made.
constexpr char kTwiceDuplicates[] =
    "delete from charged_twice where second_trans_id<>'' and id not in (select min(id) from "
    "charged_twice where second_trans_id<>'' group by company, second_trans_id)";
constexpr char kTwiceKey[] =
    "create unique index if not exists charged_twice_sale on charged_twice(company, "
    "second_trans_id) where second_trans_id<>''";
constexpr char kLateDuplicates[] =
    "delete from late_outcomes where id not in (select min(id) from late_outcomes group by "
    "charge_id, state, trans_id)";
constexpr char kLateKey[] =
    "create unique index if not exists late_outcomes_once on late_outcomes(charge_id, state, "
    "trans_id)";
// The installation the ledger belongs to: one row, made with the file (see Db).
constexpr char kInstallationSchema[] =
    "create table if not exists installation(id TEXT NOT NULL)";

// The states in which a resolver closed a line: an outcome arriving then is late.
constexpr char kResolvedStates[] = "('not-charged','released')";

// Columns later versions added, in the order they came.
constexpr std::pair<const char*, const char*> kLaterColumns[] = {
    {"owner", "TEXT NOT NULL DEFAULT ''"},       {"instrument", "TEXT NOT NULL DEFAULT ''"},
    {"utc", "INTEGER NOT NULL DEFAULT -1"},      {"mono", "TEXT NOT NULL DEFAULT ''"},
    {"bill_txn_id", "TEXT NOT NULL DEFAULT ''"}, {"bill_ap_account", "TEXT NOT NULL DEFAULT ''"},
    {"account", "TEXT NOT NULL DEFAULT ''"},
};

constexpr char kIndex[] =
    "create index if not exists charges_payer on charges(company, payer, state)";

constexpr char kColumns[] =
    "select id,company,payer,cents,pays,path,match_element,match_value,time,state,trans_id,"
    "reference,reason,owner,instrument,utc,mono,bill_txn_id,bill_ap_account,account from charges ";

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

// The start time of process `pid` in clock ticks since boot (field 22 of /proc/<pid>/stat);
// empty when there is no such process.
std::string ProcessStart(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return {};
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const std::string_view stat(buf, n);
  // The command name may hold blanks and parentheses: the fields follow the last ")".
  std::size_t at = stat.rfind(')');
  if (at == std::string_view::npos) return {};
  // Field 3 follows ") "; field 22 is nineteen blanks further.
  for (int field = 2; field < 22 && at != std::string_view::npos; ++field) {
    at = stat.find(' ', at + 1);
  }
  if (at == std::string_view::npos) return {};
  const std::size_t end = stat.find(' ', at + 1);
  return std::string(stat.substr(at + 1, end == std::string_view::npos ? end : end - at - 1));
}

// Seconds since the epoch of a local ledger stamp read as if it were UTC: two of them differ by
// the local clock's difference, which a change of summer time or a corrected clock makes wrong.
std::optional<std::int64_t> StampSeconds(std::string_view t) {
  if (t.size() < 14) return std::nullopt;
  int v[6];
  const int width[6] = {4, 2, 2, 2, 2, 2};
  std::size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    v[i] = 0;
    for (int k = 0; k < width[i]; ++k, ++at) {
      if (t[at] < '0' || t[at] > '9') return std::nullopt;
      v[i] = v[i] * 10 + (t[at] - '0');
    }
  }
  const std::chrono::year_month_day d{std::chrono::year{v[0]},
                                      std::chrono::month{static_cast<unsigned>(v[1])},
                                      std::chrono::day{static_cast<unsigned>(v[2])}};
  if (!d.ok()) return std::nullopt;
  return std::chrono::sys_days{d}.time_since_epoch().count() * 86400LL + v[3] * 3600LL +
         v[4] * 60LL + v[5];
}

// The largest step a change of summer time makes in the local clock.
constexpr std::int64_t kLocalClockStep = 3600;

// What the monotonic readings of this process can be compared with: on the system's clock, every
// process of this boot (CLOCK_MONOTONIC counts from the boot and never jumps); on a clock a test
// put in its place, that clock alone.
std::string MonotonicSpan() {
  platform::win::Clock& clock = platform::win::CurrentClock();
  if (&clock != &platform::win::SystemClock()) {
    return "clock " + std::to_string(::getpid()) + " " +
           std::to_string(reinterpret_cast<std::uintptr_t>(&clock));
  }
  static const std::string boot = [] {
    std::string id;
    if (std::FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "r")) {
      char buf[64] = {};
      if (std::fgets(buf, sizeof buf, f) != nullptr) id = buf;
      std::fclose(f);
    }
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id.empty() ? std::string() : "boot " + id;
  }();
  return boot;
}

// When a line is stamped, on the clocks its age is measured by.
struct Instant {
  std::string local;   // YYYYMMDDhhmmss, local time (shown, and the list's first day)
  std::int64_t utc;    // seconds since the epoch, UTC
  std::string mono;    // "<span> <seconds>" on the monotonic clock; empty when it has no span
};

Instant NowInstant() {
  platform::win::Clock& clock = platform::win::CurrentClock();
  Instant i;
  i.local = LedgerStamp();
  i.utc = std::chrono::duration_cast<std::chrono::seconds>(clock.WallNow().time_since_epoch())
              .count();
  const std::string span = MonotonicSpan();
  if (!span.empty()) {
    i.mono = span + " " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                clock.Now().time_since_epoch())
                                .count());
  }
  return i;
}

// The seconds of a monotonic reading taken on `span`; none when it was taken on another.
std::optional<std::int64_t> MonoSeconds(const std::string& mono, const std::string& span) {
  if (span.empty() || mono.size() <= span.size() + 1 || !mono.starts_with(span) ||
      mono[span.size()] != ' ') {
    return std::nullopt;
  }
  const std::string digits = mono.substr(span.size() + 1);
  if (digits.empty() || digits.size() > 18 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(digits);
}

// The lines this process works on, by ledger file: intents sent and not yet answered, approved
// lines and claimed ones whose posting is not yet made or given up.
std::set<std::pair<std::filesystem::path, std::int64_t>>& OwnInFlight() {
  static std::set<std::pair<std::filesystem::path, std::int64_t>> ids;
  return ids;
}

}  // namespace

std::string ProcessOwner(int pid) {
  const std::string start = ProcessStart(static_cast<pid_t>(pid));
  return start.empty() ? std::string() : std::to_string(pid) + ":" + start;
}

std::string ThisProcessOwner() { return ProcessOwner(static_cast<int>(::getpid())); }

int OwnerPid(const std::string& owner) {
  const std::string pid_text = owner.substr(0, owner.find(':'));
  if (pid_text.empty() || pid_text.size() > 9 ||
      pid_text.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  return static_cast<int>(std::stol(pid_text));
}

std::chrono::seconds InFlightWindow() {
  // Tests of what happens after the window has passed set it to nothing.
  if (const char* text = std::getenv("KJ_IN_FLIGHT_SECONDS"); text != nullptr && *text != '\0') {
    return std::chrono::seconds(std::strtol(text, nullptr, 10));
  }
  const auto timeout =
      std::chrono::duration_cast<std::chrono::seconds>(a_PaymentFunctions::ExchangeTimeout());
  return timeout + std::max<std::chrono::seconds>(timeout, std::chrono::minutes(5));
}

std::chrono::seconds RepeatWindow() {
  if (const char* text = std::getenv("KJ_REPEAT_WINDOW_SECONDS"); text != nullptr && *text != '\0') {
    return std::chrono::seconds(std::strtol(text, nullptr, 10));
  }
  return std::chrono::minutes(20);
}

namespace {

// Whether the owner of a line ("<pid>:<start>") is a process that still runs it; this process
// runs it while the line is among those it works on.
bool RunsIt(const ChargeEntry& e, const std::filesystem::path& file) {
  const std::size_t colon = e.owner.find(':');
  const int pid = OwnerPid(e.owner);
  if (colon == std::string::npos || pid == 0) return false;
  if (pid == ::getpid()) return OwnInFlight().contains({file, e.id});
  const std::string start = ProcessStart(static_cast<pid_t>(pid));
  // Another process that took the same id after the owner ended is not the owner.
  return !start.empty() && start == e.owner.substr(colon + 1);
}

}  // namespace

std::optional<std::int64_t> ChargeLedger::AgeSeconds(const ChargeEntry& e) {
  const Instant now = NowInstant();
  std::optional<std::int64_t> age;
  // On the monotonic clock when the line was stamped on the same one (this boot), which no
  // change of the wall clock moves; else on UTC seconds; a line of the earlier layout has only
  // its local stamp, which a change of summer time moves by up to an hour: it counts as that
  // much younger.
  const std::string span = MonotonicSpan();
  if (const auto sent = MonoSeconds(e.mono, span)) {
    if (const auto at = MonoSeconds(now.mono, span)) age = *at - *sent;
  } else if (e.utc >= 0) {
    age = now.utc - e.utc;
  } else if (const auto sent_local = StampSeconds(e.time)) {
    if (const auto at = StampSeconds(now.local)) age = *at - *sent_local - kLocalClockStep;
  }
  // A time ahead of the clock tells nothing.
  if (age && *age < 0) return std::nullopt;
  return age;
}

bool ChargeLedger::MayStillLand(const ChargeEntry& e, std::chrono::seconds window) {
  if (e.state != ChargeState::kIntent && e.state != ChargeState::kUnknown) return false;
  if (e.state == ChargeState::kIntent && RunsIt(e, file_)) return true;
  if (window <= std::chrono::seconds::zero()) return false;
  // A time that cannot be read, or one ahead of the clock, counts as young.
  const std::optional<std::int64_t> age = AgeSeconds(e);
  if (!age) return true;
  return std::chrono::seconds(*age) < window;
}

namespace {

// An instrument text read into its forms: "record <id>", then "card <last four> [<MMYY>]" or
// "check [<routing>] <last four>"; a stored record's text may hold both.
struct InstrumentForms {
  std::string record, kind, last_four, detail;  // detail: a card's expiry, a check's routing
};

InstrumentForms ReadInstrument(std::string_view text) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) words.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  InstrumentForms f;
  std::size_t i = 0;
  if (words.size() >= 2 && words[0] == "record") {
    f.record = words[1];
    i = 2;
  }
  if (i < words.size() && (words[i] == "card" || words[i] == "check")) {
    f.kind = words[i];
    const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                        words.end());
    if (f.kind == "card" && !rest.empty()) {
      f.last_four = rest[0];
      if (rest.size() > 1) f.detail = rest[1];
    } else if (f.kind == "check" && !rest.empty()) {
      f.last_four = rest.back();
      if (rest.size() > 1) f.detail = rest[0];
    }
  }
  return f;
}

}  // namespace

bool SameInstrument(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  const InstrumentForms x = ReadInstrument(a);
  const InstrumentForms y = ReadInstrument(b);
  // Two stored records are told apart by their ids: the last four digits the company file keeps
  // beside each are shared by many cards.
  if (!x.record.empty() && !y.record.empty()) return x.record == y.record;
  // A swiped card's digest ("card h:<hex>") is the same card only as the same digest: its
  // letters are not a last four, and the card's own last four are not in it.
  if (x.last_four.starts_with("h:") || y.last_four.starts_with("h:")) {
    return x.kind == y.kind && x.last_four == y.last_four;
  }
  // The same card or account in any form: its kind and last four digits, and its expiry or
  // routing number where both sides know it.
  return !x.kind.empty() && x.kind == y.kind && !x.last_four.empty() &&
         x.last_four == y.last_four &&
         (x.detail.empty() || y.detail.empty() || x.detail == y.detail);
}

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
         state == ChargeState::kApproved || state == ChargeState::kNotPosted ||
         state == ChargeState::kPosting;
}

bool PaysVendor(const ChargeEntry& e) {
  return e.path == kPathVendor || e.path == kPathVendorBatch || e.pays.starts_with("bill");
}

bool PaysOpenItems(const ChargeEntry& e) {
  // Everything but a sales receipt, which the payment itself records.
  return !e.pays.ends_with("sales receipt") && !e.pays.starts_with("sales receipt");
}

std::string BillPaid(const ChargeEntry& e) {
  constexpr std::string_view kBill = "bill ";
  return e.pays.starts_with(kBill) ? e.pays.substr(kBill.size()) : std::string();
}

std::string LateOutcomeText(std::int64_t id, std::string_view state,
                            const std::string& trans_id) {
  return "the charge ledger's line " + std::to_string(id) +
         " was closed as not charged while its request was still on its way, and its outcome "
         "came afterwards: " + std::string(state) +
         (trans_id.empty() ? std::string() : " (Transaction ID: " + trans_id + ")") +
         ".  The payer may have been charged twice: check the gateway's transaction list.";
}

std::string PostingTakenText(const std::string& trans_id) {
  return "The payment was approved by the gateway (Transaction ID: " + trans_id +
         "), and another program (a reconciliation) is recording it in the company file: it is "
         "not recorded here a second time.";
}

LedgerError::LedgerError(const std::string& what)
    : kj::AppError(kNumber, "ChargeLedger",
                   "the charge ledger could not be used (" + what + "); nothing was charged") {}

namespace {

// A pending write's file is a few short lines; anything longer is not one.
constexpr std::size_t kPendingFileMax = 4096;
constexpr std::size_t kPendingFilesMax = 1000;
// The ledger's own log, beside it: what was removed from the pending folder.
constexpr char kLedgerLog[] = "ledger_log.txt";

}  // namespace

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

std::string LedgerStamp() {
  const LogDateTime t = LogNow();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

ChargeLedger::ChargeLedger(std::filesystem::path file, std::chrono::milliseconds busy_wait)
    : file_(std::move(file)), busy_wait_(busy_wait) {}
ChargeLedger::~ChargeLedger() {
  if (!card_key_.empty()) OPENSSL_cleanse(card_key_.data(), card_key_.size());
  // A last chance for what this process could not write: a later use of the file by any
  // program writes what is left in the pending folder.
  if (pending_.empty()) return;
  try {
    WritePending();
  } catch (...) {
  }
}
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
    ledger->program_ = true;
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

namespace {

// A new installation's mark: 128 random bits in hex.
std::string NewInstallationId() { return RandomHex(16, "the ledger's mark"); }

// The mark as its file holds it: 32 hex digits; nothing when the file is missing or holds
// anything else.
std::optional<std::string> ReadMark(const std::filesystem::path& path) {
  std::optional<std::string> text = ReadSmallFile(path, 64);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  if (text->size() != 32 || text->find_first_not_of("0123456789abcdef") != std::string::npos) {
    return std::nullopt;
  }
  return text;
}

// Writes the mark whole under a name of its own, then puts it in place.
void WriteMark(const std::filesystem::path& path, const std::string& id) {
  WriteWholeFile(path, id + "\n", "the ledger's mark");
}

// The debug setting KJ_LEDGER_FLUSH_GATE (a folder): a program that has read pending writes of
// other programs from disk, and has not written them yet, opens the FIFO "release" of that folder
// for reading, makes the file "parked-<pid>" there and waits until every writer of the FIFO has
// closed it. The program scenarios hold two programs there at once, each holding the same
// pending write. Unset, or no FIFO there: no wait.
void PassFlushGate() {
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
}

// The side databases of the default log folder that hold a payment: a program of this machine
// charged before.
std::string SideDatabaseInUse() {
  std::filesystem::path folder;
  try {
    folder = platform::win::ToNativePath(a_GlobalFunctions::DefaultLogDir());
  } catch (...) {
    return {};
  }
  std::error_code ec;
  std::size_t looked = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end && looked < 64;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with("_kj.db") || !it->is_regular_file(ec)) continue;
    ++looked;
    try {
      Database db = Database::Open(it->path());
      if (db.OpenRecordset("select count(*) as n from sqlite_master where name='transactions'")
              .Field("n")
              .Integer() > 0 &&
          db.OpenRecordset("select count(*) as n from transactions where coalesce(transid,'')<>''")
                  .Field("n")
                  .Integer() > 0) {
        return it->path().string();
      }
    } catch (...) {
      // Not a side database this program can read: it tells nothing.
    }
  }
  return {};
}

// The ledger's tables on a connection.
void MakeTables(Database& db) {
  db.Execute(kSchema);
  db.Execute(kIndex);
  db.Execute(kLateSchema);
  db.Execute(kTwiceSchema);
  db.Execute(kInstallationSchema);
}

// The keys that keep one row per sale in the lists; an earlier file's doubles are folded first,
// under the write lock so that two programs opening it do it once.
void MakeKeys(Database& db) {
  const auto has = [&db](const char* name) {
    return db.OpenRecordset("select count(*) as n from sqlite_master where type='index' and name=?",
                            {std::string(name)})
               .Field("n")
               .Integer() > 0;
  };
  if (has("charged_twice_sale") && has("late_outcomes_once")) return;
  Transaction t(db);
  db.Execute(kTwiceDuplicates);
  db.Execute(kTwiceKey);
  db.Execute(kLateDuplicates);
  db.Execute(kLateKey);
  t.Commit();
}

}  // namespace

Database& ChargeLedger::Db() {
  if (!db_) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_, ec);
    if (ec && std::filesystem::exists(file_)) throw std::runtime_error(ec.message());
    const bool afresh = std::filesystem::exists(AfreshFile());
    if (ec) {
      // A missing ledger is new only where nothing shows that this machine charged before.
      if (const std::string used = EarlierUse(); !used.empty() && !afresh) {
        throw std::runtime_error("the ledger file " + file_.string() + " is missing while " +
                                 used + ": " + RestoreAdvice());
      }
      // Made whole under a name of its own and then linked into place (another program's file,
      // put there first, is kept): the ledger file is never empty unless something emptied it.
      platform::db::MakeWhole(
          file_,
          [](Database& db) {
            MakeTables(db);
            db.Execute("insert into installation(id) values(?)", {NewInstallationId()});
          },
          busy_wait_);
    } else if (size == 0) {
      // Emptied (a full disk, a copy cut short, a person): its open charges would be forgotten
      // and charged again if it were taken for a new ledger.
      throw std::runtime_error(
          "the ledger file " + file_.string() +
          " is empty: it held this machine's charges and was emptied or cut short; restore it "
          "from a backup, or have the charges of the last days checked at the gateway before "
          "it is removed");
    }
    auto db = std::make_unique<Database>(Database::Create(file_, busy_wait_));
    // Every commit reaches the disk before the request it guards is sent.
    db->Execute("pragma synchronous=FULL");
    MakeTables(*db);
    // A file of an earlier version gains the later columns. Its lines have no owners (their
    // intents are judged by their age alone), no clocks (their local stamps alone, utc -1) and
    // no bill TxnIDs (their bills are found by reference). The columns are read again under the
    // write lock, so two programs opening the file at once do not both add one.
    const auto missing = [&db] {
      std::set<std::string> columns;
      for (auto rs = db->OpenRecordset("pragma table_info(charges)"); !rs.Eof(); rs.MoveNext()) {
        columns.insert(rs.Text("name"));
      }
      std::vector<std::pair<const char*, const char*>> out;
      for (const auto& column : kLaterColumns) {
        if (!columns.contains(column.first)) out.push_back(column);
      }
      return out;
    };
    if (!missing().empty()) {
      Transaction t(*db);
      for (const auto& [name, type] : missing()) {
        db->Execute(std::string("alter table charges add column ") + name + " " + type);
      }
      t.Commit();
    }
    MakeKeys(*db);
    CheckInstallation(*db, afresh);
    db_ = std::move(db);
  }
  // What this or another program could not write before is written first, so every reader sees
  // it and every later write follows it.
  if (!writing_pending_ && (!pending_.empty() || std::filesystem::exists(PendingFolder()))) {
    WritePending();
    if (!strangers_.empty()) {
      // Written to a ledger that has no line for it, the write would be lost: this is not the
      // ledger the charge was committed to.
      const std::string text = "the ledger file " + file_.string() +
                               " has no line for the pending write " + strangers_ + " in " +
                               PendingFolder().string() +
                               ": it is not the ledger these charges were committed to; " +
                               RestoreAdvice();
      db_.reset();
      throw std::runtime_error(text);
    }
  }
  return *db_;
}

std::filesystem::path ChargeLedger::MarkFile() const {
  return file_.parent_path() / (file_.filename().string() + ".installation");
}

std::filesystem::path ChargeLedger::AfreshFile() const {
  return file_.parent_path() / (file_.filename().string() + ".afresh");
}

std::string ChargeLedger::RestoreAdvice() const {
  return "restore the ledger file from a backup of this machine; only when that cannot be done, "
         "have the charges of the last days checked at the gateway and recorded in the company "
         "file, then create the file " + AfreshFile().string() + " to start a new ledger";
}

std::string ChargeLedger::EarlierUse() const {
  if (std::filesystem::exists(MarkFile())) {
    return "the ledger's mark " + MarkFile().string() + " shows it was in use";
  }
  // A pending write: a regular file named by a line id (junk there shows nothing).
  std::error_code ec;
  std::size_t looked = 0;
  for (std::filesystem::directory_iterator it(PendingFolder(), ec), end;
       !ec && it != end && looked < kPendingFilesMax; it.increment(ec), ++looked) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
        it->symlink_status(type_ec).type() == std::filesystem::file_type::regular) {
      return "the folder " + PendingFolder().string() + " holds writes for it";
    }
  }
  // The program's own ledger: the side databases of its log folder tell of its charges.
  if (const std::string side = program_ ? SideDatabaseInUse() : std::string(); !side.empty()) {
    return "the side database " + side + " holds payments made on this machine";
  }
  return {};
}

void ChargeLedger::CheckInstallation(Database& db, bool afresh) {
  const auto ledger_mark = [&db]() -> std::string {
    auto rs = db.OpenRecordset("select id from installation order by rowid limit 1");
    return rs.Eof() ? std::string() : rs.Text("id");
  };
  std::string mark = ledger_mark();
  const std::optional<std::string> ours = ReadMark(MarkFile());
  const bool marked_here = std::filesystem::exists(MarkFile());
  if (!afresh && marked_here && (!ours || mark != *ours)) {
    throw std::runtime_error(
        "the ledger file " + file_.string() + " is not this machine's ledger (" +
        (mark.empty() ? std::string("it carries no mark") : "its mark " + mark) +
        ", this machine's " + (ours ? *ours : std::string("mark is unreadable")) +
        "): it was replaced, and this machine's charges would be forgotten and charged again; " +
        RestoreAdvice());
  }
  if (mark.empty()) {
    // A ledger of an earlier version gets its mark, under the write lock so that two programs
    // opening it give it one.
    Transaction t(db);
    mark = ledger_mark();
    if (mark.empty()) {
      mark = NewInstallationId();
      db.Execute("insert into installation(id) values(?)", {mark});
    }
    t.Commit();
  }
  if (!ours || *ours != mark) WriteMark(MarkFile(), mark);
  if (afresh) {
    // The person's word is used once: pending writes of the ledger that is gone are set aside
    // where they can still be read, and the next loss stops the charges again.
    std::error_code ec;
    if (std::filesystem::exists(PendingFolder())) {
      std::filesystem::rename(PendingFolder(),
                              PendingFolder().string() + ".set-aside-" + LedgerStamp(), ec);
    }
    std::filesystem::remove(AfreshFile(), ec);
  }
}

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
      db.Execute(
          "insert or ignore into late_outcomes(charge_id,state,trans_id,reason,time) values(?,?,?,?,?)",
          {w.id, state, w.trans_id, w.reason, now});
      db.Execute(
          "insert or ignore into charged_twice(company,charge_id,first_trans_id,second_trans_id,text,time) "
          "select company, id, trans_id, ?, ?, ? from charges where id=?",
          {w.trans_id, LateOutcomeText(w.id, state, w.trans_id), now, w.id});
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

std::int64_t ChargeLedger::Begin(const ChargeIntent& i) {
  try {
    Database& db = Db();
    Transaction t(db);
    const auto open = db.OpenRecordset(
        std::string("select count(*) as n from charges where company=? and payer=? and state "
                    "in ") +
            kOpenStates,
        {i.company, i.payer});
    if (open.Field("n").Integer() > 0) return 0;
    // An instrument is held across every company file that shares this ledger.
    if (!i.instrument.empty()) {
      for (auto rs = db.OpenRecordset(std::string("select instrument from charges where "
                                                  "instrument<>'' and state in ") +
                                      kOpenStates);
           !rs.Eof(); rs.MoveNext()) {
        if (SameInstrument(rs.Text("instrument"), i.instrument)) return 0;
      }
    }
    const Instant now = NowInstant();
    db.Execute(
        "insert into charges(company,payer,cents,pays,path,match_element,match_value,time,state,"
        "updated,owner,instrument,utc,mono,bill_txn_id,bill_ap_account,account) "
        "values(?,?,?,?,?,?,?,?,'intent',?,?,?,?,?,?,?,?)",
        {i.company, i.payer, i.cents, i.pays, i.path, i.match_element, i.match_value, now.local,
         now.local, ThisProcessOwner(), i.instrument, now.utc, now.mono, i.bill_txn_id,
         i.bill_ap_account, i.account});
    const std::int64_t id = db.LastInsertRowId();
    t.Commit();
    OwnInFlight().insert({file_, id});
    return id;
  } catch (...) {
    Fail("committing the charge's intent");
  }
}

bool ChargeLedger::Update(std::int64_t id, const std::string& late_state,
                          const std::string& trans_id, const std::string& reason,
                          const std::string& set, const std::vector<Value>& values,
                          std::string_view doing) {
  OwnInFlight().erase({file_, id});
  try {
    Database& db = Db();
    Transaction t(db);
    const std::string now = LedgerStamp();
    // A line a resolver closed keeps its state: the outcome is a fact of its own.
    const auto closed = db.OpenRecordset(
        std::string("select count(*) as n from charges where id=? and state in ") +
            kResolvedStates,
        {id});
    if (closed.Field("n").Integer() > 0) {
      db.Execute(
          "insert or ignore into late_outcomes(charge_id,state,trans_id,reason,time) values(?,?,?,?,?)",
          {id, late_state, trans_id, reason, now});
      // Shown to the person until marked seen, beside the charge that closed the line's payer.
      db.Execute(
          "insert or ignore into charged_twice(company,charge_id,first_trans_id,second_trans_id,text,time) "
          "select company, id, trans_id, ?, ?, ? from charges where id=?",
          {trans_id, LateOutcomeText(id, late_state, trans_id), now, id});
      t.Commit();
      return false;
    }
    std::vector<Value> params = values;
    params.emplace_back(now);
    params.emplace_back(id);
    db.Execute("update charges set " + set + ", updated=? where id=?", params);
    t.Commit();
    return true;
  } catch (...) {
    Fail(doing);
  }
}

bool ChargeLedger::Record(std::int64_t id, ChargeState state, const std::string& trans_id,
                          const std::string& reason) {
  // An approved line is this process's to post: it keeps working on it.
  struct KeepApproved {
    bool keep;
    std::pair<std::filesystem::path, std::int64_t> key;
    ~KeepApproved() {
      if (keep) OwnInFlight().insert(key);
    }
  } keep{state == ChargeState::kApproved, {file_, id}};
  const PendingWrite write{id, state, trans_id, "", reason};
  if (!WriteNow(id)) {
    KeepPending(write);
    return true;
  }
  try {
    // An approval never takes back a line another process took for posting or posted: that one
    // writes the entry (the sender's ClaimPosting then fails).
    return Update(id, std::string(StateName(state)), trans_id, reason,
                  "state=case when ?='approved' and state in ('posting','posted') then state else "
                  "? end, trans_id=case when ?='' then trans_id else ? end, reason=?",
                  {std::string(StateName(state)), std::string(StateName(state)), trans_id,
                   trans_id, reason},
                  "recording the charge's outcome");
  } catch (const LedgerError&) {
    // The request went out: what came back is kept until the file can take it.
    KeepPending(write);
    return true;
  }
}

bool ChargeLedger::Posted(std::int64_t id, const std::string& reference) {
  const PendingWrite write{id, ChargeState::kPosted, "", reference, reference};
  if (!WriteNow(id)) {
    KeepPending(write);
    return true;
  }
  try {
    return Update(id, "posted", "", reference, "state='posted', reference=?", {reference},
                  "recording the charge's posting");
  } catch (const LedgerError&) {
    KeepPending(write);
    return true;
  }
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

std::vector<ChargeLedger::LateOutcome> ChargeLedger::LateOutcomes(const std::string& company) {
  std::vector<LateOutcome> out;
  try {
    for (auto rs = Db().OpenRecordset(
             "select l.charge_id, l.state, l.trans_id, l.reason, l.time from late_outcomes l "
             "join charges c on c.id=l.charge_id where c.company=? order by l.id",
             {company});
         !rs.Eof(); rs.MoveNext()) {
      out.push_back({rs.Field("charge_id").Integer(), rs.Text("state"), rs.Text("trans_id"),
                     rs.Text("reason"), rs.Text("time")});
    }
  } catch (...) {
    Fail("reading the late outcomes");
  }
  return out;
}

bool ChargeLedger::NoteChargedTwice(const std::string& company, std::int64_t charge_id,
                                    const std::string& first_trans_id,
                                    const std::string& second_trans_id, const std::string& text) {
  try {
    Database& db = Db();
    Transaction t(db);
    const auto there = db.OpenRecordset(
        "select count(*) as n from charged_twice where company=? and second_trans_id=? and "
        "second_trans_id<>''",
        {company, second_trans_id});
    if (there.Field("n").Integer() > 0) return false;
    db.Execute(
        "insert or ignore into charged_twice(company,charge_id,first_trans_id,second_trans_id,text,time) "
        "values(?,?,?,?,?,?)",
        {company, charge_id, first_trans_id, second_trans_id, text, LedgerStamp()});
    // Another program may have listed the sale since the look above: the key keeps one row.
    const bool listed = db.Changes() > 0;
    t.Commit();
    return listed;
  } catch (...) {
    Fail("listing a charge that may have been made twice");
  }
}

std::vector<ChargeLedger::ChargedTwiceItem> ChargeLedger::ChargedTwice(const std::string& company,
                                                                      bool with_seen) {
  std::vector<ChargedTwiceItem> out;
  try {
    for (auto rs = Db().OpenRecordset(
             std::string("select id, charge_id, first_trans_id, second_trans_id, text, time, seen "
                         "from charged_twice where company=?") +
                 (with_seen ? "" : " and seen=0") + " order by id",
             {company});
         !rs.Eof(); rs.MoveNext()) {
      out.push_back({rs.Field("id").Integer(), rs.Field("charge_id").Integer(),
                     rs.Text("first_trans_id"), rs.Text("second_trans_id"), rs.Text("text"),
                     rs.Text("time"), rs.Field("seen").Integer() != 0});
    }
  } catch (...) {
    Fail("reading the charges that may have been made twice");
  }
  return out;
}

void ChargeLedger::MarkSeen(std::int64_t item) {
  try {
    Db().Execute("update charged_twice set seen=1 where id=?", {item});
  } catch (...) {
    Fail("marking a charge that may have been made twice as seen");
  }
}

bool ChargeLedger::OwnerRuns(const ChargeEntry& entry) { return RunsIt(entry, file_); }

bool ChargeLedger::ClaimPosting(std::int64_t id, Claimant who) {
  try {
    Database& db = Db();
    Transaction t(db);
    const auto row = db.OpenRecordset("select state, owner from charges where id=?", {id});
    // A state this program does not know is nobody's to take.
    const std::optional<ChargeState> state =
        row.Eof() ? std::nullopt : StateFromName(row.Text("state"));
    if (!state) return false;
    ChargeEntry e;
    e.id = id;
    e.state = *state;
    e.owner = row.Text("owner");
    const std::string me = ThisProcessOwner();
    bool may = false;
    // The sender's approval may still be pending (the file could not take it when it came).
    const auto pending = pending_.find(id);
    const std::string approved_id =
        pending != pending_.end() && pending->second.state == ChargeState::kApproved
            ? pending->second.trans_id
            : std::string();
    if (who == Claimant::kSender) {
      may = e.owner == me &&
            (e.state == ChargeState::kApproved ||
             (pending != pending_.end() && pending->second.state == ChargeState::kApproved &&
              (e.state == ChargeState::kIntent || e.state == ChargeState::kUnknown)));
    } else {
      switch (e.state) {
        case ChargeState::kUnknown:
        case ChargeState::kNotPosted:
          may = true;
          break;
        case ChargeState::kIntent:
        case ChargeState::kApproved:
        case ChargeState::kPosting:
          may = !RunsIt(e, file_);
          break;
        default:
          may = false;
      }
    }
    if (!may) return false;
    db.Execute(
        "update charges set state='posting', owner=?, trans_id=case when ?='' then trans_id else "
        "? end, updated=? where id=?",
        {me, approved_id, approved_id, LedgerStamp(), id});
    t.Commit();
    OwnInFlight().insert({file_, id});
    if (!approved_id.empty()) {
      // The approval is written with the claim.
      pending_.erase(id);
      std::error_code ec;
      std::filesystem::remove(PendingFolder() / std::to_string(id), ec);
    }
    return true;
  } catch (...) {
    // A sender that holds its approved line (its approval written, or pending because the file
    // could not take it): the line is owned by this process, and nobody else takes it while
    // this process runs. The money was moved; the sender posts it.
    if (who == Claimant::kSender && OwnInFlight().contains({file_, id})) {
      db_.reset();
      return true;
    }
    Fail("taking the charge's posting");
  }
}

bool ChargeLedger::ClaimFound(std::int64_t id, const std::string& trans_id) {
  if (trans_id.empty()) return false;
  try {
    Database& db = Db();
    Transaction t(db);
    const auto row = db.OpenRecordset("select state, trans_id from charges where id=?", {id});
    if (row.Eof()) return false;
    const std::optional<ChargeState> state = StateFromName(row.Text("state"));
    const std::string known = row.Text("trans_id");
    if (!state || (*state != ChargeState::kNotCharged && *state != ChargeState::kReleased) ||
        (!known.empty() && known != trans_id)) {
      return false;
    }
    db.Execute(
        "update charges set state='posting', owner=?, trans_id=?, reason=?, updated=? where id=?",
        {ThisProcessOwner(), trans_id,
         "found at the gateway after it was closed as " + std::string(StateName(*state)),
         LedgerStamp(), id});
    t.Commit();
    OwnInFlight().insert({file_, id});
    return true;
  } catch (...) {
    Fail("taking the found charge's posting");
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
      e.owner = rs.Text("owner");
      e.instrument = rs.Text("instrument");
      e.utc = rs.Field("utc").Integer();
      e.mono = rs.Text("mono");
      e.bill_txn_id = rs.Text("bill_txn_id");
      e.bill_ap_account = rs.Text("bill_ap_account");
      e.account = rs.Text("account");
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

std::vector<ChargeEntry> ChargeLedger::OpenChargesOf(const std::string& company,
                                                     const std::string& payer,
                                                     const std::string& instrument) {
  std::vector<ChargeEntry> open;
  for (ChargeEntry& e : Select(
           "where (company=? and payer=?) or (instrument<>'' and ?<>'') order by id",
           {company, payer, instrument})) {
    if (!IsOpen(e.state)) continue;
    if ((e.company == company && e.payer == payer) || SameInstrument(e.instrument, instrument)) {
      open.push_back(std::move(e));
    }
  }
  return open;
}

std::vector<ChargeEntry> ChargeLedger::Entries(const std::string& company) {
  return Select("where company=? order by id", {company});
}

std::optional<ChargeEntry> ChargeLedger::RecentApproval(const std::string& company,
                                                       const std::string& payer,
                                                       const std::string& instrument,
                                                       std::int64_t cents,
                                                       std::chrono::seconds window,
                                                       const std::string& account) {
  if (instrument.empty() || window <= std::chrono::seconds::zero()) return std::nullopt;
  std::vector<ChargeEntry> lines =
      Select("where (company=? or (?<>'' and account=?)) and payer=? and cents=? and state in "
             "('approved','posting','charged-not-posted','posted') order by id desc",
             {company, account, account, payer, std::to_string(cents)});
  for (ChargeEntry& e : lines) {
    if (!SameInstrument(e.instrument, instrument)) continue;
    const std::optional<std::int64_t> age = AgeSeconds(e);
    // A stamp that cannot be read counts as recent: one question too many costs less.
    if (!age || std::chrono::seconds(*age) < window) return std::move(e);
  }
  return std::nullopt;
}

std::set<std::string> ChargeLedger::KnownTransactionIds(const std::string& company) {
  std::set<std::string> ids;
  for (const ChargeEntry& e : Entries(company)) {
    if (!e.trans_id.empty()) ids.insert(e.trans_id);
  }
  return ids;
}

}  // namespace kj::ledger
