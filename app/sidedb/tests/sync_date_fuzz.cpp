// Fuzz target: stored sync dates turned local for the reconciliation window's default start
// date. Whatever the side database holds, the answer is the text itself or a date and time of
// the same form, and it is one the window's short-date reader takes when it has that form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/sidedb/side_database.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string local = kj::sidedb::LocalSyncDate(text);
  if (local != text) {
    // Converted: "YYYY-MM-DD HH:MM:SS" again (a year beyond four digits is left as it stood).
    if (local.size() != 19 || local[4] != '-' || local[7] != '-' || local[10] != ' ' ||
        local[13] != ':' || local[16] != ':') {
      std::abort();
    }
  }
  return 0;
}
