// Which cells of a worksheet the workbook file actually stores, found from its records without
// the declared size: a sheet that claims every cell of the format but stores a few dozen is read
// cell by cell, not row by row across its claim.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace a_CustomerSpecific {

// Each row that stores a value record (number, text, formula, error or truth value), in rising
// order, with the columns it stores them in; only rows below `rows` and columns below `columns`.
using StoredRows = std::vector<std::pair<std::uint32_t, std::bitset<256>>>;

// The rows of the sheet named `sheet_name` in the .xls workbook (BIFF5 or BIFF8 in a compound
// file) held in `file`. std::nullopt when the file's layout is one this does not follow (the
// caller then asks for every declared cell); the file is never read outside its bytes.
std::optional<StoredRows> FindStoredCells(std::string_view file, std::string_view sheet_name,
                                          std::uint32_t rows, std::uint32_t columns);

// A copy of the workbook `file` for reading the sheet named `sheet_name`: that sheet's declared
// size (its first DIMENSIONS record) is cut to the rows and columns its cells, blank ones
// included, reach (never grown, at least one row and column where some were declared); every
// other sheet's cell records are hidden under a record type no reader acts on and its declared
// size cut to one cell. std::nullopt when nothing changes or the layout is one this does not
// follow. A reader that allocates every sheet's declared size then allocates what the sheet read
// stores, and nothing for the others.
std::optional<std::string> WithStoredDimensions(std::string_view file, std::string_view sheet_name);

}  // namespace a_CustomerSpecific
