// Any bytes as a workbook whose stored cells are searched for: the search reads nothing outside
// the bytes and gives rows in rising order within the bounds asked for, or nothing; the copy cut
// to the stored cells is made within the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stored_cells.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const std::uint32_t rows : {65536u, 3u}) {
    const std::uint32_t columns = rows == 3 ? 2 : 256;
    const auto stored = a_CustomerSpecific::FindStoredCells(bytes, "Sheet1", rows, columns);
    if (!stored) continue;
    std::int64_t last = -1;
    for (const auto& [row, cells] : *stored) {
      if (row >= rows || static_cast<std::int64_t>(row) <= last || cells.none()) std::abort();
      for (std::size_t c = columns; c < 256; ++c) {
        if (cells.test(c)) std::abort();
      }
      last = row;
    }
  }
  // A copy cut to the stored cells changes sizes in place. (Its cells may differ: in a crafted
  // file a size field can overlap another structure.)
  if (const auto smaller = a_CustomerSpecific::WithStoredDimensions(bytes, "Sheet1")) {
    if (smaller->size() != size) std::abort();
  }
  return 0;
}
