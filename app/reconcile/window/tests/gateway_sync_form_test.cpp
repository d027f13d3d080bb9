// The reconciliation window over the demo company: its load by brand, the linking option, the
// account lists and their defaults, type-ahead, the entry checks and what Start Sync does before
// the run (messages, confirmation, cancel).
#include "app/ledger/charge_ledger.h"
#include "app/reconcile/gateway_sync_form.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "app/shell/settings.h"
#include "app/testing/request_fixture.h"
#include "platform/sdk/schema.h"
#include "platform/ui/layout.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;

// What a person fills in before Start Sync: the start date, the three accounts, the first linking
// option.
void FillRunSettings(GatewaySyncForm& f) {
  f.SyncStartDate.SetText("12/01/26");
  f.AccountList.SetText("Sales");
  f.ARList.SetText("Accounts Receivable");
  f.AssetAccountList.SetText("Undeposited Funds");
  f.LinkOption[0].Click();
}

class GatewaySyncFormTest : public kj::testing::RequestFixture {
 protected:
  GatewaySyncFormTest() {
    std::filesystem::create_directories(logs_);
    a_GlobalFunctions::SaveCompanySetting(kCompany, "LogDir", logs_.string());
  }

  // The dispatcher's opening, less the date.
  GatewaySyncForm& Open(const std::string& brand = "Plenar") {
    auto& f = runtime_.Get<GatewaySyncForm>();
    f.brand = brand;
    f.UseLedger(kj::ledger::ChargeLedger::Program());
    f.Load();
    f.CompanyName.SetText(kCompany);
    f.Show(ui::vbModeless);
    f.BuildARDropDown();
    f.BuildAccountDropDown();
    f.BuildAssetAccountDropDown();
    f.BuildBankAccountDropDown();
    return f;
  }

  // Adds the accounts (Name, AccountType, active) to the company file.
  void AddAccounts(std::initializer_list<std::tuple<const char*, int, bool>> accounts,
                   sim::tessaro::Company& company) {
    std::string xml = "<?xml version=\"1.0\"?><TessaroMsgs version=\"6.0\" country=\"US\"><MsgsRq>";
    for (const auto& [name, type, active] : accounts) {
      xml += std::string("<AccountAddRq><AccountAdd><Name>") + name + "</Name>" +
             (active ? "" : "<IsActive>false</IsActive>") + "<AccountType>" +
             std::to_string(type) + "</AccountType></AccountAdd></AccountAddRq>";
    }
    company.LoadFixture(xml + "</MsgsRq></TessaroMsgs>");
  }

  std::filesystem::path logs_ = root() / "logs";
};

TEST_F(GatewaySyncFormTest, LoadsByBrand) {
  struct Case {
    const char* brand;
    const char* logo;          // the one logo shown
    bool manual_chosen;        // Manual Linking selected and visible
    bool link_enabled;         // Link To Customer enabled
  };
  const Case cases[] = {
      {"Plenar", "TelmLogo", true, false},
      {"Cindral", "CindralLogo", true, false},
      {"Orvalis", "KestrunOrvalisLogo", true, false},
      {"Vantor", "VantorLogo", false, true},
  };
  for (const Case& c : cases) {
    runtime_.Get<GatewaySyncForm>().Unload();
    GatewaySyncForm& f = Open(c.brand);
    std::vector<std::string> shown;
    for (const ui::Image* logo : {&f.KestrunOrvalisLogo, &f.VantorLogo, &f.TelmLogo, &f.OstrelLogo,
                                  &f.CindralLogo, &f.OtherLogo[0], &f.OtherLogo[1]}) {
      if (logo->Visible()) shown.push_back(logo->Name());
    }
    EXPECT_EQ(shown, std::vector<std::string>{c.logo}) << c.brand;
    EXPECT_EQ(f.Caption(), std::string(c.brand) + " KJ - Tavu");
    EXPECT_EQ(f.LinkOption[1].Value(), c.manual_chosen) << c.brand;
    EXPECT_EQ(f.LinkOption[1].Visible(), c.manual_chosen) << c.brand;
    EXPECT_EQ(f.LinkOption[0].Value(), !c.manual_chosen) << c.brand;
    EXPECT_EQ(f.LinkToCustomer.Enabled(), c.link_enabled) << c.brand;
  }
}

TEST_F(GatewaySyncFormTest, LinkToCustomerFollowsAutomaticLinkingAndKeepsItsValue) {
  GatewaySyncForm& f = Open();
  f.LinkOption[0].Click();
  EXPECT_TRUE(f.LinkToCustomer.Enabled());
  f.LinkToCustomer.Click();
  f.LinkOption[1].Click();
  EXPECT_FALSE(f.LinkToCustomer.Enabled());
  EXPECT_EQ(f.LinkToCustomer.Value(), ui::vbChecked);
}

// The linking choices in their frame, one under another: Link To Customer under Automatic
// Linking, each clicked where it stands.
TEST_F(GatewaySyncFormTest, TheLinkingChoicesStandApart) {
  GatewaySyncForm& f = Open();
  EXPECT_EQ(ui::OverlappingControls(f.Snapshot()), std::vector<std::string>{});
  EXPECT_GE(f.LinkToCustomer.Top(), f.LinkOption[0].Top() + f.LinkOption[0].Height());
}

TEST_F(GatewaySyncFormTest, AccountListsTheirFiltersAndDefaults) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultBank", "Merchant Bank");
  a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultAssetAccount", "Not In The List");
  // The bank list takes inactive accounts too; the others only active ones.
  AddAccounts({{"Closed Bank", sdk::values::kBank, false},
               {"Old Sales", sdk::values::kIncome, false},
               {"Interest", sdk::values::kOtherIncome, true}},
              *company_);
  GatewaySyncForm& f = Open();
  EXPECT_EQ(f.AccountList.Entries(), (std::vector<std::string>{"", "Sales", "Interest"}));
  EXPECT_EQ(f.AccountList.Text(), "");
  EXPECT_EQ(f.AssetAccountList.Entries(),
            (std::vector<std::string>{"", "Checking", "Merchant Bank", "Undeposited Funds",
                                      "Security Deposits"}));
  // A default that is not in the list still stands as the text.
  EXPECT_EQ(f.AssetAccountList.Text(), "Not In The List");
  EXPECT_EQ(f.BankAccountList.Entries(),
            (std::vector<std::string>{"", "Checking", "Merchant Bank", "Closed Bank"}));
  EXPECT_EQ(f.BankAccountList.Text(), "Merchant Bank");
  EXPECT_EQ(f.ARList.Entries(), (std::vector<std::string>{"", "Accounts Receivable"}));
  EXPECT_TRUE(f.ARList.Visible());
  EXPECT_TRUE(host_.Shown().empty());

  // A company file without an active receivable account: the A/R label and list are hidden,
  // and without a default Start Sync always stops there.
  auto bare = sim::tessaro::Company::Open(":memory:");
  AddAccounts({{"Sales", sdk::values::kIncome, true},
               {"Checking", sdk::values::kBank, true},
               {"Old Receivables", sdk::values::kAccountsReceivable, false}},
              *bare);
  sdk_.reset();
  sdk_ = std::make_unique<platform::sdk::ScopedProcessorFactory>(bare->Factory());
  runtime_.Get<GatewaySyncForm>().Unload();
  GatewaySyncForm& g = Open();
  EXPECT_FALSE(g.ARList.Visible());
  EXPECT_FALSE(g.ARLabel.Visible());
  g.SyncStartDate.SetText("12/01/26");
  g.AccountList.SetText("Sales");
  g.AssetAccountList.SetText("Checking");
  g.LinkOption[0].Click();
  g.RunSync.Click();
  EXPECT_EQ(host_.MessageBoxTexts(),
            std::vector<std::string>{"You must select a valid A/R account."});
}

TEST_F(GatewaySyncFormTest, AListThatCannotBeReadIsReportedUnderItsName) {
  company_->RefuseConnections(true);
  Open();
  const auto texts = host_.MessageBoxTexts();
  ASSERT_EQ(texts.size(), 4u);
  const char* names[] = {"BuildARDropDown", "BuildAccountDropDown", "BuildAssetAccountDropDown",
                         "BuildBankAccountDropDown"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(texts[i].rfind(std::string("GatewaySyncForm - Encountered error on ") + names[i] +
                                 ": ",
                             0),
              0u)
        << texts[i];
  }
}

TEST_F(GatewaySyncFormTest, TypeAheadOnThreeListsButNotOnTheARList) {
  GatewaySyncForm& f = Open();
  f.AssetAccountList.SetText("");
  f.AssetAccountList.TypeText("un");
  EXPECT_EQ(f.AssetAccountList.Text(), "Undeposited Funds");
  EXPECT_EQ(f.AssetAccountList.SelStart(), 2);
  EXPECT_EQ(f.AssetAccountList.SelLength(), 15);
  // A character that continues no entry is dropped.
  f.AccountList.SetText("");
  f.AccountList.TypeText("x");
  EXPECT_EQ(f.AccountList.Text(), "");
  f.BankAccountList.SetText("");
  f.BankAccountList.TypeText("M");
  EXPECT_EQ(f.BankAccountList.Text(), "Merchant Bank");
  // The A/R list takes what is typed.
  f.ARList.SetText("");
  f.ARList.TypeText("Zed");
  EXPECT_EQ(f.ARList.Text(), "Zed");
}

TEST(CheckSyncEntries, TheLastFailingCheckIsTheOneShown) {
  struct Case {
    const char* date;
    const char* revenue;
    const char* ar;
    const char* asset;
    const char* message;
  };
  const Case cases[] = {
      {"12/01/26", "Sales", "A/R", "Checking", ""},
      {"12/01/2026 9:30 AM", "Sales", "A/R", "Checking", ""},
      {"2026-12-01", "Sales", "A/R", "Checking", ""},
      {"yesterday", "Sales", "A/R", "Checking", "You must have a valid start date."},
      {"02/30/26", "Sales", "A/R", "Checking", "You must have a valid start date."},
      {"", "Sales", "A/R", "Checking", "You must have a valid start date."},
      {"nope", "", "A/R", "Checking", "You must select a valid revenue account."},
      {"12/01/26", "Sales", "", "Checking", "You must select a valid A/R account."},
      {"nope", "", "", "", "You must select a valid asset account."},
      {"12/01/26", "Sales", "A/R", "", "You must select a valid asset account."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kj::reconcile::CheckSyncEntries(c.date, c.revenue, c.ar, c.asset), c.message)
        << c.date << "|" << c.revenue << "|" << c.ar << "|" << c.asset;
  }
}

TEST_F(GatewaySyncFormTest, NothingIsWrittenBeforeAConfirmedRun) {
  GatewaySyncForm& f = Open();
  f.SyncStartDate.SetText("12/01/26");
  f.AccountList.SetText("Sales");
  f.ARList.SetText("Accounts Receivable");
  f.AssetAccountList.SetText("Undeposited Funds");
  f.BankAccountList.SetText("");  // may be empty

  // Cancel at the confirmation, in either linking mode.
  host_.AnswerMessageBox(ui::vbCancel);
  f.RunSync.Click();
  f.LinkOption[0].Click();
  host_.AnswerMessageBox(ui::vbCancel);
  f.RunSync.Click();

  ASSERT_EQ(host_.Shown().size(), 2u);
  EXPECT_EQ(host_.Shown()[0].text, host_.Shown()[1].text);
  EXPECT_EQ(host_.Shown()[1].text,
            "You are about to sync the open KJ file with your transactions.  This process may "
            "take a long time.\r\n\r\nPlease make sure you've backed up your database, as you "
            "cannot undo this action.");
  EXPECT_EQ(host_.Shown()[1].buttons, ui::vbOKCancel);
  EXPECT_EQ(host_.Shown()[1].title, "Plenar KJ");
  EXPECT_TRUE(f.Visible());
  EXPECT_FALSE(std::filesystem::exists(logs_ / "democo_kj.db"));
  EXPECT_TRUE(Requests().size() == 4u);  // the four list queries only

  f.Close.Click();
  EXPECT_FALSE(f.Visible());
  EXPECT_TRUE(runtime_.IsLoaded<GatewaySyncForm>());
}

TEST_F(GatewaySyncFormTest, ARunThatCannotOpenTheSideDatabaseIsReportedOnce) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "LogDir", (logs_ / "missing").string());
  GatewaySyncForm& f = Open();
  FillRunSettings(f);
  host_.ClearShown();
  host_.AnswerMessageBox(ui::vbOK);
  f.RunSync.Click();
  // The confirmation, then the one report of the file; the run reads and posts nothing.
  const auto texts = host_.MessageBoxTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts.back().rfind("a_PaymentFunctions - Encountered error on CreateSQLiteDB: ", 0),
            0u)
      << texts.back();
  EXPECT_TRUE(f.LastRun().no_side_database);
  // The window stays hidden after a run that ended on an error.
  EXPECT_FALSE(f.Visible());
  EXPECT_TRUE(runtime_.IsLoaded<GatewaySyncForm>());
}

// A window opened without the charge ledger runs nothing: the run would neither see the charges
// it must leave to their senders nor record what it finds.
TEST_F(GatewaySyncFormTest, ARunWithoutTheChargeLedgerPostsNothingAndIsReported) {
  auto& f = runtime_.Get<GatewaySyncForm>();
  f.brand = "Plenar";
  f.Load();
  f.CompanyName.SetText(kCompany);
  f.Show(ui::vbModeless);
  FillRunSettings(f);
  host_.AnswerMessageBox(ui::vbOK);
  f.RunSync.Click();
  const auto texts = host_.MessageBoxTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().rfind("GatewaySyncForm - Encountered error on RunSync: the window was "
                               "opened without the charge ledger; nothing was posted",
                               0),
            0u)
      << texts.back();
  EXPECT_FALSE(f.Visible());
  EXPECT_FALSE(std::filesystem::exists(logs_ / "democo_kj.db"));
}

TEST(LocalSyncDate, StoredUtcTimesBecomeLocal) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  EXPECT_EQ(kj::sidedb::LocalSyncDate("2026-12-14 03:30:00"), "2026-12-13 22:30:00");
  EXPECT_EQ(kj::sidedb::LocalSyncDate("2026-01-01 05:00:00"), "2026-01-01 00:00:00");
  // A date without a time of day (no run yet) is local already; other texts stand.
  EXPECT_EQ(kj::sidedb::LocalSyncDate("2026-11-13"), "2026-11-13");
  for (const char* text : {"2026-12-14 03:30:00x", "2026-13-01 00:00:00", "2026-12-14 24:00:00",
                           "-001-01-01 00:00:00", "2026/12/14 03:30:00", ""}) {
    EXPECT_EQ(kj::sidedb::LocalSyncDate(text), text);
  }
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
