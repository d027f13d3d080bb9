// Start Sync from the menu pick, end to end: the gateway simulator holding a week of mixed
// history (tests/data/week.txt), the simulated accounting application with the demo company, the
// window opened by a "GatewaySync" menu event and used as a person would. The progress lines are
// read from the message window at each repaint, so the golden sequence also shows that the
// window is repainted line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/postings.h"
#include "app/ledger/charge_ledger.h"
#include "app/listener/last_sync_date.h"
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
#include "sync_window_fixture.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;

std::vector<std::string> FileLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return out;
}

class SyncRunTest : public kj::testing::SyncWindowFixture {
 protected:
  SyncRunTest() {
    runtime_.OnRepaint = [this](const ui::Form& f) {
      if (f.Name() != "MessageForm") return;
      const std::string& text = runtime_.Get<MessageForm>().MessageArea.Text();
      repainted_.push_back(text.substr(0, text.find("\r\n")));
    };
  }

  // Automatic linking with customers linked, the revenue account typed, Start Sync confirmed.
  void StartSync(GatewaySyncForm& f, const std::string& start_date) {
    repainted_.clear();
    StartAutomaticSync(f, start_date);
  }

  std::vector<std::string> JournalEntries() {
    std::vector<std::string> out;
    for (const auto& e : Query(sdk::RequestKind::kJournalEntryQuery, [](sdk::Record&) {})) {
      std::string text = e.Get("RefNumber").value_or("") + " " + e.Get("TxnDate").value_or("");
      for (const char* side : {"JournalCreditLine", "JournalDebitLine"}) {
        for (const auto* l : e.Items(side)) {
          text += std::string(" ") + side[7] + ":" + l->GetRef("AccountRef").value_or("") + "=" +
                  l->Get("Amount").value_or("") + "/" + l->GetRef("EntityRef").value_or("");
        }
      }
      out.push_back(text);
    }
    return out;
  }

  std::vector<std::string> repainted_;
};

TEST_F(SyncRunTest, OneStartSyncReconcilesTheWeekAndASecondAddsNothing) {
  GatewaySyncForm& f = OpenFromMenu();
  ASSERT_TRUE(f.Visible());
  EXPECT_EQ(f.BankAccountList.Text(), "Checking");
  StartSync(f, "12/01/2026");
  EXPECT_FALSE(f.Visible());
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  EXPECT_TRUE(f.LastRun().gateway_read);
  EXPECT_EQ(f.LastRun().batch_id, 1);

  // Every progress line, in the order the window showed it on top.
  EXPECT_EQ(repainted_,
            FileLines(kj::testing::ReadFileBytes(KJ_SYNC_TESTDATA "/week_progress.txt")));

  // Sales, the capture, the offline sale, the refund and the credit as journal entries, named
  // for the matched (or new) customers; the voided sale and the returned check undone.
  EXPECT_EQ(
      JournalEntries(),
      (std::vector<std::string>{
          "G5200000001 2026-12-03 C:Sales=120.00/Acme Tools D:Undeposited Funds=120.00/Acme Tools",
          "G5200000002 2026-12-04 C:Sales=0.00/Corner Cafe D:Undeposited Funds=0.00/Corner Cafe",
          "G5200000003 2026-12-04 C:Sales=0.00/Blue Sky Bakery D:Undeposited Funds=0.00/Blue Sky "
          "Bakery",
          "G5200000004 2026-12-05 C:Undeposited Funds=20.00/Acme Tools D:Sales=20.00/Acme Tools",
          "G5200000005 2026-12-06 C:Sales=60.00/Harbor Marine D:Undeposited Funds=60.00/Harbor "
          "Marine",
          "G5200000008 2026-12-08 C:Undeposited Funds=15.00/Blue Sky Bakery D:Sales=15.00/Blue Sky "
          "Bakery",
          "G5200000009 2026-12-09 C:Sales=33.00/ D:Undeposited Funds=33.00/"}));
  ASSERT_TRUE(ByName(sdk::RequestKind::kCustomerQuery, "Harbor Marine"));

  // Flags: the void, the return, and the settled payments that went into a deposit.
  EXPECT_EQ(Sql("select transid, reftype, batchid, amount, ifnull(voided,''), ifnull(return,''),"
                " ifnull(settled,'') from transactions where reftype='Journal' order by id"),
            "5200000001|Journal|1|120.00|||X\n"
            "5200000002|Journal|1|40.00|X||\n"
            "5200000003|Journal|1|250.00||X|\n"
            "5200000004|Journal|1|20.00|||\n"
            "5200000005|Journal|1|60.00|||X\n"
            "5200000008|Journal|1|15.00|||\n"
            "5200000009|Journal|1|33.00|||");
  std::vector<std::string> deposits;
  for (const auto& d : Query(sdk::RequestKind::kDepositQuery, [](sdk::Record&) {})) {
    deposits.push_back(d.GetRef("DepositToAccountRef").value_or("") + " " +
                       d.Get("DepositTotal").value_or(""));
  }
  // PB-21 holds the sale; PB-22 only the refund (a journal entry that moved money out is no
  // payment waiting for deposit) and the check returned before the run's settlements, so it
  // gives no deposit and flags nothing; the capture settled on its own date, without a
  // processor batch.
  EXPECT_EQ(deposits, (std::vector<std::string>{"Checking 120.00", "Checking 60.00"}));
  EXPECT_EQ(Sql("select count(*) from syncdetaillog where batchid=1 and record='Journal'"), "7");
  EXPECT_EQ(Sql("select batchid, startdate, synctype from synclog"), "1|12/01/2026|Automatic");
  EXPECT_EQ(Sql("select count(*) from sqlite_master where name='failedreads'"), "0");

  // The same week again: nothing is added to the company file or the side database.
  const std::string before = Sql("select * from transactions; select * from syncdetaillog;");
  const auto requests = Requests();
  GatewaySyncForm& again = OpenFromMenu();
  StartSync(again, "12/01/2026");
  EXPECT_TRUE(ErrorBoxes().empty());
  EXPECT_EQ(again.LastRun().batch_id, 2);
  EXPECT_EQ(Sql("select * from transactions; select * from syncdetaillog;"), before);
  const auto after = Requests();
  for (std::size_t i = requests.size(); i < after.size(); ++i) {
    EXPECT_TRUE(after[i].ends_with("Query")) << after[i];
  }
  EXPECT_EQ(repainted_.back(), "SYNC:  AUTOMATIC PROCESS COMPLETE.");
}

// The run reads and resolves the charge ledger its window was given, not the program's: a
// charge of unknown outcome the list shows is found and posted, and a charged line whose posting
// was refused (the side database has its row) is imported again and posted. The program's ledger
// learns nothing.
TEST_F(SyncRunTest, TheRunReadsAndResolvesTheLedgerItWasGiven) {
  namespace ledger = kj::ledger;
  // The program's ledger, made before the side database holds a row, as the first charge makes
  // it: one made later would be a new ledger over earlier use.
  ASSERT_TRUE(ledger::ChargeLedger::Program().Entries(kCompany).empty());
  ledger::ChargeLedger own(root() / "own-charges.db");
  const std::int64_t unknown = own.Begin({kCompany, "Acme Tools", 12000, "sales receipt",
                                          std::string(ledger::kPathKeyed), "cc_number", "1111"});
  ASSERT_GT(unknown, 0);
  own.Record(unknown, ledger::ChargeState::kUnknown, "", "the reply was lost");
  platform::db::Database::Open(own.file())
      .Execute("update charges set time='20261203080000' where id=?", {unknown});
  const std::int64_t refused = own.Begin({kCompany, "Walk-in", 3300, "sales receipt",
                                          std::string(ledger::kPathSwipe), "cc_number", "1111"});
  ASSERT_GT(refused, 0);
  own.Record(refused, ledger::ChargeState::kNotPosted, "5200000009", "the posting was refused");
  side_.WriteTransactionToSQLite("TXN-9", "SalesReceipt", "5200000009", kCompany, "0", "33.00");

  GatewaySyncForm& f = OpenFromMenu();
  f.UseLedger(own);
  StartSync(f, "12/01/2026");
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();

  const auto found = own.Find(unknown);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->state, ledger::ChargeState::kPosted);
  EXPECT_EQ(found->trans_id, "5200000001");
  EXPECT_NE(std::find(repainted_.begin(), repainted_.end(),
                      "The charge of 120.00 for 'Acme Tools' whose outcome was unknown went "
                      "through.  Transaction ID:5200000001"),
            repainted_.end());
  const auto posted = own.Find(refused);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->state, ledger::ChargeState::kPosted);
  EXPECT_EQ(posted->reference, "journal entry G5200000009");
  EXPECT_TRUE(ledger::ChargeLedger::Program().Entries(kCompany).empty());
}

// A ledger put back from a backup together with its count of commits agrees with the count, and
// knows nothing of a sale the program made since (its reply lost): the run reads the gateway's
// list from the ledger's newest line before it posts, finds the sale by the program's own order
// id, and posts it as the payment of the customer it names, not as a sale of nobody, which would
// leave that customer owing what it paid and charged again.
TEST_F(SyncRunTest, ASaleTheLedgerPutBackWithItsCountLacksIsPostedAsItsPayersPayment) {
  namespace ledger = kj::ledger;
  ASSERT_TRUE(ledger::ChargeLedger::Program().Entries(kCompany).empty());
  ledger::ChargeLedger own(root() / "own-charges.db");
  const std::int64_t earlier = own.Begin({kCompany, "Corner Cafe", 4200, "sales receipt",
                                          std::string(ledger::kPathSwipe), "cc_number", "1881"});
  ASSERT_GT(earlier, 0);
  own.Record(earlier, ledger::ChargeState::kPosted, "5200000007", "posted");
  platform::db::Database::Open(own.file())
      .Execute("update charges set time='20261202090000' where id=?", {earlier});
  ASSERT_TRUE(own.GapsToRead(kCompany).empty()) << "the ledger does not agree with its count";

  const kj::LogDateTime sold{2026, 12, 3, 10, 15, 0};
  const std::string order =
      kj::engine::ProgramOrderId(kCompany, "Acme Tools", sold, kj::engine::NewSaleMark(sold));
  gateway_.sim().SeedHistory(
      "transaction transaction_id=5200000101&type=sale&condition=pendingsettlement"
      "&payment=creditcard&merchant=demo%26co&order_id=" +
      order +
      "&cc_number=4xxxxxxxxxxx1111&cc_exp=1230\n"
      "action action_type=sale&amount=151.00&date=20261203101500&success=1"
      "&response_text=SUCCESS\n");

  GatewaySyncForm& f = OpenFromMenu();
  f.UseLedger(own);
  StartSync(f, "12/01/2026");
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();

  for (const std::string& entry : JournalEntries()) {
    EXPECT_FALSE(entry.starts_with("G5200000101 ")) << entry;
  }
  std::vector<std::string> payments;
  for (const auto& p : Query(sdk::RequestKind::kReceivePaymentQuery, [](sdk::Record&) {})) {
    payments.push_back(p.Get("RefNumber").value_or("") + " " +
                       p.GetRef("CustomerRef").value_or("") + " " +
                       p.Get("TotalAmount").value_or(""));
  }
  EXPECT_EQ(payments, (std::vector<std::string>{"G5200000101 Acme Tools 151.00"}));
  bool kept = false;
  for (const ledger::ChargeEntry& e : own.Entries(kCompany)) {
    if (e.trans_id != "5200000101") continue;
    kept = true;
    EXPECT_EQ(e.payer, "Acme Tools");
    EXPECT_EQ(e.state, ledger::ChargeState::kPosted);
  }
  EXPECT_TRUE(kept) << "the ledger holds no line of the sale it lacked";
}

// The list since the ledger's newest line cannot be read when the run starts, and the run's own
// read of the list then succeeds: the sale the ledger lacks is held and told, not booked as a
// sale of nobody; the next run, which reads the list into the ledger, posts it as its payer's
// payment.
TEST_F(SyncRunTest, ASaleTheLedgerLacksIsHeldUntilItsListIsReadIntoTheLedger) {
  namespace ledger = kj::ledger;
  ledger::ChargeLedger own(root() / "own-charges.db");
  const std::int64_t earlier = own.Begin({kCompany, "Corner Cafe", 4200, "sales receipt",
                                          std::string(ledger::kPathSwipe), "cc_number", "1881"});
  ASSERT_GT(earlier, 0);
  own.Record(earlier, ledger::ChargeState::kPosted, "5200000007", "posted");
  platform::db::Database::Open(own.file())
      .Execute("update charges set time='20261202090000' where id=?", {earlier});

  const kj::LogDateTime sold{2026, 12, 3, 10, 15, 0};
  const std::string order =
      kj::engine::ProgramOrderId(kCompany, "Acme Tools", sold, kj::engine::NewSaleMark(sold));
  gateway_.sim().SeedHistory(
      "transaction transaction_id=5200000101&type=sale&condition=pendingsettlement"
      "&payment=creditcard&merchant=demo%26co&order_id=" +
      order +
      "&cc_number=4xxxxxxxxxxx1111&cc_exp=1230\n"
      "action action_type=sale&amount=151.00&date=20261203101500&success=1"
      "&response_text=SUCCESS\n");
  const auto payments = [&] {
    std::vector<std::string> out;
    for (const auto& p : Query(sdk::RequestKind::kReceivePaymentQuery, [](sdk::Record&) {})) {
      out.push_back(p.Get("RefNumber").value_or("") + " " + p.GetRef("CustomerRef").value_or("") +
                    " " + p.Get("TotalAmount").value_or(""));
    }
    return out;
  };
  const auto line_of_sale = [&]() -> std::optional<ledger::ChargeEntry> {
    for (const ledger::ChargeEntry& e : own.Entries(kCompany)) {
      if (e.trans_id == "5200000101") return e;
    }
    return std::nullopt;
  };

  // The first request for the list fails (the ledger's reading), the next (the run's) answers.
  const sim::gateway::Rules healthy = gateway_.sim().rules();
  sim::gateway::Rules once = healthy;
  sim::gateway::EndpointFault fault;
  fault.http_status = 500;
  fault.times = 1;
  once.faults["query"] = fault;
  gateway_.sim().SetRules(once);
  GatewaySyncForm& first = OpenFromMenu();
  first.UseLedger(own);
  StartSync(first, "12/01/2026");
  EXPECT_TRUE(first.LastRun().gateway_read);
  for (const std::string& entry : JournalEntries()) {
    EXPECT_FALSE(entry.starts_with("G5200000101 ")) << "booked as a sale of nobody: " << entry;
  }
  EXPECT_TRUE(payments().empty());
  EXPECT_FALSE(line_of_sale().has_value());
  // Every sale and credit of the run is held (the ledger cannot tell which it lacks), told once.
  const auto held = std::count_if(repainted_.begin(), repainted_.end(), [](const std::string& l) {
    return l.starts_with("SYNC:  ") &&
           l.find(
               " gateway sales and credits are held, not posted: the gateway's transaction "
               "list could not be read into the charge ledger, so this run cannot tell "
               "whether they pay an invoice, a balance or a bill.  The first run after the "
               "list can be read posts them.") != std::string::npos;
  });
  EXPECT_EQ(held, 1);
  ASSERT_EQ(ErrorBoxes().size(), 1u);
  EXPECT_NE(ErrorBoxes()[0].find("held, not posted, until a run can read the gateway's "
                                 "transaction list into the ledger"),
            std::string::npos)
      << ErrorBoxes()[0];
  EXPECT_EQ(Sql("select count(*) from transactions where transid='5200000101'"), "0");

  // The gateway answers again: the next run reads the list into the ledger and posts the held
  // sale as the payment of the payer it charged.
  gateway_.sim().SetRules(healthy);
  host_.ClearShown();
  GatewaySyncForm& next = OpenFromMenu();
  next.UseLedger(own);
  StartSync(next, "12/01/2026");
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  for (const std::string& entry : JournalEntries()) {
    EXPECT_FALSE(entry.starts_with("G5200000101 ")) << entry;
  }
  EXPECT_EQ(payments(), (std::vector<std::string>{"G5200000101 Acme Tools 151.00"}));
  const std::optional<ledger::ChargeEntry> line = line_of_sale();
  ASSERT_TRUE(line.has_value()) << "the ledger holds no line of the sale it lacked";
  EXPECT_EQ(line->payer, "Acme Tools");
  EXPECT_EQ(line->state, ledger::ChargeState::kPosted);
}

TEST_F(SyncRunTest, TheBuildsOwnKindReadsTheTransactionList) {
  ASSERT_EQ(env_.GatewayKind(), kj::GatewayKind::kQvz);
  GatewaySyncForm& f = OpenFromMenu();
  f.UseServices({&side_, nullptr, &env_, &services_});
  StartSync(f, "12/01/2026");
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  EXPECT_TRUE(f.LastRun().gateway_read);
  // One record per action. The list carries no processor batch ids, so the settlements are
  // deposited by their dates: the sale's on 3 December, the capture's on 6 December; the
  // settlement of 5 December holds the returned check and the refund, and deposits nothing.
  EXPECT_EQ(Sql("select transid, ifnull(voided,''), ifnull(return,''), ifnull(settled,'') "
                "from transactions where reftype<>'Deposit' order by id"),
            "5200000001|||X\n5200000002|X||\n5200000003||X|\n5200000004|||\n5200000005|||X\n"
            "5200000008|||\n5200000009|||");
  EXPECT_EQ(
      JournalEntries().front(),
      "G5200000001 2026-12-03 C:Sales=120.00/Acme Tools D:Undeposited Funds=120.00/Acme Tools");
  std::vector<std::string> deposits;
  for (const auto& d : Query(sdk::RequestKind::kDepositQuery, [](sdk::Record&) {})) {
    deposits.push_back(d.GetRef("DepositToAccountRef").value_or("") + " " +
                       d.Get("DepositTotal").value_or(""));
  }
  EXPECT_EQ(deposits, (std::vector<std::string>{"Checking 120.00", "Checking 60.00"}));
  EXPECT_EQ(repainted_.back(), "SYNC:  AUTOMATIC PROCESS COMPLETE.");
}

TEST_F(SyncRunTest, AFailedGatewayReadIsReportedAndKeepsTheDefaultStartDate) {
  // An earlier run that read the gateway.
  ASSERT_NO_FATAL_FAILURE(EarlierRun("12/01/2026", "2026-12-09 15:00:00"));
  GatewaySyncForm& f = OpenFromMenu();
  ASSERT_EQ(f.SyncStartDate.Text(),
            kj::FormatShortDate(kj::sidedb::LocalSyncDate("2026-12-09 15:00:00")));
  const std::string default_date = f.SyncStartDate.Text();

  // The gateway refuses the query; the gateway answers, but its reply stops the import at a
  // transaction without an id (the transaction before it is imported and posted).
  struct Case {
    const char* what;
    std::function<void(sim::gateway::Rules&)> spoil;
    const char* reported;
  };
  const Case cases[] = {
      {"HTTP 500",
       [](sim::gateway::Rules& r) {
         sim::gateway::EndpointFault fault;
         fault.http_status = 500;
         r.faults["query"] = fault;
       },
       "a_PaymentFunctions - Encountered error on BuildSyncArray: "},
      {"import stopped",
       [](sim::gateway::Rules& r) {
         r.canned_reply = sim::gateway::CannedReply{
             200, "text/xml",
             "<nm_response><transaction><transaction_id>5200000099</transaction_id><action>"
             "<amount>1.00</amount><action_type>sale</action_type><date>20261209120000</date>"
             "<success>1</success></action></transaction><transaction><action><amount>2.00"
             "</amount><action_type>sale</action_type><success>1</success></action>"
             "</transaction></nm_response>"};
       },
       "a_PaymentFunctions - Encountered error on WriteDataSetTOSQLite: "},
  };
  const sim::gateway::Rules healthy = gateway_.sim().rules();
  std::int64_t batch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::gateway::Rules spoiled = healthy;
    c.spoil(spoiled);
    gateway_.sim().SetRules(spoiled);
    host_.ClearShown();
    GatewaySyncForm& run = OpenFromMenu();
    StartSync(run, default_date);
    ++batch;
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    EXPECT_EQ(ErrorBoxes()[0].rfind(c.reported, 0), 0u) << ErrorBoxes()[0];
    EXPECT_FALSE(run.LastRun().gateway_read);
    EXPECT_EQ(run.LastRun().batch_id, batch);
    // The run still went through its stages over what was imported.
    EXPECT_EQ(repainted_.back(), "SYNC:  AUTOMATIC PROCESS COMPLETE.");
    EXPECT_EQ(Sql("select count(*) from failedreads where batchid=" + std::to_string(batch)), "1");

    // The next opening starts from the run that read the gateway, not from the failed one.
    GatewaySyncForm& next = OpenFromMenu();
    EXPECT_EQ(next.SyncStartDate.Text(), default_date);
    EXPECT_EQ(next.LastSyncDate.Caption(), "Last Sync Date:       " + default_date);
  }
  EXPECT_EQ(Sql("select count(*) from transactions where transid='5200000099'"), "1");

  // Once the gateway answers again, the run counts and the default moves to its date.
  gateway_.sim().SetRules(healthy);
  GatewaySyncForm& again = OpenFromMenu();
  StartSync(again, default_date);
  EXPECT_TRUE(again.LastRun().gateway_read);
  GatewaySyncForm& last = OpenFromMenu();
  EXPECT_NE(last.SyncStartDate.Text(), default_date);
  EXPECT_EQ(last.SyncStartDate.Text(),
            kj::FormatShortDate(kj::sidedb::LocalSyncDate(
                Sql("select syncdate from synclog where batchid=" + std::to_string(batch + 1)))));
}

}  // namespace

namespace {

// What the company file refused in one run is posted by the next, though that run's period no
// longer holds it: the refused sale, the void the application would not make, the deposit it
// refused (and the settlement of the refused sale, which waited for it). A third run over the
// whole week again posts nothing twice.
TEST_F(SyncRunTest, WhatARunCouldNotPostIsPostedByTheNextRun) {
  LockRequestsHolding("<JournalEntryAddRq", 1, 3250);  // the sale 5200000001
  LockRequestsHolding("<TxnVoidRq", 1, 3180);          // the void of 5200000002
  LockRequestsHolding("<DepositAddRq", 1, 3140);       // the capture's settlement
  GatewaySyncForm& first = OpenFromMenu();
  StartSync(first, "12/01/2026");
  EXPECT_EQ(ErrorBoxes().size(), 3u);
  EXPECT_TRUE(JournalEntries().front().starts_with("G5200000002 ")) << JournalEntries().front();
  EXPECT_EQ(Sql("select count(*) from transactions where voided='X' or settled='X'"), "0");
  EXPECT_TRUE(Query(sdk::RequestKind::kDepositQuery, [](sdk::Record&) {}).empty());

  // A void held of a sale that was never posted (a run stopped before its sale, which the
  // gateway then settled and a later run posted): it has nothing left to make.
  platform::db::Database::Open(logs_ / "democo_kj.db")
      .Execute(
          "insert into heldrecords(transaction_id,action_type,amount,date,success) "
          "values('5299999999','void','5.00','20261202110000','1')");
  ASSERT_EQ(Sql("select count(distinct transaction_id) from heldrecords"), "4");
  // A week later: the gateway lists nothing of the period before. The records held are counted
  // as the window counts them, the gateway transactions that still have an entry to make: the
  // window and the run's line say the same number.
  host_.ClearShown();
  GatewaySyncForm& second = OpenFromMenu();
  EXPECT_EQ(second.RecordsLeft.Caption(),
            "3 gateway transactions an earlier run did not finish are posted first by the next "
            "run, whatever its start date.");
  StartSync(second, "12/10/2026");
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  EXPECT_NE(std::find(repainted_.begin(), repainted_.end(),
                      "SYNC:  Retrying 3 gateway transactions not posted by an earlier run."),
            repainted_.end());
  const auto entries = JournalEntries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(),
                       "G5200000001 2026-12-03 C:Sales=120.00/Acme Tools D:Undeposited "
                       "Funds=120.00/Acme Tools"),
            1);
  EXPECT_EQ(Sql("select transid, batchid, ifnull(voided,''), ifnull(settled,'') from "
                "transactions where transid in ('5200000001','5200000002','5200000005') "
                "order by transid"),
            "5200000001|2||X\n5200000002|1|X|\n5200000005|1||X");
  EXPECT_EQ(DepositTotals(), (std::vector<std::string>{"120.00", "60.00"}));
  EXPECT_EQ(Sql("select count(*) from heldrecords"), "0");

  // The whole week once more: every record is posted once.
  const std::string before = Sql("select * from transactions; select * from syncdetaillog;");
  const auto requests = Requests();
  GatewaySyncForm& third = OpenFromMenu();
  StartSync(third, "12/01/2026");
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  EXPECT_EQ(Sql("select * from transactions; select * from syncdetaillog;"), before);
  const auto after = Requests();
  for (std::size_t i = requests.size(); i < after.size(); ++i) {
    EXPECT_TRUE(after[i].ends_with("Query")) << after[i];
  }
  EXPECT_EQ(JournalEntries().size(), 7u);
}

}  // namespace
