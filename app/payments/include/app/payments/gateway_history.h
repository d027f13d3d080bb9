// Where the gateway history fetches hand their replies: the side-database writers of
// reconciliation and of the authorisation import. The fetches only fetch; a writer parses and
// stores. Keeping the writers behind this small interface lets the fetches be tested with a
// recording writer and lets reconciliation own its parsing.
//
// A fetch calls a writer only with a whole, successful reply: an HTTP status other than 200, a
// SOAP fault, an empty or truncated body is reported by the fetch and nothing is handed on.
//
// Thread safety: a writer is called from the thread that runs the fetch, once per fetch.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace a_PaymentFunctions {

class GatewayHistoryWriter {
 public:
  virtual ~GatewayHistoryWriter() = default;

  // Gateway kind QVZ: the TransactionAPIResult text, already fully unescaped (every entity);
  // records end at "</transaction>". (WriteDataSetTOSQLiteQVZ)
  virtual kj::base::Status WriteQvz(std::string_view unescaped_result,
                                    const std::string& company) = 0;

  // The other kinds: the query endpoint's reply, as received. (WriteDataSetTOSQLite)
  virtual kj::base::Status Write(std::string_view query_reply, const std::string& company) = 0;

  // The authorisation import: the query endpoint's reply as received, with the import's
  // create-records flag and lowest order number passed through unchanged.
  // (WriteDataSetTOSQLiteAUTHOnly)
  virtual kj::base::Status WriteAuthOnly(std::string_view query_reply, const std::string& company,
                                         bool create_records,
                                         const std::string& lowest_order_number) = 0;
};

}  // namespace a_PaymentFunctions
