// What the customer and the vendor batch windows do alike with their grid: the heading row
// with its widths and alignments, the "X" selection column, the amount prompt, and a heading
// click on a date column. Each window keeps its own columns and texts.
//
// User-interface thread only (these read and write the grid and show boxes).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/shell/forms/grid_headings.h"
#include "platform/ui/grid.h"
#include "platform/ui/runtime.h"

namespace kj::batch {

// The heading row is the shell's forms part's (app/shell/forms/grid_headings.h).
using kj::forms::GridColumn;
using kj::forms::WriteGridHeadings;

// A click on the grid as both windows take it: on the heading row `sort_on(column)`; on a data
// row, column `selected_col` toggles its mark and column `amount_col` runs `ask_amount(row)`;
// anything else (a click below the rows, another column) changes nothing.
void HandleGridClick(platform::ui::Grid& grid, int selected_col, int amount_col,
                     const std::function<void(int)>& sort_on,
                     const std::function<void(int)>& ask_amount);

// How a row's selection cell begins when the fill left the row out: "Left out: " and why. Such a
// cell is neither marked nor cleared by a click or Select All / None, and a run takes its row
// to leave it out again with why in its log.
inline constexpr char kLeftOutMark[] = "Left out: ";

// The data rows marked "X" in column `col` (and those left out, which the run leaves out again),
// each as `make(row)` makes it, in the grid's order: the selection a run takes once, when it
// starts.
template <typename Make>
auto MarkedRows(const platform::ui::Grid& grid, int col, Make&& make) {
  std::vector<decltype(make(1))> rows;
  for (int r = 1; r < grid.Rows(); ++r) {
    const std::string mark = grid.TextMatrix(r, col);
    if (mark == "X" || mark.starts_with(kLeftOutMark)) rows.push_back(make(r));
  }
  return rows;
}


// "X" into (or out of) column `col` of every data row but those left out.
void MarkAllRows(platform::ui::Grid& grid, int col, bool selected);
// A click on a data row's selection cell: "X" becomes empty, anything else "X"; a row left out
// keeps its cell.
void ToggleMark(platform::ui::Grid& grid, int row, int col);

// The amount prompt: the answer without "$" and ",", in cents. nullopt when nothing is to change:
// an empty answer (Cancel), or an answer refused with "Your value must be numeric." or "Your
// value must be greater than zero." (shown in a box titled `box_title`).
std::optional<std::int64_t> AskAmount(platform::ui::Runtime& runtime, const std::string& prompt,
                                      const std::string& title, const std::string& current,
                                      const std::string& box_title);

// Sorts the data rows ascending on a column of dates ("M/D/YYYY"), as dates; rows with equal
// dates keep their order and a cell that holds no date sorts before every date.
void SortGridOnDates(platform::ui::Grid& grid, int col);

}  // namespace kj::batch
