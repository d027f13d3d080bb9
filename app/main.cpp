// Process entry of KJ_ZiraviRirov. The start procedure (MainMod::Main) decides from the command
// line whether the program runs one job and ends or stays resident; resident, the program has no
// loop of its own: it serves its user-interface thread's message queue, which carries the
// accounting application's callbacks and the forms' events, until something asks it to end.
#include <pthread.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/batch/unattended_batch.h"
#include "app/comserver/com_server.h"
#include "app/listener/registration.h"
#include "app/listener/resident.h"
#include "app/shell/build_constants.h"
#include "app/shell/command_line.h"
#include "app/shell/main_mod.h"
#include "app/shell/forms/program_runtime.h"
#include "platform/sdk/socket_processor.h"
#include "platform/sdk/wire.h"
#include "platform/ui/describe.h"
#include "platform/ui/form.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/ui/web_host.h"
#include "platform/win/clock.h"
#include "platform/win/message_queue.h"

namespace {

// KJ_UI=web: the windows are served to a browser page on this machine (platform/ui/web_host.h),
// with the accounting application's menu for this build on it. A pick goes to the application,
// which calls the program back as it does for a pick in its own menu.
std::unique_ptr<platform::ui::WebHost> MakeWebHost() {
  const char* ui = std::getenv("KJ_UI");
  if (!ui || std::string(ui) != "web") return nullptr;
  platform::ui::WebHostOptions options;
  options.title = "KJ_ZiraviRirov";
  options.menu_title = a_GlobalFunctions::BrandName() + " KJ";
  for (const kj::MenuItem& item : kj::MenuItemsFor(kj::ThisBuild())) {
    options.menu.push_back({item.display_text, item.event_tag});
  }
  options.on_menu = [](const std::string& tag) {
    platform::sdk::TriggerEvent(platform::sdk::wire::DefaultSocketDir(), tag);
  };
  if (const char* port = std::getenv("KJ_UI_PORT")) options.port = std::atoi(port);
  // KJ_UI_HOST: host names (with their ports) the page may be reached by besides the loopback
  // address, comma-separated; a tunnel's local end ("localhost:8080").
  if (const char* hosts = std::getenv("KJ_UI_HOST")) {
    std::string list = hosts;
    for (std::size_t at = 0; at <= list.size();) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      if (comma > at) options.extra_hosts.push_back(list.substr(at, comma - at));
      at = comma + 1;
    }
  }
  return std::make_unique<platform::ui::WebHost>(std::move(options));
}

// The page's address (with its token) on the standard error stream, and for a script that
// starts the program, in KJ_UI_ADDRESS_FILE (readable by this user only).
void AnnounceAddress(const std::string& address) {
  std::cerr << "KJ_ZiraviRirov: the windows are at " << address << std::endl;
  if (const char* file = std::getenv("KJ_UI_ADDRESS_FILE")) {
    const mode_t old = umask(077);
    std::ofstream(file) << address << "\n";
    umask(old);
  }
}

// Writes each window that became visible, described as a person sees it, to the standard error
// stream. A ticker posts the check to the runtime's queue every 200 ms (one at a time), so it runs
// between events, after the one that showed the window. Made after the runtime, gone before it.
class ShownWindowLog {
 public:
  explicit ShownWindowLog(platform::ui::Runtime& runtime)
      : runtime_(runtime), ticker_([this] { Tick(); }) {}
  ~ShownWindowLog() {
    stop_ = true;
    ticker_.join();
    *alive_ = false;
  }

 private:
  void Tick() {
    while (!stop_) {
      if (!pending_.exchange(true)) {
        runtime_.queue().Post([this, alive = alive_] {
          if (*alive) Check();
        });
      }
      platform::win::CurrentClock().SleepFor(std::chrono::milliseconds(200));
    }
  }
  // Runtime thread.
  void Check() {
    pending_ = false;
    std::set<std::string> visible;
    for (const platform::ui::Form* f : runtime_.LoadedForms()) {
      if (!f->Visible()) continue;
      visible.insert(f->Name());
      if (!logged_.contains(f->Name())) {
        std::cerr << "UI: " << platform::ui::DescribeForPerson(f->Snapshot()) << std::flush;
      }
    }
    logged_ = std::move(visible);
  }

  platform::ui::Runtime& runtime_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> pending_{false};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::set<std::string> logged_;
  std::thread ticker_;
};

// Set once the program serves its message loop; before that no quit request would be heard.
std::atomic<bool> g_looping{false};

}  // namespace

int main(int argc, char** argv) {
  // SIGINT and SIGTERM end the resident program through its own queue, like a close request, so
  // that nothing is cut off in the middle of a handler. They are blocked before any thread
  // starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The start procedure sees the arguments as one text joined by blanks, as it did on Windows.
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  // A run that names a company charges its batch without a user: it never waits on a page that
  // nobody may open, whatever KJ_UI says.
  const bool unattended_run = !MainMod::ParseStartCommand(command_line).company.empty();

  // Without the browser page, dialogs are answered as Enter would answer them and written to
  // the standard error stream.
  platform::ui::UnattendedHost unattended(
      [](std::string_view line) { std::cerr << line << std::endl; });
  const std::unique_ptr<platform::ui::WebHost> web = unattended_run ? nullptr : MakeWebHost();
  platform::ui::Runtime runtime(web ? static_cast<platform::ui::Host&>(*web) : unattended);
  kj::ScopedProgramUi program_ui(runtime);
  // The page's server reaches into the runtime: it stops before the runtime goes.
  struct StopWeb {
    platform::ui::WebHost* host;
    ~StopWeb() {
      if (host) host->Stop();
    }
  } stop_web{web.get()};
  if (web) AnnounceAddress(web->Start(runtime));
  // Without the page, each window a person would now see goes to the standard error stream with
  // the dialogs, as it stands once the event that showed it has run.
  std::optional<ShownWindowLog> window_log;
  if (!web && !unattended_run) window_log.emplace(runtime);

  std::thread([&runtime, web = web.get(), stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    if (!g_looping) {
      // Start-up, registration or the unattended run: the main thread may be waiting on the
      // accounting application, and no loop would hear a quit. The program ends at once, as
      // the signal would end it, with what it wrote flushed.
      std::cerr << "KJ_ZiraviRirov: ended by signal " << signal_number << std::endl;
      std::fflush(nullptr);
      std::_Exit(128 + signal_number);
    }
    if (web) web->Stop();  // a dialog waiting for the page is answered as Enter would
    runtime.Quit(0);
  }).detach();

  // "/regserver" and "/unregserver" write or remove the program's COM classes, then end.
  if (auto rc = kj::com_server::HandleRegistrationSwitch(command_line)) return *rc;

  kj::InstallSdkLink();
  MainMod::StartOutcome outcome;
  try {
    MainMod::StartServices services = kj::RegistrationStartServices();
    services.RunUnattendedBatch = [](const std::string& company, const std::string& account,
                                     const std::string& preference) {
      return UnattendedBatch::RunUnattendedBatch(company, account, preference);
    };
    outcome = MainMod::Main(command_line, services);
  } catch (...) {
    // The start has no handler of its own: its failure stops the program with a message box.
    // An untitled box of the program carries the program's name.
    runtime.MsgBox(MainMod::StartFailureText(std::current_exception()), platform::ui::vbOKOnly,
                   "KJ_ZiraviRirov");
    return 1;
  }
  if (!outcome.stay_resident) return outcome.exit_code;
  const kj::com_server::ComServer com_server(runtime);
  const auto listener = kj::StartResidentListener(runtime);
  if (!listener) {
    // Without the application's callbacks nothing reaches the program, except a browser page of
    // the web front end.
    if (!web) {
      std::cerr << "KJ_ZiraviRirov: without the accounting application nothing can reach this "
                   "program; it ends."
                << std::endl;
      return 2;
    }
    std::cerr << "KJ_ZiraviRirov: no accounting application: only the browser page reaches "
                 "this program; it stays until the page or a signal ends it."
              << std::endl;
  }
  g_looping = true;  // a stop request from here on is heard by Run, even before it starts
  std::cerr << "KJ_ZiraviRirov: resident, waiting for callbacks" << std::endl;
  return runtime.Run();
}
