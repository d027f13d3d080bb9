// Voids and deletions driven by the side database: which request each reference type leads to,
// which rows are looked at, and what is marked (and what is not, when the application refuses).
#include "app/accounting/voids.h"

#include <gtest/gtest.h>

#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "app/testing/request_fixture.h"
#include "platform/db/database.h"
#include "platform/win/known_folders.h"

namespace {

namespace sdk = platform::sdk;
using namespace a_KJFunctions;

class VoidsTest : public kj::testing::RequestFixture {
 protected:
  void SetUp() override {
    MakeDefaultLogFolder();
    // The transactions table as the payment forms' side database holds it.
    path_ = platform::win::ToNativePath(a_GlobalFunctions::LookupLogDir(kCompany) + "\\democo_kj.db");
    platform::db::Database::Create(path_).Execute(
        "create table transactions(id INTEGER PRIMARY KEY AUTOINCREMENT, refnum,reftype,transid,"
        "batchid,amount,voided,voideddate,return,returndate,settled,settleddate)");
  }
  void Row(const std::string& refnum, const std::string& reftype, const std::string& transid) {
    platform::db::Database::Open(path_).Execute(
        "insert into transactions(refnum,reftype,transid,batchid,amount) values(?,?,?,'0','10.00')",
        {refnum, reftype, transid});
  }
  void Settle(const std::string& transid) {
    platform::db::Database::Open(path_).Execute(
        "update transactions set settled='X' where transid=?", {transid});
  }
  // reftype|voided|return of every row, as the sqlite3 tool reads the file.
  std::string Marks() {
    const auto out = kj::testing::Sqlite3(
        path_, "select reftype||'|'||ifnull(voided,'')||'|'||ifnull(return,'')||'|'||"
               "(voideddate is not null)||(returndate is not null) from transactions order by id");
    EXPECT_TRUE(out.has_value()) << "the sqlite3 tool is missing";
    return out.value_or("");
  }
  std::string Payment(const std::string& customer, const char* amount) {
    return Add(sdk::RequestKind::kReceivePaymentAdd, [&](sdk::Record& f) {
      f.SetRef("CustomerRef", customer);
      f.Set("TotalAmount", amount).SetBool("IsAutoApply", true);
    });
  }
  std::string Memo(sdk::RequestKind kind, const std::string& txn_id) {
    const auto found = ByTxnID(kind, txn_id);
    return found.empty() ? "<gone>" : found[0].Get("Memo").value_or("");
  }
  std::filesystem::path path_;
};

TEST_F(VoidsTest, ReceivedPaymentIsDeletedAndMarkedVoidedOrReturned) {
  const std::string voided = Payment("Acme Tools", "20.00");
  const std::string returned = Payment("Blue Sky Bakery", "30.00");
  Row(voided, "Manual-RP", "GW1");
  Row(returned, "Batch", "GW2");
  company_->ClearJournal();

  VoidKJTransaction("GW1", kCompany, "void");
  VoidKJTransaction("GW2", kCompany, "check_late_return");
  EXPECT_EQ(Requests(), (std::vector<std::string>{"TxnDel", "TxnDel"}));
  EXPECT_NE(company_->journal()[0].request_xml.find("<TxnDelType>17</TxnDelType>"),
            std::string::npos);
  EXPECT_TRUE(ByTxnID(sdk::RequestKind::kReceivePaymentQuery, voided).empty());
  EXPECT_TRUE(ByTxnID(sdk::RequestKind::kReceivePaymentQuery, returned).empty());
  EXPECT_EQ(Marks(), "Manual-RP|X||10\nBatch||X|01");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(VoidsTest, EachVoidedKindGetsItsVoidType) {
  const std::string receipt =
      Query(sdk::RequestKind::kSalesReceiptQuery, [](sdk::Record& f) { f.Add("RefNumber", "R1"); })
          .at(0)
          .Get("TxnID")
          .value_or("");
  const std::string memo = Add(sdk::RequestKind::kCreditMemoAdd, [](sdk::Record& f) {
    f.SetRef("CustomerRef", "Acme Tools");
    sdk::Record& line = f.Append("CreditMemoLine");
    line.SetRef("ItemRef", "Consulting");
    line.Set("Amount", "15.00");
  });
  const std::string journal = Add(sdk::RequestKind::kJournalEntryAdd, [](sdk::Record& f) {
    f.Set("Memo", "sync");
    f.Append("JournalDebitLine").SetRef("AccountRef", "Undeposited Funds").Set("Amount", "10.00");
    f.Append("JournalCreditLine").SetRef("AccountRef", "Sales").Set("Amount", "10.00");
  });
  const std::string payment = Payment("Acme Tools", "12.00");
  const std::string deposit = Add(sdk::RequestKind::kDepositAdd, [&](sdk::Record& f) {
    f.SetRef("DepositToAccountRef", "Checking");
    f.Append("DepositLine").Set("TxnID", payment);
  });
  struct Case {
    const char* reftype;
    std::string txn_id;
    sdk::RequestKind kind;
    int void_type;
  } cases[] = {{"Manual-SR", receipt, sdk::RequestKind::kSalesReceiptQuery, 14},
               {"CreditMemo", memo, sdk::RequestKind::kCreditMemoQuery, 8},
               {"Journal", journal, sdk::RequestKind::kJournalEntryQuery, 13},
               {"Deposit", deposit, sdk::RequestKind::kDepositQuery, 9}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reftype);
    ASSERT_FALSE(c.txn_id.empty());
    const std::string transid = "GWV" + std::to_string(++n);
    Row(c.txn_id, c.reftype, transid);
    company_->ClearJournal();
    VoidKJTransaction(transid, kCompany, "void");
    ASSERT_EQ(Requests(), std::vector<std::string>{"TxnVoid"});
    EXPECT_NE(company_->journal()[0].request_xml.find(
                  "<TxnVoidType>" + std::to_string(c.void_type) + "</TxnVoidType>"),
              std::string::npos);
    EXPECT_EQ(Memo(c.kind, c.txn_id).rfind("VOID: ", 0), 0u);
  }
  EXPECT_EQ(Marks(), "Manual-SR|X||10\nCreditMemo|X||10\nJournal|X||10\nDeposit|X||10");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(VoidsTest, MarkedUnknownAndOtherRowsSendNothing) {
  const std::string payment = Payment("Acme Tools", "20.00");
  Row(payment, "Manual-RP", "GW1");
  Row("BP-1", "BillPay", "GW3");
  VoidKJTransaction("GW1", kCompany, "void");
  company_->ClearJournal();

  VoidKJTransaction("GW1", kCompany, "void");          // already voided
  VoidKJTransaction("GW1", kCompany, "check_return");  // nor returned on top
  VoidKJTransaction("GW404", kCompany, "void");        // never recorded
  Settle("GW9");
  VoidKJTransaction("GW3", kCompany, "check_return");  // a bill payment: marked, no request
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(Marks(), "Manual-RP|X||10\nBillPay||X|01");

  Row("whatever", "Manual-RP", "GW9");
  Settle("GW9");
  VoidKJTransaction("GW9", kCompany, "void");  // settled: left alone
  EXPECT_TRUE(Requests().empty());
}

// A posting the application refused left the row without a TxnID: nothing exists there to undo,
// so the row is marked at once instead of being refused (and reported) on every run.
TEST_F(VoidsTest, RowWithoutTxnIDIsMarkedWithoutARequest) {
  Row("", "Manual-RP", "GW20");
  Row("", "SalesReceipt", "GW21");
  company_->ClearJournal();
  VoidKJTransaction("GW20", kCompany, "void");
  VoidKJTransaction("GW21", kCompany, "check_return");
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(Marks(), "Manual-RP|X||10\nSalesReceipt||X|01");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(VoidsTest, OnlyTheFirstRowIsUndoneButEveryRowIsMarked) {
  const std::string first = Payment("Acme Tools", "20.00");
  const std::string second = Payment("Acme Tools", "21.00");
  Row(first, "Manual-RP", "GW5");
  Row(second, "Manual-RP", "GW5");
  company_->ClearJournal();
  VoidKJTransaction("GW5", kCompany, "void");
  EXPECT_EQ(Requests(), std::vector<std::string>{"TxnDel"});
  EXPECT_TRUE(ByTxnID(sdk::RequestKind::kReceivePaymentQuery, first).empty());
  EXPECT_EQ(ByTxnID(sdk::RequestKind::kReceivePaymentQuery, second).size(), 1u);
  EXPECT_EQ(Marks(), "Manual-RP|X||10\nManual-RP|X||10");
}

// A refusal must not mark the row: it stays in the set a later run undoes.
TEST_F(VoidsTest, RefusedVoidOrDeleteIsReportedAndLeftForTheNextRun) {
  const std::string payment = Payment("Acme Tools", "20.00");
  Row(payment, "Manual-RP", "GW7");
  Row("no-such-receipt", "SalesReceipt", "GW8");
  LockRequestsHolding("<TxnDelType>", 1, 3120);
  VoidKJTransaction("GW7", kCompany, "void");
  VoidKJTransaction("GW8", kCompany, "void");
  EXPECT_EQ(Marks(), "Manual-RP|||00\nSalesReceipt|||00");
  EXPECT_EQ(ByTxnID(sdk::RequestKind::kReceivePaymentQuery, payment).size(), 1u);
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].rfind("a_KJFunctions - Encountered error on DeleteKJRecord: ", 0), 0u)
      << boxes[0];
  EXPECT_NE(boxes[0].find(payment), std::string::npos);
  EXPECT_EQ(boxes[1].rfind("a_KJFunctions - Encountered error on VoidKJTransaction: ", 0), 0u)
      << boxes[1];

  // The next run finds the payment again and deletes it.
  VoidKJTransaction("GW7", kCompany, "void");
  EXPECT_TRUE(ByTxnID(sdk::RequestKind::kReceivePaymentQuery, payment).empty());
  EXPECT_EQ(Marks(), "Manual-RP|X||10\nSalesReceipt|||00");
}

TEST_F(VoidsTest, FailedDeleteIsReportedAndNotMarked) {
  const std::string payment = Payment("Acme Tools", "20.00");
  Row(payment, "ReceivePayment", "GW6");
  company_->RaiseNext(1, "the company file went away");
  VoidKJTransaction("GW6", kCompany, "void");
  EXPECT_EQ(Marks(), "ReceivePayment|||00");
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("a_KJFunctions - Encountered error on DeleteKJRecord: ", 0), 0u);
}

TEST_F(VoidsTest, MissingSideDatabaseReachesTheCaller) {
  std::filesystem::remove(path_);
  std::filesystem::create_directory(path_);  // a folder where the file should be
  EXPECT_THROW(VoidKJTransaction("GW1", kCompany, "void"), kj::AppError);
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
