// How the ledger knows its installation: the mark in the ledger and beside it, what shows that
// this machine charged before, and a person's word to start afresh.
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/ledger/charge_ledger.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "ledger_files.h"
#include "ledger_internal.h"
#include "platform/win/known_folders.h"
#include "platform/win/registry.h"

namespace kj::ledger {
using namespace detail;

namespace detail {

std::string NewInstallationId() { return RandomHex(16, "the ledger's mark"); }

}  // namespace detail

namespace {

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

// The folders side databases are kept in: the default log folder, and the log folder each
// company's settings name (set in the set-up window), each once.
std::vector<std::filesystem::path> SideDatabaseFolders() {
  std::vector<std::filesystem::path> folders;
  const auto add = [&folders](const std::string& dir) {
    if (dir.empty()) return;
    try {
      std::filesystem::path path = platform::win::ToNativePath(dir);
      for (const auto& f : folders) {
        if (f == path) return;
      }
      folders.push_back(std::move(path));
    } catch (...) {
      // A folder the settings cannot name here tells nothing.
    }
  };
  try {
    add(a_GlobalFunctions::DefaultLogDir());
  } catch (...) {
  }
  namespace win = platform::win;
  std::string root = a_GlobalFunctions::SettingsRoot();
  if (!root.empty() && root.back() == '\\') root.pop_back();
  win::RegResult<win::RegKey> companies = win::RegKey::Open(win::Hive::kCurrentUser, root);
  if (!companies.ok()) return folders;
  for (std::uint32_t i = 0; i < 256; ++i) {
    win::RegResult<std::string> company = companies.value.EnumKey(i);
    if (!company.ok()) break;
    try {
      add(a_GlobalFunctions::ReadCompanySetting(company.value, "LogDir"));
    } catch (...) {
    }
  }
  return folders;
}

// The side databases of the log folders that hold a payment: a program of this machine charged
// before.
std::string SideDatabaseInUse() {
  for (const std::filesystem::path& folder : SideDatabaseFolders()) {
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
            // Every row: an unknown outcome's row has no transaction id and is use all the same.
            db.OpenRecordset("select count(*) as n from transactions")
                    .Field("n")
                    .Integer() > 0) {
          return it->path().string();
        }
      } catch (...) {
        // Not a side database this program can read: it tells nothing.
      }
    }
  }
  return {};
}

}  // namespace

std::filesystem::path ChargeLedger::MarkFile() const {
  return file_.parent_path() / (file_.filename().string() + ".installation");
}

std::filesystem::path ChargeLedger::AfreshFile() const {
  return file_.parent_path() / (file_.filename().string() + ".afresh");
}

std::string ChargeLedger::RestoreAdvice() const {
  return "restore the ledger file from a backup of this machine (the gateway's transaction list "
         "of the days the copy does not know is then read before anyone is charged); only when "
         "that cannot be done, create the file " + AfreshFile().string() +
         " to start a new ledger, which reads the gateway's transaction list of the last " +
         std::to_string(kUnvouchedDays) +
         " days first: every sale there that the company file does not hold holds its payer "
         "until a reconciliation records it or a person resolves it";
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
  // The program's own ledger: the side databases of its log folders tell of its charges.
  if (const std::string side = program_ ? SideDatabaseInUse() : std::string(); !side.empty()) {
    return "the side database " + side + " holds payments made on this machine";
  }
  // The count of its commits, kept outside the ledger's folder.
  if (std::filesystem::exists(CommitsFile())) {
    return "its count of commits " + CommitsFile().string() + " shows it was in use";
  }
  return {};
}

void ChargeLedger::CheckInstallation(Database& db, bool afresh,
                                     std::vector<std::string>* set_aside,
                                     std::int64_t* oldest_utc) {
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
    // What they say was approved is looked for in the gateway's list before anyone is charged.
    std::size_t looked = 0;
    for (std::filesystem::directory_iterator it(PendingFolder(), ec), end;
         !ec && it != end && looked < kPendingFilesMax; it.increment(ec), ++looked) {
      const std::optional<std::string> text = ReadSmallFile(it->path(), kPendingFileMax);
      const std::optional<PendingWrite> w = text ? ParsePendingWrite(*text) : std::nullopt;
      if (!w || w->trans_id.empty() || w->trans_id.find(' ') != std::string::npos) continue;
      if (set_aside != nullptr) set_aside->push_back(w->trans_id);
      std::error_code time_ec;
      const auto when = std::filesystem::last_write_time(it->path(), time_ec);
      if (!time_ec && oldest_utc != nullptr) {
        const std::int64_t utc = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::file_clock::to_sys(when).time_since_epoch())
                                     .count();
        if (*oldest_utc == 0 || utc < *oldest_utc) *oldest_utc = utc;
      }
    }
    ec.clear();
    if (std::filesystem::exists(PendingFolder())) {
      std::filesystem::rename(PendingFolder(),
                              PendingFolder().string() + ".set-aside-" + LedgerStamp(), ec);
    }
    std::filesystem::remove(AfreshFile(), ec);
  }
}

}  // namespace kj::ledger
