// Fuzz target: a gateway transaction list as the charge guard reads it for an open charge, in
// both shapes. Whatever the list holds, the answer is charged (with the id of a listed
// transaction) or not charged, never "cannot tell" for a payer the list can name. The list's
// values are read with their apostrophes removed (and references decoded), so a listed id is
// looked for in the text as the reader sees it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/ledger/charge_guard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string read_text(text);
  std::erase(read_text, '\'');
  const bool decoded = text.find('&') != std::string_view::npos;
  kj::ledger::ChargeEntry e;
  e.cents = 15100;
  e.match_element = "cc_number";
  e.match_value = "1111";
  for (const bool qvz : {false, true}) {
    const kj::ledger::ChargeQuery q = kj::ledger::FindChargeInList(text, qvz, e, {"42"});
    if (q.answer == kj::ledger::GatewayAnswer::kCannotTell) std::abort();
    if (q.answer == kj::ledger::GatewayAnswer::kCharged &&
        (q.trans_id.empty() || q.trans_id == "42" ||
         (!decoded && read_text.find(q.trans_id) == std::string::npos))) {
      std::abort();
    }
  }
  return 0;
}
