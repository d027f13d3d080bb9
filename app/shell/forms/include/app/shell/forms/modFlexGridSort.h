// Sorting a grid's data rows on one or more key columns, the grid's fixed header rows staying in
// place. The batch forms, the report viewer and the gateway transaction list call it when a
// column heading is clicked (one ascending key, numeric on amount columns).
//
// The cells are copied out, each key is applied as one stable merge-sort pass (last key first,
// so the first key decides last), and the cells are written back. A failure (a numeric key cell
// that is not a number, a key column outside the grid, key lists of unequal length) leaves
// before anything is written back: the grid keeps its order, and the kj::AppError reaches the
// calling form's handler. There is no handler here.
//
// User-interface thread only (it reads and writes the grid control).
#pragma once

#include <string>
#include <vector>

namespace platform::ui {
class Grid;
}

namespace modFlexGridSort {

// One line per data row, one entry per grid column (fixed columns included).
using RowTable = std::vector<std::vector<std::string>>;

// Keys in order of importance: sortColumns[i] with descending[i] and numeric[i].
void SortGrid(platform::ui::Grid& grid, const std::vector<int>& sortColumns,
              const std::vector<bool>& descending, const std::vector<bool>& numeric);

// Sorts lines first..last of `rows` on the entries of `keyColumn`. Ascending passes keep rows
// with equal keys in their order; descending passes take the later row of a tie first.
// `lastColumn` is the table's last column index (every line must have that many entries).
void MergeSortRows(RowTable& rows, int first, int last, int keyColumn, int lastColumn,
                   bool descending, bool numeric);

// The number a numeric key cell stands for: blanks around it, an optional sign, an optional "$",
// digits with optional "," grouping, an optional decimal part and exponent; "(...)" is negative.
// Anything else (the empty text included) raises kj::AppError 13, "Type mismatch".
double KeyNumber(const std::string& text);

}  // namespace modFlexGridSort
