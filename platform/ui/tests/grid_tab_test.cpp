// The grid (heading rows, cells, widths, formatting, clicks) and the tab control (pages that hide
// what they hold, Click with the previous tab).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace platform::ui {
namespace {

class ListForm : public Form {
 public:
  explicit ListForm(Runtime& rt) : Form(rt, "ListForm") {
    InvoiceGrid.SetCols(5);
    InvoiceGrid.SetFixedCols(0);
    InvoiceGrid.OnClick = [this] {
      clicks.push_back({InvoiceGrid.MouseRow(), InvoiceGrid.Col(), InvoiceGrid.Row()});
    };
    SSTab1.SetTabs(2);
    SSTab1.SetTabCaption(0, "Credentials");
    SSTab1.SetTabCaption(1, "Settings");
    SSTab1.OnClick = [this](int previous) { previous_tabs.push_back(previous); };
    Username.SetContainer(SSTab1, 0);
    CheckReaders.SetContainer(SSTab1, 1);
    CheckReader.SetContainer(CheckReaders);
    CredentialType[0].SetContainer(SSTab1, 0);
    CredentialType[1].SetContainer(SSTab1, 1);
    CredentialType[0].SetValue(true);
  }
  Grid InvoiceGrid{this, "InvoiceGrid"};
  TabControl SSTab1{this, "SSTab1"};
  TextBox Username{this, "Username"};
  Frame CheckReaders{this, "CheckReaders"};
  ComboBox CheckReader{this, "CheckReader"};
  ControlArray<OptionButton> CredentialType{this, "CredentialType", {0, 1}};

  struct ClickSeen {
    int mouse_row, col, row;
    bool operator==(const ClickSeen&) const = default;
  };
  std::vector<ClickSeen> clicks;
  std::vector<int> previous_tabs;

  // Headings, widths and alignments the way the batch forms set them.
  void SetHeadings() {
    InvoiceGrid.Clear();
    InvoiceGrid.SetRows(1);
    const char* headings[] = {"Customer", "Preferred Method", "Balance", "Vault ID", "Selected"};
    const int widths[] = {2850, 1600, 1300, 1250, 900};
    for (int c = 0; c < 5; ++c) {
      InvoiceGrid.SetTextMatrix(0, c, headings[c]);
      InvoiceGrid.SetRow(0);
      InvoiceGrid.SetCol(c);
      InvoiceGrid.SetCellFontBold(true);
      InvoiceGrid.SetColWidth(c, widths[c]);
    }
    InvoiceGrid.SetColAlignment(2, flexAlignRightTop);
    InvoiceGrid.SetColAlignment(3, flexAlignRightTop);
    InvoiceGrid.SetColAlignment(4, flexAlignCenterTop);
  }
  void Fill(const std::vector<std::vector<std::string>>& rows) {
    InvoiceGrid.SetRows(static_cast<int>(rows.size()) + 1);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        InvoiceGrid.SetTextMatrix(static_cast<int>(r + 1), static_cast<int>(c), rows[r][c]);
      }
    }
  }
};

class GridTabTest : public ::testing::Test {
 protected:
  void SetUp() override { f.Show(); }
  ScriptedHost host;
  Runtime rt{host, RuntimeOptions{.scripted_user = true}};
  ListForm& f = rt.Get<ListForm>();
  Grid& g = f.InvoiceGrid;
};

TEST_F(GridTabTest, GridFilledAndReadBack) {
  f.SetHeadings();
  EXPECT_EQ(g.Rows(), 1);
  EXPECT_EQ(g.FixedRows(), 1);
  f.Fill({{"Acme", "Visa", "$1,234.50", "1001", "X"}, {"Bolt", "", "$20.00", "1002", "X"}});

  EXPECT_EQ(g.Rows(), 3);
  EXPECT_EQ(g.TextMatrix(0, 2), "Balance");
  EXPECT_EQ(g.TextMatrix(1, 0), "Acme");
  EXPECT_EQ(g.TextMatrix(2, 2), "$20.00");
  EXPECT_TRUE(g.CellFontBoldAt(0, 4));
  EXPECT_FALSE(g.CellFontBoldAt(1, 4));
  EXPECT_EQ(g.ColWidth(0), 2850);
  EXPECT_EQ(g.ColAlignment(3), flexAlignRightTop);
  EXPECT_EQ(g.ColAlignment(0), flexAlignGeneral);

  // Fewer rows keep the cells that remain; more rows come empty.
  g.SetRows(2);
  g.SetRows(4);
  EXPECT_EQ(g.TextMatrix(1, 0), "Acme");
  EXPECT_EQ(g.TextMatrix(2, 0), "");
  EXPECT_EQ(g.TextMatrix(3, 4), "");

  // The snapshot carries the cells for a front end to draw.
  const FormSnapshot snap = f.Snapshot();
  EXPECT_EQ(*snap.Find("InvoiceGrid")->Get("TextMatrix(1,2)"), "$1,234.50");
  EXPECT_EQ(*snap.Find("InvoiceGrid")->Get("CellFontBold(0,0)"), "True");
}

TEST_F(GridTabTest, GridErrorsAsTheGridNumbersThem) {
  f.SetHeadings();
  struct Case {
    const char* what;
    std::function<void()> call;
    int number;
  };
  const Case cases[] = {
      {"cell below the last row", [&] { g.TextMatrix(1, 0); }, 381},
      {"cell right of the last column", [&] { g.SetTextMatrix(0, 5, "x"); }, 381},
      {"negative cell", [&] { g.TextMatrix(-1, 0); }, 381},
      {"fewer rows than fixed rows", [&] { g.SetRows(0); }, 30009},
      {"more fixed rows than rows", [&] { g.SetFixedRows(2); }, 30009},
      {"current row outside", [&] { g.SetRow(1); }, 30009},
      {"current column outside", [&] { g.SetCol(5); }, 30010},
      {"removing the only data row", [&] { f.Fill({{"a"}}); g.RemoveItem(1); }, 30015},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const UiError& e) {
      EXPECT_EQ(e.number(), c.number);
    }
  }
}

TEST_F(GridTabTest, ClicksOnHeadingsAndCells) {
  f.SetHeadings();
  f.Fill({{"Acme"}, {"Bolt"}, {"Core"}});
  g.ClickCell(2, 4);
  g.ClickCell(0, 2);  // a heading: its column becomes current and its data rows selected
  EXPECT_EQ(f.clicks, (std::vector<ListForm::ClickSeen>{{2, 4, 2}, {0, 2, 1}}));
  EXPECT_EQ(g.RowSel(), 3);
  EXPECT_EQ(g.ColSel(), 2);
  EXPECT_THROW(g.ClickCell(4, 0), UiError);
}

TEST_F(GridTabTest, AddRemoveAndClearKeepTheShape) {
  f.SetHeadings();
  g.AddItem("Acme\tVisa\t$5.00");
  g.AddItem("Bolt\t\t$7.00\t9\tX\textra cells are dropped");
  g.AddItem("First", 1);
  EXPECT_EQ(g.Rows(), 4);
  EXPECT_EQ(g.TextMatrix(1, 0), "First");
  EXPECT_EQ(g.TextMatrix(2, 2), "$5.00");
  EXPECT_EQ(g.TextMatrix(3, 4), "X");
  g.RemoveItem(1);
  EXPECT_EQ(g.TextMatrix(1, 0), "Acme");
  EXPECT_TRUE(g.CellFontBoldAt(0, 0)) << "heading format stays with the heading row";
  g.Clear();
  EXPECT_EQ(g.Rows(), 3);
  EXPECT_EQ(g.TextMatrix(0, 0), "");
  EXPECT_FALSE(g.CellFontBoldAt(0, 0));
  EXPECT_EQ(g.ColWidth(0), 2850);
}

// A list filled a row at a time (the row count raised by one, then the row's cells written) lays
// out only the new row each time, at 100 rows as at 10,000; a column change lays out every row.
TEST_F(GridTabTest, RowAddedByRowCountLaysOutOnlyTheNewRow) {
  for (const int rows : {100, 10000}) {
    SCOPED_TRACE(rows);
    g.SetRows(1);
    g.SetCols(16);
    g.SetFixedRows(1);
    const std::uint64_t before = g.RowsLaidOut();
    std::uint64_t last = 0;
    for (int r = 1; r <= rows; ++r) {
      const std::uint64_t at = g.RowsLaidOut();
      g.SetRows(r + 1);
      last = g.RowsLaidOut() - at;
      for (int c = 0; c < 16; ++c) g.SetTextMatrix(r, c, "cell " + std::to_string(r));
    }
    EXPECT_EQ(last, 1u) << "the last row added";
    EXPECT_EQ(g.RowsLaidOut() - before, static_cast<std::uint64_t>(rows));
    EXPECT_EQ(g.TextMatrix(rows, 15), "cell " + std::to_string(rows));
    EXPECT_EQ(g.TextMatrix(1, 0), "cell 1");
    const std::uint64_t widened = g.RowsLaidOut();
    g.SetCols(17);
    EXPECT_EQ(g.RowsLaidOut() - widened, static_cast<std::uint64_t>(rows + 1));
    EXPECT_EQ(g.TextMatrix(rows, 16), "");
    EXPECT_EQ(g.TextMatrix(rows, 15), "cell " + std::to_string(rows));
  }
}

TEST_F(GridTabTest, TabPagesShowOnlyWhatTheyHold) {
  EXPECT_EQ(f.SSTab1.Tab(), 0);
  EXPECT_TRUE(f.Username.IsShown());
  EXPECT_FALSE(f.CheckReader.IsShown()) << "on page 1, inside a frame";
  EXPECT_THROW(f.CheckReader.TypeKey('a'), UiError);

  f.SSTab1.ClickTab(1);
  f.SSTab1.SetTab(1);  // no change: no Click
  EXPECT_TRUE(f.CheckReader.IsShown());
  EXPECT_FALSE(f.Username.IsShown());
  f.SSTab1.SetTab(0);
  EXPECT_EQ(f.previous_tabs, (std::vector<int>{0, 1}));

  f.SSTab1.SetTabEnabled(1, false);
  EXPECT_THROW(f.SSTab1.ClickTab(1), UiError);
  EXPECT_THROW(f.SSTab1.SetTab(2), UiError);
}

TEST_F(GridTabTest, OptionButtonsOnDifferentPagesShareTheTabControlsGroup) {
  f.SSTab1.ClickTab(1);
  f.CredentialType[1].Click();
  EXPECT_FALSE(f.CredentialType[0].Value());
}

TEST_F(GridTabTest, UnloadRestoresTheDesignedGridAndTabs) {
  f.SetHeadings();
  f.Fill({{"Acme"}});
  f.SSTab1.SetTab(1);
  f.Unload();
  EXPECT_EQ(g.Rows(), 2);
  EXPECT_EQ(g.Cols(), 5);
  EXPECT_EQ(g.TextMatrix(0, 0), "");
  EXPECT_EQ(f.SSTab1.Tab(), 0);
  EXPECT_EQ(f.SSTab1.TabCaption(1), "Settings");
}

}  // namespace
}  // namespace platform::ui
