// Invoice, sales-receipt and bill look-ups against the demo company, and the display requests.
#include "app/accounting/txn_lookups.h"

#include <gtest/gtest.h>

#include "app/shell/forms/message_form.h"
#include "postings_fixture.h"

namespace {

using a_KJFunctions::LookupValue;
namespace sdk = platform::sdk;

class TxnLookupsTest : public kj::testing::PostingsFixture {};

TEST_F(TxnLookupsTest, ByReferenceNumberFoundMissingAndEmptyKey) {
  const auto invoice = QueryOne(sdk::RequestKind::kInvoiceQuery, "RefNumber", "1002");
  const auto receipt = QueryOne(sdk::RequestKind::kSalesReceiptQuery, "RefNumber", "R1");
  ASSERT_TRUE(invoice && receipt);
  company_->ClearJournal();

  using a_KJFunctions::LookupInvoiceTxnID;
  using a_KJFunctions::LookupSalesReceiptEditSequence;
  using a_KJFunctions::LookupSalesReceiptTxnID;
  EXPECT_EQ(LookupInvoiceTxnID("1002", kCompany), LookupValue::Text(*invoice->Get("TxnID")));
  EXPECT_EQ(LookupInvoiceTxnID("9999", kCompany), LookupValue::Zero());
  EXPECT_EQ(a_KJFunctions::LookupInvoiceEditSequence("1002", kCompany),
            LookupValue::Text(*invoice->Get("EditSequence")));
  EXPECT_EQ(LookupSalesReceiptTxnID("R1", kCompany), LookupValue::Text(*receipt->Get("TxnID")));
  EXPECT_EQ(LookupSalesReceiptEditSequence("R1", kCompany),
            LookupValue::Text(*receipt->Get("EditSequence")));
  EXPECT_EQ(LookupSalesReceiptTxnID("R9", kCompany), LookupValue::Zero());
  EXPECT_EQ(company_->journal().size(), 6u);

  // Empty keys: the invoice id answers the empty text, the receipts 0, all without a request;
  // the edit sequence tests the company instead and still asks for an empty number.
  company_->ClearJournal();
  EXPECT_EQ(LookupInvoiceTxnID("", kCompany), LookupValue::Text(""));
  EXPECT_EQ(LookupSalesReceiptTxnID("", kCompany), LookupValue::Zero());
  EXPECT_EQ(LookupSalesReceiptEditSequence("", kCompany), LookupValue::Zero());
  EXPECT_EQ(a_KJFunctions::LookupInvoiceEditSequence("1002", ""), LookupValue::Zero());
  EXPECT_EQ(Requests(), "");
  EXPECT_EQ(a_KJFunctions::LookupInvoiceEditSequence("", kCompany), LookupValue::Zero());
  EXPECT_EQ(Requests(), "InvoiceQuery ");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(TxnLookupsTest, InvoiceBalanceAsAnAmount) {
  const auto open = a_KJFunctions::LookupInvoiceBalance("1002", kCompany);
  EXPECT_EQ(open.state, LookupValue::Text("51.00"));
  EXPECT_EQ(open.cents, 5100);
  EXPECT_EQ(a_KJFunctions::LookupInvoiceBalance("9999", kCompany).state, LookupValue::Zero());
  EXPECT_EQ(a_KJFunctions::LookupInvoiceBalance("", kCompany).state, LookupValue::Text(""));
}

TEST_F(TxnLookupsTest, BillLookupsMatchTheExactNumberAndDescribeThePayment) {
  std::vector<std::string> described;
  auto sink = [&](const std::string& text) { described.push_back(text); };
  const LookupValue id = a_KJFunctions::LookupBillTransID("12", kCompany, "Paper Supply Co", sink);
  // "12" is contained in 112 too, which the application lists first: only bill 12 is meant.
  const auto b12 = QueryOne(sdk::RequestKind::kBillQuery, "RefNumber", "12");
  ASSERT_TRUE(id.IsText());
  EXPECT_EQ(id.AsText(), *b12->Get("TxnID"));
  EXPECT_EQ(a_KJFunctions::LookupBillTransID("2", kCompany, "Paper Supply Co"), LookupValue::Zero());
  EXPECT_EQ(a_KJFunctions::LookupBillAPAccount("112", kCompany, "Paper Supply Co", sink),
            LookupValue::Text("Accounts Payable"));
  EXPECT_EQ(a_KJFunctions::LookupBillTransID("12", kCompany, "Freight Lines", sink),
            LookupValue::Zero());
  EXPECT_EQ(a_KJFunctions::LookupBillTransID("", kCompany, "Paper Supply Co", sink),
            LookupValue::Zero());
  EXPECT_EQ(described, (std::vector<std::string>{"Payment for Bill #12", "Payment for Bill #112",
                                                 "Payment for Bill #12"}));
}

TEST_F(TxnLookupsTest, FailureIsReportedOnceAndAnswersEmpty) {
  company_->RaiseNext(1, "link lost");
  EXPECT_TRUE(a_KJFunctions::LookupInvoiceTxnID("1001", kCompany).IsEmpty());
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text.rfind(
                "a_KJFunctions - Encountered error on LookupInvoiceTxnID: ", 0),
            0u)
      << host_.Shown()[0].text;
  company_->RaiseNext(1, "link lost");
  EXPECT_TRUE(a_KJFunctions::LookupSalesReceiptTxnID("R1", kCompany).IsEmpty());
}

TEST_F(TxnLookupsTest, DisplayRequests) {
  a_KJFunctions::OpenExistingSalesReceipt("", kCompany);
  EXPECT_EQ(Requests(), "");
  a_KJFunctions::OpenExistingReceivePayment("", kCompany);  // sent even without an id
  const auto receipt = QueryOne(sdk::RequestKind::kSalesReceiptQuery, "RefNumber", "R1");
  company_->ClearJournal();
  a_KJFunctions::OpenExistingSalesReceipt(*receipt->Get("TxnID"), kCompany);
  ASSERT_EQ(company_->journal().size(), 1u);
  EXPECT_NE(company_->journal()[0].request_xml.find("<TxnDisplayType>18</TxnDisplayType>"),
            std::string::npos);
}

}  // namespace
