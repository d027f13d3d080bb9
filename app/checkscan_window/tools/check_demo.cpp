// kj-check-demo: the check-scan window opened by a "ScanCheck" menu event against the accounting
// application reached over its local socket and the gateway the environment names (the loopback
// simulator in the demo). The company's check reader is the first-family scanner: the real
// ChequeApi library of DRIVER_DIR over the simulated scanner core.
//
//   kj-check-demo check COMPANY_KEY COMPANY_FILE_PATH DRIVER_DIR
//
// The scanner's hopper gets one check, whose code line the scanner reads from the check's
// picture; Corner Cafe pays for a new sales receipt with it: the window's MICR line and thumbnail
// after the scan, the result box, and whether any file of the
// scan is left are printed. Answers 0 when the check was scanned, approved and recorded, and its
// files deleted.
//
//   kj-check-demo page COMPANY_KEY COMPANY_FILE_PATH DRIVER_DIR
//
// Serves the window to a browser page (the program's web host) until it is signalled. Builds of
// this kind have no "Scan Check" menu item, so the page's menu holds the one item that builds of
// kind OL add, and the window opens from it. The scanner's hopper starts empty; the page's
// simulated-device control "Put a check in the scanner" (and `vorla-hopper put`) puts one into
// the hopper folder KJ_VORLA_HOPPER (one of its own when unset), each with the next check number.
// The address goes to the standard error stream and to KJ_UI_ADDRESS_FILE.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "app/listener/menu_listener.h"
#include "app/checkscan_window/scan_check_form.h"
#include "app/shell/build_constants.h"
#include "app/shell/forms/program_runtime.h"
#include "app/shell/settings.h"
#include "platform/sdk/events.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/socket_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/ui/web_host.h"
#include "platform/win/message_queue.h"
#include "sim/vorla/engine_control.h"
#include "sim/vorla/hopper.h"
#include "sim/vorla/settings.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;

constexpr const char* kPrintedLine = "T021000021T 4455667788O 2044";

// One check in the simulated scanner's hopper (the core the driver loads from DRIVER_DIR). The
// device reads the code line from the check's picture (the line the simulated printer put on
// its front in E-13B), through the library's line recogniser.
bool LoadCheck(const std::string& driver_dir) {
  if (sim::vorla::InstallDevice("QK-R4200U", "USB001") != 0) return false;
  if (sim::vorla::SetDeviceNumber("QK-R4200U", "CheckScanner", "CodeLineFromImage", 1) != 0) {
    return false;
  }
  void* core = ::dlopen((driver_dir + "/libEngineHub.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (core == nullptr) return false;
  auto reset = reinterpret_cast<void (*)()>(::dlsym(core, "EngineHubSim_Reset"));
  auto load = reinterpret_cast<std::int32_t (*)(const SimDocumentSpec*)>(
      ::dlsym(core, "EngineHubSim_LoadDocument"));
  if (reset == nullptr || load == nullptr) return false;
  reset();
  SimDocumentSpec check{};
  check.micrLine = kPrintedLine;
  check.fields[0] = "4455667788";
  check.fields[3] = "2044";
  check.fields[5] = "021000021";
  return load(&check) == 0;
}

// The company's check reader is the first-family scanner, and the demo store's sign-in for kinds
// whose scanned checks go in as a store (stored enciphered, as the set-up window stores them);
// the demo gateway knows it (--store-account).
void SetUpCompany(const std::string& company, const std::string& driver_dir) {
  a_GlobalFunctions::SaveCompanySetting(company, "CheckReader", "VORLA QK-R4200");
  a_GlobalFunctions::SaveCompanySetting(company, "ZTStoreID", "demo-store");
  a_GlobalFunctions::SaveCompanySetting(company, "ZTMerchantID", "demo-merchant");
  a_GlobalFunctions::SaveCompanySetting(company, "ZTLocationID", "demo-location");
  a_GlobalFunctions::SaveCompanySetting(company, "ZTStoreKey", "demo-store-key");
  ::setenv("KJ_CHEQUEAPI_LIBRARY", (driver_dir + "/libChequeApi.so").c_str(), 1);
}

std::string ScanCheckEvent(const std::string& company_path) {
  sdk::EventMsgSet event;
  event.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_path, "ScanCheck"}};
  return sdk::RenderEventXml(event);
}

int Check(const std::string& company, const std::string& company_path,
          const std::string& driver_dir) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  SetUpCompany(company, driver_dir);
  if (!LoadCheck(driver_dir)) {
    std::cout << "  the simulated scanner could not be prepared\n";
    return 1;
  }

  KJMenuListener listener(runtime, [] {});
  listener.inform(ScanCheckEvent(company_path));
  ScanCheck& f = runtime.Get<ScanCheck>();
  std::cout << "  window: " << f.Caption() << "; SEC code " << f.SecCode.Text() << "\n";

  f.ApplyMethod[ScanCheck::kApplyNewSalesReceipt].Click();
  f.CustomerList.ChooseText("Corner Cafe");
  f.ItemList.ChooseText("Consulting");
  f.Amount.TypeText("75.00");
  f.OrderDescription.TypeText("Check at the counter");
  f.RunScanCheck.Click();
  auto queue = platform::win::MessageQueue::ForCurrentThread();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (f.Scanning() && std::chrono::steady_clock::now() < deadline) {
    queue->RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The line read from the picture is the line printed on the check.
  const bool scanned = !f.Scanning() && f.ScanTrack.Text() == kPrintedLine;
  const std::filesystem::path thumbnail = f.CheckThumbnail.Picture();
  std::cout << "  scanned: MICR '" << f.ScanTrack.Text() << "', check number "
            << f.CheckNumber.Text() << ", thumbnail "
            << (thumbnail.empty() ? "none" : thumbnail.filename().string()) << "\n";

  const std::size_t from = host.Shown().size();
  f.Command2.Click();
  bool approved = false, reported = false;
  for (std::size_t i = from; i < host.Shown().size(); ++i) {
    approved |= host.Shown()[i].text.rfind("The transaction was successful.", 0) == 0;
    // An approval the company file did not record is no success of the demonstration.
    reported |= host.Shown()[i].text.find("Encountered error") != std::string::npos;
  }
  const bool files_gone = f.ScanFiles() == nullptr &&
                          (thumbnail.empty() || !std::filesystem::exists(thumbnail));
  std::cout << "  after the payment: window " << (f.Visible() ? "shown again" : "hidden")
            << ", the scan's files " << (files_gone ? "deleted" : "still there") << "\n";
  return scanned && approved && !reported && files_gone ? 0 : 1;
}

int Page(const std::string& company, const std::string& company_path,
         const std::string& driver_dir) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  if (sim::vorla::InstallDevice("QK-R4200U", "USB001") != 0) {
    std::cerr << "kj-check-demo: the simulated scanner could not be installed\n";
    return 1;
  }
  SetUpCompany(company, driver_dir);
  const char* set_hopper = std::getenv(sim::vorla::kHopperVariable);
  std::filesystem::path hopper;
  if (set_hopper != nullptr && *set_hopper != '\0') {
    hopper = set_hopper;
  } else {
    std::string made = (std::filesystem::temp_directory_path() / "kj-hopper-XXXXXX").string();
    if (::mkdtemp(made.data()) == nullptr) return 1;
    hopper = made;
    ::setenv(sim::vorla::kHopperVariable, made.c_str(), 1);
  }

  // The page's picks reach the runtime and the listener, made after the host; no pick comes
  // before Start.
  struct Ends {
    ui::Runtime* runtime = nullptr;
    KJMenuListener* listener = nullptr;
  } ends;
  // The person's hand at the scanner: each check the next number, so no two look alike.
  std::atomic<int> next_number{2044};
  ui::WebHostOptions options;
  options.title = "KJ_ZiraviRirov";
  options.menu_title = a_GlobalFunctions::BrandName() + " KJ";
  options.menu = {{"Scan Check", "ScanCheck"}};
  options.on_menu = [&ends, company_path](const std::string&) {
    ends.runtime->queue().Post(
        [&ends, company_path] { ends.listener->inform(ScanCheckEvent(company_path)); });
  };
  options.devices_title = "Simulated scanner";
  options.devices = {{"Put a check in the scanner", "feed"}};
  options.on_device = [hopper, &next_number](const std::string&) {
    const std::string number = std::to_string(next_number++);
    const std::string error = sim::vorla::PutCheck(
        hopper, sim::vorla::MakeCheck("021000021", "4455667788", number));
    std::cerr << "kj-check-demo: "
              << (error.empty() ? "check " + number + " put into the scanner's hopper" : error)
              << std::endl;
  };
  options.log = [](const std::string& line) { std::cerr << "kj-check-demo: " << line << "\n"; };
  ui::WebHost web(std::move(options));
  ui::Runtime runtime(web);
  kj::ScopedProgramUi program_ui(runtime);
  KJMenuListener listener(runtime, [] {});
  ends = {&runtime, &listener};
  const std::string address = web.Start(runtime);
  std::cerr << "kj-check-demo: the check-scan window's page is at " << address << std::endl;
  if (const char* file = std::getenv("KJ_UI_ADDRESS_FILE")) {
    const mode_t old = ::umask(077);
    std::ofstream(file) << address << "\n";
    ::umask(old);
  }
  std::thread([&runtime, &web, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    web.Stop();  // a dialog waiting for the page is answered as Enter would
    runtime.Quit(0);
  }).detach();
  const int code = runtime.Run();
  web.Stop();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "check" || mode == "page") && argc == 5) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return mode == "check" ? Check(argv[2], argv[3], argv[4]) : Page(argv[2], argv[3], argv[4]);
  }
  std::cerr << "usage: kj-check-demo check|page COMPANY_KEY COMPANY_FILE_PATH DRIVER_DIR\n";
  return 2;
}
