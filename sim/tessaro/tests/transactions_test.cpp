// Vendors and bills, sales receipts, deposits, journal entries, credits and refunds, sales
// orders, voids, deletes, displays and data extensions, against the demo company.
#include <gtest/gtest.h>

#include "../src/store.h"
#include "tessaro_fixture.h"

namespace sim::tessaro::test {
namespace {

using ::testing::ElementsAre;

// Reads the same vendor in two ways: by full name with an include list, then by a name range
// without one.
TEST_F(TessaroTest, VendorStoredRecordReadWithTheOwnersDataExtensions) {
  Response r = Run(RequestKind::kVendorQuery, [](Request& rq) {
    rq.fields().Add("FullName", "Paper Supply Co");
    rq.fields().Add("OwnerID", "0");
    rq.Include("CompanyName").Include("DataExtRet").Include("DataExt");  // an unknown name is ignored
  });
  ASSERT_TRUE(r.list());
  // v refers into r's list, so r has to stay alive as long as v is read.
  const Record& v = r.list()->front();
  EXPECT_EQ(v.Get("CompanyName"), "Paper Supply Co");
  auto ext = v.Items("DataExtRet");
  // Asserted, not just expected, because the next line indexes the first element.
  ASSERT_EQ(ext.size(), 1u);
  EXPECT_EQ(ext[0]->Get("DataExtValue"), "12345:6789");

  // The vendor form's read: a name range and the whole record with its address lines.
  Response whole = Run(RequestKind::kVendorQuery, [](Request& rq) {
    // Both ends of the range are the same name, which narrows it to the one vendor.
    rq.fields().Child("NameRangeFilter").Set("FromName", "Paper Supply Co").Set("ToName", "Paper Supply Co");
    rq.fields().Add("OwnerID", "0");
  });
  ASSERT_TRUE(whole.list());
  EXPECT_EQ(whole.list()->front().Find("VendorAddress")->Get("Addr3"), "PO Box 12");
  EXPECT_EQ(whole.list()->front().GetCents("Balance"), 14000);
}

// An edit sequence is good for one change: a successful change moves the record on, and whoever
// still holds the old value is refused instead of overwriting the newer state.
TEST_F(TessaroTest, VendorModWithStaleSequenceIsRefused) {
  // Read once and not refreshed, so both calls below send the same sequence. The first is accepted
  // and makes the second stale.
  Record v = One(RequestKind::kVendorQuery, "Freight Lines");
  auto mod = [&](const std::string& seq) {
    return Run(RequestKind::kVendorMod, [&](Request& rq) {
      Record& f = rq.fields();
      f.Set("ListID", *v.Get("ListID")).Set("EditSequence", seq).Set("CompanyName", "Freight Lines Inc");
      // Addr4 is sent empty, not left out. The last check compares it with an empty string, which
      // an absent field would not equal, so it shows that the line is kept as present and empty.
      f.Child("VendorAddress").Set("Addr1", "Freight Lines Inc").Set("Addr2", "9 Port Way").Set("Addr4", "");
      f.Set("Contact", "Bo Chen").Set("FirstName", "Bo").Set("LastName", "Chen");
    });
  };
  EXPECT_EQ(mod(*v.Get("EditSequence")).status_code(), 0);
  EXPECT_EQ(mod(*v.Get("EditSequence")).status_code(), values::kStatusStaleEditSequence);
  Record after = One(RequestKind::kVendorQuery, "Freight Lines");
  EXPECT_EQ(after.Find("VendorAddress")->Get("Addr2"), "9 Port Way");
  EXPECT_EQ(after.Find("VendorAddress")->Get("Addr4"), "");
}

TEST_F(TessaroTest, BillQueriesAndABillPayment) {
  // One bill by vendor and a reference number that the bill's number contains.
  Response bills = Run(RequestKind::kBillQuery, [](Request& rq) {
    // Both 112 and 12 contain "12", so this filter returns two bills of the vendor.
    rq.fields().Child("RefNumberFilter").SetInt("MatchCriterion", values::kMatchContains).Set("RefNumber", "12");
    rq.fields().Child("EntityFilter").Add("FullName", "Paper Supply Co");
    rq.Include("TxnID").Include("RefNumber").Include("APAccountRef");
  });
  EXPECT_THAT(Column(bills, "RefNumber"), ElementsAre("112", "12"));
  EXPECT_EQ(bills.list()->front().GetRef("APAccountRef"), "Accounts Payable");
  // The order checked above, 112 then 12, makes back() bill 12, the one the payment is applied to.
  std::string bill_txn = *bills.list()->back().Get("TxnID");

  Response paid = Run(RequestKind::kBillPaymentAdd, [&](Request& rq) {
    Record& p = rq.fields();
    p.SetRef("PayeeEntityRef", "Paper Supply Co").Set("Memo", "TransID: 77").Set("RefNumber", "G77");
    p.SetRef("BankAccountRef", "Checking").Set("TxnDate", "2026-12-13").SetRef("APAccountRef", "Accounts Payable");
    // A part payment: 15.00 of the 40.00 due on bill 12, so that the bill is still open for the
    // not-paid query further down.
    p.Append("AppliedToTxn").Set("TxnID", bill_txn).SetCents("PaymentAmount", 1500);
  });
  ASSERT_EQ(paid.status_code(), 0) << paid.status_message();
  // The request states no total of its own; the 15.00 comes from its single applied line.
  EXPECT_EQ(paid.record()->GetCents("Amount"), 1500);

  // The bill keeps its amount due and lists the payment as a negative linked amount.
  Response bill = Run(RequestKind::kBillQuery, [](Request& rq) {
    rq.fields().Child("EntityFilter").Add("FullName", "Paper Supply Co");
    // Matching from the start leaves out 112, which the contains filter above let through, so
    // exactly one bill is expected.
    rq.fields().Child("RefNumberFilter").SetInt("MatchCriterion", values::kMatchStartsWith).Set("RefNumber", "12");
    rq.fields().SetBool("IncludeLinkedTxns", true);
  });
  ASSERT_TRUE(bill.list());
  ASSERT_EQ(bill.list()->size(), 1u);
  const Record& b = bill.list()->front();
  EXPECT_EQ(b.GetCents("AmountDue"), 4000);
  ASSERT_EQ(b.Items("LinkedTxn").size(), 1u);
  EXPECT_EQ(b.Items("LinkedTxn")[0]->GetCents("Amount"), -1500);

  Response open = Run(RequestKind::kBillQuery, [](Request& rq) {
    // Bill 12 still has 40.00 - 15.00 = 25.00 open, so a partly paid bill counts as not paid and
    // is listed with 112.
    rq.fields().SetInt("PaidStatus", values::kNotPaidOnly);
    rq.Include("RefNumber");
  });
  EXPECT_THAT(Column(open, "RefNumber"), ElementsAre("112", "12"));
  Response ends = Run(RequestKind::kBillQuery, [](Request& rq) {
    // 112 ends with "12" as well, so this filter again finds both bills.
    rq.fields().Child("RefNumberFilter").SetInt("MatchCriterion", values::kMatchEndsWith).Set("RefNumber", "12");
  });
  EXPECT_THAT(Column(ends, "RefNumber"), ElementsAre("112", "12"));
}

// What the application refuses of a bill payment; each case changes one thing of a sound payment
// of bill 12 (40.00 open) and must leave the bill and the vendor's balance as they were.
TEST_F(TessaroTest, BillPaymentRefusals) {
  // Gives another vendor a real bill, so the first case names a bill that exists but belongs to
  // someone else. An invented ID would not show that the owner is checked.
  Response freight = Run(RequestKind::kBillAdd, [](Request& rq) {
    rq.fields().SetRef("VendorRef", "Freight Lines").Set("RefNumber", "F-1").SetCents("AmountDue", 5000);
  });
  ASSERT_EQ(freight.status_code(), 0) << freight.status_message();
  const std::string freight_bill = *freight.record()->Get("TxnID");
  // The record is copied out of the temporary response; a reference into its list would dangle
  // once this statement ends.
  const Record bill12 = Run(RequestKind::kBillQuery, [](Request& rq) {
                          rq.fields().Add("RefNumber", "12");
                        }).list()->front();
  const std::string bill = *bill12.Get("TxnID");
  const auto balance = One(RequestKind::kVendorQuery, "Paper Supply Co").GetCents("Balance");

  // The defaults describe a sound payment of 10.00 on bill 12, and each case overrides what it
  // breaks. An empty txn means bill 12, whose ID is not known until run time. The default status
  // is the one most cases expect, so only the first case names another.
  struct Case {
    const char* what;
    std::string txn = "";
    std::int64_t cents = 1000;
    bool bank = true;
    bool twice = false;
    const char* ap = "Accounts Payable";
    int status = values::kStatusBadRequest;
  };
  // 4001 is one cent above the 40.00 open, which tests the limit at its edge. The doubled case
  // asks for 10.00 + 10.00 = 20.00, well within what is owed, so its refusal comes from naming the
  // bill twice and not from the sum.
  const Case cases[] = {
      {.what = "another vendor's bill", .txn = freight_bill, .status = values::kStatusInvalidReference},
      {.what = "zero amount", .cents = 0},
      {.what = "negative amount", .cents = -500},
      {.what = "more than is owed", .cents = 4001},
      {.what = "no bank account", .bank = false},
      {.what = "the same bill twice", .twice = true},
      {.what = "another A/P account", .ap = "Checking"},
  };
  for (const Case& c : cases) {
    Response r = Run(RequestKind::kBillPaymentAdd, [&](Request& rq) {
      Record& p = rq.fields();
      p.SetRef("PayeeEntityRef", "Paper Supply Co").Set("RefNumber", "G1");
      // Without a bank the reference is left out of the request altogether, not sent with an empty
      // name.
      if (c.bank) p.SetRef("BankAccountRef", "Checking");
      p.SetRef("APAccountRef", c.ap);
      for (int i = 0; i < (c.twice ? 2 : 1); ++i) {
        p.Append("AppliedToTxn").Set("TxnID", c.txn.empty() ? bill : c.txn).SetCents("PaymentAmount", c.cents);
      }
    });
    // A mismatch is recorded without stopping the loop, so one run reports on all the cases.
    EXPECT_EQ(r.status_code(), c.status) << c.what << ": " << r.status_message();
  }
  // One comparison after the loop covers every case, since an amount taken by any of the refused
  // payments would still show in the balance.
  EXPECT_EQ(One(RequestKind::kVendorQuery, "Paper Supply Co").GetCents("Balance"), balance);
  Response after = Run(RequestKind::kBillQuery, [](Request& rq) {
    rq.fields().Add("RefNumber", "12");
    rq.fields().SetBool("IncludeLinkedTxns", true);
  });
  // An accepted payment would be listed here as a linked transaction, as in the bill payment test
  // above.
  EXPECT_TRUE(after.list()->front().Items("LinkedTxn").empty());
}

// Two customers may hold invoices of one number, as the company file allows; a query by customer
// and number finds each customer's own, and a payment applied to the other customer's invoice of
// that number is refused and changes nothing.
TEST_F(TessaroTest, TwoCustomersInvoicesOfOneNumberAndAPaymentOnlyOnItsOwn) {
  // Acme Tools already has an invoice 1001 in the demo company; this adds one of the same number
  // for Corner Cafe.
  Response corner = Run(RequestKind::kInvoiceAdd, [](Request& rq) {
    Record& f = rq.fields();
    f.SetRef("CustomerRef", "Corner Cafe").Set("TxnDate", "2026-11-21").Set("RefNumber", "1001");
    f.Append("InvoiceLine").SetRef("ItemRef", "Installation").Set("Amount", "40.00");
  });
  ASSERT_EQ(corner.status_code(), 0) << corner.status_message();
  const std::string corner_1001 = *corner.record()->Get("TxnID");
  // Returns the open balances of one customer's invoices whose number starts with 1001. The
  // balances tell the two invoices apart: 100.00 is Acme Tools' and 40.00 is Corner Cafe's.
  const auto owned = [&](const std::string& customer) {
    // Column copies the values into strings, so the temporary response may end with this
    // statement.
    return Column(Run(RequestKind::kInvoiceQuery,
                      [&](Request& rq) {
                        Record& match = rq.fields().Child("RefNumberFilter");
                        match.SetInt("MatchCriterion", values::kMatchStartsWith);
                        match.Set("RefNumber", "1001");
                        rq.fields().Child("EntityFilter").Add("FullName", customer);
                      }),
                  "BalanceRemaining");
  };
  EXPECT_THAT(owned("Acme Tools"), ElementsAre("100.00"));
  EXPECT_THAT(owned("Corner Cafe"), ElementsAre("40.00"));
  // By number alone both invoices are found, so it is the entity filter in the lambda that
  // separates them.
  EXPECT_THAT(Column(Run(RequestKind::kInvoiceQuery,
                         [](Request& rq) { rq.fields().Add("RefNumber", "1001"); }),
                     "BalanceRemaining"),
              ElementsAre("100.00", "40.00"));

  const auto balance = One(RequestKind::kCustomerQuery, "Acme Tools").GetCents("Balance");
  // The 40.00 is exactly what the invoice has open, so the amount gives no ground for refusal.
  // What is wrong is that the paying customer does not own the invoice.
  Response wrong = Run(RequestKind::kReceivePaymentAdd, [&](Request& rq) {
    Record& p = rq.fields();
    p.SetRef("CustomerRef", "Acme Tools").Set("RefNumber", "G1").SetCents("TotalAmount", 4000);
    p.Append("AppliedToTxn").Set("TxnID", corner_1001).SetCents("PaymentAmount", 4000);
  });
  EXPECT_EQ(wrong.status_code(), values::kStatusInvalidReference) << wrong.status_message();
  EXPECT_EQ(One(RequestKind::kCustomerQuery, "Acme Tools").GetCents("Balance"), balance);
  // Both sides are checked: the payer's balance above and the other customer's invoice here.
  EXPECT_THAT(owned("Corner Cafe"), ElementsAre("40.00"));
}

// A refusal aimed at one kind of request leaves the requests of other kinds alone.
TEST_F(TessaroTest, RefusalOfOneRequestKind) {
  // Arms a single refusal with this status and message for the next bill payment. The count of 1
  // is why the second pay() below goes through.
  company_->RefuseNextOf(RequestKind::kBillPaymentAdd, 1, 3180, "Could not save the bill payment");
  // The bill queries run while the refusal is still pending; they succeed and do not use it up.
  EXPECT_EQ(Run(RequestKind::kBillQuery).status_code(), 0);
  const std::string bill = *Run(RequestKind::kBillQuery, [](Request& rq) {
                              rq.fields().Add("RefNumber", "12");
                            }).list()->front().Get("TxnID");
  // Both calls send the same payment, so the armed refusal is the only thing that can make their
  // results differ.
  auto pay = [&] {
    return Run(RequestKind::kBillPaymentAdd, [&](Request& rq) {
      rq.fields().SetRef("PayeeEntityRef", "Paper Supply Co").SetRef("BankAccountRef", "Checking");
      rq.fields().Append("AppliedToTxn").Set("TxnID", bill).SetCents("PaymentAmount", 1000);
    });
  };
  Response refused = pay();
  EXPECT_EQ(refused.status_code(), 3180);
  EXPECT_EQ(refused.status_message(), "Could not save the bill payment");
  EXPECT_EQ(pay().status_code(), 0);
}

TEST_F(TessaroTest, SalesReceiptAddChangeAndQueryInOrder) {
  Response added = Run(RequestKind::kSalesReceiptAdd, [](Request& rq) {
    Record& r = rq.fields();
    r.SetRef("CustomerRef", "Corner Cafe").Set("Memo", "TransID: 555").SetRef("PaymentMethodRef", "Visa");
    r.Set("RefNumber", "G555").Set("TxnDate", "2026-12-13").SetRef("DepositToAccountRef", "Merchant Bank");
    // Append returns the new line, so the rest of the chain, including ItemRef on the next row, is
    // set on the line and not on the receipt.
    r.Append("SalesReceiptLine").SetCents("Amount", 4250).Set("Desc", "Credit Card Transaction - Transaction ID: 555")
        .Set("Quantity", "1").SetRef("ItemRef", "Consulting");
  });
  ASSERT_EQ(added.status_code(), 0) << added.status_message();
  // No total was sent; the 42.50 is that of the one line.
  EXPECT_EQ(added.record()->GetCents("TotalAmount"), 4250);
  // The line ID was not in the request, so its presence shows that the company assigned one.
  EXPECT_TRUE(added.record()->Items("SalesReceiptLine")[0]->Get("TxnLineID"));

  Response receipts = Run(RequestKind::kSalesReceiptQuery, [](Request& rq) {
    rq.fields().Child("EntityFilter").Add("FullName", "Corner Cafe");
    rq.Include("RefNumber");
  });
  // R1 comes with the demo company and precedes the receipt just added.
  EXPECT_THAT(Column(receipts, "RefNumber"), ElementsAre("R1", "G555"));

  Response change = Run(RequestKind::kSalesReceiptMod, [&](Request& rq) {
    // Uses the sequence that the add returned, so no query is needed between adding and changing.
    rq.fields().Set("TxnID", *added.record()->Get("TxnID")).Set("EditSequence", *added.record()->Get("EditSequence"));
    rq.fields().Set("Memo", "TransID: 556").SetRef("PaymentMethodRef", "MasterCard");
  });
  ASSERT_EQ(change.status_code(), 0) << change.status_message();
  EXPECT_EQ(change.record()->GetRef("PaymentMethodRef"), "MasterCard");
  EXPECT_EQ(change.record()->GetCents("TotalAmount"), 4250);

  // Amounts and lines of a transaction are not changed by a change request.
  Response amount = Run(RequestKind::kSalesReceiptMod, [&](Request& rq) {
    // Takes the sequence from the change's answer, because the one from the add is stale by now.
    // With the old one the request could be refused for staleness and would prove nothing about
    // changing the customer.
    rq.fields().Set("TxnID", *change.record()->Get("TxnID")).Set("EditSequence", *change.record()->Get("EditSequence"));
    rq.fields().SetRef("CustomerRef", "Acme Tools");
  });
  EXPECT_EQ(amount.status_code(), values::kStatusNotSupported);
}

TEST_F(TessaroTest, PaymentsWaitForDepositUntilADepositTakesThem) {
  Response paid = Run(RequestKind::kReceivePaymentAdd, [](Request& rq) {
    rq.fields().SetRef("CustomerRef", "Blue Sky Bakery").SetCents("TotalAmount", 7500).Set("RefNumber", "G42");
    rq.fields().SetBool("IsAutoApply", true);
  });
  std::string payment = *paid.record()->Get("TxnID");
  // The debit to Undeposited Funds is what puts this entry among the payments that wait for a
  // deposit. The 20.00 credit to Sales balances it.
  Response journal = Run(RequestKind::kJournalEntryAdd, [](Request& rq) {
    rq.fields().Set("TxnDate", "2026-12-12").Set("RefNumber", "G123456");
    rq.fields().Append("JournalCreditLine").SetRef("AccountRef", "Sales").SetCents("Amount", 2000).Set("Memo", "123456");
    rq.fields().Append("JournalDebitLine").SetRef("AccountRef", "Undeposited Funds").SetCents("Amount", 2000)
        .Set("Memo", "123456").SetRef("EntityRef", "Corner Cafe");
  });
  ASSERT_EQ(journal.status_code(), 0) << journal.status_message();

  // Runs the query anew at each call, so the same lambda shows the list before the deposit, after
  // it and after the void.
  auto waiting = [&] {
    return Run(RequestKind::kReceivePaymentToDepositQuery, [](Request& rq) {
      for (const char* e : {"TxnID", "TxnLineID", "RefNumber", "TxnType"}) rq.Include(e);
    });
  };
  Response before = waiting();
  // Three kinds of transaction wait side by side: the payment G42, the demo company's sales
  // receipt R1 and the journal entry.
  EXPECT_THAT(Column(before, "RefNumber"), ElementsAre("G42", "R1", "G123456"));
  // The payment and the receipt are identified by TxnID alone, while a journal entry also needs
  // the line, as it has several. The line's ID is generated, so the check asks only that there is
  // one.
  EXPECT_THAT(Column(before, "TxnLineID"), ElementsAre("<absent>", "<absent>", ::testing::Not("<absent>")));
  EXPECT_FALSE(before.list()->front().Has("Amount"));  // not in the include list
  const std::string journal_txn = *journal.record()->Get("TxnID");
  // back() is the journal entry, by the order checked above.
  const std::string journal_line = before.list()->back().Get("TxnLineID").value();

  Response deposit = Run(RequestKind::kDepositAdd, [&](Request& rq) {
    rq.fields().SetRef("DepositToAccountRef", "Checking");
    rq.fields().Append("DepositLine").Set("TxnID", payment);
    // The journal entry is deposited by transaction and line together, unlike the payment on the
    // row before.
    rq.fields().Append("DepositLine").Set("TxnID", journal_txn).Set("TxnLineID", journal_line);
  });
  ASSERT_EQ(deposit.status_code(), 0) << deposit.status_message();
  // 75.00 from the payment and 20.00 from the journal line make 95.00. R1 was not named in the
  // deposit, so it alone is still waiting.
  EXPECT_EQ(deposit.record()->GetCents("DepositTotal"), 9500);
  EXPECT_THAT(Column(waiting(), "RefNumber"), ElementsAre("R1"));

  // A payment can be deposited once only.
  Response twice = Run(RequestKind::kDepositAdd, [&](Request& rq) {
    rq.fields().SetRef("DepositToAccountRef", "Checking");
    rq.fields().Append("DepositLine").Set("TxnID", payment);
  });
  EXPECT_EQ(twice.status_code(), values::kStatusInvalidReference);

  // Voiding the deposit puts its payments back in the waiting list.
  Response voided = Run(RequestKind::kTxnVoid, [&](Request& rq) {
    rq.fields().SetInt("TxnVoidType", values::kVoidDeposit).Set("TxnID", *deposit.record()->Get("TxnID"));
  });
  EXPECT_EQ(voided.status_code(), 0) << voided.status_message();
  // The list is back in the order it had before the deposit, with the payment and the journal line
  // in their former places around R1.
  EXPECT_THAT(Column(waiting(), "RefNumber"), ElementsAre("G42", "R1", "G123456"));
}

TEST_F(TessaroTest, JournalEntryMustBalance) {
  // The two sides differ by one cent, 20.00 against 19.99, so not even the smallest difference is
  // let through.
  Response unbalanced = Run(RequestKind::kJournalEntryAdd, [](Request& rq) {
    rq.fields().Set("RefNumber", "G1");
    rq.fields().Append("JournalDebitLine").SetRef("AccountRef", "Sales").SetCents("Amount", 2000);
    rq.fields().Append("JournalCreditLine").SetRef("AccountRef", "Checking").SetCents("Amount", 1999);
  });
  EXPECT_EQ(unbalanced.status_code(), values::kStatusOutOfBalance);
  // Both sides are 0.01 here, so the entry balances and the unknown account is left as the reason
  // for the refusal.
  Response bad_account = Run(RequestKind::kJournalEntryAdd, [](Request& rq) {
    rq.fields().Append("JournalDebitLine").SetRef("AccountRef", "Nowhere").SetCents("Amount", 1);
    rq.fields().Append("JournalCreditLine").SetRef("AccountRef", "Checking").SetCents("Amount", 1);
  });
  EXPECT_EQ(bad_account.status_code(), values::kStatusInvalidReference);
  // No detail means no journal entry at all, so neither refused request stored one. This relies on
  // the demo company starting without journal entries.
  EXPECT_FALSE(Run(RequestKind::kJournalEntryQuery).has_detail());
}

TEST_F(TessaroTest, CreditMemoThenRefundOfIt) {
  Response memo = Run(RequestKind::kCreditMemoAdd, [](Request& rq) {
    Record& m = rq.fields();
    m.SetRef("CustomerRef", "Acme Tools").Set("Memo", "TransID: 88").Set("TxnDate", "2026-12-13");
    m.Append("CreditMemoLine").SetCents("Amount", 2500).Set("Desc", "Credit Card Refund - Transaction ID: 88")
        .Set("Quantity", "1").SetRef("ItemRef", "Consulting");
  });
  ASSERT_EQ(memo.status_code(), 0) << memo.status_message();
  // The request gave no reference number, and the answer has none either: none is made up for the
  // memo.
  EXPECT_FALSE(memo.record()->Has("RefNumber"));
  std::string memo_txn = *memo.record()->Get("TxnID");
  // The credit lowers the customer's balance as soon as it is added, from 151.00 to 126.00, before
  // any refund.
  EXPECT_EQ(One(RequestKind::kCustomerQuery, "Acme Tools").GetCents("Balance"), 15100 - 2500);

  // Only the amount varies between the calls: 26.00 exceeds the 25.00 credit and is refused, then
  // 25.00 uses it up exactly. The second call also shows that the refused one took nothing from
  // the credit.
  auto refund = [&](std::int64_t cents) {
    return Run(RequestKind::kRefundAdd, [&](Request& rq) {
      Record& r = rq.fields();
      r.SetRef("CustomerRef", "Acme Tools").Set("Memo", "TransID: 88").Set("TxnDate", "2026-12-13");
      r.SetRef("PaymentMethodRef", "Visa").SetRef("RefundFromAccountRef", "Merchant Bank");
      r.Append("RefundAppliedToTxn").SetCents("RefundAmount", cents).Set("TxnID", memo_txn);
    });
  };
  EXPECT_NE(refund(2600).status_code(), 0);  // more than the credit
  Response paid_out = refund(2500);
  ASSERT_EQ(paid_out.status_code(), 0) << paid_out.status_message();
  EXPECT_EQ(paid_out.record()->GetCents("TotalAmount"), 2500);
  // Paying the credit out in cash takes it off the account, so the balance returns to 151.00 and
  // the memo has nothing remaining.
  EXPECT_EQ(One(RequestKind::kCustomerQuery, "Acme Tools").GetCents("Balance"), 15100);
  Response after = Run(RequestKind::kCreditMemoQuery, [&](Request& rq) { rq.fields().Add("TxnID", memo_txn); });
  EXPECT_EQ(after.list()->front().GetCents("CreditRemaining"), 0);
}

TEST_F(TessaroTest, SalesOrderWithAddressesAndLines) {
  Response order = Run(RequestKind::kSalesOrderAdd, [](Request& rq) {
    Record& o = rq.fields();
    o.SetRef("CustomerRef", "Corner Cafe").Set("TxnDate", "2026-12-13").Set("PONumber", "PO-7").Set("Memo", "H1001");
    o.Child("BillAddress").Set("Addr1", "Lee Wong").Set("Addr2", "1 Elm St").Set("City", "Austin").Set("Country", "US");
    o.Child("ShipAddress").Set("Addr1", "Corner Cafe").Set("Addr2", "Lee Wong").Set("Addr3", "2 Oak St");
    o.Set("Other", "555-0199").Child("ClassRef").Set("FullName", "Wholesale");
    // Amount is the total of the line, not the unit price: 2 x 12.50 = 25.00. The next line has no
    // amount and adds nothing, so the order's total stays at 25.00.
    o.Append("SalesOrderLine").SetCents("Amount", 2 * 1250).Set("Quantity", "2").SetRef("ItemRef", "Cable Kit").Set("Desc", "Kit");
    o.Append("SalesOrderLine").Set("Quantity", "1").SetRef("ItemRef", "C Notes").Set("Desc", "Leave at back door");
  });
  ASSERT_EQ(order.status_code(), 0) << order.status_message();
  EXPECT_EQ(order.record()->GetCents("TotalAmount"), 2500);
  EXPECT_EQ(order.record()->Find("ShipAddress")->Get("Addr3"), "2 Oak St");
  EXPECT_EQ(order.record()->Items("SalesOrderLine").size(), 2u);

  Response bad_item = Run(RequestKind::kSalesOrderAdd, [](Request& rq) {
    // Append returns the new line, so the last SetRef names the item on the line while the
    // customer is set on the order.
    rq.fields().SetRef("CustomerRef", "Corner Cafe").Append("SalesOrderLine").SetRef("ItemRef", "Unknown SKU");
  });
  EXPECT_EQ(bad_item.status_code(), values::kStatusInvalidReference);
}

TEST_F(TessaroTest, VoidsByTransactionTypeAndTheirEffects) {
  // The ID is copied into a string because the response it comes from is a temporary.
  std::string receipt = *Run(RequestKind::kSalesReceiptQuery, [](Request& rq) { rq.fields().Add("RefNumber", "R1"); })
                             .list()->front().Get("TxnID");
  struct Case {
    const char* what;
    int type;
    std::string txn;
    int status;
  };
  // The order of the cases matters. The first three are refused and must leave the receipt as it
  // is, so that the fourth can void it. The last repeats that void and is refused because the
  // receipt is already void, with a bad request and not with "not found".
  const std::vector<Case> cases = {
      {"receipt as a credit memo", values::kVoidCreditMemo, receipt, values::kStatusNotFound},
      {"unknown id", values::kVoidSalesReceipt, "NOPE", values::kStatusNotFound},
      {"unknown type", 99, receipt, values::kStatusBadRequest},
      {"sales receipt", values::kVoidSalesReceipt, receipt, 0},
      {"twice", values::kVoidSalesReceipt, receipt, values::kStatusBadRequest},
  };
  for (const Case& c : cases) {
    Response r = Run(RequestKind::kTxnVoid, [&](Request& rq) {
      rq.fields().SetInt("TxnVoidType", c.type).Set("TxnID", c.txn);
    });
    EXPECT_EQ(r.status_code(), c.status) << c.what << ": " << r.status_message();
  }
  // A voided receipt can still be queried by its ID; it stays in the company with a zero total and
  // a marked memo.
  Record voided = Run(RequestKind::kSalesReceiptQuery, [&](Request& rq) { rq.fields().Add("TxnID", receipt); }).list()->front();
  EXPECT_EQ(voided.GetCents("TotalAmount"), 0);
  EXPECT_EQ(voided.Get("Memo"), "VOID: ");
  // R1 was the one transaction waiting for deposit in the demo company, so voiding it leaves that
  // list empty.
  EXPECT_FALSE(Run(RequestKind::kReceivePaymentToDepositQuery).has_detail());

  // Journal entries and credit memos void too; a credit memo's void gives the credit back.
  Response journal = Run(RequestKind::kJournalEntryAdd, [](Request& rq) {
    rq.fields().Append("JournalDebitLine").SetRef("AccountRef", "Checking").SetCents("Amount", 100);
    rq.fields().Append("JournalCreditLine").SetRef("AccountRef", "Sales").SetCents("Amount", 100);
  });
  EXPECT_EQ(Run(RequestKind::kTxnVoid, [&](Request& rq) {
              rq.fields().SetInt("TxnVoidType", values::kVoidJournalEntry).Set("TxnID", *journal.record()->Get("TxnID"));
            }).status_code(), 0);
  Response memo = Run(RequestKind::kCreditMemoAdd, [](Request& rq) {
    rq.fields().SetRef("CustomerRef", "Acme Tools").Append("CreditMemoLine").SetCents("Amount", 1000).SetRef("ItemRef", "Consulting");
  });
  // 151.00 less the 10.00 credit. The void below has to bring back exactly this difference.
  EXPECT_EQ(One(RequestKind::kCustomerQuery, "Acme Tools").GetCents("Balance"), 14100);
  EXPECT_EQ(Run(RequestKind::kTxnVoid, [&](Request& rq) {
              rq.fields().SetInt("TxnVoidType", values::kVoidCreditMemo).Set("TxnID", *memo.record()->Get("TxnID"));
            }).status_code(), 0);
  EXPECT_EQ(One(RequestKind::kCustomerQuery, "Acme Tools").GetCents("Balance"), 15100);
}

TEST_F(TessaroTest, DeletingAReceivedPaymentReopensItsInvoices) {
  // 151.00 is all that Acme Tools owes, so applying it automatically pays every open invoice, 1002
  // among them.
  Response paid = Run(RequestKind::kReceivePaymentAdd, [](Request& rq) {
    rq.fields().SetRef("CustomerRef", "Acme Tools").SetCents("TotalAmount", 15100).SetBool("IsAutoApply", true);
  });
  ASSERT_EQ(paid.status_code(), 0);
  EXPECT_EQ(Invoice("1002").GetBool("IsPaid"), true);
  std::string txn = *paid.record()->Get("TxnID");

  // The ID is right but the type is not, and the payment is not found under it. This comes before
  // the real deletion, while the payment still exists, so the type alone explains the result.
  Response wrong_type = Run(RequestKind::kTxnDel, [&](Request& rq) {
    rq.fields().SetInt("TxnDelType", 19).Set("TxnID", txn);  // the sales-receipt number
  });
  EXPECT_EQ(wrong_type.status_code(), values::kStatusNotFound);
  Response deleted = Run(RequestKind::kTxnDel, [&](Request& rq) {
    rq.fields().SetInt("TxnDelType", values::kDelReceivePayment).Set("TxnID", txn);
  });
  ASSERT_EQ(deleted.status_code(), 0) << deleted.status_message();
  Record invoice = Invoice("1002");
  // Invoice 1002 accounts for 51.00 of the 151.00; the rest of the balance is on the customer's
  // other invoicing.
  EXPECT_EQ(invoice.GetCents("BalanceRemaining"), 5100);
  EXPECT_EQ(invoice.GetBool("IsPaid"), false);
  EXPECT_TRUE(invoice.Items("LinkedTxn").empty());
  EXPECT_EQ(One(RequestKind::kCustomerQuery, "Acme Tools").GetCents("Balance"), 15100);
  // Unlike a voided transaction, a deleted one can no longer be found by its ID.
  EXPECT_FALSE(Run(RequestKind::kReceivePaymentQuery, [&](Request& rq) { rq.fields().Add("TxnID", txn); }).has_detail());
}

TEST_F(TessaroTest, DisplayRequestsNeedAnExistingTransactionOfTheirType) {
  std::string receipt = *Run(RequestKind::kSalesReceiptQuery).list()->front().Get("TxnID");
  // Returns just the status, so each check below is one pairing of a display type with an ID.
  auto display = [&](int type, const std::string& txn) {
    return Run(RequestKind::kTxnDisplay, [&](Request& rq) {
      rq.fields().SetInt("TxnDisplayType", type).Set("TxnID", txn);
    }).status_code();
  };
  EXPECT_EQ(display(values::kDisplaySalesReceipt, receipt), 0);
  EXPECT_EQ(display(values::kDisplayReceivePayment, receipt), values::kStatusNotFound);
  EXPECT_EQ(display(values::kDisplayReceivePayment, ""), values::kStatusNotFound);
  // The enumerator is kTxnDisplay, but the journal names the request TxnDisplayMod.
  EXPECT_EQ(company_->journal().back().request, "TxnDisplayMod");
}

TEST_F(TessaroTest, DataExtensionNamesCompareWithoutCase) {
  // The definition exists as "VELTID": a second definition in other letter case is refused.
  Response dup = Run(RequestKind::kDataExtDefAdd, [](Request& rq) {
    rq.fields().Set("OwnerID", "0").Set("DataExtName", "veltid").SetInt("DataExtType", values::kDataExtTypeString255)
        .Add("AssignToObject", "12");
  });
  EXPECT_EQ(dup.status_code(), values::kStatusNameInUse);

  // A change naming it in other letter case writes the defined field.
  Response mod = Run(RequestKind::kDataExtMod, [](Request& rq) {
    rq.fields().Set("OwnerID", "0").Set("DataExtName", "VeltID").SetInt("ListDataExtType", values::kListDataExtCustomer)
        .SetRef("ListObjRef", "Acme Tools").Set("DataExtValue", "888:4242");
  });
  ASSERT_EQ(mod.status_code(), 0) << mod.status_message();
  // The answer gives the name as it was defined, not as this request spelled it.
  EXPECT_EQ(mod.record()->Get("DataExtName"), "VELTID");
  Response read = Run(RequestKind::kCustomerQuery, [](Request& rq) {
    rq.fields().Add("FullName", "Acme Tools");
    rq.fields().Add("OwnerID", "0");
    rq.Include("DataExtRet");
  });
  auto ext = read.list()->front().Items("DataExtRet");
  ASSERT_EQ(ext.size(), 1u);  // replaced, not added
  EXPECT_EQ(ext[0]->Get("DataExtValue"), "888:4242");

  // Acme Tools exists as a customer, so the third case shows that an owner is looked up only in
  // the list the request names. The last case succeeds with the same field on a vendor, so the
  // field is not limited to customers.
  struct Case {
    const char* what;
    std::string name;
    int list;
    std::string owner;
    int status;
  };
  const std::vector<Case> cases = {
      {"undefined field", "VaultID", values::kListDataExtCustomer, "Acme Tools", values::kStatusInvalidReference},
      {"unknown customer", "VELTID", values::kListDataExtCustomer, "Nobody", values::kStatusInvalidReference},
      {"vendor of the customer's name", "VELTID", values::kListDataExtVendor, "Acme Tools", values::kStatusInvalidReference},
      {"vendor", "VELTID", values::kListDataExtVendor, "Freight Lines", 0},
  };
  for (const Case& c : cases) {
    Response r = Run(RequestKind::kDataExtMod, [&](Request& rq) {
      rq.fields().Set("OwnerID", "0").Set("DataExtName", c.name).SetInt("ListDataExtType", c.list)
          .SetRef("ListObjRef", c.owner).Set("DataExtValue", "1:2");
    });
    EXPECT_EQ(r.status_code(), c.status) << c.what;
  }

  Response defs = Run(RequestKind::kDataExtDefQuery, [](Request& rq) { rq.fields().Add("OwnerID", "0"); });
  ASSERT_TRUE(defs.list());
  // The refused second definition has not altered the object list of the first, which still holds
  // both 12 and 27.
  EXPECT_EQ(defs.list()->front().Values("AssignToObject"), (std::vector<std::string>{"12", "27"}));
}

TEST_F(TessaroTest, SubscriptionsAreKeptPerSubscriberAndType) {
  // Works on the session manager directly because Run always begins a session, and subscriptions
  // are to be shown to need no more than an open connection.
  KJSessionManager sm(company_->Connect());
  sm.OpenConnection("{APP}", "Plenar");
  // Sends one request in a set of its own and returns its status, so the steps below read as a
  // sequence of outcomes.
  auto run = [&](const std::function<void(MsgSetRequest&)>& fill) {
    MsgSetRequest set = sm.CreateSubscriptionMsgSetRequest(6, 0);
    fill(set);
    return sm.DoSubscriptionRequests(set).at(0).status_code();
  };
  auto menu = [](MsgSetRequest& set) {
    Record& m = set.Append(RequestKind::kMenuSubscriptionAdd).fields();
    m.Set("SubscriberID", "{APP}").Set("CallbackAppName", "Plenar").Set("CallbackProgID", "KJ_ZiraviRirov.KJMenuListener");
    m.SetInt("MenuCode", values::kMenuCodeCustomers);
    m.Append("MenuItem").Set("DisplayText", "Process Payment").Set("EventTag", "ProcessPayment");
    m.Append("MenuItem").Set("DisplayText", "Setup").Set("EventTag", "SetupGateway");
  };
  auto del = [](MsgSetRequest& set) {
    set.Append(RequestKind::kSubscriptionDel).fields().Set("SubscriberID", "{APP}")
        .SetInt("SubscriptionType", values::kSubscriptionTypeMenu);
  };
  EXPECT_NE(run(del), 0);  // nothing to delete yet
  EXPECT_EQ(run(menu), 0);
  EXPECT_EQ(run(menu), values::kStatusNameInUse);
  // Taken after the refused second add: there is still one subscription, and its tags are not
  // doubled.
  auto subs = company_->subscriptions();
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_THAT(subs[0].menu_tags, ElementsAre("ProcessPayment", "SetupGateway"));
  EXPECT_EQ(run(del), 0);
  EXPECT_EQ(run(menu), 0);  // the set-up action's order: delete, then subscribe again
  // All the requests above went through without a session being begun.
  EXPECT_EQ(company_->sessions_begun(), 0);
  sm.CloseConnection();
}

TEST_F(TessaroTest, JournalAndDumpNeverHoldAFullCardNumber) {
  Response r = Run(RequestKind::kCustomerMod, [&](Request& rq) {
    // This query makes its own round trip inside the filler of the change. The outer request has a
    // session open by then but has not been sent, so the sequence read here is still current when
    // the change goes out.
    Record c = One(RequestKind::kCustomerQuery, "Corner Cafe");
    rq.fields().Set("ListID", *c.Get("ListID")).Set("EditSequence", *c.Get("EditSequence"));
    rq.fields().Child("CreditCardInfo").Set("CreditCardNumber", "5500000000000004").SetInt("ExpirationMonth", 1)
        .SetInt("ExpirationYear", 2030);
  });
  ASSERT_EQ(r.status_code(), 0) << r.status_message();
  // Every journal entry is searched, not just the last, since the number must not turn up in any
  // recorded request.
  for (const auto& line : company_->journal())
    EXPECT_EQ(line.request_xml.find("5500000000000004"), std::string::npos) << line.request;
  std::string dump = company_->Dump();
  EXPECT_EQ(dump.find("5500000000000004"), std::string::npos);
  // This number is not sent by the test; it covers a card that the dump could hold from the demo
  // company.
  EXPECT_EQ(dump.find("4111111111111111"), std::string::npos);
  // The masked form keeps the last four digits. Finding it shows that the card was stored, so the
  // number's absence above is not due to the change having been dropped.
  EXPECT_NE(dump.find("************0004"), std::string::npos);
}

// A failure after which SQLite rolled the whole transaction back itself (as it may on a full
// disk or an I/O error) is the failure reported: the request's rollback does not replace it with
// "no such savepoint", and the store takes the next request.
TEST(TessaroStore, ATransactionSQLiteEndedItselfIsNotRolledBackAgain) {
  // Uses a bare store in memory, without the company or the session manager, because the savepoint
  // handling is all that is tested.
  Store store(":memory:");
  store.Savepoint();
  // In SQLite a plain ROLLBACK ends the whole transaction and removes its savepoints, so rolling
  // back to the one opened above would then be an error.
  store.Exec("ROLLBACK");  // what SQLite does itself after some failures
  EXPECT_NO_THROW(store.Rollback());
  // A new savepoint that opens and releases without error shows that the store kept no leftover
  // state from the ended transaction.
  store.Savepoint();
  EXPECT_NO_THROW(store.Release());
}

}  // namespace
}  // namespace sim::tessaro::test
