// Manual linking end to end: the gateway simulator with a week of history, the simulated
// accounting application with the demo company, Start Sync with Manual Linking, the review
// window driven as a person would, and Continue Sync posting what was reviewed.
#include "app/reconcile/manual_review.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/accounting/payment_postings.h"
#include "app/accounting/voids.h"
#include "app/ledger/charge_ledger.h"
#include "app/listener/menu_listener.h"
#include "app/payments/program_environment.h"
#include "app/reconcile/gateway_sync_form.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/settings.h"
#include "app/testing/files.h"
#include "app/testing/gateway_history.h"
#include "app/testing/request_fixture.h"
#include "platform/db/database.h"
#include "platform/sdk/events.h"
#include "platform/sdk/schema.h"
#include "platform/ui/layout.h"
#include "sync_window_fixture.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;

class ManualReviewTest : public kj::testing::SyncWindowFixture {
 protected:
  // Menu pick, then Start Sync with Manual Linking (the design default), confirmed. While a
  // review is kept, `kept` answers the question about it first (vbNo: discard it and read
  // again).
  GatewaySyncManualList& StartManual(const std::string& start_date = "12/01/2026",
                                     a_PaymentFunctions::GatewayEnvironment* env = nullptr,
                                     int kept = 0) {
    GatewaySyncForm& f = OpenFromMenu(env);
    f.SyncStartDate.SetText(start_date);
    f.AccountList.SetText("Sales");
    EXPECT_TRUE(f.LinkOption[1].Value());
    if (kept != 0) host_.AnswerMessageBox(kept);
    if (kept == 0 || kept == ui::vbNo) host_.AnswerMessageBox(ui::vbOK);
    f.RunSync.Click();
    return runtime_.Get<GatewaySyncManualList>();
  }

  // The grid row holding the gateway transaction, or 0.
  int RowOf(const std::string& trans_id) {
    const ui::Grid& g = runtime_.Get<GatewaySyncManualList>().BatchGrid;
    for (int r = 1; r < g.Rows(); ++r) {
      if (g.TextMatrix(r, 0) == trans_id) return r;
    }
    return 0;
  }

  // Opens the record as a click on its grid row does.
  GatewaySyncManual& Open(const std::string& trans_id) {
    auto& list = runtime_.Get<GatewaySyncManualList>();
    const int row = RowOf(trans_id);
    EXPECT_GT(row, 0) << trans_id;
    list.GoToRecordDetail(row);
    return runtime_.Get<GatewaySyncManual>();
  }

  // Reviews the record as a sales receipt of Acme Tools (item Consulting, paid by Visa).
  void ReviewAsSalesReceipt(const std::string& trans_id) {
    GatewaySyncManual& review = Open(trans_id);
    review.CustomerList.SetText("Acme Tools");
    review.ApplyMethod[2].Click();
    review.ItemList.SetText("Consulting");
    review.PaymentMethods.SetText("Visa");
    review.Cancelbutton.Click();
  }
};

TEST_F(ManualReviewTest, StartFillsTheListsAndShowsTheGridWithoutPosting) {
  GatewaySyncManualList& list = StartManual();
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  EXPECT_TRUE(list.Visible());
  EXPECT_TRUE(list.BatchGrid.Visible());
  EXPECT_FALSE(list.NoRecords.Visible());
  EXPECT_FALSE(runtime_.Get<GatewaySyncForm>().Visible());
  EXPECT_TRUE(runtime_.IsLoaded<GatewaySyncForm>());
  EXPECT_EQ(list.CompanyName.Text(), kCompany);

  // Sales kinds only: the auth, void, settle, validate and return actions are not listed.
  for (const char* id : {"5200000001", "5200000004", "5200000005", "5200000008", "5200000009"}) {
    EXPECT_GT(RowOf(id), 0) << id;
  }
  const int first = RowOf("5200000001");
  EXPECT_EQ(list.BatchGrid.TextMatrix(first, 9), "$120.00");
  EXPECT_EQ(list.BatchGrid.TextMatrix(0, 13), "KJ Name");
  EXPECT_TRUE(list.BatchGrid.CellFontBoldAt(0, 9));
  EXPECT_EQ(list.BatchGrid.ColWidth(15), 0);

  GatewaySyncManual& review = runtime_.Get<GatewaySyncManual>();
  EXPECT_FALSE(review.Visible());
  EXPECT_EQ(review.CompanyName.Text(), kCompany);
  // "Cash" exactly is left out; every list but the customers starts with an empty entry.
  EXPECT_EQ(review.PaymentMethods.Entries(),
            (std::vector<std::string>{"", "check", "E-Check", "MasterCard", "Visa"}));
  EXPECT_EQ(review.ItemList.Entries().front(), "");
  EXPECT_NE(review.CustomerList.FindExact("Acme Tools"), -1);
  EXPECT_EQ(review.CustomerList.FindExact(""), -1);

  EXPECT_TRUE(Query(sdk::RequestKind::kReceivePaymentQuery, [](sdk::Record&) {}).empty());
  EXPECT_EQ(Sql("select count(*) from transactions"), "0");
}

// The customer list reads each name of the side database's customers with every doubled
// apostrophe made one (as a name written escaped is stored), and leaves single ones alone.
TEST_F(ManualReviewTest, CustomerListTurnsEachDoubledApostropheIntoOne) {
  StartManual();
  ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  // The names as stored, apostrophes doubled as a name written escaped would be.
  {
    auto db = platform::db::Database::Open(logs_ / "democo_kj.db");
    for (const char* stored : {"Dunn''s Deli", "Kay's Cafe", "Tess''''Ring", "Odd''"}) {
      db.Execute("insert into kjcustomers(customername) values (?)", {std::string(stored)});
    }
  }
  ASSERT_EQ(Sql("select customername from kjcustomers where customername like 'Dunn%'"),
            "Dunn''s Deli");
  GatewaySyncManual& review = runtime_.Get<GatewaySyncManual>();
  review.BuildCustomerDropDown(kCompany);
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  for (const char* listed : {"Dunn's Deli", "Kay's Cafe", "Tess''Ring", "Odd'", "Acme Tools"}) {
    EXPECT_NE(review.CustomerList.FindExact(listed), -1) << listed;
  }
  for (const char* not_listed : {"Dunn''s Deli", "Dunns Deli", "Tess''''Ring", "Odd''"}) {
    EXPECT_EQ(review.CustomerList.FindExact(not_listed), -1) << not_listed;
  }
}

// Each state a person sees the review window in (billing or shipping shown, a sale applied to
// invoices or to a new sales receipt, a refund): nothing sits on another control, and every
// address, phone and e-mail box has its caption on its left, on its line, in its frame.
TEST_F(ManualReviewTest, TheWindowsBoxesStandApartEachWithItsCaption) {
  StartManual();
  GatewaySyncManual& f = Open("5200000001");
  ASSERT_TRUE(f.Visible());
  auto apart = [&](const char* state) {
    EXPECT_EQ(ui::OverlappingControls(f.Snapshot()), std::vector<std::string>{}) << state;
  };
  apart("a sale, billing shown");
  f.ApplyMethod[2].Click();
  apart("a new sales receipt");
  f.AddressShow[1].Click();
  ASSERT_TRUE(f.ShippingFrame.Visible());
  ASSERT_FALSE(f.BillingFrame.Visible());
  apart("shipping shown");
  f.AddressShow[0].Click();
  Open("5200000004");
  ASSERT_TRUE(f.ApplyMethod[0].Visible());
  apart("a refund");

  auto captioned = [](const ui::Label& label, const ui::Control& box, const char* caption) {
    EXPECT_EQ(label.Caption(), caption);
    EXPECT_EQ(label.Container(), box.Container()) << caption;
    EXPECT_LE(label.Left() + 60, box.Left()) << caption;
    EXPECT_LT(std::abs(label.Top() - box.Top()), 120) << caption;
  };
  const char* kCaptions[] = {"First Name", "Last Name", "Company", "Address 1", "Address 2",
                             "City",       "State",     "Zip",     "Country"};
  const ui::TextBox* billing[] = {&f.Billing_FirstName, &f.Billing_LastName, &f.Billing_Company,
                                  &f.Billing_Address1,  &f.Billing_Address2, &f.Billing_City,
                                  &f.Billing_State,     &f.Billing_Zip,      &f.Billing_Country};
  const ui::TextBox* shipping[] = {
      &f.Shipping_FirstName, &f.Shipping_LastName, &f.Shipping_Company,
      &f.Shipping_Address1,  &f.Shipping_Address2, &f.Shipping_City,
      &f.Shipping_State,     &f.Shipping_Zip,      &f.Shipping_Country};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(billing[i]->Container(), &f.BillingFrame) << kCaptions[i];
    EXPECT_EQ(shipping[i]->Container(), &f.ShippingFrame) << kCaptions[i];
    captioned(f.BillingLabel[i], *billing[i], kCaptions[i]);
    captioned(f.ShippingLabel[i], *shipping[i], kCaptions[i]);
  }
  captioned(f.PhoneLabel, f.Billing_Phone, "Phone");
  captioned(f.EMailLabel, f.Billing_EMail, "E-Mail");
  EXPECT_EQ(f.Billing_Country.MaxLength(), 2);
  EXPECT_EQ(f.Shipping_Country.MaxLength(), 2);
}

TEST_F(ManualReviewTest, AReviewOfFourRecordsIsPostedByContinueSync) {
  GatewaySyncManualList& list = StartManual();
  ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();

  // An existing customer, applied to open invoices.
  GatewaySyncManual& review = Open("5200000001");
  EXPECT_TRUE(review.Visible());
  EXPECT_EQ(review.TransactionID.Caption(), "Transaction ID: 5200000001");
  EXPECT_EQ(review.Amount_Label.Caption(), "Amount: $120.00");
  EXPECT_TRUE(review.ApplyMethod[1].Value());
  EXPECT_FALSE(review.ItemList.Visible());
  review.CustomerType[0].Click();
  review.CustomerList.SetText("Acme Tools");
  review.PaymentMethods.SetText("Visa");
  review.Cancelbutton.Click();
  EXPECT_FALSE(review.Visible());
  const int invoices_row = RowOf("5200000001");
  EXPECT_EQ(list.BatchGrid.TextMatrix(invoices_row, 12), "INVOICES");
  EXPECT_EQ(list.BatchGrid.TextMatrix(invoices_row, 13), "Acme Tools");

  // A new customer, as a sales receipt; the apostrophe is stored as typed.
  Open("5200000009");
  review.CustomerType[1].Click();
  review.Billing_Company.SetText("O'Neil Books");
  review.PaymentMethods.SetText("Visa");
  review.ApplyMethod[2].Click();
  EXPECT_TRUE(review.ItemList.Visible());
  review.ItemList.SetText("Consulting");
  review.Cancelbutton.Click();
  const int receipt_row = RowOf("5200000009");
  EXPECT_EQ(list.BatchGrid.TextMatrix(receipt_row, 14), "X");
  EXPECT_EQ(list.BatchGrid.TextMatrix(receipt_row, 5), "O'Neil Books");
  EXPECT_EQ(Sql("select company, newcustomer, actiontype, sritem from gatewaydata "
                "where cast(transaction_id as text)='5200000009'"),
            "O'Neil Books|X|SALES RECEIPT|Consulting");

  // A refund offers only a credit memo and hides the payment method.
  Open("5200000004");
  EXPECT_EQ(review.CreditNotice.Caption(), "THIS IS A REFUND");
  EXPECT_TRUE(review.ApplyMethod[0].Value());
  EXPECT_FALSE(review.ApplyMethod[1].Visible());
  EXPECT_FALSE(review.PaymentMethods.Visible());
  // The hidden method is still required.
  // The hidden method is kept from the record before unless it is emptied.
  EXPECT_EQ(review.PaymentMethods.Text(), "Visa");
  review.PaymentMethods.SetText("");
  review.CustomerList.SetText("Acme Tools");
  review.ItemList.SetText("Consulting");
  review.Cancelbutton.Click();
  EXPECT_EQ(host_.Shown().back().text, "You must select a payment method.  \r\n");
  review.PaymentMethods.SetText("Visa");
  review.ItemList.SetText("Consulting");
  review.Cancelbutton.Click();
  EXPECT_EQ(list.BatchGrid.TextMatrix(RowOf("5200000004"), 12), "CREDIT MEMO");

  // Skipped: no check runs and the record is not posted.
  Open("5200000005");
  review.CustomerList.SetText("");
  review.Skip.Click();
  review.Cancelbutton.Click();
  EXPECT_EQ(Sql("select skip from gatewaydata where cast(transaction_id as text)='5200000005'"), "X");
  ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();

  const std::size_t receipts_before =
      Query(sdk::RequestKind::kSalesReceiptQuery, [](sdk::Record&) {}).size();
  list.RunSync.Click();
  ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();

  const auto payments = Query(sdk::RequestKind::kReceivePaymentQuery, [](sdk::Record&) {});
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0].GetRef("CustomerRef").value_or(""), "Acme Tools");
  const auto receipts = Query(sdk::RequestKind::kSalesReceiptQuery, [](sdk::Record&) {});
  ASSERT_EQ(receipts.size(), receipts_before + 1);
  EXPECT_EQ(receipts.back().GetRef("CustomerRef").value_or(""), "ONeil Books");
  // The made-up name of a new customer drops apostrophes.
  EXPECT_TRUE(ByName(sdk::RequestKind::kCustomerQuery, "ONeil Books").has_value());
  EXPECT_EQ(Query(sdk::RequestKind::kCreditMemoQuery, [](sdk::Record&) {}).size(), 1u);
  EXPECT_EQ(Query(sdk::RequestKind::kRefundQuery, [](sdk::Record&) {}).size(), 1u);

  EXPECT_EQ(Sql("select reftype, transid, amount, refnum<>'' from transactions "
                "where reftype<>'Deposit' order by id"),
            "ReceivePayment|5200000001|120.00|1\n"
            "CreditMemo|5200000004|20.00|1\n"
            "Refund|5200000004|20.00|1\n"
            "SalesReceipt|5200000009|33.00|1");
  EXPECT_EQ(Sql("select record from syncdetaillog where record<>'Deposit' order by id"),
            "ReceivePayment\nCreditMemo\nRefund\nSalesReceipt");

  // Voids and settlements ran, and the three windows are closed.
  const std::string& lines = runtime_.Get<MessageForm>().MessageArea.Text();
  EXPECT_EQ(lines.rfind("SYNC:  MANUAL PROCESS COMPLETE.", 0), 0u) << lines;
  EXPECT_NE(lines.find("SYNC:  Processing Settlements."), std::string::npos);
  EXPECT_FALSE(runtime_.IsLoaded<GatewaySyncManualList>());
  EXPECT_FALSE(runtime_.IsLoaded<GatewaySyncManual>());
  EXPECT_FALSE(runtime_.IsLoaded<GatewaySyncForm>());

  // A later void of the refund undoes both entries: the refund is deleted, the memo voided.
  a_KJFunctions::VoidKJTransaction("5200000004", kCompany, "void");
  ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  EXPECT_TRUE(Query(sdk::RequestKind::kRefundQuery, [](sdk::Record&) {}).empty());
  EXPECT_EQ(Sql("select count(*) from transactions where transid='5200000004' and voided='X'"),
            "2");
}

// The build's own kind reads the transaction list, whose dates are "M/D/YYYY h:mm:ss": a
// reviewed record is posted on its own date, as the automatic run would.
TEST_F(ManualReviewTest, TheBuildsOwnKindPostsAReviewedRecordOnItsDate) {
  ASSERT_EQ(env_.GatewayKind(), kj::GatewayKind::kQvz);
  GatewaySyncManualList& list = StartManual("12/01/2026", &env_);
  ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  GatewaySyncManual& review = Open("5200000001");
  review.CustomerType[0].Click();
  review.CustomerList.SetText("Acme Tools");
  review.PaymentMethods.SetText("Visa");
  review.Cancelbutton.Click();
  list.RunSync.Click();
  ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();

  const auto payments = Query(sdk::RequestKind::kReceivePaymentQuery, [](sdk::Record&) {});
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0].Get("RefNumber"), "G5200000001");
  EXPECT_EQ(payments[0].Get("TxnDate"), "2026-12-03");
  EXPECT_EQ(Sql("select reftype, transid from transactions where reftype<>'Deposit'"),
            "ReceivePayment|5200000001");
}

// A payment window posted the sale as a received payment "G<id>" but its side-database row was
// never written: Continue Sync finds it in the company file and records it instead of posting
// it again, and creates no customer for it.
TEST_F(ManualReviewTest, ContinueSyncPostsNothingTheCompanyFileAlreadyHolds) {
  const std::string existing = a_KJFunctions::GlobalCreateReceivePayment(
      {.trans_id = "5200000001", .company = kCompany, .amount = "120.00",
       .customer_name = "Acme Tools", .payment_method = "Visa", .invoice_number = "",
       .apply_to_invoice = true, .description = "", .open_after = false,
       .txn_date = std::chrono::year_month_day{std::chrono::year(2026) / 12 / 3},
       .ar_account = "Accounts Receivable", .deposit_account = "Undeposited Funds"});
  ASSERT_FALSE(existing.empty());

  GatewaySyncManualList& list = StartManual();
  ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  GatewaySyncManual& review = Open("5200000001");
  review.CustomerType[1].Click();
  review.Billing_Company.SetText("Acme Tools Again");
  review.PaymentMethods.SetText("Visa");
  review.Cancelbutton.Click();
  list.RunSync.Click();
  ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();

  const auto payments = Query(sdk::RequestKind::kReceivePaymentQuery, [](sdk::Record&) {});
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_FALSE(ByName(sdk::RequestKind::kCustomerQuery, "Acme Tools Again").has_value());
  EXPECT_EQ(Sql("select reftype, refnum, transid, amount from transactions "
                "where reftype<>'Deposit'"),
            "ReceivePayment|" + existing + "|5200000001|120.00");
  const std::string& lines = runtime_.Get<MessageForm>().MessageArea.Text();
  EXPECT_NE(lines.find("Already in the company file as received payment G5200000001, not posted "
                       "again.  Transaction ID:5200000001"),
            std::string::npos)
      << lines;
}

// A reviewed record that is the charge of a program still running (its window approved it and
// is recording it) is left to that program: Continue Sync posts nothing for it and keeps it for a
// later run.
TEST_F(ManualReviewTest, ContinueSyncLeavesAChargeItsRunningSenderMayYetRecord) {
  namespace ledger = kj::ledger;
  ledger::ChargeLedger& book = ledger::ChargeLedger::Program();
  const std::int64_t line =
      book.Begin({kCompany, "Acme Tools", 12000, "invoices", "keyed", "customerid", "880101"});
  ASSERT_GT(line, 0);
  // The test's parent runs as long as the test does: the window's process.
  platform::db::Database::Open(ledger::ChargeLedger::ProgramFile())
      .Execute("update charges set state='approved', trans_id='5200000001', owner=? where id=?",
               {ledger::ProcessOwner(static_cast<int>(::getppid())), line});

  GatewaySyncManualList& list = StartManual();
  ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  GatewaySyncManual& review = Open("5200000001");
  review.CustomerType[0].Click();
  review.CustomerList.SetListIndex(review.CustomerList.FindExact("Acme Tools"));
  review.ApplyMethod[1].Click();
  review.PaymentMethods.SetText("Visa");
  review.Cancelbutton.Click();
  list.RunSync.Click();

  EXPECT_TRUE(Query(sdk::RequestKind::kReceivePaymentQuery,
                    [](sdk::Record& f) { f.Add("RefNumber", "G5200000001"); })
                  .empty());
  EXPECT_EQ(Sql("select count(*) from transactions where transid='5200000001'"), "0");
  const std::string& lines = runtime_.Get<MessageForm>().MessageArea.Text();
  EXPECT_NE(lines.find("Transaction ID:5200000001 of 'Acme Tools' is being recorded in the "
                       "company file by the program that charged it"),
            std::string::npos)
      << lines;
  EXPECT_EQ(book.Find(line)->state, ledger::ChargeState::kApproved);
}

TEST_F(ManualReviewTest, RefusedEntriesAreReportedAndLeaveNoRows) {
  GatewaySyncManualList& list = StartManual();
  GatewaySyncManual& review = Open("5200000001");
  // A customer the company file does not have: the payment is refused.
  review.CustomerList.SetText("Nobody Here");
  review.PaymentMethods.SetText("Visa");
  review.Cancelbutton.Click();
  // An unknown customer refuses the receipt; an unknown item refuses the credit memo.
  Open("5200000009");
  review.CustomerList.SetText("Nobody Here");
  review.ApplyMethod[2].Click();
  review.ItemList.SetText("No Such Item");
  review.PaymentMethods.SetText("Visa");
  review.Cancelbutton.Click();
  Open("5200000004");
  review.PaymentMethods.SetText("Visa");
  review.CustomerList.SetText("Acme Tools");
  review.ItemList.SetText("No Such Item");
  review.Cancelbutton.Click();
  const std::size_t receipts_before =
      Query(sdk::RequestKind::kSalesReceiptQuery, [](sdk::Record&) {}).size();
  list.RunSync.Click();

  EXPECT_TRUE(Query(sdk::RequestKind::kReceivePaymentQuery, [](sdk::Record&) {}).empty());
  EXPECT_EQ(Query(sdk::RequestKind::kSalesReceiptQuery, [](sdk::Record&) {}).size(),
            receipts_before);
  EXPECT_TRUE(Query(sdk::RequestKind::kCreditMemoQuery, [](sdk::Record&) {}).empty());
  // No refund is asked for against a credit memo that was refused (the look-up of entries made
  // before asks the refunds, and adds none).
  for (const std::string& request : Requests()) {
    EXPECT_EQ(request.find("RefundAdd"), std::string::npos) << request;
  }
  EXPECT_EQ(Sql("select count(*) from transactions"), "0");
  EXPECT_EQ(Sql("select count(*) from syncdetaillog"), "0");
  const std::string& lines = runtime_.Get<MessageForm>().MessageArea.Text();
  for (const char* what : {"payment of transaction 5200000001", "sales receipt of transaction "
                           "5200000009", "credit memo of transaction 5200000004"}) {
    EXPECT_NE(lines.find(std::string("The ") + what + " was refused"), std::string::npos)
        << what;
  }
  EXPECT_EQ(lines.rfind("SYNC:  MANUAL PROCESS COMPLETE.", 0), 0u) << lines;
  // Each refusal is shown in an error box, and its record is kept for the next run.
  EXPECT_EQ(ErrorBoxes().size(), 3u);
  EXPECT_EQ(Sql("select cast(transaction_id as text), action_type from heldrecords "
                "where action_type<>'settle' order by 1"),
            "5200000001|sale\n5200000004|refund\n5200000009|offline");
}

// A manual run whose entries the company file refuses (here the first received payment and the
// first sales receipt) loses nothing: the records, with the person's review, and the settlement
// that waits for the sale are held, and a later automatic run, whose period no longer lists
// them, posts each once as the person chose: a received payment and a sales receipt, not
// journal entries.
TEST_F(ManualReviewTest, RefusedRecordsAreHeldAndPostedOnceByALaterRun) {
  LockRequestsHolding("<ReceivePaymentAddRq", 1, 3250);
  LockRequestsHolding("<SalesReceiptAddRq", 1, 3250);
  GatewaySyncManualList& list = StartManual();
  GatewaySyncManual& review = Open("5200000001");
  review.CustomerList.SetText("Acme Tools");
  review.PaymentMethods.SetText("Visa");
  review.Cancelbutton.Click();
  Open("5200000009");
  review.CustomerList.SetText("Acme Tools");
  review.ApplyMethod[2].Click();
  review.ItemList.SetText("Consulting");
  review.PaymentMethods.SetText("Visa");
  review.Cancelbutton.Click();
  ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  list.RunSync.Click();

  EXPECT_EQ(ErrorBoxes().size(), 2u);
  for (const std::string& box : ErrorBoxes()) {
    EXPECT_NE(box.find("left to be posted by the next run"), std::string::npos) << box;
  }
  EXPECT_EQ(Sql("select count(*) from transactions where transid in "
                "('5200000001','5200000009')"),
            "0");
  // The sale, its settlement (which waits for it) and the offline sale.
  EXPECT_EQ(Sql("select cast(transaction_id as text), action_type from heldrecords "
                "order by 1, 2"),
            "5200000001|sale\n5200000001|settle\n5200000009|offline");

  // A week later, automatic linking: the held records are posted, the settlement deposited.
  host_.ClearShown();
  GatewaySyncForm& later = OpenFromMenu();
  later.SyncStartDate.SetText("12/10/2026");
  later.AccountList.SetText("Sales");
  later.LinkOption[0].Click();
  host_.AnswerMessageBox(ui::vbOK);
  later.RunSync.Click();
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  // Every record the company file holds under a gateway reference: kind, reference, customer
  // and amount.
  auto entries = [this] {
    std::vector<std::string> refs;
    for (const auto& [kind, name, amount] :
         {std::tuple{sdk::RequestKind::kJournalEntryQuery, "journal entry", ""},
          std::tuple{sdk::RequestKind::kReceivePaymentQuery, "received payment", "TotalAmount"},
          std::tuple{sdk::RequestKind::kSalesReceiptQuery, "sales receipt", "TotalAmount"}}) {
      for (const auto& e : Query(kind, [](sdk::Record&) {})) {
        const std::string ref = e.Get("RefNumber").value_or("");
        if (!ref.starts_with("G")) continue;
        refs.push_back(
            std::string(name) + " " + ref + " " + e.GetRef("CustomerRef").value_or("") + " " +
            (*amount != '\0' ? e.Get(amount).value_or("")
                             : e.Items("JournalCreditLine").front()->Get("Amount").value_or("")));
      }
    }
    std::sort(refs.begin(), refs.end());
    return refs;
  };
  EXPECT_EQ(entries(), (std::vector<std::string>{"received payment G5200000001 Acme Tools 120.00",
                                                 "sales receipt G5200000009 Acme Tools 33.00"}));
  EXPECT_EQ(Sql("select reftype from transactions where transid in ('5200000001','5200000009') "
                "order by transid"),
            "ReceivePayment\nSalesReceipt");
  EXPECT_EQ(Sql("select ifnull(settled,'') from transactions where transid='5200000001'"), "X");
  EXPECT_EQ(Sql("select count(*) from heldrecords"), "0");

  // Once more over the whole week: nothing is posted twice.
  GatewaySyncForm& again = OpenFromMenu();
  again.SyncStartDate.SetText("12/01/2026");
  again.AccountList.SetText("Sales");
  again.LinkOption[0].Click();
  host_.AnswerMessageBox(ui::vbOK);
  again.RunSync.Click();
  const auto all = entries();
  for (const char* ref : {"received payment G5200000001 Acme Tools 120.00",
                          "sales receipt G5200000009 Acme Tools 33.00"}) {
    EXPECT_EQ(std::count(all.begin(), all.end(), ref), 1) << ref;
  }
}

TEST_F(ManualReviewTest, CancelPostsNothingAndAnEmptyImportStillRunsVoidsAndSettlements) {
  // A start date after the week: nothing imported, and Continue Sync still runs the voids and
  // settlements.
  GatewaySyncManualList& empty = StartManual("12/20/2026");
  EXPECT_FALSE(empty.BatchGrid.Visible());
  EXPECT_TRUE(empty.NoRecords.Visible());
  EXPECT_EQ(empty.NoRecords.Caption(),
            "No Unprocessed Sales, Captures or Offline Transactions have been found.  Click "
            "Continue Sync to process Voids, Returns and Settlements.");
  empty.RunSync.Click();
  const std::string& lines = runtime_.Get<MessageForm>().MessageArea.Text();
  EXPECT_NE(lines.find("No records selected for import."), std::string::npos) << lines;
  EXPECT_EQ(lines.rfind("SYNC:  MANUAL PROCESS COMPLETE.", 0), 0u) << lines;
  EXPECT_FALSE(runtime_.IsLoaded<GatewaySyncForm>());

  GatewaySyncManualList& list = StartManual();
  Open("5200000001");
  GatewaySyncManual& review = runtime_.Get<GatewaySyncManual>();
  review.CustomerList.SetText("Acme Tools");
  review.PaymentMethods.SetText("Visa");
  review.Cancelbutton.Click();
  list.Close.Click();
  EXPECT_FALSE(list.Visible());
  EXPECT_TRUE(runtime_.IsLoaded<GatewaySyncManualList>());
  EXPECT_TRUE(Query(sdk::RequestKind::kReceivePaymentQuery, [](sdk::Record&) {}).empty());
  EXPECT_EQ(Sql("select count(*) from transactions"), "0");

  // The cancelled review discarded with a start date after the week: the gateway is read again
  // from the review's own start date, and its records are listed anew, none left behind.
  runtime_.Get<GatewaySyncForm>().Unload();
  GatewaySyncManualList& fresh = StartManual("12/20/2026", nullptr, ui::vbNo);
  EXPECT_EQ(runtime_.Get<GatewaySyncForm>().SyncStartDate.Text(), "12/01/2026");
  EXPECT_TRUE(fresh.BatchGrid.Visible());
  EXPECT_NE(RowOf("5200000001"), 0);
  EXPECT_EQ(fresh.BatchGrid.TextMatrix(RowOf("5200000001"), GatewaySyncManualList::kColApplyTo),
            "");
}

// A review whose list was cancelled is kept as the person left it: the window says so, an
// automatic run leaves its records out, Start Sync with Manual Linking asks whether to reopen it
// (Cancel leaves it, Yes shows it as it was), and No discards it: the gateway is read again and
// the records are listed afresh.
TEST_F(ManualReviewTest, ACancelledReviewIsKeptUntilReopenedAndPostedOrDiscarded) {
  GatewaySyncManualList& list = StartManual();
  {
    GatewaySyncManual& review = Open("5200000001");
    review.CustomerList.SetText("Acme Tools");
    review.PaymentMethods.SetText("Visa");
    review.Cancelbutton.Click();
  }
  {
    GatewaySyncManual& review = Open("5200000009");
    review.Skip.SetValue(ui::vbChecked);
    review.Cancelbutton.Click();
  }
  list.Close.Click();
  runtime_.Get<GatewaySyncForm>().Unload();

  GatewaySyncForm& f = OpenFromMenu();
  const std::string caption = f.RecordsLeft.Caption();
  EXPECT_EQ(caption.rfind(
                "A manual review of 7 gateway transactions waits: automatic runs leave them out.  "
                "Start Sync with Manual Linking reopens or discards it.",
                0),
            0u)
      << caption;

  // A walk-in sale after the listing, settled with the review's capture (a settlement without a
  // processor batch, of the same date): its settlement joins the review, which still lists 7.
  {
    const std::filesystem::path walk_in = root() / "walk-in.txt";
    std::ofstream(walk_in)
        << "transaction transaction_id=5200000010&type=sale&condition=complete&payment="
           "creditcard&merchant=demo%26co&order_id=W-10&cc_number=4012888888881881&cc_exp=1230\n"
           "action action_type=sale&amount=10.00&date=20261206120000&success=1&response_text="
           "SUCCESS\n"
           "action action_type=settle&amount=10.00&date=20261206230000&success=1&response_text="
           "SUCCESS&batch_id=23\n";
    gateway_.sim().SeedHistoryFile(walk_in.string());
  }
  // An automatic run over the week posts none of the review's records.
  f.SyncStartDate.SetText("12/01/2026");
  f.AccountList.SetText("Sales");
  f.LinkOption[0].Click();
  host_.AnswerMessageBox(ui::vbOK);
  f.RunSync.Click();
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  EXPECT_TRUE(f.LastRun().finished);
  // Only the walk-in's sale is posted; its settlement waits with the review's.
  const auto journal = Query(sdk::RequestKind::kJournalEntryQuery, [](sdk::Record&) {});
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].Get("RefNumber").value_or(""), "G5200000010");
  EXPECT_TRUE(Query(sdk::RequestKind::kDepositQuery, [](sdk::Record&) {}).empty());
  const std::string lines = runtime_.Get<MessageForm>().MessageArea.Text();
  EXPECT_NE(lines.find("SYNC:  The records of 7 gateway transactions listed in a manual review "
                       "not yet posted are left out; Manual Linking reopens the review."),
            std::string::npos)
      << lines;
  ASSERT_EQ(Sql("select count(*) from reviewrecords where transaction_id=5200000010"), "1")
      << "the walk-in's settlement did not join the review: the test proves nothing";
  // The window opened after the run: the review of 7 waits; the label tells the newest sync, the
  // next start date stays at the review's.
  platform::db::Database::Open(logs_ / "democo_kj.db")
      .Execute("update synclog set syncdate='2026-12-12 12:00:00' where batchid=?",
               {f.LastRun().batch_id});
  {
    GatewaySyncForm& after = OpenFromMenu();
    EXPECT_EQ(after.RecordsLeft.Caption().rfind("A manual review of 7 gateway transactions waits", 0),
              0u)
        << after.RecordsLeft.Caption();
    EXPECT_EQ(after.LastSyncDate.Caption(), "Last Sync Date:       12/12/26");
    EXPECT_EQ(after.SyncStartDate.Text(), "12/01/26");
  }
  const std::string kept_batch = Sql("select batchid from reviewrun");
  ASSERT_EQ(Sql("select count(*) from unfinishedruns where batchid=" + kept_batch), "1");

  // Cancel at the question: nothing read, nothing listed anew.
  host_.ClearShown();
  StartManual("12/20/2026", nullptr, ui::vbCancel);
  ASSERT_FALSE(host_.MessageBoxTexts().empty());
  EXPECT_NE(host_.MessageBoxTexts()[0].find("Yes: reopen that review."), std::string::npos)
      << host_.MessageBoxTexts()[0];
  EXPECT_EQ(host_.PendingAnswers(), 0u);
  EXPECT_EQ(Sql("select count(*) from reviewrun"), "1");

  // Yes: the review as it was left, whatever the start date typed.
  GatewaySyncManualList& reopened = StartManual("12/20/2026", nullptr, ui::vbYes);
  EXPECT_TRUE(reopened.Visible());
  EXPECT_EQ(reopened.BatchGrid.Rows(), 8);
  EXPECT_EQ(reopened.BatchGrid.TextMatrix(RowOf("5200000001"), GatewaySyncManualList::kColApplyTo),
            "INVOICES");
  EXPECT_EQ(reopened.BatchGrid.TextMatrix(RowOf("5200000001"), GatewaySyncManualList::kColKJName),
            "Acme Tools");
  EXPECT_EQ(reopened.BatchGrid.TextMatrix(RowOf("5200000009"), GatewaySyncManualList::kColApplyTo),
            "SKIPPED");
  EXPECT_EQ(Open("5200000009").Skip.Value(), ui::vbChecked);
  reopened.Close.Click();
  runtime_.Get<GatewaySyncForm>().Unload();

  // No: discarded, and the gateway read again: the records are listed without a review.
  GatewaySyncManualList& fresh = StartManual("12/01/2026", nullptr, ui::vbNo);
  EXPECT_EQ(fresh.BatchGrid.TextMatrix(RowOf("5200000001"), GatewaySyncManualList::kColApplyTo),
            "");
  EXPECT_EQ(fresh.BatchGrid.TextMatrix(RowOf("5200000009"), GatewaySyncManualList::kColApplyTo),
            "");
  // The new listing is the review kept now; the discarded one's run left no unfinished note.
  EXPECT_EQ(Sql("select count(*) from reviewrun; select count(*) from reviewrecords where "
                "ifnull(actiontype,'')<>'' or ifnull(skip,'')<>''"),
            "1\n0");
  EXPECT_EQ(Sql("select count(*) from unfinishedruns where batchid=" + kept_batch), "0");
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  // The file's kept records have the held lists' columns, in their order.
  EXPECT_EQ(Sql("select group_concat(name) from pragma_table_info('reviewrecords')"),
            Sql("select group_concat(name) from pragma_table_info('heldrecords')"));
}

// A kept review reopened by a program started since (its own reading of the ledger): Continue
// Sync reads the gateway's list since the ledger's newest line before it posts, as every run
// does, so the review is posted without the ledger's failure and nothing is held for it.
TEST_F(ManualReviewTest, AReviewReopenedByAnotherProgramReadsTheLedgersListBeforePosting) {
  namespace ledger = kj::ledger;
  ledger::ChargeLedger& listing = ledger::ChargeLedger::Program();
  const std::int64_t earlier =
      listing.Begin({kCompany, "Corner Cafe", 4200, "sales receipt",
                     std::string(ledger::kPathSwipe), "cc_number", "1881"});
  ASSERT_GT(earlier, 0);
  listing.Record(earlier, ledger::ChargeState::kPosted, "5200000077", "posted");
  platform::db::Database::Open(ledger::ChargeLedger::ProgramFile())
      .Execute("update charges set time='20261202090000' where id=?", {earlier});
  GatewaySyncManualList& list = StartManual();
  ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  ReviewAsSalesReceipt("5200000001");
  list.Close.Click();
  runtime_.Get<GatewaySyncForm>().Unload();

  // The program started again: a ledger of its own over the same file, its list not read yet.
  ledger::ChargeLedger restarted(ledger::ChargeLedger::ProgramFile());
  ASSERT_TRUE(restarted.StartToRead(kCompany).has_value());
  GatewaySyncForm& f = OpenFromMenu();
  f.UseLedger(restarted);
  f.SyncStartDate.SetText("12/01/2026");
  f.AccountList.SetText("Sales");
  host_.AnswerMessageBox(ui::vbYes);
  f.RunSync.Click();
  GatewaySyncManualList& reopened = runtime_.Get<GatewaySyncManualList>();
  ASSERT_TRUE(reopened.Visible());
  host_.ClearShown();
  reopened.RunSync.Click();
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  EXPECT_FALSE(restarted.StartToRead(kCompany).has_value());
  const std::string& lines = runtime_.Get<MessageForm>().MessageArea.Text();
  EXPECT_EQ(lines.find("held, not posted"), std::string::npos) << lines;
  EXPECT_EQ(Query(sdk::RequestKind::kSalesReceiptQuery,
                  [](sdk::Record& q) { q.Add("RefNumber", "G5200000001"); })
                .size(),
            1u);
}

// The next start date is held at a kept review's start date in every form the window takes
// and writes itself ("12/01/26" as the window fills the box, "12-01-2026", "2026-12-01"), not
// only with a four-digit year: a finished automatic run after it does not move it on.
TEST_F(ManualReviewTest, AKeptReviewHoldsTheNextStartDateInEveryFormTheWindowTakes) {
  for (const char* typed : {"12/01/26", "12-01-2026", "2026-12-01", "12/1/2026"}) {
    StartManual(typed).Close.Click();
    runtime_.Get<GatewaySyncForm>().Unload();
    ASSERT_EQ(Sql("select startdate from reviewrun"), typed);
    GatewaySyncForm& f = OpenFromMenu();
    StartAutomaticSync(f, "12/09/2026");
    ASSERT_TRUE(f.LastRun().finished) << typed;
    EXPECT_EQ(OpenFromMenu().SyncStartDate.Text(), "12/01/26") << typed;
    runtime_.Get<GatewaySyncForm>().Unload();
    // The review put aside for the next form.
    platform::db::Database side = platform::db::Database::Open(logs_ / "democo_kj.db");
    side.Execute("delete from reviewrun");
    side.Execute("delete from reviewrecords");
  }
}

TEST_F(ManualReviewTest, ValidationNavigationAndSorting) {
  GatewaySyncManualList& list = StartManual();
  ui::Grid& grid = list.BatchGrid;
  // Sorting on the amount orders by value; a second click keeps it ascending.
  for (int pass = 0; pass < 2; ++pass) {
    grid.SetCol(9);
    list.BatchGrid.ClickCell(0, 9);
  }
  std::vector<double> amounts;
  for (int r = 1; r < grid.Rows(); ++r) {
    amounts.push_back(std::stod(grid.TextMatrix(r, 9).substr(1)));
  }
  EXPECT_TRUE(std::is_sorted(amounts.begin(), amounts.end()));

  GatewaySyncManual& review = Open(grid.TextMatrix(1, 0));
  // Two failures in one box, nothing saved.
  review.CustomerType[1].Click();
  review.PaymentMethods.SetText("");
  review.Billing_FirstName.SetText("");
  review.Billing_Company.SetText("");
  review.ItemList.SetText("Consulting");
  review.Command2.Click();
  ASSERT_FALSE(host_.Shown().empty());
  EXPECT_EQ(host_.Shown().back().text,
            "If are creating a new customer, you must specify either a first name and last "
            "name, or a company name.  \r\nYou must select a payment method.  \r\n");
  EXPECT_EQ(review.RowNum.Text(), "1");
  EXPECT_EQ(Sql("select count(*) from gatewaydata where actiontype<>''"), "0");

  // Previous on row 1: saved, then the notice, and the record stays.
  review.Skip.Click();
  review.Command1.Click();
  EXPECT_EQ(host_.Shown().back().text, "You are on the first record");
  EXPECT_EQ(review.RowNum.Text(), "1");
  EXPECT_EQ(Sql("select skip from gatewaydata where id=" + grid.TextMatrix(1, 15)), "X");
  // Next moves to the record of row 2 of the sorted grid.
  review.Command2.Click();
  EXPECT_EQ(review.RowNum.Text(), "2");
  EXPECT_EQ(review.RecordID.Text(), grid.TextMatrix(2, 15));
  EXPECT_EQ(review.TransactionID.Caption(), "Transaction ID: " + grid.TextMatrix(2, 0));
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
}

TEST_F(ManualReviewTest, PaymentMethodDefaultsFromTheCardOrCheckAndASavedChoiceWins) {
  StartManual();
  struct Case {
    const char* cc_number;
    const char* check_account;
    const char* saved;
    const char* shown;  // after a record that showed "E-Check"
  };
  const Case cases[] = {
      {"5xxxxxxxxxxx4444", "", "", "Mastercard"},
      {"4xxxxxxxxxxx1111", "", "", "Visa"},
      {"3xxxxxxxxxx0005", "", "", "American Express"},
      {"4xxxxxxxxxxx1111", "xxxx5678", "", "Check"},
      {"6xxxxxxxxxxx0000", "", "", "E-Check"},  // other digits leave the text as it was
      {"", "", "", "E-Check"},
      {"4xxxxxxxxxxx1111", "", "MasterCard", "MasterCard"},
  };
  GatewaySyncManual& review = runtime_.Get<GatewaySyncManual>();
  for (const Case& c : cases) {
    platform::db::Database::Open(logs_ / "democo_kj.db")
        .Execute(
            "update gatewaydata set cc_number=?, check_account=?, paymentmethod=? "
            "where cast(transaction_id as text)='5200000001'",
            {c.cc_number, c.check_account, c.saved});
    review.PaymentMethods.SetText("E-Check");
    Open("5200000001");
    EXPECT_EQ(review.PaymentMethods.Text(), c.shown) << c.cc_number << "|" << c.check_account;
  }
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
}

// The list reads the gateway's amounts as the automatic run does: what the gateway may write
// (padding, a sign, parentheses) is shown as money, and what it never writes is shown as no
// amount rather than guessed at (a comma that groups nothing, an exponent, a fraction of a cent
// that typed-number rules would round).
TEST_F(ManualReviewTest, TheListShowsTheGatewaysAmountsAsTheRunReadsThem) {
  GatewaySyncManualList& list = StartManual();
  ASSERT_GT(RowOf("5200000001"), 0);
  struct Case {
    const char* stored;
    const char* shown;
  };
  for (const Case& c : {Case{"120.00", "$120.00"}, Case{" +120.00", "$120.00"},
                        Case{"(120.00)", "($120.00)"}, Case{"1,234.5", "$1,234.50"},
                        Case{"12,34", ""}, Case{"1e2", ""}, Case{"120.005", ""}}) {
    platform::db::Database::Open(logs_ / "democo_kj.db")
        .Execute("update gatewaydata set amount=? where transaction_id=5200000001",
                 {std::string(c.stored)});
    list.FillGrid(kCompany);
    EXPECT_EQ(list.BatchGrid.TextMatrix(RowOf("5200000001"), 9), c.shown) << c.stored;
  }
}

TEST_F(ManualReviewTest, RecordIdsAreBoundAndNeverSpliced) {
  StartManual();
  GatewaySyncManual& review = Open("5200000001");
  const std::string before = Sql("select count(*) from gatewaydata where skip='X'");
  // An id that is no whole number names no record: nothing is read or written.
  review.RecordID.SetText("1 or 1=1");
  review.Skip.Click();
  review.Command2.Click();
  EXPECT_EQ(Sql("select count(*) from gatewaydata where skip='X'"), before);
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
}

}  // namespace

namespace {

// A record refused in one manual run is held; skipped in the next (the bookkeeper entered the
// payment by hand, without the "G<id>" reference), it is released and shows its mark, and no
// automatic run posts it behind the person's back. A later manual run lists it, still marked.
TEST_F(ManualReviewTest, ASkippedRecordIsReleasedAndLeftOutOfAutomaticRuns) {
  LockRequestsHolding("<SalesReceiptAddRq", 1, 3250);
  GatewaySyncManualList& list = StartManual();
  ReviewAsSalesReceipt("5200000009");
  list.RunSync.Click();
  ASSERT_EQ(Sql("select cast(transaction_id as text) from heldrecords where "
                "action_type='offline'"),
            "5200000009");

  host_.ClearShown();
  GatewaySyncManualList& again = StartManual();
  GatewaySyncManual& skip = Open("5200000009");
  skip.Skip.SetValue(ui::vbChecked);
  skip.Cancelbutton.Click();
  EXPECT_EQ(again.BatchGrid.TextMatrix(RowOf("5200000009"), GatewaySyncManualList::kColApplyTo),
            "SKIPPED");
  again.RunSync.Click();
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  EXPECT_EQ(Sql("select count(*) from heldrecords where transaction_id='5200000009'"), "0");

  // An automatic run over the whole week posts the rest, not the skipped record.
  GatewaySyncForm& automatic = OpenFromMenu();
  // The words name the record, not its actions, and the date a manual run must go back to.
  EXPECT_EQ(automatic.RecordsLeft.Caption(),
            "1 record skipped in a manual review waits for a manual run: choose Manual Linking "
            "with a start date of 12/09/2026 or earlier.");
  automatic.SyncStartDate.SetText("12/01/2026");
  automatic.AccountList.SetText("Sales");
  automatic.LinkOption[0].Click();
  host_.AnswerMessageBox(ui::vbOK);
  automatic.RunSync.Click();
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  std::vector<std::string> refs;
  for (const auto& e : Query(sdk::RequestKind::kJournalEntryQuery, [](sdk::Record&) {})) {
    refs.push_back(e.Get("RefNumber").value_or(""));
  }
  EXPECT_FALSE(refs.empty());
  EXPECT_EQ(std::count(refs.begin(), refs.end(), "G5200000009"), 0);
  EXPECT_EQ(Sql("select count(*) from transactions where transid='5200000009'"), "0");
  const std::string lines = runtime_.Get<MessageForm>().MessageArea.Text();
  EXPECT_NE(lines.find("SYNC:  1 records skipped in a manual review are left out; a manual run "
                       "with a start date of 12/09/2026 or earlier lists them."),
            std::string::npos)
      << lines;

  // A manual run the person starts from that date lists it, marked and with Skip ticked.
  StartManual("12/09/2026");
  ASSERT_GT(RowOf("5200000009"), 0);
  EXPECT_EQ(runtime_.Get<GatewaySyncManualList>().BatchGrid.TextMatrix(
                RowOf("5200000009"), GatewaySyncManualList::kColApplyTo),
            "SKIPPED");
  EXPECT_EQ(Open("5200000009").Skip.Value(), ui::vbChecked);
}

// A record of 0.00 moves nothing: Continue Sync makes no entry for it, as the automatic run
// makes none, and says so.
TEST_F(ManualReviewTest, ARecordOfNoAmountIsNotPosted) {
  GatewaySyncManualList& list = StartManual();
  platform::db::Database::Open(logs_ / "democo_kj.db")
      .Execute("update gatewaydata set amount='0.00' where transaction_id=5200000009");
  ReviewAsSalesReceipt("5200000009");
  list.RunSync.Click();
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  const auto requests = Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "SalesReceiptAdd"), 0);
  EXPECT_EQ(Sql("select count(*) from transactions where transid='5200000009'"), "0");
  const std::string lines = runtime_.Get<MessageForm>().MessageArea.Text();
  EXPECT_NE(lines.find("Amount is 0.00, nothing to post.  Transaction ID:5200000009"),
            std::string::npos)
      << lines;
  // The record is done: listed again by the next manual run's import, it is not shown.
  EXPECT_EQ(Sql("select amount from postedactions where transid='5200000009'"), "0.00");
  list.FillGrid(kCompany);
  EXPECT_EQ(RowOf("5200000009"), 0);
  EXPECT_GT(RowOf("5200000001"), 0);
}

}  // namespace
