// Credit memo and refund: amounts without sign, default description, optional accounts, and the
// refund linked to its credit memo.
#include "app/accounting/refunds.h"

#include <gtest/gtest.h>

#include "app/testing/request_fixture.h"

namespace {

namespace sdk = platform::sdk;
using namespace a_KJFunctions;

class RefundsTest : public kj::testing::RequestFixture {};

TEST_F(RefundsTest, CreditMemoAndItsRefundAreLinked) {
  const std::string memo_id = GlobalCreateCreditMemo("GW900", kCompany, -25.00, "Acme Tools", "",
                                                     "Consulting", std::string("20261205"),
                                                     "Accounts Receivable");
  ASSERT_FALSE(memo_id.empty());
  auto memos = ByTxnID(sdk::RequestKind::kCreditMemoQuery, memo_id);
  ASSERT_EQ(memos.size(), 1u);
  EXPECT_EQ(memos[0].Get("Memo"), "TransID: GW900");
  EXPECT_FALSE(memos[0].Has("RefNumber"));
  EXPECT_EQ(memos[0].GetRef("ARAccountRef"), "Accounts Receivable");
  EXPECT_EQ(memos[0].GetDate("TxnDate"),
            std::chrono::year_month_day(std::chrono::year(2026), std::chrono::December,
                                        std::chrono::day(5)));
  const auto lines = memos[0].Items("CreditMemoLine");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]->GetCents("Amount"), 2500);
  EXPECT_EQ(lines[0]->Get("Desc"), "Credit Card Refund - Transaction ID: GW900");
  EXPECT_EQ(lines[0]->GetRef("ItemRef"), "Consulting");

  std::string linked = memo_id;
  const std::string refund_id =
      GlobalCreateRefund(kCompany, "Acme Tools", "GW900", std::string("20261205"),
                         "Accounts Receivable", "Checking", -25.00, "Visa", linked);
  ASSERT_FALSE(refund_id.empty());
  EXPECT_NE(refund_id, memo_id);
  EXPECT_EQ(linked, refund_id);  // the caller's variable now holds the refund
  auto refunds = ByTxnID(sdk::RequestKind::kRefundQuery, refund_id);
  ASSERT_EQ(refunds.size(), 1u);
  EXPECT_EQ(refunds[0].Get("Memo"), "TransID: GW900");
  EXPECT_EQ(refunds[0].GetRef("PaymentMethodRef"), "Visa");
  EXPECT_EQ(refunds[0].GetRef("RefundFromAccountRef"), "Checking");
  const auto applied = refunds[0].Items("RefundAppliedToTxn");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0]->Get("TxnID"), memo_id);
  EXPECT_EQ(applied[0]->GetCents("RefundAmount"), 2500);
  // The credit is used up by the refund.
  EXPECT_EQ(ByTxnID(sdk::RequestKind::kCreditMemoQuery, memo_id)[0].GetCents("CreditRemaining"),
            0);
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(RefundsTest, EmptyAccountsAreLeftOutAndADescriptionIsKept) {
  const std::string memo_id = GlobalCreateCreditMemo(
      "GW901", kCompany, 10.0, "Corner Cafe", "Returned cable", "Cable Kit",
      std::chrono::year_month_day(std::chrono::year(2026), std::chrono::November,
                                  std::chrono::day(30)),
      "");
  ASSERT_FALSE(memo_id.empty());
  std::string linked = memo_id;
  GlobalCreateRefund(kCompany, "Corner Cafe", "GW901", std::string("20261130"), "", "", 10.0,
                     "Visa", linked);
  const auto journal = company_->journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].request_xml.find("ARAccountRef"), std::string::npos);
  EXPECT_NE(journal[0].request_xml.find("<Desc>Returned cable</Desc>"), std::string::npos);
  EXPECT_EQ(journal[1].request_xml.find("ARAccountRef"), std::string::npos);
  EXPECT_EQ(journal[1].request_xml.find("RefundFromAccountRef"), std::string::npos);
}

TEST_F(RefundsTest, RefusedRefundLeavesTheCreditMemoIdAndFailuresAreReported) {
  const std::string memo_id = GlobalCreateCreditMemo("GW902", kCompany, 5.0, "Acme Tools", "",
                                                     "Consulting", std::string("20261201"), "");
  std::string linked = memo_id;
  company_->FailNext(1, 3120, "refused");
  EXPECT_EQ(GlobalCreateRefund(kCompany, "Acme Tools", "GW902", std::string("20261201"), "",
                               "Checking", 5.0, "Visa", linked),
            memo_id);
  EXPECT_EQ(linked, memo_id);
  EXPECT_TRUE(host_.Shown().empty());  // a refusal is only in the verbose log

  company_->RaiseNext(1, "the SDK went away");
  EXPECT_EQ(GlobalCreateCreditMemo("GW903", kCompany, 5.0, "Acme Tools", "", "Consulting",
                                   std::string("20261201"), ""),
            "");
  // A date text that forms no date fails the posting before anything is sent.
  EXPECT_EQ(GlobalCreateRefund(kCompany, "Acme Tools", "GW903", std::string("2026-12"), "",
                               "Checking", 5.0, "Visa", linked),
            "");
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].rfind("a_KJFunctions - Encountered error on GlobalCreateCreditMemo: ", 0), 0u);
  EXPECT_EQ(boxes[1].rfind("a_KJFunctions - Encountered error on GlobalCreateRefund: ", 0), 0u);
}

}  // namespace
