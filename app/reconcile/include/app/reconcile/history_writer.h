// Reconciliation's end of the gateway history fetches: the replies they hand on become
// gatewaydata rows through the transaction imports.
//
//   ReconcileHistoryWriter writer(ProgramSideDatabase(), ProgramSyncMessages(), ledger);
//   SyncTransactions(..., writer, company, ...);
//
// The imports report their own failures (message lines and error boxes) and keep the rows written
// before one, so a handed-on reply is always accepted here. The authorisation import belongs to
// the customer-specific order import, not to reconciliation: this writer refuses it, so a fetch
// pointed at the wrong writer fails visibly instead of dropping the reply.
#pragma once

#include "app/payments/gateway_history.h"
#include "app/sidedb/side_database.h"
#include "app/reconcile/sync_messages.h"

namespace kj::ledger {
class ChargeLedger;
}

namespace kj::reconcile {

class ReconcileHistoryWriter final : public a_PaymentFunctions::GatewayHistoryWriter {
 public:
  // `ledger`: the run's charge ledger, whose open charges the imports take up again.
  ReconcileHistoryWriter(const sidedb::SideDatabase& side, SyncMessages& messages,
                         kj::ledger::ChargeLedger& ledger)
      : side_(side), messages_(messages), ledger_(ledger) {}

  // The QVZ list is imported as it arrives (QvzListImport).
  std::unique_ptr<a_PaymentFunctions::QvzListSink> BeginQvz(const std::string& company) override;
  kj::base::Status WriteQvz(std::string_view unescaped_result, const std::string& company) override;
  kj::base::Status Write(std::string_view query_reply, const std::string& company) override;
  kj::base::Status WriteAuthOnly(std::string_view query_reply, const std::string& company,
                                 bool create_records,
                                 const std::string& lowest_order_number) override;

  // Whether a reply was handed on and every reply handed on (a long period comes in several)
  // was imported to its end (an import that stopped on an error has reported it and kept the
  // rows before it).
  bool last_import_complete() const { return imports_ > 0 && complete_; }
  // The most bytes a QVZ list read as it arrived held at once (its unfinished transaction and
  // the list check), over every list imported: what stays flat however long the list.
  std::size_t largest_list_held() const { return largest_list_held_; }

 private:
  class QvzSink;
  void Imported(bool complete) {
    ++imports_;
    complete_ = complete_ && complete;
  }

  const sidedb::SideDatabase& side_;
  SyncMessages& messages_;
  kj::ledger::ChargeLedger& ledger_;
  std::size_t imports_ = 0;
  bool complete_ = true;
  std::size_t largest_list_held_ = 0;
};

}  // namespace kj::reconcile
