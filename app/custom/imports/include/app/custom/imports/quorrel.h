// The Quorrel carrier-invoice run: the carrier's charge sheet ("Sheet1" of an .xls workbook)
// and the company file's broker customers go into the Quorrel side database
// ("<company in lower case>_quorrel.db" in the log folder); then one invoice per broker, with
// one line per charge, is added for the broker's customer, which is found by "Broker ID", then
// by "Additional IDs", and created ("<broker id>-<broker name>") when there is none.
//
//   QuorrelRun run(tessaro, messages, "Quorrel");
//   run.Quorrel_LaunchProcess("Acme Books", "/home/me/charges.xls");
//
// Only the Quorrel build writes anything: with another customer code the routines do nothing.
// Each routine has its own handler ("cd_quorrel - Encountered error on <routine>: ..."); a
// failing step is reported and the run goes on with the next, except that no customer is made
// and no invoice written when the company file's customers could not be read (every broker
// would otherwise look new). An invoice the company file refuses is reported, and the next
// broker's invoice is still written. A charge line the customer's invoices already hold (its
// description names the carrier's reference for the charge) is not invoiced again, so a run
// repeated on the same workbook, or after one that stopped halfway, bills each charge once; the
// run says how many lines it left out. Every value is a bound
// parameter; the workbook path is opened as a path. User-interface thread only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/custom/imports/xls_sheet.h"
#include "app/reconcile/sync_messages.h"
#include "app/shell/app_error.h"
#include "app/shell/brand_profile.h"

namespace cd_quorrel {

inline constexpr char kBillingNote[] =
    "View Parcor charges at https://parcor.example/charges. Click on Invoices under the Shipping "
    "Menu.";

inline constexpr const char* kQuorrelCreateStatements[] = {
    "create table invoices(id INTEGER PRIMARY KEY AUTOINCREMENT, tt_invoice,parcor_invioce,"
    "broker_id,broker_name,amount)",
    "create table customers(id INTEGER PRIMARY KEY AUTOINCREMENT, kj_customer_name,company_name, "
    "broker_id,additional_id)",
};

struct BrokerCustomer {
  std::string name, company_name, broker_id, additional_ids;
};

struct InvoiceLine {
  std::string item;
  double amount = 0;
  std::string description;
};

struct BrokerInvoice {
  std::string customer;
  std::chrono::year_month_day date;
  bool to_be_emailed = false;
  std::vector<InvoiceLine> lines;
};

// The application said no to a request (its status code and message).
class RequestRefused : public kj::AppError {
 public:
  using kj::AppError::AppError;
};

// The company file as the run needs it. Each call is one request in its own session; a failure
// throws (kj::AppError or a platform error).
class QuorrelTessaro {
 public:
  virtual ~QuorrelTessaro() = default;
  // Every customer, in the reply's order, with its "Broker ID" and "Additional IDs" fields.
  virtual std::vector<BrokerCustomer> QueryCustomers(const std::string& company) = 0;
  // A customer of that name (also as company name), unless one exists already.
  virtual void CreateCustomer(const std::string& company, const std::string& name) = 0;
  virtual void SetBrokerID(const std::string& company, const std::string& customer,
                           const std::string& broker_id) = 0;
  virtual void AddInvoice(const std::string& company, const BrokerInvoice& invoice) = 0;
  // The description of every line of the customer's invoices (none when it has no invoice).
  virtual std::vector<std::string> InvoiceLineDescriptions(const std::string& company,
                                                           const std::string& customer) = 0;
  virtual std::chrono::year_month_day Today() = 0;
};

std::string QuorrelDatabasePath(const std::string& company);

class QuorrelRun {
 public:
  QuorrelRun(QuorrelTessaro& tessaro, kj::reconcile::SyncMessages& messages,
             std::string customer_build_code)
      : tessaro_(tessaro), messages_(messages), build_(std::move(customer_build_code)) {}

  std::string CreateQuorrelDB(const std::string& company) const;
  void Quorrel_WriteInvoiceToSQLite(const std::string& company, const std::string& tt_invoice,
                                    const std::string& carrier_invoice,
                                    const std::string& broker_id, const std::string& broker_name,
                                    const std::string& amount) const;
  void Quorrel_WriteCustomerToSQLite(const std::string& company, const BrokerCustomer& c) const;
  // False after a reported failure.
  bool Quorrel_LoadCustomersFromKJ(const std::string& company) const;
  void Quorrel_Import_AllData(const std::string& company, const std::string& workbook) const;
  void Quorrel_ClearTables(const std::string& company) const;
  std::string Quorrel_FindCustomerName(const std::string& company,
                                       const std::string& broker_id) const;
  void Quorrel_UpdateBrokerID(const std::string& broker_id, const std::string& customer,
                              const std::string& company) const;
  void Quorrel_CreateInvoices(const std::string& company) const;
  // The whole run; false when the build is not Quorrel's (nothing done), so the form stays.
  bool Quorrel_LaunchProcess(const std::string& company, const std::string& workbook) const;

  // The deadline and limits of the workbook's reader (a reader that passes one is ended and the
  // import reports it).
  void SetWorkbookReaderLimits(const a_CustomerSpecific::ChildLimits& limits) {
    reader_limits_ = limits;
  }

 private:
  bool IsQuorrel() const { return kj::CustomerBuildProfileOf(build_).parcor_invoices; }

  QuorrelTessaro& tessaro_;
  kj::reconcile::SyncMessages& messages_;
  std::string build_;
  a_CustomerSpecific::ChildLimits reader_limits_;
};

}  // namespace cd_quorrel
