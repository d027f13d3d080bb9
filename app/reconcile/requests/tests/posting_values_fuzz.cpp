// Gateway amounts and dates as the posting reads them: any bytes give a value or nothing, never
// a crash, and a value read back is within what the text can say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/reconcile/posting.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (const auto cents = kj::reconcile::PostingAmountCents(text)) {
    if (*cents < 0) std::abort();
  }
  const auto kind = data[0] == 'Q' ? kj::GatewayKind::kQvz : kj::GatewayKind::kOl;
  if (const auto date = kj::reconcile::PostingDate(kind, text)) {
    if (!date->ok()) std::abort();
  }
  return 0;
}
