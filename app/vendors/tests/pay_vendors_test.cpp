// The vendor payment window as a person uses it, opened by the "PayVendors" menu event: against
// the simulated company (vendors, bills, the bill payment, the vendor's stored-record field) and
// the gateway simulator on loopback HTTPS (the request as received, golden texts in testdata/
// with the simulator's masking of account numbers and passwords), the side database read back
// by sqlite3.
#include "app/vendors/pay_vendors_form.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "app/listener/menu_listener.h"
#include "app/shell/settings.h"
#include "app/testing/files.h"
#include "app/testing/gateway_host.h"
#include "app/testing/ledger_lines.h"
#include "app/testing/request_fixture.h"
#include "platform/sdk/events.h"
#include "platform/ui/layout.h"
#include "platform/ui/types.h"
#include "sim/gateway/simulator.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;

using kj::testing::ScopedGatewayHost;

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KJ_VENDORS_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PayVendorsTest : public kj::testing::RequestFixture {
 protected:
  PayVendorsTest() : pointer_(sim_) {
    logs_ = MakeDefaultLogFolder();
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "demo");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "pw");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultBank", "Checking");
    // Paper Supply Co's record at the gateway (its field in the company file says 12345:6789).
    sim_.AddStoredRecord({"12345", "check", "", "", "Paper Supply Co", "021000021",
                          "000123456789", {}});
    freight_bill_ = Add(sdk::RequestKind::kBillAdd, [](sdk::Record& b) {
      b.SetRef("VendorRef", "Freight Lines").SetRef("APAccountRef", "Accounts Payable");
      b.Set("RefNumber", "F-7").Set("AmountDue", "60.00");
    });
  }

  PayVendors& OpenFromMenu() {
    listener_ = std::make_unique<KJMenuListener>(runtime_, [] {});
    sdk::EventMsgSet event;
    event.event = sdk::Event{std::nullopt, sdk::MenuEvent{"C:\\Books\\DemoCo.qbw", "PayVendors"}};
    listener_->inform(sdk::RenderEventXml(event));
    return runtime_.Get<PayVendors>();
  }

  // Picks a list entry as a person would (its Click runs).
  static void Choose(ui::ComboBox& list, const std::string& text) {
    const int index = list.FindExact(text);
    ASSERT_GE(index, 0) << text << " is not in " << list.Name();
    list.SetListIndex(index);
  }

  // The request fragment the gateway received last, as it keeps it.
  std::string LastFragment() {
    const auto requests = sim_.Requests();
    if (requests.empty()) return "<none>";
    const std::string& body = requests.back().body;
    const auto from = body.find("<objparameters>");
    const auto to = body.find("</objparameters>");
    if (from == std::string::npos || to == std::string::npos) return body;
    return body.substr(from + 15, to - from - 15);
  }

  std::optional<sdk::Record> BillPayment(const std::string& trans_id) {
    auto found = Query(sdk::RequestKind::kBillPaymentQuery,
                       [&](sdk::Record& f) { f.Add("RefNumber", "G" + trans_id); });
    if (found.empty()) return std::nullopt;
    return found.front();
  }
  std::string Sql(const std::string& sql) {
    return kj::testing::Sqlite3(logs_ / "democo_kj.db", sql).value_or("<no sqlite3>");
  }
  // The side database's rows; no file is no row.
  std::string RowCount() {
    if (!std::filesystem::exists(logs_ / "democo_kj.db")) return "0";
    return Sql("select count(*) from transactions");
  }
  static std::string TransId(const std::string& box) {
    const auto at = box.find("TRANS_ID: ");
    if (at == std::string::npos) return "";
    return box.substr(at + 10, box.find("\r\n", at) - at - 10);
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (const auto& s : host_.Shown()) out.push_back(s.text);
    return out;
  }

  sim::gateway::GatewaySimulator sim_;
  ScopedGatewayHost pointer_;
  std::filesystem::path logs_;
  std::unique_ptr<KJMenuListener> listener_;
  std::string freight_bill_;
};

// Each of the vendor's nine address boxes has its caption beside it, in the frame, and nothing
// in the frame sits on another.
TEST_F(PayVendorsTest, EveryAddressBoxHasItsCaptionAndNothingOverlaps) {
  PayVendors& f = OpenFromMenu();
  const std::string captions[] = {"First Name", "Last Name", "Company", "Address 1", "Address 2",
                                  "City",       "State",     "Zip",     "Country"};
  ui::TextBox* boxes[] = {&f.Billing_FirstName[0], &f.Billing_LastName[2], &f.Billing_Company[3],
                          &f.Billing_Address1[4],  &f.Billing_Address2[5], &f.Billing_City[6],
                          &f.Billing_State[7],     &f.Billing_Zip[8],      &f.Billing_Country[9]};
  for (int i = 0; i < 9; ++i) {
    const ui::Label& label = f.BillingLabel[i];
    const ui::TextBox& box = *boxes[i];
    SCOPED_TRACE(box.Name());
    EXPECT_EQ(label.Caption(), captions[i]);
    EXPECT_EQ(label.Container(), &f.BillingFrame[0]);
    EXPECT_TRUE(label.Visible());
    EXPECT_LE(label.Left() + label.Width(), box.Left());
    EXPECT_GE(label.Left(), box.Left() - 1200);
    EXPECT_LT(label.Top(), box.Top() + box.Height());
    EXPECT_GT(label.Top() + label.Height(), box.Top());
    EXPECT_LE(box.Left() + box.Width(), f.BillingFrame[0].Width());
  }
  for (const std::string& pair : ui::OverlappingControls(f.Snapshot())) {
    EXPECT_EQ(pair.find("BillingLabel"), std::string::npos) << pair;
    for (const ui::TextBox* box : boxes) {
      EXPECT_EQ(pair.find(box->Name() + "("), std::string::npos) << pair;
    }
  }
}

// The whole window as it opens: only the logos stand at the window's corner, and "* = Required"
// and "Update Vendor Record" have places of their own, on nothing else.
TEST_F(PayVendorsTest, NothingShownIsLeftAtTheCornerOrOnAnother) {
  PayVendors& f = OpenFromMenu();
  for (const std::string& pair : ui::OverlappingControls(f.Snapshot())) {
    EXPECT_EQ(pair.find("ReqMessage"), std::string::npos) << pair;
    EXPECT_EQ(pair.find("UpdateVendorRecord"), std::string::npos) << pair;
  }
  for (const ui::ControlSnapshot& c : f.Snapshot().controls) {
    const std::string* visible = c.Get("Visible");
    if (c.type == "Image" || c.type == "Line" || c.type == "Timer" || !c.container.empty() ||
        (visible != nullptr && *visible == "False")) {
      continue;
    }
    EXPECT_FALSE(*c.Get("Left") == "0" && *c.Get("Top") == "0") << c.Key();
  }
  EXPECT_GT(f.UpdateVendorRecord.Top(), f.ReqMessage[1].Top());
}

TEST_F(PayVendorsTest, ListsStoredRecordBoxesAndFrames) {
  PayVendors& f = OpenFromMenu();
  EXPECT_EQ(f.Caption(), "Plenar KJ - Pay Vendors");
  EXPECT_EQ(f.VendorList.Entries(),
            (std::vector<std::string>{"", "Freight Lines", "Paper Supply Co"}));
  EXPECT_EQ(f.PaymentMethods.Entries(), std::vector<std::string>{"Check"});
  EXPECT_EQ(f.SecCode[1].Entries(),
            (std::vector<std::string>{"CCD", "CTX", "POP", "PPD", "TEL", "WEB"}));

  // A vendor with a numeric stored id: the stored record is offered and used.
  Choose(f.VendorList, "Paper Supply Co");
  EXPECT_EQ(f.OpenBills.Entries(), (std::vector<std::string>{"", "112", "12"}));
  EXPECT_EQ(f.Billing_Address1[4].Text(), "PO Box 12");
  EXPECT_EQ(f.Billing_Address2[5].Text(), "Springfield");
  EXPECT_EQ(f.Amount[1].Text(), "140");
  EXPECT_EQ(f.TotalDue[0].Text(), "$140.00");
  EXPECT_TRUE(f.UseVault.Visible());
  EXPECT_TRUE(f.UseVault.Checked());
  EXPECT_NE(f.UseVault.Caption().find(" Last 4 of Account: 6789"), std::string::npos);
  EXPECT_FALSE(f.ACHFrame[1].Visible());
  EXPECT_FALSE(f.AddToVault.Visible());

  // Keyed instead: the ACH frame and the store box come back. Ticking the stored record again
  // hides the store box and unticks it, so no change of the record is asked for unseen.
  f.UseVault.SetValue(ui::vbUnchecked);
  EXPECT_TRUE(f.ACHFrame[1].Visible());
  EXPECT_TRUE(f.AddToVault.Visible());
  f.AddToVault.SetValue(ui::vbChecked);
  f.UseVault.SetValue(ui::vbChecked);
  EXPECT_FALSE(f.AddToVault.Visible());
  EXPECT_FALSE(f.AddToVault.Checked());

  // The bill "12", not "112" that the application lists first for that number.
  Choose(f.OpenBills, "12");
  EXPECT_EQ(f.Amount[1].Text(), "40");
  EXPECT_EQ(f.TotalDue[0].Text(), "$40.00");
  EXPECT_EQ(f.OrderDescription[0].Text(), "Payment for Bill with Ref: 12");

  // A vendor without a stored record or an address; the empty entry clears the window.
  Choose(f.VendorList, "Freight Lines");
  EXPECT_EQ(f.Billing_Company[3].Text(), "");
  EXPECT_FALSE(f.UseVault.Visible());
  EXPECT_TRUE(f.AddToVault.Checked());
  EXPECT_TRUE(f.ACHFrame[1].Visible());
  Choose(f.VendorList, "");
  EXPECT_TRUE(f.OpenBills.Entries().empty());
  EXPECT_EQ(f.Amount[1].Text(), "");
  EXPECT_EQ(f.SecCode[1].Text(), "TEL");
  EXPECT_TRUE(host_.Shown().empty());
}

// The phone as the company file holds it ("555-0200": seven digits) is taken as it stands; only
// a phone the person typed must be a full one.
TEST_F(PayVendorsTest, TheRecordsOwnPhoneIsAccepted) {
  PayVendors& f = OpenFromMenu();
  Choose(f.VendorList, "Paper Supply Co");
  Choose(f.OpenBills, "12");
  ASSERT_EQ(f.Billing_Phone[10].Text(), "555-0200");
  f.Command2.Click();
  ASSERT_EQ(host_.Shown().size(), 1u) << Boxes()[0];
  EXPECT_EQ(host_.Shown()[0].text.rfind("The transaction was successful.", 0), 0u)
      << host_.Shown()[0].text;
  const auto vendor = ByName(sdk::RequestKind::kVendorQuery, "Paper Supply Co");
  EXPECT_EQ(vendor->Get("Phone"), "555-0200");
}

TEST_F(PayVendorsTest, StoredRecordAchPaymentIsSentAndRecorded) {
  PayVendors& f = OpenFromMenu();
  Choose(f.VendorList, "Paper Supply Co");
  Choose(f.OpenBills, "12");
  f.Billing_Phone[10].SetText("217-555-0200");  // the record's short number would not pass
  f.UpdateVendorRecord.SetValue(ui::vbChecked);
  f.Command2.Click();

  ASSERT_EQ(host_.Shown().size(), 1u) << Boxes()[0];
  const std::string box = host_.Shown()[0].text;
  EXPECT_EQ(host_.Shown()[0].title, "Plenar Transaction Results");
  ASSERT_EQ(box.rfind("The transaction was successful.  Details are shown below.", 0), 0u) << box;
  const std::string id = TransId(box);
  EXPECT_EQ(LastFragment(), Golden("pay_ach_stored.txt"));
  const auto t = sim_.FindTransaction(id);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->type, "credit");
  EXPECT_EQ(t->check_account, "000123456789");  // the stored record's account

  const auto paid = BillPayment(id);
  ASSERT_TRUE(paid.has_value());
  EXPECT_EQ(paid->Get("Memo"), "TransID: " + id);
  EXPECT_EQ(paid->GetRef("BankAccountRef"), "Checking");
  ASSERT_EQ(paid->Items("AppliedToTxn").size(), 1u);
  EXPECT_EQ(paid->Items("AppliedToTxn")[0]->Get("RefNumber"), "12");
  EXPECT_EQ(paid->GetCents("Amount"), 4000);
  EXPECT_EQ(Sql("select refnum, reftype, transid, batchid, amount from transactions"),
            id + "|Manual-CD|" + id + "|0|40.00");
  // The vendor's record got the changed phone and kept what the window did not touch.
  const auto vendor = ByName(sdk::RequestKind::kVendorQuery, "Paper Supply Co");
  EXPECT_EQ(vendor->Get("Phone"), "217-555-0200");
  EXPECT_EQ(vendor->Get("FirstName"), "Ann");
  EXPECT_EQ(DataExt(sdk::RequestKind::kVendorQuery, "Paper Supply Co", "VELTID"), "12345:6789");

  // "Process and New": shown again, empty, with fresh lists.
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.VendorList.Text(), "");
  EXPECT_EQ(f.Amount[1].Text(), "");
  EXPECT_FALSE(f.UseVault.Checked());
  EXPECT_FALSE(f.AddToVault.Checked());
  EXPECT_TRUE(f.ACHFrame[1].Visible());
  EXPECT_EQ(f.VendorList.ListCount(), 3);
}

// Two open bills of the vendor share the number "B-32": the list shows the number twice, and
// each entry is its own bill, for the amount it owes, its own limit, the bill payment, and the
// charge ledger's line (which a reconciliation records the payment by).
TEST_F(PayVendorsTest, TwoBillsSharingANumberArePaidEachAsItself) {
  std::vector<std::string> bills;
  for (const char* amount : {"30.00", "50.00"}) {
    bills.push_back(Add(sdk::RequestKind::kBillAdd, [&](sdk::Record& b) {
      b.SetRef("VendorRef", "Paper Supply Co").SetRef("APAccountRef", "Accounts Payable");
      b.Set("RefNumber", "B-32").Set("AmountDue", amount);
    }));
  }
  struct Case {
    const char* what;
    int entry;           // which "B-32" of the list: 0 the first, 1 the second
    std::string typed;   // the amount typed over the one filled in; "" keeps it
    std::string filled;  // the amount the entry filled in
    std::string box;     // how the first box begins
    std::string paid;    // the bill the payment applied to ("" none), the gateway's credit and
                         // the bill of the ledger's line
  };
  const std::vector<Case> cases = {
      {"more than the first owes", 0, "45", "30",
       "The amount cannot be more than the bill's open amount of $30.00.", ""},
      {"the second", 1, "", "50", "The transaction was successful.",
       bills[1] + " 50.00; gateway 50.00 order B-32; ledger " + bills[1] + " Accounts Payable"},
      {"the first, in part", 0, "20", "30", "The transaction was successful.",
       bills[0] + " 20.00; gateway 20.00 order B-32; ledger " + bills[0] + " Accounts Payable"},
  };
  PayVendors& f = OpenFromMenu();
  for (const Case& c : cases) {
    host_.ClearShown();
    Choose(f.VendorList, "Paper Supply Co");
    const int first = f.OpenBills.FindExact("B-32");
    ASSERT_GE(first, 0) << c.what;
    ASSERT_LT(first + c.entry, f.OpenBills.ListCount()) << c.what;
    ASSERT_EQ(f.OpenBills.List(first + c.entry), "B-32") << c.what;
    f.OpenBills.SetListIndex(first + c.entry);
    EXPECT_EQ(f.Amount[1].Text(), c.filled) << c.what;
    if (!c.typed.empty()) f.Amount[1].SetText(c.typed);
    const std::size_t sent_before = sim_.Transactions().size();
    f.Command2.Click();
    ASSERT_FALSE(host_.Shown().empty()) << c.what;
    EXPECT_EQ(host_.Shown()[0].text.rfind(c.box, 0), 0u) << c.what << ": " << Boxes()[0];
    std::string paid;
    if (sim_.Transactions().size() > sent_before) {
      const std::string id = TransId(host_.Shown()[0].text);
      const auto t = sim_.FindTransaction(id);
      const auto payment = BillPayment(id);
      ASSERT_TRUE(t.has_value()) << c.what;
      ASSERT_TRUE(payment.has_value()) << c.what;
      for (const auto* a : payment->Items("AppliedToTxn")) {
        paid += a->Get("TxnID").value_or("") + " " + a->Get("Amount").value_or("") + "; ";
      }
      paid += "gateway " + t->actions.at(0).amount + " order " + t->order_id;
      for (const auto& e : kj::ledger::ChargeLedger::Program().Entries(kCompany)) {
        if (e.trans_id == id) paid += "; ledger " + e.bill_txn_id + " " + e.bill_ap_account;
      }
    }
    EXPECT_EQ(paid, c.paid) << c.what;
  }
}

TEST_F(PayVendorsTest, NewAccountIsStoredAtTheGatewayAndOnTheVendor) {
  PayVendors& f = OpenFromMenu();
  Choose(f.VendorList, "Freight Lines");
  ASSERT_TRUE(f.AddToVault.Checked());
  f.RoutingNumber[1].SetText("021000021");
  f.AccountNumber[2].SetText("000123456789");
  f.CheckName[0].SetText("Smith & Sons");
  Choose(f.SecCode[1], "CCD");
  Choose(f.OpenBills, "F-7");
  f.Amount[1].SetText("60");
  f.Command1.Click();

  ASSERT_EQ(host_.Shown().size(), 1u) << Boxes()[0];
  const std::string id = TransId(host_.Shown()[0].text);
  EXPECT_EQ(LastFragment(), Golden("pay_ach_new_account.txt"));
  const auto record = sim_.FindStoredRecord("700000001");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->check_account, "000123456789");
  EXPECT_EQ(DataExt(sdk::RequestKind::kVendorQuery, "Freight Lines", "VELTID"), "700000001:6789");
  const auto paid = BillPayment(id);
  ASSERT_TRUE(paid.has_value());
  EXPECT_EQ(paid->Items("AppliedToTxn")[0]->Get("TxnID"), freight_bill_);
  EXPECT_EQ(Sql("select reftype, amount from transactions"), "Manual-CD|60.00");
  EXPECT_FALSE(f.IsLoaded());  // "Process and Close"
}

TEST_F(PayVendorsTest, CardBrandPaysByCardAndStoresItsLastFour) {
  PayVendors& designed = runtime_.Get<PayVendors>();
  designed.build.brand = "Vantor";
  PayVendors& f = OpenFromMenu();
  EXPECT_TRUE(f.CCFrame[0].Visible());
  EXPECT_FALSE(f.ACHFrame[1].Visible());
  Choose(f.VendorList, "Freight Lines");
  f.CCNumber[0].SetText("4111 1111 1111 1111");
  EXPECT_EQ(f.CCNumber[0].Text(), "4111111111111111");
  f.ExpDate[1].SetText("1229");
  f.CVV[2].SetText("123");
  Choose(f.OpenBills, "F-7");
  f.Amount[1].SetText("25");
  f.Command1.Click();

  ASSERT_EQ(host_.Shown().size(), 1u) << Boxes()[0];
  EXPECT_EQ(host_.Shown()[0].title, "Vantor Transaction Results");
  const std::string id = TransId(host_.Shown()[0].text);
  EXPECT_EQ(LastFragment(), Golden("pay_card_vantor.txt"));
  EXPECT_EQ(sim_.FindTransaction(id)->type, "sale");
  EXPECT_EQ(DataExt(sdk::RequestKind::kVendorQuery, "Freight Lines", "VELTID"), "700000001:1111");
  EXPECT_EQ(BillPayment(id)->GetCents("Amount"), 2500);
}

// Refused before anything reaches the gateway: a payment above what is owed on the bill, and a
// bill that is not the chosen vendor's (set by code: the list offers only the vendor's bills).
TEST_F(PayVendorsTest, RefusalsBeforeSending) {
  struct Case {
    const char* vendor;
    const char* bill;
    const char* amount;
    std::string message;
  };
  const Case cases[] = {
      {"Paper Supply Co", "12", "40.01",
       "The amount cannot be more than the bill's open amount of $40.00.  \r\n"},
      {"Freight Lines", "12", "10", "Bill 12 is not an open bill of Freight Lines.  \r\n"},
  };
  for (const Case& c : cases) {
    PayVendors& f = OpenFromMenu();
    Choose(f.VendorList, c.vendor);
    f.OpenBills.SetText(c.bill);
    f.Amount[1].SetText(c.amount);
    f.AddToVault.SetValue(ui::vbUnchecked);  // nothing to store: the bill alone is wrong
    f.Billing_Phone[10].SetText("");
    host_.ClearShown();
    f.Command2.Click();
    ASSERT_EQ(host_.Shown().size(), 1u) << c.message;
    EXPECT_EQ(host_.Shown()[0].text, c.message);
    EXPECT_EQ(host_.Shown()[0].title, "Plenar KJ");
    EXPECT_TRUE(f.Visible());
  }
  EXPECT_TRUE(sim_.Requests().empty());
  EXPECT_EQ(RowCount(), "0");
}

// A write the application refuses after the gateway paid: the user is told which transaction is
// concerned, and the other records still follow. The bill payment is paid from Paper Supply Co's
// stored record; the stored-record id is that of Freight Lines' new account, kept at the gateway
// (the id itself appears nowhere in the report).
TEST_F(PayVendorsTest, AWriteRefusedAfterTheApprovalIsReportedWithTheTransactionId) {
  struct Case {
    sdk::RequestKind refused;
    int status;
    const char* message;
    const char* report;  // after "approved by the gateway (Transaction ID: <id>) but "
  } cases[] = {
      {sdk::RequestKind::kBillPaymentAdd, 3180, "Could not save the bill payment",
       "the bill payment was not recorded in Tessaro; enter it there by hand: Tessaro answered "
       "3180: Could not save the bill payment"},
      {sdk::RequestKind::kDataExtMod, sdk::values::kStatusNotFound, "refused by the test",
       "the stored payment record was not saved with the vendor: Tessaro refused the change of "
       "Freight Lines (status 3120)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    const bool stores = c.refused == sdk::RequestKind::kDataExtMod;
    company_->RefuseNextOf(c.refused, 1, c.status, c.message);
    host_.ClearShown();
    PayVendors& f = OpenFromMenu();
    if (stores) {
      Choose(f.VendorList, "Freight Lines");
      ASSERT_TRUE(f.AddToVault.Checked());
      f.RoutingNumber[1].SetText("021000021");
      f.AccountNumber[2].SetText("000123456789");
      f.CheckName[0].SetText("Freight Lines");
      Choose(f.OpenBills, "F-7");
      f.Amount[1].SetText("60");
    } else {
      Choose(f.VendorList, "Paper Supply Co");
      Choose(f.OpenBills, "12");
      f.Billing_Phone[10].SetText("");
    }
    f.Command1.Click();

    ASSERT_EQ(host_.Shown().size(), 2u);
    const std::string id = TransId(host_.Shown()[0].text);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(host_.Shown()[1].text,
              "PayVendors - Encountered error on ProcesMe: The payment was approved by the "
              "gateway (Transaction ID: " + id + ") but " + c.report);
    EXPECT_EQ(BillPayment(id).has_value(), stores);
    EXPECT_EQ(Sql("select refnum, reftype from transactions where transid='" + id + "'"),
              id + "|Manual-CD");
    if (stores) {
      ASSERT_TRUE(sim_.FindStoredRecord("700000001").has_value());
      EXPECT_EQ(DataExt(sdk::RequestKind::kVendorQuery, "Freight Lines", "VELTID"), "");
    }
  }
}

// The application stops answering once the gateway paid: the vendor's update, the bill's
// look-ups and the bill payment would each wait their time-out and show a box. The first
// time-out ends the postings and one box says the payment is not recorded.
TEST_F(PayVendorsTest, AStalledApplicationCostsOneTimeOutAndOneBox) {
  PayVendors& f = OpenFromMenu();
  Choose(f.VendorList, "Paper Supply Co");
  Choose(f.OpenBills, "12");
  f.Billing_Phone[10].SetText("217-555-0200");
  f.UpdateVendorRecord.SetValue(ui::vbChecked);
  bool stalling = true;
  auto waits = StallWhen([&] { return stalling && !sim_.Transactions().empty(); });
  f.Command2.Click();
  stalling = false;

  EXPECT_EQ(*waits, 1);
  ASSERT_EQ(host_.Shown().size(), 2u) << Boxes()[2];
  const std::string id = TransId(host_.Shown()[0].text);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(host_.Shown()[1].text.rfind("The payment was approved by the gateway (Transaction "
                                        "ID: " + id + ") but Tessaro did not answer",
                                        0),
            0u)
      << host_.Shown()[1].text;
  EXPECT_FALSE(BillPayment(id).has_value());
  EXPECT_EQ(kj::testing::LedgerLines(kCompany),
            (std::vector<std::string>{"Paper Supply Co|4000|bill 12|vendor|" + id +
                                      "|charged-not-posted"}));
}

// The check itself fails (the bill cannot be looked up): reported, and nothing is sent.
TEST_F(PayVendorsTest, AFailingCheckSendsNothing) {
  PayVendors& f = OpenFromMenu();
  Choose(f.VendorList, "Paper Supply Co");
  Choose(f.OpenBills, "12");
  f.Billing_Phone[10].SetText("");
  host_.ClearShown();
  company_->RaiseNext(1, "link lost");
  f.Command1.Click();
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text,
            "PayVendors - Encountered error on ValidateClick: link lost");
  EXPECT_TRUE(sim_.Requests().empty());
  EXPECT_TRUE(f.Visible());
}

TEST_F(PayVendorsTest, DeclineLeavesTheEntriesAndRecordsNothing) {
  sim::gateway::Rules rules;
  rules.decline_amounts = {"13.13"};
  sim_.SetRules(rules);
  PayVendors& f = OpenFromMenu();
  Choose(f.VendorList, "Paper Supply Co");
  Choose(f.OpenBills, "12");
  f.Billing_Phone[10].SetText("");
  f.Amount[1].SetText("13.13");
  f.Command1.Click();
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text.rfind(
                "The transaction was NOT successful.  Please review below for details.", 0),
            0u);
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.Amount[1].Text(), "13.13");
  EXPECT_EQ(RowCount(), "0");
  EXPECT_TRUE(Query(sdk::RequestKind::kBillPaymentQuery, [](sdk::Record&) {}).empty());
}

}  // namespace
