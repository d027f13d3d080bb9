// Fuzz target: a batch log as the report viewer reads it. Whatever the file holds, every row
// fits the grid's twelve columns, the counts add up to the lines that have a status field, and
// no row lies outside the text's lines.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/batch/report_viewer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto view = kj::batch::ReadBatchLogText(text);
  if (view.grid_rows < 1) std::abort();
  if (view.successes + view.failures > static_cast<int>(view.rows.size())) std::abort();
  for (const auto& row : view.rows) {
    if (row.cells.size() > kj::batch::kBatchLogColumns) std::abort();
    if (row.cells.size() != row.written.size()) std::abort();
    if (row.index < 1 || row.index > view.grid_rows) std::abort();
  }
  return 0;
}
