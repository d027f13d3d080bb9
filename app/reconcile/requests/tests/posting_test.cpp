// The posting steps against the simulated accounting application's demo company: imported
// gateway rows become journal entries, voids and deposits there, and rows and flags in the side
// database (read back by the sqlite3 shell).
#include "app/ledger/charge_ledger.h"
#include "app/reconcile/posting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/accounting/refunds.h"
#include "app/accounting/sales_receipts.h"
#include "app/reconcile/reviewed_posting.h"
#include "app/testing/reconcile_fixture.h"
#include "app/testing/request_fixture.h"
#include "platform/db/database.h"
#include "platform/sdk/schema.h"
#include "platform/win/known_folders.h"

namespace kj::reconcile {
namespace {

namespace sdk = platform::sdk;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

// One imported gateway action (a successful one, as the imports keep them).
struct Row {
  std::string id, action, amount, date, processor_batch = "", customer = "", company = "",
                                         first = "", last = "", record = "";
};

class PostingTest : public kj::testing::RequestFixture {
 protected:
  PostingTest() {
    std::filesystem::create_directories(logs_);
    a_GlobalFunctions::SaveCompanySetting(kCompany, "LogDir", logs_.string());
    // The machine's ledger, made with its first charge before its side database held a row
    // (a side database's rows are earlier use that a new ledger is not made over).
    kj::ledger::ChargeLedger::Program().Entries(kCompany);
    // The program's start with that empty ledger: nothing since its newest line to read from
    // the gateway's list, so the lines the tests make are this process's own.
    EXPECT_FALSE(kj::ledger::ChargeLedger::Program().StartToRead(kCompany).has_value());
  }

  std::string Sql(const std::string& sql) const {
    return kj::testing::Sqlite3(logs_ / "democo_kj.db", sql).value_or("sqlite3 shell missing");
  }

  void Import(const std::vector<Row>& rows) {
    auto db = platform::db::Database::Open(
        platform::win::ToNativePath(side_.CreateSQLiteDB(kCompany)));
    for (const Row& r : rows) {
      db.Execute(
          "insert into gatewaydata(transaction_id,action_type,amount,date,processor_batch_id,"
          "customername,company,first_name,last_name,customerid,success) "
          "values(?,?,?,?,?,?,?,?,?,?,'1')",
          {r.id, r.action, r.amount, r.date, r.processor_batch, r.customer, r.company, r.first,
           r.last, r.record});
    }
  }

  // The journal entry of reference "G<id>": "<side>:<account>:<amount>:<memo>:<customer>" per line.
  std::vector<std::string> Entry(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : Query(sdk::RequestKind::kJournalEntryQuery,
                               [&](sdk::Record& f) { f.Add("RefNumber", "G" + id); })) {
      for (const char* side : {"JournalCreditLine", "JournalDebitLine"}) {
        for (const auto* l : e.Items(side)) {
          out.push_back(std::string(side == std::string("JournalCreditLine") ? "credit" : "debit") +
                        ":" + l->GetRef("AccountRef").value_or("") + ":" +
                        l->Get("Amount").value_or("") + ":" + l->Get("Memo").value_or("") + ":" +
                        l->GetRef("EntityRef").value_or(""));
        }
      }
    }
    return out;
  }

  std::size_t Count(const std::string& request) {
    std::size_t n = 0;
    for (const auto& r : Requests()) n += r == request;
    return n;
  }

  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const auto& d : host_.Shown()) out.push_back(d.text);
    return out;
  }

  void RunAll(const std::string& bank = "Checking") {
    posting_.ProcessSales(1, accounts_);
    posting_.ProcessVoids(1);
    posting_.ProcessSettlesOuter(1, bank);
  }

  std::filesystem::path logs_ = root() / "logs";
  sidedb::SideDatabase side_{true};
  kj::testing::RecordingMessages messages_;
  Posting posting_{side_, messages_, kCompany, kj::GatewayKind::kOl,
                   kj::ledger::ChargeLedger::Program()};
  SalesAccounts accounts_{"Sales", "Undeposited Funds", false};
};

TEST(PostingValues, AmountsAndDates) {
  struct AmountCase {
    const char* text;
    std::optional<std::int64_t> cents;
  };
  for (const auto& c : std::vector<AmountCase>{{"$1,234.56", 123456},
                                               {"(25.00)", 2500},
                                               {"-25.00", 2500},
                                               {"0.00", 0},
                                               {"7", 700},
                                               {"7.5", 750},
                                               {"N/A", std::nullopt},
                                               {"", std::nullopt},
                                               {"+12.34", 1234},
                                               {"  12.34  ", 1234},
                                               {"$ +1,000.5 ", 100050},
                                               {"12.3400", 1234},
                                               {"1.234", std::nullopt},
                                               {"+", std::nullopt},
                                               {"1 2", std::nullopt},
                                               {"++1", std::nullopt},
                                               {"1e5", std::nullopt},
                                               {".", std::nullopt}}) {
    EXPECT_EQ(PostingAmountCents(c.text), c.cents) << c.text;
  }
  // A number that whole cents cannot hold is told apart from text that is no number.
  for (const char* text : {"1.234", "0.001", " +7.125 "}) {
    bool inexact = false;
    EXPECT_EQ(PostingAmountCents(text, &inexact), std::nullopt) << text;
    EXPECT_TRUE(inexact) << text;
  }
  for (const char* text : {"N/A", "12.30", "1e5"}) {
    bool inexact = true;
    PostingAmountCents(text, &inexact);
    EXPECT_FALSE(inexact) << text;
  }
  struct DateCase {
    kj::GatewayKind kind;
    const char* text;
    std::optional<year_month_day> date;
  };
  const year_month_day dec1{year(2026), month(12), day(1)};
  for (const auto& c : std::vector<DateCase>{
           {kj::GatewayKind::kOl, "20261201093000", dec1},
           {kj::GatewayKind::kOl, "20261301093000", std::nullopt},  // month 13
           {kj::GatewayKind::kOl, "2026120", std::nullopt},
           {kj::GatewayKind::kOl, "12/1/2026", std::nullopt},
           {kj::GatewayKind::kQvz, "12/1/2026 9:30:00 AM", dec1},
           {kj::GatewayKind::kQvz, "2/30/2026", std::nullopt},
           {kj::GatewayKind::kQvz, "20261201", std::nullopt}}) {
    EXPECT_EQ(PostingDate(c.kind, c.text), c.date) << c.text;
  }
}

// A whole run over sales, a capture, a refund, a credit, a void and a return, and two settled
// batches: the entries, the undoing, the deposits and the side-database rows; then the same run
// again adds nothing.
TEST_F(PostingTest, WholeRunPostsEachActionOnceAndDepositsTheSettledBatches) {
  Import({{"5001", "sale", "25.00", "20261201093000"},
          {"5002", "capture", "$1,234.56", "20261202100000"},
          {"5003", "refund", "(5.00)", "20261203120000"},
          {"5004", "credit", "-3.00", "20261203130000"},
          {"5005", "sale", "10.00", "20261204090000"},
          {"5006", "offline", "40.00", "20261204100000"},
          {"5006", "offline", "40.00", "20261204100000"},  // listed twice
          {"5001", "settle", "25.00", "20261201230000", "PB-2"},
          {"5002", "settle", "1234.56", "20261202230000", "PB-1"},
          {"5005", "void", "10.00", "20261204110000"},
          {"5006", "check_return", "40.00", "20261205100000"},
          {"5006", "settle", "40.00", "20261204230000", "PB-1"}});
  RunAll();

  EXPECT_EQ(Entry("5001"), (std::vector<std::string>{"credit:Sales:25.00:5001:",
                                                     "debit:Undeposited Funds:25.00:5001:"}));
  EXPECT_EQ(Entry("5002"), (std::vector<std::string>{"credit:Sales:1234.56:5002:",
                                                     "debit:Undeposited Funds:1234.56:5002:"}));
  EXPECT_EQ(Entry("5003"), (std::vector<std::string>{"credit:Undeposited Funds:5.00:5003:",
                                                     "debit:Sales:5.00:5003:"}));
  EXPECT_EQ(Entry("5004"), (std::vector<std::string>{"credit:Undeposited Funds:3.00:5004:",
                                                     "debit:Sales:3.00:5004:"}));
  EXPECT_EQ(Count("JournalEntryAdd"), 6u);  // 5006 once
  EXPECT_EQ(Count("TxnVoid"), 2u);          // 5005 voided, 5006 returned

  // The side database: one Journal row per posted action, flags, and one Deposit row per batch
  // (PB-1 first); 5006 was returned before its settlement and is deposited nowhere.
  EXPECT_EQ(Sql("select transid, reftype, batchid, amount, ifnull(voided,''), ifnull(return,''),"
                " ifnull(settled,'') from transactions order by id"),
            "5001|Journal|1|25.00|||X\n"
            "5002|Journal|1|1234.56|||X\n"
            "5003|Journal|1|(5.00)|||\n"
            "5004|Journal|1|-3.00|||\n"
            "5005|Journal|1|10.00|X||\n"
            "5006|Journal|1|40.00||X|\n"
            "0|Deposit|1|0|||\n"
            "0|Deposit|1|0|||");
  EXPECT_EQ(Sql("select count(*) from transactions t where reftype='Journal' and refnum in"
                " (select identifier from syncdetaillog where record='Journal' and action='Add')"),
            "6");
  const std::string deposits =
      Sql("select refnum from transactions where reftype='Deposit' order by id");
  const std::string deposit_1 = deposits.substr(0, deposits.find('\n'));
  const std::string deposit_2 = deposits.substr(deposits.find('\n') + 1);
  auto lines = [&](const std::string& txn) {
    std::vector<std::string> out;
    for (const auto& d : ByTxnID(sdk::RequestKind::kDepositQuery, txn)) {
      EXPECT_EQ(d.GetRef("DepositToAccountRef"), "Checking");
      for (const auto* l : d.Items("DepositLine")) out.push_back(l->Get("Amount").value_or(""));
    }
    return out;
  };
  EXPECT_EQ(lines(deposit_1), std::vector<std::string>{"1234.56"});  // PB-1
  EXPECT_EQ(lines(deposit_2), std::vector<std::string>{"25.00"});    // PB-2
  EXPECT_EQ(Sql("select identifier from syncdetaillog where record='Deposit' order by id"),
            deposits);
  EXPECT_TRUE(Errors().empty()) << Errors().front();

  const std::string before = Sql("select * from transactions; select * from syncdetaillog;");
  const std::size_t requests = Requests().size();
  RunAll();
  EXPECT_EQ(Sql("select * from transactions; select * from syncdetaillog;"), before);
  for (const char* add : {"JournalEntryAdd", "DepositAdd", "TxnVoid", "TxnDel"}) {
    std::size_t n = 0;
    auto all = Requests();
    for (std::size_t i = requests; i < all.size(); ++i) n += all[i] == add;
    EXPECT_EQ(n, 0u) << add;
  }
}

// A refused entry is reported with the application's message and leaves nothing behind; the
// next run posts it. A bad date and a bad amount skip their record only.
TEST_F(PostingTest, RefusedEntryAndBadRecordsAreLeftForTheNextRun) {
  Import({{"6001", "sale", "N/A", "20261201093000"},
          {"6002", "sale", "12.00", "2026-1-1"},
          {"6003", "sale", "13.00", "20261201093000"},
          {"6004", "refund", "14.00", "20261201093000"}});
  LockRequestsHolding("<JournalEntryAddRq", 1, 3250);  // 6003's
  posting_.ProcessSales(1, accounts_);

  EXPECT_EQ(Sql("select transid from transactions order by id"), "6004");
  EXPECT_EQ(Sql("select count(*) from syncdetaillog"), "1");
  ASSERT_EQ(Errors().size(), 2u);
  EXPECT_NE(Errors()[0].find("Encountered error on ProcessSales"), std::string::npos);
  EXPECT_NE(Errors()[0].find("\"2026-1-1\" of Transaction ID:6002"), std::string::npos);
  EXPECT_NE(Errors()[1].find("The request was refused."), std::string::npos) << Errors()[1];
  EXPECT_NE(Errors()[1].find("Transaction ID:6003"), std::string::npos);
  EXPECT_NE(std::find(messages_.shown.begin(), messages_.shown.end(),
                      "Transaction ID:6001 SKIPPED.  Amount is null"),
            messages_.shown.end());

  posting_.ProcessSales(2, accounts_);
  EXPECT_EQ(Sql("select transid, batchid from transactions order by id"), "6004|1\n6003|2");
}

// Records that need no entry: a zero amount is marked done with a line and sent nowhere; a
// transaction the company file already holds under "G<id>" (a payment whose side-database row
// was never written) is recorded, not posted again; an amount that whole cents cannot hold is
// reported with its transaction id and not rounded; a plus sign and padding blanks are read.
TEST_F(PostingTest, ZeroAmountsTheBooksAlreadyHoldAndInexactAmountsAreNotPosted) {
  const std::string payment = Add(sdk::RequestKind::kReceivePaymentAdd, [](sdk::Record& f) {
    f.SetRef("CustomerRef", "Corner Cafe");
    f.SetCents("TotalAmount", 4500);
    f.Set("RefNumber", "G7102");
  });
  ASSERT_FALSE(payment.empty());
  Import({{"7101", "sale", "0.00", "20261201093000"},
          {"7102", "sale", "45.00", "20261201093000"},
          {"7103", "capture", "12.345", "20261201093000"},
          {"7104", "sale", " +6.50 ", "20261201093000"},
          {"7102", "settle", "45.00", "20261201230000", "PB-7"}});
  RunAll();

  EXPECT_EQ(Count("JournalEntryAdd"), 1u);
  EXPECT_EQ(Entry("7104"), (std::vector<std::string>{"credit:Sales:6.50:7104:",
                                                     "debit:Undeposited Funds:6.50:7104:"}));
  EXPECT_TRUE(Entry("7101").empty());
  EXPECT_TRUE(Entry("7102").empty());
  const auto shown = [&](const std::string& line) {
    return std::find(messages_.shown.begin(), messages_.shown.end(), line) !=
           messages_.shown.end();
  };
  EXPECT_TRUE(shown("Amount is 0.00, nothing to post.  Transaction ID:7101"));
  EXPECT_TRUE(shown("Already in the company file as received payment G7102, not posted again."
                    "  Transaction ID:7102"));
  // The payment found is what its settlement deposits.
  EXPECT_EQ(Sql("select transid, refnum, reftype, ifnull(settled,'') from transactions where "
                "reftype<>'Deposit' order by id"),
            "7102|" + payment + "|ReceivePayment|X\n7104|" +
                Sql("select refnum from transactions where transid='7104'") + "|Journal|");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].find("the amount \"12.345\" of Transaction ID:7103 is not a whole"),
            std::string::npos)
      << Errors()[0];

  // Nothing of it is sent again.
  const std::size_t requests = Requests().size();
  RunAll();
  const auto all = Requests();
  for (std::size_t i = requests; i < all.size(); ++i) EXPECT_NE(all[i], "JournalEntryAdd");
  EXPECT_EQ(Sql("select count(*) from transactions where transid in ('7101','7102')"), "1");
}

// A batch notes each charge sent (refnum "0") before the payment it posts gets a row of its own:
// the settlement deposits the payment the later row names. A charge whose rows name no entry
// yet is neither deposited nor flagged, so the run that posts it deposits it.
TEST_F(PostingTest, ASettlementDepositsThePaymentABatchRecordedAfterItsSentRow) {
  const std::string payment = Add(sdk::RequestKind::kReceivePaymentAdd, [](sdk::Record& f) {
    f.SetRef("CustomerRef", "Corner Cafe");
    f.SetCents("TotalAmount", 15100);
  });
  ASSERT_FALSE(payment.empty());
  side_.WriteTransactionToSQLite("0", "Batch", "5201", kCompany, "0", "151.00");
  side_.WriteTransactionToSQLite(payment, "Batch", "5201", kCompany, "0", "151.00");
  side_.WriteTransactionToSQLite("0", "Batch", "5202", kCompany, "0", "90.00");
  Import({{"5201", "settle", "151.00", "20261201230000", "PB-3"},
          {"5202", "settle", "90.00", "20261201230000", "PB-3"}});
  posting_.ProcessSettlesOuter(1, "Checking");

  const std::string deposit = Sql("select refnum from transactions where reftype='Deposit'");
  const auto found = ByTxnID(sdk::RequestKind::kDepositQuery, deposit);
  ASSERT_EQ(found.size(), 1u) << deposit;
  ASSERT_EQ(found[0].Items("DepositLine").size(), 1u);
  EXPECT_EQ(found[0].Items("DepositLine")[0]->Get("Amount"), "151.00");
  EXPECT_EQ(Sql("select transid, refnum, ifnull(settled,'') from transactions where "
                "reftype='Batch' order by id"),
            "5201|0|X\n5201|" + payment + "|X\n5202|0|");
}

// With linking on, an unmatched record gets a new customer named on both lines; a matched name
// is used as it is; with linking off no line names a customer, whatever the match.
TEST_F(PostingTest, LinkingNamesTheCustomerOnBothLines) {
  Import({{"7001", "refund", "9.00", "20261201093000", "", "", "Zeta Works", "Ann", "Lee"},
          {"7002", "sale", "8.00", "20261201093000", "", "Zeta Works"}});
  accounts_.link_customers = true;
  posting_.ProcessSales(1, accounts_);
  EXPECT_TRUE(ByName(sdk::RequestKind::kCustomerQuery, "Zeta Works").has_value());
  EXPECT_EQ(Entry("7001"), (std::vector<std::string>{"credit:Undeposited Funds:9.00:7001:Zeta Works",
                                                     "debit:Sales:9.00:7001:Zeta Works"}));
  EXPECT_EQ(Entry("7002"), (std::vector<std::string>{"credit:Sales:8.00:7002:Zeta Works",
                                                     "debit:Undeposited Funds:8.00:7002:Zeta Works"}));

  Import({{"7003", "sale", "7.00", "20261201093000", "", "Zeta Works", "Other Co"}});
  accounts_.link_customers = false;
  posting_.ProcessSales(2, accounts_);
  EXPECT_EQ(Entry("7003"), (std::vector<std::string>{"credit:Sales:7.00:7003:",
                                                     "debit:Undeposited Funds:7.00:7003:"}));
  EXPECT_FALSE(ByName(sdk::RequestKind::kCustomerQuery, "Other Co").has_value());
}

// A refused deposit and a missing bank account leave every settle record unflagged and say
// so; the next run deposits them. The settlement of 123 never takes the entry "G1234".
TEST_F(PostingTest, SettlementsAreFlaggedOnlyOnceTheDepositIsConfirmed) {
  Import({{"1234", "sale", "20.00", "20261201093000"},
          {"123", "settle", "5.00", "20261201230000", "PB-8"},
          {"1234", "settle", "20.00", "20261201230000", "PB-9"}});
  side_.WriteTransactionToSQLite("", "Journal", "123", kCompany, "0", "5.00");
  posting_.ProcessSales(1, accounts_);

  posting_.ProcessSettlesOuter(1, "");
  EXPECT_EQ(Count("DepositAdd"), 0u);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].find("no bank account"), std::string::npos);

  LockRequestsHolding("<DepositAddRq", 1, 3140);
  posting_.ProcessSettlesOuter(1, "Checking");
  ASSERT_EQ(Errors().size(), 2u);
  EXPECT_NE(Errors()[1].find("The request was refused."), std::string::npos);
  EXPECT_NE(Errors()[1].find("settlement PB-9"), std::string::npos);
  EXPECT_EQ(Sql("select count(*) from transactions where settled='X' or reftype='Deposit'"), "0");
  EXPECT_EQ(Sql("select count(*) from syncdetaillog where record='Deposit'"), "0");

  posting_.ProcessSettlesOuter(2, "Checking");
  // 123 found nothing waiting: no deposit for PB-8, and it stays for a later run.
  EXPECT_EQ(Sql("select transid, ifnull(settled,'') from transactions where reftype='Journal'"
                " order by id"),
            "123|\n1234|X");
  const std::string deposit = Sql("select refnum from transactions where reftype='Deposit'");
  const auto found = ByTxnID(sdk::RequestKind::kDepositQuery, deposit);
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].Items("DepositLine").size(), 1u);
  EXPECT_EQ(found[0].Items("DepositLine")[0]->Get("Amount"), "20.00");
}

// Settle records without a processor batch are deposited by their own date; a settle record of
// a negative amount (text that would compare above every number) forms no group.
TEST_F(PostingTest, DateGroupsTakeTheirOwnDateAndAmountsCompareAsNumbers) {
  Import({{"8101", "sale", "11.00", "20261201093000"},
          {"8102", "sale", "22.00", "20261202093000"},
          {"8103", "refund", "-4.00", "20261202093000"},
          {"8101", "settle", "11.00", "20261201230000"},
          {"8102", "settle", "22.00", "20261202230000"},
          {"8103", "settle", "-4.00", "20261202230000", "PB-NEG"}});
  RunAll();
  const std::string deposits =
      Sql("select refnum from transactions where reftype='Deposit' order by id");
  ASSERT_NE(deposits.find('\n'), std::string::npos) << deposits;
  std::vector<std::string> totals;
  for (const auto& txn : {deposits.substr(0, deposits.find('\n')),
                          deposits.substr(deposits.find('\n') + 1)}) {
    for (const auto& d : ByTxnID(sdk::RequestKind::kDepositQuery, txn))
      totals.push_back(d.Get("DepositTotal").value_or(""));
  }
  EXPECT_EQ(totals, (std::vector<std::string>{"11.00", "22.00"}));
  for (const auto& line : messages_.shown) EXPECT_EQ(line.find("PB-NEG"), std::string::npos);
  EXPECT_EQ(Sql("select count(*), count(nullif(identifier,'')) from syncdetaillog"
                " where record='Deposit'"),
            "2|2");
  EXPECT_EQ(Sql("select ifnull(settled,'') from transactions where transid='8103'"), "");
}

// Voids and returns: three progress lines counting up; a void the application refuses, or one
// whose record is not there to undo (a refund's row whose TxnID names no credit memo), is
// reported and left unflagged for the next run; a received payment is deleted, not voided.
TEST_F(PostingTest, RefusedOrEmptyUndoingLeavesTheRowUnflagged) {
  Import({{"9001", "sale", "20.00", "20261201093000"},
          {"9001", "void", "20.00", "20261201100000"},
          {"9002", "check_late_return", "30.00", "20261201100000"},
          {"9003", "void", "30.00", "20261201100000"}});
  posting_.ProcessSales(1, accounts_);
  side_.WriteTransactionToSQLite("80-NOSUCH", "CreditMemo", "9002", kCompany, "0", "30.00");
  const std::string payment = Add(sdk::RequestKind::kReceivePaymentAdd, [](sdk::Record& f) {
    f.SetRef("CustomerRef", "Corner Cafe");
    f.SetCents("TotalAmount", 3000);
  });
  ASSERT_FALSE(payment.empty());
  side_.WriteTransactionToSQLite(payment, "Manual-RP", "9003", kCompany, "0", "30.00");
  messages_.shown.clear();

  LockRequestsHolding("<TxnVoidRq", 1, 3180);
  posting_.ProcessVoids(1);
  EXPECT_EQ(messages_.shown,
            (std::vector<std::string>{"SYNC:  Processing Voids.  Record #1 of 3",
                                      "SYNC:  Processing Voids.  Record #2 of 3",
                                      "SYNC:  Processing Voids.  Record #3 of 3"}));
  EXPECT_EQ(Sql("select transid, ifnull(voided,''), ifnull(return,'') from transactions"
                " order by id"),
            "9001||\n9002||\n9003|X|");
  EXPECT_EQ(Count("TxnDel"), 1u);
  ASSERT_EQ(Errors().size(), 2u);
  EXPECT_NE(Errors()[0].find("The request was refused."), std::string::npos);

  posting_.ProcessVoids(2);
  EXPECT_EQ(Sql("select transid, ifnull(voided,''), ifnull(return,'') from transactions"
                " order by id"),
            "9001|X|\n9002||\n9003|X|");
  EXPECT_EQ(Errors().size(), 3u);  // 9002 again: still nothing to undo
}

// A vendor payment whose answer was lost is found in the gateway's list and recorded as the
// bill payment "G<id>" of the bill its ledger line names by TxnID: of two open bills "B-32" of
// the vendor, the one it paid, not the first the reference finds. A line of an earlier layout
// names its bill by reference alone and pays the bill of that reference.
TEST_F(PostingTest, AFoundVendorPaymentPaysTheBillItsLedgerLineNames) {
  namespace ledger = kj::ledger;
  a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultBank", "Checking");
  const auto add_bill = [&](const std::string& ref, const char* amount) {
    return Add(sdk::RequestKind::kBillAdd, [&](sdk::Record& b) {
      b.SetRef("VendorRef", "Paper Supply Co").SetRef("APAccountRef", "Accounts Payable");
      b.Set("TxnDate", "2026-11-20").Set("DueDate", "2026-12-20");
      b.Set("RefNumber", ref).Set("AmountDue", amount);
    });
  };
  // What a bill owes, and the references of the payments applied to it.
  const auto bill = [&](const std::string& txn_id) {
    const auto found = Query(sdk::RequestKind::kBillQuery, [&](sdk::Record& q) {
      q.Add("TxnID", txn_id);
      q.SetBool("IncludeLinkedTxns", true);
    });
    if (found.size() != 1) return std::string("missing");
    std::int64_t owed = found[0].GetCents("AmountDue").value_or(0);
    std::string paid;
    for (const auto* l : found[0].Items("LinkedTxn")) {
      owed += l->GetCents("Amount").value_or(0);
      paid += " " + l->Get("RefNumber").value_or("");
    }
    return platform::sdk::text::FormatCents(owed) + " owed;" + paid;
  };
  const std::string first = add_bill("B-32", "50.00");
  const std::string second = add_bill("B-32", "30.00");
  const std::string older = add_bill("B-40", "20.00");
  ASSERT_FALSE(first.empty() || second.empty() || older.empty());

  struct Case {
    const char* what;
    const char* id;
    std::int64_t cents;
    std::string pays, txn_id;
  };
  const Case cases[] = {
      {"the second B-32, by its TxnID", "7201", 3000, "bill B-32", second},
      {"a line of an earlier layout, by reference", "7202", 2000, "bill B-40", ""},
  };
  std::vector<std::int64_t> lines;
  for (const Case& c : cases) {
    ledger::ChargeIntent intent{kCompany,   "Paper Supply Co", c.cents,   c.pays,
                                std::string(ledger::kPathVendorBatch), "customerid", "12345"};
    intent.bill_txn_id = c.txn_id;
    intent.bill_ap_account = c.txn_id.empty() ? "" : "Accounts Payable";
    lines.push_back(ledger::ChargeLedger::Program().Begin(intent));
    ASSERT_GT(lines.back(), 0) << c.what;
    // The reply was lost.
    ledger::ChargeLedger::Program().Record(lines.back(), ledger::ChargeState::kUnknown, "",
                                           "the reply was lost");
    Import({{c.id, "credit", platform::sdk::text::FormatCents(c.cents), "20261213150000", "", "",
             "", "", "", "12345"}});
    posting_.ProcessSales(1, accounts_);
  }

  EXPECT_EQ(bill(first), "50.00 owed;");
  EXPECT_EQ(bill(second), "0.00 owed; G7201");
  EXPECT_EQ(bill(older), "0.00 owed; G7202");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto e = ledger::ChargeLedger::Program().Find(lines[i]);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(std::string(ledger::StateName(e->state)) + "|" + e->reference,
              std::string("posted|bill payment G") + cases[i].id)
        << cases[i].what;
  }
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

// A sale found in the gateway's list while the ledger could not vouch for the past is booked as
// its payer's payment only where the company file can say whose it is and holds no payment of
// that payer and amount recorded by hand since: a sale that several payers may have made is
// posted as nobody's, one beside a payment recorded by hand is not booked again; each is held
// with words that say what to do, and the next run finds what the person recorded.
TEST_F(PostingTest, AFoundSaleIsBookedOnlyAsThePaymentOfThePayerTheCompanyFileNames) {
  namespace ledger = kj::ledger;
  ledger::ChargeLedger& book = ledger::ChargeLedger::Program();
  const auto found = [&](const std::string& payer, std::int64_t cents, const std::string& id) {
    const ledger::ChargeIntent i{kCompany, payer, cents, "balance",
                                 std::string(ledger::kPathFoundInList), "order_id", "1001"};
    return book.AddFound(i, id,
                         "found in the gateway's transaction list (2026-12-13), read because "
                         "the ledger was started afresh");
  };
  // 7401: Acme Tools' or Corner Cafe's; 7402: Corner Cafe's, who has paid 25.00 by hand since.
  const std::int64_t acme = found("Acme Tools", 3300, "7401");
  const std::int64_t cafe = found("Corner Cafe", 3300, "7401");
  const std::int64_t hand = found("Corner Cafe", 2500, "7402");
  ASSERT_TRUE(acme > 0 && cafe > 0 && hand > 0);
  ASSERT_FALSE(Add(sdk::RequestKind::kReceivePaymentAdd, [](sdk::Record& f) {
                 f.SetRef("CustomerRef", "Corner Cafe");
                 f.Set("TxnDate", "2026-12-13");
                 f.Set("RefNumber", "CHK-88");
                 f.SetCents("TotalAmount", 2500);
               }).empty());
  Import({{"7401", "sale", "33.00", "20261213100000"}, {"7402", "sale", "25.00", "20261213110000"}});
  const auto booked = [&](const std::string& id) {
    return Query(sdk::RequestKind::kReceivePaymentQuery,
                 [&](sdk::Record& q) { q.Add("RefNumber", "G" + id); })
               .size() +
           Entry(id).size();
  };
  const auto shown = [&](const std::string& text) {
    return std::any_of(messages_.shown.begin(), messages_.shown.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  posting_.ProcessSales(1, accounts_);
  EXPECT_EQ(booked("7401"), 0u);
  EXPECT_EQ(booked("7402"), 0u);
  EXPECT_TRUE(shown("Transaction ID:7401 may be the payment of 'Acme Tools' or 'Corner Cafe': the "
                    "company file cannot tell whose it is"));
  EXPECT_TRUE(shown("Transaction ID:7402 of 25.00 for 'Corner Cafe' is not posted: the company "
                    "file holds a received payment of 25.00 from 'Corner Cafe' recorded by hand "
                    "since the sale (reference 'CHK-88' of 2026-12-13)"));
  for (const std::int64_t line : {acme, cafe, hand}) {
    EXPECT_EQ(book.Find(line)->state, ledger::ChargeState::kNotPosted) << line;
  }

  // The person records 7401 as Acme Tools' payment: the next run finds it and books nothing
  // beside it, and both lines are settled.
  ASSERT_FALSE(Add(sdk::RequestKind::kReceivePaymentAdd, [](sdk::Record& f) {
                 f.SetRef("CustomerRef", "Acme Tools");
                 f.Set("RefNumber", "G7401");
                 f.SetCents("TotalAmount", 3300);
               }).empty());
  messages_.shown.clear();
  posting_.ProcessSales(1, accounts_);
  EXPECT_EQ(booked("7401"), 1u);
  EXPECT_EQ(book.Find(acme)->state, ledger::ChargeState::kPosted);
  EXPECT_EQ(book.Find(cafe)->state, ledger::ChargeState::kPosted);
  EXPECT_EQ(booked("7402"), 0u);
}

// A charge whose reply was lost and whose sale a run then finds in the list was told to the
// person as one that may have gone through: a payment of that payer and amount they recorded by
// hand since, under a reference of their own, may be this sale, and the run books nothing beside
// it but says what to do. Without such a payment the same sale is booked as the payer's payment.
TEST_F(PostingTest, ALostRepliesSaleIsNotBookedBesideAPaymentRecordedByHand) {
  namespace ledger = kj::ledger;
  ledger::ChargeLedger& book = ledger::ChargeLedger::Program();
  const std::string today = ledger::LedgerStamp();
  const std::string day = today.substr(0, 4) + "-" + today.substr(4, 2) + "-" + today.substr(6, 2);
  const auto lost = [&](const char* payer, const char* record, std::int64_t cents) {
    const std::int64_t id = book.Begin({kCompany, payer, cents, "balance",
                                        std::string(ledger::kPathBatch), "customerid", record});
    book.Record(id, ledger::ChargeState::kUnknown, "", "the reply was lost");
    return id;
  };
  const std::int64_t acme = lost("Acme Tools", "777001", 15100);
  const std::int64_t cafe = lost("Corner Cafe", "777009", 2500);
  ASSERT_TRUE(acme > 0 && cafe > 0);
  ASSERT_FALSE(Add(sdk::RequestKind::kReceivePaymentAdd, [&](sdk::Record& f) {
                 f.SetRef("CustomerRef", "Acme Tools");
                 f.Set("TxnDate", day);
                 f.Set("RefNumber", "CHK-0001");
                 f.SetCents("TotalAmount", 15100);
               }).empty());
  Import({{"7501", "sale", "151.00", today, "", "", "", "", "", "777001"},
          {"7502", "sale", "25.00", today, "", "", "", "", "", "777009"}});
  const auto booked = [&](const std::string& id) {
    return Query(sdk::RequestKind::kReceivePaymentQuery,
                 [&](sdk::Record& q) { q.Add("RefNumber", "G" + id); })
               .size() +
           Entry(id).size();
  };
  posting_.ProcessSales(1, accounts_);
  EXPECT_EQ(booked("7501"), 0u);
  EXPECT_NE(std::find_if(messages_.shown.begin(), messages_.shown.end(),
                         [](const std::string& l) {
                           return l.find("Transaction ID:7501 of 151.00 for 'Acme Tools' is not "
                                         "posted: the company file holds a received payment of "
                                         "151.00 from 'Acme Tools' recorded by hand since the "
                                         "sale (reference 'CHK-0001'") != std::string::npos;
                         }),
            messages_.shown.end());
  EXPECT_EQ(book.Find(acme)->state, ledger::ChargeState::kNotPosted);
  EXPECT_EQ(book.Find(acme)->trans_id, "7501");
  EXPECT_EQ(booked("7502"), 1u);
  EXPECT_EQ(book.Find(cafe)->state, ledger::ChargeState::kPosted);

  // Nor does the next run, the line given back for a later one.
  posting_.ProcessSales(1, accounts_);
  EXPECT_EQ(booked("7501"), 0u);
  EXPECT_EQ(book.Find(acme)->state, ledger::ChargeState::kNotPosted);
}

// The sale the gateway holds for a customer's line that a person released or that was closed as
// not charged pays the invoice the line names while it is open: a received payment "G<id>"
// applied to it, what cannot be applied left as the customer's credit and listed; a line whose
// invoice a later charge paid books its sale as any sale and lists it beside that charge.
TEST_F(PostingTest, AClosedLinesFoundSalePaysItsInvoiceWhileItIsOpen) {
  namespace ledger = kj::ledger;
  ledger::ChargeLedger& book = ledger::ChargeLedger::Program();
  const std::string today = ledger::LedgerStamp();
  const auto invoice_open = [&](const std::string& ref) {
    const auto found =
        Query(sdk::RequestKind::kInvoiceQuery, [&](sdk::Record& q) { q.Add("RefNumber", ref); });
    return found.size() == 1
               ? platform::sdk::text::FormatCents(found[0].GetCents("BalanceRemaining").value_or(-1))
               : std::string("missing");
  };
  const auto payment = [&](const std::string& id) {
    const auto found = Query(sdk::RequestKind::kReceivePaymentQuery,
                             [&](sdk::Record& q) { q.Add("RefNumber", "G" + id); });
    if (found.size() != 1) return std::string("none");
    std::string applied;
    for (const auto* l : found[0].Items("AppliedToTxn")) {
      applied += " " + l->Get("RefNumber").value_or("?") + ":" + l->Get("Amount").value_or("?");
    }
    return found[0].Get("TotalAmount").value_or("?") + applied;
  };
  const auto line = [&](const std::string& pays, std::int64_t cents) {
    return book.Begin({kCompany, "Acme Tools", cents, pays, std::string(ledger::kPathKeyed),
                       "customerid", "777001"});
  };
  ASSERT_EQ(invoice_open("1001"), "100.00");
  ASSERT_EQ(invoice_open("1002"), "51.00");

  struct Case {
    const char* what;
    const char* id;
    std::int64_t cents;
    const char* pays;
    bool released;          // released after the guard found it, else closed as not charged
    const char* paid_by;    // a later charge of the payer and amount that went through
    const char* payment;    // the received payment G<id>: total and applications
    const char* state;      // the line afterwards
    bool listed;            // in "possibly charged twice"
  };
  const Case cases[] = {
      {"released with its sale's id; invoice 1001 open", "7301", 10000, "invoice 1001", true, "",
       "100.00 1001:100.00", "posted", false},
      {"closed as not charged; 51.00 of 60.00 open on 1002", "7302", 6000, "invoice 1002", false,
       "", "60.00 1002:51.00", "posted", true},
      {"closed as not charged; 1001 paid by a later charge", "7303", 10000, "invoice 1001", false,
       "7300", "none", "not-charged", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t id = line(c.pays, c.cents);
    ASSERT_GT(id, 0);
    if (c.released) {
      book.Record(id, ledger::ChargeState::kNotPosted, c.id, "found in the list");
      book.Record(id, ledger::ChargeState::kReleased, "", "charged again by the user's word");
    } else {
      book.Record(id, ledger::ChargeState::kUnknown, "", "time-out");
      book.Record(id, ledger::ChargeState::kNotCharged, "", "not in the list");
    }
    if (*c.paid_by != '\0') {
      const std::int64_t later = line(c.pays, c.cents);
      book.Record(later, ledger::ChargeState::kApproved, c.paid_by, "");
      book.Posted(later, "TXN-LATER");
    }
    Import({{c.id, "sale", platform::sdk::text::FormatCents(c.cents), today, "", "", "", "", "",
             "777001"}});
    posting_.ProcessSales(1, accounts_);
    EXPECT_EQ(payment(c.id), c.payment);
    EXPECT_EQ(ledger::StateName(book.Find(id)->state), c.state);
    bool listed = false;
    for (const auto& item : book.ChargedTwice(kCompany)) listed |= item.second_trans_id == c.id;
    EXPECT_EQ(listed, c.listed);
  }
  EXPECT_EQ(invoice_open("1001"), "0.00");
  EXPECT_EQ(invoice_open("1002"), "0.00");
  EXPECT_EQ(Entry("7303").size(), 2u);  // booked as any sale
  EXPECT_EQ(Entry("7301").size(), 0u);
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

// A found sale of a line that names its invoice pays that invoice first, up to what is open on
// it, then the customer's other open invoices, oldest first; what no invoice takes is the
// customer's credit, listed in those words (not as a second charge).
TEST_F(PostingTest, AFoundSalePaysItsInvoiceThenTheOldestAndListsWhatIsLeftAsCredit) {
  namespace ledger = kj::ledger;
  ledger::ChargeLedger& book = ledger::ChargeLedger::Program();
  const std::string today = ledger::LedgerStamp();
  const auto payment = [&](const std::string& id) {
    const auto found = Query(sdk::RequestKind::kReceivePaymentQuery,
                             [&](sdk::Record& q) { q.Add("RefNumber", "G" + id); });
    if (found.size() != 1) return std::string("none");
    std::string applied;
    for (const auto* l : found[0].Items("AppliedToTxn")) {
      applied += " " + l->Get("RefNumber").value_or("?") + ":" + l->Get("Amount").value_or("?");
    }
    return found[0].Get("TotalAmount").value_or("?") + applied + " unused " +
           found[0].Get("UnusedPayment").value_or("?");
  };
  struct Case {
    const char* id;
    const char* pays;
    const char* payment;  // total, applications in order, what is unused
    const char* listed;   // the Charged Twice entry's text; "" for none
  };
  const Case cases[] = {
      // 1002 (51.00, the newer) first, then 49.00 of 1001.
      {"7401", "invoice 1002", "100.00 1002:51.00 1001:49.00 unused 0.00", ""},
      // 51.00 left on 1001, nothing else open: 49.00 of credit.
      {"7402", "invoice 1001", "100.00 1001:51.00 unused 49.00",
       "Acme Tools holds a credit of 49.00 from Transaction ID 7402: refund it or apply it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::int64_t id = book.Begin({kCompany, "Acme Tools", 10000, c.pays,
                                        std::string(ledger::kPathKeyed), "customerid", "777001"});
    ASSERT_GT(id, 0);
    book.Record(id, ledger::ChargeState::kUnknown, "", "the reply was lost");
    Import({{c.id, "sale", "100.00", today, "", "", "", "", "", "777001"}});
    posting_.ProcessSales(1, accounts_);
    EXPECT_EQ(payment(c.id), c.payment);
    EXPECT_EQ(ledger::StateName(book.Find(id)->state), std::string("posted"));
    std::vector<std::string> listed;
    for (const auto& item : book.ChargedTwice(kCompany)) {
      if (item.second_trans_id == c.id) listed.push_back(item.text);
    }
    EXPECT_EQ(listed, *c.listed == '\0' ? std::vector<std::string>{}
                                         : std::vector<std::string>{c.listed});
  }
  EXPECT_NE(std::find(messages_.shown.begin(), messages_.shown.end(),
                      "Credit not applied: Acme Tools holds a credit of 49.00 from Transaction "
                      "ID 7402: refund it or apply it."),
            messages_.shown.end());
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

// A found sale's received payment is recorded as the windows record theirs: with WriteInvoice
// and MarkEmailBatch on, its memo names the invoices it paid and each is marked to be e-mailed.
TEST_F(PostingTest, AFoundSalesPaymentCarriesTheInvoiceMemoAndEmailMarks) {
  namespace ledger = kj::ledger;
  ledger::ChargeLedger& book = ledger::ChargeLedger::Program();
  a_GlobalFunctions::SaveCompanyFlag(kCompany, "WriteInvoice", true);
  a_GlobalFunctions::SaveCompanyFlag(kCompany, "MarkEmailBatch", true);
  const auto emailed = [&](const std::string& ref) {
    const auto found =
        Query(sdk::RequestKind::kInvoiceQuery, [&](sdk::Record& q) { q.Add("RefNumber", ref); });
    return found.size() == 1 && found[0].GetBool("IsToBeEmailed").value_or(false);
  };
  ASSERT_FALSE(emailed("1002"));
  ASSERT_FALSE(emailed("1001"));
  const std::int64_t id = book.Begin({kCompany, "Acme Tools", 10000, "invoice 1002",
                                      std::string(ledger::kPathKeyed), "customerid", "777001"});
  ASSERT_GT(id, 0);
  book.Record(id, ledger::ChargeState::kUnknown, "", "the reply was lost");
  Import({{"7451", "sale", "100.00", ledger::LedgerStamp(), "", "", "", "", "", "777001"}});
  posting_.ProcessSales(1, accounts_);

  const auto found = Query(sdk::RequestKind::kReceivePaymentQuery,
                           [&](sdk::Record& q) { q.Add("RefNumber", "G7451"); });
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Get("Memo").value_or(""), "1002, 1001");
  EXPECT_TRUE(emailed("1002"));
  EXPECT_TRUE(emailed("1001"));
  EXPECT_EQ(ledger::StateName(book.Find(id)->state), std::string("posted"));
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

// The approval of a line closed as not charged came late and was listed; the reconciliation
// then finds the sale, pays the customer's open invoices with it and lists the rest as credit in
// its own words on the sale's row, which is shown again, with a message line.
TEST_F(PostingTest, TheCreditOfASaleListedAsALateOutcomeIsListedInItsOwnWords) {
  namespace ledger = kj::ledger;
  ledger::ChargeLedger& book = ledger::ChargeLedger::Program();
  const std::int64_t id = book.Begin({kCompany, "Acme Tools", 20000, "invoice 1001",
                                      std::string(ledger::kPathKeyed), "customerid", "777001"});
  ASSERT_GT(id, 0);
  book.Record(id, ledger::ChargeState::kUnknown, "", "time-out");
  book.Record(id, ledger::ChargeState::kNotCharged, "", "not in the list");
  EXPECT_FALSE(book.Record(id, ledger::ChargeState::kApproved, "7501", "the reply came late"));
  ASSERT_EQ(book.ChargedTwice(kCompany).size(), 1u);
  book.MarkSeen(book.ChargedTwice(kCompany)[0].id);

  Import({{"7501", "sale", "200.00", ledger::LedgerStamp(), "", "", "", "", "", "777001"}});
  posting_.ProcessSales(1, accounts_);

  // 100.00 to 1001, 51.00 to 1002, 49.00 left.
  const std::string credit =
      "Acme Tools holds a credit of 49.00 from Transaction ID 7501: refund it or apply it";
  const auto items = book.ChargedTwice(kCompany);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].second_trans_id, "7501");
  EXPECT_EQ(items[0].text, ledger::LateOutcomeText(id, "approved", "7501") + "  " + credit);
  EXPECT_NE(std::find(messages_.shown.begin(), messages_.shown.end(),
                      "Credit not applied: " + credit + "."),
            messages_.shown.end());
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

// A group with no payment waiting for deposit sends no deposit and flags nothing.
// The entries of a reviewed record that a stopped run made and did not record are found by the
// memo the entry functions write, on the record's date, of the record's amount, and only while
// no transactions row holds them: a credit memo with its refund, and a sales receipt without a
// reference number.
TEST_F(PostingTest, EntriesMadeBeforeAreFoundByMemoDateAndAmountUntilRecorded) {
  const year_month_day dec7{year(2026), month(12), day(7)};
  const year_month_day dec8{year(2026), month(12), day(8)};
  auto db = platform::db::Database::Open(
      platform::win::ToNativePath(side_.CreateSQLiteDB(kCompany)));
  auto find = [&](year_month_day date, std::int64_t cents, bool receipt) {
    return FindMadeBefore(db, kCompany, "5300000001", date, cents, receipt);
  };
  MadeBefore none = find(dec7, 2000, false);
  EXPECT_TRUE(none.memo.empty() && none.refund.empty() && none.receipt.empty());

  const a_PaymentFunctions::TxnDateValue date{dec7};
  const std::string first = a_KJFunctions::GlobalCreateCreditMemo(
      "5300000001", kCompany, 20.0, "Acme Tools", "", "Consulting", date, "");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(find(dec7, 2000, false).memo, first);
  EXPECT_EQ(find(dec7, 1500, false).memo, "");  // another amount
  EXPECT_EQ(find(dec8, 2000, false).memo, "");  // another day
  EXPECT_EQ(find(dec7, 2000, true).receipt, "");  // a memo is no receipt
  EXPECT_EQ(FindMadeBefore(db, kCompany, "5300000002", dec7, 2000, false).memo, "");

  // Recorded for one record of the transaction, it is not another record's.
  db.Execute("insert into transactions(refnum,reftype,transid) values(?,'CreditMemo','5300000001')",
             {first});
  EXPECT_EQ(find(dec7, 2000, false).memo, "");
  const std::string second = a_KJFunctions::GlobalCreateCreditMemo(
      "5300000001", kCompany, 20.0, "Acme Tools", "", "Consulting", date, "");
  ASSERT_FALSE(second.empty());
  std::string refund = second;
  a_KJFunctions::GlobalCreateRefund(kCompany, "Acme Tools", "5300000001", date, "",
                                    "Undeposited Funds", 20.0, "Visa", refund);
  ASSERT_NE(refund, second);
  const MadeBefore pair = find(dec7, 2000, false);
  EXPECT_EQ(pair.memo, second);
  EXPECT_EQ(pair.refund, refund);

  // A receipt of a brand whose receipts carry no reference number.
  const std::string receipt = a_KJFunctions::GlobalCreateSalesReceiptFor(
      "Cindral", {.transaction_id = "5300000001",
                  .company = kCompany,
                  .amount = 20.0,
                  .customer = "Acme Tools",
                  .payment_method = "Visa",
                  .description = "",
                  .item = "Consulting",
                  .open_after = false,
                  .txn_date = date,
                  .deposit_account = "Undeposited Funds"});
  ASSERT_FALSE(receipt.empty());
  EXPECT_TRUE(Query(sdk::RequestKind::kSalesReceiptQuery, [](sdk::Record& f) {
                f.Add("RefNumber", "G5300000001");
              }).empty());
  EXPECT_EQ(find(dec7, 2000, true).receipt, receipt);
  EXPECT_EQ(find(dec7, 2000, true).memo, "");
}

TEST_F(PostingTest, EmptyGroupSendsNoDeposit) {
  Import({{"8001", "sale", "20.00", "20261201093000"},
          {"8001", "void", "20.00", "20261201100000"},
          {"8001", "settle", "20.00", "20261201230000"}});
  RunAll();
  EXPECT_EQ(Count("DepositAdd"), 0u);
  EXPECT_EQ(Sql("select ifnull(voided,''), ifnull(settled,'') from transactions"), "X|");
}

}  // namespace
}  // namespace kj::reconcile
