#include "app/custom/imports/authorisation_import.h"

#include <exception>
#include <vector>

#include "app/custom/imports/harnow_import.h"
#include "app/custom/imports/harnow_matcher.h"
#include "app/payments/exchange.h"
#include "app/reconcile/customer_directory.h"
#include "app/reconcile/gateway_import.h"
#include "app/shell/brand_profile.h"
#include "app/shell/logs.h"
#include "app/sidedb/side_database.h"
#include "app/gateway_list/list_reply.h"
#include "platform/db/database.h"
#include "platform/win/known_folders.h"

namespace a_CustomerSpecific {

namespace {

namespace reply = kj::gateway_list;
using kj::reconcile::kImportedColumnCount;
using kj::reconcile::kImportedColumns;
using platform::db::Value;

constexpr std::size_t kFirstAction = 59;  // kImportedColumns: customer match, 58, then 10 actions

// The transaction elements this import reads, in row order: those of the transaction import
// less the transaction's own customerid, with sritem after fax.
std::vector<std::string_view> TransactionColumns() {
  std::vector<std::string_view> columns;
  for (std::size_t i = 1; i < kFirstAction; ++i) {
    if (kImportedColumns[i] == "customerid") continue;
    columns.push_back(kImportedColumns[i]);
    if (kImportedColumns[i] == "fax") columns.push_back("sritem");
  }
  return columns;
}

std::vector<std::string_view> ActionColumns() {
  return {kImportedColumns + kFirstAction, kImportedColumns + kImportedColumnCount};
}

// Remembers what the gateway was already asked to do for an authorisation.
constexpr char kMarksTable[] =
    "create table if not exists authimport(transid primary key, voided, vaultid)";
static_assert(kMarksTable == kj::sidedb::LaterTableStatement("authimport"));

struct Marks {
  bool voided = false;
  std::string vault_id;
};

class Run {
 public:
  Run(const kj::sidedb::SideDatabase& side, kj::reconcile::SyncMessages& messages,
      AuthorisationActions& actions, const std::string& company, bool create_records)
      : side_(side),
        messages_(messages),
        actions_(actions),
        company_(company),
        create_records_(create_records),
        db_(platform::db::Database::Open(platform::win::ToNativePath(side.CreateSQLiteDB(company)))),
        transaction_columns_(TransactionColumns()),
        action_columns_(ActionColumns()),
        transaction_index_(transaction_columns_),
        action_index_(action_columns_) {
    db_.Execute(kMarksTable);
    insert_ = InsertStatement();
  }

  void Transaction(std::string_view transaction, const std::string& reading_line,
                   const std::string& starting_order_number) {
    transaction_index_.Scan(transaction);
    std::vector<std::string> values(transaction_columns_.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (transaction_columns_[i] == "cc_number" || transaction_columns_[i] == "sritem") continue;
      values[i] = Read(transaction_index_, i, transaction_columns_[i]);
    }
    const std::string& trans_id = Get(values, "transaction_id");
    messages_.Show(reading_line + trans_id);
    const std::string& order_id = Get(values, "order_id");
    const bool skip = IsNumericText(order_id) && IsNumericText(starting_order_number) &&
                      ToLong(order_id) < ToLong(starting_order_number);
    Set(values, "sritem", a_PaymentFunctions::LookupSRItemByOrderID(true, company_, order_id));
    if (skip) {
      messages_.Show("Trans ID: " + trans_id + " is not in order number range.  Skipping record.");
      return;
    }
    reply::ForEachAfter(transaction, reply::kActionStart, [&](std::string_view action) {
      Action(action, values);
    });
  }

 private:
  void Action(std::string_view action, std::vector<std::string> values) {
    action_index_.Scan(action);
    std::vector<std::string> action_values(action_columns_.size());
    for (std::size_t i = 0; i < action_values.size(); ++i) {
      action_values[i] = Read(action_index_, i, action_columns_[i]);
    }
    const std::string trans_id = Get(values, "transaction_id");  // values move into the row
    const std::string& type = action_values[1];  // action_type
    bool skip = false;
    if (side_.DoesTransExist(trans_id, type, company_)) {
      messages_.Show("Trans ID: " + trans_id + ", action type=" + type +
                     " already processed.  Skipping record.");
      skip = true;
    }
    if (type != "auth") {
      messages_.Show("Trans ID: " + trans_id + " is action type=" + type + ".  Skipping record.");
      skip = true;
    }
    if (Get(values, "condition") == "failed") {
      messages_.Show("Trans ID: " + trans_id + " is a failed transaction.  Skipping record.");
      skip = true;
    }
    if (skip) return;

    const std::string customer = actions_.MatchCustomer(
        company_, {Get(values, "order_id"), trans_id, Get(values, "company"),
                   Get(values, "first_name"), Get(values, "last_name"), Get(values, "email"),
                   Get(values, "phone")});
    a_PaymentFunctions::CardFetchResult card = actions_.FetchCardNumber(company_, trans_id);
    Set(values, "cc_number", card.ok ? MaskedCardNumber(card.card_number.reveal()) : "");
    Marks marks = ReadMarks(trans_id);
    if (!customer.empty() && !marks.voided) {
      if (actions_.VoidAuth(trans_id, company_) == "1") {
        messages_.Show("Void requested for Trans ID: " + trans_id);
        marks.voided = true;
        SaveMarks(trans_id, marks);
      }
    }

    PrepareRequest(values);
    std::vector<Value> row{Value(customer)};
    for (std::string& v : values) row.emplace_back(std::move(v));
    for (std::size_t i = 0; i < action_values.size(); ++i) {
      if (create_records_ && action_columns_[i] == "processor_batch_id") {
        row.emplace_back(StoredRecord(trans_id, card, marks));
      }
      row.emplace_back(action_values[i]);
    }
    db_.Execute(insert_, row);
  }

  // The stored-record id for the row: the one an earlier run added, a new one, or empty when
  // none could be added (the card could not be fetched, or the gateway refused).
  std::string StoredRecord(const std::string& trans_id,
                           const a_PaymentFunctions::CardFetchResult& card, Marks& marks) {
    if (!marks.vault_id.empty()) return marks.vault_id;
    if (!card.ok) return {};
    a_PaymentFunctions::VaultEntryRequest request = request_;
    request.card_number = &card.card_number;
    const auto result = actions_.AddStoredRecord(company_, request);
    if (!result.ok || result.id.empty()) {
      if (!result.exchange_failed) {
        a_GlobalFunctions::ReportError(
            "a_PaymentFunctions - Encountered error on WriteDataSetTOSQLiteAUTHOnly: the stored "
            "record for Trans ID: " + trans_id + " was not added: " + result.status_msg,
            company_, 5, "a_PaymentFunctions.WriteDataSetTOSQLiteAUTHOnly");
      }
      return {};
    }
    marks.vault_id = result.id;
    SaveMarks(trans_id, marks);
    return result.id;
  }

  Marks ReadMarks(const std::string& trans_id) {
    auto rs = db_.OpenRecordset("select voided, vaultid from authimport where transid=?",
                                {trans_id});
    if (rs.Eof()) return {};
    return {rs.Text("voided") == "X", rs.Text("vaultid")};
  }
  void SaveMarks(const std::string& trans_id, const Marks& marks) {
    db_.Execute("insert or replace into authimport(transid, voided, vaultid) values(?,?,?)",
                {trans_id, marks.voided ? "X" : "", marks.vault_id});
  }

  std::string Read(const reply::ElementIndex& index, std::size_t slot, std::string_view name) {
    return reply::ValueOrReport(index, slot, name);
  }

  std::size_t Slot(std::string_view name) const {
    for (std::size_t i = 0; i < transaction_columns_.size(); ++i) {
      if (transaction_columns_[i] == name) return i;
    }
    throw std::logic_error("no transaction column " + std::string(name));
  }
  const std::string& Get(const std::vector<std::string>& values, std::string_view name) const {
    return values[Slot(name)];
  }
  void Set(std::vector<std::string>& values, std::string_view name, std::string value) const {
    values[Slot(name)] = std::move(value);
  }

  std::string InsertStatement() const {
    std::string columns = "customername";
    std::string marks = "?";
    auto add = [&](std::string_view c) {
      columns += ",";
      columns += c;
      marks += ",?";
    };
    for (auto c : transaction_columns_) add(c);
    for (auto c : action_columns_) {
      if (create_records_ && c == "processor_batch_id") add("customerid");
      add(c);
    }
    return "insert into gatewaydata(" + columns + ") values(" + marks + ")";
  }

  // The billing fields of the current transaction for the stored-record request.
  void PrepareRequest(const std::vector<std::string>& values) {
    request_ = {};
    request_.card_expiry = Get(values, "cc_exp");
    request_.check_name = Get(values, "check_name");
    request_.first_name = Get(values, "first_name");
    request_.last_name = Get(values, "last_name");
    request_.check_aba = Get(values, "check_aba");
    request_.check_account = Get(values, "check_account");
    request_.account_holder_type = Get(values, "account_holder_type");
    request_.account_type = Get(values, "account_type");
    request_.sec_code = Get(values, "sec_code");
    request_.company = Get(values, "company");
    request_.address1 = Get(values, "address_1");
    request_.address2 = Get(values, "address_2");
    request_.city = Get(values, "city");
    request_.state = Get(values, "state");
    request_.zip = Get(values, "postal_code");
    request_.phone = Get(values, "phone");
    request_.email = Get(values, "email");
  }

  const kj::sidedb::SideDatabase& side_;
  kj::reconcile::SyncMessages& messages_;
  AuthorisationActions& actions_;
  const std::string& company_;
  bool create_records_;
  platform::db::Database db_;
  std::vector<std::string_view> transaction_columns_;
  std::vector<std::string_view> action_columns_;
  reply::ElementIndex transaction_index_;
  reply::ElementIndex action_index_;
  std::string insert_;
  a_PaymentFunctions::VaultEntryRequest request_;
};

}  // namespace

std::string MaskedCardNumber(std::string_view number) {
  if (number.size() < 6) return {};
  return std::string(1, number.front()) + std::string(number.size() - 5, '*') +
         std::string(number.substr(number.size() - 4));
}

void AuthorisationImport::Write(std::string_view reply, const std::string& company,
                                bool create_records,
                                const std::string& starting_order_number) const {
  if (!side_.sync_available()) return;
  try {
    Run run(side_, messages_, actions_, company, create_records);
    const std::size_t count = reply::Count(reply, reply::kTransactionEnd);
    messages_.Show("SYNC:  Scannning Transactions.");
    std::size_t n = 0;
    reply::ForEachBefore(reply, reply::kTransactionEnd, [&](std::string_view transaction) {
      ++n;
      run.Transaction(transaction,
                      "Reading Transaction # " + std::to_string(n) + " of " +
                          std::to_string(count) + ".  Trans ID: ",
                      starting_order_number);
    });
    messages_.Show("SYNC:  Reading data from Gateway COMPLETE.");
  } catch (...) {
    kj::ReportHandledError("a_PaymentFunctions", "WriteDataSetTOSQLiteAUTHOnly", company,
                           std::current_exception());
  }
}

std::string GatewayAuthorisationActions::MatchCustomer(const std::string& company,
                                                       const AuthorisationCustomer& c) {
  if (kj::CustomerBuildProfileOf(services_.CustomerBuildCode()).match_customers_by_order) {
    return MatchCustomers(side_, messages_, company, c.order_id, c.transaction_id);
  }
  return kj::reconcile::MatchCustomers(side_, messages_, c.company, c.first_name, c.last_name,
                                       c.email, c.phone, c.transaction_id, company);
}

a_PaymentFunctions::CardFetchResult GatewayAuthorisationActions::FetchCardNumber(
    const std::string& company, const std::string& trans_id) {
  return a_PaymentFunctions::ReturnDecryptedCardNumber(env_, services_, company, trans_id);
}

std::string GatewayAuthorisationActions::VoidAuth(const std::string& trans_id,
                                                  const std::string& company) {
  return a_PaymentFunctions::VoidAuth(env_, trans_id, company);
}

a_PaymentFunctions::VaultEntryResult GatewayAuthorisationActions::AddStoredRecord(
    const std::string& company, const a_PaymentFunctions::VaultEntryRequest& request) {
  return a_PaymentFunctions::CreateUpdateVaultEntry(env_, company, request);
}

kj::base::Status AuthorisationHistoryWriter::WriteQvz(std::string_view, const std::string&) {
  return kj::base::Status(kj::base::StatusKind::kUnsupported, 5,
                          "a_CustomerSpecific::AuthorisationHistoryWriter",
                          "Only the authorisation import is written here.");
}
kj::base::Status AuthorisationHistoryWriter::Write(std::string_view, const std::string&) {
  return kj::base::Status(kj::base::StatusKind::kUnsupported, 5,
                          "a_CustomerSpecific::AuthorisationHistoryWriter",
                          "Only the authorisation import is written here.");
}
kj::base::Status AuthorisationHistoryWriter::WriteAuthOnly(std::string_view query_reply,
                                                           const std::string& company,
                                                           bool create_records,
                                                           const std::string& lowest) {
  import_.Write(query_reply, company, create_records, lowest);
  return kj::base::Status::Ok();
}

}  // namespace a_CustomerSpecific
