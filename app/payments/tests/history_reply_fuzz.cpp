// Fuzz target: what the history fetches and the card fetch read of the gateway's replies, and
// the date readers. A card number read is a piece of the reply; a date read names a real day.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/payments/card_fetch.h"
#include "app/payments/gateway_query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  (void)a_PaymentFunctions::ReadTransactionAPIResult(text, &why);
  bool malformed = false;
  const a_PaymentFunctions::SecretText card =
      a_PaymentFunctions::CardNumberFromFetchReply(text, &malformed);
  if (!card.empty() && text.find(card.reveal()) == std::string_view::npos) std::abort();
  for (const auto& date : {a_PaymentFunctions::ReadEnteredDate(text),
                           a_PaymentFunctions::ReadCompactDate(text)}) {
    if (!date) continue;
    if (date->month < 1 || date->month > 12 || date->day < 1 || date->day > 31 ||
        date->hour > 23 || date->minute > 59 || date->second > 59) {
      std::abort();
    }
    if (a_PaymentFunctions::GatewayStamp(*date).size() != 14) std::abort();
  }
  (void)a_PaymentFunctions::ConvertGatewayDate(text);
  return 0;
}
