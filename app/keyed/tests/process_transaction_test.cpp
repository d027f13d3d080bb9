// The keyed payment window against the demo company in memory (sim/tessaro), driven as the menu
// dispatcher opens it and as a person clicks and types.
#include "app/keyed/process_transaction_form.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "app/payments/customer_record.h"
#include "app/shell/settings.h"
#include "app/testing/accounting_fixture.h"
#include "app/testing/gateway_host.h"
#include "platform/ui/layout.h"

namespace {

namespace ui = platform::ui;
using kj::testing::AccountingFixture;
using Entries = std::vector<std::string>;

class ProcessTransactionTest : public AccountingFixture {
 protected:
  // The window of a build with this brand and gateway kind, opened for the demo company as the
  // menu dispatcher opens it (the company box is touched first, which loads the window).
  ProcessTransaction& Open(const std::string& brand = "Plenar",
                           kj::GatewayKind kind = kj::GatewayKind::kQvz) {
    auto& f = runtime_.Get<ProcessTransaction>();
    f.build = {brand, kind};
    kj::keyed::OpenProcessTransaction(runtime_, kCompany);
    host_.ClearShown();
    company_->ClearJournal();
    return f;
  }
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    for (const auto& j : company_->journal()) out.push_back(j.request);
    return out;
  }
  static std::string Lines(const std::vector<const char*>& messages) {
    std::string out;
    for (const char* m : messages) out += std::string(m) + "\r\n";
    return out;
  }
};

TEST_F(ProcessTransactionTest, OpeningFillsTheListsOfTheCompany) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultARAccount", "Accounts Receivable");
  a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultAssetAccount", "Closed Account");
  auto& f = Open();
  EXPECT_EQ(f.Caption(), "Plenar KJ - Process Payment");
  EXPECT_TRUE(f.TelmLogo.Visible());
  EXPECT_FALSE(f.KestrunOrvalisLogo.Visible());
  // Active customers only, sorted, after the empty entry.
  EXPECT_EQ(f.CustomerList.Entries(),
            (Entries{"", "Acme Tools", "Blue Sky Bakery", "Corner Cafe"}));
  // "Cash" is left out, "check" (other letter case) is listed; sorted without case.
  EXPECT_EQ(f.PaymentMethods.Entries(), (Entries{"", "check", "E-Check", "MasterCard", "Visa"}));
  // The one active A/R account: nothing to choose, list and caption hidden, default set.
  EXPECT_EQ(f.ARList.Entries(), (Entries{"", "Accounts Receivable"}));
  EXPECT_EQ(f.ARList.Text(), "Accounts Receivable");
  EXPECT_FALSE(f.ARList.Visible());
  EXPECT_FALSE(f.ARLabel.Visible());
  // Bank, other current asset and other asset accounts, as returned; a default that names no
  // listed account still becomes the text.
  EXPECT_EQ(f.AccountList.ListCount(), 5);
  EXPECT_EQ(f.AccountList.List(0), "");
  EXPECT_EQ(f.AccountList.Text(), "Closed Account");
  EXPECT_TRUE(f.AccountList.Visible());
  // QVZ: the SEC list starts empty; the card frame is shown, the options are the design's.
  EXPECT_EQ(f.SecCode.Entries(), (Entries{"", "CCD", "CTX", "POP", "PPD", "TEL", "WEB"}));
  EXPECT_EQ(f.SecCode.Text(), "");
  EXPECT_EQ(f.SECDesc.Text(), "");
  EXPECT_EQ(f.ChosenApplyMethod(), ProcessTransaction::kApplyOpenInvoices);
  EXPECT_TRUE(f.CCFrame.Visible());
  EXPECT_FALSE(f.ACHFrame.Visible());
  EXPECT_FALSE(f.CreateNewCustomer.Visible());
  EXPECT_NE(f.AddToVault.Caption().find("as a VELT ID"), std::string::npos);
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(ProcessTransactionTest, OpeningAgainRunsOnTheSameWindow) {
  auto& f = Open();
  f.CustomerList.ChooseText("Acme Tools");
  ASSERT_EQ(f.VaultID.Text(), "777001");
  kj::keyed::OpenProcessTransaction(runtime_, kCompany);
  EXPECT_EQ(&f, &runtime_.Get<ProcessTransaction>());
  EXPECT_EQ(f.CustomerList.Text(), "");
  EXPECT_EQ(f.VaultID.Text(), "");
  EXPECT_EQ(f.Billing_City.Text(), "");
  EXPECT_FALSE(f.UseVault.Checked());
  EXPECT_FALSE(f.AddToVault.Checked());
  EXPECT_EQ(f.CustomerList.ListCount(), 4);  // the lists of the load step stay
}

TEST_F(ProcessTransactionTest, BuildVariants) {
  {
    auto& f = Open("Cindral", kj::GatewayKind::kCd);
    EXPECT_TRUE(f.CindralLogo.Visible());
    EXPECT_EQ(f.SecCode.Entries(), (Entries{"CCD", "PPD", "TEL", "WEB"}));
    EXPECT_EQ(f.SecCode.Text(), "TEL");
    EXPECT_EQ(f.SECDesc.Text(), "Telephone Authorized Entry");
    EXPECT_NE(f.AddToVault.Caption().find("as a Vault ID"), std::string::npos);
    f.Unload();
  }
  auto& f = Open("Ostrel", kj::GatewayKind::kOl);
  EXPECT_TRUE(f.KestrunOrvalisLogo.Visible());
  EXPECT_FALSE(f.TelmLogo.Visible());
  EXPECT_EQ(f.AddToVault.Caption().rfind("Click this checkbox to update the Customer Vault", 0), 0u);
  f.PaymentType[ProcessTransaction::kPayAch].Click();
  f.SecCode.ChooseText("POP");
  EXPECT_EQ(f.SECDesc.Text(), "Point Of Purchase Entry ");
}

TEST_F(ProcessTransactionTest, ChoosingACustomerFillsItsDataAndStoredRecord) {
  auto& f = Open();  // QVZ: Acme Tools' VELTID holds "777001:1111"
  f.CustomerList.ChooseText("Acme Tools");
  EXPECT_EQ(f.Billing_Address1.Text(), "12 Main St");  // the stored card's address
  EXPECT_EQ(f.Billing_Address2.Text(), "");
  EXPECT_EQ(f.Billing_City.Text(), "Springfield");
  EXPECT_EQ(f.Billing_Country.Text(), "US");  // "USA"
  EXPECT_EQ(f.Billing_Company.Text(), "Acme Tools Inc");
  EXPECT_EQ(f.Shipping_Company.Text(), "Acme Tools Inc");
  EXPECT_EQ(f.Billing_FirstName.Text(), "Jane");
  EXPECT_EQ(f.Shipping_Address1.Text(), "40 Dock Rd");  // line 1 is the company
  EXPECT_EQ(f.Shipping_Zip.Text(), "62702");
  EXPECT_EQ(f.Billing_Phone.Text(), "555-0100");
  EXPECT_EQ(f.Billing_EMail.Text(), "jane@acme.example");
  EXPECT_EQ(f.ExpDate.Text(), "1229");
  EXPECT_EQ(f.PaymentMethods.Text(), "Visa");
  // Balance of the two open invoices: 2 x 50.00 + 2 x 25.50.
  EXPECT_EQ(f.Amount.Text(), "151");
  EXPECT_EQ(f.TotalDue.Text(), "$151.00");
  // The stored record is offered and chosen; entry of new payment data is hidden.
  EXPECT_EQ(f.VaultID.Text(), "777001");
  EXPECT_TRUE(f.UseVault.Visible());
  EXPECT_TRUE(f.UseVault.Checked());
  EXPECT_FALSE(f.AddToVault.Checked());
  EXPECT_EQ(f.UseVault.Caption(), kj::customer::UseVaultCaption("1111"));
  for (ui::Control* c : std::initializer_list<ui::Control*>{
           &f.CCFrame, &f.ACHFrame, &f.PaymentType[0], &f.PaymentType[1], &f.AddToVault,
           &f.PaymentMethods, &f.PMLabel, &f.Req[1]}) {
    EXPECT_FALSE(c->Visible()) << c->Name();
  }
  // With the stored record in use, a payment type chosen from code shows neither frame.
  f.PaymentType[ProcessTransaction::kPayAch].SetValue(true);
  EXPECT_FALSE(f.ACHFrame.Visible());
  EXPECT_FALSE(f.CCFrame.Visible());
  // Unticking brings the entry of new payment data back, in the chosen type's frame.
  f.UseVault.SetValue(ui::vbUnchecked);
  EXPECT_TRUE(f.ACHFrame.Visible());
  EXPECT_TRUE(f.PaymentMethods.Visible());
  EXPECT_TRUE(f.AddToVault.Visible());
  f.PaymentType[ProcessTransaction::kPayCard].SetValue(true);
  f.UseVault.SetValue(ui::vbChecked);
  // ClearForm keeps the customer, the method and the stored-record choice, empties the id.
  f.ClearForm();
  EXPECT_EQ(f.CustomerList.Text(), "Acme Tools");
  EXPECT_EQ(f.PaymentMethods.Text(), "Visa");
  EXPECT_TRUE(f.UseVault.Checked());
  EXPECT_EQ(f.VaultID.Text(), "");
  EXPECT_EQ(f.Billing_City.Text(), "");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(ProcessTransactionTest, CustomerWithoutStoredRecordUnderOtherKinds) {
  auto& f =
      Open("Cindral", kj::GatewayKind::kCd);  // only "VaultID" counts: Acme's VELTID is not read
  f.CustomerList.ChooseText("Acme Tools");
  EXPECT_EQ(f.VaultID.Text(), "");
  EXPECT_FALSE(f.UseVault.Visible());
  EXPECT_FALSE(f.UseVault.Checked());
  EXPECT_TRUE(f.AddToVault.Checked());
  EXPECT_TRUE(f.CCFrame.Visible());

  // PO box street line, "United States", an e-check method switches to the ACH frame.
  f.CustomerList.ChooseText("Blue Sky Bakery");
  EXPECT_EQ(f.Billing_Address1.Text(), "PO Box 12");
  EXPECT_EQ(f.Billing_Country.Text(), "US");
  EXPECT_EQ(f.ChosenPaymentType(), ProcessTransaction::kPayAch);
  EXPECT_TRUE(f.ACHFrame.Visible());
  EXPECT_FALSE(f.CCFrame.Visible());
  EXPECT_EQ(f.CCNumber.Text(), "");

  // A first name without a billing address fills no name field.
  f.CustomerList.ChooseText("Corner Cafe");
  EXPECT_EQ(f.Billing_FirstName.Text(), "");
  EXPECT_EQ(f.Billing_Address1.Text(), "");
}

TEST_F(ProcessTransactionTest, ApplyMethodsShowAndFillTheirLists) {
  auto& f = Open();
  f.CustomerList.ChooseText("Acme Tools");
  f.ApplyMethod[ProcessTransaction::kApplySpecificInvoice].Click();
  EXPECT_TRUE(f.OpenInvoices.Visible());
  EXPECT_TRUE(f.InvReq.Visible());
  EXPECT_FALSE(f.ItemList.Visible());
  EXPECT_EQ(f.OpenInvoices.Entries(), (Entries{"", "1001", "1002"}));
  f.OpenInvoices.ChooseText("1002");
  EXPECT_EQ(f.Amount.Text(), "51");
  EXPECT_EQ(f.TotalDue.Text(), "$51.00");
  EXPECT_EQ(f.OrderDescription.Text(), "Payment for Invoice #1002");
  // The empty entry reads nothing and leaves the description.
  company_->ClearJournal();
  f.OpenInvoices.ChooseText("");
  EXPECT_TRUE(company_->journal().empty());
  EXPECT_EQ(f.OrderDescription.Text(), "Payment for Invoice #1002");

  // A new sales receipt: items of the four kinds, each kind newest first; no balance shown.
  f.ApplyMethod[ProcessTransaction::kApplyNewSalesReceipt].Click();
  EXPECT_TRUE(f.ItemList.Visible());
  EXPECT_FALSE(f.OpenInvoices.Visible());
  EXPECT_FALSE(f.TotalDue.Visible());
  EXPECT_FALSE(f.ARList.Visible());
  EXPECT_TRUE(f.CreateNewCustomer.Visible());
  EXPECT_EQ(f.ItemList.Entries(), (Entries{"", "Installation", "Consulting", "Cable Kit",
                                           "Shipping", "C Notes", "Check Scanner"}));
  EXPECT_EQ(f.Amount.Text(), "");
  EXPECT_EQ(f.TotalDue.Text(), "");

  // Creating a customer swaps the customer list for the name box.
  f.CreateNewCustomer.Click();
  EXPECT_TRUE(f.NewCustName.Visible());
  EXPECT_FALSE(f.CustomerList.Visible());
  EXPECT_FALSE(f.UpdateCustRecord.Visible());
  f.NewCustName.SetText("Fresh Start LLC");
  // Any other apply method unticks it, empties the name and brings the list back.
  f.ApplyMethod[ProcessTransaction::kApplyExistingReceipt].Click();
  EXPECT_FALSE(f.CreateNewCustomer.Visible());
  EXPECT_FALSE(f.CreateNewCustomer.Checked());
  EXPECT_EQ(f.NewCustName.Text(), "");
  EXPECT_TRUE(f.CustomerList.Visible());
  EXPECT_TRUE(f.SalesReceipts.Visible());

  f.CustomerList.ChooseText("Corner Cafe");
  EXPECT_EQ(f.SalesReceipts.Entries(), (Entries{"", "R1"}));
  f.SalesReceipts.ChooseText("R1");
  EXPECT_EQ(f.Amount.Text(), "12.5");
  EXPECT_EQ(f.OrderDescription.Text(), "Payment for SalesRecipt #R1");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(ProcessTransactionTest, PaymentMethodAndTypedEntries) {
  auto& f = Open();
  f.PaymentMethods.ChooseText("E-Check");
  EXPECT_TRUE(f.ACHFrame.Visible());
  EXPECT_FALSE(f.CCFrame.Visible());
  f.PaymentMethods.ChooseText("check");  // case counts: a card method
  EXPECT_TRUE(f.CCFrame.Visible());
  EXPECT_FALSE(f.ACHFrame.Visible());

  f.CCNumber.TypeText("4111 1111 1111 1111");
  EXPECT_EQ(f.CCNumber.Text(), "4111111111111111");
  EXPECT_EQ(f.CCNumber.SelStart(), 16);
  f.CCNumber.SetText("");
  f.CCNumber.Paste("4111 1111");
  EXPECT_EQ(f.CCNumber.Text(), "41111111");
  f.ExpDate.TypeText("12/29");
  EXPECT_EQ(f.ExpDate.Text(), "1229");
  f.ExpDate.SetText("");
  f.ExpDate.TypeText("07-26");
  EXPECT_EQ(f.ExpDate.Text(), "0726");

  // The type-ahead chooses a customer as a click does: its data are read at once.
  f.CustomerList.TypeText("bl");
  EXPECT_EQ(f.CustomerList.Text(), "Blue Sky Bakery");
  EXPECT_EQ(f.CustomerList.SelStart(), 2);
  EXPECT_EQ(f.Billing_City.Text(), "Madison");
}

TEST_F(ProcessTransactionTest, ValidateClickAnswersEveryProblemInOrder) {
  auto& f = Open();
  // Empty form, card payment, apply method 1.
  EXPECT_EQ(f.ValidateClick(),
            Lines({"You must select a customer.  ", "You must select a payment method.  ",
                   "Amount must be numeric.  ", "Credit Card Number is required.",
                   "Expiration Date is required."}));

  // Valid entries: empty answer, and the amount is rewritten in the regional form.
  f.CustomerList.SetText("Corner Cafe");
  f.PaymentMethods.SetText("Visa");
  f.Amount.SetText("1234.5");
  f.CCNumber.SetText("4111111111111111");
  f.ExpDate.SetText("1299");
  EXPECT_EQ(f.ValidateClick(), "");
  EXPECT_EQ(f.Amount.Text(), "1,234.50");

  constexpr int kOpen = ProcessTransaction::kApplyOpenInvoices;
  constexpr int kInvoice = ProcessTransaction::kApplySpecificInvoice;
  struct Case {
    const char* what;
    int apply;  // chosen first: choosing an apply method clears the entries
    std::function<void(ProcessTransaction&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"amount 0", kOpen, [](auto& t) { t.Amount.SetText("0"); }, Lines({"Amount must be greater than 0.  "})},
      {"negative", kOpen, [](auto& t) { t.Amount.SetText("-5"); }, Lines({"Amount must be greater than 0.  "})},
      {"expiry 1399", kOpen, [](auto& t) { t.ExpDate.SetText("1399"); },
       Lines({"Expiration Date appears to be invalid."})},
      {"expiry 099", kOpen, [](auto& t) { t.ExpDate.SetText("099"); },
       Lines({"Expiration Date appears to be invalid."})},
      {"expiry A199", kOpen, [](auto& t) { t.ExpDate.SetText("A199"); },
       Lines({"Expiration Date appears to be invalid."})},
      {"expiry 0099", kOpen, [](auto& t) { t.ExpDate.SetText("0099"); }, ""},
      {"e-mail", kOpen, [](auto& t) { t.Billing_EMail.SetText("jane.example"); },
       Lines({"The e-mail address does not appear to be valid."})},
      {"phone", kOpen, [](auto& t) { t.Billing_Phone.SetText("555-0100"); },
       Lines({"The phone number does not appear to be valid."})},
      {"stored record", kOpen, [](auto& t) {
         t.UseVault.SetValue(ui::vbChecked);
         t.CCNumber.SetText("");
         t.ExpDate.SetText("");
       }, ""},
      {"ach", kOpen, [](auto& t) {
         t.PaymentType[ProcessTransaction::kPayAch].SetValue(true);
         t.AcctHolderType.SetText("");
         t.AccountType.SetText("");
         t.SecCode.SetText("");
       }, Lines({"Name On Account is required.", "Account Number is required.",
                 "Routing Number is required.", "Account Holder Type is required.",
                 "Account Type is required.", "SEC Code is required."})},
      {"invoice over due", kInvoice, [](auto& t) {
         t.OpenInvoices.SetText("1001");
         t.TotalDue.SetText("$1,000.00");
         t.Amount.SetText("1000.01");
       }, Lines({"You have chosen to apply this payment to a specific invoice.  You cannot pay "
                 "more than is due on that invoice.  "})},
      {"invoice equal due", kInvoice, [](auto& t) {
         t.OpenInvoices.SetText("1001");
         t.TotalDue.SetText("$1,000.00");
         t.Amount.SetText("1,000.00");
       }, ""},
      {"credit balance", kInvoice, [](auto& t) {
         t.OpenInvoices.SetText("1001");
         t.TotalDue.SetText("($25.00)");
         t.Amount.SetText("5");
       }, Lines({"You have chosen to apply this payment to a specific invoice.  You cannot pay "
                 "more than is due on that invoice.  "})},
      {"invoice non-numeric", kInvoice, [](auto& t) {
         t.TotalDue.SetText("$10.00");
         t.Amount.SetText("ten");
       }, Lines({"You have chosen to apply this payment to a specific invoice.  You must select "
                 "an invoice.  ", "Amount must be numeric.  "})},
      // Plain decimals of at most two places: never scaled by an exponent or rounded.
      {"exponent", kOpen, [](auto& t) { t.Amount.SetText("1e2"); }, Lines({"Amount must be numeric.  "})},
      // A comma only groups thousands: "12,34" is neither 12.34 nor 1,234.
      {"comma as decimal point", kOpen, [](auto& t) { t.Amount.SetText("12,34"); },
       Lines({"Amount must be numeric.  "})},
      {"comma among ones", kOpen, [](auto& t) { t.Amount.SetText("1,2,3"); },
       Lines({"Amount must be numeric.  "})},
      {"three decimals", kOpen, [](auto& t) { t.Amount.SetText("10.005"); },
       Lines({"Amount can have at most two decimal places.  "})},
      // Control characters would make the request invalid XML; lengths are the gateway's.
      {"line break", kOpen, [](auto& t) { t.Billing_City.SetText("Spring\nfield"); },
       Lines({"Billing City contains a control character, which cannot be sent."})},
      {"NUL", kOpen, [](auto& t) { t.OrderDescription.SetText(std::string("a\0b", 3)); },
       Lines({"Description contains a control character, which cannot be sent."})},
      {"tab in the card number", kOpen, [](auto& t) { t.CCNumber.SetText("4111\t1111"); },
       Lines({"Credit Card Number contains a control character, which cannot be sent."})},
      {"10 MB description", kOpen, [](auto& t) { t.OrderDescription.SetText(std::string(10 << 20, 'x')); },
       Lines({"Description can be at most 255 characters long."})},
      {"255 characters", kOpen, [](auto& t) { t.OrderDescription.SetText(std::string(255, 'x')); }, ""},
      {"long name", kOpen, [](auto& t) { t.Shipping_FirstName.SetText(std::string(51, 'A')); },
       Lines({"Shipping First Name can be at most 50 characters long."})},
      // Recorded in the company file too, which takes less than the gateway.
      {"long states", kOpen, [](auto& t) {
         t.Billing_State.SetText(std::string(22, 'S'));
         t.Shipping_State.SetText(std::string(41, 'S'));
       }, Lines({"Billing State can be at most 21 characters long.",
                 "Shipping State can be at most 21 characters long."})},
      {"long company", kOpen, [](auto& t) { t.Billing_Company.SetText(std::string(42, 'C')); },
       Lines({"Billing Company can be at most 41 characters long."})},
      {"accents count as one", kOpen, [](auto& t) {
         std::string name;
         for (int i = 0; i < 50; ++i) name += "\xC3\xA9";
         t.Shipping_FirstName.SetText(name);
       }, ""},
      {"new receipt", ProcessTransaction::kApplyNewSalesReceipt, [](auto&) {}, Lines({"When creating a new sales receipt, you must select an item.  "})},
      {"existing receipt", ProcessTransaction::kApplyExistingReceipt, [](auto&) {}, Lines({"You have chosen to apply this to an existing sales receipt.  You must select a "
                 "sales receipt.  "})},
  };
  for (const Case& c : cases) {
    // Baseline of valid card entries, one change per case.
    f.ApplyMethod[c.apply].SetValue(true);
    f.UseVault.SetValue(ui::vbUnchecked);
    f.PaymentType[ProcessTransaction::kPayCard].SetValue(true);
    f.CustomerList.SetText("Corner Cafe");
    f.PaymentMethods.SetText("Visa");
    f.Amount.SetText("12.5");
    f.CCNumber.SetText("4111111111111111");
    f.ExpDate.SetText("1299");
    f.Billing_EMail.SetText("");
    f.Billing_Phone.SetText("");
    f.OpenInvoices.SetText("");
    f.TotalDue.SetText("");
    for (ui::TextBox* box : {&f.OrderDescription, &f.Billing_City, &f.Billing_FirstName,
                             &f.Shipping_FirstName, &f.Billing_State, &f.Shipping_State,
                             &f.Billing_Company}) {
      box->SetText("");
    }
    c.change(f);
    EXPECT_EQ(f.ValidateClick(), c.expected) << c.what;
  }
  EXPECT_TRUE(host_.Shown().empty());
}

// Typing stops at the gateway field's length.
TEST_F(ProcessTransactionTest, EntriesTakeTheGatewayFieldsLengths) {
  auto& f = Open();
  EXPECT_EQ(f.CCNumber.MaxLength(), 19);
  EXPECT_EQ(f.CVV.MaxLength(), 4);
  EXPECT_EQ(f.RoutingNumber.MaxLength(), 9);
  EXPECT_EQ(f.OrderDescription.MaxLength(), 255);
  EXPECT_EQ(f.Billing_Country.MaxLength(), 2);
  // Both address frames come from the payment windows' one frame layout.
  EXPECT_EQ(f.Shipping_Country.MaxLength(), 2);
  EXPECT_EQ(f.Shipping_Country.ToolTipText(), "2 Character Country Code");
  EXPECT_EQ(f.Shipping_Address2.Container(), &f.ShippingFrame);
  EXPECT_EQ(f.Shipping_Address2.Left(), 1200);
  EXPECT_EQ(f.Shipping_Address2.Top(), 1080);
  EXPECT_EQ(f.Billing_City.Left(), 4440);
  EXPECT_EQ(f.ShippingFrame.Top(), 4800);
  EXPECT_EQ(f.NewCustName.MaxLength(), 0);  // the application's own rule cuts it
}

// Each of the 18 address boxes has its caption in its frame, on its left, on its row, not
// reaching into it or its neighbour; every box stays inside its frame.
// The window as a person sees it, for each way of applying the payment and each payment type:
// the header's note and customer-record boxes have places of their own (a box of no size is
// drawn where it stands, on top of whatever is there) and nothing sits on them.
TEST_F(ProcessTransactionTest, TheHeaderBoxesHaveTheirOwnPlaces) {
  auto& f = Open();
  for (int type : {0, 1}) {
    f.PaymentType[type].SetValue(true);
    for (int method : {ProcessTransaction::kApplySpecificInvoice,
                       ProcessTransaction::kApplyOpenInvoices,
                       ProcessTransaction::kApplyNewSalesReceipt,
                       ProcessTransaction::kApplyExistingReceipt}) {
      f.ApplyMethod[method].SetValue(true);
      SCOPED_TRACE("payment type " + std::to_string(type) + ", apply method " +
                   std::to_string(method));
      for (const std::string& pair : ui::OverlappingControls(f.Snapshot())) {
        for (const char* name : {"RequiredNote", "CreateNewCustomer", "UpdateCustRecord",
                                 "UpdateBillingInfo", "PaymentMethods"}) {
          EXPECT_EQ(pair.find(name), std::string::npos) << pair;
        }
      }
      // The new-customer box is shown only where the build offers it; it has its place all
      // the same.
      for (const ui::Control* c : std::initializer_list<const ui::Control*>{
               &f.RequiredNote, &f.CreateNewCustomer, &f.UpdateCustRecord,
               &f.UpdateBillingInfo}) {
        if (c != &f.CreateNewCustomer) {
          EXPECT_TRUE(c->Visible()) << c->Name();
        }
        EXPECT_GT(c->Width(), 0) << c->Name();
        EXPECT_GT(c->Height(), 0) << c->Name();
      }
    }
  }
}

TEST_F(ProcessTransactionTest, EveryAddressBoxHasItsCaptionBesideIt) {
  auto& f = Open();
  const std::string captions[] = {"First Name", "Last Name", "Company", "Address 1", "Address 2",
                                  "City",       "State",     "Zip",     "Country"};
  struct Frame {
    ui::Frame& frame;
    const ui::ControlArray<ui::Label>& labels;
    std::vector<ui::TextBox*> boxes;
  } frames[] = {
      {f.BillingFrame, f.BillingLabel,
       {&f.Billing_FirstName, &f.Billing_LastName, &f.Billing_Company, &f.Billing_Address1,
        &f.Billing_Address2, &f.Billing_City, &f.Billing_State, &f.Billing_Zip,
        &f.Billing_Country}},
      {f.ShippingFrame, f.ShippingLabel,
       {&f.Shipping_FirstName, &f.Shipping_LastName, &f.Shipping_Company, &f.Shipping_Address1,
        &f.Shipping_Address2, &f.Shipping_City, &f.Shipping_State, &f.Shipping_Zip,
        &f.Shipping_Country}},
  };
  for (const Frame& fr : frames) {
    for (int i = 0; i < 9; ++i) {
      const ui::Label& label = fr.labels[i];
      const ui::TextBox& box = *fr.boxes[i];
      SCOPED_TRACE(box.Name());
      EXPECT_EQ(label.Caption(), captions[i]);
      EXPECT_EQ(label.Container(), &fr.frame);
      EXPECT_TRUE(label.Visible());
      EXPECT_LE(label.Left() + label.Width(), box.Left());
      EXPECT_GE(label.Left(), box.Left() - 1200);  // next to it, not across the frame
      EXPECT_LT(label.Top(), box.Top() + box.Height());
      EXPECT_GT(label.Top() + label.Height(), box.Top());
      EXPECT_LE(box.Left() + box.Width(), fr.frame.Width());
      EXPECT_LE(box.Top() + box.Height(), fr.frame.Height());
      if (i % 2 == 1) {  // the right column's caption starts after the left box ends
        EXPECT_GE(label.Left(), fr.boxes[i - 1]->Left() + fr.boxes[i - 1]->Width());
      }
    }
  }
}

TEST_F(ProcessTransactionTest, NewCustomerNameChecks) {
  auto& f = Open();
  f.ApplyMethod[ProcessTransaction::kApplyNewSalesReceipt].SetValue(true);
  f.CreateNewCustomer.SetValue(ui::vbChecked);
  f.ItemList.SetText("Consulting");
  f.PaymentMethods.SetText("Visa");
  f.Amount.SetText("10");
  f.CCNumber.SetText("4111111111111111");
  f.ExpDate.SetText("1229");
  EXPECT_EQ(f.ValidateClick(), Lines({"You must enter a customer name.  "}));
  company_->ClearJournal();
  f.NewCustName.SetText("Acme Tools");
  EXPECT_EQ(f.ValidateClick(), Lines({"The customer name you entered is already in use.  "}));
  EXPECT_EQ(Requests(), (std::vector<std::string>{"CustomerQuery"}));
  f.NewCustName.SetText("Brand New Co");
  EXPECT_EQ(f.ValidateClick(), "");

  // A failing existence look-up is reported once and reads as "no match": the name check
  // passes and the submit step goes on (the application refuses a taken name when the customer is added).
  // The gateway is a closed local port here: the send fails at once and is reported.
  {
    kj::testing::ScopedGatewayHost closed("127.0.0.1:1", "");
    company_->RaiseNext(1, "lost");
    f.Command2.Click();
  }
  int reports = 0;
  int send_failures = 0;
  for (const auto& text : host_.MessageBoxTexts()) {
    if (text.rfind("a_KJFunctions - Encountered error on DoesCustomerExistByKJCustName: ", 0) == 0) {
      ++reports;
    }
    if (text.rfind("ProcessCCForm - Encountered error on ProcessMe: ", 0) == 0) ++send_failures;
  }
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(send_failures, 1);
  EXPECT_FALSE(f.ValidationFailed());
}

TEST_F(ProcessTransactionTest, ProcessButtonsShowProblemsAndCancelUnloads) {
  auto& f = Open();
  f.Command1.Click();
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].title, std::optional<std::string>("Plenar KJ"));
  EXPECT_EQ(host_.Shown()[0].text.rfind("You must select a customer.  \r\n", 0), 0u);
  EXPECT_TRUE(f.IsLoaded());
  f.Cancelbutton.Click();
  EXPECT_FALSE(f.IsLoaded());
}

TEST_F(ProcessTransactionTest, AFailingCustomerQueryEndsTheLoadStep) {
  // Load: ClearForm's three builders (two sessions), then the customer query fails.
  company_->ClearJournal();
  auto& f = runtime_.Get<ProcessTransaction>();
  f.build = {"Plenar", kj::GatewayKind::kQvz};
  company_->RaiseNext(3, "gone");  // the A/R and account queries fail first, then customers
  f.Load();
  const auto texts = host_.MessageBoxTexts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].rfind("ProcessCCForm - Encountered error on BuildARDropDown: ", 0), 0u);
  EXPECT_EQ(texts[1].rfind("ProcessCCForm - Encountered error on BuildAccountDropDown: ", 0), 0u);
  EXPECT_EQ(texts[2].rfind("ProcessCCForm - Encountered error on Form_Load: ", 0), 0u);
  // The rest of the load step did not run; the customer list keeps its empty first entry.
  EXPECT_EQ(f.PaymentMethods.ListCount(), 0);
  EXPECT_EQ(f.CustomerList.Entries(), (Entries{""}));
  EXPECT_TRUE(f.IsLoaded());
}

}  // namespace

namespace {

// A second company: two A/R accounts, one deposit account, invoices "9" and "10", a customer
// whose "VaultID" field holds an id that is no number.
constexpr char kSmallCompany[] = R"(<TessaroMsgs version="6.0" country="US"><MsgsRq onError="stopOnError">
<AccountAddRq><AccountAdd><Name>AR One</Name><AccountType>1</AccountType></AccountAdd></AccountAddRq>
<AccountAddRq><AccountAdd><Name>AR Two</Name><AccountType>1</AccountType></AccountAdd></AccountAddRq>
<AccountAddRq><AccountAdd><Name>Only Bank</Name><AccountType>2</AccountType></AccountAdd></AccountAddRq>
<ItemServiceAddRq><ItemServiceAdd><Name>Work</Name><Price>10.00</Price></ItemServiceAdd></ItemServiceAddRq>
<DataExtDefAddRq><DataExtDefAdd><OwnerID>0</OwnerID><DataExtName>VaultID</DataExtName><DataExtType>7</DataExtType><AssignToObject>12</AssignToObject></DataExtDefAdd></DataExtDefAddRq>
<CustomerAddRq><CustomerAdd><Name>Zed Co</Name><BillAddress><Addr1>Zed Co</Addr1><Addr2>Attn: Office</Addr2><Addr3>PO Box 9</Addr3><Addr4>Rear</Addr4><Country>Canada</Country></BillAddress></CustomerAdd></CustomerAddRq>
<DataExtModRq><DataExtMod><OwnerID>0</OwnerID><DataExtName>VaultID</DataExtName><ListDataExtType>1</ListDataExtType><ListObjRef><FullName>Zed Co</FullName></ListObjRef><DataExtValue>abc:1234</DataExtValue></DataExtMod></DataExtModRq>
<InvoiceAddRq><InvoiceAdd><CustomerRef><FullName>Zed Co</FullName></CustomerRef><TxnDate>2026-11-01</TxnDate><RefNumber>9</RefNumber><InvoiceLineAdd><ItemRef><FullName>Work</FullName></ItemRef><Amount>10.00</Amount></InvoiceLineAdd></InvoiceAdd></InvoiceAddRq>
<InvoiceAddRq><InvoiceAdd><CustomerRef><FullName>Zed Co</FullName></CustomerRef><TxnDate>2026-11-02</TxnDate><RefNumber>10</RefNumber><InvoiceLineAdd><ItemRef><FullName>Work</FullName></ItemRef><Amount>20.00</Amount></InvoiceLineAdd></InvoiceAdd></InvoiceAddRq>
</MsgsRq></TessaroMsgs>)";

class SmallCompanyTest : public ProcessTransactionTest {
 protected:
  SmallCompanyTest() {
    sdk_.reset();  // the demo company's link goes first, so the new one stays installed
    company_ = sim::tessaro::Company::Open(":memory:");
    company_->LoadFixture(kSmallCompany);
    sdk_ = std::make_unique<platform::sdk::ScopedProcessorFactory>(company_->Factory());
  }
};

TEST_F(SmallCompanyTest, OneAccountRulesSortingAndAStoredIdThatIsNoNumber) {
  auto& f = Open("Cindral", kj::GatewayKind::kCd);
  // Two A/R accounts: the builder leaves the list as it is. One deposit account: hidden.
  EXPECT_EQ(f.ARList.Entries(), (Entries{"", "AR One", "AR Two"}));
  EXPECT_TRUE(f.ARList.Visible());
  EXPECT_EQ(f.AccountList.Entries(), (Entries{"", "Only Bank"}));
  EXPECT_FALSE(f.AccountList.Visible());
  EXPECT_FALSE(f.Label5.Visible());

  f.ApplyMethod[ProcessTransaction::kApplySpecificInvoice].Click();
  f.CustomerList.ChooseText("Zed Co");
  // Reference numbers sort as text.
  EXPECT_EQ(f.OpenInvoices.Entries(), (Entries{"", "10", "9"}));
  // The street line is the third line; a long country name gives an empty field.
  EXPECT_EQ(f.Billing_Address1.Text(), "PO Box 9");
  EXPECT_EQ(f.Billing_Address2.Text(), "Rear");
  EXPECT_EQ(f.Billing_Country.Text(), "");
  // An id that is no number is shown but not offered.
  EXPECT_EQ(f.VaultID.Text(), "abc");
  EXPECT_FALSE(f.UseVault.Visible());
  EXPECT_FALSE(f.UseVault.Checked());
  EXPECT_TRUE(f.AddToVault.Checked());
  EXPECT_EQ(f.UseVault.Caption(), kj::customer::kUseVaultCaption);
}

// A company with no A/R account: the A/R list holds its empty entry only and is hidden with its
// caption, as in the other payment windows.
constexpr char kNoArCompany[] = R"(<TessaroMsgs version="6.0" country="US"><MsgsRq onError="stopOnError">
<AccountAddRq><AccountAdd><Name>Only Bank</Name><AccountType>2</AccountType></AccountAdd></AccountAddRq>
</MsgsRq></TessaroMsgs>)";

class NoArCompanyTest : public ProcessTransactionTest {
 protected:
  NoArCompanyTest() {
    sdk_.reset();
    company_ = sim::tessaro::Company::Open(":memory:");
    company_->LoadFixture(kNoArCompany);
    sdk_ = std::make_unique<platform::sdk::ScopedProcessorFactory>(company_->Factory());
  }
};

TEST_F(NoArCompanyTest, WithoutAnARAccountTheListIsHidden) {
  auto& f = Open();
  EXPECT_EQ(f.ARList.Entries(), (Entries{""}));
  EXPECT_FALSE(f.ARList.Visible());
  EXPECT_FALSE(f.ARLabel.Visible());
}

TEST_F(SmallCompanyTest, AFailingCustomerReadIsReportedAndLeavesTheFormCleared) {
  auto& f = Open();
  f.OrderDescription.SetText("typed before");
  // ClearForm's two account lists come first, then the customer query fails.
  company_->ClearJournal();
  f.PopulateCustomerData("Zed Co");
  ASSERT_EQ(company_->journal().size(), 3u);
  company_->RaiseNext(3, "gone");
  f.OrderDescription.SetText("typed before");
  f.PopulateCustomerData("Zed Co");
  const auto texts = host_.MessageBoxTexts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[2].rfind("ProcessCCForm - Encountered error on PopulateCustomerData: ", 0), 0u);
  EXPECT_EQ(f.OrderDescription.Text(), "");
  EXPECT_EQ(f.VaultID.Text(), "");
}

}  // namespace
