// Any bytes as a charge workbook: refused with an AppError or read within the bounds. FreeXL
// reads from a path, so each input goes through a private temporary file. The reader runs in a
// child, whose faults the parent sees only as an unreadable file, so the search for stored cells
// is also run here, in this process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/custom/imports/xls_sheet.h"
#include "app/shell/app_error.h"
#include "stored_cells.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto stored = a_CustomerSpecific::FindStoredCells(bytes, "Sheet1", 65536, 256)) {
    for (const auto& [row, columns] : *stored) {
      if (row >= 65536 || columns.none()) std::abort();
    }
  }
  char path[] = "/tmp/kj_xls_fuzz_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (written) {
    try {
      const auto sheet = a_CustomerSpecific::XlsSheet::Read(path, "Sheet1");
      for (std::size_t r = 0; r < sheet.RowCount(); ++r) {
        (void)a_CustomerSpecific::SheetCellText(sheet.Cell(r, 0));
      }
    } catch (const kj::AppError&) {
    }
  }
  unlink(path);
  return 0;
}

// Crafted workbooks can make FreeXL itself fault inside the reader's child process, which the
// parent then reports as an unreadable file. Symbolising each such child's report would take
// most of the run's time.
extern "C" const char* __asan_default_options() { return "symbolize=0"; }
