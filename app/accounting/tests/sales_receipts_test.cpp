// Sales receipts: the new receipt's fields by brand and arguments, the stamp on an existing
// receipt, and when each is shown in the application.
#include "app/accounting/sales_receipts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/testing/request_fixture.h"

namespace {

namespace sdk = platform::sdk;
using namespace a_KJFunctions;

class SalesReceiptsTest : public kj::testing::RequestFixture {
 protected:
  SalesReceiptArgs Args() {
    SalesReceiptArgs a;
    a.transaction_id = "GW700";
    a.company = kCompany;
    a.amount = 49.95;
    a.customer = "Acme Tools";
    a.payment_method = "Visa";
    a.item = "Consulting";
    a.txn_date = std::string("20261202");
    a.deposit_account = "Undeposited Funds";
    return a;
  }
  int Displays() {
    const auto r = Requests();
    return static_cast<int>(std::count(r.begin(), r.end(), "TxnDisplayMod"));
  }
};

TEST_F(SalesReceiptsTest, NewReceiptCarriesMemoReferenceLineAndDeposit) {
  const std::string id = GlobalCreateSalesReceiptFor("Plenar", Args());
  ASSERT_FALSE(id.empty());
  const auto receipts = ByTxnID(sdk::RequestKind::kSalesReceiptQuery, id);
  ASSERT_EQ(receipts.size(), 1u);
  const sdk::Record& r = receipts[0];
  EXPECT_EQ(r.GetRef("CustomerRef"), "Acme Tools");
  EXPECT_EQ(r.Get("Memo"), "TransID: GW700");
  EXPECT_EQ(r.Get("RefNumber"), "GGW700");
  EXPECT_EQ(r.GetRef("PaymentMethodRef"), "Visa");
  EXPECT_EQ(r.GetRef("DepositToAccountRef"), "Undeposited Funds");
  EXPECT_EQ(r.GetDate("TxnDate"), std::chrono::year_month_day(std::chrono::year(2026),
                                                              std::chrono::December,
                                                              std::chrono::day(2)));
  const auto lines = r.Items("SalesReceiptLine");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]->GetCents("Amount"), 4995);
  EXPECT_EQ(lines[0]->Get("Desc"), "Credit Card Transaction - Transaction ID: GW700");
  EXPECT_EQ(lines[0]->GetRef("ItemRef"), "Consulting");
  EXPECT_EQ(Displays(), 0);  // open-after off
}

TEST_F(SalesReceiptsTest, CindralAddsNoReferenceAndOptionalPartsFollowTheArguments) {
  SalesReceiptArgs a = Args();
  a.deposit_account = "";
  a.description = "Two hours";
  a.open_after = true;
  a.txn_date = std::chrono::year_month_day(std::chrono::year(2026), std::chrono::December,
                                           std::chrono::day(13));
  const std::string id = GlobalCreateSalesReceiptFor("Cindral", a);
  ASSERT_FALSE(id.empty());
  const sdk::Record r = ByTxnID(sdk::RequestKind::kSalesReceiptQuery, id).at(0);
  EXPECT_FALSE(r.Has("RefNumber"));
  EXPECT_FALSE(r.Has("DepositToAccountRef"));
  EXPECT_EQ(r.Items("SalesReceiptLine").at(0)->Get("Desc"), "Two hours");
  EXPECT_EQ(Displays(), 1);
  const auto journal = company_->journal();
  EXPECT_NE(journal[1].request_xml.find("<TxnDisplayType>18</TxnDisplayType>"), std::string::npos);
  EXPECT_NE(journal[1].request_xml.find(id), std::string::npos);
}

// The receipt exists once the application answered the add: a display that cannot be made
// afterwards is reported, and the receipt's TxnID still reaches the caller.
TEST_F(SalesReceiptsTest, DisplayFailingAfterTheAddKeepsTheReceiptsTxnID) {
  SalesReceiptArgs a = Args();
  a.open_after = true;
  GoneAfterRequestHolding("<SalesReceiptAddRq");
  const std::string id = GlobalCreateSalesReceiptFor("Plenar", a);
  ASSERT_FALSE(id.empty());
  company_->RefuseConnections(false);
  EXPECT_EQ(ByTxnID(sdk::RequestKind::kSalesReceiptQuery, id).size(), 1u);
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0].rfind("a_KJFunctions - Encountered error on OpenExistingSalesReceipt: ", 0),
            0u)
      << boxes[0];
}

TEST_F(SalesReceiptsTest, ExistingReceiptIsStampedAndShown) {
  const LookupValue id = UpdateGlobalSalesReceipt("R1", "GW701", kCompany, "MasterCard", "Corner Cafe");
  ASSERT_TRUE(id.IsText());
  const sdk::Record r = ByTxnID(sdk::RequestKind::kSalesReceiptQuery, id.AsText()).at(0);
  EXPECT_EQ(r.Get("RefNumber"), "R1");
  EXPECT_EQ(r.Get("Memo"), "TransID: GW701");
  EXPECT_EQ(r.GetRef("PaymentMethodRef"), "MasterCard");
  EXPECT_EQ(r.Items("SalesReceiptLine").at(0)->GetCents("Amount"), 1250);  // lines untouched
  EXPECT_EQ(Displays(), 1);
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(SalesReceiptsTest, UnknownReceiptGivesZeroAndShowsNothing) {
  const LookupValue id = UpdateGlobalSalesReceipt("R404", "GW702", kCompany, "Visa", "Corner Cafe");
  EXPECT_FALSE(id.IsText());
  EXPECT_TRUE(id.EqualsZero());
  EXPECT_EQ(Displays(), 0);
  EXPECT_TRUE(host_.Shown().empty());  // the refused change is only in the verbose log
}

TEST_F(SalesReceiptsTest, FailuresAreReportedAndGiveEmpty) {
  company_->RaiseNext(1, "the SDK went away");
  EXPECT_EQ(GlobalCreateSalesReceiptFor("Plenar", Args()), "");
  SalesReceiptArgs bad = Args();
  bad.txn_date = std::string("2026/12/02");
  EXPECT_EQ(GlobalCreateSalesReceiptFor("Plenar", bad), "");
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 2u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.rfind("a_KJFunctions - Encountered error on GlobalCreateSalesReceipt: ", 0), 0u)
        << box;
  }
}

}  // namespace
