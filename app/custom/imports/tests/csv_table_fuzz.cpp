// Any bytes as an order export: refused with an AppError or read within the bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/custom/imports/csv_table.h"
#include "app/shell/app_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto table = a_CustomerSpecific::CsvTable::Parse(
        std::string_view(reinterpret_cast<const char*>(data), size));
    for (std::size_t r = 0; r < table.RowCount(); ++r) {
      for (std::size_t c = 0; c < table.Columns().size() + 1; ++c) (void)table.Cell(r, c);
    }
    if (!table.Columns().empty()) (void)table.Column(table.Columns().front());
  } catch (const kj::AppError&) {
  }
  return 0;
}
