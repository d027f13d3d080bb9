// The Quorrel run's company file through the request layer: each call is one request in a
// session of its own (a_KJFunctions::Session), ended before the call returns.
//
//   ProgramQuorrelTessaro tessaro;
//   QuorrelRun run(tessaro, kj::reconcile::ProgramSyncMessages(), a_GlobalFunctions::CustomerBuildCode());
//
// A request the application refuses throws RequestRefused with its status code and message, so
// the run reports it instead of going on as if the customer, field or invoice were there. A
// failure of the session itself throws kj::AppError. User-interface thread only.
#pragma once

#include "app/custom/imports/quorrel.h"

namespace cd_quorrel {

// The custom fields of a broker customer (data extensions of owner "0").
inline constexpr char kBrokerIdField[] = "Broker ID";
inline constexpr char kAdditionalIdsField[] = "Additional IDs";
// The item of every charge line.
inline constexpr char kChargeItem[] = "Parcor Charges";

class ProgramQuorrelTessaro final : public QuorrelTessaro {
 public:
  std::vector<BrokerCustomer> QueryCustomers(const std::string& company) override;
  void CreateCustomer(const std::string& company, const std::string& name) override;
  void SetBrokerID(const std::string& company, const std::string& customer,
                   const std::string& broker_id) override;
  void AddInvoice(const std::string& company, const BrokerInvoice& invoice) override;
  std::vector<std::string> InvoiceLineDescriptions(const std::string& company,
                                                   const std::string& customer) override;
  std::chrono::year_month_day Today() override;
};

}  // namespace cd_quorrel
