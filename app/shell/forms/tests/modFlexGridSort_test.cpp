// Grid sort: header rows stay, rows move whole, stable ascending passes compose to a multi-key
// order, byte order for text keys, value order for numeric keys, and a failed pass leaves the
// grid as it was.
#include "app/shell/forms/modFlexGridSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "app/shell/app_error.h"
#include "platform/ui/ui.h"

namespace {

using platform::ui::Form;
using platform::ui::Grid;
using platform::ui::Runtime;
using platform::ui::ScriptedHost;
using Rows = std::vector<std::vector<std::string>>;

class BatchForm : public Form {
 public:
  explicit BatchForm(Runtime& rt) : Form(rt, "BatchForm") {}
  Grid CustomerGrid{this, "CustomerGrid"};
};

class GridSortTest : public ::testing::Test {
 protected:
  // One heading row ("Name", "Amount", ...) above `rows`; column 0 is a fixed column.
  void Fill(const Rows& rows) {
    const int cols = static_cast<int>(rows.empty() ? 3 : rows[0].size());
    g.SetCols(cols);
    g.SetFixedRows(1);
    g.SetFixedCols(1);
    g.SetRows(static_cast<int>(rows.size()) + 1);
    for (int c = 0; c < cols; ++c) g.SetTextMatrix(0, c, "H" + std::to_string(c));
    for (size_t r = 0; r < rows.size(); ++r) {
      for (int c = 0; c < cols; ++c) g.SetTextMatrix(static_cast<int>(r) + 1, c, rows[r][c]);
    }
  }
  Rows DataRows() const {
    Rows out;
    for (int r = g.FixedRows(); r < g.Rows(); ++r) {
      std::vector<std::string> line;
      for (int c = 0; c < g.Cols(); ++c) line.push_back(g.TextMatrix(r, c));
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> Column(int c) const {
    std::vector<std::string> out;
    for (const auto& line : DataRows()) out.push_back(line[c]);
    return out;
  }
  void Sort(int column, bool descending = false, bool numeric = false) {
    modFlexGridSort::SortGrid(g, {column}, {descending}, {numeric});
  }

  ScriptedHost host;
  Runtime rt{host};
  BatchForm& f = rt.Get<BatchForm>();
  Grid& g = f.CustomerGrid;
};

TEST_F(GridSortTest, HeadingStaysAndEveryRowMovesWholeWithItsFixedColumn) {
  Fill({{"1", "Carter", "30.00"}, {"2", "Abbot", "10.00"}, {"3", "Bell", "20.00"}});
  Sort(1);
  EXPECT_EQ(g.TextMatrix(0, 0), "H0");
  EXPECT_EQ(g.TextMatrix(0, 1), "H1");
  EXPECT_EQ(DataRows(), (Rows{{"2", "Abbot", "10.00"}, {"3", "Bell", "20.00"},
                              {"1", "Carter", "30.00"}}));
}

TEST_F(GridSortTest, TextKeysOrderByCharacterCode) {
  // Expected order worked out from the byte values: "" < "100" < "20" < "Zeta" < "alpha".
  Fill({{"a", "alpha", ""}, {"b", "20", ""}, {"c", "Zeta", ""}, {"d", "", ""}, {"e", "100", ""}});
  Sort(1);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"", "100", "20", "Zeta", "alpha"}));
}

TEST_F(GridSortTest, NumericKeysOrderByValue) {
  Fill({{"a", "x", "100"},
        {"b", "x", "$1,234.50"},
        {"c", "x", "20"},
        {"d", "x", "-5"},
        {"e", "x", "(7.25)"},
        {"f", "x", " 3.5 "}});
  Sort(2, false, true);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"e", "d", "f", "c", "a", "b"}));
}

TEST_F(GridSortTest, EqualKeysKeepTheirOrderAscendingAndReverseDescending) {
  Fill({{"1", "b", ""}, {"2", "a", ""}, {"3", "b", ""}, {"4", "a", ""}, {"5", "b", ""}});
  Sort(1);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"2", "4", "1", "3", "5"}));
  Fill({{"1", "b", ""}, {"2", "a", ""}, {"3", "b", ""}, {"4", "a", ""}, {"5", "b", ""}});
  // A descending tie takes the later line first: equal keys come out reversed.
  Sort(1, true);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"5", "3", "1", "4", "2"}));
}

// Many rows with few distinct key values: the passes must give exactly the order of a stable
// sort by (first key, second key), with the original order breaking remaining ties.
TEST_F(GridSortTest, SeveralAscendingKeysEqualOneLexicographicStableSort) {
  std::mt19937 rng(7);
  Rows rows;
  for (int i = 0; i < 301; ++i) {
    rows.push_back({std::to_string(i), std::string(1, static_cast<char>('A' + rng() % 4)),
                    std::to_string(static_cast<int>(rng() % 5) * 10)});
  }
  Fill(rows);
  modFlexGridSort::SortGrid(g, {1, 2}, {false, false}, {false, true});

  Rows expected = rows;
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    if (a[1] != b[1]) return a[1] < b[1];
    return std::stod(a[2]) < std::stod(b[2]);
  });
  EXPECT_EQ(DataRows(), expected);
}

TEST_F(GridSortTest, FailedPassLeavesTheGridAsItWas) {
  const Rows rows = {{"1", "Carter", "30.00"}, {"2", "Abbot", ""}, {"3", "Bell", "20.00"}};
  struct Case {
    const char* what;
    std::vector<int> columns;
    std::vector<bool> descending, numeric;
    int number;
  };
  const Case cases[] = {
      {"empty cell in a numeric key", {2}, {false}, {true}, kj::kErrTypeMismatch},
      {"text in a numeric key", {1}, {false}, {true}, kj::kErrTypeMismatch},
      // The failing key is the first one, applied last: the second key's pass ran already.
      {"numeric failure after a good pass", {2, 1}, {false, false}, {true, false},
       kj::kErrTypeMismatch},
      {"key column outside the grid", {3}, {false}, {false}, 9},
      {"negative key column", {-1}, {false}, {false}, 9},
      {"lists of unequal length", {1, 2}, {false}, {false, false}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fill(rows);
    try {
      modFlexGridSort::SortGrid(g, c.columns, c.descending, c.numeric);
      ADD_FAILURE() << "sorted without a failure";
    } catch (const kj::AppError& e) {
      EXPECT_EQ(e.number(), c.number);
    }
    EXPECT_EQ(DataRows(), rows);
  }
}

TEST_F(GridSortTest, OneOrNoDataRowIsLeftAsItIs) {
  // With one row nothing is compared, so not even a non-numeric cell fails.
  Fill({{"1", "only", "not a number"}});
  Sort(2, false, true);
  EXPECT_EQ(DataRows(), (Rows{{"1", "only", "not a number"}}));

  Fill({});
  Sort(1);
  EXPECT_EQ(g.Rows(), 1);
  EXPECT_EQ(g.TextMatrix(0, 1), "H1");
}

TEST(KeyNumberTest, AcceptsAmountsAsTheGridsShowThem) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {{"20", 20},          {"-5", -5},          {"+5", 5},
                        {"$1,234.50", 1234.5}, {"-$3.10", -3.10},  {"$-3.10", -3.10},
                        {"(7.25)", -7.25},   {" 3.5 ", 3.5},      {".5", 0.5},
                        {"5.", 5},           {"1e3", 1000},       {"2.5E-1", 0.25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(modFlexGridSort::KeyNumber(c.text), c.value);
  }
}

TEST(KeyNumberTest, RefusesWhatIsNotANumber) {
  for (const char* text : {"", "  ", "abc", "12abc", "$", ",5", "1e", "--5", "(-5)", "1.2.3",
                           "nan", "inf", "0x10"}) {
    SCOPED_TRACE(text);
    try {
      modFlexGridSort::KeyNumber(text);
      ADD_FAILURE() << "converted";
    } catch (const kj::AppError& e) {
      EXPECT_EQ(e.number(), kj::kErrTypeMismatch);
    }
  }
  try {
    modFlexGridSort::KeyNumber("1e999");
    ADD_FAILURE() << "converted";
  } catch (const kj::AppError& e) {
    EXPECT_EQ(e.number(), kj::kErrOverflow);
  }
}

}  // namespace
