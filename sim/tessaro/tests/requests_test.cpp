// Queries, adds and changes of the lists and of invoices and received payments, against the
// demo company; lock and failure injection.
#include <gtest/gtest.h>

#include "tessaro_fixture.h"

namespace sim::tessaro::test {
namespace {

using ::testing::ElementsAre;

// The name is asked for in lower case and still matches. The include list then decides which
// fields return, so the fields checked as missing are ones the record could otherwise carry.
TEST_F(TessaroTest, CustomerQueryByFullNameIsCaseInsensitiveAndReturnsIncludedFieldsOnly) {
  Response r = Run(RequestKind::kCustomerQuery, [](Request& rq) {
    rq.fields().Add("FullName", "acme tools");
    rq.Include("ListID").Include("CompanyName");
  });
  EXPECT_EQ(r.status_code(), 0);
  EXPECT_EQ(r.response_type(), values::kResponseCustomerQuery);
  ASSERT_TRUE(r.list());
  ASSERT_EQ(r.list()->size(), 1u);
  const Record& c = r.list()->front();
  EXPECT_TRUE(c.Get("ListID"));
  EXPECT_EQ(c.Get("CompanyName"), "Acme Tools Inc");
  EXPECT_FALSE(c.Get("Name"));  // not in the include list
  EXPECT_FALSE(c.Get("EditSequence"));
  EXPECT_FALSE(c.Find("BillAddress"));
}

// An empty result is a non-zero status without detail, not a successful empty list, so a caller
// has to check before it reads the list.
TEST_F(TessaroTest, QueryWithoutMatchHasNoDetail) {
  Response r = Run(RequestKind::kCustomerQuery, [](Request& rq) { rq.fields().Add("FullName", "Nobody"); });
  EXPECT_NE(r.status_code(), 0);
  EXPECT_FALSE(r.has_detail());
  EXPECT_FALSE(r.list());
}

TEST_F(TessaroTest, CustomerNameRangeReturnsTheWholeRecordWithDataExtensionsOfTheOwner) {
  // The payment forms' customer read: a name range on one name, owner "0", no include list.
  Response r = Run(RequestKind::kCustomerQuery, [](Request& rq) {
    // Equal ends still find the one name, so the range includes both its first and its last value.
    rq.fields().Child("NameRangeFilter").Set("FromName", "Acme Tools").Set("ToName", "Acme Tools");
    rq.fields().Add("OwnerID", "0");
  });
  ASSERT_TRUE(r.list());
  ASSERT_EQ(r.list()->size(), 1u);
  const Record& c = r.list()->front();
  EXPECT_EQ(c.Find("BillAddress")->Get("Addr2"), "12 Main St");
  EXPECT_EQ(c.Find("ShipAddress")->Get("Country"), "US");
  EXPECT_EQ(c.GetRef("PreferredPaymentMethodRef"), "Visa");
  // The session gets the full card number.
  EXPECT_EQ(c.Find("CreditCardInfo")->Get("CreditCardNumber"), "4111111111111111");
  EXPECT_EQ(c.Find("CreditCardInfo")->GetInt("ExpirationYear"), 2029);
  auto ext = c.Items("DataExtRet");
  ASSERT_EQ(ext.size(), 1u);
  EXPECT_EQ(ext[0]->Get("DataExtName"), "VELTID");
  EXPECT_EQ(ext[0]->Get("DataExtValue"), "777001:1111");
  // The balance is the sum of the customer's two open invoices, in cents: 10000 on 1001 and 5100
  // on 1002, so 15100.
  EXPECT_EQ(c.GetCents("Balance"), 10000 + 5100);

  // Without an owner id the data extensions stay out.
  Record plain = One(RequestKind::kCustomerQuery, "Acme Tools");
  EXPECT_TRUE(plain.Items("DataExtRet").empty());
}

// Runs a table of filters against the same demo customers. Each row gives the filter and the exact
// names expected, in order, so both a missing customer and an extra one fail the row.
TEST_F(TessaroTest, CustomerQueryFilters) {
  struct Case {
    const char* what;
    std::function<void(Record&)> filter;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"active only by default", [](Record&) {}, {"Acme Tools", "Blue Sky Bakery", "Corner Cafe"}},
      {"inactive only", [](Record& f) { f.SetInt("ActiveStatus", values::kInactiveOnly); }, {"Dormant Ltd"}},
      {"all", [](Record& f) { f.SetInt("ActiveStatus", values::kActiveAll); },
       {"Acme Tools", "Blue Sky Bakery", "Corner Cafe", "Dormant Ltd"}},
      {"balance greater than 0 (batch selection)",
       [](Record& f) {
         // Amounts are in cents and the comparison is strict, so a customer with a zero balance
         // stays out.
         f.SetInt("ActiveStatus", values::kActiveOnly);
         f.Child("TotalBalanceFilter").SetInt("Operator", values::kGreaterThan).SetCents("Amount", 0);
       },
       {"Acme Tools", "Blue Sky Bakery"}},
      {"balance greater than 100", [](Record& f) {
         // 10000 cents is 100.00. The first customer owes 15100 and passes; the bakery, found by
         // the previous row, owes no more than the limit and drops out.
         f.Child("TotalBalanceFilter").SetInt("Operator", values::kGreaterThan).SetCents("Amount", 10000);
       }, {"Acme Tools"}},
      {"name range B..C", [](Record& f) {
         // The upper end is "Czz" rather than "C" because a longer name starting with C sorts
         // after the bare letter and would fall outside the range.
         f.Child("NameRangeFilter").Set("FromName", "B").Set("ToName", "Czz");
       }, {"Blue Sky Bakery", "Corner Cafe"}},
      {"modified date range", [](Record& f) {
         // Both ends are the same day and still match, so the range includes the day at each end.
         f.Child("ModifiedDateRangeFilter").Set("FromModifiedDate", "2026-12-13").Set("ToModifiedDate", "2026-12-13");
       }, {"Acme Tools", "Blue Sky Bakery", "Corner Cafe"}},
      {"modified date range before any change", [](Record& f) {
         // Only the upper end is set, which leaves the range open at the start. Nothing was
         // modified that early, so no names are expected.
         f.Child("ModifiedDateRangeFilter").Set("ToModifiedDate", "2026-01-01");
       }, {}},
      {"max returned", [](Record& f) { f.SetInt("MaxReturned", 2); }, {"Acme Tools", "Blue Sky Bakery"}},
  };
  for (const Case& c : cases) {
    Response r = Run(RequestKind::kCustomerQuery, [&](Request& rq) {
      c.filter(rq.fields());
      rq.Include("FullName");
    });
    // The row's description is printed on failure, since all the rows share this one check.
    EXPECT_EQ(Column(r, "FullName"), c.names) << c.what;
  }
}

TEST_F(TessaroTest, AccountQueryByTypesKeepsTheApplicationOrder) {
  // Builds the query from a list of account types and an optional status. With nullopt the status
  // field is left out of the request altogether, which is different from sending a value for it.
  auto names = [&](std::vector<int> types, std::optional<int> active) {
    return Column(Run(RequestKind::kAccountQuery, [&](Request& rq) {
                    if (active) rq.fields().SetInt("ActiveStatus", *active);
                    for (int t : types) rq.fields().Add("AccountType", std::to_string(t));
                    rq.Include("AccountNumber").Include("FullName");
                  }),
                  "FullName");
  };
  EXPECT_THAT(names({values::kAccountsReceivable}, values::kActiveOnly), ElementsAre("Accounts Receivable"));
  // The second account shows up only when all statuses are asked for, which marks it as inactive;
  // the check above must not see it.
  EXPECT_THAT(names({values::kAccountsReceivable}, values::kActiveAll),
              ElementsAre("Accounts Receivable", "Old Receivables"));
  // Several types go in one request and come back as one list. ElementsAre also compares the
  // order, so a change in sorting fails here.
  EXPECT_THAT(names({values::kBank, values::kOtherCurrentAsset, values::kOtherAsset}, values::kActiveOnly),
              ElementsAre("Checking", "Merchant Bank", "Undeposited Funds", "Security Deposits"));
  // With no status sent, the answer holds the same two bank accounts that the active-only query
  // above returns.
  EXPECT_THAT(names({values::kBank}, std::nullopt), ElementsAre("Checking", "Merchant Bank"));
}

TEST_F(TessaroTest, PaymentMethodAndItemQueries) {
  Response methods = Run(RequestKind::kPaymentMethodQuery, [](Request& rq) { rq.Include("Name"); });
  // The order is not alphabetical and the last name is in lower case: names come back as they are
  // stored, in the application's own order.
  EXPECT_THAT(Column(methods, "Name"), ElementsAre("Visa", "MasterCard", "E-Check", "Cash", "check"));

  struct Case {
    RequestKind kind;
    std::vector<std::string> names;
  };
  // Each item type has its own request kind, so each is queried separately and must return only
  // its own items.
  for (const Case& c : std::vector<Case>{{RequestKind::kItemServiceQuery, {"Consulting", "Installation"}},
                                         {RequestKind::kItemNonInventoryQuery, {"Cable Kit"}},
                                         {RequestKind::kItemOtherChargeQuery, {"C Notes", "Shipping"}},
                                         {RequestKind::kItemInventoryQuery, {"Check Scanner"}}}) {
    Response r = Run(c.kind, [](Request& rq) {
      rq.fields().SetInt("ActiveStatus", values::kActiveOnly);
      rq.Include("FullName");
    });
    EXPECT_EQ(Column(r, "FullName"), c.names) << DefOf(c.kind).name;
  }
}

TEST_F(TessaroTest, InvoiceQueries) {
  // By reference number: the look-ups read TxnID only when the response type is 1069.
  Response by_ref = Run(RequestKind::kInvoiceQuery, [](Request& rq) {
    rq.fields().Add("RefNumber", "1002");
    rq.Include("TxnID").Include("RefNumber").Include("BalanceRemaining");
  });
  EXPECT_EQ(by_ref.response_type(), values::kResponseInvoiceQuery);
  ASSERT_TRUE(by_ref.list());
  EXPECT_EQ(by_ref.list()->front().GetCents("BalanceRemaining"), 5100);

  struct Case {
    const char* what;
    std::function<void(Record&)> filter;
    std::vector<std::string> refs;
  };
  // The filters are tried alone and together. No row sets an include list, and the reference
  // numbers are enough to tell the three demo invoices apart.
  const std::vector<Case> cases = {
      {"customer's unpaid invoices", [](Record& f) {
         // Two filters in one request narrow the result together: unpaid, and belonging to this
         // customer.
         f.SetInt("PaidStatus", values::kNotPaidOnly);
         f.Child("EntityFilter").Add("FullName", "Acme Tools");
       }, {"1001", "1002"}},
      {"date range from", [](Record& f) {
         // Only 1002 is left of this customer's two invoices, so 1001 is dated before the first of
         // November.
         f.Child("EntityFilter").Add("FullName", "Acme Tools");
         f.Child("TxnDateRangeFilter").Set("FromTxnDate", "2026-11-01");
       }, {"1002"}},
      {"date range to", [](Record& f) {
         // No customer is named, so 1003 is left out by its date alone. Together with the row
         // above, this puts 1002 between the first and the fifth of November.
         f.Child("TxnDateRangeFilter").Set("ToTxnDate", "2026-11-05");
       }, {"1001", "1002"}},
      {"paid only", [](Record& f) { f.SetInt("PaidStatus", values::kPaidOnly); }, {}},
      {"other customer", [](Record& f) { f.Child("EntityFilter").Add("FullName", "blue sky bakery"); }, {"1003"}},
  };
  for (const Case& c : cases) {
    Response r = Run(RequestKind::kInvoiceQuery, [&](Request& rq) { c.filter(rq.fields()); });
    EXPECT_EQ(Column(r, "RefNumber"), c.refs) << c.what;
  }
}

TEST_F(TessaroTest, CustomerAddRefusesATakenNameAndResolvesReferences) {
  Response added = Run(RequestKind::kCustomerAdd, [](Request& rq) {
    Record& c = rq.fields();
    c.Set("Name", "New Customer").Set("FirstName", "Ann").Set("LastName", "Smith").Set("Contact", " ");
    // Given in another letter case on purpose: the reference must resolve to the stored payment
    // method, and the checks below expect its stored spelling and its ListID in the answer.
    c.SetRef("PreferredPaymentMethodRef", "mastercard");
    c.Child("BillAddress").Set("Addr1", "1 Elm St").Set("City", "Austin").Set("PostalCode", "78701").Set("State", "TX");
  });
  ASSERT_EQ(added.status_code(), 0) << added.status_message();
  ASSERT_TRUE(added.record());
  EXPECT_EQ(added.record()->Get("FullName"), "New Customer");
  EXPECT_EQ(added.record()->Get("Contact"), " ");  // a single blank survives the round trip
  EXPECT_EQ(added.record()->GetRef("PreferredPaymentMethodRef"), "MasterCard");
  EXPECT_TRUE(added.record()->Find("PreferredPaymentMethodRef")->Get("ListID"));

  // Names are compared without regard to case, so the capitals do not make this a new customer.
  Response again = Run(RequestKind::kCustomerAdd, [](Request& rq) { rq.fields().Set("Name", "NEW CUSTOMER"); });
  EXPECT_EQ(again.status_code(), values::kStatusNameInUse);
  EXPECT_FALSE(again.has_detail());

  Response bad_ref = Run(RequestKind::kCustomerAdd, [](Request& rq) {
    rq.fields().Set("Name", "Other").SetRef("PreferredPaymentMethodRef", "Bitcoin");
  });
  EXPECT_EQ(bad_ref.status_code(), values::kStatusInvalidReference);

  // The ListID is given out by the application; an add that brings its own is a bad request, even
  // though the rest of it is valid. The name is the one used in the refused add above, so one
  // query afterwards covers both.
  Response with_id = Run(RequestKind::kCustomerAdd, [](Request& rq) {
    rq.fields().Set("ListID", "80000001-1734048000").Set("Name", "Other");
  });
  EXPECT_EQ(with_id.status_code(), values::kStatusBadRequest);
  // A refused add leaves nothing behind.
  EXPECT_FALSE(Run(RequestKind::kCustomerQuery, [](Request& rq) { rq.fields().Add("FullName", "Other"); }).has_detail());
}

TEST_F(TessaroTest, CustomerModNeedsTheCurrentEditSequence) {
  // Read before any change, so the sequence kept here is current for the first change and stale
  // for the second.
  Record before = One(RequestKind::kCustomerQuery, "Corner Cafe");
  auto list_id = *before.Get("ListID");
  auto edit = *before.Get("EditSequence");
  auto mod = [&](const std::string& sequence, const std::string& company) {
    return Run(RequestKind::kCustomerMod, [&](Request& rq) {
      rq.fields().Set("ListID", list_id).Set("EditSequence", sequence).Set("CompanyName", company);
      rq.fields().SetRef("PreferredPaymentMethodRef", "E-Check");
    });
  };
  Response first = mod(edit, "Corner Cafe LLC");
  ASSERT_EQ(first.status_code(), 0) << first.status_message();
  // A successful change must hand out a new sequence; otherwise the stale request below would be
  // accepted.
  EXPECT_NE(first.record()->Get("EditSequence"), edit);

  // The old sequence is stale now: refused, nothing changed.
  Response stale = mod(edit, "Changed Again");
  EXPECT_EQ(stale.status_code(), values::kStatusStaleEditSequence);
  Record after = One(RequestKind::kCustomerQuery, "Corner Cafe");
  // The company name is the one from the first change, so the refused second change wrote nothing.
  EXPECT_EQ(after.Get("CompanyName"), "Corner Cafe LLC");
  EXPECT_EQ(after.GetRef("PreferredPaymentMethodRef"), "E-Check");

  Response missing = Run(RequestKind::kCustomerMod, [&](Request& rq) {
    // The id is unknown, and the answer is kStatusNotFound rather than a complaint about the
    // sequence.
    rq.fields().Set("ListID", "NOPE").Set("EditSequence", edit);
  });
  EXPECT_EQ(missing.status_code(), values::kStatusNotFound);
}

// The application's field lengths: a text one character over is refused with 3070 and changes
// nothing, at the limit it is taken, nested address lines count, references do not; the limits
// can be set.
TEST_F(TessaroTest, OverlongTextsAreRefusedByTheApplicationsLimits) {
  // The address has a short default, so a call can make the name too long without a second field
  // being at fault.
  auto add_customer = [&](const std::string& name, const std::string& addr1 = "1 Elm St") {
    return Run(RequestKind::kCustomerAdd, [&](Request& rq) {
      rq.fields().Set("Name", name);
      rq.fields().Child("BillAddress").Set("Addr1", addr1);
    });
  };
  // One over the limit: 42 characters are refused here, and the same letter 41 times is accepted
  // further down.
  EXPECT_EQ(add_customer(std::string(42, 'N')).status_code(), kStatusStringTooLong);
  // The name is fine and only the nested address line is too long. The query that follows shows
  // that the customer was not added without its address.
  EXPECT_EQ(add_customer("Short", std::string(42, 'A')).status_code(), kStatusStringTooLong);
  EXPECT_FALSE(Run(RequestKind::kCustomerQuery, [](Request& rq) {
                 rq.fields().Add("FullName", "Short");
               }).has_detail());
  EXPECT_EQ(add_customer(std::string(41, 'N')).status_code(), 0);

  // Pays 100 cents without applying it to an invoice, so that only the reference number and the
  // memo vary between the calls.
  auto pay = [&](const std::string& ref, const std::string& memo) {
    return Run(RequestKind::kReceivePaymentAdd, [&](Request& rq) {
      rq.fields().SetRef("CustomerRef", "Acme Tools").SetCents("TotalAmount", 100);
      rq.fields().Set("RefNumber", ref).Set("Memo", memo);
    });
  };
  Response long_ref = pay("G4000000001", "TransID: 4000000001");  // 11 characters: taken
  EXPECT_EQ(long_ref.status_code(), 0) << long_ref.status_message();
  // One character more than the accepted number above: "G" and 11 digits make 12.
  Response too_long = pay("G40000000012", "x");
  EXPECT_EQ(too_long.status_code(), kStatusStringTooLong);
  // The message has to name the field, since the status alone does not say which text was too
  // long.
  EXPECT_NE(too_long.status_message().find("RefNumber"), std::string::npos);
  EXPECT_EQ(pay("R1", std::string(4096, 'm')).status_code(), kStatusStringTooLong);
  // Of the three payments so far only the first was taken, so the balance falls by 100 once, from
  // 15100 to 15000.
  EXPECT_EQ(One(RequestKind::kCustomerQuery, "Acme Tools").GetCents("Balance"), 15100 - 100);

  // A change is held to the same limits.
  Record cafe = One(RequestKind::kCustomerQuery, "Corner Cafe");
  // The sequence is current and the id exists, so the length of the company name is the one reason
  // left to refuse.
  Response mod = Run(RequestKind::kCustomerMod, [&](Request& rq) {
    rq.fields().Set("ListID", *cafe.Get("ListID")).Set("EditSequence", *cafe.Get("EditSequence"));
    rq.fields().Set("CompanyName", std::string(42, 'C'));
  });
  EXPECT_EQ(mod.status_code(), kStatusStringTooLong);

  FieldLimits tight;
  // With the limit at 4, "R1234" has five characters and is refused, while "R123" just fits.
  tight.ref_number = 4;
  company_->SetFieldLimits(tight);
  EXPECT_EQ(pay("R1234", "x").status_code(), kStatusStringTooLong);
  EXPECT_EQ(pay("R123", "x").status_code(), 0);
}

TEST_F(TessaroTest, ReceivePaymentAppliedToOneInvoice) {
  // Payments are applied by TxnID, so the id is looked up from the reference number first.
  std::string txn = *Invoice("1001").Get("TxnID");
  Response paid = Run(RequestKind::kReceivePaymentAdd, [&](Request& rq) {
    Record& p = rq.fields();
    p.SetRef("CustomerRef", "Acme Tools").SetCents("TotalAmount", 4000).Set("Memo", "TransID: 9001");
    p.Set("RefNumber", "G9001").SetRef("PaymentMethodRef", "Visa").Set("TxnDate", "2026-12-13");
    p.SetRef("ARAccountRef", "Accounts Receivable").SetRef("DepositToAccountRef", "Undeposited Funds");
    p.Append("AppliedToTxn").Set("TxnID", txn).SetCents("PaymentAmount", 4000);
  });
  ASSERT_EQ(paid.status_code(), 0) << paid.status_message();
  const Record& payment = *paid.record();
  EXPECT_TRUE(payment.Get("TxnID"));
  EXPECT_TRUE(payment.Get("EditSequence"));
  auto applied = payment.Items("AppliedToTxn");
  ASSERT_EQ(applied.size(), 1u);
  // The request named only the TxnID; the application fills in the invoice's reference number. The
  // sum is sent as PaymentAmount and comes back as Amount.
  EXPECT_EQ(applied[0]->Get("RefNumber"), "1001");
  EXPECT_EQ(applied[0]->GetCents("Amount"), 4000);

  Record invoice = Invoice("1001");
  // The invoice was open for 10000, so a payment of 4000 leaves 6000 and the invoice stays unpaid.
  EXPECT_EQ(invoice.GetCents("BalanceRemaining"), 6000);
  EXPECT_EQ(invoice.GetBool("IsPaid"), false);
  auto linked = invoice.Items("LinkedTxn");
  ASSERT_EQ(linked.size(), 1u);
  EXPECT_EQ(linked[0]->GetInt("TxnType"), values::kLinkedReceivePayment);
  // Seen from the invoice, the linked payment is negative, because it lowers what is owed.
  EXPECT_EQ(linked[0]->GetCents("Amount"), -4000);
  EXPECT_EQ(One(RequestKind::kCustomerQuery, "Acme Tools").GetCents("Balance"), 15100 - 4000);

  // Paying more than the open balance is refused as a whole.
  Response over = Run(RequestKind::kReceivePaymentAdd, [&](Request& rq) {
    // 7000 is more than the 6000 still open, though less than the invoice's first balance, so the
    // check must use the current balance. The balance read afterwards is unchanged.
    rq.fields().SetRef("CustomerRef", "Acme Tools").SetCents("TotalAmount", 7000);
    rq.fields().Append("AppliedToTxn").Set("TxnID", txn).SetCents("PaymentAmount", 7000);
  });
  EXPECT_NE(over.status_code(), 0);
  EXPECT_EQ(Invoice("1001").GetCents("BalanceRemaining"), 6000);
}

TEST_F(TessaroTest, ReceivePaymentAutoApplyPaysOldestInvoicesFirst) {
  Response paid = Run(RequestKind::kReceivePaymentAdd, [](Request& rq) {
    // No invoice is named: the application spreads the 12000 itself. It pays 1001 in full with
    // 10000 and puts the remaining 2000 on 1002, which leaves 3100 open there and nothing unused.
    rq.fields().SetRef("CustomerRef", "Acme Tools").SetCents("TotalAmount", 12000).SetBool("IsAutoApply", true);
  });
  ASSERT_EQ(paid.status_code(), 0) << paid.status_message();
  std::vector<std::string> refs;
  for (const Record* a : paid.record()->Items("AppliedToTxn")) refs.push_back(*a->Get("RefNumber"));
  EXPECT_THAT(refs, ElementsAre("1001", "1002"));
  EXPECT_EQ(paid.record()->GetCents("UnusedPayment"), 0);
  EXPECT_EQ(Invoice("1001").GetBool("IsPaid"), true);
  EXPECT_EQ(Invoice("1002").GetCents("BalanceRemaining"), 5100 - 2000);

  // The paid invoice must also leave the unpaid filter, while the partly paid one stays in it.
  Response unpaid = Run(RequestKind::kInvoiceQuery, [](Request& rq) {
    rq.fields().SetInt("PaidStatus", values::kNotPaidOnly);
    rq.fields().Child("EntityFilter").Add("FullName", "Acme Tools");
  });
  EXPECT_THAT(Column(unpaid, "RefNumber"), ElementsAre("1002"));
}

TEST_F(TessaroTest, ReceivePaymentModChangesTheMemoAndInvoiceModMarksForEmail) {
  Response paid = Run(RequestKind::kReceivePaymentAdd, [](Request& rq) {
    rq.fields().SetRef("CustomerRef", "Blue Sky Bakery").SetCents("TotalAmount", 7500).SetBool("IsAutoApply", true);
    rq.fields().Set("Memo", "TransID: 1");
  });
  ASSERT_EQ(paid.status_code(), 0);
  Response memo = Run(RequestKind::kReceivePaymentMod, [&](Request& rq) {
    // The id and sequence come straight from the answer to the add, so a program can change a
    // payment without querying it again.
    rq.fields().Set("TxnID", *paid.record()->Get("TxnID")).Set("EditSequence", *paid.record()->Get("EditSequence"));
    rq.fields().Set("Memo", "1003");
  });
  ASSERT_EQ(memo.status_code(), 0) << memo.status_message();
  EXPECT_EQ(memo.record()->Get("Memo"), "1003");
  // The change sent only a memo, so fields it did not mention keep their values.
  EXPECT_EQ(memo.record()->GetCents("TotalAmount"), 7500);

  // Read after the payment, so that the sequence is the current one. This copy is used twice: for
  // the change that succeeds, and again below, when it has become stale.
  Record invoice = Invoice("1003");
  Response mail = Run(RequestKind::kInvoiceMod, [&](Request& rq) {
    rq.fields().Set("TxnID", *invoice.Get("TxnID")).SetBool("IsToBeEmailed", true);
    rq.fields().Set("EditSequence", *invoice.Get("EditSequence"));
  });
  ASSERT_EQ(mail.status_code(), 0) << mail.status_message();
  EXPECT_EQ(Invoice("1003").GetBool("IsToBeEmailed"), true);

  // A change that carries the EditSequence of before the first change is refused.
  Response stale = Run(RequestKind::kInvoiceMod, [&](Request& rq) {
    rq.fields().Set("TxnID", *invoice.Get("TxnID")).Set("EditSequence", *invoice.Get("EditSequence"));
    rq.fields().Set("Memo", "late");
  });
  EXPECT_EQ(stale.status_code(), values::kStatusStaleEditSequence);
}

TEST_F(TessaroTest, LockedRecordAnswers3170ForTheInjectedCountThenSucceeds) {
  // Sets a count rather than a lock that must be lifted: three requests are refused, then the work
  // goes through with no further action.
  company_->InjectLocked(3);
  KJSessionManager sm(company_->Connect());
  sm.OpenConnection("KJ-test", "Plenar");
  sm.BeginSession("", values::kOpenModeDoNotCare);
  MsgSetRequest set = sm.CreateMsgSetRequest("US", 6, 0);
  // The set is built once and sent five times, the way a program retries. The journal check below
  // relies on this to compare the request texts.
  set.Append(RequestKind::kDataExtMod).fields()
      .Set("OwnerID", "0").Set("DataExtName", "VELTID").SetInt("ListDataExtType", values::kListDataExtCustomer)
      .SetRef("ListObjRef", "Corner Cafe").Set("DataExtValue", "555:4242");
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) statuses.push_back(sm.DoRequests(set).at(0).status_code());
  sm.EndSession();
  sm.CloseConnection();
  EXPECT_THAT(statuses, ElementsAre(3170, 3170, 3170, 0, 0));
  // Every retry was the same message set, and the journal saw each one.
  auto journal = company_->journal();
  ASSERT_EQ(journal.size(), 5u);
  for (const auto& line : journal) EXPECT_EQ(line.request_xml, journal[0].request_xml);
  // The journal is in sending order: index 2 is the last refusal and index 3 the first success,
  // which matches the list of statuses above.
  EXPECT_EQ(journal[2].status_code, 3170);
  EXPECT_EQ(journal[3].status_code, 0);
}

TEST_F(TessaroTest, InjectedFailuresAnswerAStatusOrBreakTheCall) {
  // The count of 1 covers a single request, so the same query succeeds straight afterwards.
  company_->FailNext(1, 3999, "Injected failure");
  Response failed = Run(RequestKind::kCustomerQuery);
  EXPECT_EQ(failed.status_code(), 3999);
  EXPECT_EQ(failed.status_message(), "Injected failure");
  EXPECT_EQ(Run(RequestKind::kCustomerQuery).status_code(), 0);

  // Unlike the failure above, this one gives no response to read: the call itself throws.
  company_->RaiseNext(1, "Tessaro stopped responding");
  KJSessionManager sm(company_->Connect());
  sm.OpenConnection("KJ-test", "Plenar");
  sm.BeginSession("", values::kOpenModeDoNotCare);
  MsgSetRequest set = sm.CreateMsgSetRequest("US", 6, 0);
  set.Append(RequestKind::kCustomerQuery);
  EXPECT_THROW(sm.DoRequests(set), SdkError);
  // The same session and the same set work again, so the exception did not end the session.
  EXPECT_EQ(sm.DoRequests(set).at(0).status_code(), 0);

  company_->RefuseConnections(true);
  KJSessionManager refused(company_->Connect());
  // The refusal shows when the connection is opened; creating the manager beforehand still works.
  EXPECT_THROW(refused.OpenConnection("KJ-test", "Plenar"), SdkError);
}

TEST_F(TessaroTest, StopOnErrorSkipsTheRestOfTheMessageSet) {
  KJSessionManager sm(company_->Connect());
  sm.OpenConnection("KJ-test", "Plenar");
  sm.BeginSession("", values::kOpenModeDoNotCare);
  // The same two requests run under each mode. The first always fails on a taken name, so the
  // status of the second shows what the mode does.
  for (int on_error : {values::kStopOnError, values::kContinueOnError}) {
    MsgSetRequest set = sm.CreateMsgSetRequest("US", 6, 0);
    set.set_on_error(on_error);
    set.Append(RequestKind::kCustomerAdd).fields().Set("Name", "Acme Tools");  // taken
    // The mode's number is part of the name, so the two passes do not ask for the same payment
    // method.
    set.Append(RequestKind::kPaymentMethodAdd).fields().Set("Name", "Amex " + std::to_string(on_error));
    MsgSetResponse rs = sm.DoRequests(set);
    EXPECT_EQ(rs.at(0).status_code(), values::kStatusNameInUse);
    // When stopping, the second request is still answered, with a skipped status, so the responses
    // keep matching the requests by position.
    EXPECT_EQ(rs.at(1).status_code(), on_error == values::kStopOnError ? values::kStatusSkipped : 0);
  }
}

TEST_F(TessaroTest, SessionOnAnotherCompanyFileIsRefused) {
  KJSessionManager sm(company_->Connect());
  sm.OpenConnection("KJ-test", "Plenar");
  // Opening the connection succeeds; it is the session that is refused, because it names a company
  // file other than the one being served.
  EXPECT_THROW(sm.BeginSession("/elsewhere/Other.dat", values::kOpenModeDoNotCare), SdkError);
  // A refused attempt must not count as a session begun.
  EXPECT_EQ(company_->sessions_begun(), 0);
}

}  // namespace
}  // namespace sim::tessaro::test
