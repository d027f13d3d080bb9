// Invoice, sales-receipt and bill look-ups against the demo company, and the display requests.
#include "app/accounting/txn_lookups.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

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
  EXPECT_EQ(LookupInvoiceTxnID("1002", kCompany, "Acme Tools"), LookupValue::Text(*invoice->Get("TxnID")));
  EXPECT_EQ(LookupInvoiceTxnID("9999", kCompany, "Acme Tools"), LookupValue::Zero());
  EXPECT_EQ(a_KJFunctions::LookupInvoiceEditSequence("1002", kCompany, "Acme Tools"),
            LookupValue::Text(*invoice->Get("EditSequence")));
  EXPECT_EQ(LookupSalesReceiptTxnID("R1", kCompany, "Corner Cafe"), LookupValue::Text(*receipt->Get("TxnID")));
  EXPECT_EQ(LookupSalesReceiptEditSequence("R1", kCompany, "Corner Cafe"),
            LookupValue::Text(*receipt->Get("EditSequence")));
  EXPECT_EQ(LookupSalesReceiptTxnID("R9", kCompany, "Corner Cafe"), LookupValue::Zero());
  EXPECT_EQ(company_->journal().size(), 6u);

  // Empty keys: the invoice id answers the empty text, the receipts 0, all without a request;
  // the edit sequence tests the company instead and still asks for an empty number.
  company_->ClearJournal();
  EXPECT_EQ(LookupInvoiceTxnID("", kCompany, "Acme Tools"), LookupValue::Text(""));
  EXPECT_EQ(LookupSalesReceiptTxnID("", kCompany, "Corner Cafe"), LookupValue::Zero());
  EXPECT_EQ(LookupSalesReceiptEditSequence("", kCompany, "Corner Cafe"), LookupValue::Zero());
  EXPECT_EQ(a_KJFunctions::LookupInvoiceEditSequence("1002", "", "Acme Tools"), LookupValue::Zero());
  EXPECT_EQ(Requests(), "");
  EXPECT_EQ(a_KJFunctions::LookupInvoiceEditSequence("", kCompany, "Acme Tools"), LookupValue::Zero());
  EXPECT_EQ(Requests(), "InvoiceQuery ");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(TxnLookupsTest, InvoiceBalanceAsAnAmount) {
  const auto open = a_KJFunctions::LookupInvoiceBalance("1002", kCompany, "Acme Tools");
  EXPECT_EQ(open.state, LookupValue::Text("51.00"));
  EXPECT_EQ(open.cents, 5100);
  EXPECT_EQ(a_KJFunctions::LookupInvoiceBalance("9999", kCompany, "Acme Tools").state, LookupValue::Zero());
  EXPECT_EQ(a_KJFunctions::LookupInvoiceBalance("", kCompany, "Acme Tools").state, LookupValue::Text(""));
}

// Two customers may hold invoices and receipts of one number (the company file allows it); each
// look-up finds its customer's own, and a customer without that number finds nothing, whatever
// another customer holds.
TEST_F(TxnLookupsTest, AnInvoiceOrReceiptIsItsCustomersOwnWhenTwoShareItsNumber) {
  company_->LoadFixture(
      "<?xml version=\"1.0\"?><TessaroMsgs version=\"6.0\" country=\"US\"><MsgsRq onError=\"stopOnError\">"
      "<InvoiceAddRq><InvoiceAdd><CustomerRef><FullName>Corner Cafe</FullName></CustomerRef>"
      "<TxnDate>2026-11-21</TxnDate><RefNumber>1002</RefNumber><InvoiceLineAdd><ItemRef>"
      "<FullName>Installation</FullName></ItemRef><Amount>40.00</Amount></InvoiceLineAdd>"
      "</InvoiceAdd></InvoiceAddRq>"
      "<SalesReceiptAddRq><SalesReceiptAdd><CustomerRef><FullName>Acme Tools</FullName>"
      "</CustomerRef><TxnDate>2026-11-22</TxnDate><RefNumber>R1</RefNumber>"
      "<SalesReceiptLineAdd><ItemRef><FullName>Cable Kit</FullName></ItemRef>"
      "<Amount>30.00</Amount></SalesReceiptLineAdd></SalesReceiptAdd></SalesReceiptAddRq>"
      "</MsgsRq></TessaroMsgs>");
  struct Case {
    const char* customer;
    const char* invoice_balance;  // of its invoice 1002; empty when it holds none
    bool holds_r1;
  } cases[] = {
      {"Acme Tools", "51.00", true},
      {"Corner Cafe", "40.00", true},
      {"Blue Sky Bakery", "", false},
  };
  std::set<std::string> invoices, receipts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.customer);
    const auto balance = a_KJFunctions::LookupInvoiceBalance("1002", kCompany, c.customer);
    const LookupValue invoice = a_KJFunctions::LookupInvoiceTxnID("1002", kCompany, c.customer);
    const LookupValue receipt = a_KJFunctions::LookupSalesReceiptTxnID("R1", kCompany, c.customer);
    if (*c.invoice_balance == '\0') {
      EXPECT_EQ(balance.state, LookupValue::Zero());
      EXPECT_EQ(invoice, LookupValue::Zero());
      EXPECT_EQ(a_KJFunctions::LookupInvoiceEditSequence("1002", kCompany, c.customer),
                LookupValue::Zero());
    } else {
      EXPECT_EQ(balance.state, LookupValue::Text(c.invoice_balance));
      ASSERT_TRUE(invoice.IsText());
      const auto record = QueryOne(sdk::RequestKind::kInvoiceQuery, "TxnID", invoice.AsText());
      ASSERT_TRUE(record);
      EXPECT_EQ(record->GetRef("CustomerRef"), c.customer);
      invoices.insert(invoice.AsText());
    }
    if (c.holds_r1) {
      ASSERT_TRUE(receipt.IsText());
      const auto record =
          QueryOne(sdk::RequestKind::kSalesReceiptQuery, "TxnID", receipt.AsText());
      ASSERT_TRUE(record);
      EXPECT_EQ(record->GetRef("CustomerRef"), c.customer);
      receipts.insert(receipt.AsText());
    } else {
      EXPECT_EQ(receipt, LookupValue::Zero());
    }
  }
  EXPECT_EQ(invoices.size(), 2u);
  EXPECT_EQ(receipts.size(), 2u);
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
  EXPECT_TRUE(a_KJFunctions::LookupInvoiceTxnID("1001", kCompany, "Acme Tools").IsEmpty());
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text.rfind(
                "a_KJFunctions - Encountered error on LookupInvoiceTxnID: ", 0),
            0u)
      << host_.Shown()[0].text;
  company_->RaiseNext(1, "link lost");
  EXPECT_TRUE(a_KJFunctions::LookupSalesReceiptTxnID("R1", kCompany, "Corner Cafe").IsEmpty());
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
