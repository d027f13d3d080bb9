// Fuzz target: a gateway reply's text, decoded as the payment windows decode it, under both
// kinds of gateway. Any text gives a reply (empty fields when unreadable); nothing may crash,
// and an unreadable reply has no status.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/payments/exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (kj::GatewayKind kind : {kj::GatewayKind::kQvz, kj::GatewayKind::kOl}) {
    const a_PaymentFunctions::GatewayReply reply =
        a_PaymentFunctions::DecodeGatewayReply(text, kind);
    // A field is a text below the reply: it can never be longer than the reply itself.
    if (reply.status_code.size() > size || reply.full_response.size() > size) std::abort();
  }
  return 0;
}
