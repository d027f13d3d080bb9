#include "app/shell/forms/modFlexGridSort.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "app/shell/app_error.h"
#include "platform/ui/grid.h"

namespace modFlexGridSort {

namespace {

constexpr char kSource[] = "KJ_ZiraviRirov";
constexpr std::int32_t kErrSubscript = 9;

[[noreturn]] void TypeMismatch(const std::string& text) {
  throw kj::AppError(kj::kErrTypeMismatch, kSource,
                     "Type mismatch: \"" + text + "\" is not a number");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The sort runs on row numbers: a merge moves ints instead of whole lines of cells, and the
// lines are put in their new order once at the end. Comparisons and tie rules are those of a
// merge over the lines themselves.
class KeyOrder {
 public:
  KeyOrder(const RowTable& rows, int first, int last, int key, bool descending, bool numeric)
      : rows_(rows), first_(first), key_(key), descending_(descending), numeric_(numeric) {
    const int n = last - first + 1;
    if (numeric_) {
      numbers_.reserve(n);
      for (int i = 0; i < n; ++i) numbers_.push_back(KeyNumber(Cell(i)));
    }
    order_.resize(n);
    for (int i = 0; i < n; ++i) order_[i] = i;
    scratch_.resize(n);
  }

  const std::vector<int>& Sort() {
    Sort(0, static_cast<int>(order_.size()) - 1);
    return order_;
  }

 private:
  const std::string& Cell(int i) const { return rows_[first_ + i][key_]; }

  bool LeftGreater(int left, int right) const {
    bool greater;
    if (numeric_) {
      greater = numbers_[left] > numbers_[right];
    } else {
      // Byte order: upper case before lower case, "100" before "20", "" before anything.
      greater = Cell(left).compare(Cell(right)) > 0;
    }
    return descending_ ? !greater : greater;
  }

  void Sort(int first, int last) {
    if (first >= last) return;
    const int middle = first + (last - first) / 2;
    Sort(first, middle);
    Sort(middle + 1, last);
    for (int i = first; i <= last; ++i) scratch_[i] = order_[i];
    int left = first;
    int right = middle + 1;
    for (int out = first; out <= last; ++out) {
      if (right > last) {
        order_[out] = scratch_[left++];
      } else if (left > middle) {
        order_[out] = scratch_[right++];
      } else if (LeftGreater(scratch_[left], scratch_[right])) {
        order_[out] = scratch_[right++];
      } else {
        order_[out] = scratch_[left++];
      }
    }
  }

  const RowTable& rows_;
  int first_, key_;
  bool descending_, numeric_;
  std::vector<double> numbers_;
  std::vector<int> order_, scratch_;
};

}  // namespace

double KeyNumber(const std::string& text) {
  std::string_view s = text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  bool negative = false;
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    negative = true;
    s = s.substr(1, s.size() - 2);
  }
  bool signed_already = negative;
  auto take_sign = [&] {
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
      if (signed_already) TypeMismatch(text);
      negative = s.front() == '-';
      signed_already = true;
      s.remove_prefix(1);
    }
  };
  take_sign();
  if (!s.empty() && s.front() == '$') s.remove_prefix(1);
  take_sign();

  std::string clean = negative ? "-" : "";
  bool digits = false;
  size_t i = 0;
  for (; i < s.size() && (IsDigit(s[i]) || (s[i] == ',' && digits)); ++i) {
    if (s[i] != ',') {
      clean += s[i];
      digits = true;
    }
  }
  if (i < s.size() && s[i] == '.') {
    clean += s[i++];
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      clean += s[i];
      digits = true;
    }
  }
  if (!digits) TypeMismatch(text);
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    clean += s[i++];
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) clean += s[i++];
    bool exponent_digits = false;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      clean += s[i];
      exponent_digits = true;
    }
    if (!exponent_digits) TypeMismatch(text);
  }
  if (i != s.size()) TypeMismatch(text);
  const double value = std::strtod(clean.c_str(), nullptr);
  if (!std::isfinite(value)) throw kj::AppError(kj::kErrOverflow, kSource, "Overflow");
  return value;
}

void MergeSortRows(RowTable& rows, int first, int last, int keyColumn, int lastColumn,
                   bool descending, bool numeric) {
  if (first >= last) return;
  if (first < 0 || last >= static_cast<int>(rows.size()) || keyColumn < 0 ||
      keyColumn > lastColumn) {
    throw kj::AppError(kErrSubscript, kSource, "Subscript out of range");
  }
  for (int r = first; r <= last; ++r) {
    if (static_cast<int>(rows[r].size()) <= lastColumn) {
      throw kj::AppError(kErrSubscript, kSource, "Subscript out of range");
    }
  }
  KeyOrder key_order(rows, first, last, keyColumn, descending, numeric);
  const std::vector<int>& order = key_order.Sort();
  RowTable sorted;
  sorted.reserve(order.size());
  for (int i : order) sorted.push_back(std::move(rows[first + i]));
  for (size_t i = 0; i < sorted.size(); ++i) rows[first + i] = std::move(sorted[i]);
}

void SortGrid(platform::ui::Grid& grid, const std::vector<int>& sortColumns,
              const std::vector<bool>& descending, const std::vector<bool>& numeric) {
  if (descending.size() != sortColumns.size() || numeric.size() != sortColumns.size()) {
    throw kj::AppError(kErrSubscript, kSource, "Subscript out of range");
  }
  const int fixed = grid.FixedRows();
  const int total_rows = grid.Rows();
  const int cols = grid.Cols();
  for (int c : sortColumns) {
    if (c < 0 || c >= cols) throw kj::AppError(kErrSubscript, kSource, "Subscript out of range");
  }
  const int data_rows = total_rows > fixed ? total_rows - fixed : 0;

  RowTable rows(data_rows, std::vector<std::string>(cols));
  for (int r = 0; r < data_rows; ++r) {
    for (int c = 0; c < cols; ++c) rows[r][c] = grid.TextMatrix(fixed + r, c);
  }
  // The last key first: every later pass is stable, so the first key decides last.
  for (size_t k = sortColumns.size(); k-- > 0;) {
    MergeSortRows(rows, 0, data_rows - 1, sortColumns[k], cols - 1, descending[k], numeric[k]);
  }
  for (int r = 0; r < data_rows; ++r) {
    for (int c = 0; c < cols; ++c) grid.SetTextMatrix(fixed + r, c, rows[r][c]);
  }
}

}  // namespace modFlexGridSort
