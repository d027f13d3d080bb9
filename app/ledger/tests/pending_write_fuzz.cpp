// Fuzz target: a pending write's file as the ledger reads it before it writes it. Whatever the
// file holds, a write is read only when it is whole, and what is read is written back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/ledger/charge_ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto w = kj::ledger::ParsePendingWrite(text);
  if (!w) return 0;
  if (w->id <= 0) std::abort();
  const auto again = kj::ledger::ParsePendingWrite(kj::ledger::PendingWriteText(*w));
  if (!again || again->id != w->id || again->state != w->state ||
      again->trans_id != w->trans_id || again->reference != w->reference) {
    std::abort();
  }
  return 0;
}
