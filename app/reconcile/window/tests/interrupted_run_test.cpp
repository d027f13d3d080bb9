// Runs that do not reach their end: the program killed midway through the postings (a real child
// process, killed while the accounting application it talks to over its socket lives on), and
// the accounting application going away while a run posts. Whatever a run did not post is posted
// once by the next run started from the window's default date, and a run whose application went
// away ends with one report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/reconcile/gateway_sync_form.h"
#include "app/reconcile/manual_review.h"
#include "app/shell/forms/message_form.h"
#include "platform/db/database.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/schema.h"
#include "platform/sdk/socket_processor.h"
#include "platform/win/testing/temp_folder.h"
#include "sim/tessaro/host.h"
#include "sync_window_fixture.h"

namespace {

namespace sdk = platform::sdk;

// The program's requests go over the socket to the application's host, which serves the demo
// company; `after_entry` runs once the application has answered a request holding `marker` (a
// journal entry unless given; its number, from 1), or just before such a request is sent.
class OverSocket final : public sdk::ProcessorWrapper {
 public:
  OverSocket(std::unique_ptr<sdk::RequestProcessor> target, std::shared_ptr<int> entries,
             std::function<void(int)> after_entry, std::string marker, bool before)
      : ProcessorWrapper(std::move(target)), entries_(std::move(entries)),
        after_entry_(std::move(after_entry)), marker_(std::move(marker)), before_(before) {}
  std::string ProcessRequest(const std::string& ticket, const std::string& xml) override {
    const bool marked = xml.find(marker_) != std::string::npos;
    if (marked && before_) after_entry_(++*entries_);
    std::string reply = target().ProcessRequest(ticket, xml);
    if (marked && !before_) after_entry_(++*entries_);
    return reply;
  }

 private:
  std::shared_ptr<int> entries_;
  std::function<void(int)> after_entry_;
  std::string marker_;
  bool before_;
};

class InterruptedRunTest : public kj::testing::SyncWindowFixture {
 protected:
  InterruptedRunTest() { host_app_->Start(); }

  // From now on the program reaches the application through its socket.
  void ThroughSocket(std::function<void(int)> after_entry = [](int) {},
                     std::string marker = "<JournalEntryAddRq", bool before = false) {
    auto entries = std::make_shared<int>(0);
    sdk::ProcessorFactory socket = sdk::SocketProcessorFactory(sockets_.path().string());
    sdk_.reset();
    sdk_ = std::make_unique<sdk::ScopedProcessorFactory>(
        [socket, entries, after_entry, marker,
         before]() -> std::unique_ptr<sdk::RequestProcessor> {
          return std::make_unique<OverSocket>(socket(), entries, after_entry, marker, before);
        });
  }

  // The journal entries' reference numbers, sorted.
  std::vector<std::string> EntryRefs() {
    std::vector<std::string> out;
    for (const auto& e : Query(sdk::RequestKind::kJournalEntryQuery, [](sdk::Record&) {})) {
      out.push_back(e.Get("RefNumber").value_or(""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // What a whole run over the week leaves: each sale posted once, the void, the return and the
  // deposited settlements flagged.
  void ExpectTheWeekReconciledOnce() {
    EXPECT_EQ(EntryRefs(),
              (std::vector<std::string>{"G5200000001", "G5200000002", "G5200000003",
                                        "G5200000004", "G5200000005", "G5200000008",
                                        "G5200000009"}));
    EXPECT_EQ(Sql("select transid, ifnull(voided,''), ifnull(return,''), ifnull(settled,'') "
                  "from transactions where reftype='Journal' order by transid"),
              "5200000001|||X\n5200000002|X||\n5200000003||X|\n5200000004|||\n5200000005|||X\n"
              "5200000008|||\n5200000009|||");
    EXPECT_EQ(DepositTotals(), (std::vector<std::string>{"120.00", "60.00"}));
    EXPECT_EQ(Sql("select count(*) from heldrecords"), "0");
  }

  std::string Messages() { return runtime_.Get<MessageForm>().MessageArea.Text(); }

  // Start Sync with Manual Linking over the week, and the three sales reviewed for Acme Tools
  // (paid by Visa) as payments to its open invoices, or as sales receipts of Consulting.
  GatewaySyncManualList& ManualWithSalesReviewed(bool as_receipts) {
    GatewaySyncForm& f = OpenFromMenu();
    f.SyncStartDate.SetText("12/01/2026");
    f.AccountList.SetText("Sales");
    host_.AnswerMessageBox(platform::ui::vbOK);
    f.RunSync.Click();
    auto& list = runtime_.Get<GatewaySyncManualList>();
    int reviewed = 0;
    for (int row = 1; row < list.BatchGrid.Rows(); ++row) {
      if (list.BatchGrid.TextMatrix(row, 1) != "sale") continue;
      list.GoToRecordDetail(row);
      auto& review = runtime_.Get<GatewaySyncManual>();
      review.CustomerList.SetText("Acme Tools");
      if (as_receipts) {
        review.ApplyMethod[2].Click();
        review.ItemList.SetText("Consulting");
      }
      review.PaymentMethods.SetText("Visa");
      review.Cancelbutton.Click();
      ++reviewed;
    }
    EXPECT_EQ(reviewed, 3);
    return list;
  }

  // A child process runs the automatic run from the default date and is killed right after
  // the application answered the first request holding `marker`; the next run from the default
  // date then finishes the week without a report.
  void KilledAfterThenResumed(const std::string& marker) {
    ASSERT_NO_FATAL_FAILURE(EarlierRun("12/20/2026", "2026-12-02 12:00:00"));
    const std::string default_date = OpenFromMenu().SyncStartDate.Text();
    ThroughSocket(
        [](int n) {
          if (n == 1) ::raise(SIGKILL);
        },
        marker);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      StartAutomaticSync(OpenFromMenu(), default_date);
      ::_exit(3);  // not killed: the request was never sent
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    ThroughSocket();
    host_.ClearShown();
    GatewaySyncForm& next = OpenFromMenu();
    EXPECT_EQ(next.SyncStartDate.Text(), default_date);
    StartAutomaticSync(next, next.SyncStartDate.Text());
    EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
    EXPECT_TRUE(next.LastRun().finished);
    ExpectTheWeekReconciledOnce();
  }

  const platform::win::testing::TempFolder sockets_{"kjr", sizeof "/tessaro.sock" - 1};
  std::unique_ptr<sim::tessaro::Host> host_app_ =
      std::make_unique<sim::tessaro::Host>(company_, sockets_.path().string());
};

TEST_F(InterruptedRunTest, ARunKilledMidwayLeavesTheRestToTheNextDefaultRun) {
  // An earlier run that finished, on 2 December: the default start date is its date.
  ASSERT_NO_FATAL_FAILURE(EarlierRun("12/20/2026", "2026-12-02 12:00:00"));
  const std::string default_date = OpenFromMenu().SyncStartDate.Text();

  // The program is killed right after the application recorded the third journal entry, before
  // the side database heard of it.
  ThroughSocket([](int entry) {
    if (entry == 3) ::raise(SIGKILL);
  });
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    GatewaySyncForm& f = OpenFromMenu();
    StartAutomaticSync(f, default_date);
    ::_exit(3);  // not killed: the third entry was never made
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_EQ(EntryRefs().size(), 3u);
  const std::string held = Sql("select count(distinct transaction_id) from heldrecords");
  EXPECT_NE(held, "0");

  // The next opening starts from the finished run and says what the killed one left.
  ThroughSocket();
  GatewaySyncForm& next = OpenFromMenu();
  EXPECT_EQ(next.SyncStartDate.Text(), default_date);
  EXPECT_TRUE(next.RecordsLeft.Visible());
  EXPECT_EQ(next.RecordsLeft.Caption(),
            held +
                " gateway transactions an earlier run did not finish are posted first by the "
                "next run, whatever its start date.");
  StartAutomaticSync(next, next.SyncStartDate.Text());
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  EXPECT_TRUE(next.LastRun().finished);
  // The entry the application made before the kill is recorded, not made again.
  EXPECT_NE(Messages().find("Already in the company file as journal entry G5200000003, not "
                            "posted again."),
            std::string::npos)
      << Messages();
  ExpectTheWeekReconciledOnce();

  // The run counted: the default moves on, and nothing is left.
  GatewaySyncForm& after = OpenFromMenu();
  EXPECT_NE(after.SyncStartDate.Text(), default_date);
  EXPECT_FALSE(after.RecordsLeft.Visible());
}

TEST_F(InterruptedRunTest, TheApplicationGoneMidRunEndsTheRunWithOneReport) {
  // The application goes away once it has answered the second journal entry.
  sim::tessaro::Host* app = host_app_.get();
  ThroughSocket([app](int entry) {
    if (entry == 2) app->Stop();
  });
  GatewaySyncForm& f = OpenFromMenu();
  const std::string default_date = f.SyncStartDate.Text();
  StartAutomaticSync(f, "12/01/2026");
  EXPECT_FALSE(f.LastRun().finished);
  const std::string held = Sql("select count(distinct transaction_id) from heldrecords");
  ASSERT_EQ(ErrorBoxes().size(), 1u);
  EXPECT_EQ(ErrorBoxes()[0].rfind("GatewaySyncForm - Encountered error on RunSync: the accounting "
                                  "application cannot be reached (",
                                  0),
            0u)
      << ErrorBoxes()[0];
  EXPECT_NE(ErrorBoxes()[0].find("the run is stopped, and " + held +
                                 " gateway transactions are held for the next run"),
            std::string::npos)
      << ErrorBoxes()[0] << " held " << held;
  // The voids and settlements were not tried: the run ended at the sale.
  EXPECT_EQ(Messages().find("SYNC:  Processing Voids"), std::string::npos) << Messages();
  EXPECT_EQ(Messages().find("AUTOMATIC PROCESS COMPLETE"), std::string::npos);
  // Five sales, the void, the return and four settlements wait: eleven actions of the seven
  // transactions the message counts.
  EXPECT_EQ(Sql("select count(*) from heldrecords"), "11");
  EXPECT_EQ(held, "7");

  // The application back: the next run from the default date posts the rest once.
  host_app_.reset();
  host_app_ = std::make_unique<sim::tessaro::Host>(company_, sockets_.path().string());
  host_app_->Start();
  ThroughSocket();
  EXPECT_EQ(EntryRefs().size(), 2u);
  host_.ClearShown();
  GatewaySyncForm& next = OpenFromMenu();
  EXPECT_EQ(next.SyncStartDate.Text(), default_date);
  StartAutomaticSync(next, next.SyncStartDate.Text());
  EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
  ExpectTheWeekReconciledOnce();
}

}  // namespace

namespace {

// Manual linking: the application gone by the time the person presses Continue Sync ends the
// posting at the first record with one report; every reviewed record, void and settlement is
// held for the next run.
TEST_F(InterruptedRunTest, TheApplicationGoneBeforeContinueSyncEndsItWithOneReport) {
  ThroughSocket();
  GatewaySyncManualList& list = ManualWithSalesReviewed(false);
  ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();

  host_app_->Stop();
  list.RunSync.Click();
  // The three sales (with the void and the return) and the settled capture and refund.
  EXPECT_EQ(Sql("select count(*) from heldrecords"), "9");
  EXPECT_EQ(Sql("select count(distinct transaction_id) from heldrecords"), "5");
  // Said to be posted first: the three sales. The capture and the refund were never posted,
  // so their settlements have nothing to deposit.
  const std::string held = "3";
  ASSERT_EQ(ErrorBoxes().size(), 1u);
  EXPECT_EQ(ErrorBoxes()[0].rfind("GatewaySyncManualList - Encountered error on RunSync: the "
                                  "accounting application cannot be reached (",
                                  0),
            0u)
      << ErrorBoxes()[0];
  EXPECT_NE(ErrorBoxes()[0].find("the run is stopped, and " + held +
                                 " gateway transactions are held for the next run"),
            std::string::npos)
      << ErrorBoxes()[0];
  EXPECT_EQ(Messages().find("MANUAL PROCESS COMPLETE"), std::string::npos);
}

}  // namespace

namespace {

// The application goes away as Continue Sync sends the first sales receipt: the run ends at that
// record with one report, and the receipt, the other reviewed sales, the void, the return and
// the settlements are held.
TEST_F(InterruptedRunTest, TheApplicationGoneAtAReceiptEndsContinueSyncAtThatRecord) {
  GatewaySyncManualList& list = ManualWithSalesReviewed(true);
  ASSERT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();

  sim::tessaro::Host* app = host_app_.get();
  ThroughSocket([app](int) { app->Stop(); }, "<SalesReceiptAddRq", true);
  list.RunSync.Click();
  ASSERT_EQ(ErrorBoxes().size(), 1u) << ErrorBoxes().front();
  EXPECT_EQ(ErrorBoxes()[0].rfind("GatewaySyncManualList - Encountered error on RunSync: the "
                                  "accounting application cannot be reached (",
                                  0),
            0u)
      << ErrorBoxes()[0];
  EXPECT_EQ(Sql("select count(*) from heldrecords"), "9");
  // The receipt never reached the application.
  const std::vector<std::string> requests = Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "SalesReceiptAdd"), 0);
}

}  // namespace

namespace {

// The window opened while the accounting application is not running: one box that says what
// to do, not one per list.
TEST_F(InterruptedRunTest, NoApplicationAtOpeningIsOneBoxThatSaysWhatToDo) {
  ThroughSocket();
  host_app_->Stop();
  GatewaySyncForm& f = OpenFromMenu();
  std::string shown;
  for (const auto& d : host_.Shown()) shown += d.text + "\n";
  ASSERT_EQ(host_.Shown().size(), 1u) << shown;
  EXPECT_EQ(host_.Shown()[0].text.rfind("GatewaySyncForm - Encountered error on BuildARDropDown: "
                                        "the accounting application cannot be reached (",
                                        0),
            0u)
      << shown;
  EXPECT_NE(shown.find("Start Tessaro with this company file open, then open this window again "
                       "from its menu."),
            std::string::npos)
      << shown;
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.AccountList.ListCount(), 0);

  // Started again, the application fills the lists at the next opening.
  host_app_.reset();
  host_app_ = std::make_unique<sim::tessaro::Host>(company_, sockets_.path().string());
  host_app_->Start();
  host_.ClearShown();
  GatewaySyncForm& again = OpenFromMenu();
  EXPECT_TRUE(host_.Shown().empty()) << host_.Shown().front().text;
  EXPECT_GT(again.AccountList.ListCount(), 1);
}

}  // namespace

namespace {

// Killed right after the application made the first deposit: the next run finds the deposit,
// flags its sales settled and does not make it again (a returned check could otherwise pull a
// sale out of its deposit later).
TEST_F(InterruptedRunTest, AProgramKilledRightAfterADepositIsResumedByTheNextRun) {
  KilledAfterThenResumed("<DepositAddRq");
  EXPECT_NE(Messages().find("SYNC:  The deposit of settlement PB-21 is already in the company "
                            "file, not made again."),
            std::string::npos)
      << Messages();
}

// Killed right after the application voided the voided sale's entry: the next run sees it void
// and records it, without asking for a void the application would refuse.
TEST_F(InterruptedRunTest, AProgramKilledRightAfterAVoidIsResumedByTheNextRun) {
  KilledAfterThenResumed("<TxnVoidRq");
  EXPECT_NE(Messages().find("Already undone in the company file, not asked again.  Transaction "
                            "ID:5200000002"),
            std::string::npos)
      << Messages();
}

}  // namespace
