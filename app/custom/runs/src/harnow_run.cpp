#include "app/custom/runs/harnow_run.h"

#include <exception>
#include <string_view>

#include "app/accounting/vault_id.h"
#include "app/custom/imports/authorisation_import.h"
#include "app/custom/imports/harnow_database.h"
#include "app/custom/imports/harnow_matcher.h"
#include "app/custom/runs/sales_order.h"
#include "app/reconcile/customer_query.h"
#include "app/shell/build_constants.h"
#include "app/shell/logs.h"
#include "app/shell/program_ui.h"
#include "app/sidedb/side_database.h"
#include "platform/db/database.h"
#include "platform/win/known_folders.h"

namespace a_CustomerSpecific {

namespace {

constexpr int kOkCancel = 1;
constexpr int kOk = 1;

platform::db::Database OpenAt(const std::string& windows_path) {
  return platform::db::Database::Open(platform::win::ToNativePath(windows_path));
}

// The order lists: numbers each followed by ",". An order is listed when one of them is its
// whole number (a listed 112 does not list 12).
bool Listed(std::string_view list, std::string_view order) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (list.substr(0, comma) == order) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The orders that became sales orders, kept in the side database across runs: the same exports
// imported again, or a later authorisation of an order, must not make a second sales order.
class MadeOrders {
 public:
  explicit MadeOrders(platform::db::Database& db) : db_(db) {
    db_.Execute(kj::sidedb::LaterTableStatement("harnowsalesorders"));
  }
  bool Has(const std::string& order) const {
    return !db_.OpenRecordset("select 1 from harnowsalesorders where orderid=?", {order}).Eof();
  }
  void Add(const std::string& order, const std::string& txn_id) const {
    if (txn_id.empty()) return;  // refused: a later run may try again
    db_.Execute("insert or replace into harnowsalesorders(orderid, txnid) values(?,?)",
                {order, txn_id});
  }

 private:
  platform::db::Database& db_;
};

// The customer's stored-record id; false when the company file did not take it. Neither a
// refusal nor a failed write ends the run: the sales order and the transactions row do not
// depend on the id, and the gateway has already made the record.
bool SaveStoredRecordId(HarnowRunSteps& steps, kj::reconcile::SyncMessages& messages,
                        const std::string& company, const std::string& vault_id,
                        const std::string& customer, const std::string& transaction_id) {
  std::string why;
  try {
    const int status = steps.UpdateVaultID(vault_id, customer, company);
    if (status <= 0) return true;
    why = " (status " + std::to_string(status) + ")";
  } catch (...) {
    kj::ReportHandledError("a_KJFunctions", "UpdateVaultID", company, std::current_exception());
  }
  messages.Show("Stored Record Not Saved" + why + ".  Customer: " + customer +
                ".  Transaction ID:" + transaction_id);
  return false;
}

}  // namespace

void RunHarnowLodgeProcess(HarnowRunSteps& steps, const kj::sidedb::SideDatabase& side,
                           kj::reconcile::SyncMessages& messages, const std::string& company,
                           const HarnowOrderFiles& files, const std::string& start_date,
                           const std::string& starting_order_number) {
  try {
    if (steps.MsgBox(kHarnowConfirmation, kOkCancel, steps.Brand() + " KJ") == kOk) {
      auto harnow = OpenAt(CreateHarnowDatabaseFor(side.sync_available(), company));
      ImportHarnowOrderFiles(harnow, files, starting_order_number,
                             [&](const std::string& line) { messages.Show(line); });

      auto side_db = OpenAt(side.CreateSQLiteDB(company));
      messages.Show("Preparing database.");
      side_db.Execute("delete from workarea");
      side_db.Execute("delete from gatewaydata");
      side_db.Execute("delete from kjcustomers");
      messages.Show("Beginning Download Process.  ");
      steps.CopyCustomers(company);
      steps.ImportAuthorisations(company, start_date, starting_order_number);
      messages.Show("Data Downloaded.  Beginning KJ Update process. Please be patient");

      const MadeOrders made(side_db);
      // One sales order per order: made now unless an earlier run made it.
      auto create = [&](const std::string& transaction_id, const std::string& customer,
                        const a_PaymentFunctions::TxnDateValue& date, const std::string& order) {
        if (made.Has(order)) {
          messages.Show("Sales Order already created.  Order #: " + order);
          return;
        }
        messages.Show("Creating Sales Order.  Customer: " + customer);
        made.Add(order, steps.CreateSalesOrder(transaction_id, company, customer, date, order));
      };

      std::string unmatched;
      std::string matched;
      std::string not_saved;
      auto rows = side_db.OpenRecordset("SELECT * FROM gatewaydata WHERE action_type='auth'");
      const bool any_rows = !rows.Eof();
      for (; !rows.Eof(); rows.MoveNext()) {
        const std::string customer = rows.Text("customername");
        const std::string order = rows.Text("order_id");
        if (customer.empty()) {
          unmatched += order + ",";
        } else {
          matched += order + ",";
          const std::string vault_id = rows.HasField("customerid") ? rows.Text("customerid") : "";
          if (!vault_id.empty() &&
              !SaveStoredRecordId(steps, messages, company, vault_id, customer,
                                  rows.Text("transaction_id"))) {
            not_saved += order + ",";
          }
          create(rows.Text("transaction_id"), customer, rows.Text("date"), order);
        }
        side.WriteTransactionToSQLite("0", "SalesOrder", rows.Text("transaction_id"), company,
                                      "0", rows.Text("amount"));
      }
      if (any_rows && !unmatched.empty()) {
        // Shown without its last comma; the list keeps it for the orders added after it.
        steps.MsgBox(
            "A customer match could not be found for the following orders.  These orders were "
            "not imported:  \r\n" + unmatched.substr(0, unmatched.size() - 1),
            0, steps.Brand() + " KJ");
      }
      if (!not_saved.empty()) {
        not_saved.pop_back();
        steps.MsgBox(
            "The stored payment record could not be saved with the customer of the following "
            "orders.  Enter it in Tessaro by hand:  \r\n" + not_saved,
            0, steps.Brand() + " KJ");
      }

      auto orders = harnow.OpenRecordset("SELECT * FROM ORDERS");
      for (; !orders.Eof(); orders.MoveNext()) {
        const std::string n = orders.Text("OrderID");
        if (Listed(unmatched, n) || Listed(matched, n)) continue;
        const std::string customer = MatchCustomers(side, messages, company, n, "0");
        if (customer.empty()) {
          unmatched += n + ",";
          continue;
        }
        auto detail = harnow.OpenRecordset("SELECT * FROM ORDERDETAILS WHERE OrderID=?", {n});
        if (detail.Eof()) {
          unmatched += n + ",";
          continue;
        }
        create("0", customer, a_PaymentFunctions::LocalToday(), n);
      }
    }
    steps.MsgBox("Done!", 0, steps.Brand() + " KJ");
  } catch (...) {
    kj::ReportHandledError("a_CustomerSpecific", "RunHarnowLodgeProcess", company,
                           std::current_exception());
  }
}

int ProgramHarnowSteps::MsgBox(const std::string& prompt, int buttons, const std::string& title) {
  return kj::ProgramMsgBox(prompt, buttons, title);
}

std::string ProgramHarnowSteps::Brand() { return a_GlobalFunctions::BrandName(); }

void ProgramHarnowSteps::CopyCustomers(const std::string& company) {
  kj::reconcile::WriteKJCustomersToSQLite(company, side_, messages_);
}

void ProgramHarnowSteps::ImportAuthorisations(const std::string& company,
                                              const std::string& start_date,
                                              const std::string& starting_order_number) {
  GatewayAuthorisationActions actions(env_, services_, side_, messages_);
  AuthorisationImport import(side_, messages_, actions);
  AuthorisationHistoryWriter writer(import);
  a_PaymentFunctions::BuildSyncArrayAUTHOnly(env_, services_, writer, company, start_date, true,
                                             starting_order_number);
}

int ProgramHarnowSteps::UpdateVaultID(const std::string& vault_id, const std::string& customer,
                                      const std::string& company) {
  return a_KJFunctions::UpdateVaultIDChecked(env_.GatewayKind(), vault_id, customer, company,
                                             false);
}

std::string ProgramHarnowSteps::CreateSalesOrder(const std::string& transaction_id,
                                                 const std::string& company,
                                                 const std::string& customer,
                                                 const a_PaymentFunctions::TxnDateValue& date,
                                                 const std::string& order_id) {
  (void)transaction_id;  // the Harnow order is built from the order database alone
  return a_KJFunctions::GlobalCreateSalesOrderFor(services_.CustomerBuildCode(), company, customer,
                                                  date, order_id);
}

}  // namespace a_CustomerSpecific
