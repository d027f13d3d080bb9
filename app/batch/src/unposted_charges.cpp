#include "app/batch/unposted_charges.h"

#include <exception>
#include <vector>

#include "app/accounting/round_trip.h"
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

// The side database with the table; nullopt when the build keeps none.
std::optional<Database> OpenTable(const reconcile::SideDatabase& side, const std::string& company) {
  const std::string path = side.CreateSQLiteDB(company);
  if (path.empty()) return std::nullopt;
  Database db = Database::Open(platform::win::ToNativePath(path));
  db.Execute(kCreateUnpostedTable);
  return db;
}

// Whether the company file holds a received payment with this reference number.
bool PaymentRecorded(const std::string& company, const std::string& ref_number) {
  a_KJFunctions::Session s(company);
  s.Open();
  sdk::MsgSetRequest set = s.NewMessageSet();
  a_KJFunctions::SdkCall([&] {
    sdk::Request& q = set.Append(sdk::RequestKind::kReceivePaymentQuery);
    q.fields().Add("RefNumber", ref_number);
    q.Include("TxnID");
  });
  const sdk::MsgSetResponse rs = s.Execute(set, "OpenCustomers");
  const bool found = a_KJFunctions::SdkCall([&] {
    const auto* list = rs.at(0).list();
    return list != nullptr && !list->empty();
  });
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
  std::int64_t id = 0;
  try {
    // The run's held connection when there is one, so the row joins the charge's own.
    side_.Use(company, [&](Database& db) {
      db.Execute(kCreateUnpostedTable);
      db.Execute(
          "insert into batchunposted(customer,transid,amount,chargedate,posted) "
          "values(?,?,?,?,'')",
          {customer, trans_id, amount, Today()});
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

std::set<std::string> UnpostedCharges::OpenCustomers(const std::string& company) const {
  std::set<std::string> out;
  struct Entry {
    std::int64_t id;
    std::string customer, trans_id;
  };
  std::vector<Entry> open;
  // No side database yet: no charge was ever recorded, nothing to leave out.
  if (!side_.sync_available() ||
      !a_GlobalFunctions::FileExists(reconcile::SideDatabase::ReturnSQLiteDBPath(company))) {
    return out;
  }
  try {
    auto db = OpenTable(side_, company);
    if (!db) return out;
    auto rs = db->OpenRecordset(
        "select id,customer,transid from batchunposted where posted is null or posted=''");
    for (; !rs.Eof(); rs.MoveNext()) {
      open.push_back({rs.Field("id").Integer(), rs.Text("customer"), rs.Text("transid")});
    }
  } catch (...) {
    Report("UnpostedCharges.OpenCustomers", company);
    return out;
  }
  for (const Entry& e : open) {
    bool recorded = false;
    try {
      recorded = !e.trans_id.empty() && PaymentRecorded(company, "G" + e.trans_id);
    } catch (...) {
      // The company file cannot tell: the charge stays open, its customer left out.
    }
    if (recorded) {
      MarkPosted(company, e.id, "found G" + e.trans_id);
    } else {
      out.insert(e.customer);
    }
  }
  return out;
}

}  // namespace kj::batch
