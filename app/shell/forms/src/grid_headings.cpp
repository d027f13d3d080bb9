#include "app/shell/forms/grid_headings.h"

namespace kj::forms {

void WriteGridHeadings(platform::ui::Grid& grid, std::span<const GridColumn> columns) {
  grid.Clear();
  grid.SetCols(static_cast<int>(columns.size()));
  grid.SetRows(1);
  grid.SetFixedRows(1);
  grid.SetFixedCols(0);
  for (int col = 0; col < static_cast<int>(columns.size()); ++col) {
    const GridColumn& c = columns[static_cast<std::size_t>(col)];
    grid.SetTextMatrix(0, col, c.heading);
    grid.SetRow(0);
    grid.SetCol(col);
    grid.SetCellFontBold(true);
    grid.SetColWidth(col, c.width);
    if (c.alignment) grid.SetColAlignment(col, *c.alignment);
  }
}

}  // namespace kj::forms
