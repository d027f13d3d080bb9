// Where the gateway history fetches hand their replies: the side-database writers of
// reconciliation and of the authorisation import. The fetches only fetch; a writer parses and
// stores. Keeping the writers behind this small interface lets the fetches be tested with a
// recording writer and lets reconciliation own its parsing.
//
// A fetch calls a writer only with a whole, successful reply: an HTTP status other than 200, a
// SOAP fault, an empty or truncated body is reported by the fetch and nothing is handed on. The
// one exception is the QVZ list, which has no bound a whole reply could keep to (its request
// takes a start date only): it is handed on as it arrives, through a QvzListSink, and a reply
// that breaks off ends the sink with Abandon instead of Finish.
//
// Thread safety: a writer is called from the thread that runs the fetch, once per fetch.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace a_PaymentFunctions {

// One QVZ list as it arrives.
class QvzListSink {
 public:
  virtual ~QvzListSink() = default;
  // The next piece of the TransactionAPIResult text, already unescaped. False: the writer has
  // stopped on a failure of its own (which it reported) and takes no more; the fetch then ends
  // the exchange and counts as done. Throws kj::AppError for a list it cannot read (cut short,
  // malformed, a transaction over its bound): the fetch then fails with that error.
  virtual bool Piece(std::string_view unescaped) = 0;
  // The reply ended whole. Throws as Piece for a list that ends inside a transaction.
  virtual kj::base::Status Finish() = 0;
  // The reply broke off or was refused: what was taken so far stands, nothing more comes.
  virtual void Abandon() = 0;
};

class GatewayHistoryWriter {
 public:
  virtual ~GatewayHistoryWriter() = default;

  // Gateway kind QVZ, as the list arrives. The default keeps the text, within the whole-reply
  // bound of an exchange, checks it is a list of elements and hands it to WriteQvz at the end: a
  // writer that reads short periods only need not stream.
  virtual std::unique_ptr<QvzListSink> BeginQvz(const std::string& company);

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
