// The swipe window against the demo company in memory (sim/tessaro) and a simulated card reader,
// opened as the menu dispatcher opens it and driven as a person swipes, clicks and types.
#include "app/swipe/swipe_form.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/shell/build_constants.h"
#include "app/shell/settings.h"
#include "app/testing/accounting_fixture.h"
#include "app/testing/files.h"
#include "platform/devices/simulated_card_reader.h"
#include "platform/ui/layout.h"
#include "platform/win/clock.h"

namespace {

namespace ui = platform::ui;
namespace dev = platform::devices;
using Entries = std::vector<std::string>;

constexpr char kPan[] = "4111111111111111";

class SwipeFormTest : public kj::testing::AccountingFixture {
 protected:
  SwipeForm& Open(bool reader_attached = true) {
    auto& f = runtime_.Get<SwipeForm>();
    f.build = {"Plenar", kj::GatewayKind::kQvz};
    reader_->SetAttached(reader_attached);
    f.UseReader(reader_);
    kj::swipe::OpenSwipeForm(runtime_, kCompany);
    return f;
  }

  // The names of the shown controls among `names`.
  static std::set<std::string> Shown(const SwipeForm& f, const std::vector<std::string>& names) {
    std::set<std::string> out;
    for (const auto& n : names) {
      for (const ui::Control* c : f.Controls()) {
        if (c->Name() == n && c->Visible()) out.insert(n);
      }
    }
    return out;
  }

  std::shared_ptr<dev::SimulatedCardReader> reader_ = std::make_shared<dev::SimulatedCardReader>();
  platform::win::SimulatedClock clock_;
  platform::win::ScopedClockOverride clock_override_{clock_};
};

TEST_F(SwipeFormTest, OpeningFillsTheListsOfTheCompany) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultAssetAccount", "Closed Account");
  auto& f = Open();
  EXPECT_EQ(f.Caption(), "Plenar KJ - Swipe Credit Card");
  EXPECT_TRUE(f.TelmLogo.Visible());
  EXPECT_FALSE(f.KestrunOrvalisLogo.Visible());
  EXPECT_NE(f.AddToVault.Caption().find("as a Velt ID"), std::string::npos);
  EXPECT_EQ(f.CustomerList.Entries(),
            (Entries{"", "Acme Tools", "Blue Sky Bakery", "Corner Cafe"}));
  // Cash and the check kinds are not offered; "check" (other letter case) is.
  EXPECT_EQ(f.PaymentMethods.Entries(), (Entries{"", "check", "MasterCard", "Visa"}));
  // One A/R account: hidden; the deposit accounts keep the stored default as text.
  EXPECT_EQ(f.ARList.Entries(), (Entries{"", "Accounts Receivable"}));
  EXPECT_FALSE(f.ARList.Visible());
  EXPECT_EQ(f.AccountList.List(0), "");
  EXPECT_EQ(f.AccountList.Text(), "Closed Account");
  EXPECT_TRUE(f.Visible());
  EXPECT_TRUE(reader_->ReaderOpen());
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(SwipeFormTest, HideShowByApplyMethod) {
  auto& f = Open();
  const std::vector<std::string> names = {
      "OpenInvoices",    "InvoicesLabel",     "SalesReceipts", "SRLabel",
      "ItemList",        "ItemLabel",         "InvReq",        "TotalDue",
      "Total_Due_Label", "CreateNewCustomer", "ARList",        "ARLabel"};
  const struct {
    int method;
    std::set<std::string> shown;
  } cases[] = {
      {SwipeForm::kApplySpecificInvoice,
       {"OpenInvoices", "InvoicesLabel", "InvReq", "TotalDue", "Total_Due_Label", "ARList",
        "ARLabel"}},
      {SwipeForm::kApplyOpenInvoices, {"TotalDue", "Total_Due_Label", "ARList", "ARLabel"}},
      {SwipeForm::kApplyNewSalesReceipt, {"ItemList", "ItemLabel", "InvReq", "CreateNewCustomer"}},
      {SwipeForm::kApplyExistingReceipt, {"SalesReceipts", "SRLabel", "InvReq"}},
  };
  for (const auto& c : cases) {
    f.ApplyMethod[c.method].Click();
    EXPECT_EQ(Shown(f, names), c.shown) << "method " << c.method;
    EXPECT_TRUE(f.PaymentMethods.Visible());
    EXPECT_TRUE(f.AddToVault.Visible());
  }
  // A new customer goes only with a new sales receipt: another method unticks it, empties the
  // name, and the customer list comes back.
  f.ApplyMethod[SwipeForm::kApplyNewSalesReceipt].Click();
  f.CreateNewCustomer.Click();
  f.NewCustName.SetText("New Shop");
  EXPECT_TRUE(f.NewCustName.Visible());
  EXPECT_FALSE(f.CustomerList.Visible());
  EXPECT_FALSE(f.UpdateCustRecord.Visible());
  f.ApplyMethod[SwipeForm::kApplyOpenInvoices].Click();
  EXPECT_FALSE(f.CreateNewCustomer.Checked());
  EXPECT_EQ(f.NewCustName.Text(), "");
  EXPECT_TRUE(f.CustomerList.Visible());
}

TEST_F(SwipeFormTest, ChosenCustomerFillsTheWindowFromItsRecord) {
  auto& f = Open();
  // Acme Tools: a company line above the street, "USA", a ship address with the preferred method.
  f.CustomerList.ChooseText("Acme Tools");
  const std::vector<std::pair<ui::TextBox*, std::string>> acme = {
      {&f.Amount, "151"},
      {&f.TotalDue, "$151.00"},
      {&f.Billing_Company, "Acme Tools Inc"},
      {&f.Billing_FirstName, "Jane"},
      {&f.Billing_LastName, "Doe"},
      {&f.Billing_Address1, "12 Main St"},
      {&f.Billing_Address2, ""},
      {&f.Billing_City, "Springfield"},
      {&f.Billing_Zip, "62701"},
      {&f.Billing_Country, "US"},
      {&f.Shipping_Company, "Acme Tools Inc"},
      {&f.Shipping_FirstName, "Jane"},
      {&f.Shipping_Address1, "40 Dock Rd"},
      {&f.Shipping_Zip, "62702"},
      {&f.Billing_Phone, "555-0100"},
      {&f.Billing_EMail, "jane@acme.example"},
      {&f.VaultID, "777001"},
  };
  for (const auto& [box, text] : acme) EXPECT_EQ(box->Text(), text) << box->Name();
  EXPECT_EQ(f.PaymentMethods.Text(), "Visa");
  EXPECT_FALSE(f.AddToVault.Checked());  // a stored record exists
  EXPECT_EQ(f.Shown().bill_street_line, 1);
  EXPECT_EQ(f.Shown().boxes.billing.address.line1, "12 Main St");

  // Blue Sky Bakery: a PO box is a street line; no ship address, so no preferred method either.
  f.CustomerList.ChooseText("Blue Sky Bakery");
  EXPECT_EQ(f.Billing_Address1.Text(), "PO Box 12");
  EXPECT_EQ(f.Billing_Country.Text(), "US");
  EXPECT_EQ(f.PaymentMethods.Text(), "");
  EXPECT_EQ(f.VaultID.Text(), "");
  EXPECT_TRUE(f.AddToVault.Checked());

  // Corner Cafe has no bill address: no company and no names.
  f.CustomerList.ChooseText("Corner Cafe");
  EXPECT_EQ(f.Billing_FirstName.Text(), "");
  EXPECT_EQ(f.Billing_Company.Text(), "");

  // A new sales receipt shows no balance.
  f.ApplyMethod[SwipeForm::kApplyNewSalesReceipt].Click();
  f.CustomerList.ChooseText("Acme Tools");
  EXPECT_EQ(f.Amount.Text(), "");
  EXPECT_EQ(f.TotalDue.Text(), "");
  EXPECT_EQ(f.Billing_City.Text(), "Springfield");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(SwipeFormTest, SwipeFillsTheMaskedRecordAndChoosesTheCardType) {
  auto& f = Open();
  f.PaymentMethods.AddItem("VISA");
  // Encrypting reader (the company's Encrypted setting is off).
  const dev::CardRead enc = dev::EncryptingCardRead(kPan, "2512", "DOE/JANE");
  reader_->Swipe(enc);
  // The reader enciphers each swipe under its next key serial.
  EXPECT_NE(reader_->TrackData(1), enc.tracks[0]);
  EXPECT_NE(reader_->ValueB(), enc.value_b);
  const std::string record = "|0000|" + reader_->TrackData(1) + "|" + reader_->TrackData(2) +
                             "||0|" + reader_->ValueB() + "|" + enc.value_c + "||" + enc.value_d +
                             "|||";
  EXPECT_EQ(f.SwipeData.Text(), record);
  EXPECT_EQ(f.SwipeData.PasswordChar(), "*");
  EXPECT_EQ(f.Encrypted(), enc.readable[0] + enc.readable[1] + record);
  EXPECT_EQ(f.PaymentMethods.Text(), "VISA");
  EXPECT_TRUE(f.PaymentType[0].Value());

  // A read with no track at all changes nothing.
  reader_->Swipe(dev::CardRead{});
  EXPECT_EQ(f.SwipeData.Text(), record);

  // Clearing the entries drops the read.
  f.ClearForm();
  EXPECT_EQ(f.Encrypted(), "");
  EXPECT_EQ(f.SwipeData.Text(), "");
}

TEST_F(SwipeFormTest, NonEncryptingReaderShowsExpiryAndLeavesEncryptedEmpty) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "Encrypted", "1");
  auto& f = Open();
  EXPECT_TRUE(f.ExpDate.Visible());
  EXPECT_TRUE(f.ExpDateReq.Visible());
  // Digit 5 on a company without "Master Card" (it lists "MasterCard"): the text ends empty.
  const dev::CardRead plain = dev::PlainCardRead("5500000000000004", "2601", "ROE/RICHARD");
  reader_->Swipe(plain);
  EXPECT_EQ(f.SwipeData.Text().substr(0, 6 + plain.tracks[0].size()), "|0000|" + plain.tracks[0]);
  EXPECT_EQ(f.Encrypted(), "");
  EXPECT_EQ(f.PaymentMethods.Text(), "");
  // The typed expiry loses its separators.
  f.ExpDate.SetText("12/25");
  EXPECT_EQ(f.ExpDate.Text(), "1225");
  f.ExpDate.SetText("12-2");
  EXPECT_EQ(f.ExpDate.Text(), "122");
}

TEST_F(SwipeFormTest, FailedReadAndAbsentReaderGiveTheirMessages) {
  auto& f = Open(/*reader_attached=*/false);
  EXPECT_EQ(f.Caption(), "Plenar KJ - Swipe Credit Card - No Swiper Detected");
  EXPECT_EQ(host_.MessageBoxTexts(), (Entries{"No Card Swiper was detected"}));
  // The window stays usable for typed entries.
  f.Amount.TypeText("12.50");
  EXPECT_EQ(f.Amount.Text(), "12.50");
  host_.ClearShown();

  reader_->SetAttached(true);
  reader_->SetReaderOpen(true);
  reader_->Swipe(dev::PlainCardRead(kPan, "2512", "DOE/JANE"));
  EXPECT_FALSE(f.SwipeData.Text().empty());
  reader_->FailRead();
  EXPECT_EQ(host_.MessageBoxTexts(), (Entries{"Error Reading Card"}));
  EXPECT_EQ(f.SwipeData.Text(), "");
}

TEST_F(SwipeFormTest, FlashFetchEmptiesTheReaderAndStopsAtItsCap) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "MagtekFlash", "1");
  auto& f = Open();
  EXPECT_TRUE(f.cmdSwipe.Visible());
  EXPECT_EQ(f.SwipeData.Width(), 5055);

  // Empty memory.
  reader_->SetFlashMode(true);
  f.cmdSwipe.Click();
  EXPECT_EQ(host_.MessageBoxTexts(), (Entries{"The swiper has no card data in it."}));
  host_.ClearShown();

  // Three reads: all delivered, the last one stays in the window, the memory ends empty.
  for (const char* pan : {"4111111111111111", "5500000000000004", "6011000000000004"}) {
    reader_->Swipe(dev::PlainCardRead(pan, "2512", "DOE/JANE"));
  }
  const auto start = clock_.Now();
  f.cmdSwipe.Click();
  EXPECT_EQ(reader_->FlashCount(), 0u);
  EXPECT_NE(f.SwipeData.Text().find(";6011"), std::string::npos);
  EXPECT_TRUE(host_.Shown().empty());
  // Each pause is 750 ms on the process clock, taken in no real time.
  EXPECT_EQ(clock_.Now() - start, std::chrono::milliseconds(750) * 4);

  // A reader that never empties: stopped at the cap, with a notice.
  reader_->SetStuck(true);
  reader_->Swipe(dev::PlainCardRead(kPan, "2512", "DOE/JANE"));
  reader_->Swipe(dev::PlainCardRead(kPan, "2512", "DOE/JANE"));
  const std::size_t sent_before = reader_->Commands().size();
  f.cmdSwipe.Click();
  ASSERT_EQ(host_.MessageBoxTexts().size(), 1u);
  EXPECT_NE(host_.MessageBoxTexts()[0].find("the fetch was stopped"), std::string::npos);
  int fetches = 0;
  for (std::size_t i = sent_before; i < reader_->Commands().size(); ++i) {
    fetches += reader_->Commands()[i] == "17";
  }
  EXPECT_EQ(fetches, SwipeForm::kMaxFlashReads);
  EXPECT_EQ(reader_->FlashCount(), 2u);
}

// The window as a person sees it, with each way of applying the payment and with the flash
// reader's narrower track box and its button: no shown control sits on another.
TEST_F(SwipeFormTest, NoShownControlSitsOnAnother) {
  for (const bool flash : {false, true}) {
    a_GlobalFunctions::SaveCompanySetting(kCompany, "MagtekFlash", flash ? "1" : "0");
    auto& f = Open();
    for (int method : {SwipeForm::kApplySpecificInvoice, SwipeForm::kApplyOpenInvoices,
                       SwipeForm::kApplyNewSalesReceipt, SwipeForm::kApplyExistingReceipt}) {
      f.ApplyMethod[method].SetValue(true);
      EXPECT_EQ(ui::OverlappingControls(f.Snapshot()), Entries{})
          << "flash " << flash << ", apply method " << method;
    }
    f.Unload();
  }
}

TEST_F(SwipeFormTest, TabbingIntoAmountSelectsItsText) {
  auto& f = Open();
  f.Amount.SetText("125.5");
  f.Amount.SetSelStart(2);
  f.Amount.SetFocus();
  EXPECT_EQ(f.Amount.SelStart(), 0);
  EXPECT_EQ(f.Amount.SelLength(), 5);
}

TEST_F(SwipeFormTest, ListsCompleteTypedText) {
  auto& f = Open();
  f.CustomerList.TypeKey('b');
  EXPECT_EQ(f.CustomerList.Text(), "Blue Sky Bakery");
  EXPECT_EQ(f.CustomerList.SelStart(), 1);
  f.CustomerList.TypeKey('x');  // continues no entry: dropped
  EXPECT_EQ(f.CustomerList.Text(), "Blue Sky Bakery");
  f.PaymentMethods.TypeKey('V');
  EXPECT_EQ(f.PaymentMethods.Text(), "Visa");
}

TEST_F(SwipeFormTest, NoTrackTextReachesAFile) {
  kj::ScopedTraceSwitch trace(true);
  a_GlobalFunctions::SaveCompanyFlag(kCompany, "LogErrors", true);
  const auto log_dir = MakeDefaultLogFolder();
  EnableDumps();
  auto& f = Open();
  const dev::CardRead plain = dev::PlainCardRead(kPan, "2512", "DOE/JANE");
  reader_->Swipe(plain);
  ASSERT_NE(f.SwipeData.Text().find(kPan), std::string::npos);
  // A snapshot (what a front end or a dump shows) keeps the record masked.
  for (const auto& c : f.Snapshot().controls) {
    for (const auto& [name, value] : c.properties.items) {
      EXPECT_EQ(value.find(kPan), std::string::npos) << c.name << "." << name;
    }
  }
  f.ApplyMethod[SwipeForm::kApplySpecificInvoice].Click();
  f.CustomerList.TypeKey('a');
  reader_->FailRead();
  f.Unload();
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string bytes = kj::testing::ReadFileBytes(entry.path());
    EXPECT_EQ(bytes.find(kPan), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(plain.tracks[1]), std::string::npos) << entry.path();
  }
  EXPECT_GT(files, 0);
}

}  // namespace
