// kj-check-demo: the check-scan window opened by a "ScanCheck" menu event against the accounting
// application reached over its local socket and the gateway the environment names (the loopback
// simulator in the demo). The company's check reader is the first-family scanner: the real
// ChequeApi library of DRIVER_DIR over the simulated scanner core, whose hopper gets one check.
// Corner Cafe pays for a new sales receipt with it: the window's MICR line and thumbnail after
// the scan, the result box, and whether any file of the scan is left are printed.
//
//   kj-check-demo check COMPANY_KEY COMPANY_FILE_PATH DRIVER_DIR
//
// Answers 0 when the check was scanned, approved and its files deleted.
#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "app/listener/menu_listener.h"
#include "app/scancheck/scan_check_form.h"
#include "app/shell/program_ui.h"
#include "app/shell/settings.h"
#include "platform/sdk/events.h"
#include "platform/sdk/request_processor.h"
#include "platform/sdk/socket_processor.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/win/message_queue.h"
#include "sim/vorla/engine_control.h"
#include "sim/vorla/settings.h"

namespace {

namespace sdk = platform::sdk;
namespace ui = platform::ui;

// One check in the simulated scanner's hopper (the core the driver loads from DRIVER_DIR).
bool LoadCheck(const std::string& driver_dir) {
  if (sim::vorla::InstallDevice("QK-R4200U", "USB001") != 0) return false;
  void* core = ::dlopen((driver_dir + "/libEngineHub.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (core == nullptr) return false;
  auto reset = reinterpret_cast<void (*)()>(::dlsym(core, "EngineHubSim_Reset"));
  auto load = reinterpret_cast<std::int32_t (*)(const SimDocumentSpec*)>(
      ::dlsym(core, "EngineHubSim_LoadDocument"));
  if (reset == nullptr || load == nullptr) return false;
  reset();
  SimDocumentSpec check{};
  check.micrLine = "T021000021T 4455667788U 2044";
  check.fields[0] = "4455667788";
  check.fields[3] = "2044";
  check.fields[5] = "021000021";
  return load(&check) == 0;
}

int Check(const std::string& company, const std::string& company_path,
          const std::string& driver_dir) {
  ui::UnattendedHost host([](std::string_view line) { std::cout << "  " << line << "\n"; });
  ui::Runtime runtime(host);
  kj::ScopedProgramUi program_ui(runtime);
  a_GlobalFunctions::SaveCompanySetting(company, "CheckReader", "VORLA QK-R4200");
  // The demo store's sign-in for kinds whose scanned checks go in as a store (stored enciphered,
  // as the set-up window stores them); the demo gateway knows it (--store-account).
  a_GlobalFunctions::SaveCompanySetting(company, "ZTStoreID", "demo-store");
  a_GlobalFunctions::SaveCompanySetting(company, "ZTMerchantID", "demo-merchant");
  a_GlobalFunctions::SaveCompanySetting(company, "ZTLocationID", "demo-location");
  a_GlobalFunctions::SaveCompanySetting(company, "ZTStoreKey", "demo-store-key");
  if (!LoadCheck(driver_dir)) {
    std::cout << "  the simulated scanner could not be prepared\n";
    return 1;
  }
  ::setenv("KJ_CHEQUEAPI_LIBRARY", (driver_dir + "/libChequeApi.so").c_str(), 1);

  KJMenuListener listener(runtime, [] {});
  sdk::EventMsgSet event;
  event.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_path, "ScanCheck"}};
  listener.inform(sdk::RenderEventXml(event));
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
  const bool scanned = !f.Scanning() && !f.ScanTrack.Text().empty();
  const std::filesystem::path thumbnail = f.CheckThumbnail.Picture();
  std::cout << "  scanned: MICR '" << f.ScanTrack.Text() << "', check number "
            << f.CheckNumber.Text() << ", thumbnail "
            << (thumbnail.empty() ? "none" : thumbnail.filename().string()) << "\n";

  const std::size_t from = host.Shown().size();
  f.Command2.Click();
  bool approved = false;
  for (std::size_t i = from; i < host.Shown().size(); ++i) {
    approved |= host.Shown()[i].text.rfind("The transaction was successful.", 0) == 0;
  }
  const bool files_gone = f.ScanFiles() == nullptr &&
                          (thumbnail.empty() || !std::filesystem::exists(thumbnail));
  std::cout << "  after the payment: window " << (f.Visible() ? "shown again" : "hidden")
            << ", the scan's files " << (files_gone ? "deleted" : "still there") << "\n";
  return scanned && approved && files_gone ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "check" && argc == 5) {
    sdk::SetProcessorFactory(sdk::SocketProcessorFactory());
    return Check(argv[2], argv[3], argv[4]);
  }
  std::cerr << "usage: kj-check-demo check COMPANY_KEY COMPANY_FILE_PATH DRIVER_DIR\n";
  return 2;
}
