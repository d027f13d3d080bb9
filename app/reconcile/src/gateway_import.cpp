#include "app/reconcile/gateway_import.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "app/gateway_list/list_reply.h"
#include "app/ledger/charge_ledger.h"
#include "platform/db/database.h"
#include "side_connection.h"

namespace kj::reconcile {

// The statement's columns: customer match (0), transaction (1-58), action (59-68).
const std::string_view kImportedColumns[kImportedColumnCount] = {"customername",
                                                                 "transaction_id",
                                                                 "platform_id",
                                                                 "transaction_type",
                                                                 "condition",
                                                                 "order_id",
                                                                 "authorization_code",
                                                                 "ponumber",
                                                                 "order_description",
                                                                 "first_name",
                                                                 "last_name",
                                                                 "address_1",
                                                                 "address_2",
                                                                 "company",
                                                                 "city",
                                                                 "state",
                                                                 "postal_code",
                                                                 "country",
                                                                 "email",
                                                                 "phone",
                                                                 "fax",
                                                                 "cell_phone",
                                                                 "customertaxid",
                                                                 "customerid",
                                                                 "website",
                                                                 "shipping_first_name",
                                                                 "shipping_last_name",
                                                                 "shipping_address_1",
                                                                 "shipping_address_2",
                                                                 "shipping_company",
                                                                 "shipping_city",
                                                                 "shipping_state",
                                                                 "shipping_postal_code",
                                                                 "shipping_country",
                                                                 "shipping_email",
                                                                 "shipping_carrier",
                                                                 "tracking_number",
                                                                 "shipping_date",
                                                                 "shipping",
                                                                 "cc_number",
                                                                 "cc_hash",
                                                                 "cc_exp",
                                                                 "cavv",
                                                                 "cavv_result",
                                                                 "xid",
                                                                 "avs_response",
                                                                 "csc_response",
                                                                 "cardholder_auth",
                                                                 "check_account",
                                                                 "check_hash",
                                                                 "check_aba",
                                                                 "check_name",
                                                                 "account_holder_type",
                                                                 "account_type",
                                                                 "sec_code",
                                                                 "processor_id",
                                                                 "tax",
                                                                 "currency",
                                                                 "cc_bin",
                                                                 "amount",
                                                                 "action_type",
                                                                 "date",
                                                                 "success",
                                                                 "ip_address",
                                                                 "source",
                                                                 "username",
                                                                 "response_text",
                                                                 "batch_id",
                                                                 "processor_batch_id"};

namespace {

using platform::db::Database;
using platform::db::Value;
using Row = std::array<std::string, kImportedColumnCount>;

enum Column : std::size_t {
  kCustomerName = 0,
  kTransactionId = 1,
  kTransactionType = 3,
  kCondition = 4,
  kFirstName = 9,
  kLastName = 10,
  kCompany = 13,
  kEmail = 18,
  kPhone = 19,
  kFirstAction = 59,
  kAmount = 59,
  kActionType = 60,
  kSuccess = 62,
};

constexpr std::string_view kScanning = "SYNC:  Scannning Transactions.";
constexpr std::string_view kComplete = "SYNC:  Reading data from Gateway COMPLETE.";

// The QVZ list's element for each column; empty where the column is always empty.
constexpr std::array<std::string_view, kImportedColumnCount> kQvzElements = {"",
                                                                             "id",
                                                                             "",
                                                                             "transactiontype",
                                                                             "",
                                                                             "orderid",
                                                                             "responseauthcode",
                                                                             "ponumber",
                                                                             "orderdescription",
                                                                             "firstname",
                                                                             "lastname",
                                                                             "address1",
                                                                             "address2",
                                                                             "company",
                                                                             "city",
                                                                             "state",
                                                                             "zip",
                                                                             "country",
                                                                             "email",
                                                                             "phone",
                                                                             "fax",
                                                                             "",
                                                                             "",
                                                                             "",
                                                                             "website",
                                                                             "shippingfirstname",
                                                                             "shippinglastname",
                                                                             "shippingaddress1",
                                                                             "shippingaddress2",
                                                                             "shippingcompany",
                                                                             "shippingcity",
                                                                             "shippingstate",
                                                                             "shippingzip",
                                                                             "shippingcountry",
                                                                             "shippingemail",
                                                                             "shippingcarrier",
                                                                             "trackingnumber",
                                                                             "",
                                                                             "shipping",
                                                                             "ccnumber",
                                                                             "",
                                                                             "ccexpdate",
                                                                             "",
                                                                             "",
                                                                             "",
                                                                             "",
                                                                             "",
                                                                             "",
                                                                             "",
                                                                             "",
                                                                             "",
                                                                             "",
                                                                             "",
                                                                             "",
                                                                             "",
                                                                             "",
                                                                             "tax",
                                                                             "",
                                                                             "",
                                                                             "amount",
                                                                             "transactiontype",
                                                                             "transactiondate",
                                                                             "responsestatuscode",
                                                                             "ipaddress",
                                                                             "",
                                                                             "createuser",
                                                                             "responsestatusmsg",
                                                                             "",
                                                                             ""};

std::string InsertStatement() {
  std::string sql = "insert into gatewaydata(";
  for (std::size_t i = 0; i < kImportedColumnCount; ++i) {
    sql += kImportedColumns[i];
    sql += i + 1 < kImportedColumnCount ? ", " : " ";
  }
  sql += ") values(";
  for (std::size_t i = 0; i < kImportedColumnCount; ++i) {
    sql += i + 1 < kImportedColumnCount ? "?, " : "? ";
  }
  sql += ")";
  return sql;
}

// A record already imported: the same transaction id and the same values in every action column.
std::string DuplicateQuery() {
  std::string sql = "select id from gatewaydata where transaction_id=?";
  for (std::size_t i = kFirstAction; i < kImportedColumnCount; ++i) {
    sql += " and ";
    sql += kImportedColumns[i];
    sql += "=?";
  }
  sql += " limit 1";
  return sql;
}

// The number a gateway number text stands for, typed as SQLite would read it as a literal.
Value BareNumber(std::string_view column, const std::string& text) {
  if (!IsGatewayNumber(text)) {
    const std::string shown = text.size() > 24 ? text.substr(0, 24) + "..." : text;
    throw kj::AppError(kj::kErrTypeMismatch, std::string(sidedb::internal::kObject),
                       "the " + std::string(column) + " \"" + shown + "\" is not a number");
  }
  if (text.find('.') == std::string::npos) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != ERANGE) return Value(static_cast<std::int64_t>(v));
  }
  return Value(std::strtod(text.c_str(), nullptr));
}

// The gateway transactions of the company's open charges in the charge ledger (charged and not
// yet recorded in the company file). A ledger that cannot be read gives none: the sales step
// reports it, and its open charges keep their payers held.
std::set<std::string> UnsettledCharges(kj::ledger::ChargeLedger& ledger,
                                       const std::string& company) {
  std::set<std::string> ids;
  try {
    for (const kj::ledger::ChargeEntry& e : ledger.OpenCharges(company)) {
      if (!e.trans_id.empty()) ids.insert(e.trans_id);
    }
  } catch (...) {
    ids.clear();
  }
  return ids;
}

// One import's connection, its statements and its look-ups.
class ImportRun {
 public:
  ImportRun(const sidedb::SideDatabase& side, SyncMessages& messages, kj::ledger::ChargeLedger& ledger,
            const std::string& company)
      : messages_(messages),
        company_(company),
        db_(sidedb::internal::OpenSide(side.CreateSQLiteDB(company))),
        insert_(InsertStatement()),
        duplicate_(DuplicateQuery()) {
    sidedb::internal::EnsureLookupIndexes(db_);
    batch_.emplace(db_);
    unsettled_ = UnsettledCharges(ledger, company);
  }

  bool Show(const std::string& line) {
    messages_.Show(line);
    return true;
  }

  // The element reader of the gateway client: an unterminated element is reported and read as
  // empty, and the import goes on.
  std::string Read(const gateway_list::ElementIndex& index, std::size_t slot, std::string_view name) {
    return gateway_list::ValueOrReport(index, slot, name);
  }

  // DoesTransExist on the import's connection; its failure is its own report and a "no". A
  // transaction whose charge is still open in the charge ledger is not processed, whatever row
  // a program wrote for it: its posting was refused or never made, and the run settles it.
  bool AlreadyProcessed(const std::string& transaction_id, const std::string& action_type) {
    if (unsettled_.contains(transaction_id)) return false;
    try {
      return sidedb::internal::TransExists(db_, transaction_id, action_type);
    } catch (...) {
      sidedb::internal::Report("DoesTransExist", company_);
      return false;
    }
  }

  // The matcher's answer for the same five fields does not change within one import (it
  // writes no customer), so it is asked once per set of fields; every transaction still gets its
  // lines.
  std::string Match(const Row& row) {
    std::string key;
    for (std::size_t column : {kCompany, kFirstName, kLastName, kEmail, kPhone}) {
      key += row[column];
      key += '\0';
    }
    auto show = [&](std::string_view line) { Show(std::string(line) + row[kTransactionId]); };
    if (const auto known = matches_.find(key); known != matches_.end()) {
      for (std::string_view line : known->second.lines) show(line);
      return known->second.name;
    }
    try {
      internal::CustomerMatch match =
          internal::MatchCustomer(db_, row[kCompany], row[kFirstName], row[kLastName],
                                  row[kEmail], row[kPhone], show);
      std::string name = match.name;
      matches_.emplace(std::move(key), std::move(match));
      return name;
    } catch (...) {
      sidedb::internal::Report("MatchCustomers", company_);
      return {};
    }
  }

  // The row's values as bound: the two number columns typed, everything else text. Throws for a
  // number column that holds no number.
  std::vector<Value> Values(const Row& row) const {
    std::vector<Value> values;
    values.reserve(kImportedColumnCount);
    for (std::size_t i = 0; i < kImportedColumnCount; ++i) {
      if (i == kTransactionId || i == kSuccess) {
        values.push_back(BareNumber(kImportedColumns[i], row[i]));
      } else {
        values.emplace_back(row[i]);
      }
    }
    return values;
  }

  bool IsDuplicate(const std::vector<Value>& values) {
    std::vector<Value> key;
    key.reserve(1 + kImportedColumnCount - kFirstAction);
    key.push_back(values[kTransactionId]);
    for (std::size_t i = kFirstAction; i < kImportedColumnCount; ++i) key.push_back(values[i]);
    return !db_.OpenRecordset(duplicate_, key).Eof();
  }

  void Insert(const std::vector<Value>& values) { db_.Execute(insert_, values); }

  void Commit() { batch_.reset(); }

  // The skip lines; each answers true, the skip mark it sets.
  bool ShowProcessed(const Row& row) {
    return Show("Trans ID: " + row[kTransactionId] + ", action type=" + row[kActionType] +
                " already processed.  Skipping record.");
  }
  bool ShowActionType(const Row& row) {
    return Show("Trans ID: " + row[kTransactionId] + " is action type=" + row[kActionType] +
                ".  Skipping record.");
  }
  bool ShowFailed(const Row& row) {
    return Show("Trans ID: " + row[kTransactionId] + " is a failed transaction.  Skipping record.");
  }

  // Writes the row unless a row of the same transaction and action is there already; with
  // `match` the customer is matched first (only for a row that is written).
  void Write(Row& row, bool match) {
    std::vector<Value> values = Values(row);
    if (IsDuplicate(values)) {
      Show("Trans ID: " + row[kTransactionId] + ", action type=" + row[kActionType] +
           " already imported.  Skipping record.");
      return;
    }
    if (match) {
      row[kCustomerName] = Match(row);
      values[kCustomerName] = Value(row[kCustomerName]);
    }
    Insert(values);
  }

 private:
  std::set<std::string> unsettled_;
  SyncMessages& messages_;
  const std::string& company_;
  Database db_;
  std::string insert_;
  std::string duplicate_;
  std::optional<internal::WriteBatch> batch_;
  std::unordered_map<std::string, internal::CustomerMatch> matches_;
};

// "Reading Transaction # n of count.  Trans ID: ", the id follows.
std::string ReadingLine(std::size_t n, std::size_t count) {
  return "Reading Transaction # " + std::to_string(n) + " of " + std::to_string(count) +
         ".  Trans ID: ";
}

bool IsAuthOrValidate(const std::string& type) { return type == "validate" || type == "auth"; }

}  // namespace

bool IsGatewayNumber(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (!digits()) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

// The pipeline both imports share: the guard, one connection, "Scannning", each transaction
// with its number, the closing line, and the error exit under the importer's name.
// True when every transaction was read (an import that ended on an error has reported it).
template <typename PerTransaction>
bool RunImport(const sidedb::SideDatabase& side, SyncMessages& messages, kj::ledger::ChargeLedger& ledger,
               std::string_view text, const std::string& company, std::string_view procedure, bool replace_window,
               PerTransaction&& per_transaction) {
  if (!side.sync_available()) return true;
  try {
    ImportRun run(side, messages, ledger, company);
    const std::size_t count = gateway_list::Count(text, gateway_list::kTransactionEnd);
    messages.Show(std::string(kScanning));
    std::size_t n = 0;
    Row row;
    gateway_list::ForEachBefore(text, gateway_list::kTransactionEnd, [&](std::string_view transaction) {
      per_transaction(run, row, transaction, ReadingLine(++n, count));
    });
    run.Commit();
    if (replace_window) {
      messages.Replace(std::string(kComplete));
    } else {
      messages.Show(std::string(kComplete));
    }
    return true;
  } catch (...) {
    sidedb::internal::Report(procedure, company);
    return false;
  }
}

bool GatewayImport::WriteDataSetTOSQLite(std::string_view reply, const std::string& company) const {
  return RunImport(
      side_, messages_, ledger_, reply, company, "WriteDataSetTOSQLite", /*replace_window=*/true,
      [transaction_elements = gateway_list::ElementIndex(kImportedColumns),
       action_elements = gateway_list::ElementIndex(kImportedColumns)](
          ImportRun& run, Row& row, std::string_view transaction, const std::string& line) mutable {
        transaction_elements.Scan(transaction);
        row[kTransactionId] = run.Read(transaction_elements, kTransactionId, "transaction_id");
        run.Show(line + row[kTransactionId]);
        for (std::size_t i = kTransactionId + 1; i < kFirstAction; ++i) {
          row[i] = run.Read(transaction_elements, i, kImportedColumns[i]);
        }
        row[kCustomerName] = run.Match(row);
        gateway_list::ForEachAfter(transaction, gateway_list::kActionStart, [&](std::string_view action) {
          action_elements.Scan(action);
          for (std::size_t i = kFirstAction; i < kImportedColumnCount; ++i) {
            row[i] = run.Read(action_elements, i, kImportedColumns[i]);
          }
          bool skip = false;
          if (run.AlreadyProcessed(row[kTransactionId], row[kActionType])) {
            skip = run.ShowProcessed(row);
          }
          if (IsAuthOrValidate(row[kActionType])) skip = run.ShowActionType(row);
          if (row[kCondition] == "failed") skip = run.ShowFailed(row);
          if (!skip) run.Write(row, /*match=*/false);
        });
      });
}

namespace {

// One transaction of a TransactionAPI list: its reading line, its skip tests, its row.
class QvzTransaction {
 public:
  void operator()(ImportRun& run, Row& row, std::string_view transaction,
                  const std::string& line) {
    elements_.Scan(transaction);
    row[kTransactionId] = run.Read(elements_, kTransactionId, "id");
    run.Show(line + row[kTransactionId]);
    for (std::size_t i = kTransactionId + 1; i < kImportedColumnCount; ++i) {
      // The action type repeats the transaction type, which the list holds once.
      if (i == kActionType) {
        row[i] = row[kTransactionType];
      } else if (kQvzElements[i].empty()) {
        row[i].clear();
      } else {
        row[i] = run.Read(elements_, i, kQvzElements[i]);
      }
    }
    const std::string& id = row[kTransactionId];
    bool skip = false;
    if (!IsGatewayNumber(id)) {
      skip = run.Show("Trans ID: " + id + " No Trans ID, skipping record.");
    } else if (run.AlreadyProcessed(id, row[kActionType])) {
      skip = run.ShowProcessed(row);
    }
    if (IsAuthOrValidate(row[kActionType])) skip = run.ShowActionType(row);
    if (row[kSuccess] != "1") skip = run.ShowFailed(row);
    if (skip) return;
    row[kCustomerName].clear();
    run.Write(row, /*match=*/true);
  }

 private:
  gateway_list::ElementIndex elements_{kQvzElements};
};

constexpr std::string_view kQvzProcedure = "WriteDataSetTOSQLiteQVZ";

// Ends the reading of a list whose import has stopped on its own failure (reported).
struct ImportStopped {};

}  // namespace

bool GatewayImport::WriteDataSetTOSQLiteQVZ(std::string_view list,
                                            const std::string& company) const {
  return RunImport(side_, messages_, ledger_, list, company, kQvzProcedure, /*replace_window=*/false,
                   QvzTransaction());
}

struct QvzListImport::State {
  State(const sidedb::SideDatabase& side, SyncMessages& messages, kj::ledger::ChargeLedger& ledger,
        const std::string& company)
      : run(side, messages, ledger, company) {}
  ImportRun run;
  Row row;
  QvzTransaction transaction;
};

QvzListImport::QvzListImport(const sidedb::SideDatabase& side, SyncMessages& messages,
                             kj::ledger::ChargeLedger& ledger, std::string company)
    : messages_(messages),
      company_(std::move(company)),
      list_([this](std::string_view transaction) { Take(transaction); }) {
  if (!side.sync_available()) {
    ended_ = true;
    complete_ = true;
    return;
  }
  try {
    state_ = std::make_unique<State>(side, messages, ledger, company_);
    messages_.Show(std::string(kScanning));
  } catch (...) {
    Fail();
  }
}

QvzListImport::~QvzListImport() = default;

void QvzListImport::Fail() {
  sidedb::internal::Report(kQvzProcedure, company_);
  ended_ = true;
  complete_ = false;
  Close();
}

void QvzListImport::Close() {
  if (!state_) return;
  try {
    state_->run.Commit();
  } catch (...) {
    sidedb::internal::Report(kQvzProcedure, company_);
    complete_ = false;
  }
  state_.reset();
}

void QvzListImport::Take(std::string_view transaction) {
  try {
    // The list's length is not known while it arrives: the line counts up without a total.
    state_->transaction(state_->run, state_->row, transaction,
                        "Reading Transaction # " + std::to_string(list_.transactions()) +
                            ".  Trans ID: ");
  } catch (...) {
    Fail();
    throw ImportStopped{};
  }
}

bool QvzListImport::Push(std::string_view piece) {
  if (ended_) return false;
  try {
    list_.Push(piece);
  } catch (const ImportStopped&) {
    return false;
  }
  return true;
}

bool QvzListImport::Finish() {
  if (ended_) return complete_;
  list_.Finish();
  ended_ = true;
  complete_ = true;
  Close();  // a commit that fails is reported and leaves the import incomplete
  if (!complete_) return false;
  messages_.Show(std::string(kComplete));
  return true;
}

void QvzListImport::Abandon() {
  if (ended_) return;
  ended_ = true;
  complete_ = false;
  Close();
}

}  // namespace kj::reconcile
