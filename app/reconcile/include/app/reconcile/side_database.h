// The per-company side database: an SQLite file "<company in lower case>_kj.db" in the company's
// log folder with the tables transactions, synclog, syncdetaillog, gatewaydata, kjcustomers and
// workarea. It records every payment the program posts (so a later void, return or settlement
// finds its accounting entry) and the log of reconciliation runs.
//
// Every operation opens its own connection through the database component (platform/db) and
// drops it before it returns; nothing stays open between calls. Statements keep the fixed shape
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
#include <string>
#include <string_view>

namespace kj::reconcile {

// The six create statements, in the order the file is made with them.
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
};

// Reference types of the transactions rows the payment forms write.
inline constexpr std::string_view kRefTypeManualReceivePayment = "Manual-RP";
inline constexpr std::string_view kRefTypeManualSalesReceipt = "Manual-SR";
// A charge whose outcome the program could not learn (no readable reply): kept so the attempt
// can be found and checked against the gateway's transaction list.
inline constexpr std::string_view kRefTypeOutcomeUnknown = "Unknown";

// The operations with the guard given by the caller: the program uses the build's answer
// (ProgramSideDatabase), tests may choose either. Holds nothing else; cheap to make per call.
class SideDatabase {
 public:
  explicit SideDatabase(bool sync_available) : sync_available_(sync_available) {}

  // The guard this object was made with.
  bool sync_available() const { return sync_available_; }

  // The log folder (LookupLogDir), "\", the company in lower case and "_kj.db"; no file access.
  static std::string ReturnSQLiteDBPath(const std::string& company);

  // The path, after creating the file and its six tables when the file was missing; an existing
  // file is used as it is. Empty when the guard is off or on a failure.
  std::string CreateSQLiteDB(const std::string& company) const;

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

  // The newest syncdate as stored ("YYYY-MM-DD HH:MM:SS", UTC) of a run whose gateway read did
  // not fail; when there is none (guard off, no such run yet, failure) the local date 30 days
  // back as "YYYY-MM-DD".
  std::string ReturnSQLLiteLastSyncDate(const std::string& company) const;

  // Records that the run `batch_id` could not read the gateway, so that its date is not taken
  // as the last sync (table failedreads, made when first needed). Reported on failure.
  void MarkGatewayReadFailed(std::int64_t batch_id, const std::string& company) const;

 private:
  void Mark(std::string_view procedure, std::string_view flag_column,
            std::string_view date_column, const std::string& transid,
            const std::string& company) const;

  bool sync_available_;
};

// A stored sync date ("YYYY-MM-DD HH:MM:SS", the engine's UTC) as local time in the same form;
// any other text (a date without a time of day is already local) as it stands.
std::string LocalSyncDate(std::string_view stored);

// The side database with this build's guard (a_GlobalFunctions::IsSyncAvailable).
SideDatabase ProgramSideDatabase();

}  // namespace kj::reconcile

// The program's names for the operations (this build's guard).
namespace a_PaymentFunctions {

inline std::string CreateSQLiteDB(const std::string& company) {
  return kj::reconcile::ProgramSideDatabase().CreateSQLiteDB(company);
}
inline void WriteTransactionToSQLite(const std::string& refnum, const std::string& reftype,
                                     const std::string& transid, const std::string& company,
                                     const std::string& batch_id, const std::string& amount) {
  kj::reconcile::ProgramSideDatabase().WriteTransactionToSQLite(refnum, reftype, transid, company,
                                                                batch_id, amount);
}
inline void MarkVoided(const std::string& transid, const std::string& company) {
  kj::reconcile::ProgramSideDatabase().MarkVoided(transid, company);
}
inline void MarkReturned(const std::string& transid, const std::string& company) {
  kj::reconcile::ProgramSideDatabase().MarkReturned(transid, company);
}
inline void MarkSettled(const std::string& transid, const std::string& company) {
  kj::reconcile::ProgramSideDatabase().MarkSettled(transid, company);
}
inline std::string ReturnSQLLiteLastSyncDate(const std::string& company) {
  return kj::reconcile::ProgramSideDatabase().ReturnSQLLiteLastSyncDate(company);
}

}  // namespace a_PaymentFunctions
