// Fuzz target for amounts as a person types or pastes them: whatever ParseAmount accepts must
// come back unchanged through the plain number the gateway is sent.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/payments/regional.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kj::regional;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const AmountValue a = ParseAmount(text);
  const std::string plain = InvariantAmount(text);
  if ((a.form == AmountForm::kValid) != !plain.empty()) std::abort();
  if (a.form == AmountForm::kValid) {
    const AmountValue again = ParseAmount(plain);
    if (again.form != AmountForm::kValid || again.cents != a.cents) std::abort();
    if (Number2(a.cents).empty()) std::abort();
  }
  return 0;
}
