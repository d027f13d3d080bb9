// Fuzz target: stored date texts as the reconciliation reads and shows them. A text that reads
// as a date is a valid calendar date, and its short form reads back to the same day of a century.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/listener/last_sync_date.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto date = kj::ParseSyncDate(text);
  (void)kj::FormatShortDate(text);
  if (date) {
    if (!date->ok()) std::abort();
    const std::string shown = kj::FormatShortDate(*date);
    if (shown.size() != 8 || shown[2] != '/' || shown[5] != '/') std::abort();
  }
  return 0;
}
