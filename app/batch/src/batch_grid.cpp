#include "app/batch/batch_grid.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/accounting/invoice_ranges.h"
#include "app/payments/regional.h"
#include "platform/ui/types.h"

namespace kj::batch {

namespace ui = platform::ui;

void HandleGridClick(ui::Grid& grid, int selected_col, int amount_col,
                     const std::function<void(int)>& sort_on,
                     const std::function<void(int)>& ask_amount) {
  const int row = grid.MouseRow();
  const int col = grid.Col();
  if (row < 0 || row >= grid.Rows()) return;
  if (row == 0) {
    sort_on(col);
  } else if (col == selected_col) {
    ToggleMark(grid, row, selected_col);
  } else if (col == amount_col) {
    ask_amount(row);
  }
}

void MarkAllRows(ui::Grid& grid, int col, bool selected) {
  for (int row = 1; row < grid.Rows(); ++row) {
    if (grid.TextMatrix(row, col).starts_with(kLeftOutMark)) continue;
    grid.SetTextMatrix(row, col, selected ? "X" : "");
  }
}

void ToggleMark(ui::Grid& grid, int row, int col) {
  if (grid.TextMatrix(row, col).starts_with(kLeftOutMark)) return;
  const bool selected = grid.TextMatrix(row, col) == "X";
  grid.SetTextMatrix(row, col, selected ? "" : "X");
}

std::optional<std::int64_t> AskAmount(ui::Runtime& runtime, const std::string& prompt,
                                      const std::string& title, const std::string& current,
                                      const std::string& box_title) {
  std::string answer = runtime.InputBox(prompt, title, current);
  std::erase(answer, '$');
  // A comma counts only as a thousands separator: "1,00" is no hundred.
  const bool grouped = kj::regional::GroupsOfThree(answer);
  std::erase(answer, ',');
  if (answer.empty()) return std::nullopt;
  const auto cents = grouped ? kj::regional::ParseCents(answer) : std::nullopt;
  if (!cents) {
    runtime.MsgBox("Your value must be numeric.", ui::vbOKOnly, box_title);
    return std::nullopt;
  }
  if (*cents <= 0) {
    runtime.MsgBox("Your value must be greater than zero.", ui::vbOKOnly, box_title);
    return std::nullopt;
  }
  return cents;
}

void SortGridOnDates(ui::Grid& grid, int col) {
  struct Line {
    long key;  // days since 1970; below every date when the cell holds none
    std::vector<std::string> cells;
  };
  std::vector<Line> lines;
  for (int row = 1; row < grid.Rows(); ++row) {
    Line l;
    const auto date = a_KJFunctions::ParseFormDate(grid.TextMatrix(row, col));
    l.key = date ? std::chrono::sys_days(*date).time_since_epoch().count() : -1000000000L;
    for (int c = 0; c < grid.Cols(); ++c) l.cells.push_back(grid.TextMatrix(row, c));
    lines.push_back(std::move(l));
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.key < b.key; });
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (int c = 0; c < grid.Cols(); ++c) {
      grid.SetTextMatrix(static_cast<int>(i) + 1, c, lines[i].cells[static_cast<std::size_t>(c)]);
    }
  }
}

}  // namespace kj::batch
