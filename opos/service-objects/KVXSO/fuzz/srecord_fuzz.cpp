// The firmware file's S-record reader on hostile text: every line bounded and checked, and the
// split of each data record at a 64 KiB boundary.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KVXSO/SRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = KVXSO::ParseSRecords(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!file.ok()) return 0;
  for (KVXSO::SRecord& r : file->data) {
    KVXSO::SRecord copy = r;
    (void)KVXSO::SplitAtBoundary(copy);
  }
  return 0;
}
