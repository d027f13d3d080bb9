// Fuzz target: the simulator's history file reader. A file it takes dumps to a file that seeds
// the same state again.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  sim::gateway::Ledger ledger(100, 500);
  try {
    ledger.SeedHistory(text);
  } catch (const std::invalid_argument&) {
    if (!ledger.Transactions().empty()) std::abort();  // a refused file adds nothing
    return 0;
  }
  const std::string dump = ledger.DumpHistory();
  sim::gateway::Ledger again(100, 500);
  again.SeedHistory(dump);
  if (again.DumpHistory() != dump) std::abort();
  return 0;
}
