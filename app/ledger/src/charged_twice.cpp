// The outcomes that came after their line was closed, and the list of sales that may have
// charged a payer twice, which the person opens and marks seen.
#include <string>
#include <vector>

#include "app/ledger/charge_ledger.h"
#include "ledger_internal.h"

namespace kj::ledger {
using namespace detail;

namespace detail {

// Runs both inserts straight on the caller's db and opens no transaction itself, so the two rows
// stand or fall together only inside a transaction the caller holds. An empty trans_id is
// accepted: LateOutcomeText then leaves the transaction ID out of the message.
void KeepLateOutcome(Database& db, std::int64_t id, const std::string& state,
                     const std::string& trans_id, const std::string& reason,
                     const std::string& now) {
  db.Execute(
      "insert or ignore into late_outcomes(charge_id,state,trans_id,reason,time) values(?,?,?,?,?)",
      {id, state, trans_id, reason, now});
  // Shown to the person until marked seen, beside the charge that closed the line's payer.
  db.Execute(
      "insert or ignore into charged_twice(company,charge_id,first_trans_id,second_trans_id,text,time) "
      "select company, id, trans_id, ?, ?, ? from charges where id=?",
      {trans_id, LateOutcomeText(id, state, trans_id), now, id});
}

}  // namespace detail

// A late outcome's row is written without a company, so the join to charges supplies it; an
// outcome whose charge row does not exist is left out.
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

// Returns true only when this call added the row. The credit flag picks the row's kind: false
// stores twice=1, credit=0 and true stores twice=0, credit=1. Exceptions pass through to the
// callers, which turn them into their own Fail message.
bool ChargeLedger::ListSale(const std::string& company, std::int64_t charge_id,
                           const std::string& first_trans_id, const std::string& second_trans_id,
                           const std::string& text, bool credit) {
  Database& db = Db();
  Transaction t(db);
  // An empty second_trans_id never counts as already listed, so for such a sale only the table's
  // key can stop a second row.
  const auto there = db.OpenRecordset(
      "select count(*) as n from charged_twice where company=? and second_trans_id=? and "
      "second_trans_id<>''",
      {company, second_trans_id});
  // Nothing has been written yet, so leaving without Commit loses nothing.
  if (there.Field("n").Integer() > 0) return false;
  db.Execute(
      "insert or ignore into charged_twice(company,charge_id,first_trans_id,second_trans_id,text,"
      "time,twice,credit) values(?,?,?,?,?,?,?,?)",
      {company, charge_id, first_trans_id, second_trans_id, text, LedgerStamp(),
       std::int64_t{credit ? 0 : 1}, std::int64_t{credit ? 1 : 0}});
  // Another program may have listed the sale since the look above: the key keeps one row.
  const bool listed = db.Changes() > 0;
  // Advance runs before Commit so that it belongs to the same transaction as the new row, and is
  // skipped when the insert was ignored.
  if (listed) Advance(db);
  t.Commit();
  return listed;
}

bool ChargeLedger::NoteChargedTwice(const std::string& company, std::int64_t charge_id,
                                    const std::string& first_trans_id,
                                    const std::string& second_trans_id, const std::string& text) {
  try {
    return ListSale(company, charge_id, first_trans_id, second_trans_id, text, false);
  } catch (...) {
    Fail("listing a charge that may have been made twice");
  }
}

// Lists the sale as a credit or, when it is already listed, adds the credit to its row. A seen row
// with twice=1 and text "A" given the text "B" becomes "A  B" with seen=0, credit=1 and twice
// still 1, so the person is shown it again. Repeating the call finds "B" in the text, changes
// nothing and returns false.
bool ChargeLedger::NoteCreditOfSale(const std::string& company, std::int64_t charge_id,
                                    const std::string& first_trans_id,
                                    const std::string& second_trans_id, const std::string& text) {
  try {
    if (ListSale(company, charge_id, first_trans_id, second_trans_id, text, true)) return true;
    Database& db = Db();
    // The transaction in ListSale ended when it returned, so this update is a separate one.
    Transaction t(db);
    // The sale's row says what was found before; the credit is news of its own.
    db.Execute(
        "update charged_twice set text=text || '  ' || ?, seen=0, credit=1 where company=? and "
        "second_trans_id=? and second_trans_id<>'' and instr(text, ?)=0",
        {text, company, second_trans_id, text});
    const bool added = db.Changes() > 0;
    if (added) Advance(db);
    t.Commit();
    return added;
  } catch (...) {
    Fail("listing the credit a found sale left");
  }
}

std::vector<ChargeLedger::ChargedTwiceItem> ChargeLedger::ChargedTwice(const std::string& company,
                                                                      bool with_seen) {
  std::vector<ChargedTwiceItem> out;
  try {
    for (auto rs = Db().OpenRecordset(
             std::string("select id, charge_id, first_trans_id, second_trans_id, text, time, "
                         "seen, twice, credit from charged_twice where company=?") +
                 (with_seen ? "" : " and seen=0") + " order by id",
             {company});
         !rs.Eof(); rs.MoveNext()) {
      // The values are matched by position, so their order must follow the fields of
      // ChargedTwiceItem.
      out.push_back({rs.Field("id").Integer(), rs.Field("charge_id").Integer(),
                     rs.Text("first_trans_id"), rs.Text("second_trans_id"), rs.Text("text"),
                     rs.Text("time"), rs.Field("seen").Integer() != 0,
                     rs.Field("twice").Integer() != 0, rs.Field("credit").Integer() != 0});
    }
  } catch (...) {
    Fail("reading the charges that may have been made twice");
  }
  return out;
}

// Takes the id of the list's row, as ChargedTwice returns it, not the charge_id. An id that
// matches no row changes nothing and raises no error.
void ChargeLedger::MarkSeen(std::int64_t item) {
  try {
    Db().Execute("update charged_twice set seen=1 where id=?", {item});
  } catch (...) {
    Fail("marking a charge that may have been made twice as seen");
  }
}

}  // namespace kj::ledger
