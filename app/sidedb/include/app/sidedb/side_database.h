// The per-company side database: an SQLite file "<company in lower case>_kj.db" in the company's
// log folder with the tables transactions, synclog, syncdetaillog, gatewaydata, kjcustomers and
// workarea. It records every payment the program posts (so a later void, return or settlement
// finds its accounting entry) and the log of reconciliation runs.
//
// Every operation opens its own connection through the database component (platform/db) and
// drops it before it returns, unless a long run holds one open (HoldOpen, below). Statements keep
// the fixed shape
// the rest of the program and stored files expect, but every value is a bound parameter, so no
// identifier, amount or name can change what a statement does.
//
// The guard: when side databases are not in use in this build (IsSyncAvailable false) the file
// is neither created, read nor written, and each guarded operation answers its default at once.
// The mark operations run only inside voids and settlements and do not test it.
//
// Failures: the reading operations, the sync-log writer, the marks and the creation report
// "a_PaymentFunctions - Encountered error on <name>: <description>" through ReportError and answer
// their default; WriteTransactionToSQLite and WriteSyncDetailLogToSQLite pass over a failing step.
// User-interface thread only (they call the shell's logs and error reporter).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/app_error.h"

namespace platform::db {
class Database;
}

namespace kj::sidedb {

namespace internal {
struct HeldConnection;
}

// The columns of a list of gateway records with their review (the kept review's records, and
// the reconciliation's held, skipped and unreviewed records): the record's imported columns,
// then its review and the accounts a reviewed record is posted to.
#define KJ_SIDEDB_RECORD_COLUMNS                                                                 \
  "customername,transaction_id,"                                                                 \
  "platform_id,transaction_type,condition,order_id,authorization_code,ponumber,"                 \
  "order_description,first_name,last_name,address_1,address_2,company,city,state,postal_code,"   \
  "country,email,phone,fax,cell_phone,customertaxid,customerid,website,shipping_first_name,"     \
  "shipping_last_name,shipping_address_1,shipping_address_2,shipping_company,shipping_city,"     \
  "shipping_state,shipping_postal_code,shipping_country,shipping_email,shipping_carrier,"        \
  "tracking_number,shipping_date,shipping,cc_number,cc_hash,cc_exp,cavv,cavv_result,xid,"        \
  "avs_response,csc_response,cardholder_auth,check_account,check_hash,check_aba,check_name,"     \
  "account_holder_type,account_type,sec_code,processor_id,tax,currency,cc_bin,amount,"           \
  "action_type,date,success,ip_address,source,username,response_text,batch_id,"                  \
  "processor_batch_id,actiontype,paymentmethod,newcustomer,sritem,skip,reviewar,reviewasset"

// The side database's schema: every table it is made with, in the order the file is made with
// them. A new file gets them all at once (made under another name, then linked into place); a
// file found without some of them gets those made. Each is "create table NAME(...)" (or "create
// table if not exists NAME(...)").
inline constexpr std::string_view kCreateStatements[] = {
    "create table transactions(id INTEGER PRIMARY KEY AUTOINCREMENT, refnum,reftype,transid,"
    "batchid,amount,voided,voideddate,return,returndate,settled,settleddate)",
    "create table synclog(id INTEGER PRIMARY KEY AUTOINCREMENT, syncdate,startdate,enddate,"
    "synctype,batchid)",
    "create table syncdetaillog(id INTEGER PRIMARY KEY AUTOINCREMENT, batchid,action,record,"
    "identifier)",
    "create table gatewaydata(id INTEGER PRIMARY KEY AUTOINCREMENT, transaction_id,platform_id,"
    "transaction_type,condition,order_id,authorization_code,ponumber,order_description,first_name,"
    "last_name,address_1,address_2,company,city,state,postal_code,country,email,phone,fax,"
    "cell_phone,customertaxid,customerid,website,shipping_first_name,shipping_last_name,"
    "shipping_address_1,shipping_address_2,shipping_company,shipping_city,shipping_state,"
    "shipping_postal_code,shipping_country,shipping_email,shipping_carrier,tracking_number,"
    "shipping_date,shipping,shipping_phone,cc_number,cc_hash,cc_exp,cavv,cavv_result,xid,"
    "avs_response,csc_response,cardholder_auth,check_account,check_hash,check_aba,check_name,"
    "account_holder_type,account_type,sec_code,processor_id,tax,currency,cc_bin,amount,"
    "action_type,date,success,ip_address,source,username,response_text,batch_id,"
    "processor_batch_id,customername,actiontype,paymentmethod,newcustomer,sritem,skip)",
    "create table kjcustomers(id INTEGER PRIMARY KEY AUTOINCREMENT, customerref,customername,"
    "companyname,firstname,lastname,phonenumber,emailaddress,accountnumber)",
    "create table workarea(id INTEGER PRIMARY KEY AUTOINCREMENT, transid,customername,actiontype,"
    "paymentmethod,newcustomer,first_name,last_name,address_1,address_2,company,city,state,"
    "postal_code,country,email,phone,shipping_first_name,shipping_last_name,shipping_address_1,"
    "shipping_address_2,shipping_company,shipping_city,shipping_state,shipping_postal_code,"
    "shipping_country)",
    // A manual review as the person makes it, kept until it is posted (Continue Sync) or
    // discarded (kept_review.h): the run it belongs to, and its records with their review.
    "create table reviewrun(batchid, startdate, listeddate)",
    "create table reviewrecords(id INTEGER PRIMARY KEY AUTOINCREMENT, " KJ_SIDEDB_RECORD_COLUMNS
    ")",
};

// The tables the program adds to the file when it first needs them, so that the schema's tables
// keep the shape other readers of the file know: the reconciliation's lists of held, skipped and
// unreviewed records, its posted actions and deposit intents, its notes of runs whose gateway
// read failed or that did not finish, the authorisation import's marks and the order import's
// sales orders. Each owner makes its own; the first opening checks those that are there by
// column as it checks the schema's (one missing is left for its owner to make).
inline constexpr std::string_view kLaterTables[] = {
    "create table if not exists heldrecords(id INTEGER PRIMARY KEY AUTOINCREMENT, "
    KJ_SIDEDB_RECORD_COLUMNS ")",
    "create table if not exists skippedrecords(id INTEGER PRIMARY KEY AUTOINCREMENT, "
    KJ_SIDEDB_RECORD_COLUMNS ")",
    "create table if not exists unreviewedrecords(id INTEGER PRIMARY KEY AUTOINCREMENT, "
    KJ_SIDEDB_RECORD_COLUMNS ")",
    "create table if not exists postedactions(id INTEGER PRIMARY KEY AUTOINCREMENT, transid,"
    "action,amount,date,refnum)",
    "create table if not exists depositintents(id INTEGER PRIMARY KEY AUTOINCREMENT, groupkey, "
    "lines, settled, noted)",
    "create table if not exists failedreads(batchid, faileddate)",
    "create table if not exists unfinishedruns(batchid, starteddate)",
    "create table if not exists authimport(transid primary key, voided, vaultid)",
    "create table if not exists harnowsalesorders(orderid primary key, txnid)",
};
#undef KJ_SIDEDB_RECORD_COLUMNS

// The statement of kLaterTables that makes `table`; empty when there is none. Its owners assert
// that the table they make is the one the check knows.
constexpr std::string_view LaterTableStatement(std::string_view table) {
  constexpr std::string_view kLead = "create table if not exists ";
  for (std::string_view s : kLaterTables) {
    const std::string_view rest = s.substr(kLead.size());
    if (rest.substr(0, rest.find('(')) == table) return s;
  }
  return {};
}

// Reference types of the transactions rows the payment forms write.
inline constexpr std::string_view kRefTypeManualReceivePayment = "Manual-RP";
inline constexpr std::string_view kRefTypeManualSalesReceipt = "Manual-SR";
// A charge whose outcome the program could not learn (no readable reply): kept so the attempt
// can be found and checked against the gateway's transaction list.
inline constexpr std::string_view kRefTypeOutcomeUnknown = "Unknown";

// A side database that cannot be used: not a database file, or of tables that could not be made
// whole. Its description names the file and what to do.
class UnusableSideFile : public kj::AppError {
 public:
  using kj::AppError::AppError;
};

// The operations with the guard given by the caller: the program uses the build's answer
// (ProgramSideDatabase), tests may choose either. Holds nothing else; cheap to make per call.
class SideDatabase {
 public:
  explicit SideDatabase(bool sync_available) : sync_available_(sync_available) {}

  // The guard this object was made with.
  bool sync_available() const { return sync_available_; }

  // The log folder (LookupLogDir), "\", the company in lower case and "_kj.db"; no file access.
  static std::string ReturnSQLiteDBPath(const std::string& company);

  // The path, after making the file with every table of the schema when the file was missing:
  // made whole under another name and then linked into place, so a program stopped meanwhile
  // leaves no file or the whole one. An existing file that lacks some of the tables (made by a
  // program stopped while it made it) gets them made, with a line in the error log. Empty when
  // the guard is off or on a failure (reported).
  std::string CreateSQLiteDB(const std::string& company) const;
  // The same opening, for a caller that tells the person itself: the path (empty when the guard
  // is off); throws UnusableSideFile for a file that cannot be used (reported by nobody yet) and
  // the component's other failures. The first opening in a process checks every table the
  // program keeps in the file (kCreateStatements, kLaterTables) by column and makes it whole: a
  // view or index in a table's place taken out, a missing column added, a table without its key
  // made again with all its rows and columns; each repair is a line in the error log.
  std::string OpenWhole(const std::string& company) const;

  // The highest batch id of synclog; 0 when there is none, it is not numeric, or on failure.
  std::int64_t ReturnLastBatchID(const std::string& company) const;
  // Writes the run's synclog row and answers its batch id (ReturnLastBatchID + 1); 0 when the
  // guard is off or on failure.
  std::int64_t WriteSyncLogToSQLite(const std::string& start_date, const std::string& end_date,
                                    const std::string& sync_type,
                                    const std::string& company) const;
  void WriteSyncDetailLogToSQLite(std::int64_t batch_id, const std::string& action,
                                  const std::string& record, const std::string& identifier,
                                  const std::string& company) const;

  // One transactions row. Each value has "$", "," and "#" removed first (an amount "$1,234.50"
  // is stored as "1234.50"). The payment forms pass batch id "0".
  void WriteTransactionToSQLite(std::string refnum, std::string reftype, std::string transid,
                                const std::string& company, std::string batch_id,
                                std::string amount) const;
  // The same row, answering its id (0 when nothing was written), so that a row written the
  // moment the gateway approved can get its accounting reference once the posting is done.
  std::int64_t RecordTransaction(std::string refnum, std::string reftype, std::string transid,
                                 const std::string& company, std::string batch_id,
                                 std::string amount) const;
  // Sets the refnum of the row `row_id` (what RecordTransaction answered); nothing for 0.
  void CompleteTransaction(std::int64_t row_id, std::string refnum,
                           const std::string& company) const;

  // Whether the gateway transaction is recorded for the action: "settle", "void",
  // "check_return"/"late_return" need the matching mark; any other action any row.
  bool DoesTransExist(const std::string& transid, const std::string& action_type,
                      const std::string& company) const;

  // Mark every row of the gateway transaction with "X" and the local date and time.
  void MarkSettled(const std::string& transid, const std::string& company) const;
  void MarkVoided(const std::string& transid, const std::string& company) const;
  void MarkReturned(const std::string& transid, const std::string& company) const;

  // The newest syncdate as stored ("YYYY-MM-DD HH:MM:SS", UTC) of a run that finished and whose
  // gateway read did not fail; when there is none (guard off, no such run yet, failure) the
  // local date 30 days back as "YYYY-MM-DD". With `held_back_for_kept_review` (the next run's
  // start date) a manual review not yet posted holds it at the review's start date at the
  // latest; without it (the window's "Last Sync Date" label) it is the newest sync as it stands.
  std::string ReturnSQLLiteLastSyncDate(const std::string& company,
                                        bool held_back_for_kept_review = true) const;

  // A run counts as a sync only once it finished: BeginRun notes it unfinished (table
  // unfinishedruns) with its synclog row, and its end takes the note back. A run killed or
  // stopped midway keeps the note, and the next run's default start date stays where it was.
  // The reconciliation ends its runs with the list of unreviewed records in the same
  // transaction (kj::reconcile::CloseRun); this takes the note back alone. Reported on failure.
  void MarkRunFinished(std::int64_t batch_id, const std::string& company) const;
  // A reconciliation run's start: its synclog row and its unfinished note in one transaction,
  // so no stop between them can leave a row that counts as a finished run. The batch id
  // (ReturnLastBatchID + 1); 0, with nothing written, when the guard is off or on failure
  // (reported under "WriteSyncLogToSQLite").
  std::int64_t BeginRun(const std::string& start_date, const std::string& end_date,
                        const std::string& sync_type, const std::string& company) const;

  // Records that the run `batch_id` could not read the gateway, so that its date is not taken
  // as the last sync (table failedreads, made when first needed). Reported on failure.
  void MarkGatewayReadFailed(std::int64_t batch_id, const std::string& company) const;

  // A long run's writes (the customer batch: a few rows per customer) through one connection.
  //
  //   auto hold = side.HoldOpen(company);   // this object and its later copies share it
  //   {
  //     SideDatabase::WriteTogether together(side, company);
  //     side.WriteTransactionToSQLite(...);  // both rows in one transaction:
  //     UnpostedCharges(side).Open(...);      // one commit, one disk sync
  //   }
  //
  // While held, the file is in write-ahead-log mode with synchronous=FULL: every commit is on
  // disk when it returns (it survives a power cut) at the cost of one sync of the log, where the
  // rollback journal costs three or four. Releasing the hold folds the log back into the file
  // and returns it to its ordinary rollback-journal mode, so at rest it is one file as before;
  // a program ended in the middle of a run leaves "<file>-wal" beside it, which belongs to the
  // database (SQLite reads it in when the file is next opened; copy both or neither).
  // Each use outside a group finds the path anew (the log folder setting) and checks that the
  // file is still the one held open; if not, it opens the file at the path afresh.
  class Hold;
  class WriteTogether;
  // Nothing is held when the guard is off, the file cannot be opened, or this object already
  // holds one; the writes then open their own connections as before.
  [[nodiscard]] Hold HoldOpen(const std::string& company);

  // Runs `use` on the company's side database: the held connection when one is held for the
  // company, else one of its own (the file made when missing). False, without running `use`,
  // when the guard is off or no file could be made. Throws the component's failures.
  bool Use(const std::string& company,
           const std::function<void(platform::db::Database&)>& use) const;

 private:
  void Mark(std::string_view procedure, std::string_view flag_column,
            std::string_view date_column, const std::string& transid,
            const std::string& company) const;
  // Adds the run's row of `table` (failedreads: batchid and the date noted in `date_column`),
  // making the table when it is missing; reported under `procedure`.
  void NoteRun(std::string_view procedure, std::string_view table, std::string_view date_column,
               std::int64_t batch_id, const std::string& company) const;

  bool sync_available_;
  std::shared_ptr<internal::HeldConnection> held_;
};

class SideDatabase::Hold {
 public:
  Hold(Hold&& other) noexcept = default;
  Hold& operator=(Hold&&) = delete;
  ~Hold();
  // Whether a connection is held.
  bool holding() const { return held_ != nullptr; }

 private:
  friend class SideDatabase;
  explicit Hold(std::shared_ptr<internal::HeldConnection> held) : held_(std::move(held)) {}
  std::shared_ptr<internal::HeldConnection> held_;
};

// The writes made while it lives go into one transaction of the held connection, committed by
// Commit() or when it goes; whatever was written stays, as it would one statement at a time.
// A commit that fails is reported ("a_PaymentFunctions - Encountered error on WriteTogether:").
// Without a held connection (or inside another group) it does nothing and each write commits
// on its own.
class SideDatabase::WriteTogether {
 public:
  WriteTogether(const SideDatabase& side, const std::string& company);
  WriteTogether(const WriteTogether&) = delete;
  WriteTogether& operator=(const WriteTogether&) = delete;
  ~WriteTogether() { Commit(); }
  void Commit();

 private:
  std::shared_ptr<internal::HeldConnection> held_;  // set while this group is open
  std::string company_;
};

// A stored sync date ("YYYY-MM-DD HH:MM:SS", the engine's UTC) as local time in the same form;
// any other text (a date without a time of day is already local) as it stands.
std::string LocalSyncDate(std::string_view stored);

// The side database with this build's guard (a_GlobalFunctions::IsSyncAvailable).
SideDatabase ProgramSideDatabase();

// Writes one transactions row into the open side database `side` ("$", "," and "#" taken out of
// each value, as every payment path writes it) and answers its id; throws what the database
// throws. A caller that writes the row inside a transaction of its own uses this directly.
std::int64_t InsertTransactionRow(platform::db::Database& side, std::string refnum,
                                  std::string reftype, std::string transid, std::string batch_id,
                                  std::string amount);

// Whether run `batch_id`'s gateway read failed (MarkGatewayReadFailed noted it) in the open side
// database `side`; throws what the database throws.
bool GatewayReadFailed(platform::db::Database& side, std::int64_t batch_id);

// Takes run `batch_id`'s unfinished note out of the open side database `side`, so the run counts
// as finished; throws what the database throws. A caller that ends other work of the run in the
// same transaction uses this directly.
void DeleteUnfinishedNote(platform::db::Database& side, std::int64_t batch_id);

}  // namespace kj::sidedb

// The program's names for the operations (this build's guard).
namespace a_PaymentFunctions {

inline std::string CreateSQLiteDB(const std::string& company) {
  return kj::sidedb::ProgramSideDatabase().CreateSQLiteDB(company);
}
inline void WriteTransactionToSQLite(const std::string& refnum, const std::string& reftype,
                                     const std::string& transid, const std::string& company,
                                     const std::string& batch_id, const std::string& amount) {
  kj::sidedb::ProgramSideDatabase().WriteTransactionToSQLite(refnum, reftype, transid, company,
                                                                batch_id, amount);
}
inline void MarkVoided(const std::string& transid, const std::string& company) {
  kj::sidedb::ProgramSideDatabase().MarkVoided(transid, company);
}
inline void MarkReturned(const std::string& transid, const std::string& company) {
  kj::sidedb::ProgramSideDatabase().MarkReturned(transid, company);
}
inline void MarkSettled(const std::string& transid, const std::string& company) {
  kj::sidedb::ProgramSideDatabase().MarkSettled(transid, company);
}
inline std::string ReturnSQLLiteLastSyncDate(const std::string& company,
                                             bool held_back_for_kept_review = true) {
  return kj::sidedb::ProgramSideDatabase().ReturnSQLLiteLastSyncDate(company,
                                                                     held_back_for_kept_review);
}

}  // namespace a_PaymentFunctions
