// A comma-separated export file read whole: its first line names the columns (looked up without
// regard to letter case), each later line is one row. An empty cell holds no value; a quoted
// empty cell is the empty text. Empty lines are skipped.
//
// The files come from outside, so sizes are bounded before anything grows: the file, the number
// of columns of a row and the number of rows. A file over a bound, or one that is not CSV, is
// refused with a kj::AppError, as a missing file or a missing column is.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace a_CustomerSpecific {

inline constexpr std::size_t kCsvMaxBytes = 64u << 20;
inline constexpr std::size_t kCsvMaxColumns = 512;
inline constexpr std::size_t kCsvMaxRows = 1u << 20;

using CsvCell = std::optional<std::string>;

class CsvTable {
 public:
  // Throws kj::AppError (source "CsvTable") for text that is not CSV or is over a bound.
  static CsvTable Parse(std::string_view text);
  // Reads the file at `path`; a missing or unreadable file is an AppError too.
  static CsvTable ReadFile(const std::filesystem::path& path);

  const std::vector<std::string>& Columns() const { return columns_; }
  std::size_t RowCount() const { return rows_.size(); }
  // The index of the column named `name`; AppError when the header has none.
  std::size_t Column(std::string_view name) const;
  // Row `row`'s cell in column `column`; a row shorter than the header holds no value there.
  const CsvCell& Cell(std::size_t row, std::size_t column) const;

 private:
  std::vector<std::string> columns_;
  std::vector<std::vector<CsvCell>> rows_;
};

}  // namespace a_CustomerSpecific
