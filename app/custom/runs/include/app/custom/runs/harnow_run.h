// The Harnow sales-order run: after the user confirms, the three order exports are loaded, the
// company's customers copied, the gateway's authorisations imported (with match, void and
// stored record), and one sales order is added per matched order; orders the gateway holds no
// authorisation for are matched from the imported rows. Orders left unmatched are listed.
//
//   ProgramHarnowSteps steps(env, services, side, messages);
//   RunHarnowLodgeProcess(steps, side, messages, company, files, start, "1000");
//
// The run keeps nothing between runs but what it writes; every authorisation it read back is
// recorded in the transactions table, so the next run skips it, and every order that became a
// sales order in the side database's harnowsalesorders table, so no run makes it again. One handler for the whole run:
// an error ends it with "a_CustomerSpecific - Encountered error on RunHarnowLodgeProcess: ..."
// and no "Done!". A customer's stored-record id that the company file did not take (refused, or
// the write failed, which is reported) does not stop the run: the message window says so, and
// the orders concerned are listed in a box before "Done!", since their ids must be entered by
// hand. User-interface thread only.
#pragma once

#include <string>

#include "app/accounting/gateway_date.h"
#include "app/custom/imports/harnow_import.h"
#include "app/payments/environment.h"
#include "app/payments/gateway_query.h"
#include "app/sidedb/side_database.h"
#include "app/reconcile/sync_messages.h"

namespace a_CustomerSpecific {

inline constexpr char kHarnowConfirmation[] =
    "You are about to download and create sales orders.  This process may take some time."
    "\r\n\r\nPlease make sure you've backed up your database, as you cannot undo this action.";

// The steps of the run that reach past the side databases: boxes, Tessaro and the gateway.
class HarnowRunSteps {
 public:
  virtual ~HarnowRunSteps() = default;
  virtual int MsgBox(const std::string& prompt, int buttons, const std::string& title) = 0;
  virtual std::string Brand() = 0;
  // kjcustomers from the company file's customers.
  virtual void CopyCustomers(const std::string& company) = 0;
  // The gateway's authorisations from `start_date` (YYYY-MM-DD hh:mm:ss) into gatewaydata.
  virtual void ImportAuthorisations(const std::string& company, const std::string& start_date,
                                    const std::string& starting_order_number) = 0;
  // Writes the customer's stored-record id; answers the application's status (0: written; any
  // other: refused, a lock that outlasted the retries among them). A failure of the write itself
  // is thrown.
  virtual int UpdateVaultID(const std::string& vault_id, const std::string& customer,
                            const std::string& company) = 0;
  virtual std::string CreateSalesOrder(const std::string& transaction_id,
                                       const std::string& company, const std::string& customer,
                                       const a_PaymentFunctions::TxnDateValue& date,
                                       const std::string& order_id) = 0;
};

// The program's steps over the gateway environment and the request layer. The services' customer
// build code chooses the matcher of the authorisations and how the sales orders are built.
class ProgramHarnowSteps final : public HarnowRunSteps {
 public:
  ProgramHarnowSteps(a_PaymentFunctions::GatewayEnvironment& env,
                     a_PaymentFunctions::HistoryServices& services,
                     const kj::sidedb::SideDatabase& side, kj::reconcile::SyncMessages& messages)
      : env_(env), services_(services), side_(side), messages_(messages) {}
  int MsgBox(const std::string& prompt, int buttons, const std::string& title) override;
  std::string Brand() override;
  void CopyCustomers(const std::string& company) override;
  void ImportAuthorisations(const std::string& company, const std::string& start_date,
                            const std::string& starting_order_number) override;
  int UpdateVaultID(const std::string& vault_id, const std::string& customer,
                    const std::string& company) override;
  std::string CreateSalesOrder(const std::string& transaction_id, const std::string& company,
                               const std::string& customer,
                               const a_PaymentFunctions::TxnDateValue& date,
                               const std::string& order_id) override;

 private:
  a_PaymentFunctions::GatewayEnvironment& env_;
  a_PaymentFunctions::HistoryServices& services_;
  const kj::sidedb::SideDatabase& side_;
  kj::reconcile::SyncMessages& messages_;
};

void RunHarnowLodgeProcess(HarnowRunSteps& steps, const kj::sidedb::SideDatabase& side,
                           kj::reconcile::SyncMessages& messages, const std::string& company,
                           const HarnowOrderFiles& files, const std::string& start_date,
                           const std::string& starting_order_number);

}  // namespace a_CustomerSpecific
