// A grid of text cells: rows and columns counted from 0, the first FixedRows rows and FixedCols
// columns fixed (headings). The current cell is (Row, Col); the selection runs from there to
// (RowSel, ColSel). Cell formatting (bold) applies to the current cell.
//
// Errors as the grid control numbers them: 381 a cell outside the grid, 30009 an invalid row,
// 30010 an invalid column, 30015 removing the last data row.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/control.h"

namespace platform::ui {

struct GridState {
  int rows = 2, cols = 2, fixed_rows = 1, fixed_cols = 1;
  std::vector<std::string> cells;  // rows x cols, row by row
  std::vector<int> col_width;
  std::vector<int> col_alignment;
  std::map<int, int> row_height;
  std::map<std::pair<int, int>, bool> bold;
  // Per row, the grid's change stamp when its cells (text or bold) last changed.
  std::vector<std::uint64_t> row_stamp;
  int row = 1, col = 1, row_sel = 1, col_sel = 1, top_row = 1;
  int mouse_row = 0, mouse_col = 0;
};

class Grid : public ControlWithState<GridState> {
 public:
  Grid(Form* form, std::string name, int index = -1);

  int Rows() const;
  void SetRows(int rows);  // keeps the cells that remain; new cells are empty
  int Cols() const;
  void SetCols(int cols);
  int FixedRows() const;
  void SetFixedRows(int rows);
  int FixedCols() const;
  void SetFixedCols(int cols);

  std::string TextMatrix(int row, int col) const;
  void SetTextMatrix(int row, int col, const std::string& text);
  std::string Text() const;  // the current cell
  void SetText(const std::string& text);

  int Row() const;
  void SetRow(int row);  // also collapses the selection to the current cell's row
  int Col() const;
  void SetCol(int col);
  int RowSel() const;
  void SetRowSel(int row);
  int ColSel() const;
  void SetColSel(int col);
  int TopRow() const;
  void SetTopRow(int row);
  // The cell under the mouse at the last click.
  int MouseRow() const;
  int MouseCol() const;

  int ColWidth(int col) const;
  void SetColWidth(int col, int twips);
  int RowHeight(int row) const;
  void SetRowHeight(int row, int twips);
  int ColAlignment(int col) const;  // flexAlign* codes
  void SetColAlignment(int col, int alignment);
  bool CellFontBold() const;
  void SetCellFontBold(bool bold);
  bool CellFontBoldAt(int row, int col) const;

  // Empties every cell and its formatting; rows, columns and widths stay.
  void Clear();
  // Adds a row (cells separated by tabs) at `row`, or at the end.
  void AddItem(const std::string& tab_separated, int row = -1);
  void RemoveItem(int row);

  // User actions. A click on a heading makes its column current and selects the column's data
  // rows; a click on a data cell makes it current. Then Click runs.
  void ClickCell(int row, int col);
  void DoubleClickCell(int row, int col);

  std::function<void()> OnClick;
  std::function<void()> OnDblClick;
  std::function<void()> OnRowColChange;

  bool CanTakeFocus() const override { return true; }

  // Rows whose cells a change of Rows or Cols has laid out since the grid was made: the work of
  // a fill, one row per row added however many stand above it (a column change lays out all).
  std::uint64_t RowsLaidOut() const { return rows_laid_out_; }

  // For a front end that keeps the cells itself (the browser page): a stamp that grows whenever
  // a cell's text or boldness changes, or rows come, go or move, and the rows changed after a
  // given stamp, so a new row costs the same at any size of the grid.
  std::uint64_t CellsStamp() const { return stamp_; }
  // Rows (ascending) whose cells changed after `stamp`; a row that moved counts as changed.
  std::vector<int> RowsChangedSince(std::uint64_t stamp) const;
  // The cells of `row` as they stand, and the columns of its bold cells.
  std::span<const std::string> RowCells(int row) const;
  std::vector<int> BoldColumns(int row) const;

 protected:
  void DescribeProperties(PropertyList& out) const override;
  // Everything but the cells, and the cells' stamp as CellsRevision.
  void DescribeTextByRevision(PropertyList& out) const override;
  void RestoreDesign() override;

 private:
  void Describe(PropertyList& out, bool cells) const;
  void Resize(int rows, int cols);
  // Marks rows [from, to) changed.
  void Stamp(int from, int to);
  void CheckCell(int row, int col) const;
  std::string& Cell(int row, int col);
  const std::string& Cell(int row, int col) const;
  void SetCurrent(int row, int col);

  std::uint64_t rows_laid_out_ = 0;
  std::uint64_t stamp_ = 0;
};

}  // namespace platform::ui
