// Received payments and bill payments written into the demo company, read back through the SDK:
// fields, auto-apply against one invoice, memo rewrites and e-mail marks by the company's flags,
// the locked-record retry, and the bounded invoice look-up.
#include "app/accounting/payment_postings.h"

#include "app/accounting/credits.h"

#include <gtest/gtest.h>

#include "app/shell/app_error.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/settings.h"
#include "postings_fixture.h"

namespace {

namespace sdk = platform::sdk;
using namespace std::chrono_literals;

class PaymentPostingsTest : public kj::testing::PostingsFixture {
 protected:
  a_KJFunctions::ReceivePaymentArgs Payment() {
    a_KJFunctions::ReceivePaymentArgs a;
    a.trans_id = "900123";
    a.company = kCompany;
    a.amount = "$1,051.00";
    a.customer_name = "Acme Tools";
    a.payment_method = "Visa";
    a.txn_date = std::string("20261213101500");
    a.deposit_account = "Undeposited Funds";
    return a;
  }
  sdk::Record Payment(const std::string& txn_id) {
    auto r = QueryOne(sdk::RequestKind::kReceivePaymentQuery, "TxnID", txn_id);
    EXPECT_TRUE(r.has_value());
    return r.value_or(sdk::Record("ReceivePayment", sdk::Form::kRet));
  }
  std::vector<std::string> AppliedTo(const sdk::Record& p) {
    std::vector<std::string> refs;
    for (const sdk::Record* a : p.Items("AppliedToTxn")) refs.push_back(a->Get("RefNumber").value_or("?"));
    return refs;
  }
  bool ToBeEmailed(const std::string& ref) {
    return QueryOne(sdk::RequestKind::kInvoiceQuery, "RefNumber", ref)
        ->GetBool("IsToBeEmailed")
        .value_or(false);
  }
};

TEST_F(PaymentPostingsTest, AutoAppliedPaymentCarriesTheGatewayReferences) {
  auto a = Payment();
  a.open_after = true;
  const std::string id = a_KJFunctions::GlobalCreateReceivePayment(a);
  ASSERT_FALSE(id.empty());
  const auto journal = company_->journal();
  const sdk::Record p = Payment(id);
  EXPECT_EQ(p.GetRef("CustomerRef"), "Acme Tools");
  EXPECT_EQ(p.GetCents("TotalAmount"), 105100);
  EXPECT_EQ(p.Get("Memo"), "TransID: 900123");
  EXPECT_EQ(p.Get("RefNumber"), "G900123");
  EXPECT_EQ(p.GetRef("PaymentMethodRef"), "Visa");
  EXPECT_EQ(p.Get("TxnDate"), "2026-12-13");
  EXPECT_EQ(p.GetRef("DepositToAccountRef"), "Undeposited Funds");
  EXPECT_EQ(AppliedTo(p), (std::vector<std::string>{"1001", "1002"}));
  // The empty A/R account stays out of the request.
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal[0].request, "ReceivePaymentAdd");
  EXPECT_EQ(journal[0].request_xml.find("ARAccountRef"), std::string::npos);
  EXPECT_NE(journal[0].request_xml.find("<IsAutoApply>true</IsAutoApply>"), std::string::npos);
  // Opened in the application afterwards.
  EXPECT_EQ(journal.back().request, "TxnDisplayMod");
}

// The payment exists once the application answered the add: a display that cannot be made
// afterwards is reported, and the payment's TxnID still reaches the caller.
TEST_F(PaymentPostingsTest, DisplayFailingAfterTheAddKeepsThePaymentsTxnID) {
  auto a = Payment();
  a.open_after = true;
  GoneAfterRequestHolding("<ReceivePaymentAddRq");
  const std::string id = a_KJFunctions::GlobalCreateReceivePayment(a);
  ASSERT_FALSE(id.empty());
  company_->RefuseConnections(false);
  EXPECT_EQ(Payment(id).GetCents("TotalAmount"), 105100);
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0].rfind("a_KJFunctions - Encountered error on OpenExistingReceivePayment: ", 0),
            0u)
      << boxes[0];
}

TEST_F(PaymentPostingsTest, SpecificInvoiceOrAutoApplyByNumberAndFlag) {
  struct Case {
    const char* invoice;
    bool apply;
    std::vector<std::string> applied;
  } cases[] = {
      {"1002", true, {"1002"}},
      {"", true, {"1001", "1002"}},       // no number: auto-applied whatever the flag
      {"1002", false, {"1001", "1002"}},  // flag off: auto-applied
      {"7777", true, {"1001", "1002"}},   // the invoice is gone: auto-applied, not lost
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.invoice) + (c.apply ? " apply" : ""));
    auto a = Payment();
    a.amount = "10.00";
    a.invoice_number = c.invoice;
    a.apply_to_invoice = c.apply;
    a.open_after = false;
    const std::string id = a_KJFunctions::GlobalCreateReceivePayment(a);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(AppliedTo(Payment(id)).front(), c.applied.front());
    if (c.applied.size() == 1) {
      EXPECT_EQ(AppliedTo(Payment(id)), c.applied);
    }
  }
}

// Corner Cafe's invoice 1001 beside Acme Tools' (the company file allows it): Corner Cafe's
// payment for 1001 pays its own, never Acme Tools' (which the application would refuse, leaving
// the accepted charge unrecorded). What the payment leaves unapplied is read back as the
// customer's credit, in the words the program uses for it.
TEST_F(PaymentPostingsTest, APaymentPaysItsOwnCustomersInvoiceAndItsCreditIsReadBack) {
  company_->LoadFixture(
      "<?xml version=\"1.0\"?><TessaroMsgs version=\"6.0\" country=\"US\"><MsgsRq onError=\"stopOnError\">"
      "<InvoiceAddRq><InvoiceAdd><CustomerRef><FullName>Corner Cafe</FullName></CustomerRef>"
      "<TxnDate>2026-11-21</TxnDate><RefNumber>1001</RefNumber><InvoiceLineAdd><ItemRef>"
      "<FullName>Installation</FullName></ItemRef><Amount>40.00</Amount></InvoiceLineAdd>"
      "</InvoiceAdd></InvoiceAddRq></MsgsRq></TessaroMsgs>");
  EXPECT_TRUE(a_KJFunctions::LookupUnappliedCredits(kCompany, "Corner Cafe").empty());
  auto a = Payment();
  a.customer_name = "Corner Cafe";
  a.amount = "40.00";
  a.invoice_number = "1001";
  a.apply_to_invoice = true;
  a.open_after = false;
  const std::string id = a_KJFunctions::GlobalCreateReceivePayment(a);
  ASSERT_FALSE(id.empty());
  const sdk::Record paid = Payment(id);
  ASSERT_EQ(paid.Items("AppliedToTxn").size(), 1u);
  const std::string invoice = paid.Items("AppliedToTxn").front()->Get("TxnID").value_or("");
  EXPECT_EQ(QueryOne(sdk::RequestKind::kInvoiceQuery, "TxnID", invoice)->GetRef("CustomerRef"),
            "Corner Cafe");
  EXPECT_EQ(QueryOne(sdk::RequestKind::kInvoiceQuery, "TxnID", invoice)->Get("BalanceRemaining"),
            "0.00");

  // A payment larger than what is open (nothing, now) leaves a credit; only the program's "G"
  // payments count, not a check entered by hand.
  a.trans_id = "900777";
  a.amount = "12.34";
  a.invoice_number.clear();
  ASSERT_FALSE(a_KJFunctions::GlobalCreateReceivePayment(a).empty());
  company_->LoadFixture(
      "<?xml version=\"1.0\"?><TessaroMsgs version=\"6.0\" country=\"US\"><MsgsRq onError=\"stopOnError\">"
      "<ReceivePaymentAddRq><ReceivePaymentAdd><CustomerRef><FullName>Corner Cafe</FullName>"
      "</CustomerRef><RefNumber>1450</RefNumber><TotalAmount>5.00</TotalAmount>"
      "</ReceivePaymentAdd></ReceivePaymentAddRq></MsgsRq></TessaroMsgs>");
  const auto credits = a_KJFunctions::LookupUnappliedCredits(kCompany, "Corner Cafe");
  ASSERT_EQ(credits.size(), 1u);
  EXPECT_EQ(credits[0].trans_id, "900777");
  EXPECT_EQ(credits[0].cents, 1234);
  EXPECT_EQ(a_KJFunctions::UnappliedCreditText("Corner Cafe", credits),
            "Corner Cafe holds a credit of 12.34 from Transaction ID 900777: refund it or apply it");
  EXPECT_TRUE(a_KJFunctions::LookupUnappliedCredits(kCompany, "Acme Tools").empty());
}

TEST_F(PaymentPostingsTest, WriteInvoiceMemoAndEmailMarksByTheCompanysFlags) {
  a_GlobalFunctions::SaveCompanyFlag(kCompany, "WriteInvoice", true);
  a_GlobalFunctions::SaveCompanyFlag(kCompany, "MarkEmailBatch", true);
  const std::string id = a_KJFunctions::GlobalCreateReceivePayment(Payment());
  EXPECT_EQ(Payment(id).Get("Memo"), "1001, 1002");
  EXPECT_TRUE(ToBeEmailed("1001"));
  EXPECT_TRUE(ToBeEmailed("1002"));
  EXPECT_FALSE(ToBeEmailed("1003"));
}

TEST_F(PaymentPostingsTest, WriteInvoiceWithoutEmailMarksAndDescriptionMemo) {
  a_GlobalFunctions::SaveCompanyFlag(kCompany, "WriteInvoice", true);
  auto a = Payment();
  a.amount = "100.00";
  a.invoice_number = "1001";
  a.apply_to_invoice = true;
  const std::string id = a_KJFunctions::GlobalCreateReceivePayment(a);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Payment(id).Get("Memo"), "1001");
  EXPECT_FALSE(ToBeEmailed("1001"));  // MarkEmailBatch is off: no invoice request

  a_GlobalFunctions::SaveCompanyFlag(kCompany, "WriteInvoice", false);
  a_GlobalFunctions::SaveCompanyFlag(kCompany, "WriteDescMemo", true);
  a = Payment();
  a.amount = "1.00";
  a.description = "Deposit for March";
  EXPECT_EQ(Payment(a_KJFunctions::GlobalCreateReceivePayment(a)).Get("Memo"),
            "Deposit for March");
  a.description = "";
  EXPECT_EQ(Payment(a_KJFunctions::GlobalCreateReceivePayment(a)).Get("Memo"),
            "TransID: 900123");
}

TEST_F(PaymentPostingsTest, LockedCustomerIsRetriedWithNotices) {
  company_->InjectLocked(2);
  const auto start = clock_.Now();
  const std::string id = a_KJFunctions::GlobalCreateReceivePayment(Payment());
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(clock_.Now() - start, 30s);
  const std::string notice =
      "A necessary record appears to be locked.  Please wait while we retry.  We will retry up "
      "to 5 times.  Transaction ID: 900123\r\n";
  EXPECT_EQ(MessageArea(), notice + notice);

  company_->InjectLocked(6);  // outlasts the retries: no record, the final notice on top
  EXPECT_EQ(a_KJFunctions::GlobalCreateReceivePayment(Payment()), "");
  EXPECT_EQ(MessageArea().rfind("A necessary record appears to be locked.  The transaction has "
                                "been processed, but the payment record has not yet been "
                                "created in Tessaro.",
                                0),
            0u);
}

TEST_F(PaymentPostingsTest, FailuresReachTheCaller) {
  auto a = Payment();
  a.invoice_number = "1001";
  a.apply_to_invoice = true;
  // The invoice look-up fails every time: bounded, then the posting stops with an error.
  company_->RaiseNext(a_KJFunctions::kInvoiceLookupAttempts, "link lost");
  EXPECT_THROW(a_KJFunctions::GlobalCreateReceivePayment(a), kj::AppError);
  EXPECT_EQ(host_.Shown().size(), static_cast<std::size_t>(a_KJFunctions::kInvoiceLookupAttempts));

  a = Payment();
  a.txn_date = std::string("2026-12-13");  // not the gateway's form
  EXPECT_THROW(a_KJFunctions::GlobalCreateReceivePayment(a), kj::AppError);
}

TEST_F(PaymentPostingsTest, BillPaymentFromTheDefaultBank) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultBank", "Checking");
  a_GlobalFunctions::SaveCompanyFlag(kCompany, "WriteDescMemo", true);
  const a_KJFunctions::BillPaymentResult result = a_KJFunctions::GlobalCreatePayBill(
      kCompany, "900200", "40.00", "Paper Supply Co", "November paper", "112");
  const auto p = QueryOne(sdk::RequestKind::kBillPaymentQuery, "RefNumber", "G900200");
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(result.recorded);
  EXPECT_EQ(result.txn_id, p->Get("TxnID"));
  EXPECT_EQ(p->Get("Memo"), "November paper; TransID: 900200");
  EXPECT_EQ(p->GetRef("BankAccountRef"), "Checking");
  EXPECT_EQ(p->GetRef("APAccountRef"), "Accounts Payable");
  ASSERT_EQ(p->Items("AppliedToTxn").size(), 1u);
  EXPECT_TRUE(host_.Shown().empty());
}

// Bill "12" is paid, not "112" that the application lists first for the number.
TEST_F(PaymentPostingsTest, BillPaymentAppliesToTheBillOfExactlyThatNumber) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultBank", "Checking");
  EXPECT_TRUE(a_KJFunctions::GlobalCreatePayBill(kCompany, "900210", "15.00", "Paper Supply Co",
                                                 "", "12")
                  .recorded);
  const auto p = QueryOne(sdk::RequestKind::kBillPaymentQuery, "RefNumber", "G900210");
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(p->Items("AppliedToTxn").size(), 1u);
  EXPECT_EQ(p->Items("AppliedToTxn")[0]->Get("RefNumber"), "12");
}

// A refusal is answered with the application's status, not taken as recorded.
TEST_F(PaymentPostingsTest, RefusedBillPaymentAnswersItsStatus) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultBank", "Checking");
  company_->RefuseNextOf(sdk::RequestKind::kBillPaymentAdd, 1, 3180, "Could not save");
  const a_KJFunctions::BillPaymentResult refused = a_KJFunctions::GlobalCreatePayBill(
      kCompany, "900211", "15.00", "Paper Supply Co", "", "12");
  EXPECT_FALSE(refused.recorded);
  EXPECT_EQ(refused.status_code, 3180);
  EXPECT_EQ(refused.status_message, "Could not save");
  EXPECT_FALSE(QueryOne(sdk::RequestKind::kBillPaymentQuery, "RefNumber", "G900211").has_value());
}

TEST_F(PaymentPostingsTest, BillPaymentWithABadAmountIsReportedUnderItsOwnName) {
  a_KJFunctions::BillPaymentResult result;
  ASSERT_NO_THROW(result = a_KJFunctions::GlobalCreatePayBill(kCompany, "900201", "12x",
                                                              "Paper Supply Co", "", "112"));
  EXPECT_FALSE(result.recorded);
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text,
            "a_KJFunctions - Encountered error on GlobalCreatePayBill: Type mismatch");
  EXPECT_FALSE(QueryOne(sdk::RequestKind::kBillPaymentQuery, "RefNumber", "G900201").has_value());
}

}  // namespace
