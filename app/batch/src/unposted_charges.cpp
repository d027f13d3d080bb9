#include "app/batch/unposted_charges.h"

#include <exception>
#include <vector>

#include "app/accounting/round_trip.h"
#include "app/accounting/txn_lookups.h"
#include "app/shell/app_error.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"
#include "app/shell/text_helpers.h"
#include "platform/db/database.h"
#include "platform/sdk/schema.h"
#include "platform/win/known_folders.h"

namespace kj::batch {
namespace {

namespace sdk = platform::sdk;
using platform::db::Database;

void Report(const char* procedure, const std::string& company) {
  const std::exception_ptr failure = std::current_exception();
  try {
    std::rethrow_exception(failure);
  } catch (const platform::db::Error& e) {
    ReportHandledError("BatchForm", procedure, company,
                       std::make_exception_ptr(AppError(e.number(), e.source(), e.description())));
  } catch (...) {
    ReportHandledError("BatchForm", procedure, company, failure);
  }
}

// Makes the table, or adds the columns an older one lacks.
void PrepareTable(Database& db) {
  db.Execute(kCreateUnpostedTable);
  // A table made before the vendor batch kept its bills here lacks the last two columns; its
  // rows are customers' charges and stay readable as they are.
  bool has_kind = false;
  for (auto rs = db.OpenRecordset("pragma table_info(batchunposted)"); !rs.Eof(); rs.MoveNext()) {
    if (rs.Text("name") == "kind") has_kind = true;
  }
  if (!has_kind) {
    db.Execute("alter table batchunposted add column kind");
    db.Execute("alter table batchunposted add column reference");
  }
}

// The side database with the table; nullopt when the build keeps none.
std::optional<Database> OpenTable(const reconcile::SideDatabase& side, const std::string& company) {
  const std::string path = side.CreateSQLiteDB(company);
  if (path.empty()) return std::nullopt;
  Database db = Database::Open(platform::win::ToNativePath(path));
  PrepareTable(db);
  return db;
}

// Whether the company file holds a received payment (or, for a bill, a bill payment) with this
// reference number.
bool PaymentRecorded(const std::string& company, const std::string& ref_number, bool bill) {
  a_KJFunctions::Session s(company);
  s.Open();
  const bool found =
      a_KJFunctions::FindTxnByRefNumber(s, ref_number,
                                        {bill ? sdk::RequestKind::kBillPaymentQuery
                                              : sdk::RequestKind::kReceivePaymentQuery},
                                        "OpenCustomers")
          .has_value();
  s.End();
  return found;
}

std::string Today() {
  const LogDateTime t = LogNow();
  return FormatGeneralDate(t);
}

}  // namespace

std::int64_t UnpostedCharges::Open(const std::string& company, const std::string& customer,
                                   const std::string& trans_id, const std::string& amount) const {
  return Insert(company, customer, trans_id, amount, "", "");
}

std::int64_t UnpostedCharges::OpenBill(const std::string& company, const std::string& vendor,
                                       const std::string& bill_ref, const std::string& trans_id,
                                       const std::string& amount) const {
  return Insert(company, vendor, trans_id, amount, kUnpostedBill, bill_ref);
}

std::int64_t UnpostedCharges::Insert(const std::string& company, const std::string& customer,
                                     const std::string& trans_id, const std::string& amount,
                                     const std::string& kind,
                                     const std::string& reference) const {
  std::int64_t id = 0;
  try {
    // The run's held connection when there is one, so the row joins the charge's own.
    side_.Use(company, [&](Database& db) {
      PrepareTable(db);
      db.Execute(
          "insert into batchunposted(customer,transid,amount,chargedate,posted,kind,reference) "
          "values(?,?,?,?,'',?,?)",
          {customer, trans_id, amount, Today(), kind, reference});
      id = db.LastInsertRowId();
    });
  } catch (...) {
    Report("UnpostedCharges.Open", company);
  }
  return id;
}

void UnpostedCharges::MarkPosted(const std::string& company, std::int64_t row_id,
                                 const std::string& payment_txn_id) const {
  if (row_id <= 0) return;
  try {
    side_.Use(company, [&](Database& db) {
      db.Execute(kCreateUnpostedTable);
      db.Execute("update batchunposted set posted=? where id=?", {payment_txn_id, row_id});
    });
  } catch (...) {
    Report("UnpostedCharges.MarkPosted", company);
  }
}

std::vector<UnpostedCharges::Entry> UnpostedCharges::StillOpen(const std::string& company,
                                                               bool bills) const {
  std::vector<Entry> open;
  // No side database yet: no charge was ever recorded, nothing to leave out.
  if (!side_.sync_available() ||
      !a_GlobalFunctions::FileExists(reconcile::SideDatabase::ReturnSQLiteDBPath(company))) {
    return open;
  }
  try {
    auto db = OpenTable(side_, company);
    if (!db) return open;
    auto rs = db->OpenRecordset(
        "select id,customer,transid,reference from batchunposted "
        "where (posted is null or posted='') and coalesce(kind,'')=?",
        {std::string(bills ? kUnpostedBill : "")});
    for (; !rs.Eof(); rs.MoveNext()) {
      open.push_back({rs.Field("id").Integer(), rs.Text("customer"), rs.Text("transid"),
                      rs.Text("reference")});
    }
  } catch (...) {
    Report(bills ? "UnpostedCharges.OpenBills" : "UnpostedCharges.OpenCustomers", company);
    return {};
  }
  std::vector<Entry> out;
  for (Entry& e : open) {
    bool recorded = false;
    try {
      recorded = !e.trans_id.empty() && PaymentRecorded(company, "G" + e.trans_id, bills);
    } catch (...) {
      // The company file cannot tell: the charge stays open, its customer left out.
    }
    if (recorded) {
      MarkPosted(company, e.id, "found G" + e.trans_id);
    } else {
      out.push_back(std::move(e));
    }
  }
  return out;
}

std::set<std::string> UnpostedCharges::OpenCustomers(const std::string& company) const {
  std::set<std::string> out;
  for (const Entry& e : StillOpen(company, false)) out.insert(e.customer);
  return out;
}

std::set<std::pair<std::string, std::string>> UnpostedCharges::OpenBills(
    const std::string& company) const {
  std::set<std::pair<std::string, std::string>> out;
  for (const Entry& e : StillOpen(company, true)) out.emplace(e.customer, e.reference);
  return out;
}

}  // namespace kj::batch
