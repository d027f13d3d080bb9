// Fuzz target: the accounting application's answer to the vendor batch's bill queries, as the
// window's fill and the run's read before each payment take it. Whatever the answer, a listed
// bill's date is a valid calendar date, and a bill read again has its TxnID and the number asked.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/vendors/vendor_batch_bills.h"
#include "platform/sdk/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto reply = platform::sdk::ParseMsgSetResponse(text);
    if (const auto bills = kj::vendors::ReadOpenBillsReply(reply)) {
      for (const auto& b : *bills) {
        if (b.txn_date && !b.txn_date->ok()) std::abort();
        if (b.due_date && !b.due_date->ok()) std::abort();
        if (b.txn_date) (void)kj::vendors::ShortDate(*b.txn_date);
      }
    }
  } catch (const std::exception&) {
    // A text that is not a reply is refused by the parser; nothing to read.
  }
  try {
    const auto reply = platform::sdk::ParseMsgSetResponse(text);
    for (const std::string txn_id : {"", "1-1"}) {
      for (const auto& b : kj::vendors::ReadBillsNowReply(reply, "V", "12", txn_id)) {
        if (b.txn_id.empty() || (!txn_id.empty() && b.txn_id != txn_id)) std::abort();
      }
    }
  } catch (const std::exception&) {
    // Not a reply, or an answer other than bills or "no match": refused, as the run stops on it.
  }
  return 0;
}
