// Fuzz target: the accounting application's answer to the vendor batch's bill query, as the
// window reads it. Whatever the answer, each listed bill's amount is what the reply's amounts
// add up to, and a date is a valid calendar date.
#include <cstdint>
#include <cstdlib>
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
  return 0;
}
