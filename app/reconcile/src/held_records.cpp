#include "app/reconcile/held_records.h"

#include <string>
#include <vector>

#include "app/reconcile/gateway_import.h"
#include "app/sidedb/side_connection.h"
#include "app/sidedb/side_database.h"
#include "platform/db/transaction.h"

namespace kj::reconcile {
namespace {

using platform::db::Value;

// The first of the ten action columns in kImportedColumns.
constexpr std::size_t kFirstActionColumn = 59;
constexpr std::size_t kTransactionIdColumn = 1;

std::string ColumnList(std::string_view prefix) {
  std::string out;
  for (std::size_t i = 0; i < kImportedColumnCount; ++i) {
    if (i > 0) out += ",";
    out += prefix;
    out += kImportedColumns[i];
  }
  return out;
}

// "a.transaction_id IS b.transaction_id and a.amount IS b.amount and ...": the same record.
std::string SameRecord(std::string_view a, std::string_view b) {
  auto term = [&](std::string_view column) {
    std::string t(a);
    t += ".";
    t += column;
    t += " IS ";
    t += b;
    t += ".";
    t += column;
    return t;
  };
  std::string out = term(kImportedColumns[kTransactionIdColumn]);
  for (std::size_t i = kFirstActionColumn; i < kImportedColumnCount; ++i) {
    out += " and ";
    out += term(kImportedColumns[i]);
  }
  return out;
}

std::vector<Value> Params(std::initializer_list<Value> params) { return {params}; }

// A person's review of a record, kept with it (gatewaydata's columns of the same names).
constexpr std::string_view kReviewColumns[] = {"actiontype", "paymentmethod", "newcustomer",
                                               "sritem", "skip"};
// The accounts the person's run posts a reviewed record to (the list's own columns).
constexpr std::string_view kAccountColumns[] = {"reviewar", "reviewasset"};

std::string ReviewList(std::string_view prefix) {
  std::string out;
  for (std::string_view column : kReviewColumns) {
    out += ",";
    out += prefix;
    out += column;
  }
  return out;
}

}  // namespace

HeldRecords::HeldRecords(platform::db::Database& db, std::string_view table)
    : db_(db), table_(table) {
  db_.Execute("create table if not exists " + table_ + "(id INTEGER PRIMARY KEY AUTOINCREMENT, " +
              ColumnList("") + ReviewList("") + ",reviewar,reviewasset)");
  // A list made before it kept reviews gains the columns.
  platform::db::RecordSet columns = db_.OpenRecordset("pragma table_info(" + table_ + ")");
  std::vector<std::string> have;
  for (columns.MoveFirst(); !columns.Eof(); columns.MoveNext())
    have.push_back(columns.Text("name"));
  auto add_missing = [&](std::string_view column) {
    for (const std::string& h : have) {
      if (h == column) return;
    }
    db_.Execute("alter table " + table_ + " add column " + std::string(column));
  };
  for (std::string_view column : kReviewColumns) add_missing(column);
  for (std::string_view column : kAccountColumns) add_missing(column);
  db_.Execute("create index if not exists " + table_ + "_transaction on " + table_ +
              "(transaction_id)");
}

void HeldRecords::HoldWhere(std::string_view condition,
                            std::initializer_list<platform::db::Value> params) {
  db_.Execute("insert into " + table_ + "(" + ColumnList("") + ReviewList("") + ") select " +
                  ColumnList("g.") + ReviewList("g.") + " from gatewaydata g where (" +
                  std::string(condition) + ") and not exists (select 1 from " + table_ +
                  " h where h.transaction_id = g.transaction_id and " + SameRecord("h", "g") +
                  ") order by g.id",
              Params(params));
}

void HeldRecords::HoldWhereNotIn(std::string_view condition, const HeldRecords& other) {
  HoldWhere("(" + std::string(condition) + ") and not exists (select 1 from " + other.table_ +
                " o where o.transaction_id = g.transaction_id and " + SameRecord("o", "g") + ")",
            {});
}

void HeldRecords::Clear() { db_.Execute("delete from " + table_); }

void HeldRecords::HoldReviewed(std::string_view condition, const std::string& ar_account,
                               const std::string& asset_account) {
  HoldWhere(condition, {});
  // A record held already (by an earlier run) takes the review it has now.
  std::string set;
  for (std::string_view column : kReviewColumns) {
    set += set.empty() ? "" : ",";
    set += std::string(column) + "=(select g." + std::string(column) +
           " from gatewaydata g where (" + std::string(condition) + ") and " +
           SameRecord("g", table_) + " order by g.id limit 1)";
  }
  db_.Execute("update " + table_ + " set " + set + ",reviewar=?,reviewasset=? where exists " +
                  "(select 1 from gatewaydata g where (" + std::string(condition) + ") and " +
                  SameRecord("g", table_) + ")",
              {ar_account, asset_account});
}

HeldRecords::ReviewAccounts HeldRecords::AccountsOf(std::int64_t row_id) {
  platform::db::RecordSet r = db_.OpenRecordset(
      "select ifnull(h.reviewar,'') as ar, ifnull(h.reviewasset,'') as asset from " + table_ +
          " h join gatewaydata g on g.transaction_id = h.transaction_id and " +
          SameRecord("g", "h") + " where g.id=? order by h.id limit 1",
      {row_id});
  if (r.Eof()) return {};
  r.MoveFirst();
  return {r.Text("ar"), r.Text("asset")};
}

void HeldRecords::Hold(std::int64_t row_id) { HoldWhere("id=?", {row_id}); }

void HeldRecords::TakeRowOf(std::int64_t row_id) {
  db_.Execute("update " + table_ + " set (" + ColumnList("") + ReviewList("") + ") = (select " +
                  ColumnList("g.") + ReviewList("g.") + " from gatewaydata g where g.id=?) " +
                  "where exists (select 1 from gatewaydata g where g.id=? and g.transaction_id = " +
                  table_ + ".transaction_id and " + SameRecord("g", table_) + ")",
              {row_id, row_id});
}

void HeldRecords::ReleaseWhere(std::string_view condition,
                               std::initializer_list<platform::db::Value> params) {
  db_.Execute(
      "delete from " + table_ +
          " where transaction_id in (select transaction_id from gatewaydata where " +
          std::string(condition) + ") and exists (select 1 from gatewaydata g where (" +
          std::string(condition) + ") and " + SameRecord("g", table_) + ")",
      [&] {
        std::vector<Value> twice = Params(params);
        twice.insert(twice.end(), params.begin(), params.end());
        return twice;
      }());
}

void HeldRecords::Release(std::int64_t row_id) { ReleaseWhere("id=?", {row_id}); }

bool HeldRecords::HoldsSaleOf(const platform::db::Value& transaction_id) {
  return !db_.OpenRecordset("select 1 from " + table_ +
                                " where transaction_id=? and action_type in "
                                "('sale','offline','capture','refund','credit') limit 1",
                            {transaction_id})
              .Eof();
}

std::int64_t HeldRecords::Restore() {
  db_.Execute("insert into gatewaydata(" + ColumnList("") + ReviewList("") + ") select " +
              ColumnList("h.") + ReviewList("h.") + " from " + table_ +
              " h where not exists (select 1 from gatewaydata g where g.transaction_id = "
              "h.transaction_id and " +
              SameRecord("g", "h") + ") order by h.id");
  return db_.Changes();
}

std::int64_t HeldRecords::Count() {
  platform::db::RecordSet n = db_.OpenRecordset("select count(*) as n from " + table_);
  return n.Field("n").Integer();
}

std::int64_t HeldRecords::Transactions() {
  platform::db::RecordSet n =
      db_.OpenRecordset("select count(distinct transaction_id) as n from " + table_);
  return n.Field("n").Integer();
}

std::int64_t HeldRecords::SaleTransactions() {
  platform::db::RecordSet n = db_.OpenRecordset(
      "select count(distinct transaction_id) as n from " + table_ +
      " where action_type in ('sale','offline','capture','refund','credit')");
  return n.Field("n").Integer();
}

std::int64_t HeldRecords::TransactionsToPost() {
  platform::db::RecordSet n = db_.OpenRecordset(
      "select count(distinct h.transaction_id) as n from " + table_ +
      " h where h.action_type in ('sale','offline','capture','refund','credit') or exists "
      "(select 1 from transactions t where t.transid = cast(h.transaction_id as text))");
  return n.Field("n").Integer();
}

std::vector<std::string> HeldRecords::SaleDates() {
  std::vector<std::string> out;
  platform::db::RecordSet r = db_.OpenRecordset(
      "select date from " + table_ +
      " where action_type in ('sale','offline','capture','refund','credit') order by id");
  for (r.MoveFirst(); !r.Eof(); r.MoveNext()) out.push_back(r.Text("date"));
  return out;
}

namespace {

// "exists (...)": the gatewaydata row is one the list `table` holds.
std::string Listed(const std::string& table) {
  return "exists (select 1 from " + table +
         " h where h.transaction_id = gatewaydata.transaction_id and " +
         SameRecord("h", "gatewaydata") + ")";
}

}  // namespace

std::int64_t HeldRecords::LeaveOut() {
  db_.Execute("delete from gatewaydata where " + Listed(table_));
  return db_.Changes();
}

void CloseRun(platform::db::Database& side, std::int64_t batch_id, const std::string& company) {
  try {
    HeldRecords unreviewed(side, kUnreviewedRecords);
    platform::db::InImmediateTransaction(side, [&] {
      sidedb::DeleteUnfinishedNote(side, batch_id);
      unreviewed.Clear();
    });
  } catch (...) {
    sidedb::internal::Report("MarkRunFinished", company);
  }
}

std::int64_t HeldRecords::MarkSkipped() {
  db_.Execute("update gatewaydata set skip='X' where " + Listed(table_));
  return db_.Changes();
}

}  // namespace kj::reconcile
