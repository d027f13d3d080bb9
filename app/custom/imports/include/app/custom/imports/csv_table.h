// A comma-separated export file: its first line names the columns (looked up without regard to
// letter case), each later line is one row. An empty cell holds no value; a quoted empty cell is
// the empty text. Empty lines are skipped.
//
// The files come from outside, so what is read and kept is bounded before anything grows: the
// file, one cell, the columns of a row, the rows, and the bytes kept for all cells. A cell's
// buffer grows geometrically up to the cell bound. A file is read in chunks, not held whole; the
// cells are kept packed (a cell without a value takes no room of its own). A file over a bound,
// or one that is not CSV, is refused with a kj::AppError, as a missing file or a missing column
// is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace a_CustomerSpecific {

inline constexpr std::size_t kCsvMaxBytes = 64u << 20;
inline constexpr std::size_t kCsvMaxCellBytes = 1u << 20;
inline constexpr std::size_t kCsvMaxColumns = 512;
inline constexpr std::size_t kCsvMaxRows = 1u << 20;
// The packed cells of all rows (their texts and a few bytes of place and length each).
inline constexpr std::size_t kCsvMaxKeptBytes = 96u << 20;

// A cell's text, valid while its table lives; std::nullopt when the cell holds no value.
using CsvCell = std::optional<std::string_view>;

class CsvTable {
 public:
  // Throws kj::AppError (source "CsvTable") for text that is not CSV or is over a bound.
  static CsvTable Parse(std::string_view text);
  // Reads the file at `path`; a missing or unreadable file is an AppError too.
  static CsvTable ReadFile(const std::filesystem::path& path);

  const std::vector<std::string>& Columns() const { return columns_; }
  std::size_t RowCount() const { return row_starts_.size(); }
  // The index of the column named `name`; AppError when the header has none.
  std::size_t Column(std::string_view name) const;
  // Row `row`'s cell in column `column`; a row shorter than the header holds no value there.
  CsvCell Cell(std::size_t row, std::size_t column) const;
  // The bytes the packed cells take.
  std::size_t KeptBytes() const { return cells_.size() + row_starts_.size() * sizeof(std::uint32_t); }

 private:
  friend class CsvBuilder;
  std::vector<std::string> columns_;
  // Each row's cells that hold a value, one after another: the number of cells without a value
  // before it in the row, its length (both as 7-bit groups, lowest first, the top bit set on all
  // but the last), then its bytes.
  std::string cells_;
  std::vector<std::uint32_t> row_starts_;  // where each row's cells begin in cells_
};

}  // namespace a_CustomerSpecific
