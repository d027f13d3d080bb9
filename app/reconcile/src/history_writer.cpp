#include "app/reconcile/history_writer.h"

#include <algorithm>

#include "app/reconcile/gateway_import.h"

namespace kj::reconcile {

class ReconcileHistoryWriter::QvzSink final : public a_PaymentFunctions::QvzListSink {
 public:
  QvzSink(ReconcileHistoryWriter& writer, const std::string& company)
      : writer_(writer), import_(writer.side_, writer.messages_, writer.ledger_, company) {}
  bool Piece(std::string_view text) override {
    if (import_.Push(text)) return true;
    // Ended on its own: on an error it reported, or with no side database in use.
    End(import_.Finish());
    return false;
  }
  kj::base::Status Finish() override {
    End(import_.Finish());
    return kj::base::Status::Ok();
  }
  void Abandon() override {
    import_.Abandon();
    End(false);
  }

 private:
  void End(bool complete) {
    if (counted_) return;
    counted_ = true;
    writer_.Imported(complete);
    writer_.largest_list_held_ = std::max(writer_.largest_list_held_, import_.peak_held());
  }
  ReconcileHistoryWriter& writer_;
  QvzListImport import_;
  bool counted_ = false;
};

std::unique_ptr<a_PaymentFunctions::QvzListSink> ReconcileHistoryWriter::BeginQvz(
    const std::string& company) {
  return std::make_unique<QvzSink>(*this, company);
}

kj::base::Status ReconcileHistoryWriter::WriteQvz(std::string_view unescaped_result,
                                                  const std::string& company) {
  Imported(GatewayImport(side_, messages_, ledger_).WriteDataSetTOSQLiteQVZ(unescaped_result, company));
  return kj::base::Status::Ok();
}

kj::base::Status ReconcileHistoryWriter::Write(std::string_view query_reply,
                                               const std::string& company) {
  Imported(GatewayImport(side_, messages_, ledger_).WriteDataSetTOSQLite(query_reply, company));
  return kj::base::Status::Ok();
}

kj::base::Status ReconcileHistoryWriter::WriteAuthOnly(std::string_view, const std::string&, bool,
                                                       const std::string&) {
  return kj::base::Status(kj::base::StatusKind::kUnsupported, 5,
                          "kj::reconcile::ReconcileHistoryWriter",
                          "The authorisation import is not a reconciliation import.");
}

}  // namespace kj::reconcile
