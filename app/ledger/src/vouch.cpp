// What the ledger can vouch for: the count of its commits kept outside it (a ledger put back
// from an older copy is behind it), the stretches of the past it cannot vouch for, and the lines
// of sales the gateway's list showed for them.
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/ledger/charge_ledger.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"
#include "ledger_files.h"
#include "ledger_internal.h"

namespace kj::ledger {
using namespace detail;

namespace {

// The count as its file holds it: decimal digits; nothing when the file is missing or holds
// anything else.
std::optional<std::int64_t> ReadCount(const std::filesystem::path& path) {
  std::optional<std::string> text = ReadSmallFile(path, 64);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  if (text->empty() || text->size() > 18 ||
      text->find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(*text);
}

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

}  // namespace

std::filesystem::path ChargeLedger::CommitsFile() const {
  // The program's ledger keeps it in the data root, outside the ledger's folder, so that the
  // folder put back whole from a copy is behind it too.
  if (program_) return file_.parent_path().parent_path() / (file_.filename().string() + ".commits");
  return file_.parent_path() / (file_.filename().string() + ".commits");
}

void ChargeLedger::Advance(Database& db) {
  db.Execute("update commits set n=n+1");
  const std::int64_t n = LedgerCount(db);
  // Written before the commit, under the write lock: of two programs the later count wins, and
  // a commit that then fails leaves the count ahead, which costs one reading of the list.
  WriteWholeFile(CommitsFile(), std::to_string(n) + "\n", "the ledger's count of commits");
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
  const std::optional<std::int64_t> outside = ReadCount(CommitsFile());
  const std::int64_t inside = LedgerCount(db);
  if (!afresh && outside && *outside == inside) return;
  Transaction t(db);
  const std::int64_t n = LedgerCount(db);
  const std::optional<std::int64_t> kept = ReadCount(CommitsFile());
  if (afresh) {
    // A new ledger knows nothing of the charges before it: the list of the last days is read,
    // and back to the oldest approval it set aside, each of which must be found there.
    std::int64_t since = NowInstant().utc - kUnvouchedDays * 24 * 3600;
    if (oldest_utc > 0 && oldest_utc - 24 * 3600 < since) since = oldest_utc - 24 * 3600;
    OpenGap(db, since,
            "the ledger file " + file_.string() + " was started afresh (" + AfreshFile().string() +
                ")",
            set_aside);
    if (kept && *kept > n) db.Execute("update commits set n=?", {*kept});
    Advance(db);
  } else if (kept && *kept > n) {
    // Put back from an older copy: the lines committed since it was taken are not in it. The
    // list is read from its newest line on, and at least for as long as a request may land.
    const Instant now = NowInstant();
    std::int64_t since = now.utc - InFlightWindow().count();
    auto newest = db.OpenRecordset("select max(utc) as u from charges where utc>0");
    if (!newest.Field("u").IsNull() && newest.Field("u").Integer() < since) {
      since = newest.Field("u").Integer();
    } else if (newest.Field("u").IsNull()) {
      since = now.utc - kUnvouchedDays * 24 * 3600;
    }
    OpenGap(db,
            since,
            "the ledger file " + file_.string() + " was put back from an older copy: it holds " +
                std::to_string(n) + " commits, and " + std::to_string(*kept) +
                " were made on this machine (" + CommitsFile().string() + ")",
            {});
    db.Execute("update commits set n=?", {*kept});
    Advance(db);
  } else {
    // The count outside is missing or behind (a commit whose count was lost): it takes the
    // ledger's.
    WriteWholeFile(CommitsFile(), std::to_string(n) + "\n", "the ledger's count of commits");
  }
  t.Commit();
}

std::vector<LedgerGap> ChargeLedger::GapsToRead(const std::string& company) {
  std::vector<LedgerGap> out;
  try {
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

void ChargeLedger::GapRead(std::int64_t gap, const std::string& company, int found) {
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
