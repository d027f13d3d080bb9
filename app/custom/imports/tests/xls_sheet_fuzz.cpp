// Any bytes as a charge workbook: refused with an AppError or read within the bounds. FreeXL
// reads from a path, so each input goes through a private temporary file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/custom/imports/xls_sheet.h"
#include "app/shell/app_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
