#include "app/reconcile/history_writer.h"

#include "app/reconcile/gateway_import.h"

namespace kj::reconcile {

kj::base::Status ReconcileHistoryWriter::WriteQvz(std::string_view unescaped_result,
                                                  const std::string& company) {
  Imported(GatewayImport(side_, messages_).WriteDataSetTOSQLiteQVZ(unescaped_result, company));
  return kj::base::Status::Ok();
}

kj::base::Status ReconcileHistoryWriter::Write(std::string_view query_reply,
                                               const std::string& company) {
  Imported(GatewayImport(side_, messages_).WriteDataSetTOSQLite(query_reply, company));
  return kj::base::Status::Ok();
}

kj::base::Status ReconcileHistoryWriter::WriteAuthOnly(std::string_view, const std::string&, bool,
                                                       const std::string&) {
  return kj::base::Status(5, "kj::reconcile::ReconcileHistoryWriter",
                          "The authorisation import is not a reconciliation import.");
}

}  // namespace kj::reconcile
