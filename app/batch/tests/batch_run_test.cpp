// The batch run end to end: the window's Run Batch over a fixture company (sim/tessaro) charging
// through the program's own HTTPS client at the loopback gateway simulator; the message window,
// the batch log's bytes, the side database read back by sqlite3, the received payments and the
// audit lines.
#include "app/batch/batch_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/accounting/round_trip.h"
#include "app/batch/batch_form.h"
#include "app/batch/batch_log.h"
#include "app/batch/batch_loop.h"
#include "app/batch/unattended_batch.h"
#include "app/payments/program_environment.h"
#include "app/shell/cipher.h"
#include "app/shell/logs.h"
#include "app/shell/mod_registry.h"
#include "app/shell/settings.h"
#include "app/sidedb/side_database.h"
#include "app/testing/batch_run_helpers.h"
#include "app/testing/gateway_host.h"
#include "app/testing/ledger_lines.h"
#include "app/testing/request_fixture.h"
#include "platform/db/database.h"
#include "open_batch_form.h"
#include "platform/sdk/error.h"
#include "platform/sdk/schema.h"
#include "platform/ui/types.h"
#include "platform/win/known_folders.h"
#include "sim/gateway/simulator.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;

constexpr char kCrLf[] = "\r\n";

// Answers the received-payment adds of chosen customers with a lock or a refusal, `count`
// times each.
class PostingFaults : public sdk::ProcessorWrapper {
 public:
  struct Fault {
    int count;
    int status;  // kKillProgram: the program dies there
  };
  static constexpr int kKillProgram = -9;
  PostingFaults(std::unique_ptr<sdk::RequestProcessor> target,
                std::shared_ptr<sim::tessaro::Company> company,
                std::shared_ptr<std::map<std::string, Fault>> faults,
                std::shared_ptr<std::string> open_file)
      : ProcessorWrapper(std::move(target)),
        company_(std::move(company)),
        faults_(std::move(faults)),
        open_file_(std::move(open_file)) {}
  // The company file the application reports as open.
  std::string GetCurrentCompanyFileName(const std::string& ticket) override {
    ProcessorWrapper::GetCurrentCompanyFileName(ticket);  // the session must be valid
    return *open_file_;
  }
  std::string ProcessRequest(const std::string& ticket, const std::string& xml) override {
    if (xml.find("<ReceivePaymentAddRq") != std::string::npos) {
      for (auto& [marker, fault] : *faults_) {
        if (fault.count > 0 && xml.find(marker) != std::string::npos) {
          --fault.count;
          if (fault.status == kKillProgram) ::raise(SIGKILL);
          if (fault.status == 3170) {
            company_->InjectLocked(1);
          } else {
            company_->FailNext(1, fault.status, "The request was refused.");
          }
        }
      }
    }
    return target().ProcessRequest(ticket, xml);
  }

 private:
  std::shared_ptr<sim::tessaro::Company> company_;
  std::shared_ptr<std::map<std::string, Fault>> faults_;
  std::shared_ptr<std::string> open_file_;
};

class BatchRunTest : public kj::testing::RequestFixture {
 protected:
  BatchRunTest() : pointer_(sim_) {
    company_->LoadFixture(
        kj::testing::ReadFileBytes(std::string(KJ_BATCH_TESTDATA) + "/batch-run-company.xml"));
    company_->ClearJournal();
    logs_ = MakeDefaultLogFolder();
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "demo");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "pw");
    sim::gateway::Rules rules;
    rules.accounts = {{"demo", "pw", "", ""}};
    rules.decline_amounts = {"20.00"};
    sim_.SetRules(rules);
    for (const char* id : {"777001", "880101", "880102", "880103", "880105"}) {
      sim_.AddStoredRecord({id, "creditcard", "4111111111111111", "1229", "", "", "", {}});
    }
    sim_.AddStoredRecord({"880104", "check", "", "", "ONeil Smith", "021000021", "123456789", {}});

    auto inner = company_->Factory();
    sdk_.reset();
    sdk_ = std::make_unique<sdk::ScopedProcessorFactory>(
        [inner, company = company_, faults = faults_,
         open_file = open_file_]() -> std::unique_ptr<sdk::RequestProcessor> {
          return std::make_unique<PostingFaults>(inner(), company, faults, open_file);
        });
  }

  // The window as the menu opens it, Filter pressed and the rows in name order.
  BatchForm& OpenAndFill() {
    BatchForm& f = OpenBatchFormAsMenu(runtime_, kCompany);
    f.UpdateList.Click();
    f.InitialSort();
    return f;
  }

  static int RowOf(const BatchForm& f, const std::string& customer) {
    for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) {
      if (f.InvoiceGrid.TextMatrix(r, 0) == customer) return r;
    }
    return -1;
  }
  static std::vector<std::string> Listed(const BatchForm& f) {
    std::vector<std::string> out;
    for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) out.push_back(f.InvoiceGrid.TextMatrix(r, 0));
    return out;
  }

  std::string Sql(const std::string& sql) {
    return kj::testing::Sqlite3(logs_ / "democo_kj.db", sql).value_or("<no sqlite3>");
  }
  std::vector<std::string> AuditLines(const std::string& event) {
    std::vector<std::string> out;
    const std::string text = kj::testing::ReadFileBytes(logs_ / "padss.txt");
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find("\r\n", start);
      const std::string line = text.substr(start, end - start);
      if (line.find(event) != std::string::npos) out.push_back(line);
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return out;
  }
  std::vector<sdk::Record> Payments() {
    return Query(sdk::RequestKind::kReceivePaymentQuery, [](sdk::Record&) {});
  }
  // The charges the gateway made, by stored record.
  std::map<std::string, int> ChargesByRecord() {
    std::map<std::string, int> out;
    for (const auto& t : sim_.Transactions()) ++out[t.customer_vault_id];
    return out;
  }
  void FailPostings(const std::string& marker, int count, int status) {
    (*faults_)[marker] = {count, status};
  }

  sim::gateway::GatewaySimulator sim_;
  kj::testing::ScopedGatewayHost pointer_;
  std::filesystem::path logs_;
  std::shared_ptr<std::map<std::string, PostingFaults::Fault>> faults_ =
      std::make_shared<std::map<std::string, PostingFaults::Fault>>();
  std::shared_ptr<std::string> open_file_ = std::make_shared<std::string>("C:\\Books\\DemoCo.qbw");
};

TEST_F(BatchRunTest, FixtureBatchGivesItsWindowLogSideRowsPaymentsAndAudit) {
  FailPostings("Cobalt Corp", 2, 3170);  // a lock that clears on the second retry
  FailPostings("Delta Works", 6, 3170);  // a lock that outlasts the five retries
  FailPostings("Smith", 1, 3120);        // a refusal
  BatchForm& f = OpenAndFill();
  f.AccountList.SetText("Undeposited Funds");
  f.Description.SetText("Rent & fees");
  ASSERT_EQ(Listed(f),
            (std::vector<std::string>{"Acme Tools", "Beta Ltd", "Cobalt Corp", "Delta Works",
                                      "Jolly Goods", "O'Neil, Smith & Co"}));
  f.InvoiceGrid.SetTextMatrix(RowOf(f, "Jolly Goods"), BatchForm::kColSelected, "");

  const auto start = clock_.Now();
  EXPECT_TRUE(f.RunBatch_Click());
  // Named as this system names it, not half in the Windows form the settings keep.
  const std::string log_path =
      platform::win::ToNativePath(a_GlobalFunctions::LookupLogDir(kCompany) +
                                  "\\DemoCo_20261213_140203.csv")
          .string();
  const std::string locked =
      "A necessary record appears to be locked.  Please wait while we retry.  We will retry up "
      "to 5 times.  Transaction ID: ";
  EXPECT_EQ(MessageArea(),
            kj::testing::MessageLines({"Processing 'Acme Tools' - $151.00",
                    "Success For 'Acme Tools' - $151.00",
                    "Processing 'Beta Ltd' - $20.00",
                    "Failure For 'Beta Ltd' - $20.00",
                    "Processing 'Cobalt Corp' - $30.00",
                    locked + "4000000003",
                    locked + "4000000003",
                    "Success For 'Cobalt Corp' - $30.00",
                    "Processing 'Delta Works' - $40.00",
                    locked + "4000000004",
                    locked + "4000000004",
                    locked + "4000000004",
                    locked + "4000000004",
                    locked + "4000000004",
                    "A necessary record appears to be locked.  The transaction has been "
                    "processed, but the payment record has not yet been created in Tessaro.  "
                    "You will have to create this record manually.  Transaction ID: 4000000004",
                    "Charged, Not Posted For 'Delta Works' - $40.00",
                    "Processing 'O'Neil, Smith & Co' - $1,234.50",
                    "Charged, Not Posted For 'O'Neil, Smith & Co' - $1,234.50",
                    "A log file has been created at " + log_path,
                    "The Batch Has Completed.\r\nTotal Records: 5\r\nTotal Successes: 2\r\n"
                    "Total Failures: 3"}));
  // Two pauses of 0.1 s per customer and seven waits of 15 s for the locks.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - start),
            std::chrono::milliseconds(5 * 200 + 7 * 15000));
  EXPECT_FALSE(f.Visible());
  EXPECT_TRUE(runtime_.Get<MessageForm>().Visible());

  EXPECT_EQ(kj::testing::ReadFileBytes(logs_ / "DemoCo_20261213_140203.csv"),
            std::string(kj::batch::kBatchLogHeader) + kCrLf +
                "Acme Tools,Visa,151.00,777001,1,APPROVED,4000000001,131375,0,AVS Not Available,,,"
                "\r\n"
                "Beta Ltd,Visa,20.00,880101,2,DECLINE,4000000002,,,,,,\r\n"
                "Cobalt Corp,MasterCard,30.00,880102,1,APPROVED,4000000003,139294,0,"
                "AVS Not Available,,,\r\n"
                "Delta Works,Visa,40.00,880103,1,APPROVED - charged not posted,4000000004,147213,"
                "0,AVS Not Available,,,\r\n"
                "ONeil Smith & Co,E-Check,1234.50,880104,1,APPROVED - charged not posted,"
                "4000000005,,,,,,\r\n");

  EXPECT_EQ(Sql("select id,refnum,reftype,transid,batchid,amount from transactions order by id"),
            "1|0|Batch|4000000001|0|151.00\n"
            "2|C-1734048000|Batch|4000000001|0|151.00\n"
            "3|0|Batch|4000000002|0|20.00\n"
            "4|0|Batch|4000000003|0|30.00\n"
            "5|D-1734048000|Batch|4000000003|0|30.00\n"
            "6|0|Batch|4000000004|0|40.00\n"
            "7|0|Batch-NotPosted|4000000004|0|40.00\n"
            "8|0|Batch|4000000005|0|1234.50\n"
            "9|0|Batch-NotPosted|4000000005|0|1234.50");
  EXPECT_EQ(kj::testing::LedgerLines(kCompany),
            (std::vector<std::string>{
                "Acme Tools|15100|balance|batch|4000000001|posted",
                "Beta Ltd|2000|balance|batch|4000000002|declined",
                "Cobalt Corp|3000|balance|batch|4000000003|posted",
                "Delta Works|4000|balance|batch|4000000004|charged-not-posted",
                "O'Neil, Smith & Co|123450|balance|batch|4000000005|charged-not-posted"}));

  std::vector<std::string> payments;
  for (const auto& p : Payments()) {
    if (!p.Get("RefNumber").value_or("").starts_with("G")) continue;
    std::string applied;
    for (const auto* a : p.Items("AppliedToTxn"))
      applied += " " + a->Get("RefNumber").value_or("?");
    payments.push_back(p.GetRef("CustomerRef").value_or("") + "|" +
                       p.Get("RefNumber").value_or("") + "|" + p.Get("TotalAmount").value_or("") +
                       "|" + p.GetRef("PaymentMethodRef").value_or("") + "|" +
                       p.Get("Memo").value_or("") + "|" +
                       p.GetRef("DepositToAccountRef").value_or("") + "|" + applied);
  }
  EXPECT_EQ(
      payments,
      (std::vector<std::string>{
          "Acme Tools|G4000000001|151.00|Visa|TransID: 4000000001|Undeposited Funds| 1001 1002",
          "Cobalt Corp|G4000000003|30.00|MasterCard|TransID: 4000000003|Undeposited Funds| "
          "2102"}));

  const std::string audit = "12/13/2026 2:02:03 PM | demo | Process Batch Transaction | ";
  EXPECT_EQ(
      AuditLines("Process Batch Transaction"),
      (std::vector<std::string>{audit + "SUCCESS | BatchForm Form | Transaction ID=4000000001  ",
                                audit + "FAILURE | BatchForm Form | Transaction Failure  ",
                                audit + "SUCCESS | BatchForm Form | Transaction ID=4000000003  ",
                                audit + "SUCCESS | BatchForm Form | Transaction ID=4000000004  ",
                                audit + "SUCCESS | BatchForm Form | Transaction ID=4000000005  "}));
  // Every selected customer was charged once, the unselected one not at all (the gateway keeps
  // no record id with a decline).
  EXPECT_EQ(ChargesByRecord(),
            (std::map<std::string, int>{
                {"", 1}, {"777001", 1}, {"880102", 1}, {"880103", 1}, {"880104", 1}}));
}

}  // namespace

namespace {

TEST_F(BatchRunTest, APersonsRunWithNothingSelectedSaysSoAndChargesNobody) {
  BatchForm& f = OpenAndFill();
  for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) {
    f.InvoiceGrid.SetTextMatrix(r, BatchForm::kColSelected, "");
  }
  host_.ClearShown();
  f.RunBatch.Click();
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text,
            "No customer is selected for the batch. Press Filter to list the customers, select "
            "the ones to charge, then press Run Batch.");
  EXPECT_FALSE(std::filesystem::exists(logs_ / "DemoCo_20261213_140203.csv"));
}

// Each selected row is read again from the company file just before its charge: a customer
// paid meanwhile (before the run, or while it charged the rows before) is left out, with its
// log and message lines and a ledger line closed as not sent; one that still owes at least the
// row's amount is charged that amount.
TEST_F(BatchRunTest, EachRowIsReadAgainJustBeforeItsChargeAndChargedOnlyForWhatIsOwed) {
  BatchForm& f = OpenAndFill();
  const auto pay_by_hand = [&](const std::string& customer, std::int64_t cents) {
    ASSERT_NE(Add(sdk::RequestKind::kReceivePaymentAdd,
                  [&](sdk::Record& p) {
                    p.SetRef("CustomerRef", customer);
                    p.Set("RefNumber", "CHK-" + std::to_string(cents));
                    p.SetCents("TotalAmount", cents);
                    p.SetBool("IsAutoApply", true);
                  }),
              "")
        << customer;
  };
  // Jolly Goods (45.00) is to be charged 25.00 of its balance.
  host_.AnswerInputBox("25");
  f.InvoiceGrid.ClickCell(RowOf(f, "Jolly Goods"), BatchForm::kColBalance);
  ASSERT_EQ(f.RowAmount(RowOf(f, "Jolly Goods")), 2500);
  // After the fill: Cobalt Corp pays everything, Delta Works 15.00 of its 40.00, Jolly Goods
  // 10.00 (35.00 still owed, more than the 25.00 to charge).
  pay_by_hand("Cobalt Corp", 3000);
  pay_by_hand("Delta Works", 1500);
  pay_by_hand("Jolly Goods", 1000);
  // While the run charges its first customer, O'Neil, Smith & Co pays its balance.
  a_PaymentFunctions::ProgramGatewayEnvironment program;
  kj::testing::HookedGateway gateway(program);
  bool paid_during_run = false;
  gateway.before_post = [&](const a_PaymentFunctions::HttpPostRequest&) {
    if (paid_during_run) return;
    paid_during_run = true;
    pay_by_hand("O'Neil, Smith & Co", 123450);
  };
  f.gateway = &gateway;
  EXPECT_TRUE(f.RunBatch_Click());
  ASSERT_TRUE(paid_during_run);

  EXPECT_EQ(ChargesByRecord(),
            (std::map<std::string, int>{{"", 1}, {"777001", 1}, {"880105", 1}}));
  const std::string message = MessageArea();
  for (const char* line :
       {"Not Charged For 'Cobalt Corp' - $30.00: nothing is owed now (its balance is 0.00)",
        "Not Charged For 'Delta Works' - $40.00: its balance is 25.00 now, less than the 40.00 "
        "to charge",
        "Not Charged For 'O'Neil, Smith & Co' - $1,234.50: nothing is owed now (its balance is "
        "0.00)",
        "Success For 'Jolly Goods' - $25.00",
        "Total Records: 6\r\nTotal Successes: 2\r\nTotal Failures: 4\r\nTotal Left Out (less "
        "or nothing owed now): 3"}) {
    EXPECT_NE(message.find(line), std::string::npos) << line << "\n" << message;
  }
  const std::string log = kj::testing::ReadFileBytes(logs_ / "DemoCo_20261213_140203.csv");
  EXPECT_NE(log.find("\r\nCobalt Corp,MasterCard,30.00,880102,,Not charged: nothing is owed now "
                     "(its balance is 0.00),,,,,,,"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\r\nDelta Works,Visa,40.00,880103,,Not charged: its balance is 25.00 now"),
            std::string::npos)
      << log;
  // What the company file holds: nobody paid twice.
  const std::map<std::string, std::string> balances_now = [&] {
    std::map<std::string, std::string> out;
    for (const auto& c : Query(sdk::RequestKind::kCustomerQuery, [](sdk::Record&) {})) {
      out[c.Get("FullName").value_or("")] = c.Get("Balance").value_or("");
    }
    return out;
  }();
  EXPECT_EQ(balances_now.at("Cobalt Corp"), "0.00");
  EXPECT_EQ(balances_now.at("Delta Works"), "25.00");
  EXPECT_EQ(balances_now.at("O'Neil, Smith & Co"), "0.00");
  EXPECT_EQ(balances_now.at("Jolly Goods"), "10.00");
  std::vector<std::string> not_sent;
  for (const auto& line : kj::testing::LedgerLines(kCompany)) {
    if (line.ends_with("|not-sent")) not_sent.push_back(line.substr(0, line.find('|')));
  }
  EXPECT_EQ(not_sent,
            (std::vector<std::string>{"Cobalt Corp", "Delta Works", "O'Neil, Smith & Co"}));
}

// A fill that finds nobody (every balance paid meanwhile, or a filter that matches no customer)
// empties the grid: Run Batch then charges nobody.
TEST_F(BatchRunTest, AFillThatFindsNobodyEmptiesTheGrid) {
  struct Case {
    const char* what;
    std::function<void(BatchForm&)> meanwhile;
  };
  // The balances paid last: the first case needs them.
  const std::vector<Case> cases = {
      {"modified between dates no customer was modified on",
       [](BatchForm& f) {
         f.UseModRange.Click();
         f.ModRangeStart.SetText("01/01/2001");
         f.ModRangeEnd.SetText("01/31/2001");
       }},
      {"every balance paid",
       [this](BatchForm&) {
         for (const auto& c : Query(sdk::RequestKind::kCustomerQuery, [](sdk::Record&) {})) {
           const std::int64_t balance = c.GetCents("Balance").value_or(0);
           if (balance <= 0) continue;
           ASSERT_NE(Add(sdk::RequestKind::kReceivePaymentAdd,
                         [&](sdk::Record& p) {
                           p.SetRef("CustomerRef", c.Get("FullName").value_or(""));
                           p.SetCents("TotalAmount", balance);
                           p.SetBool("IsAutoApply", true);
                         }),
                     "");
         }
       }},
  };
  for (const Case& c : cases) {
    BatchForm& f = OpenAndFill();
    ASSERT_EQ(f.InvoiceGrid.Rows(), 7) << c.what;
    c.meanwhile(f);
    f.UpdateList.Click();
    EXPECT_EQ(f.InvoiceGrid.Rows(), 1) << c.what;
    host_.ClearShown();
    f.RunBatch.Click();
    EXPECT_EQ(host_.MessageBoxTexts().size(), 1u) << c.what;  // nothing selected
    EXPECT_TRUE(sim_.Transactions().empty()) << c.what;
    f.Cancelbutton.Click();  // the next case opens a new window
  }
}

// A company file that cannot be reached: a fill keeps the rows it cannot renew, but no run
// starts from them until a fill succeeds; a run that cannot read a row again stops before that
// row's charge.
TEST_F(BatchRunTest, ACompanyFileThatCannotBeReadChargesNobody) {
  BatchForm& f = OpenAndFill();
  company_->RefuseConnections(true);
  f.UpdateList.Click();
  EXPECT_EQ(f.InvoiceGrid.Rows(), 7);
  EXPECT_TRUE(f.list_failed());
  host_.ClearShown();
  EXPECT_FALSE(f.RunBatch_Click());
  auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("The customer list could not be brought up to date from Tessaro", 0),
            0u)
      << boxes[0];
  // Reached again, the rows are still not run until Filter renews them.
  company_->RefuseConnections(false);
  EXPECT_FALSE(f.RunBatch_Click());
  EXPECT_TRUE(sim_.Transactions().empty());
  f.UpdateList.Click();
  EXPECT_FALSE(f.list_failed());

  // The run itself cannot read the first row again: it stops, nothing charged.
  company_->RefuseConnections(true);
  host_.ClearShown();
  EXPECT_FALSE(f.RunBatch_Click());
  company_->RefuseConnections(false);
  EXPECT_TRUE(sim_.Transactions().empty());
  boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("BatchForm - Encountered error on RunBatch_Click: ", 0), 0u)
      << boxes[0];
  const std::string log = kj::testing::ReadFileBytes(logs_ / "DemoCo_20261213_140203.csv");
  // The question of its money in doubt is asked of the company file first: the row is left
  // out before anything is on record.
  EXPECT_NE(log.find("\r\nAcme Tools,Visa,151.00,777001,,Not charged: what of its money is in "
                     "doubt could not be read ("),
            std::string::npos)
      << log;
  EXPECT_TRUE(kj::testing::LedgerLines(kCompany).empty());
}

// The application answers the key check, then loses its connection before the fill: the
// unattended run charges nobody and says why.
TEST_F(BatchRunTest, UnattendedRunThatCannotReadItsCustomersChargesNobody) {
  class LostBeforeTheFill : public PostingFaults {
   public:
    using PostingFaults::PostingFaults;
    std::string ProcessRequest(const std::string& ticket, const std::string& xml) override {
      if (xml.find("<CustomerQueryRq") != std::string::npos) {
        throw sdk::SdkError(sdk::SdkErrc::kTransport, "The connection to Tessaro was lost.");
      }
      return PostingFaults::ProcessRequest(ticket, xml);
    }
  };
  auto inner = company_->Factory();
  sdk_.reset();
  sdk_ = std::make_unique<sdk::ScopedProcessorFactory>(
      [inner, company = company_, faults = faults_,
       open_file = open_file_]() -> std::unique_ptr<sdk::RequestProcessor> {
        return std::make_unique<LostBeforeTheFill>(inner(), company, faults, open_file);
      });
  EXPECT_EQ(UnattendedBatch::RunUnattendedBatch(kCompany, "", ""), UnattendedBatch::kRunRefused);
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("the customers could not be read from the company file; nobody was "
                          "charged"),
            std::string::npos)
      << boxes[0];
  EXPECT_TRUE(sim_.Transactions().empty());
}

TEST_F(BatchRunTest, ClicksDuringARunChargeNobodyTwice) {
  BatchForm& f = OpenAndFill();
  // Two clicks that wait in the queue for the run's first pause: the user's click on the
  // button, and a click event that was queued before the button was disabled.
  bool running_seen = false;
  runtime_.queue().Post([&] { running_seen = f.running(); });
  const auto clicks = kj::testing::QueueClicksDuringRun(
      runtime_, f.RunBatch,
      {&f.RunBatch, &f.UpdateList, &f.SelectAll, &f.SelectNone, &f.Cancelbutton, &f.InvoiceGrid,
       &f.AccountList, &f.ARList, &f.Description, &f.FilterRadio[1]});
  // The selection changed under the run does not change what it charges.
  runtime_.queue().Post([&] { f.InvoiceGrid.SetTextMatrix(6, BatchForm::kColSelected, ""); });

  EXPECT_TRUE(f.RunBatch_Click());
  EXPECT_TRUE(running_seen);
  EXPECT_EQ(clicks->refused, 1);
  EXPECT_EQ(clicks->enabled, std::vector<bool>(10, false));
  EXPECT_EQ(
      ChargesByRecord(),
      (std::map<std::string, int>{
          {"", 1}, {"777001", 1}, {"880102", 1}, {"880103", 1}, {"880104", 1}, {"880105", 1}}));
  EXPECT_EQ(sim_.Transactions().size(), 6u);
  // After the run every control is usable again.
  f.Show(ui::vbModeless);
  EXPECT_TRUE(f.RunBatch.IsEnabledInContainers());
  EXPECT_TRUE(f.UpdateList.IsEnabledInContainers());
}

TEST_F(BatchRunTest, AChargeNotPostedKeepsItsCustomerOutOfLaterFillsUntilThePaymentExists) {
  FailPostings("Delta Works", 1, 3120);
  BatchForm& f = OpenAndFill();
  for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) {
    if (f.InvoiceGrid.TextMatrix(r, 0) != "Delta Works")
      f.InvoiceGrid.SetTextMatrix(r, BatchForm::kColSelected, "");
  }
  EXPECT_TRUE(f.RunBatch_Click());
  EXPECT_NE(MessageArea().find("Charged, Not Posted For 'Delta Works' - $40.00"),
            std::string::npos);

  // The balance is still open in the company file, but the customer is not offered again.
  f.Show(ui::vbModeless);
  f.UpdateList.Click();
  EXPECT_EQ(RowOf(f, "Delta Works"), -1);
  EXPECT_NE(RowOf(f, "Acme Tools"), -1);
  // A second run over everything listed leaves Delta Works alone.
  EXPECT_TRUE(f.RunBatch_Click());
  EXPECT_EQ(ChargesByRecord()["880103"], 1);

  // The payment entered by hand with the charge's reference number ends the hold; a new invoice
  // makes the customer owe again and the fill offers it.
  ASSERT_NE(Add(sdk::RequestKind::kReceivePaymentAdd,
                [](sdk::Record& p) {
                  p.SetRef("CustomerRef", "Delta Works");
                  p.Set("RefNumber", "G4000000001");
                  p.SetCents("TotalAmount", 4000);
                  p.SetBool("IsAutoApply", true);
                }),
            "");
  ASSERT_NE(Add(sdk::RequestKind::kInvoiceAdd,
                [](sdk::Record& i) {
                  i.SetRef("CustomerRef", "Delta Works");
                  i.Set("RefNumber", "2199");
                  i.Append("InvoiceLine").SetRef("ItemRef", "Consulting").SetCents("Amount", 1500);
                }),
            "");
  f.Show(ui::vbModeless);
  f.UpdateList.Click();
  EXPECT_NE(RowOf(f, "Delta Works"), -1);
  const auto lines = kj::ledger::ChargeLedger::Program().Entries(kCompany);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].payer, "Delta Works");
  EXPECT_EQ(lines[0].state, kj::ledger::ChargeState::kPosted);
  EXPECT_EQ(lines[0].reference, "found G4000000001");
}

// The program dies (killed, or the power goes after the commit) while the application posts an
// approved charge: every charge made so far is in the side database as a reader finds it
// afterwards, the charge whose posting was cut off is held, and the next fill leaves its
// customer out.
TEST_F(BatchRunTest, AProgramKilledDuringAPostingLeavesEveryChargeOnRecord) {
  FailPostings("Cobalt Corp", 1, PostingFaults::kKillProgram);
  BatchForm& f = OpenAndFill();
  for (const char* name : {"Jolly Goods", "O'Neil, Smith & Co"}) {
    f.InvoiceGrid.SetTextMatrix(RowOf(f, name), BatchForm::kColSelected, "");
  }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    f.RunBatch_Click();
    ::_exit(3);  // not killed: the fault was never met
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  // Beta Ltd's decline is listed without a record id.
  EXPECT_EQ(ChargesByRecord(),
            (std::map<std::string, int>{{"", 1}, {"777001", 1}, {"880102", 1}}));
  EXPECT_EQ(Sql("select refnum,reftype,transid,amount from transactions order by id"),
            "0|Batch|4000000001|151.00\n"
            "C-1734048000|Batch|4000000001|151.00\n"
            "0|Batch|4000000002|20.00\n"
            "0|Batch|4000000003|30.00");
  // The charge whose posting was cut off stays taken by the ended run: open, its customer held.
  EXPECT_EQ(kj::testing::LedgerLines(kCompany),
            (std::vector<std::string>{"Acme Tools|15100|balance|batch|4000000001|posted",
                                      "Beta Ltd|2000|balance|batch|4000000002|declined",
                                      "Cobalt Corp|3000|balance|batch|4000000003|posting"}));
  EXPECT_EQ(kj::testing::ReadFileBytes(logs_ / "DemoCo_20261213_140203.csv"),
            std::string(kj::batch::kBatchLogHeader) + kCrLf +
                "Acme Tools,Visa,151.00,777001,1,APPROVED,4000000001,131375,0,AVS Not Available,,,"
                "\r\n"
                "Beta Ltd,Visa,20.00,880101,2,DECLINE,4000000002,,,,,,\r\n");

  // This process's copy of the company file never saw the killed program's payment: Acme Tools
  // owes again, Cobalt Corp's charge is held.
  f.Show(ui::vbModeless);
  f.UpdateList.Click();
  EXPECT_EQ(RowOf(f, "Cobalt Corp"), -1);
  EXPECT_NE(RowOf(f, "Delta Works"), -1);
}

TEST_F(BatchRunTest, AnUnknownOutcomeIsRecordedAndStopsTheRun) {
  a_PaymentFunctions::ProgramGatewayEnvironment program;
  kj::testing::HookedGateway gateway(program);
  gateway.before_post = [&](const a_PaymentFunctions::HttpPostRequest& r) {
    if (r.body.find("<Velt_ID>880102</Velt_ID>") == std::string::npos) return;
    // The gateway takes the charge and the connection breaks before its answer.
    kj::testing::DropNextAnswer(sim_);
  };
  BatchForm& f = OpenAndFill();
  f.gateway = &gateway;
  f.InvoiceGrid.SetTextMatrix(RowOf(f, "Jolly Goods"), BatchForm::kColSelected, "");
  host_.ClearShown();

  EXPECT_FALSE(f.RunBatch_Click());
  EXPECT_EQ(
      MessageArea().substr(0, MessageArea().find("Failure For 'Beta Ltd'")),
      kj::testing::MessageLines({"Processing 'Cobalt Corp' - $30.00", "Outcome Unknown For 'Cobalt Corp' - $30.00"}));
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("BatchForm - Encountered error on RunBatch_Click: the outcome of the "
                           "charge for 'Cobalt Corp' is unknown (no reply from the gateway",
                           0),
            0u)
      << boxes[0];
  EXPECT_TRUE(f.Visible());  // no summary: the window stays
  // The customers after it are not charged.
  const auto charges = ChargesByRecord();
  EXPECT_EQ(charges.count("880103"), 0u);
  EXPECT_EQ(charges.count("880104"), 0u);
  EXPECT_EQ(Sql("select refnum,reftype,transid,amount from transactions where reftype='Unknown'"),
            "0|Unknown||30.00");
  const std::string log = kj::testing::ReadFileBytes(logs_ / "DemoCo_20261213_140203.csv");
  EXPECT_NE(log.find("\r\nCobalt Corp,MasterCard,30.00,880102,,Outcome unknown: no reply from the "
                     "gateway"),
            std::string::npos)
      << log;
  EXPECT_EQ(AuditLines("| UNKNOWN |").size(), 1u);
}

// A setting is read once per customer at most: a password changed while the first customer is
// charged (by another copy of the program, straight into the registry) is sent from the next
// customer on, and the first customer keeps the one it began with.
TEST_F(BatchRunTest, ASettingChangedDuringTheRunIsUsedFromTheNextCustomerOn) {
  a_PaymentFunctions::ProgramGatewayEnvironment program;
  kj::testing::HookedGateway gateway(program);
  int posts = 0;
  std::vector<bool> new_password_sent;
  gateway.before_post = [&](const a_PaymentFunctions::HttpPostRequest& r) {
    new_password_sent.push_back(r.body.find("pw2") != std::string::npos);
    if (++posts != 1) return;
    ASSERT_EQ(modRegistry::WriteRegValue("HKCU", a_GlobalFunctions::SettingsRoot() + kCompany,
                                         "Password", "S",
                                         a_GlobalFunctions::CryptSetting("pw2", kCompany)),
              0);
    sim::gateway::Rules rules = sim_.rules();
    rules.accounts = {{"demo", "pw", "", ""}, {"demo", "pw2", "", ""}};
    sim_.SetRules(rules);
  };
  BatchForm& f = OpenAndFill();
  f.gateway = &gateway;

  EXPECT_TRUE(f.RunBatch_Click());
  ASSERT_GE(new_password_sent.size(), 2u);
  EXPECT_FALSE(new_password_sent[0]);
  for (std::size_t i = 1; i < new_password_sent.size(); ++i) {
    EXPECT_TRUE(new_password_sent[i]) << "post " << i;
  }
}

}  // namespace

namespace {

TEST_F(BatchRunTest, UnattendedRunChargesTheListedCustomersWithoutAUser) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultARAccount", "Accounts Receivable");
  a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultAssetAccount", "Checking");
  EXPECT_EQ(UnattendedBatch::RunUnattendedBatch(kCompany, "Undeposited Funds", "cc"),
            UnattendedBatch::kRunCompleted);
  // Only the credit-card customers, each once; the e-check customer is left out.
  EXPECT_EQ(ChargesByRecord(),
            (std::map<std::string, int>{
                {"", 1}, {"777001", 1}, {"880102", 1}, {"880103", 1}, {"880105", 1}}));
  for (const auto& p : Payments()) {
    if (!p.Get("RefNumber").value_or("").starts_with("G")) continue;
    EXPECT_EQ(p.GetRef("DepositToAccountRef"), "Undeposited Funds");
    EXPECT_EQ(p.GetRef("ARAccountRef"), "Accounts Receivable");  // the list built under the key
  }
  EXPECT_NE(MessageArea().find("Total Records: 5"), std::string::npos);
  EXPECT_FALSE(runtime_.Get<MessageForm>().Visible());
  EXPECT_EQ(AuditLines("| Unattended Batch | SUCCESS | UnattendedBatch | Batch completed").size(),
            1u);
}

// A customer holding a credit of the program's own payments (a found sale its invoices could not
// take) is left out of the run with a line that names the credit: its card would pay again for
// what it has paid. A check recorded by hand is no such credit.
TEST_F(BatchRunTest, ACustomerWithAnUnappliedCreditIsLeftOutAndToldWhy) {
  const auto payment = [&](const std::string& customer, const std::string& ref) {
    ASSERT_NE(Add(sdk::RequestKind::kReceivePaymentAdd,
                  [&](sdk::Record& p) {
                    p.SetRef("CustomerRef", customer);
                    p.Set("RefNumber", ref);
                    p.SetCents("TotalAmount", 500);
                  }),
              "")
        << customer;
  };
  payment("Delta Works", "G5550001");
  payment("Cobalt Corp", "CHK-7");
  EXPECT_EQ(UnattendedBatch::RunUnattendedBatch(kCompany, "Undeposited Funds", "cc"),
            UnattendedBatch::kRunCompleted);
  EXPECT_EQ(ChargesByRecord(),
            (std::map<std::string, int>{{"", 1}, {"777001", 1}, {"880102", 1}, {"880105", 1}}));
  const std::string why =
      "Delta Works holds a credit of 5.00 from Transaction ID 5550001: refund it or apply it";
  EXPECT_NE(MessageArea().find("Not Charged For 'Delta Works' - $35.00: " + why),
            std::string::npos)
      << MessageArea();
  EXPECT_NE(kj::testing::ReadFileBytes(logs_ / "DemoCo_20261213_140203.csv")
                .find("\r\nDelta Works,Visa,35.00,880103,,Not charged: " + why + ","),
            std::string::npos);
}

// Gateway sales a kept manual review links to a customer would pay its invoices once posted:
// the unattended run leaves the customer out and its batch log names the review. A sale the
// review skips, or one linked to another customer, holds nobody.
TEST_F(BatchRunTest, ACustomerWithSalesWaitingInAKeptReviewIsLeftOut) {
  {
    auto side = platform::db::Database::Create(logs_ / "democo_kj.db");
    for (const std::string_view statement : kj::sidedb::kCreateStatements) {
      side.Execute(statement);
    }
    side.Execute("insert into reviewrun(batchid,startdate,listeddate) values(7,'12/01/2026',"
                 "'12/13/2026 09:15:00')");
    side.Execute("insert into reviewrecords(customername,transaction_id,action_type,success,"
                 "amount,skip) values('Delta Works','4100','sale','1','35.00',''),"
                 "('Cobalt Corp','4101','sale','1','10.00','X')");
  }
  EXPECT_EQ(UnattendedBatch::RunUnattendedBatch(kCompany, "Undeposited Funds", "cc"),
            UnattendedBatch::kRunCompleted);
  EXPECT_EQ(ChargesByRecord(),
            (std::map<std::string, int>{{"", 1}, {"777001", 1}, {"880102", 1}, {"880105", 1}}));
  const std::string why =
      "1 gateway sale of 35.00 in all linked to 'Delta Works' waits in the manual review kept "
      "from the reconciliation listed 12/13/2026 09:15:00";
  EXPECT_NE(MessageArea().find("Not Charged For 'Delta Works' - $40.00: " + why),
            std::string::npos)
      << MessageArea();
  EXPECT_NE(kj::testing::ReadFileBytes(logs_ / "DemoCo_20261213_140203.csv")
                .find("\r\nDelta Works,Visa,40.00,880103,,Not charged: " + why),
            std::string::npos);
}

TEST_F(BatchRunTest, UnattendedRunRefusedBeforeChargingAnyone) {
  struct Case {
    const char* what;
    std::string company, account, open_file;
    bool application_gone;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"a key of another company", "OtherCo", "", "C:\\Books\\DemoCo.qbw", false,
       "does not name the company file open in Tessaro"},
      {"the open file is another company", kCompany, "", "C:\\Books\\Other Books.qbw", false,
       "does not name the company file open in Tessaro"},
      {"an account the company does not have", kCompany, "Petty Cash", "C:\\Books\\DemoCo.qbw",
       false, "\"Petty Cash\" is no deposit account of the company"},
      {"an account that is no deposit account", kCompany, "Sales", "C:\\Books\\DemoCo.qbw", false,
       "\"Sales\" is no deposit account of the company"},
      {"the application cannot be reached", kCompany, "", "C:\\Books\\DemoCo.qbw", true,
       "the accounting application could not be reached"},
  };
  for (const Case& c : cases) {
    *open_file_ = c.open_file;
    company_->RefuseConnections(c.application_gone);
    host_.ClearShown();
    EXPECT_EQ(UnattendedBatch::RunUnattendedBatch(c.company, c.account, ""),
              UnattendedBatch::kRunRefused)
        << c.what;
    company_->RefuseConnections(false);
    const auto boxes = host_.MessageBoxTexts();
    ASSERT_EQ(boxes.size(), 1u) << c.what;
    EXPECT_NE(boxes[0].find(c.why), std::string::npos) << c.what << ": " << boxes[0];
    EXPECT_NE(boxes[0].find("nobody was charged"), std::string::npos) << boxes[0];
  }
  EXPECT_TRUE(sim_.Transactions().empty());
  EXPECT_EQ(AuditLines("| Unattended Batch | FAILURE |").size(), cases.size());
}

}  // namespace

namespace {

// The build of the brand that posts its form instead of the SOAP call (gateway kind OL).
class OstrelGateway : public a_PaymentFunctions::GatewayEnvironmentWrapper {
 public:
  using GatewayEnvironmentWrapper::GatewayEnvironmentWrapper;
  kj::GatewayKind GatewayKind() override { return kj::GatewayKind::kOl; }
  std::vector<std::string> paths;
  a_PaymentFunctions::HttpPostReply HttpPost(
      const a_PaymentFunctions::HttpPostRequest& r) override {
    paths.push_back(r.url.substr(r.url.find("/api/")));
    return GatewayEnvironmentWrapper::HttpPost(r);
  }
};

TEST_F(BatchRunTest, TheFormPostBrandChargesByItsPostAndShowsEachReply) {
  a_PaymentFunctions::ProgramGatewayEnvironment program;
  OstrelGateway gateway(program);
  BatchForm& f = OpenAndFill();
  f.build.brand = "Ostrel Merchants";
  f.gateway = &gateway;
  for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) {
    const std::string name = f.InvoiceGrid.TextMatrix(r, 0);
    if (name != "Acme Tools" && name != "Beta Ltd")
      f.InvoiceGrid.SetTextMatrix(r, BatchForm::kColSelected, "");
  }
  host_.ClearShown();
  EXPECT_TRUE(f.RunBatch_Click());
  EXPECT_EQ(gateway.paths, (std::vector<std::string>{"/api/transact.php", "/api/transact.php"}));
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].find("response=1"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[1].find("response=2"), std::string::npos) << boxes[1];
  const std::string log = kj::testing::ReadFileBytes(logs_ / "DemoCo_20261213_140203.csv");
  EXPECT_NE(log.find("\r\nAcme Tools,Visa,151.00,777001,1,"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nBeta Ltd,Visa,20.00,880101,2,"), std::string::npos) << log;
  EXPECT_NE(MessageArea().find("Total Successes: 1\r\nTotal Failures: 1"), std::string::npos);
  EXPECT_EQ(ChargesByRecord()["777001"], 1);
}

}  // namespace

namespace {

// The Cindral build (gateway kind CD) writes the reply's stored-record id on each approved
// customer. Where the company file refuses it, the charge is still posted and counted, the
// refusal is reported and the customer's batch log line says so; the next customer's id is
// written as usual.
TEST_F(BatchRunTest, CindralStoredRecordIdRefusalIsReportedAndLogged) {
  class CdGateway : public a_PaymentFunctions::GatewayEnvironmentWrapper {
   public:
    using GatewayEnvironmentWrapper::GatewayEnvironmentWrapper;
    kj::GatewayKind GatewayKind() override { return kj::GatewayKind::kCd; }
  };
  a_PaymentFunctions::ProgramGatewayEnvironment program;
  CdGateway gateway(program);
  Query(sdk::RequestKind::kDataExtDefAdd, [](sdk::Record& f) {
    f.Set("OwnerID", "0").Set("DataExtName", "VaultID").SetInt("DataExtType", 7);
    f.Add("AssignToObject", "12");
  });
  company_->RefuseNextOf(sdk::RequestKind::kDataExtMod, 1, sdk::values::kStatusNotFound,
                         "refused by the test");
  BatchForm& f = OpenAndFill();
  f.build = {"Cindral", kj::GatewayKind::kCd};
  f.gateway = &gateway;
  for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) {
    const std::string name = f.InvoiceGrid.TextMatrix(r, 0);
    if (name != "Acme Tools" && name != "Cobalt Corp")
      f.InvoiceGrid.SetTextMatrix(r, BatchForm::kColSelected, "");
  }
  host_.ClearShown();
  EXPECT_TRUE(f.RunBatch_Click());

  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0],
            "BatchForm - Encountered error on ProcessPayment: Tessaro refused the change of Acme "
            "Tools (status 3120)");
  EXPECT_NE(MessageArea().find("Success For 'Acme Tools' - $151.00"), std::string::npos);
  EXPECT_NE(MessageArea().find("Total Successes: 2"), std::string::npos);
  const std::string log = kj::testing::ReadFileBytes(logs_ / "DemoCo_20261213_140203.csv");
  EXPECT_NE(log.find("\r\nAcme Tools,Visa,151.00,777001,1,APPROVED - stored record not saved,"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\r\nCobalt Corp,MasterCard,30.00,880102,1,APPROVED,"), std::string::npos)
      << log;
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Acme Tools", "VaultID"), "");
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Cobalt Corp", "VaultID"), "880102");
  // Both charges were posted.
  int posted = 0;
  for (const auto& p : Payments()) {
    if (p.Get("RefNumber").value_or("").starts_with("G")) ++posted;
  }
  EXPECT_EQ(posted, 2);
}


// The application stops answering once the gateway approved: the stored-record id and the
// received payment would each wait their time-out and show a box. The first time-out leaves the
// rest of the customer's postings, and one box says the charge is not recorded.
TEST_F(BatchRunTest, AStalledApplicationCostsOneTimeOutAndOneBoxPerCharge) {
  class CdGateway : public a_PaymentFunctions::GatewayEnvironmentWrapper {
   public:
    using GatewayEnvironmentWrapper::GatewayEnvironmentWrapper;
    kj::GatewayKind GatewayKind() override { return kj::GatewayKind::kCd; }
  };
  a_PaymentFunctions::ProgramGatewayEnvironment program;
  CdGateway gateway(program);
  BatchForm& f = OpenAndFill();
  f.build = {"Cindral", kj::GatewayKind::kCd};
  f.gateway = &gateway;
  for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) {
    if (f.InvoiceGrid.TextMatrix(r, 0) != "Acme Tools")
      f.InvoiceGrid.SetTextMatrix(r, BatchForm::kColSelected, "");
  }
  auto waits = StallWhen([this] { return !sim_.Transactions().empty(); });
  host_.ClearShown();
  EXPECT_TRUE(f.RunBatch_Click());

  EXPECT_EQ(*waits, 1);
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u) << boxes[1];
  EXPECT_EQ(boxes[0],
            "BatchForm - Encountered error on ProcessPayment: The payment was approved by the "
            "gateway (Transaction ID: 4000000001) but Tessaro did not answer, so it was not "
            "recorded there.  Record it in Tessaro by hand; this customer is not charged again "
            "until it is.");
  EXPECT_NE(MessageArea().find("Charged, Not Posted For 'Acme Tools' - $151.00"),
            std::string::npos);
  const auto open = kj::ledger::ChargeLedger::Program().OpenCharges(kCompany, "Acme Tools");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].state, kj::ledger::ChargeState::kNotPosted);
}

// The demo's batch customers (scripts/run-demo loads them over the demo company and starts its
// gateway with their stored records and the 13.13 decline): an unattended run charges the card
// and the e-check customers and shows the decline in its log.
class DemoBatchTest : public kj::testing::RequestFixture {
 protected:
  DemoBatchTest() : pointer_(sim_) {
    company_->LoadFixture(kj::testing::ReadFileBytes(std::string(KJ_TESSARO_TESTDATA) +
                                                     "/demo-batch-customers.xml"));
    logs_ = MakeDefaultLogFolder();
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Username", "demo");
    a_GlobalFunctions::SaveCompanySetting(kCompany, "Password", "demo-password");
    sim::gateway::Rules rules;
    rules.accounts = {{"demo", "demo-password", "", ""}};
    rules.any_credentials = false;
    rules.decline_amounts = {"13.13"};
    sim_.SetRules(rules);
    sim_.AddStoredRecord({"777001", "creditcard", "4111111111111111", "1229", "", "", "", {}});
    sim_.AddStoredRecord({"777002", "creditcard", "4012888888881881", "1230", "", "", "", {}});
    sim_.AddStoredRecord({"777003", "creditcard", "5555555555554444", "1230", "", "", "", {}});
    sim_.AddStoredRecord(
        {"12346", "check", "", "", "Garden Supply", "021000021", "000000004321", {}});
    sim_.AddStoredRecord({"777004", "creditcard", "6011111111111117", "1231", "", "", "", {}});
    // The application has the demo company open (the unattended run checks the key against it).
    auto inner = company_->Factory();
    sdk_.reset();
    sdk_ = std::make_unique<sdk::ScopedProcessorFactory>(
        [inner, company = company_,
         faults = std::make_shared<std::map<std::string, PostingFaults::Fault>>(),
         open_file = std::make_shared<std::string>("C:\\Books\\DemoCo.qbw")]()
            -> std::unique_ptr<sdk::RequestProcessor> {
          return std::make_unique<PostingFaults>(inner(), company, faults, open_file);
        });
  }

  // The newest batch log of the company.
  std::string LastBatchLog() {
    std::filesystem::path newest;
    for (const auto& entry : std::filesystem::directory_iterator(logs_)) {
      if (entry.path().extension() == ".csv" && entry.path() > newest) newest = entry.path();
    }
    return newest.empty() ? "" : kj::testing::ReadFileBytes(newest);
  }
  int ChargesOf(const std::string& record) {
    int n = 0;
    for (const auto& t : sim_.Transactions()) n += t.customer_vault_id == record ? 1 : 0;
    return n;
  }

  sim::gateway::GatewaySimulator sim_;
  kj::testing::ScopedGatewayHost pointer_;
  std::filesystem::path logs_;
};

TEST_F(DemoBatchTest, UnattendedRunChargesTheDemoCustomersAndLogsADecline) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultARAccount", "Accounts Receivable");
  ASSERT_EQ(UnattendedBatch::RunUnattendedBatch(kCompany, "Undeposited Funds", ""),
            UnattendedBatch::kRunCompleted);
  const std::string log = LastBatchLog();
  for (const char* line : {"Harbor Books,Visa,210.00,777002,1,", "Garden Supply,E-Check,90.00,12346,1,",
                           "Elm Street Dental,MasterCard,13.13,777003,2,",
                           "Lakeside Florist,Visa,64.00,777004,1,",
                           "Acme Tools,Visa,151.00,777001,1,"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  int approved = 0, declined = 0;
  for (const auto& t : sim_.Transactions()) (t.condition == "failed" ? declined : approved)++;
  EXPECT_EQ(approved, 4);
  EXPECT_EQ(declined, 1);
}

// The demo's "lost" and "unattended": the demo gateway loses its reply to the first charge of
// Lakeside Florist's card (the fault scripts/run-demo starts it with), so the batch window's run
// for that customer stops on an unknown outcome. The unattended run after it charges the
// others, shows the decline, leaves Lakeside Florist out and says so in its log and exit status.
TEST_F(DemoBatchTest, ALostReplyHoldsItsCustomerInTheNextUnattendedRun) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultARAccount", "Accounts Receivable");
  sim::gateway::Rules rules = sim_.rules();
  const auto [operation, fault] = sim::gateway::ParseFaultSpec(
      "ProcessTransaction:drop,times=1,match=<Velt_ID>777004</Velt_ID>");
  rules.faults[operation] = fault;
  sim_.SetRules(rules);

  BatchForm& f = OpenBatchFormAsMenu(runtime_, kCompany);
  f.UpdateList.Click();
  for (int r = 1; r < f.InvoiceGrid.Rows(); ++r) {
    const bool lakeside = f.InvoiceGrid.TextMatrix(r, BatchForm::kColCustomer) == "Lakeside Florist";
    f.InvoiceGrid.SetTextMatrix(r, BatchForm::kColSelected, lakeside ? "X" : "");
  }
  EXPECT_FALSE(f.RunBatch_Click());
  EXPECT_EQ(ChargesOf("777004"), 1);
  EXPECT_EQ(ChargesOf("777002"), 0);

  EXPECT_EQ(UnattendedBatch::RunUnattendedBatch(kCompany, "Undeposited Funds", ""),
            UnattendedBatch::kRunHeld);
  const std::string log = LastBatchLog();
  for (const char* line : {"Harbor Books,Visa,210.00,777002,1,", "Garden Supply,E-Check,90.00,12346,1,",
                           "Elm Street Dental,MasterCard,13.13,777003,2,",
                           "Acme Tools,Visa,151.00,777001,1,", "Lakeside Florist,,,,,Not charged again: an earlier charge of "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(ChargesOf("777004"), 1);  // charged once, whatever the lost reply said
  EXPECT_EQ(ChargesOf("777002"), 1);
}

}  // namespace

namespace {

// The gateway of another kind than the build's, optionally with short time-outs.
class KindGateway : public a_PaymentFunctions::GatewayEnvironmentWrapper {
 public:
  KindGateway(a_PaymentFunctions::GatewayEnvironment& target, kj::GatewayKind kind)
      : GatewayEnvironmentWrapper(target), kind_(kind) {}
  kj::GatewayKind GatewayKind() override { return kind_; }

 private:
  kj::GatewayKind kind_;
};

// Where the batch run reports, without a window.
class QuietProgress : public kj::batch::RunProgress {
 public:
  void Begin() override {}
  void Line(const std::string& line) override { lines.push_back(line); }
  void Pause() override {}
  void ShowReply(const std::string&) override {}
  std::vector<std::string> lines;
};

// A charge whose reply was lost, then two unattended runs: the customer is charged once. The
// gateway's list finds the charge under both kinds (with the build's kind, which lists no
// stored record, by the order id the batch sent), so the customer is held as charged, not
// posted, and the second run says so in the batch log, the audit log and its exit status.
TEST_F(BatchRunTest, ALostReplyIsChargedOncePerBalanceOverTwoUnattendedRuns) {
  a_GlobalFunctions::SaveCompanySetting(kCompany, "DefaultARAccount", "Accounts Receivable");
  for (const kj::GatewayKind kind : {kj::GatewayKind::kQvz, kj::GatewayKind::kOl}) {
    SCOPED_TRACE(kind == kj::GatewayKind::kQvz ? "QVZ" : "OL");
    a_PaymentFunctions::ProgramGatewayEnvironment program;
    KindGateway gateway(program, kind);
    // Each kind starts over from the same balance: its charge is no repeat of the other kind's.
    sim::gateway::Rules rules;
    rules.accounts = {{"demo", "pw", "", ""}};
    rules.decline_amounts = {"20.00"};
    rules.duplicate_window_seconds = 0;
    sim_.SetRules(rules);
    const std::size_t before = sim_.Transactions().size();
    kj::testing::DropNextAnswer(sim_);  // Acme Tools is charged first
    EXPECT_EQ(UnattendedBatch::RunUnattendedBatch(kCompany, "Undeposited Funds", "cc", &gateway),
              UnattendedBatch::kRunStopped);
    ASSERT_EQ(sim_.Transactions().size(), before + 1);
    const std::string acme_charge = sim_.Transactions().back().transaction_id;
    EXPECT_EQ(sim_.Transactions().back().order_id,
              kj::batch::BatchOrderId("777001", kj::LogNow()));

    host_.ClearShown();
    EXPECT_EQ(UnattendedBatch::RunUnattendedBatch(kCompany, "Undeposited Funds", "cc", &gateway),
              UnattendedBatch::kRunHeld);
    const auto charged = sim_.Transactions();
    EXPECT_EQ(std::count_if(charged.begin() + static_cast<std::ptrdiff_t>(before), charged.end(),
                            [](const auto& t) { return t.customer_vault_id == "777001"; }),
              1);
    const auto lines = kj::ledger::ChargeLedger::Program().OpenCharges(kCompany, "Acme Tools");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].state, kj::ledger::ChargeState::kNotPosted);
    EXPECT_EQ(lines[0].trans_id, acme_charge);
    EXPECT_EQ(lines[0].path, "unattended");
    EXPECT_NE(MessageArea().find("Held For 'Acme Tools'"), std::string::npos);
    EXPECT_NE(MessageArea().find("Total Held (an earlier charge is unresolved): 1"),
              std::string::npos);
    EXPECT_FALSE(AuditLines("| FAILURE | UnattendedBatch | Batch completed; 1 customer(s) not "
                            "charged")
                     .empty());
    // Resolved by hand for the next kind's turn (the charge found at the gateway).
    kj::ledger::ChargeLedger::Program().Record(lines[0].id, kj::ledger::ChargeState::kReleased,
                                               acme_charge, "checked by hand");
  }
}

// A ledger another process holds locked: nothing is charged, neither by the unattended run
// (refused: nobody charged) nor by a run whose fill was made before the lock.
TEST_F(BatchRunTest, ALockedLedgerChargesNobody) {
  // Acme Tools has an open charge; a locked ledger must not read as "no hold".
  const std::int64_t open = kj::ledger::ChargeLedger::Program().Begin(
      {kCompany, "Acme Tools", 15100, "balance", "batch", "customerid", "777001"});
  kj::ledger::ChargeLedger::Program().Record(open, kj::ledger::ChargeState::kNotPosted, "3999", "");
  BatchForm& f = OpenAndFill();
  EXPECT_EQ(RowOf(f, "Acme Tools"), -1);
  {
    auto other = platform::db::Database::Open(kj::ledger::ChargeLedger::ProgramFile());
    other.Execute("begin exclusive");
    // A short wait for the lock: the test does not sit out the program's two seconds.
    kj::ledger::ChargeLedger::Program() =
        kj::ledger::ChargeLedger(kj::ledger::ChargeLedger::ProgramFile(),
                                 std::chrono::milliseconds(20));
    host_.ClearShown();
    EXPECT_FALSE(f.RunBatch_Click());
    EXPECT_NE(host_.MessageBoxTexts().at(0).find("nothing was charged"), std::string::npos)
        << host_.MessageBoxTexts().at(0);
    host_.ClearShown();
    EXPECT_EQ(UnattendedBatch::RunUnattendedBatch(kCompany, "Undeposited Funds", ""),
              UnattendedBatch::kRunRefused);
    EXPECT_NE(host_.MessageBoxTexts().at(0).find("the charge ledger could not be used"),
              std::string::npos)
        << host_.MessageBoxTexts().at(0);
  }
  EXPECT_TRUE(sim_.Transactions().empty());
}

// Gateway kind CD with no side database at all: the hold is the ledger's, which no build
// setting or kind switches off. A lost reply holds the customer for the next run.
TEST_F(BatchRunTest, TheCdKindWithoutASideDatabaseStillHoldsAnUnknownCharge) {
  a_PaymentFunctions::ProgramGatewayEnvironment program;
  KindGateway gateway(program, kj::GatewayKind::kCd);
  kj::batch::RunSettings settings{kCompany, "Cindral", "", "", "Undeposited Funds", {},
                                  kj::ledger::kPathBatch, {}};
  const std::vector<kj::batch::BatchRow> rows = {
      {"Acme Tools", "Visa", "$151.00", "777001", 15100},
      {"Cobalt Corp", "MasterCard", "$30.00", "880102", 3000}};
  const kj::sidedb::SideDatabase none(false);
  kj::testing::DropNextAnswer(sim_);
  QuietProgress first;
  EXPECT_FALSE(kj::batch::BatchRun(settings, gateway, none, first, kj::ledger::ChargeLedger::Program()).Run(rows).completed);
  QuietProgress second;
  const kj::batch::RunTotals totals = kj::batch::BatchRun(settings, gateway, none, second,
                                                                     kj::ledger::ChargeLedger::Program()).Run(rows);
  EXPECT_TRUE(totals.completed);
  EXPECT_EQ(totals.held, 1);
  EXPECT_EQ(ChargesByRecord(), (std::map<std::string, int>{{"777001", 1}, {"880102", 1}}));
  EXPECT_FALSE(std::filesystem::exists(logs_ / "democo_kj.db"));
}

// The batch's form-post replies are read as the windows read them: a reply of status 200 that
// is HTML, text or empty, and an approval without a transaction id, are unknown (the run stops,
// the customer is held), never a decline that a later run would charge again.
TEST_F(BatchRunTest, FormPostRepliesTheWindowsCallUnknownAreUnknownInTheBatch) {
  a_PaymentFunctions::ProgramGatewayEnvironment program;
  KindGateway gateway(program, kj::GatewayKind::kOl);
  const std::vector<sim::gateway::CannedReply> replies = {
      {200, "text/html", "<html><body>Service temporarily unavailable</body></html>"},
      {200, "text/plain", "Please try again later"},
      {200, "text/plain", ""},
      {200, "text/plain", "response=1&responsetext=SUCCESS&authcode=123456"},
  };
  kj::batch::RunSettings settings{kCompany, "Ostrel Merchants", "", "", "Undeposited Funds",
                                  {}, kj::ledger::kPathBatch, {}};
  const std::vector<kj::batch::BatchRow> rows = {{"Acme Tools", "Visa", "$151.00", "777001", 15100}};
  for (const auto& reply : replies) {
    SCOPED_TRACE(reply.body);
    sim::gateway::Rules rules = sim_.rules();
    rules.canned_reply = reply;
    sim_.SetRules(rules);
    QuietProgress progress;
    const kj::batch::RunTotals totals =
        kj::batch::BatchRun(settings, gateway, kj::sidedb::ProgramSideDatabase(), progress,
                            kj::ledger::ChargeLedger::Program())
            .Run(rows);
    EXPECT_FALSE(totals.completed);
    ASSERT_FALSE(progress.lines.empty());
    EXPECT_EQ(progress.lines.back(), "Outcome Unknown For 'Acme Tools' - $151.00");
    const auto open = kj::ledger::ChargeLedger::Program().OpenCharges(kCompany, "Acme Tools");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].state, kj::ledger::ChargeState::kUnknown);
    // The next run, its list unreadable too, leaves the customer out.
    QuietProgress next;
    settings.held = {};
    const kj::batch::RunTotals again =
        kj::batch::BatchRun(settings, gateway, kj::sidedb::ProgramSideDatabase(), next,
                            kj::ledger::ChargeLedger::Program())
            .Run(rows);
    EXPECT_EQ(again.held, 1);
    kj::ledger::ChargeLedger::Program().Record(open[0].id, kj::ledger::ChargeState::kReleased,
                                               "", "checked by hand");
  }
}

}  // namespace

// The customer batch's order id names the stored record and the day, within the gateway's 40
// characters; without a record, or when it would be longer, none is sent.
TEST(BatchOrderId, RecordAndDayWithinTheGatewaysLength) {
  const kj::LogDateTime day{2026, 3, 7, 23, 59, 59};
  EXPECT_EQ(kj::batch::BatchOrderId("777001", day), "777001-20260307");
  EXPECT_EQ(kj::batch::BatchOrderId(std::string(31, '7'), day), std::string(31, '7') + "-20260307");
  EXPECT_EQ(kj::batch::BatchOrderId(std::string(32, '7'), day), "");
  EXPECT_EQ(kj::batch::BatchOrderId("", day), "");
}
