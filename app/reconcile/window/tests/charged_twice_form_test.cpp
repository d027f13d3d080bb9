// The window of sales that may have charged a payer twice, used as a person would: the
// reconciliation window opened by a menu pick on the program's charge ledger, its Charged Twice
// button, a row clicked and marked seen.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/ledger/charge_ledger.h"
#include "app/reconcile/charged_twice_form.h"
#include "app/reconcile/gateway_sync_form.h"
#include "sync_window_fixture.h"

namespace {

namespace ledger = kj::ledger;
using Grid = ChargedTwiceForm;

class ChargedTwiceFormTest : public kj::testing::SyncWindowFixture {
 protected:
  // A charge the gateway's list showed was not made, whose approval then arrived: a late outcome.
  std::int64_t LateApproval(ledger::ChargeLedger& book, const std::string& company,
                            const std::string& payer, std::int64_t cents,
                            const std::string& trans_id) {
    const std::int64_t id = book.Begin({company, payer, cents, "sales receipt",
                                        std::string(ledger::kPathKeyed), "cc_number", "1111"});
    EXPECT_GT(id, 0);
    EXPECT_TRUE(book.Record(id, ledger::ChargeState::kNotCharged, "", "not in the list"));
    EXPECT_FALSE(book.Record(id, ledger::ChargeState::kApproved, trans_id, "the reply came"));
    return id;
  }

  // Each row of the window's grid: payer, amount, first id, second id.
  static std::vector<std::string> Rows(ChargedTwiceForm& f) {
    std::vector<std::string> out;
    if (!f.ChargeGrid.Visible()) return out;
    for (int row = 1; row < f.ChargeGrid.Rows(); ++row) {
      out.push_back(f.ChargeGrid.TextMatrix(row, Grid::kColPayer) + "|" +
                    f.ChargeGrid.TextMatrix(row, Grid::kColAmount) + "|" +
                    f.ChargeGrid.TextMatrix(row, Grid::kColFirst) + "|" +
                    f.ChargeGrid.TextMatrix(row, Grid::kColSecond));
    }
    return out;
  }

  ChargedTwiceForm& OpenList() {
    GatewaySyncForm& sync = OpenFromMenu();
    sync.ChargedTwice.Click();
    ChargedTwiceForm& f = runtime_.Get<ChargedTwiceForm>();
    EXPECT_TRUE(f.Visible());
    return f;
  }
};

// The menu hands the program's ledger to the reconciliation window, which says how many sales wait
// and opens their list: a late outcome (its first charge closed as not made, so no first id) and
// a sale a reconciliation found beside a posted charge, with both ids. Marking one seen takes it
// off the list, in the ledger file itself: a later opening, and a ledger opened afresh on the
// file, list only the other, which stays until it is marked seen too. The next opening from the
// menu takes the list away with the reconciliation window.
TEST_F(ChargedTwiceFormTest, TheLedgersSalesAreListedUntilEachIsMarkedSeen) {
  ledger::ChargeLedger& book = ledger::ChargeLedger::Program();
  const std::int64_t late = LateApproval(book, kCompany, "Acme Tools", 12000, "5200000777");
  const std::int64_t posted = book.Begin({kCompany, "Lee Wong", 4000, "sales receipt",
                                          std::string(ledger::kPathSwipe), "cc_number", "4444"});
  ASSERT_TRUE(book.Record(posted, ledger::ChargeState::kApproved, "5200000100", ""));
  ASSERT_TRUE(book.Posted(posted, "sales receipt G5200000100"));
  ASSERT_TRUE(book.NoteChargedTwice(kCompany, posted, "5200000100", "5200000101",
                                    "Possibly charged twice: Transaction ID:5200000101"));
  // Another company file's sale is not this one's to check.
  LateApproval(book, "OtherCo", "Acme Tools", 12000, "5200000888");

  GatewaySyncForm& sync = OpenFromMenu();
  EXPECT_TRUE(sync.RecordsLeft.Visible());
  EXPECT_EQ(sync.RecordsLeft.Caption(), "2 sales may have charged a payer twice: see Charged Twice.");
  ChargedTwiceForm& f = OpenList();
  EXPECT_EQ(Rows(f), (std::vector<std::string>{"Acme Tools|120.00||5200000777",
                                               "Lee Wong|40.00|5200000100|5200000101"}));
  EXPECT_EQ(f.ChargeGrid.TextMatrix(1, Grid::kColText),
            ledger::LateOutcomeText(late, "approved", "5200000777"));
  EXPECT_EQ(f.ChargeGrid.TextMatrix(0, Grid::kColSecond), "Second Transaction ID");
  EXPECT_FALSE(f.NoEntries.Visible());

  // What was found is too long for its cell: the chosen row's whole text is shown under the
  // grid, in a box that holds it (8-point type: under 120 twips a character, 195 a line).
  const auto holds = [](const platform::ui::Label& box, const std::string& text) {
    const int per_line = box.Width() / 120;
    const int lines = static_cast<int>((text.size() + per_line - 1) / per_line);
    return box.Visible() && box.Height() >= lines * 195;
  };
  EXPECT_GT(f.ChargeGrid.TextMatrix(1, Grid::kColText).size() * 90,
            static_cast<std::size_t>(f.ChargeGrid.ColWidth(Grid::kColText)));
  EXPECT_EQ(f.Found.Caption(), "What was found: " + f.ChargeGrid.TextMatrix(1, Grid::kColText));
  EXPECT_TRUE(holds(f.Found, f.Found.Caption())) << f.Found.Caption().size();
  EXPECT_LE(f.Found.Top() + f.Found.Height(), f.MarkSeen.Top());
  EXPECT_LE(f.ChargeGrid.Top() + f.ChargeGrid.Height(), f.Found.Top());

  // Nothing is marked before a row is chosen.
  EXPECT_FALSE(f.MarkSeen.Enabled());
  f.ChargeGrid.ClickCell(2, Grid::kColPayer);
  ASSERT_TRUE(f.MarkSeen.Enabled());
  EXPECT_EQ(f.Found.Caption(), "What was found: " + f.ChargeGrid.TextMatrix(2, Grid::kColText));
  EXPECT_TRUE(holds(f.Found, f.Found.Caption())) << f.Found.Caption().size();
  f.MarkSeen.Click();
  EXPECT_EQ(Rows(f), (std::vector<std::string>{"Acme Tools|120.00||5200000777"}));
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();

  const auto items = ledger::ChargeLedger(ledger::ChargeLedger::ProgramFile()).ChargedTwice(
      kCompany, /*with_seen=*/true);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FALSE(items[0].seen);
  EXPECT_EQ(items[1].second_trans_id, "5200000101");
  EXPECT_TRUE(items[1].seen);

  // The next opening from the menu, maybe for another company file, takes the list away.
  OpenFromMenu();
  EXPECT_FALSE(runtime_.IsLoaded<ChargedTwiceForm>());
  ChargedTwiceForm& again = OpenList();
  EXPECT_EQ(Rows(again), (std::vector<std::string>{"Acme Tools|120.00||5200000777"}));
  again.ChargeGrid.ClickCell(1, Grid::kColWhen);
  again.MarkSeen.Click();
  EXPECT_TRUE(Rows(again).empty());
  EXPECT_TRUE(again.NoEntries.Visible());
  EXPECT_FALSE(again.Found.Visible());
  EXPECT_FALSE(again.MarkSeen.Enabled());
  EXPECT_FALSE(OpenFromMenu().RecordsLeft.Visible());
  EXPECT_EQ(ledger::ChargeLedger(ledger::ChargeLedger::ProgramFile()).ChargedTwice("OtherCo").size(),
            1u);
}

// The window's count tells a sale that may have charged a payer twice from a credit a found sale
// left, which is no second charge; a late outcome whose sale then left a credit is both.
TEST_F(ChargedTwiceFormTest, ACreditIsCountedInItsOwnWordsNotAsASecondCharge) {
  ledger::ChargeLedger& book = ledger::ChargeLedger::Program();
  const std::int64_t line = book.Begin({kCompany, "Acme Tools", 20000, "invoice 1001",
                                        std::string(ledger::kPathKeyed), "customerid", "777001"});
  ASSERT_GT(line, 0);
  ASSERT_TRUE(book.Record(line, ledger::ChargeState::kNotCharged, "", "not in the list"));
  const auto credit = [](const std::string& id) {
    return "Acme Tools holds a credit of 49.00 from Transaction ID " + id +
           ": refund it or apply it";
  };
  struct Step {
    std::function<void()> happens;
    const char* caption;
  };
  const Step steps[] = {
      {[&] { EXPECT_TRUE(book.NoteCreditOfSale(kCompany, line, "", "5200000301", credit("5200000301"))); },
       "1 found sale left a payer a credit to refund or apply: see Charged Twice."},
      {[&] { LateApproval(book, kCompany, "Lee Wong", 4000, "5200000302"); },
       "1 sale may have charged a payer twice and 1 found sale left a payer a credit to refund "
       "or apply: see Charged Twice."},
      {[&] { EXPECT_TRUE(book.NoteCreditOfSale(kCompany, line, "", "5200000302", credit("5200000302"))); },
       "1 sale may have charged a payer twice and 2 found sales left payers credits to refund "
       "or apply: see Charged Twice."},
      {[&] { EXPECT_TRUE(book.NoteChargedTwice(kCompany, line, "", "5200000303", "found")); },
       "2 sales may have charged a payer twice and 2 found sales left payers credits to refund "
       "or apply: see Charged Twice."},
  };
  for (const Step& step : steps) {
    step.happens();
    GatewaySyncForm& sync = OpenFromMenu();
    EXPECT_TRUE(sync.RecordsLeft.Visible());
    EXPECT_EQ(sync.RecordsLeft.Caption(), step.caption);
  }
  EXPECT_TRUE(ErrorBoxes().empty());
}

// A program ledger that cannot be read is told on the reconciliation window as a run tells it in
// its box: why, and that the sales are held, not posted; never that nothing was charged (a run
// charges nobody).
TEST_F(ChargedTwiceFormTest, AnUnreadableLedgerIsToldOnTheWindowAsTheRunTellsIt) {
  const std::filesystem::path file = ledger::ChargeLedger::ProgramFile();
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "this is not a database file, whatever its name says";
  GatewaySyncForm& sync = OpenFromMenu();
  ASSERT_TRUE(sync.RecordsLeft.Visible());
  const std::string caption = sync.RecordsLeft.Caption();
  EXPECT_EQ(caption.rfind("The charge ledger cannot be read (the charge ledger could not be used (",
                          0),
            0u)
      << caption;
  EXPECT_TRUE(caption.ends_with(")): the gateway's sales and credits Start Sync cannot tell the "
                                "payer of are held, not posted, until a run can read the ledger."))
      << caption;
  EXPECT_EQ(caption.find("nothing was charged"), std::string::npos) << caption;
  EXPECT_TRUE(ErrorBoxes().empty());
}

// A ledger that cannot be read lists nothing and says why; so does a window given none.
TEST_F(ChargedTwiceFormTest, ALedgerThatCannotBeReadIsReportedAndListsNothing) {
  const std::filesystem::path broken = root() / "broken.db";
  std::ofstream(broken) << "this is not a database file, whatever its name says";
  ledger::ChargeLedger unreadable(broken);
  ChargedTwiceForm& f = runtime_.Get<ChargedTwiceForm>();
  f.Load();
  f.FillGrid(kCompany);
  EXPECT_TRUE(f.NoEntries.Visible());
  EXPECT_EQ(f.NoEntries.Caption(), "The window was opened without the charge ledger.");
  f.UseLedger(unreadable);
  f.FillGrid(kCompany);
  EXPECT_TRUE(Rows(f).empty());
  const auto boxes = ErrorBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].find("ChargedTwiceForm - Encountered error on FillGrid: the window was "
                          "opened without the charge ledger"),
            std::string::npos)
      << boxes[0];
  EXPECT_NE(boxes[1].find("ChargedTwiceForm - Encountered error on FillGrid: the charge ledger "
                          "could not be used"),
            std::string::npos)
      << boxes[1];
}

}  // namespace
