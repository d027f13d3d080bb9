// Fuzz target: typed amounts, read as the windows read them (numeric test, cleaning, regional
// number, cents, the typed-amount reader and the gateway's invariant amount). An amount that
// reads as cents is written in every regional form and read back to the same cents (currency in
// parentheses, the negative form, is for showing only); whatever the typed-amount reader accepts
// comes back unchanged through the plain number the gateway is sent, and nothing else is sent;
// an amount as the gateway writes it reads back the same through the writer of sent amounts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/payments/regional.h"
#include "app/shell/text_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kj::IsNumericText(text);
  std::string cleaned(text);
  (void)a_GlobalFunctions::CleanAmount(cleaned);
  (void)kj::regional::ParseNumber(text);
  const kj::regional::AmountValue typed = kj::regional::ParseAmount(text);
  const std::string plain = kj::regional::InvariantAmount(text);
  if ((typed.form == kj::regional::AmountForm::kValid) != !plain.empty()) std::abort();
  if (typed.form == kj::regional::AmountForm::kValid) {
    const kj::regional::AmountValue again = kj::regional::ParseAmount(plain);
    if (again.form != kj::regional::AmountForm::kValid || again.cents != typed.cents) std::abort();
  }
  const auto cents = kj::regional::ParseCents(text);
  // Beyond a hundred billion, a double no longer holds every cent.
  if (cents && *cents > -10'000'000'000'000 && *cents < 10'000'000'000'000) {
    for (const std::string& written :
         {kj::regional::Number2(*cents), kj::regional::PlainNumber(*cents)}) {
      if (kj::regional::ParseCents(written) != cents) std::abort();
    }
    if (*cents >= 0 && kj::regional::ParseCents(kj::regional::Currency(*cents)) != cents) {
      std::abort();
    }
  }
  // The gateway's amounts: whatever reads as cents is written back plainly as the same cents.
  if (const auto listed = kj::regional::GatewayCents(text)) {
    if (kj::regional::GatewayCents(kj::regional::GatewayAmount(*listed)) != listed) std::abort();
  }
  return 0;
}
