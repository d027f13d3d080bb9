// A reconciliation stopped at any request ends, after the next run from the window's default
// date, exactly as a run that was never stopped: the same records in the company file and the
// same rows in the side database.
//
// The table stops a mixed period (the week: card and check sales, a void, a returned check, a
// refund, a capture, a credit, an offline sale, three settlement groups) at the first request of
// every kind the run sends, before it is sent and after it was answered, in two runs: the
// automatic run, and a manual run's Continue Sync over records a person reviewed (payments to
// open invoices, sales receipts, a new customer, skips). Two ways to stop:
//   - kill: the program dies there. Emulated in process: from that moment the application
//     answers nothing and the side database and the charge ledger are put back as they were at
//     that moment, so whatever the program did afterwards is undone as a kill would have
//     prevented it (real process kills: InterruptedRunTest's, and the manual review killed
//     before Continue Sync below);
//   - cut: the accounting application goes away there; the run ends with one report.
// Then the application is back and the default run goes, and the result is compared with the
// uninterrupted run's (made on a company file and side database of its own, followed by the
// same default run).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/reconcile/gateway_sync_form.h"
#include "app/reconcile/manual_review.h"
#include "app/testing/files.h"
#include "platform/db/database.h"
#include "platform/sdk/error.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/schema.h"
#include "sim/tessaro/company.h"
#include "sync_window_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace sdk = platform::sdk;
namespace ui = platform::ui;

// The manual runs beside the mixed one: refunds posted as credit memos with their refunds (one
// of them voided the same day, so the voids step deletes the refund and voids the memo); a brand
// whose sales receipts carry no "G<id>" reference; a review left half done (records nobody
// opened are not posted by Continue Sync).
enum class Scenario { kAutomatic, kManual, kManualCredit, kManualNoRef, kManualPartReviewed };
enum class Stop { kKill, kCut };

// One request kind of one run; each is stopped before it is sent and after it was answered,
// by a kill and by a cut.
struct StopPoint {
  Scenario scenario;
  const char* request;  // the message set's first request, without "Rq"
  int nth = 1;          // which request of the kind
};

std::string Name(const StopPoint& p);

void PrintTo(const StopPoint& p, std::ostream* os) { *os << Name(p); }

std::string Name(const StopPoint& p) {
  const char* run = "";
  switch (p.scenario) {
    case Scenario::kAutomatic: run = "Automatic"; break;
    case Scenario::kManual: run = "Manual"; break;
    case Scenario::kManualCredit: run = "ManualCreditMemos"; break;
    case Scenario::kManualNoRef: run = "ManualReceiptsWithoutReference"; break;
    case Scenario::kManualPartReviewed: run = "ManualPartReviewed"; break;
  }
  return std::string(run) + "_" + p.request + (p.nth > 1 ? "_" + std::to_string(p.nth) : "");
}

// A refund of the week's first sale, voided an hour later.
constexpr char kVoidedRefund[] =
    "transaction transaction_id=5200000010&type=refund&condition=canceled&payment=creditcard"
    "&merchant=demo%26co&order_id=INV-201&refund_of=5200000001&cc_number=4111111111111111"
    "&cc_exp=1230&contact.company=Acme%20Tools%20Inc\n"
    "action action_type=refund&amount=10.00&date=20261207120000&success=1"
    "&response_text=SUCCESS\n"
    "action action_type=void&amount=10.00&date=20261207130000&success=1"
    "&response_text=Transaction%20Void%20Successful\n";

// The first request of a message set as the SDK writes it ("<MsgsRq ...><JournalEntryAddRq>"):
// "JournalEntryAdd".
std::string FirstRequest(const std::string& xml) {
  const std::size_t set = xml.find("<MsgsRq");
  if (set == std::string::npos) return {};
  const std::size_t open = xml.find('<', xml.find('>', set));
  if (open == std::string::npos) return {};
  std::size_t end = open + 1;
  while (end < xml.size() && xml[end] != '>' && xml[end] != ' ' && xml[end] != '/') ++end;
  std::string name = xml.substr(open + 1, end - open - 1);
  if (name.ends_with("Rq")) name.resize(name.size() - 2);
  return name;
}

// Where the stop happens, and what it does. Shared by every processor the factory makes.
struct Trap {
  std::string request;
  int nth = 1;
  int seen = 0;  // requests of the kind sent since it was armed
  bool before = false;
  std::function<void()> at_stop;  // the kill's snapshot of the files, or nothing
  bool armed = false;
  bool fired = false;
  bool cut = false;               // the application answers nothing any more
  std::vector<std::string> sent;  // every message set's first request, in order

  void Stop() {
    fired = true;
    armed = false;
    if (at_stop) at_stop();
    cut = true;
  }
};

// The application behind the program, as the trap lets it answer.
class Trapped final : public sdk::ProcessorWrapper {
 public:
  Trapped(std::unique_ptr<sdk::RequestProcessor> target, std::shared_ptr<Trap> trap)
      : ProcessorWrapper(std::move(target)), trap_(std::move(trap)) {}
  void OpenConnection(const std::string& app_id, const std::string& app_name) override {
    Gone();
    ProcessorWrapper::OpenConnection(app_id, app_name);
  }
  std::string BeginSession(const std::string& file, int mode) override {
    Gone();
    return ProcessorWrapper::BeginSession(file, mode);
  }
  // A link that is gone cannot even be closed.
  void EndSession(const std::string& ticket) override {
    Gone();
    ProcessorWrapper::EndSession(ticket);
  }
  void CloseConnection() override {
    Gone();
    ProcessorWrapper::CloseConnection();
  }
  std::string ProcessRequest(const std::string& ticket, const std::string& xml) override {
    Gone();
    const std::string kind = FirstRequest(xml);
    trap_->sent.push_back(kind);
    const bool here = trap_->armed && kind == trap_->request && ++trap_->seen == trap_->nth;
    if (here && trap_->before) {
      trap_->Stop();
      Gone();
    }
    std::string reply = target().ProcessRequest(ticket, xml);
    if (here && !trap_->before) trap_->Stop();
    return reply;
  }

 private:
  void Gone() const {
    if (trap_->cut) {
      throw sdk::SdkError(sdk::SdkErrc::kTransport, "the connection to Tessaro was broken");
    }
  }
  std::shared_ptr<Trap> trap_;
};

class ResumeTest : public kj::testing::SyncWindowFixture,
                   public ::testing::WithParamInterface<StopPoint> {
 protected:
  // One company file and side database: the run under test, or the uninterrupted reference.
  struct World {
    std::shared_ptr<sim::tessaro::Company> company;
    fs::path logs;
  };

  // A new demo company file and an empty side database folder.
  World NewWorld(const std::string& name) {
    World w{sim::tessaro::Company::Open(":memory:"), root() / name};
    w.company->LoadFixture(
        kj::testing::ReadFileBytes(std::string(KJ_TESSARO_TESTDATA) + "/demo-company.xml"));
    fs::create_directories(w.logs);
    return w;
  }

  // From now on the program reaches `w` (its company file, its side database), through the trap.
  void Enter(const World& w) {
    a_GlobalFunctions::SaveCompanySetting(kCompany, "LogDir", w.logs.string());
    trap_ = std::make_shared<Trap>();
    sdk_.reset();
    sdk_ = std::make_unique<sdk::ScopedProcessorFactory>(
        [inner = w.company->Factory(), trap = trap_]() -> std::unique_ptr<sdk::RequestProcessor> {
          return std::make_unique<Trapped>(inner(), trap);
        });
    world_ = w;
  }

  std::string WorldSql(const std::string& sql) const {
    return kj::testing::Sqlite3(world_.logs / "democo_kj.db", sql).value_or("sqlite3 missing");
  }

  // The window from the menu, in the scenario's brand.
  GatewaySyncForm& Open() {
    GatewaySyncForm& f = OpenFromMenu();
    if (!brand_.empty()) f.brand = brand_;
    return f;
  }

  // The gateway's history and the brand of the scenario (once per test).
  void Prepare(Scenario scenario) {
    if (scenario == Scenario::kManualCredit && !seeded_) {
      gateway_.sim().SeedHistory(kVoidedRefund);
      seeded_ = true;
    }
    // A brand whose sales receipts are made without a reference number.
    brand_ = scenario == Scenario::kManualNoRef ? "Cindral" : "";
  }

  // A run that finished on 2 December: the default start date of the next opening is then
  // 12/02/2026, before the week.
  void FinishedRunBeforeTheWeek() {
    const std::int64_t run = side_.BeginRun("12/01/2026", "", "Automatic", kCompany);
    ASSERT_GT(run, 0);
    side_.MarkRunFinished(run, kCompany);
    platform::db::Database::Open(world_.logs / "democo_kj.db")
        .Execute("update synclog set syncdate='2026-12-02 12:00:00' where batchid=?", {run});
    ASSERT_EQ(Open().SyncStartDate.Text(), "12/02/26");
  }

  // Opens the record's review as a click on its grid row does.
  GatewaySyncManual& Review(const std::string& trans_id) {
    auto& list = runtime_.Get<GatewaySyncManualList>();
    int row = 0;
    for (int r = 1; r < list.BatchGrid.Rows(); ++r) {
      if (list.BatchGrid.TextMatrix(r, 0) == trans_id) row = r;
    }
    EXPECT_GT(row, 0) << trans_id;
    list.GoToRecordDetail(row);
    return runtime_.Get<GatewaySyncManual>();
  }

  // The person's review of the scenario's records, one record at a time, in the order made:
  // two payments to Acme Tools' open invoices (the second sale is voided later), the offline
  // sale paid to Blue Sky Bakery's invoice, a sales receipt for Blue Sky Bakery (its check is
  // returned later), a sales receipt for a new customer (the capture), the refund and the credit
  // skipped. kManualCredit posts the refunds as credit memos instead; kManualPartReviewed
  // reviews the first payment and the first sales receipt only.
  std::vector<std::function<void()>> ReviewActions(Scenario scenario) {
    auto to_invoices = [this](const char* id, const char* customer) {
      return [this, id, customer] {
        GatewaySyncManual& r = Review(id);
        r.CustomerList.SetText(customer);
        r.PaymentMethods.SetText("Visa");
        r.Cancelbutton.Click();
      };
    };
    auto bakery_receipt = [this] {
      GatewaySyncManual& r = Review("5200000003");
      r.CustomerList.SetText("Blue Sky Bakery");
      r.ApplyMethod[2].Click();
      r.ItemList.SetText("Consulting");
      r.PaymentMethods.SetText("Check");
      r.Cancelbutton.Click();
    };
    if (scenario == Scenario::kManualPartReviewed) {
      return {to_invoices("5200000001", "Acme Tools"), bakery_receipt};
    }
    std::vector<std::function<void()>> out;
    if (scenario == Scenario::kManualCredit) {
      for (const char* id : {"5200000004", "5200000010"}) {
        out.push_back([this, id] {
          GatewaySyncManual& r = Review(id);
          r.CustomerList.SetText("Acme Tools");
          r.ItemList.SetText("Consulting");
          r.PaymentMethods.SetText("Visa");
          r.Cancelbutton.Click();
        });
      }
    }
    out.push_back(to_invoices("5200000001", "Acme Tools"));
    out.push_back(to_invoices("5200000002", "Acme Tools"));
    out.push_back(to_invoices("5200000009", "Blue Sky Bakery"));
    out.push_back(bakery_receipt);
    out.push_back([this] {
      GatewaySyncManual& r = Review("5200000005");
      r.CustomerType[1].Click();
      r.ApplyMethod[2].Click();
      r.ItemList.SetText("Consulting");
      r.PaymentMethods.SetText("Visa");
      r.Cancelbutton.Click();
    });
    for (const char* id : {"5200000004", "5200000008"}) {
      if (scenario == Scenario::kManualCredit && std::string(id) == "5200000004") continue;
      out.push_back([this, id] {
        GatewaySyncManual& r = Review(id);
        r.Skip.Click();
        r.Cancelbutton.Click();
      });
    }
    return out;
  }

  // Manual linking from the default date, and the person's review of the records
  // (ReviewActions); `after` is called with the number of records reviewed, from the listing
  // (0) on.
  GatewaySyncManualList& ReviewedManualRun(Scenario scenario,
                                           const std::function<void(std::size_t)>& after = {}) {
    GatewaySyncForm& f = Open();
    f.AccountList.SetText("Sales");
    f.LinkOption[1].Click();
    host_.AnswerMessageBox(ui::vbOK);
    f.RunSync.Click();
    runtime_.Get<GatewaySyncManualList>().brand = f.brand;
    if (after) after(0);
    const std::vector<std::function<void()>> actions = ReviewActions(scenario);
    for (std::size_t i = 0; i < actions.size(); ++i) {
      actions[i]();
      if (after) after(i + 1);
    }
    EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
    return runtime_.Get<GatewaySyncManualList>();
  }

  // Runs the scenario; `arm` is called where stops may begin (the manual run: at Continue Sync).
  void Run(Scenario scenario, const std::function<void()>& arm) {
    Prepare(scenario);
    if (scenario == Scenario::kAutomatic) {
      GatewaySyncForm& f = Open();
      arm();
      StartAutomaticSync(f, f.SyncStartDate.Text());
    } else {
      GatewaySyncManualList& list = ReviewedManualRun(scenario);
      arm();
      list.RunSync.Click();
    }
  }

  // The run from the default date that follows: it must finish without a report.
  void DefaultRun() {
    GatewaySyncForm& f = Open();
    StartAutomaticSync(f, f.SyncStartDate.Text());
    EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
    EXPECT_TRUE(f.LastRun().finished);
  }

  // What the company file and the side database hold, TxnIDs and run numbers left out (the two
  // worlds number them apart): one line a record, sorted.
  std::string Snapshot() {
    std::vector<std::string> lines;
    std::map<std::string, std::string> refs;  // TxnID -> kind and reference number
    auto text = [](const sdk::Record& r, const char* field) { return r.Get(field).value_or(""); };
    auto voided = [&](const sdk::Record& r) {
      return text(r, "Memo").starts_with("VOID:") ? " VOID" : "";
    };
    for (const auto& e : Query(sdk::RequestKind::kJournalEntryQuery, [](sdk::Record&) {})) {
      std::string line = "journal " + text(e, "RefNumber") + voided(e);
      for (const char* side : {"JournalDebitLine", "JournalCreditLine"}) {
        for (const sdk::Record* l : e.Items(side)) {
          line += std::string(" ") + side + ":" + l->GetRef("AccountRef").value_or("") + ":" +
                  text(*l, "Amount") + ":" + l->GetRef("EntityRef").value_or("");
        }
      }
      lines.push_back(line);
      refs[text(e, "TxnID")] = "journal " + text(e, "RefNumber");
    }
    for (const auto& p : Query(sdk::RequestKind::kReceivePaymentQuery, [](sdk::Record&) {})) {
      std::string line = "payment " + text(p, "RefNumber") + " " +
                         p.GetRef("CustomerRef").value_or("") + " " + text(p, "TotalAmount") +
                         " unused " + text(p, "UnusedPayment") + voided(p);
      lines.push_back(line);
      refs[text(p, "TxnID")] = "payment " + text(p, "RefNumber");
    }
    for (const auto& r : Query(sdk::RequestKind::kSalesReceiptQuery, [](sdk::Record&) {})) {
      lines.push_back("receipt " + text(r, "RefNumber") + " " +
                      r.GetRef("CustomerRef").value_or("") + " " + text(r, "TotalAmount") +
                      voided(r));
      refs[text(r, "TxnID")] = "receipt " + text(r, "RefNumber");
    }
    for (const auto& kind : {sdk::RequestKind::kCreditMemoQuery, sdk::RequestKind::kRefundQuery}) {
      for (const auto& m : Query(kind, [](sdk::Record&) {})) {
        lines.push_back("memo/refund " + m.GetRef("CustomerRef").value_or("") + " " +
                        text(m, "TotalAmount") + voided(m));
      }
    }
    for (const auto& i : Query(sdk::RequestKind::kInvoiceQuery, [](sdk::Record&) {})) {
      lines.push_back("invoice " + text(i, "RefNumber") + " open " + text(i, "BalanceRemaining"));
    }
    for (const auto& c : Query(sdk::RequestKind::kCustomerQuery, [](sdk::Record& f) {
           f.SetInt("ActiveStatus", sdk::values::kActiveAll);
         })) {
      lines.push_back("customer " + text(c, "FullName") + " balance " + text(c, "Balance"));
    }
    for (const auto& d : Query(sdk::RequestKind::kDepositQuery, [](sdk::Record&) {})) {
      std::vector<std::string> in;
      for (const sdk::Record* l : d.Items("DepositLine")) {
        in.push_back(refs.contains(text(*l, "TxnID")) ? refs[text(*l, "TxnID")] : "?");
      }
      std::sort(in.begin(), in.end());
      std::string line = "deposit " + text(d, "DepositTotal") + voided(d) + " of";
      for (const auto& i : in) line += " [" + i + "]";
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::ostringstream out;
    for (const auto& l : lines) out << l << "\n";
    out << "-- side database\n"
        << WorldSql(
               "select transid, reftype, amount, ifnull(voided,''), ifnull(return,''), "
               "ifnull(settled,'') from transactions order by transid, reftype")
        << "\n-- posted\n"
        << WorldSql(
               "select transid, action, amount, date from postedactions "
               "order by transid, action, date")
        << "\n-- held\n"
        << WorldSql("select transaction_id, action_type from heldrecords order by 1, 2")
        << "\n-- skipped\n"
        << WorldSql("select transaction_id, action_type from skippedrecords order by 1, 2")
        << "\n-- listed, not reviewed\n"
        << WorldSql("select transaction_id, action_type from unreviewedrecords order by 1, 2")
        << "\n-- review kept\n"
        << WorldSql("select count(*) from reviewrun; select count(*) from reviewrecords")
        << "\n";
    return out.str();
  }

  // The uninterrupted run's end, and the requests it sent; made once per scenario.
  struct Reference {
    std::string snapshot;
    std::vector<std::string> sent;
  };
  const Reference& ReferenceOf(Scenario scenario) {
    static std::map<Scenario, Reference> made;
    if (const auto it = made.find(scenario); it != made.end()) return it->second;
    Enter(NewWorld("reference-" + Name({scenario, ""})));
    FinishedRunBeforeTheWeek();
    std::shared_ptr<Trap> trap = trap_;
    Run(scenario, [&] { trap->sent.clear(); });
    EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
    const std::vector<std::string> sent = trap->sent;
    DefaultRun();
    host_.ClearShown();
    return made[scenario] = Reference{Snapshot(), sent};
  }

  // The side database and the charge ledger as they are now, and a way to put them back.
  // The files a kill leaves as they were: the world's side database and the charge ledger.
  std::vector<fs::path> KeptFiles() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root())) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file() &&
          ((e.path().parent_path() == world_.logs && name.starts_with("democo_kj.db")) ||
           name.starts_with("charges.db"))) {
        files.push_back(e.path());
      }
    }
    return files;
  }

  std::function<void()> KeepFiles() {
    auto kept = std::make_shared<std::map<fs::path, std::string>>();
    const std::vector<fs::path> files = KeptFiles();
    for (const auto& f : files) {
      // A write transaction open at a request would be a run that writes across it.
      EXPECT_FALSE(f.string().ends_with("-journal")) << f;
      (*kept)[f] = kj::testing::ReadFileBytes(f);
    }
    return [this, kept] {
      for (const fs::path& f : KeptFiles()) {
        if (!kept->contains(f)) fs::remove(f);
      }
      for (const auto& [path, bytes] : *kept) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
      }
    };
  }

  World world_;
  std::shared_ptr<Trap> trap_;
  std::string brand_;
  bool seeded_ = false;
};

TEST_P(ResumeTest, AStopBeforeOrAfterTheRequestEndsAsTheUninterruptedRun) {
  const StopPoint p = GetParam();
  const Reference& reference = ReferenceOf(p.scenario);
  ASSERT_GE(std::count(reference.sent.begin(), reference.sent.end(), p.request), p.nth)
      << "the uninterrupted run sends fewer " << p.request;
  if (p.scenario == Scenario::kManualNoRef) {
    // The brand's receipts carry no "G<id>": nothing finds them under a reference number.
    ASSERT_NE(reference.snapshot.find("receipt  Harbor Marine 60.00"), std::string::npos)
        << reference.snapshot;
    ASSERT_EQ(reference.snapshot.find("receipt G52"), std::string::npos) << reference.snapshot;
  }

  for (const bool before : {true, false}) {
    for (const Stop stop : {Stop::kKill, Stop::kCut}) {
      const std::string name =
          std::string(before ? "before" : "after") + (stop == Stop::kKill ? "-kill" : "-cut");
      SCOPED_TRACE(name);
      Enter(NewWorld(name));
      FinishedRunBeforeTheWeek();
      host_.ClearShown();
      std::function<void()> put_back;
      std::shared_ptr<Trap> trap = trap_;
      Run(p.scenario, [&] {
        trap->request = p.request;
        trap->nth = p.nth;
        trap->before = before;
        trap->armed = true;
        if (stop == Stop::kKill) trap->at_stop = [&] { put_back = KeepFiles(); };
      });
      ASSERT_TRUE(trap->fired) << p.request;
      if (stop == Stop::kKill) {
        // Whatever the program did after the moment of the kill never happened.
        put_back();
      } else {
        // The application gone: one report, naming how many records wait for the next run.
        std::string shown;
        for (const auto& box : ErrorBoxes()) shown += box + "\n";
        ASSERT_EQ(ErrorBoxes().size(), 1u) << shown;
        EXPECT_NE(ErrorBoxes()[0].find("the accounting application cannot be reached"),
                  std::string::npos)
            << ErrorBoxes()[0];
      }
      host_.ClearShown();
      trap->cut = false;

      DefaultRun();
      EXPECT_EQ(Snapshot(), reference.snapshot);
    }
  }
}

// A manual review stopped by a real kill of the program (a child process) at its listing, after
// a record linked to open invoices, after a skip, and with every record reviewed just before
// Continue Sync. The next run from the default date goes first; then the person reopens the
// review from the window, reviews what is left and presses Continue Sync. The end is the
// uninterrupted run's: the skipped records unposted, Acme Tools' invoices paid by the sales
// linked to them, nothing posted as a journal entry.
TEST_F(ResumeTest, AReviewKilledMidwayEndsAsTheUninterruptedRun) {
  const Reference& reference = ReferenceOf(Scenario::kManual);
  const std::size_t all = ReviewActions(Scenario::kManual).size();
  ASSERT_EQ(all, 7u);
  struct Point {
    const char* name;
    std::size_t reviewed;  // records reviewed before the kill
  };
  for (const Point p : {Point{"at-listing", 0}, Point{"after-a-link", 1},
                        Point{"after-a-skip", all - 1}, Point{"before-continue-sync", all}}) {
    SCOPED_TRACE(p.name);
    Enter(NewWorld(std::string("review-") + p.name));
    FinishedRunBeforeTheWeek();
    host_.ClearShown();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ReviewedManualRun(Scenario::kManual, [&](std::size_t reviewed) {
        if (reviewed == p.reviewed) ::raise(SIGKILL);
      });
      ::_exit(3);  // not killed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // The window says the review waits; the default run leaves its records to it.
    EXPECT_NE(Open().RecordsLeft.Caption().find("A manual review of "),
              std::string::npos)
        << Open().RecordsLeft.Caption();
    DefaultRun();
    EXPECT_TRUE(Query(sdk::RequestKind::kJournalEntryQuery, [](sdk::Record&) {}).empty());

    // Reopened as it was left: the choices made before the kill are the list's.
    GatewaySyncForm& f = Open();
    f.AccountList.SetText("Sales");
    f.LinkOption[1].Click();
    host_.AnswerMessageBox(ui::vbYes);
    f.RunSync.Click();
    GatewaySyncManualList& list = runtime_.Get<GatewaySyncManualList>();
    list.brand = f.brand;
    int marked = 0;
    for (int row = 1; row < list.BatchGrid.Rows(); ++row) {
      if (!list.BatchGrid.TextMatrix(row, GatewaySyncManualList::kColApplyTo).empty()) ++marked;
    }
    EXPECT_EQ(marked, static_cast<int>(p.reviewed));
    const std::vector<std::function<void()>> actions = ReviewActions(Scenario::kManual);
    for (std::size_t i = p.reviewed; i < actions.size(); ++i) actions[i]();
    list.RunSync.Click();
    EXPECT_TRUE(ErrorBoxes().empty()) << ErrorBoxes().front();
    EXPECT_EQ(Snapshot(), reference.snapshot);
  }
}

// Every request kind each run sends; a stop comes at the first request of the kind
// (ResumeTest.TheTableHoldsEveryRequestKindTheRunsSend keeps the lists complete).
const std::vector<std::pair<Scenario, std::vector<const char*>>>& Kinds() {
  static const std::vector<std::pair<Scenario, std::vector<const char*>>> kinds = {
      {Scenario::kAutomatic,
       {"CustomerQuery", "JournalEntryQuery", "CustomerAdd", "JournalEntryAdd", "TxnVoid",
        "ReceivePaymentToDepositQuery", "DepositAdd"}},
      {Scenario::kManual,
       {"JournalEntryQuery", "CustomerQuery", "ReceivePaymentAdd", "SalesReceiptAdd", "CustomerAdd",
        "ReceivePaymentQuery", "TxnDel", "SalesReceiptQuery", "TxnVoid",
        "ReceivePaymentToDepositQuery", "DepositAdd"}},
  };
  return kinds;
}

std::vector<StopPoint> Points() {
  std::vector<StopPoint> out;
  for (const auto& [scenario, requests] : Kinds()) {
    for (const char* request : requests) out.push_back({scenario, request});
  }
  // The returned check's void (the first void is the voided sale's) and the second deposit.
  out.push_back({Scenario::kAutomatic, "TxnVoid", 2});
  out.push_back({Scenario::kAutomatic, "DepositAdd", 2});
  return out;
}

INSTANTIATE_TEST_SUITE_P(EveryRequest, ResumeTest, ::testing::ValuesIn(Points()),
                         [](const ::testing::TestParamInfo<StopPoint>& info) {
                           return Name(info.param);
                         });

// The points where a manual run's own entries stop halfway: the look-up of entries made before,
// a credit memo made and its refund not yet (or both made, neither recorded); a voided refund deleted and its memo not yet voided
// (the void of 5200000010: the second delete and the second void of the run); a sales receipt
// without a reference number; a run whose review was left half done.
std::vector<StopPoint> LastPoints() {
  return {{Scenario::kManualCredit, "CreditMemoQuery"},
          {Scenario::kManualCredit, "CreditMemoAdd"},
          {Scenario::kManualCredit, "RefundAdd"},
          {Scenario::kManualCredit, "TxnDel", 2},
          {Scenario::kManualCredit, "TxnVoid", 2},
          {Scenario::kManualNoRef, "SalesReceiptAdd"},
          {Scenario::kManualNoRef, "SalesReceiptAdd", 2},
          {Scenario::kManualPartReviewed, "ReceivePaymentAdd"},
          {Scenario::kManualPartReviewed, "DepositAdd"}};
}

INSTANTIATE_TEST_SUITE_P(ManualEntries, ResumeTest, ::testing::ValuesIn(LastPoints()),
                         [](const ::testing::TestParamInfo<StopPoint>& info) {
                           return Name(info.param);
                         });

TEST_F(ResumeTest, TheTableHoldsEveryRequestKindTheRunsSend) {
  for (const auto& [scenario, requests] : Kinds()) {
    const std::vector<std::string>& sent = ReferenceOf(scenario).sent;
    const std::set<std::string> sent_kinds(sent.begin(), sent.end());
    const std::set<std::string> table(requests.begin(), requests.end());
    EXPECT_EQ(sent_kinds, table) << Name({scenario, ""});
  }
}

}  // namespace
