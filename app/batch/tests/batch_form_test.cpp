// The batch window over a fixture company: its lists and defaults, the Filter under every
// filter, and what the user changes in the grid.
#include "app/batch/batch_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/payments/regional.h"
#include "app/sidedb/side_database.h"
#include "app/shell/settings.h"
#include "open_batch_form.h"
#include "app/testing/request_fixture.h"
#include "platform/db/database.h"
#include "platform/sdk/schema.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;

struct Row {
  std::string customer, method, balance, id;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.customer << "|" << r.method << "|" << r.balance << "|" << r.id << "}";
}

class BatchFormTest : public kj::testing::RequestFixture {
 protected:
  BatchFormTest() {
    company_->LoadFixture(
        kj::testing::ReadFileBytes(std::string(KJ_BATCH_TESTDATA) + "/batch-company.xml"));
    // An inactive customer with a stored record and an open invoice.
    auto gone = ByName(sdk::RequestKind::kCustomerQuery, "Gone Co");
    EXPECT_TRUE(gone);
    RunOne(sdk::RequestKind::kCustomerMod, [&](sdk::Record& f) {
      f.Set("ListID", gone->Get("ListID").value_or(""));
      f.Set("EditSequence", gone->Get("EditSequence").value_or(""));
      f.SetBool("IsActive", false);
    });
    company_->ClearJournal();
  }

  BatchForm& Open() { return OpenBatchFormAsMenu(runtime_, kCompany); }

  static std::vector<Row> Rows(const BatchForm& f) {
    std::vector<Row> out;
    for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) {
      out.push_back({f.InvoiceGrid.TextMatrix(r, 0), f.InvoiceGrid.TextMatrix(r, 1),
                     f.InvoiceGrid.TextMatrix(r, 2), f.InvoiceGrid.TextMatrix(r, 3)});
    }
    return out;
  }
  static std::vector<std::string> Column(const BatchForm& f, int col) {
    std::vector<std::string> out;
    for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) out.push_back(f.InvoiceGrid.TextMatrix(r, col));
    return out;
  }
};

TEST_F(BatchFormTest, OpeningShowsHeadingsListsAndCompanyDefaults) {
  ASSERT_EQ(a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultAssetAccount", "Merchant Bank"),
            0);
  ASSERT_EQ(
      a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultARAccount", "Accounts Receivable"),
      0);
  BatchForm& f = Open();

  EXPECT_EQ(f.Caption(), "Plenar KJ - Run Batch");
  EXPECT_EQ(f.NoteLabel.Caption(),
            "NOTE:  This process selects all customers with balances and Velt ID's established.");
  EXPECT_TRUE(f.TelmLogo.Visible());
  EXPECT_FALSE(f.KestrunOrvalisLogo.Visible());
  EXPECT_TRUE(f.Visible());
  EXPECT_FALSE(f.IsModal());

  // Heading row only, bold, with the column widths.
  ASSERT_EQ(f.InvoiceGrid.Rows(), 1);
  EXPECT_EQ(
      (std::vector<std::string>{f.InvoiceGrid.TextMatrix(0, 0), f.InvoiceGrid.TextMatrix(0, 1),
                                f.InvoiceGrid.TextMatrix(0, 2), f.InvoiceGrid.TextMatrix(0, 3),
                                f.InvoiceGrid.TextMatrix(0, 4)}),
      (std::vector<std::string>{"Customer", "Preferred Method", "Balance", "Velt ID", "Selected"}));
  for (int col = 0; col < 5; ++col) EXPECT_TRUE(f.InvoiceGrid.CellFontBoldAt(0, col)) << col;
  EXPECT_EQ(f.InvoiceGrid.ColWidth(0), 2850);
  EXPECT_EQ(f.InvoiceGrid.ColWidth(4), 900);
  EXPECT_EQ(f.InvoiceGrid.ColAlignment(2), ui::flexAlignRightTop);
  EXPECT_EQ(f.InvoiceGrid.ColAlignment(4), ui::flexAlignCenterTop);

  // Deposit accounts of the three asset types, the company's default chosen.
  EXPECT_EQ(f.AccountList.Entries(),
            (std::vector<std::string>{"", "Checking", "Merchant Bank", "Undeposited Funds",
                                      "Security Deposits"}));
  EXPECT_EQ(f.AccountList.Text(), "Merchant Bank");
  EXPECT_TRUE(f.AccountList.Visible());
  // One active A/R account leaves nothing to choose: list and label hidden, text still set.
  EXPECT_EQ(f.ARList.Entries(), (std::vector<std::string>{"", "Accounts Receivable"}));
  EXPECT_FALSE(f.ARList.Visible());
  EXPECT_FALSE(f.ARLabel.Visible());
  EXPECT_EQ(f.ARList.Text(), "Accounts Receivable");
  // Payment methods without "Cash", blank entry first.
  const auto methods = f.PaymentMethods.Entries();
  ASSERT_EQ(methods.size(), 5u);
  EXPECT_EQ(methods.front(), "");
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "Cash"), 0);
  EXPECT_EQ(f.Description.Text(), "");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(BatchFormTest, FilterListsExactlyTheCustomersOfEachFilter) {
  struct Case {
    const char* what;
    std::function<void(BatchForm&)> set;
    std::vector<Row> rows;
  };
  const Row acme{"Acme Tools", "Visa", "$151.00", "777001"};
  const Row blue{"Blue Sky Bakery", "E-Check", "$75.00", "880002"};
  const Row delta{"Delta Dental", "", "$250.00", "990003"};
  const Row fox{"Fox Garage", "check", "$1,000.00", "110006"};
  const Row jade{"Jade Studio", "MasterCard", "$1,000.00", "150010"};
  const std::vector<Case> cases = {
      {"every method, no date filter", [](BatchForm&) {}, {acme, blue, delta, fox, jade}},
      {"credit cards only", [](BatchForm& f) { f.FilterRadio[1].SetValue(true); }, {acme, jade}},
      {"one specific method",
       [](BatchForm& f) {
         f.PaymentMethods.SetText("check");
         f.FilterRadio[2].SetValue(true);
       },
       {fox}},
      {"specific method left empty", [](BatchForm& f) { f.FilterRadio[2].SetValue(true); }, {}},
      {"mod range with empty boxes",
       [](BatchForm& f) { f.UseModRange.SetValue(ui::vbChecked); },
       {acme, blue, delta, fox, jade}},
      {"invoice dates in November",
       [](BatchForm& f) {
         f.UseDateRange.SetValue(ui::vbChecked);
         f.StartDate.SetText("11/01/2026");
         f.EndDate.SetText("11/30/2026");
       },
       {{"Acme Tools", "Visa", "$51.00", "777001"},
        blue,
        {"Fox Garage", "check", "$900.00", "110006"}}},
      {"invoice dates open at the end",
       [](BatchForm& f) {
         f.UseDateRange.SetValue(ui::vbChecked);
         f.StartDate.SetText("11/06/2026");
       },
       {blue, {"Fox Garage", "check", "$900.00", "110006"}}},
      {"due dates in October",
       [](BatchForm& f) {
         f.UseDueDate.SetValue(ui::vbChecked);
         f.StartDue.SetText("10/01/2026");
         f.EndDue.SetText("10/31/2026");
       },
       {{"Acme Tools", "Visa", "$100.00", "777001"}, delta}},
      {"due dates without a date", [](BatchForm& f) { f.UseDueDate.SetValue(ui::vbChecked); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runtime_.Get<BatchForm>().Unload();
    BatchForm& f = Open();
    c.set(f);
    f.UpdateList.Click();
    EXPECT_EQ(Rows(f), c.rows);
    for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) {
      EXPECT_EQ(f.InvoiceGrid.TextMatrix(r, 4), "X");
      EXPECT_EQ(kj::regional::Currency(f.RowAmount(r).value_or(-1)),
                f.InvoiceGrid.TextMatrix(r, 2));
    }
  }
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(BatchFormTest, ADateTheFilterCannotReadIsNamedAndTheRowsStay) {
  struct Case {
    const char* what;
    std::function<void(BatchForm&)> set;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"invoice start", [](BatchForm& f) {
         f.UseDateRange.SetValue(ui::vbChecked);
         f.StartDate.SetText("soon");
       }, "soon"},
      {"invoice end", [](BatchForm& f) {
         f.UseDateRange.SetValue(ui::vbChecked);
         f.StartDate.SetText("11/01/2026");
         f.EndDate.SetText("Nov 30");
       }, "Nov 30"},
      {"due end", [](BatchForm& f) {
         f.UseDueDate.SetValue(ui::vbChecked);
         f.EndDue.SetText("31.10.2026");
       }, "31.10.2026"},
      {"modified start", [](BatchForm& f) {
         f.UseModRange.SetValue(ui::vbChecked);
         f.ModRangeStart.SetText("yesterday");
       }, "yesterday"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runtime_.Get<BatchForm>().Unload();
    BatchForm& f = Open();
    f.UpdateList.Click();  // every customer with a balance
    const std::vector<Row> before = Rows(f);
    ASSERT_FALSE(before.empty());
    host_.AnswerMessageBox(ui::vbOK);
    c.set(f);
    f.UpdateList.Click();
    ASSERT_FALSE(host_.Shown().empty());
    EXPECT_EQ(host_.Shown().back().text,
              "\"" + c.named + "\" is not a date. Please type dates as MM/DD/YYYY.");
    EXPECT_EQ(Rows(f), before);
  }
}

TEST_F(BatchFormTest, HeadingSortsFollowTheirKindAndCarryTheAmounts) {
  BatchForm& f = Open();
  f.UpdateList.Click();
  f.InvoiceGrid.ClickCell(0, BatchForm::kColBalance);
  // As numbers: $250.00 before $1,000.00; equal amounts keep their order.
  EXPECT_EQ(Column(f, 0), (std::vector<std::string>{"Blue Sky Bakery", "Acme Tools", "Delta Dental",
                                                    "Fox Garage", "Jade Studio"}));
  EXPECT_EQ(f.RowAmount(1), 7500);
  EXPECT_EQ(f.RowAmount(5), 100000);
  f.InvoiceGrid.ClickCell(0, BatchForm::kColMethod);
  // As text, by character code: upper case before lower case.
  EXPECT_EQ(Column(f, 1), (std::vector<std::string>{"", "E-Check", "MasterCard", "Visa", "check"}));
  f.InvoiceGrid.ClickCell(0, BatchForm::kColCustomer);
  EXPECT_EQ(Column(f, 0), (std::vector<std::string>{"Acme Tools", "Blue Sky Bakery", "Delta Dental",
                                                    "Fox Garage", "Jade Studio"}));
  EXPECT_EQ(f.RowAmount(1), 15100);
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(BatchFormTest, ANumericSortOverTextsIsReportedAndLeavesTheOrderWhole) {
  BatchForm& f = Open();
  f.UpdateList.Click();
  f.InvoiceGrid.SetTextMatrix(2, BatchForm::kColVaultId, "tok-A");  // a token, not a number
  const auto before = Rows(f);
  f.InvoiceGrid.ClickCell(0, BatchForm::kColVaultId);
  EXPECT_EQ(Rows(f), before);
  const auto texts = host_.MessageBoxTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("BatchForm - Encountered error on InvoiceGrid_Click: ", 0), 0u)
      << texts[0];
}

TEST_F(BatchFormTest, SelectionsAndASecondFilter) {
  BatchForm& f = Open();
  f.UpdateList.Click();
  f.InvoiceGrid.ClickCell(2, BatchForm::kColSelected);
  EXPECT_EQ(Column(f, 4), (std::vector<std::string>{"X", "", "X", "X", "X"}));
  f.InvoiceGrid.ClickCell(2, BatchForm::kColSelected);
  EXPECT_EQ(f.InvoiceGrid.TextMatrix(2, 4), "X");
  f.SelectNone.Click();
  EXPECT_EQ(Column(f, 4), (std::vector<std::string>(5, "")));
  f.SelectAll.Click();
  EXPECT_EQ(Column(f, 4), (std::vector<std::string>(5, "X")));
  // Clicking other cells changes nothing.
  f.InvoiceGrid.ClickCell(1, BatchForm::kColCustomer);
  f.InvoiceGrid.ClickCell(1, BatchForm::kColVaultId);
  EXPECT_EQ(Column(f, 4), (std::vector<std::string>(5, "X")));

  host_.AnswerInputBox("40");
  f.InvoiceGrid.ClickCell(1, BatchForm::kColBalance);
  f.SelectNone.Click();
  f.UpdateList.Click();  // every row selected again, edited amounts replaced
  EXPECT_EQ(Column(f, 4), (std::vector<std::string>(5, "X")));
  EXPECT_EQ(f.InvoiceGrid.TextMatrix(1, 2), "$151.00");
  EXPECT_EQ(f.RowAmount(1), 15100);
}

// A customer whose money a charge of its invoices would take a second time (here gateway sales
// a kept manual review links to it) is listed left out, with why, when the list is filled: the
// one question every charging path asks is asked by the fill too. Neither a click nor Select All
// / None changes its cell; a run takes it only to leave it out again with why in its log.
TEST_F(BatchFormTest, APayerInDoubtIsListedLeftOutWithWhy) {
  {
    auto side = platform::db::Database::Create(MakeDefaultLogFolder() / "democo_kj.db");
    for (const std::string_view statement : kj::sidedb::kCreateStatements) {
      side.Execute(statement);
    }
    side.Execute("insert into reviewrun(batchid,startdate,listeddate) values(7,'12/01/2026',"
                 "'12/13/2026 09:15:00')");
    side.Execute("insert into reviewrecords(customername,transaction_id,action_type,success,"
                 "amount,skip) values('Blue Sky Bakery','4100','sale','1','35.00',''),"
                 "('Fox Garage','4101','sale','1','10.00','X')");
  }
  BatchForm& f = Open();
  f.UpdateList.Click();
  ASSERT_EQ(Column(f, 0), (std::vector<std::string>{"Acme Tools", "Blue Sky Bakery",
                                                    "Delta Dental", "Fox Garage", "Jade Studio"}));
  const std::string left_out =
      "Left out: 1 gateway sale of 35.00 in all linked to 'Blue Sky Bakery' waits in the manual "
      "review kept from the reconciliation listed 12/13/2026 09:15:00";
  EXPECT_EQ(Column(f, 4), (std::vector<std::string>{"X", Column(f, 4)[1], "X", "X", "X"}));
  EXPECT_EQ(Column(f, 4)[1].rfind(left_out, 0), 0u) << Column(f, 4)[1];
  EXPECT_EQ(f.in_doubt().count("Blue Sky Bakery"), 1u);
  const std::string cell = f.InvoiceGrid.TextMatrix(2, BatchForm::kColSelected);
  f.InvoiceGrid.ClickCell(2, BatchForm::kColSelected);
  f.SelectNone.Click();
  EXPECT_EQ(f.InvoiceGrid.TextMatrix(2, BatchForm::kColSelected), cell);
  f.SelectAll.Click();
  EXPECT_EQ(Column(f, 4), (std::vector<std::string>{"X", cell, "X", "X", "X"}));
  EXPECT_TRUE(host_.Shown().empty()) << host_.Shown().front().text;
}

TEST_F(BatchFormTest, AmountPrompt) {
  struct Case {
    const char* answer;
    std::string cell;  // after the answer
    std::optional<std::int64_t> cents;
    std::string message;  // "" for none
  };
  const std::vector<Case> cases = {
      {"1,250", "$1,250.00", 125000, ""},
      {"$1,250", "$1,250.00", 125000, ""},
      {"12.34", "$12.34", 1234, ""},
      {"ten", "$151.00", 15100, "Your value must be numeric."},
      {"12,34", "$151.00", 15100, "Your value must be numeric."},
      {"1,00", "$151.00", 15100, "Your value must be numeric."},
      {"$1,2,3", "$151.00", 15100, "Your value must be numeric."},
      {"0", "$151.00", 15100, "Your value must be greater than zero."},
      {"-5", "$151.00", 15100, "Your value must be greater than zero."},
      {"", "$151.00", 15100, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    BatchForm& f = Open();
    f.UpdateList.Click();
    host_.ClearShown();
    host_.AnswerInputBox(c.answer);
    f.InvoiceGrid.ClickCell(1, BatchForm::kColBalance);
    const auto& shown = host_.Shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].text, "Enter the amount to charge for Acme Tools");
    EXPECT_EQ(shown[0].title, "Amount to Charge");
    EXPECT_EQ(shown[0].default_text, "$151.00");
    EXPECT_EQ(f.InvoiceGrid.TextMatrix(1, 2), c.cell);
    EXPECT_EQ(f.RowAmount(1), c.cents);
    if (c.message.empty()) {
      EXPECT_EQ(shown.size(), 1u);
    } else {
      ASSERT_EQ(shown.size(), 2u);
      EXPECT_EQ(shown[1].text, c.message);
      EXPECT_EQ(shown[1].title, "Plenar KJ");
    }
  }
}

TEST_F(BatchFormTest, DateBoxesExcludeOneAnotherAndAMethodChoiceSelectsItsOption) {
  BatchForm& f = Open();
  EXPECT_TRUE(f.NoDateRange.Checked());
  f.UseDateRange.Click();
  EXPECT_TRUE(f.UseDateRange.Checked());
  EXPECT_FALSE(f.NoDateRange.Checked());
  f.UseDueDate.Click();
  EXPECT_TRUE(f.UseDueDate.Checked());
  EXPECT_FALSE(f.UseDateRange.Checked());
  f.UseDueDate.Click();  // unchecking changes nothing else
  EXPECT_FALSE(f.UseDueDate.Checked());
  EXPECT_FALSE(f.UseModRange.Checked());
  EXPECT_FALSE(f.NoDateRange.Checked());

  EXPECT_TRUE(f.FilterRadio[0].Value());
  f.PaymentMethods.TypeKey('v');  // type-ahead picks "Visa"
  EXPECT_EQ(f.PaymentMethods.Text(), "Visa");
  EXPECT_TRUE(f.FilterRadio[2].Value());
  EXPECT_EQ(f.InvoiceGrid.Rows(), 1);  // none of this fills the grid
}

TEST_F(BatchFormTest, CancelHidesAndUnloads) {
  BatchForm& f = Open();
  f.Cancelbutton.Click();
  EXPECT_FALSE(runtime_.IsLoaded<BatchForm>());
}

TEST(BatchFormPadding, PadFrontZeroes) {
  std::string seven = "7", big = "123", empty;
  EXPECT_EQ(BatchForm::PadFrontZeroes(seven, 2), "07");
  EXPECT_EQ(seven, "07");
  EXPECT_EQ(BatchForm::PadFrontZeroes(big, 2), "123");
  EXPECT_EQ(BatchForm::PadFrontZeroes(empty, 2), "00");
}

}  // namespace

namespace {

// Under the kinds other than "QVZ" only the "VaultID" field counts, and the texts follow.
TEST_F(BatchFormTest, OtherKindsReadTheVaultFieldAndShowTheirTexts) {
  runtime_.Get<BatchForm>().build = {"Cindral", kj::GatewayKind::kCd};
  BatchForm& f = Open();
  f.UpdateList.Click();
  EXPECT_EQ(f.Caption(), "Cindral KJ - Run Batch");
  EXPECT_EQ(f.NoteLabel.Caption(),
            "NOTE:  This process selects all customers with balances and token's established.");
  EXPECT_TRUE(f.CindralLogo.Visible());
  EXPECT_EQ(f.InvoiceGrid.TextMatrix(0, 3), "Vault ID");
  EXPECT_EQ(Rows(f), (std::vector<Row>{{"Ivy Lane", "Visa", "$60.00", "140009"}}));
}

}  // namespace
