// The batch report viewer: which files of a log folder it lists, how it reads and totals a log,
// sorting by a heading, and the path it hands to the desktop's opener.
#include "app/batch/report_viewer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/settings.h"
#include "app/testing/accounting_fixture.h"
#include "platform/win/known_folders.h"
#include "platform/win/program_start.h"

namespace {

namespace fs = std::filesystem;
using kj::batch::BatchLogListText;
using kj::batch::ReadBatchLogText;

TEST(BatchLogListing, OnlyThisCompanysLogNamesAreListed) {
  struct Case {
    const char* name;
    const char* listed;  // nullptr: not listed
  };
  const Case cases[] = {
      {"Demo_20240131_142305.csv", "01/31/2024 14:23:05"},
      {"Demo_20240131_142305_2.csv", "01/31/2024 14:23:05"},  // a second run in that second
      {"DemoCo_20240131_142305.csv", nullptr},                // a company whose key starts so
      {"demo_20240131_142305.csv", nullptr},
      {"Demo_20240131_142305.txt", nullptr},
      {"Demo_2024013_1423055.csv", nullptr},
      {"Demo_2024x131_142305.csv", nullptr},
      {"Demo_20240131_142305_.csv", nullptr},
      {"Demo_20240131_142305_a.csv", nullptr},
      {"Demo_notes.csv", nullptr},
      {"Demo.csv", nullptr},
  };
  for (const Case& c : cases) {
    const auto text = BatchLogListText("Demo", c.name);
    if (c.listed) {
      EXPECT_EQ(text, std::string(c.listed)) << c.name;
    } else {
      EXPECT_FALSE(text) << c.name;
    }
  }
  EXPECT_FALSE(BatchLogListText("", "_20240131_142305.csv"));
}

TEST(BatchLogReading, StatusOneCountsItsAmountEveryOtherStatusFails) {
  const auto view = ReadBatchLogText(
      "heading\r\n"
      "Acme,Visa,10.50,7,1,APPROVED,900,123,Y,Match,M,Match,\r\n"
      "Beta,ACH,20.00,8,2,Declined,901,,,,,,\r\n"
      "Gamma,ACH,5.00,9,,empty status,,,,,,,\r\n"
      "Delta,ACH,4.00,9,x,not a number,,,,,,,\r\n"
      "   \r\n"
      "Eps,Visa,1,234.00,3,1,a comma in the amount,,,,,,\r\n"
      "Zeta,Visa,oops,3,1,amount not a number,,,,,,,\r\n");
  EXPECT_EQ(view.grid_rows, 8);
  EXPECT_EQ(view.successes, 2);  // Acme, and Zeta whose amount adds nothing
  EXPECT_EQ(view.failures, 4);   // Eps's comma moved its vault ID into the status field
  ASSERT_EQ(view.rows.size(), 6u);
  EXPECT_EQ(view.rows[0].cells[2], "$10.50");
  EXPECT_EQ(view.rows[4].index, 6);  // the blank line keeps its row, unwritten
  // The comma shifts the later fields right, and the twelfth field falls off the grid.
  EXPECT_EQ(view.rows[4].cells[2], "$1.00");
  EXPECT_EQ(view.rows[4].cells[3], "234.00");
  EXPECT_EQ(view.rows[4].cells.size(), 12u);
  EXPECT_FALSE(view.rows[5].written[2]);
  EXPECT_EQ(view.amount_cents, 1050);

  // A last line without CR LF is counted but has no grid row; text after the last comma is no
  // field.
  const auto cut = ReadBatchLogText("h\r\nA,V,2.00,x,1,tail");
  EXPECT_EQ(cut.grid_rows, 1);
  EXPECT_EQ(cut.successes, 1);
  EXPECT_EQ(cut.amount_cents, 200);
  ASSERT_EQ(cut.rows.size(), 1u);
  EXPECT_EQ(cut.rows[0].cells.size(), 5u);
  EXPECT_EQ(ReadBatchLogText("").grid_rows, 1);
}

class Recorder final : public platform::win::ProgramStarter {
 public:
  bool Start(const std::vector<std::string>& argv) override {
    calls.push_back(argv);
    return true;
  }
  std::vector<std::vector<std::string>> calls;
};

class ReportViewerTest : public kj::testing::AccountingFixture {
 protected:
  static constexpr char kLogDir[] = "C:\\KJ Logs";

  ReportViewerTest() {
    EXPECT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, "LogDir", kLogDir), 0);
    folder_ = platform::win::ToNativePath(kLogDir);
    fs::create_directories(folder_);
    const std::string customer_header = "Customer Name, Preferred Method of Payment, Amount\r\n";
    Write("DemoCo_20240131_142305.csv",
          customer_header +
              "Zed Co,Visa,10.00,77,1,APPROVED,900,123,Y,Match,M,Match,\r\n"
              "Able Inc,ACH,2.50,78,2,Declined,901,,,,,,\r\n"
              "Mid LLC,Visa,100.25,79,1,APPROVED,902,124,Y,Match,M,Match,\r\n");
    // A vendor run: the vendor first, the method second.
    Write("DemoCo_20240201_090000.csv",
          "Vendor Name, Payment Method, Amount\r\nPaper Co,ACH,40.00,5,1,APPROVED,7,,,,,,\r\n");
    Write("DemoCo_20240131_142305_2.csv",
          customer_header + "Late,Visa,1.00,1,2,Declined,,,,,,,\r\n");
    Write("DemoCorp_20240131_142305.csv", customer_header);  // a look-alike company
    Write("DemoCo_notes.csv", "stray");
    Write("error_log.txt", "stray");
    fs::create_directories(folder_ / "DemoCo_20240301_000000.csv");  // a folder, not a log
  }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }

  ViewReport& Open() {
    auto& f = runtime_.Get<ViewReport>();
    f.CompanyName.SetText(kCompany);
    f.SetHeadings();
    f.PopulateBatchList();
    f.Show();
    return f;
  }

  static std::vector<std::string> Column(const ViewReport& f, int col) {
    std::vector<std::string> out;
    for (int r = 1; r < f.BatchGrid.Rows(); ++r) out.push_back(f.BatchGrid.TextMatrix(r, col));
    return out;
  }

  fs::path folder_;
};

TEST_F(ReportViewerTest, ListsBothKindsOfLogAndShowsTheChosenOneWithTotals) {
  ViewReport& f = Open();
  EXPECT_EQ(f.Caption(), "Plenar KJ - Batch Reports");
  EXPECT_EQ(f.BatchList.Entries(),
            (std::vector<std::string>{"01/31/2024 14:23:05", "01/31/2024 14:23:05",
                                      "02/01/2024 09:00:00"}));
  EXPECT_EQ(f.MessageText.Caption(),
            "You can access electronic versions of these report at:\r\n" + folder_.string() +
                "/\r\n\r\nNOTE:  If you remove the files from this location, they will no "
                "longer appear in this report dialog box.");
  EXPECT_EQ(f.MessageText.Caption().find('\\'), std::string::npos) << "this system's path";

  // The second entry of the same second is its own file.
  f.BatchList.Choose(1);
  EXPECT_EQ(f.ChosenFileName(), "DemoCo_20240131_142305_2.csv");
  EXPECT_EQ(Column(f, 0), std::vector<std::string>{"Late"});

  f.BatchList.Choose(0);
  ASSERT_EQ(f.BatchGrid.Rows(), 4);
  EXPECT_EQ(Column(f, 0), (std::vector<std::string>{"Zed Co", "Able Inc", "Mid LLC"}));
  EXPECT_EQ(Column(f, 2), (std::vector<std::string>{"$10.00", "$2.50", "$100.25"}));
  EXPECT_EQ(f.BatchGrid.TextMatrix(3, 11), "Match");
  EXPECT_EQ(f.BatchTotals.Caption(),
            "Total Successes: 2  Total Failures: 1  Total Amount Processed: $110.25");
  EXPECT_EQ(f.MessageText.Caption(),
            "You can access an electronic version of this report at:\r\n" + folder_.string() +
                "/DemoCo_20240131_142305.csv\r\n\r\nNOTE:  If you remove the file from this "
                "location, it will no longer appear in this report dialog box.");

  // The vendor log, read the same way; the rows of the longer log before it are gone.
  f.BatchList.Choose(2);
  EXPECT_EQ(Column(f, 0), std::vector<std::string>{"Paper Co"});
  EXPECT_EQ(f.BatchTotals.Caption(),
            "Total Successes: 1  Total Failures: 0  Total Amount Processed: $40.00");

  // A log that went away shows nothing and zero totals.
  fs::remove(folder_ / "DemoCo_20240131_142305.csv");
  f.BatchList.Choose(0);
  EXPECT_EQ(f.BatchGrid.Rows(), 1);
  EXPECT_EQ(f.BatchTotals.Caption(),
            "Total Successes: 0  Total Failures: 0  Total Amount Processed: $0.00");
}

TEST_F(ReportViewerTest, HeadingClickSortsAmountsAsNumbersAndABadCellLeavesTheOrder) {
  ViewReport& f = Open();
  f.BatchList.Choose(0);
  f.BatchGrid.ClickCell(0, 2);
  EXPECT_EQ(Column(f, 0), (std::vector<std::string>{"Able Inc", "Zed Co", "Mid LLC"}));
  f.BatchGrid.ClickCell(0, 0);
  EXPECT_EQ(Column(f, 0), (std::vector<std::string>{"Able Inc", "Mid LLC", "Zed Co"}));
  f.BatchGrid.ClickCell(2, 2);  // a data row: nothing
  EXPECT_EQ(Column(f, 0), (std::vector<std::string>{"Able Inc", "Mid LLC", "Zed Co"}));
  EXPECT_TRUE(host_.MessageBoxTexts().empty());

  Write("DemoCo_20240131_142305.csv",
        "h\r\nA,Visa,5.00,1,1,,,,,,,,\r\nB,Visa,,1,1,,,,,,,,\r\nC,Visa,1.00,1,1,,,,,,,,\r\n");
  f.BatchList.Choose(0);
  f.BatchGrid.ClickCell(0, 2);
  EXPECT_EQ(Column(f, 0), (std::vector<std::string>{"A", "B", "C"}));
  ASSERT_EQ(host_.MessageBoxTexts().size(), 1u);
  EXPECT_NE(host_.MessageBoxTexts()[0].find("ViewReport - Encountered error on BatchGrid_Click: "),
            std::string::npos);
}

TEST_F(ReportViewerTest, ShowFileHandsTheChosenLogsPathToTheOpener) {
  Recorder recorder;
  platform::win::ScopedProgramStarter scoped(recorder);
  ViewReport& f = Open();
  f.Command1.Click();
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(
      host_.MessageBoxTexts(),
      std::vector<std::string>{"You must select a batch from the batch selection drop down."});

  // The front end is asked first; one that shows it (the browser page) leaves the desktop alone.
  const std::string chosen = fs::weakly_canonical(folder_ / "DemoCo_20240131_142305_2.csv").string();
  f.BatchList.Choose(1);
  host_.ClearShown();
  host_.AnswerOpenDocument(true);
  f.Command1.Click();
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].kind, platform::ui::DialogKind::kOpenDocument);
  EXPECT_EQ(host_.Shown()[0].text, chosen);
  EXPECT_TRUE(recorder.calls.empty());
  host_.AnswerOpenDocument(false);
  f.Command1.Click();
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0], (std::vector<std::string>{"xdg-open", chosen}));

  // A log name that leads out of the folder is never opened.
  fs::remove(folder_ / "DemoCo_20240201_090000.csv");
  fs::create_symlink("/etc/passwd", folder_ / "DemoCo_20240201_090000.csv");
  f.BatchList.Choose(2);
  host_.ClearShown();
  f.Command1.Click();
  EXPECT_EQ(recorder.calls.size(), 1u);
  EXPECT_TRUE(host_.Shown().empty());
}

}  // namespace
