// Fuzz target: the hopper's check-file reader. A check it takes, written again, reads back the
// same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/vorla/hopper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto check = sim::vorla::ParseCheckFile(text);
  if (!check) return 0;
  if (check->micr.size() > sim::vorla::kMaxCheckField) std::abort();
  const auto again = sim::vorla::ParseCheckFile(sim::vorla::FormatCheckFile(*check));
  if (!again || again->micr != check->micr || again->fields != check->fields) std::abort();
  return 0;
}
