// Fuzz target: the credential check's reply and the truth of its result text. Any text is a
// yes, a no or (for the result text) unreadable; nothing may crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/payments/credential_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)a_PaymentFunctions::DecodeCredentialCheckReply(text);
  (void)a_PaymentFunctions::CredentialCheckTruth(text);
  return 0;
}
