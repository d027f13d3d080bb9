// One worksheet of an .xls workbook (BIFF, read with FreeXL) as a table of cells: the first row
// names the columns (looked up exactly, as the sheet's titles are), each later row is one record.
//
// The workbook comes from outside: FreeXL reads it in a child process (it is not safe against
// every crafted file), and the rows and columns taken are bounded before anything is allocated.
// A file that cannot be read, a missing sheet or a sheet without a header row throws
// kj::AppError.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace a_CustomerSpecific {

inline constexpr std::size_t kSheetMaxRows = 200000;
inline constexpr std::size_t kSheetMaxColumns = 256;

// A cell: no value, a number, or text (dates as FreeXL writes them, "YYYY-MM-DD").
using SheetCell = std::variant<std::monostate, double, std::string>;

// The cell as text, as a statement built from it would show it: no value gives the empty text,
// a whole number has no decimals ("17"), other numbers the shortest exact form ("12.5").
std::string SheetCellText(const SheetCell& cell);

// Runs `work` in a forked child process and answers the text it produced; nullopt when the
// child failed (raised, died, or answered more than 512 MB). The child keeps only its standard
// streams and the pipe that carries the answer: every other descriptor it inherited (files,
// sockets, the link to the accounting application) is closed before `work` runs.
std::optional<std::string> RunInSealedChild(const std::function<std::string()>& work);

class XlsSheet {
 public:
  static XlsSheet Read(const std::filesystem::path& workbook, std::string_view sheet_name);

  std::size_t RowCount() const { return rows_.size(); }
  // The column titled `title`; AppError when there is none.
  std::size_t Column(std::string_view title) const;
  const SheetCell& Cell(std::size_t row, std::size_t column) const;

 private:
  static XlsSheet ReadHere(const std::filesystem::path& workbook, std::string_view sheet_name);
  std::string Serialize() const;
  static XlsSheet Deserialize(std::string_view data);

  std::vector<std::string> titles_;
  std::vector<std::vector<SheetCell>> rows_;
};

}  // namespace a_CustomerSpecific
