#include "app/listener/menu_listener.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/batch/batch_form.h"
#include "app/batch/report_viewer.h"
#include "app/custom/forms/harnow_form.h"
#include "app/custom/forms/quorrel_form.h"
#include "app/keyed/process_transaction_form.h"
#include "app/listener/last_sync_date.h"
#include "app/listener/pending_forms.h"
#include "app/listener/registration.h"
#include "app/reconcile/gateway_sync_form.h"
#include "app/reconcile/manual_review.h"
#include "app/setup/setup_form.h"
#include "app/shell/build_constants.h"
#include "app/shell/forms/message_form.h"
#include "app/shell/forms/program_runtime.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "app/swipe/swipe_form.h"
#include "app/testing/shell_fixture.h"
#include "app/vendors/pay_vendors_form.h"
#include "app/vendors/vendor_batch_form.h"
#include "platform/db/database.h"
#include "platform/sdk/events.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/socket_processor.h"
#include "platform/sdk/wire.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/win/clock.h"
#include "platform/win/known_folders.h"
#include "platform/win/testing/temp_folder.h"
#include "platform/win/testing/wait_for.h"
#include "sim/tessaro/company.h"
#include "sim/tessaro/host.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;

constexpr char kPath[] = "D:\\Books\\Demo Co-East, Ltd.dat";
constexpr char kKey[] = "DemoCoEastLtd";
constexpr char kSetupTitle[] = "Plenar KJ";

std::string MenuXml(const std::string& tag, const std::string& path = kPath) {
  sdk::EventMsgSet set;
  set.event = sdk::Event{std::nullopt, sdk::MenuEvent{path, tag}};
  return sdk::RenderEventXml(set);
}

std::string CompanyFileXml(int operation) {
  sdk::EventMsgSet set;
  set.event = sdk::Event{sdk::CompanyFileEvent{operation}, std::nullopt};
  return sdk::RenderEventXml(set);
}

class MenuListenerTest : public kj::testing::ShellFixture {
 protected:
  MenuListenerTest() { log_dir_ = MakeDefaultLogFolder(); }

  // A folder for a host's socket, whose path must fit a socket address whatever TMPDIR is.
  std::filesystem::path SocketFolder(const std::string& name) const {
    return sockets_ / name;
  }
  const platform::win::testing::TempFolder sockets_{"kjs", sizeof "/sock-closed/tessaro.sock" - 1};

  void Inform(const std::string& xml) { listener_.inform(xml); }

  void StoreUser() { a_GlobalFunctions::SaveCompanySetting(kKey, "Username", "gwuser"); }
  void Protect(const std::string& module_password) {
    a_GlobalFunctions::SaveCompanyFlag(kKey, "PWProtect", true);
    if (!module_password.empty())
      a_GlobalFunctions::SaveCompanySetting(kKey, "QVZ_PW", module_password);
  }

  std::string AuditLog() const { return kj::testing::ReadFileBytes(log_dir_ / "padss.txt"); }
  std::vector<std::string> LoadedNames() const {
    std::vector<std::string> out;
    for (const ui::Form* f : runtime_.LoadedForms()) {
      if (f->Name() != "MessageForm") out.push_back(f->Name());
    }
    return out;
  }
  // What was shown, one line per dialog: "box <title>: <text>" or "input <title>".
  std::vector<std::string> Dialogs() const {
    std::vector<std::string> out;
    for (const auto& d : host_.Shown()) {
      const std::string title = d.title.value_or("<program>");
      out.push_back(d.kind == ui::DialogKind::kInputBox ? "input " + title + (d.masked ? " masked" : "")
                                                        : "box " + title + ": " + d.text);
    }
    return out;
  }
  static std::vector<std::string> Steps(const kj::PendingForm& f) { return f.Steps.Entries(); }
  int AccountQueries() const {
    int n = 0;
    for (const auto& line : company_->journal()) n += line.request == "AccountQuery";
    return n;
  }
  // Pumps the runtime (its timers too) until `done()` holds.
  bool PumpFor(const std::function<bool()>& done) {
    return platform::win::testing::WaitFor(done, [&] {
      runtime_.DoEvents();
      std::this_thread::sleep_for(platform::win::testing::kLookAgain);
    });
  }

  std::filesystem::path log_dir_;
  std::shared_ptr<sim::tessaro::Company> company_ = sim::tessaro::Company::Open(":memory:");
  std::unique_ptr<sdk::ScopedProcessorFactory> sdk_ =
      std::make_unique<sdk::ScopedProcessorFactory>(company_->Factory());
  ui::ScriptedHost host_;
  ui::Runtime runtime_{host_};
  kj::ScopedProgramUi program_ui_{runtime_};
  int ended_ = 0;
  KJMenuListener listener_{runtime_, [this] { ++ended_; }};

  const std::string setup_box_ = std::string("box ") + kSetupTitle + ": " +
                                 kj::SetupPromptText("Plenar");
  const std::string wrong_box_ =
      "box KJ_ZiraviRirov: The password you entered is incorrect.  Access is denied.";
};

TEST_F(MenuListenerTest, CompanyFileCloseEndsBeforeAnythingIsReadOrLogged) {
  StoreUser();
  Inform(CompanyFileXml(0));
  EXPECT_EQ(ended_, 1);
  EXPECT_FALSE(std::filesystem::exists(log_dir_ / "padss.txt"));
  EXPECT_TRUE(host_.Shown().empty());
  EXPECT_TRUE(runtime_.LoadedForms().empty());
}

TEST_F(MenuListenerTest, OtherFileEventWritesTheAuditLineAndOpensNothing) {
  Inform(CompanyFileXml(1));
  EXPECT_EQ(ended_, 0);
  EXPECT_NE(AuditLog().find(" |  | Logging Started | SUCCESS | Listener | "), std::string::npos)
      << AuditLog();
  EXPECT_TRUE(LoadedNames().empty());
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(MenuListenerTest, UnknownSeparatorAndMiscasedTagsOpenNothing) {
  StoreUser();
  for (const char* tag : {"processpayment", "-", "--", "---", "NoSuchTag", ""}) {
    Inform(MenuXml(tag));
    EXPECT_TRUE(LoadedNames().empty()) << tag;
  }
  EXPECT_TRUE(host_.Shown().empty());
  std::size_t lines = 0;
  const std::string audit = AuditLog();
  for (auto p = audit.find("Logging Started"); p != std::string::npos;
       p = audit.find("Logging Started", p + 1))
    ++lines;
  EXPECT_EQ(lines, 6u);
}

TEST_F(MenuListenerTest, CompanyKeyFromThePath) {
  EXPECT_EQ(KJMenuListener::GetCompanyNameFromPath(kPath), "Demo Co-East, Ltd");
  EXPECT_EQ(KJMenuListener::GetCompanyNameFromPath("D:\\Books\\Acme Tools-West, Ltd.dat"),
            "Acme Tools-West, Ltd");
  EXPECT_EQ(KJMenuListener::GetCompanyNameFromPath("C:\\x\\abcd"), "");
  EXPECT_EQ(KJMenuListener::GetCompanyNameFromPath(""), "");
  StoreUser();
  Inform(MenuXml("ViewReport"));
  EXPECT_EQ(runtime_.Get<ViewReport>().CompanyName.Text(), kKey);
}

// Settings that cannot be read (the data folder's store damaged or out of room) are said as
// such: neither the set-up prompt nor a window, for a company that was set up and one that was
// not.
TEST_F(MenuListenerTest, SettingsThatCannotBeReadAreNotTakenForASetupNotDone) {
  StoreUser();
  Inform(MenuXml("ProcessPayment"));  // the store works: the window opens
  ASSERT_FALSE(LoadedNames().empty());
  runtime_.UnloadAll();
  host_.ClearShown();
  const std::filesystem::path hive = root() / "registry" / "current_user.db";
  ASSERT_TRUE(std::filesystem::exists(hive));
  const std::filesystem::path damaged = root() / "registry" / "damaged.db";
  {
    std::ofstream out(damaged, std::ios::binary);
    out << std::string(4096, 'x');
  }
  std::filesystem::rename(damaged, hive);
  for (const char* log : {"current_user.db-wal", "current_user.db-shm"}) {
    std::filesystem::remove(root() / "registry" / log);
  }
  for (const char* tag : {"ProcessPayment", "SetupGateway"}) {
    SCOPED_TRACE(tag);
    host_.ClearShown();
    Inform(MenuXml(tag));
    const auto shown = Dialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("box KJ_ZiraviRirov: The settings of DemoCoEastLtd could not be read",
                             0),
              0u)
        << shown[0];
    EXPECT_NE(shown[0], setup_box_);
    EXPECT_TRUE(LoadedNames().empty());
  }
}

// The gate, the set-up test and the opening of a gated window (ProcessPayment).
TEST_F(MenuListenerTest, PasswordGateAndSetupTest) {
  struct Case {
    const char* what;
    bool user;
    bool protect;
    std::string stored_pw;
    std::optional<std::string> entry;  // nullopt: the prompt is cancelled
    bool opens;
    std::vector<std::string> dialogs;
  };
  const std::string input = "input Enter Password masked";
  const std::vector<Case> cases = {
      {"no gate, set up", true, false, "", "", true, {}},
      {"gate, right password", true, true, "s3cret", "s3cret", true, {input}},
      {"gate, wrong password", true, true, "s3cret", "S3cret", false, {input, wrong_box_}},
      {"gate, wrong password, no set-up", false, true, "s3cret", "x", false,
       {input, wrong_box_, setup_box_}},
      {"gate, nothing stored, cancelled", true, true, "", std::nullopt, true, {input}},
      {"no set-up, no gate", false, false, "", "", false, {setup_box_}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::win::ScopedTempDataRoot fresh_settings;  // a data root of its own per case
    MakeDefaultLogFolder();
    host_.ClearShown();
    runtime_.UnloadAll();
    if (c.user) StoreUser();
    if (c.protect) Protect(c.stored_pw);
    if (c.protect) {
      if (c.entry) host_.AnswerInputBox(*c.entry);
      else host_.CancelInputBox();
    }
    Inform(MenuXml("ProcessPayment"));
    EXPECT_EQ(Dialogs(), c.dialogs);
    EXPECT_EQ(runtime_.IsLoaded<ProcessTransaction>(), c.opens);
  }
}

TEST_F(MenuListenerTest, UngatedTagsWithoutSetupShowOnlyThePrompt) {
  Protect("s3cret");
  for (const char* tag : {"UpdateVault", "GatewaySync"}) {
    host_.ClearShown();
    Inform(MenuXml(tag));
    EXPECT_EQ(Dialogs(), std::vector<std::string>{setup_box_}) << tag;
  }
  EXPECT_TRUE(LoadedNames().empty());
}

TEST_F(MenuListenerTest, VendorTagsNeedADefaultBank) {
  StoreUser();
  Inform(MenuXml("PayVendors"));
  Inform(MenuXml("BatchVendors"));
  const std::string no_bank = std::string("box ") + kSetupTitle +
                              ": Please select a default bank account in the setup option.";
  EXPECT_EQ(Dialogs(), (std::vector<std::string>{no_bank, no_bank}));
  EXPECT_TRUE(LoadedNames().empty());

  host_.ClearShown();
  a_GlobalFunctions::SaveCompanySetting(kKey, "DefaultBank", "Checking");
  Inform(MenuXml("PayVendors"));
  Inform(MenuXml("BatchVendors"));
  auto& pay = runtime_.Get<PayVendors>();
  EXPECT_TRUE(pay.Visible());
  EXPECT_EQ(pay.CompanyName.Text(), kKey);
  EXPECT_TRUE(pay.ACHFrame[1].Visible());  // not the Vantor brand
  EXPECT_FALSE(pay.CCFrame[0].Visible());
  EXPECT_EQ(pay.VendorList.Text(), "");
  EXPECT_FALSE(pay.UseVault.Checked());
  EXPECT_FALSE(pay.AddToVault.Checked());
  EXPECT_EQ(pay.SecCode[1].Text(), "TEL");  // the form was cleared
  auto& batch = runtime_.Get<VendorBatch>();
  EXPECT_TRUE(batch.Visible());
  EXPECT_EQ(batch.CompanyName.Text(), kKey);
  EXPECT_EQ(batch.InvoiceGrid.TextMatrix(0, VendorBatch::kColVendor), "Vendor");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(MenuListenerTest, SecondPickClearsTheOpenWindowAndMovesItToTheCompany) {
  StoreUser();
  Inform(MenuXml("ProcessPayment"));
  auto& f = runtime_.Get<ProcessTransaction>();
  f.CustomerList.SetText("Acme Tools");
  f.ARList.SetText("Accounts Receivable");
  f.UseVault.SetValue(ui::vbChecked);
  f.AddToVault.SetValue(ui::vbChecked);
  a_GlobalFunctions::SaveCompanySetting("OtherCo", "Username", "other");
  Inform(MenuXml("ProcessPayment", "C:\\Books\\Other Co.qbw"));
  EXPECT_EQ(&f, &runtime_.Get<ProcessTransaction>());
  EXPECT_EQ(f.CompanyName.Text(), "OtherCo");
  EXPECT_EQ(f.CustomerList.Text(), "");
  EXPECT_EQ(f.ARList.Text(), "");
  EXPECT_FALSE(f.UseVault.Checked());
  EXPECT_FALSE(f.AddToVault.Checked());
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.Caption(), "Plenar KJ - Process Payment");
  // The lists come from the open company file (this one is empty) and nothing was reported.
  EXPECT_EQ(f.CustomerList.Entries(), std::vector<std::string>{""});
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(MenuListenerTest, OpeningSequencesOfTheOtherWindows) {
  StoreUser();
  for (const char* tag : {"SwipePayment", "ScanCheck", "UpdateVault", "RunBatch", "ViewReport",
                          "RunHarnow", "QuorrelParcor"}) {
    Inform(MenuXml(tag));
  }
  EXPECT_EQ(LoadedNames(),
            (std::vector<std::string>{"SwipeForm", "ScanCheck", "UpdateVaultOnly", "BatchForm",
                                      "ViewReport", "harnow_form", "cd_Quorrel_form"}));
  for (const ui::Form* f : runtime_.LoadedForms()) {
    if (f->Name() == "MessageForm") continue;
    EXPECT_TRUE(f->Visible()) << f->Name();
    EXPECT_FALSE(f->IsModal()) << f->Name();
    const auto* company = dynamic_cast<const platform::ui::TextBox*>(f->FindControl("CompanyName"));
    ASSERT_NE(company, nullptr) << f->Name();
    EXPECT_EQ(company->Text(), kKey) << f->Name();
  }
  // The batch window: opened for the company with its heading row only and its lists built.
  const BatchForm& batch = runtime_.Get<BatchForm>();
  EXPECT_EQ(batch.CompanyName.Text(), kKey);
  EXPECT_EQ(batch.Caption(), "Plenar KJ - Run Batch");
  EXPECT_EQ(batch.InvoiceGrid.Rows(), 1);
  EXPECT_EQ(batch.InvoiceGrid.TextMatrix(0, 0), "Customer");
  EXPECT_EQ(batch.AccountList.Entries().front(), "");
  // The report viewer: its headings and the company's log folder, no log chosen yet.
  const ViewReport& viewer = runtime_.Get<ViewReport>();
  EXPECT_EQ(viewer.Caption(), "Plenar KJ - Batch Reports");
  EXPECT_EQ(viewer.BatchGrid.Rows(), 1);
  EXPECT_EQ(viewer.BatchGrid.TextMatrix(0, 11), "CVV2 Msg");
  EXPECT_TRUE(viewer.BatchList.Entries().empty());
  EXPECT_EQ(runtime_.Get<harnow_form>().Caption(), "Harnow");
  EXPECT_EQ(runtime_.Get<cd_Quorrel_form>().Caption(), "Quorrel");
  // The swipe window is the real one; this build has no reader attached, which it says once.
  EXPECT_EQ(host_.MessageBoxTexts(), std::vector<std::string>{"No Card Swiper was detected"});
  EXPECT_EQ(runtime_.Get<SwipeForm>().Caption(), "Plenar KJ - Swipe Credit Card - No Swiper Detected");
}

// The check-scan window's trace lines, in the order of its steps, with the trace switched on; a
// company without set-up gets the set-up line instead of the opening ones.
TEST_F(MenuListenerTest, ScanCheckTraceLinesInOrder) {
  kj::ScopedTraceSwitch trace(true);
  const auto trace_file = log_dir_ / "orkj_log.txt";
  auto lines = [&] {
    std::vector<std::string> out;
    std::string text = kj::testing::ReadFileBytes(trace_file);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find("\r\n", at);
      const std::string line = text.substr(at, end - at);
      out.push_back(line.substr(line.find(" - ") + 3));
      at = end + 2;
    }
    return out;
  };
  Inform(MenuXml("ScanCheck"));
  EXPECT_EQ(lines(), (std::vector<std::string>{"Scan Check Selected and heard",
                                               "scan check - setup message"}));
  EXPECT_TRUE(LoadedNames().empty());

  std::filesystem::remove(trace_file);
  StoreUser();
  Inform(MenuXml("ScanCheck"));
  // The window's load runs between "load scan check" and "set scan check company", before the
  // company is known; the dispatcher's clearing ends with the Clear button's action.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Scan Check Selected and heard", "load scan check",
                         "loading scan check form", "Clear Check Scan Click",
                         "Kill any left over images", "setup KVX stuff", "Before build drop downs",
                         "Clear Check Scan Click", "Kill any left over images",
                         "Before BuildCustomerDropDown", "After BuildCustomerDropDown",
                         "Before HideShow", "After HideShow", "After FormLoad",
                         "set scan check company", "show scan check form",
                         "scan check - set some values", "About to clear form",
                         "Clear Check Scan Click", "Kill any left over images"}));
  EXPECT_EQ(LoadedNames(), std::vector<std::string>{"ScanCheck"});

  // Other windows write no trace line.
  std::filesystem::remove(trace_file);
  Inform(MenuXml("ViewReport"));
  EXPECT_FALSE(std::filesystem::exists(trace_file));
}

TEST_F(MenuListenerTest, GatewaySyncRecreatesTheSyncWindows) {
  StoreUser();
  Inform(MenuXml("GatewaySync"));
  auto& sync = runtime_.Get<GatewaySyncForm>();
  const std::string date = kj::FormatShortDate(
      std::chrono::sys_days{kj::LocalToday()} - std::chrono::days{30});
  EXPECT_EQ(sync.SyncStartDate.Text(), date);
  EXPECT_EQ(sync.LastSyncDate.Caption(), "Last Sync Date:       " + date);
  // The four account lists are filled: the company file here has no account, so each holds
  // the blank entry only and the A/R list is hidden.
  EXPECT_EQ(AccountQueries(), 4);
  EXPECT_EQ(sync.AccountList.Entries(), std::vector<std::string>{""});
  EXPECT_FALSE(sync.ARList.Visible());
  // State of the open sync windows is discarded on the next event.
  sync.SyncStartDate.SetText("01/01/99");
  runtime_.Get<GatewaySyncManual>().Show();
  runtime_.Get<GatewaySyncManualList>().Show();
  Inform(MenuXml("GatewaySync"));
  EXPECT_FALSE(runtime_.IsLoaded<GatewaySyncManual>());
  EXPECT_FALSE(runtime_.IsLoaded<GatewaySyncManualList>());
  EXPECT_EQ(sync.SyncStartDate.Text(), date);
  EXPECT_EQ(AccountQueries(), 8);
  EXPECT_TRUE(sync.Visible());
}

TEST_F(MenuListenerTest, GatewaySyncStartsFromTheNewestRecordedSync) {
  StoreUser();
  {
    // Sync dates are stored as the database engine's UTC time, YYYY-MM-DD HH:MM:SS.
    auto db = platform::db::Database::Create(log_dir_ / "democoeastltd_kj.db");
    db.Execute("create table synclog(syncdate)");
    for (const char* d : {"2025-12-30 10:00:00", "2026-01-05 09:15:00", "2025-11-02 08:00:00"})
      db.Execute("insert into synclog(syncdate) values(?)", {d});
  }
  Inform(MenuXml("GatewaySync"));
  EXPECT_EQ(runtime_.Get<GatewaySyncForm>().SyncStartDate.Text(), "01/05/26");
}

TEST_F(MenuListenerTest, GatewaySyncShowsTheLastSyncOnTheLocalCalendar) {
  StoreUser();
  {
    auto db = platform::db::Database::Create(log_dir_ / "democoeastltd_kj.db");
    db.Execute("create table synclog(syncdate)");
    db.Execute("insert into synclog(syncdate) values('2026-01-05 03:00:00')");
  }
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "EST5", 1);  // 3 AM in UTC is still the evening before here
  ::tzset();
  Inform(MenuXml("GatewaySync"));
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_EQ(runtime_.Get<GatewaySyncForm>().SyncStartDate.Text(), "01/04/26");
  EXPECT_EQ(runtime_.Get<GatewaySyncForm>().LastSyncDate.Caption(),
            "Last Sync Date:       01/04/26");
}

TEST_F(MenuListenerTest, SetupGatewayFillsTheWindowAfterTheGate) {
  StoreUser();
  Protect("m0dule");
  a_GlobalFunctions::SaveCompanySetting(kKey, "DefaultBank", "Checking");
  a_GlobalFunctions::SaveCompanySetting(kKey, "Password", "gwpass");
  a_GlobalFunctions::SaveCompanySetting(kKey, "ZTStoreKey", "storekey1234");
  a_GlobalFunctions::SaveCompanySetting(kKey, "CheckReader", "Reader A");
  a_GlobalFunctions::SaveCompanyFlag(kKey, "LogErrors", true);
  a_GlobalFunctions::SaveCompanySetting(kKey, "FrankChecks", "1");
  host_.AnswerInputBox("m0dule");
  Inform(MenuXml("SetupGateway"));
  auto& f = runtime_.Get<SetupForm>();
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.Username.Text(), "gwuser");
  EXPECT_EQ(f.BankAccountList.Text(), "Checking");
  EXPECT_EQ(f.Password[0].Text(), "gwpass");
  EXPECT_EQ(f.Password2[0].Text(), "gwpass");
  EXPECT_TRUE(f.PWProtect.Checked());
  EXPECT_EQ(f.ModulePW1[0].Text(), "m0dule");
  EXPECT_EQ(f.ModulePW2[0].Text(), "m0dule");
  EXPECT_EQ(f.ZTStoreKey[1].Text(), "storekey1234");
  EXPECT_EQ(f.CheckReader.Text(), "Reader A");
  EXPECT_TRUE(f.LogErrors.Checked());
  EXPECT_FALSE(f.verboselog.Checked());
  EXPECT_TRUE(f.FrankChecks.Checked());
  // The stored folder, shown as a native path.
  EXPECT_EQ(f.LogDir.Caption(),
            platform::win::ToNativePath(a_GlobalFunctions::LookupLogDir(kKey)).string());
  // The three account lists were built from the company file (which has no accounts).
  EXPECT_EQ(f.BankAccountList.Entries(), std::vector<std::string>{""});
  EXPECT_EQ(AccountQueries(), 3);
  // The window's snapshot never holds the secrets in full.
  const std::string snapshot = f.Snapshot().ToText();
  EXPECT_EQ(snapshot.find("m0dule"), std::string::npos);
  EXPECT_EQ(snapshot.find("gwpass"), std::string::npos);
  EXPECT_EQ(snapshot.find("storekey1234"), std::string::npos);
}

TEST_F(MenuListenerTest, SetupGatewayWithoutSetupOrKeyOpensEmpty) {
  Inform(MenuXml("SetupGateway", ""));
  auto& f = runtime_.Get<SetupForm>();
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.CompanyName.Text(), "");
  EXPECT_EQ(AccountQueries(), 0);
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(MenuListenerTest, FailuresGoBackToTheCaller) {
  EXPECT_ANY_THROW(Inform("<not an event"));
  sdk_.reset();  // no SDK: the parse object cannot be made
  EXPECT_ANY_THROW(Inform(MenuXml("ViewReport")));
  EXPECT_TRUE(LoadedNames().empty());
}

// The resident program's side of the host's socket: registered by the set-up action, it gets
// menu events on its user-interface thread and ends on the company-file close.
TEST_F(MenuListenerTest, EventsFromTheHostReachTheListenerOnTheUiThread) {
  const std::filesystem::path socket_dir = SocketFolder("sock");
  auto company = sim::tessaro::Company::Open(":memory:", kPath);
  sim::tessaro::Host host(company, socket_dir.string());
  host.Start();
  sdk::ScopedProcessorFactory over_socket(sdk::SocketProcessorFactory(socket_dir.string()));
  MainMod::MainWith("/action=setup", kj::RegistrationStartServices(),
                    MainMod::StartConstants{false, "Standard", a_GlobalFunctions::AppID()});
  StoreUser();
  auto service = kj::StartMenuListener(runtime_, listener_, socket_dir.string());

  auto deliver = [&](auto fire) {
    // The delivering thread wakes the pump when the host has its answer.
    auto queue = runtime_.queue().shared_from_this();
    auto taken = std::async(std::launch::async, [fire, queue] {
      const int n = fire();
      queue->Post([] {});
      return n;
    });
    EXPECT_TRUE(PumpFor(
        [&] { return taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return taken.get();
  };
  EXPECT_EQ(deliver([&] { return host.DeliverMenuEvent("ViewReport"); }), 1);
  EXPECT_TRUE(runtime_.Get<ViewReport>().Visible());
  EXPECT_EQ(runtime_.Get<ViewReport>().CompanyName.Text(), kKey);
  // A tag the program did not subscribe is not delivered.
  EXPECT_EQ(deliver([&] { return host.DeliverMenuEvent("ScanCheck"); }), 0);
  EXPECT_EQ(deliver([&] { return host.DeliverCompanyFileEvent(0); }), 1);
  EXPECT_EQ(ended_, 1);
  service.reset();
  host.Stop();
}

// A host whose listener connections each get one registration answer and then what the test
// gives them; connections beyond the scripts are refused (the host went away).
class ScriptedListenerHost {
 public:
  using Script = std::function<void(int fd)>;
  ScriptedListenerHost(const std::string& dir, std::vector<Script> scripts)
      : dir_(dir), server_(sdk::wire::Listen(dir)) {
    thread_ = std::thread([this, scripts = std::move(scripts)] {
      for (const Script& script : scripts) {
        pollfd p{server_.get(), POLLIN, 0};
        const int guard_ms =
            static_cast<int>(std::chrono::milliseconds(platform::win::testing::kHangGuard).count());
        if (::poll(&p, 1, guard_ms) != 1) break;  // the program did not come back
        sdk::wire::Fd c(::accept(server_.get(), nullptr, nullptr));
        if (!c) return;
        auto m = sdk::wire::Receive(c.get());
        if (!m || (*m)[0] != "LISTEN") return;
        sdk::wire::Send(c.get(), {"OK"});
        script(c.get());
      }
      // Gone: nobody answers at the socket any more.
      ::unlink(sdk::wire::SocketPath(dir_).c_str());
      server_ = sdk::wire::Fd();
    });
  }
  ~ScriptedListenerHost() { thread_.join(); }

 private:
  std::string dir_;
  sdk::wire::Fd server_;
  std::thread thread_;
};

void WriteRaw(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A frame the program cannot read (17 fields, a field of nearly 4 GB) does not end its
// listening: it registers again and the next event, the company-file close, still arrives.
TEST_F(MenuListenerTest, BrokenFrameFromTheHostIsFollowedByAReconnect) {
  const std::filesystem::path dir = SocketFolder("sock-broken");
  std::promise<void> answered;
  std::promise<void> done_listening;  // the host keeps the last link until the test is done
  auto queue = runtime_.queue().shared_from_this();  // woken when the host has its answer
  ScriptedListenerHost host(
      dir.string(),
      {[](int fd) { WriteRaw(fd, std::string("\0\0\0\x11", 4)); },
       [](int fd) { WriteRaw(fd, std::string("\0\0\0\x01\xff\xff\xff\xf0", 8)); },
       [&](int fd) {
         sdk::wire::Send(fd, {"EVENT", CompanyFileXml(0)});
         auto reply = sdk::wire::Receive(fd);
         EXPECT_TRUE(reply && (*reply)[0] == "OK");
         answered.set_value();
         queue->Post([] {});
         done_listening.get_future().wait();
       }});
  std::string lost;
  auto service = kj::StartMenuListener(runtime_, listener_, dir.string(), {},
                                       [&](const std::string& reason) { lost = reason; });
  auto done = answered.get_future();
  EXPECT_TRUE(
      PumpFor([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(ended_, 1);
  service.reset();
  done_listening.set_value();
  EXPECT_EQ(lost, "");
}

// A host that closes the link (it ended, or was killed) leaves the program nothing to hear: the
// program is told, so that it ends rather than stay running deaf.
TEST_F(MenuListenerTest, HostThatClosesTheLinkIsReportedAsLost) {
  const std::filesystem::path dir = SocketFolder("sock-closed");
  ScriptedListenerHost host(dir.string(), {[](int) {}});
  std::promise<std::string> lost;
  auto service = kj::StartMenuListener(runtime_, listener_, dir.string(), {},
                                       [&](const std::string& reason) { lost.set_value(reason); });
  auto reason = lost.get_future();
  ASSERT_EQ(reason.wait_for(platform::win::testing::kHangGuard), std::future_status::ready);
  EXPECT_EQ(reason.get(), "the accounting application closed the link");
  service.reset();
  EXPECT_EQ(ended_, 0);
}

// When the host cannot be reached again after a broken frame, the program is told why, so the
// resident program ends with a message instead of staying deaf. The pauses before the second and
// third attempts are the process clock's: under a test's simulated clock they cost no real time.
TEST_F(MenuListenerTest, BrokenFrameAndNoHostToReconnectToIsReported) {
  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride use(clock);
  const platform::win::TimePoint start = clock.Now();
  const std::filesystem::path dir = SocketFolder("sock-gone");
  ScriptedListenerHost host(dir.string(),
                            {[](int fd) { WriteRaw(fd, std::string("\0\0\0\0", 4)); }});
  std::promise<std::string> lost;
  auto service = kj::StartMenuListener(runtime_, listener_, dir.string(), {},
                                       [&](const std::string& reason) { lost.set_value(reason); });
  auto reason = lost.get_future();
  ASSERT_EQ(reason.wait_for(platform::win::testing::kHangGuard), std::future_status::ready);
  EXPECT_EQ(reason.get(),
            "the link to the accounting application broke (bad field count in message) and "
            "could not be made again");
  EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(400));
  service.reset();
  EXPECT_EQ(ended_, 0);
}

}  // namespace
