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
//   GatewayImport import(ProgramSideDatabase(), ProgramSyncMessages());
//   import.WriteDataSetTOSQLite(reply_text, "AcmeBooks");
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

#include <string>
#include <string_view>

#include "app/sidedb/side_database.h"
#include "app/reconcile/sync_messages.h"

namespace kj::reconcile {

// The gatewaydata columns an import writes, in the statement's order: the customer match, 58
// transaction columns, 10 action columns.
inline constexpr std::size_t kImportedColumnCount = 69;
extern const std::string_view kImportedColumns[kImportedColumnCount];

// True for [+-]?digits[.digits]: what the imports accept as a transaction id or success value.
bool IsGatewayNumber(std::string_view text);

class GatewayImport {
 public:
  GatewayImport(const SideDatabase& side, SyncMessages& messages)
      : side_(side), messages_(messages) {}

  // The query endpoint's reply: one row per action of each transaction. Ends with the window's
  // text replaced by "SYNC:  Reading data from Gateway COMPLETE.". False when the import ended
  // on an error (reported) before the last transaction.
  bool WriteDataSetTOSQLite(std::string_view reply, const std::string& company) const;

  // The TransactionAPI list: one row per transaction. Ends with the closing line on top of the
  // earlier ones. False as above.
  bool WriteDataSetTOSQLiteQVZ(std::string_view list, const std::string& company) const;

 private:
  const SideDatabase& side_;
  SyncMessages& messages_;
};

}  // namespace kj::reconcile
