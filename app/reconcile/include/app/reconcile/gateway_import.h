// The gateway transaction imports: a transaction list as the gateway's query endpoint returns it
// (WriteDataSetTOSQLite) or as the QVZ TransactionAPI result holds it once unescaped
// (WriteDataSetTOSQLiteQVZ) becomes rows of the side database's gatewaydata table.
//
// Both read the reply as plain text, transaction by transaction up to each "</transaction>",
// without copying it: memory stays what the reply and one row need, however many transactions
// it lists. Per record they skip what the transactions table already records, authorisation and
// validation actions, and failed transactions, each with its line; they match the record's
// customer in kjcustomers; and they write one row per record that is left.
//
//   GatewayImport import(ProgramSideDatabase(), ProgramSyncMessages(), ledger);
//   import.WriteDataSetTOSQLite(reply_text, "AcmeBooks");
//
// `ledger` is the charge ledger of the run (the caller's; the program passes its own): a
// transaction whose charge is still open there is imported again whatever the transactions
// table records, so the sales step settles it.
//
// Every value is a bound parameter. transaction_id and success are numbers: a text of the form
// [+-]digits[.digits] is stored as INTEGER (REAL with a fraction or beyond 64 bits); any other
// text, the empty one included, ends the import with an error report. A record whose
// transaction id and action values a row already holds is not written again, in the same reply
// or after an earlier import that left its rows.
//
// The rows are written in one database transaction, committed at the end and also when the
// import ends on an error, so the rows before the failure stay.
//
// User-interface thread only (progress lines, error reports).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/gateway_list/list_stream.h"

#include "app/sidedb/side_database.h"
#include "app/reconcile/sync_messages.h"

namespace kj::ledger {
class ChargeLedger;
}

namespace kj::reconcile {

// The gatewaydata columns an import writes, in the statement's order: the customer match, 58
// transaction columns, 10 action columns.
inline constexpr std::size_t kImportedColumnCount = 69;
extern const std::string_view kImportedColumns[kImportedColumnCount];

// True for [+-]?digits[.digits]: what the imports accept as a transaction id or success value.
bool IsGatewayNumber(std::string_view text);

class GatewayImport {
 public:
  GatewayImport(const sidedb::SideDatabase& side, SyncMessages& messages,
                kj::ledger::ChargeLedger& ledger)
      : side_(side), messages_(messages), ledger_(ledger) {}

  // The query endpoint's reply: one row per action of each transaction. Ends with the window's
  // text replaced by "SYNC:  Reading data from Gateway COMPLETE.". False when the import ended
  // on an error (reported) before the last transaction.
  bool WriteDataSetTOSQLite(std::string_view reply, const std::string& company) const;

  // The TransactionAPI list: one row per transaction. Ends with the closing line on top of the
  // earlier ones. False as above.
  bool WriteDataSetTOSQLiteQVZ(std::string_view list, const std::string& company) const;

 private:
  const sidedb::SideDatabase& side_;
  SyncMessages& messages_;
  kj::ledger::ChargeLedger& ledger_;
};

// The TransactionAPI list imported as it arrives, transaction by transaction, with what
// WriteDataSetTOSQLiteQVZ does to each; memory stays that of one transaction however long the
// list. The reading lines count up without a total ("Reading Transaction # 7.  Trans ID: ..."),
// since the list's length is known only at its end.
//
//   QvzListImport import(side, messages, ledger, company);
//   while (piece arrives) if (!import.Push(piece)) break;  // false: ended on its own error
//   import.Finish();  // or Abandon() when the reply broke off
//
// A list that cannot be read (cut inside an element, malformed, a transaction over its bound)
// makes Push or Finish throw kj::AppError: the transactions before stand, nothing after is
// written, and the caller ends the import with Abandon.
class QvzListImport {
 public:
  QvzListImport(const sidedb::SideDatabase& side, SyncMessages& messages,
                kj::ledger::ChargeLedger& ledger, std::string company);
  ~QvzListImport();
  QvzListImport(const QvzListImport&) = delete;
  QvzListImport& operator=(const QvzListImport&) = delete;

  // False once the import has ended (on an error of its own, reported, or for a side database
  // that is not in use): the rest of the list is not wanted.
  bool Push(std::string_view piece);
  // The list ended whole: the closing line on top of the earlier ones. True when every
  // transaction was read.
  bool Finish();
  // The list broke off: the rows written stay, no closing line.
  void Abandon();

  std::size_t transactions() const { return list_.transactions(); }
  // The most bytes the list reading held at once.
  std::size_t peak_held() const { return list_.peak_held(); }

 private:
  struct State;
  void Take(std::string_view transaction);
  void Fail();
  void Close();

  SyncMessages& messages_;
  std::string company_;
  std::unique_ptr<State> state_;
  gateway_list::TransactionListStream list_;
  bool ended_ = false;
  bool complete_ = false;
};

}  // namespace kj::reconcile
