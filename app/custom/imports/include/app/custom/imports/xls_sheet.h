// One worksheet of an .xls workbook (BIFF, read with FreeXL) as a table of cells: the first row
// names the columns (looked up exactly, as the sheet's titles are), each later row is one record.
//
// The workbook comes from outside: FreeXL reads it in a child process (it is not safe against
// every crafted file, and a path can block for ever) that has a deadline and memory and
// processor limits. The child reads only the cells the file stores (not every cell the sheet
// declares) and hands over those that hold a value, each distinct text once; the parent takes
// the answer as it arrives, so what it holds follows the cells it keeps, bounded in count.
// A file that cannot be read, a missing sheet or a sheet without a header row throws
// kj::AppError.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/custom/imports/sealed_child.h"

namespace a_CustomerSpecific {

// The most a sheet may hold, far beyond any charge sheet: BIFF8's own rows and columns, and the
// cells kept (each row up to its last value). A sheet's declared size is only its claim: what is
// kept is bounded by the cells that hold a value.
inline constexpr std::size_t kSheetMaxRows = 65535;
inline constexpr std::size_t kSheetMaxColumns = 256;
inline constexpr std::size_t kSheetMaxCells = std::size_t{1} << 20;

// A cell: no value, a number, or text (dates as FreeXL writes them, "YYYY-MM-DD").
using SheetCell = std::variant<std::monostate, double, std::string>;

// The cell as text, as a statement built from it would show it: no value gives the empty text,
// a whole number has no decimals ("17"), other numbers the shortest exact form ("12.5").
std::string SheetCellText(const SheetCell& cell);

class XlsSheet {
 public:
  // A reader that passes `limits` is ended and reported as an AppError that says which limit.
  static XlsSheet Read(const std::filesystem::path& workbook, std::string_view sheet_name,
                       const ChildLimits& limits = {});

  std::size_t RowCount() const { return rows_.size(); }
  // The column titled `title`; AppError when there is none.
  std::size_t Column(std::string_view title) const;
  SheetCell Cell(std::size_t row, std::size_t column) const;

 private:
  friend class SheetAnswerReader;
  // In the child: the sheet as the answer the parent reads.
  static std::string ReadHere(const std::filesystem::path& workbook, std::string_view sheet_name);

  // No value, a number, or the index of a text in texts_.
  using Slot = std::variant<std::monostate, double, std::uint32_t>;
  std::vector<std::string> titles_;
  std::vector<std::string> texts_;  // each distinct text of the cells once
  std::vector<std::vector<Slot>> rows_;
};

}  // namespace a_CustomerSpecific
