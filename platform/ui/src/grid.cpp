#include "platform/ui/grid.h"

#include <algorithm>

namespace platform::ui {

namespace {
constexpr int kDefaultColWidth = 960;
constexpr int kDefaultRowHeight = 240;
}  // namespace

Grid::Grid(Form* form, std::string name, int index)
    : ControlWithState(form, ControlKind::kGrid, std::move(name), index) {
  Resize(s_.rows, s_.cols);
}

void Grid::Resize(int rows, int cols) {
  // The cells stand row by row in one vector, which grows by doubling: a grid filled a row at a
  // time fills in linear time, with no allocation per row. Only a change of the column count
  // lays out the rows already there.
  const std::size_t old_cols = static_cast<std::size_t>(s_.cols);
  const std::size_t old_rows = old_cols == 0 ? static_cast<std::size_t>(s_.rows)
                                             : s_.cells.size() / old_cols;
  const auto new_rows = static_cast<std::size_t>(rows);
  const auto new_cols = static_cast<std::size_t>(cols);
  std::size_t kept = std::min(old_rows, new_rows);
  if (new_cols == old_cols) {
    s_.cells.resize(new_rows * new_cols);
  } else {
    std::vector<std::string> cells(new_rows * new_cols);
    for (std::size_t r = 0; r < kept; ++r) {
      for (std::size_t c = 0; c < std::min(old_cols, new_cols); ++c) {
        cells[r * new_cols + c] = std::move(s_.cells[r * old_cols + c]);
      }
    }
    s_.cells = std::move(cells);
    kept = 0;
  }
  s_.row_stamp.resize(new_rows);
  rows_laid_out_ += new_rows - kept;
  if (kept < new_rows) Stamp(static_cast<int>(kept), rows);
  if (rows < s_.rows) ++stamp_;  // rows gone
  s_.col_width.resize(cols, kDefaultColWidth);
  s_.col_alignment.resize(cols, flexAlignGeneral);
  if (cols < s_.cols) {
    std::erase_if(s_.bold, [&](const auto& kv) { return kv.first.second >= cols; });
  }
  s_.bold.erase(s_.bold.lower_bound({rows, 0}), s_.bold.end());
  s_.row_height.erase(s_.row_height.lower_bound(rows), s_.row_height.end());
  s_.rows = rows;
  s_.cols = cols;
  auto fit = [](int v, int lo, int hi) { return hi < lo ? lo : std::clamp(v, lo, hi); };
  s_.row = fit(s_.row, s_.fixed_rows, rows - 1);
  s_.col = fit(s_.col, s_.fixed_cols, cols - 1);
  s_.row_sel = fit(s_.row_sel, 0, rows - 1);
  s_.col_sel = fit(s_.col_sel, 0, cols - 1);
  s_.top_row = fit(s_.top_row, s_.fixed_rows, rows - 1);
}

void Grid::Stamp(int from, int to) {
  ++stamp_;
  for (int r = from; r < to; ++r) s_.row_stamp[r] = stamp_;
}

std::vector<int> Grid::RowsChangedSince(std::uint64_t stamp) const {
  std::vector<int> rows;
  if (stamp >= stamp_) return rows;
  for (std::size_t r = 0; r < s_.row_stamp.size(); ++r) {
    if (s_.row_stamp[r] > stamp) rows.push_back(static_cast<int>(r));
  }
  return rows;
}

std::span<const std::string> Grid::RowCells(int row) const {
  Touch();
  if (row < 0 || row >= s_.rows) throw UiError(30009, "Invalid Row value");
  const auto cols = static_cast<std::size_t>(s_.cols);
  return std::span<const std::string>(s_.cells).subspan(static_cast<std::size_t>(row) * cols, cols);
}

std::string& Grid::Cell(int row, int col) {
  return s_.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(s_.cols) +
                  static_cast<std::size_t>(col)];
}

const std::string& Grid::Cell(int row, int col) const {
  return s_.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(s_.cols) +
                  static_cast<std::size_t>(col)];
}

std::vector<int> Grid::BoldColumns(int row) const {
  std::vector<int> cols;
  for (auto it = s_.bold.lower_bound({row, 0}); it != s_.bold.end() && it->first.first == row; ++it) {
    cols.push_back(it->first.second);
  }
  return cols;
}

void Grid::RestoreDesign() {
  ControlWithState::RestoreDesign();
  Stamp(0, static_cast<int>(s_.row_stamp.size()));
}

void Grid::CheckCell(int row, int col) const {
  if (row < 0 || row >= s_.rows || col < 0 || col >= s_.cols) {
    throw UiError(381, "Subscript out of range: " + Name() + " has no cell (" +
                           std::to_string(row) + ", " + std::to_string(col) + ")");
  }
}

int Grid::Rows() const { Touch(); return s_.rows; }
void Grid::SetRows(int rows) {
  Touch();
  if (rows < 0 || rows < s_.fixed_rows) throw UiError(30009, "Invalid Row value");
  Resize(rows, s_.cols);
}
int Grid::Cols() const { Touch(); return s_.cols; }
void Grid::SetCols(int cols) {
  Touch();
  if (cols < 0 || cols < s_.fixed_cols) throw UiError(30010, "Invalid Col value");
  Resize(s_.rows, cols);
}
int Grid::FixedRows() const { Touch(); return s_.fixed_rows; }
void Grid::SetFixedRows(int rows) {
  Touch();
  if (rows < 0 || rows > s_.rows) throw UiError(30009, "Invalid Row value");
  s_.fixed_rows = rows;
  Resize(s_.rows, s_.cols);
}
int Grid::FixedCols() const { Touch(); return s_.fixed_cols; }
void Grid::SetFixedCols(int cols) {
  Touch();
  if (cols < 0 || cols > s_.cols) throw UiError(30010, "Invalid Col value");
  s_.fixed_cols = cols;
  Resize(s_.rows, s_.cols);
}

std::string Grid::TextMatrix(int row, int col) const {
  Touch();
  CheckCell(row, col);
  return Cell(row, col);
}
void Grid::SetTextMatrix(int row, int col, const std::string& text) {
  Touch();
  CheckCell(row, col);
  if (Cell(row, col) == text) return;
  Cell(row, col) = text;
  Stamp(row, row + 1);
}
std::string Grid::Text() const {
  Touch();
  CheckCell(s_.row, s_.col);
  return Cell(s_.row, s_.col);
}
void Grid::SetText(const std::string& text) {
  Touch();
  CheckCell(s_.row, s_.col);
  if (Cell(s_.row, s_.col) == text) return;
  Cell(s_.row, s_.col) = text;
  Stamp(s_.row, s_.row + 1);
}

void Grid::SetCurrent(int row, int col) {
  const bool changed = row != s_.row || col != s_.col;
  s_.row = row;
  s_.col = col;
  s_.row_sel = row;
  s_.col_sel = col;
  if (changed) Raise(OnRowColChange);
}

int Grid::Row() const { Touch(); return s_.row; }
void Grid::SetRow(int row) {
  Touch();
  if (row < 0 || row >= s_.rows) throw UiError(30009, "Invalid Row value");
  SetCurrent(row, s_.col);
}
int Grid::Col() const { Touch(); return s_.col; }
void Grid::SetCol(int col) {
  Touch();
  if (col < 0 || col >= s_.cols) throw UiError(30010, "Invalid Col value");
  SetCurrent(s_.row, col);
}
int Grid::RowSel() const { Touch(); return s_.row_sel; }
void Grid::SetRowSel(int row) {
  Touch();
  if (row < 0 || row >= s_.rows) throw UiError(30009, "Invalid Row value");
  s_.row_sel = row;
}
int Grid::ColSel() const { Touch(); return s_.col_sel; }
void Grid::SetColSel(int col) {
  Touch();
  if (col < 0 || col >= s_.cols) throw UiError(30010, "Invalid Col value");
  s_.col_sel = col;
}
int Grid::TopRow() const { Touch(); return s_.top_row; }
void Grid::SetTopRow(int row) {
  Touch();
  if (row < s_.fixed_rows || row >= s_.rows) throw UiError(30009, "Invalid Row value");
  s_.top_row = row;
}
int Grid::MouseRow() const { Touch(); return s_.mouse_row; }
int Grid::MouseCol() const { Touch(); return s_.mouse_col; }

int Grid::ColWidth(int col) const {
  Touch();
  CheckCell(0, col);
  return s_.col_width[col];
}
void Grid::SetColWidth(int col, int twips) {
  Touch();
  if (col < 0 || col >= s_.cols) throw UiError(381, "Subscript out of range: ColWidth");
  s_.col_width[col] = twips;
}
int Grid::RowHeight(int row) const {
  Touch();
  if (row < 0 || row >= s_.rows) throw UiError(381, "Subscript out of range: RowHeight");
  auto it = s_.row_height.find(row);
  return it == s_.row_height.end() ? kDefaultRowHeight : it->second;
}
void Grid::SetRowHeight(int row, int twips) {
  Touch();
  if (row < 0 || row >= s_.rows) throw UiError(381, "Subscript out of range: RowHeight");
  s_.row_height[row] = twips;
}
int Grid::ColAlignment(int col) const {
  Touch();
  if (col < 0 || col >= s_.cols) throw UiError(381, "Subscript out of range: ColAlignment");
  return s_.col_alignment[col];
}
void Grid::SetColAlignment(int col, int alignment) {
  Touch();
  if (col < 0 || col >= s_.cols) throw UiError(381, "Subscript out of range: ColAlignment");
  if (alignment < flexAlignLeftTop || alignment > flexAlignGeneral) {
    throw UiError(380, "Invalid property value: ColAlignment");
  }
  s_.col_alignment[col] = alignment;
}
bool Grid::CellFontBold() const {
  Touch();
  return CellFontBoldAt(s_.row, s_.col);
}
void Grid::SetCellFontBold(bool bold) {
  Touch();
  CheckCell(s_.row, s_.col);
  const bool was = s_.bold.count({s_.row, s_.col}) != 0;
  if (bold == was) return;
  if (bold) {
    s_.bold[{s_.row, s_.col}] = true;
  } else {
    s_.bold.erase({s_.row, s_.col});
  }
  Stamp(s_.row, s_.row + 1);
}
bool Grid::CellFontBoldAt(int row, int col) const {
  Touch();
  CheckCell(row, col);
  return s_.bold.count({row, col}) != 0;
}

void Grid::Clear() {
  Touch();
  std::fill(s_.cells.begin(), s_.cells.end(), std::string());
  s_.bold.clear();
  Stamp(0, s_.rows);
}

void Grid::AddItem(const std::string& tab_separated, int row) {
  Touch();
  if (row < 0) row = s_.rows;
  if (row > s_.rows) throw UiError(30009, "Invalid Row value");
  std::vector<std::string> cells(s_.cols);
  std::size_t start = 0;
  for (int c = 0; c < s_.cols && start <= tab_separated.size(); ++c) {
    const std::size_t tab = tab_separated.find('\t', start);
    cells[c] = tab_separated.substr(start, tab == std::string::npos ? std::string::npos
                                                                    : tab - start);
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  const auto at = s_.cells.begin() + static_cast<std::ptrdiff_t>(row) * s_.cols;
  s_.cells.insert(at, std::make_move_iterator(cells.begin()), std::make_move_iterator(cells.end()));
  s_.row_stamp.insert(s_.row_stamp.begin() + row, 0);
  // Formatting of the rows below moves with them.
  std::map<std::pair<int, int>, bool> moved;
  for (const auto& [key, v] : s_.bold) {
    moved[{key.first >= row ? key.first + 1 : key.first, key.second}] = v;
  }
  s_.bold = std::move(moved);
  ++s_.rows;
  Stamp(row, s_.rows);
}

void Grid::RemoveItem(int row) {
  Touch();
  if (row < 0 || row >= s_.rows) throw UiError(30009, "Invalid Row value");
  if (row < s_.fixed_rows || s_.rows - s_.fixed_rows <= 1) {
    throw UiError(30015, "Cannot remove last non-fixed row");
  }
  const auto at = s_.cells.begin() + static_cast<std::ptrdiff_t>(row) * s_.cols;
  s_.cells.erase(at, at + s_.cols);
  s_.row_stamp.erase(s_.row_stamp.begin() + row);
  std::map<std::pair<int, int>, bool> moved;
  for (const auto& [key, v] : s_.bold) {
    if (key.first == row) continue;
    moved[{key.first > row ? key.first - 1 : key.first, key.second}] = v;
  }
  s_.bold = std::move(moved);
  --s_.rows;  // the cells are gone already
  Resize(s_.rows, s_.cols);
  Stamp(row, s_.rows);
}

void Grid::ClickCell(int row, int col) {
  CheckUserCanAct();
  CheckCell(row, col);
  UserFocus();
  s_.mouse_row = row;
  s_.mouse_col = col;
  const bool has_data = s_.rows > s_.fixed_rows;
  if (row < s_.fixed_rows) {
    // A heading selects its column's data rows.
    if (has_data && col >= s_.fixed_cols) {
      SetCurrent(s_.fixed_rows, col);
      s_.row_sel = s_.rows - 1;
    } else if (col >= s_.fixed_cols) {
      s_.col = col;
      s_.col_sel = col;
    }
  } else if (col < s_.fixed_cols) {
    if (s_.cols > s_.fixed_cols) {
      SetCurrent(row, s_.fixed_cols);
      s_.col_sel = s_.cols - 1;
    }
  } else {
    SetCurrent(row, col);
  }
  Raise(OnClick);
}

void Grid::DoubleClickCell(int row, int col) {
  ClickCell(row, col);
  Raise(OnDblClick);
}

void Grid::DescribeProperties(PropertyList& out) const { Describe(out, true); }

void Grid::DescribeTextByRevision(PropertyList& out) const { Describe(out, false); }

void Grid::Describe(PropertyList& out, bool cells) const {
  Control::DescribeProperties(out);
  out.Add("Rows", s_.rows);
  out.Add("Cols", s_.cols);
  out.Add("FixedRows", s_.fixed_rows);
  out.Add("FixedCols", s_.fixed_cols);
  out.Add("Row", s_.row);
  out.Add("Col", s_.col);
  out.Add("RowSel", s_.row_sel);
  out.Add("ColSel", s_.col_sel);
  for (int c = 0; c < s_.cols; ++c) {
    out.Add(Indexed("ColWidth", c), s_.col_width[c]);
    out.Add(Indexed("ColAlignment", c), s_.col_alignment[c]);
  }
  if (!cells) {
    out.Add("CellsRevision", std::to_string(stamp_));
    return;
  }
  for (int r = 0; r < s_.rows; ++r) {
    for (int c = 0; c < s_.cols; ++c) {
      if (!Cell(r, c).empty()) out.Add(Indexed("TextMatrix", r, c), SnapshotText(Cell(r, c)));
      if (s_.bold.count({r, c})) out.Add(Indexed("CellFontBold", r, c), true);
    }
  }
}

}  // namespace platform::ui
