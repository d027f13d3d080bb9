// Runs the newer driver's scanner object against the simulated USB scanner through the real
// agent library: an install folder with the agent and the recognition engine, a scanner of
// the given model plugged in, then connect, initialise, the status word, a configuration item
// read and written, and disconnect.
//
//   tarnx_driver_demo [model 1..7]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "TarnXScannerInterface/TarnXScanner.h"
#include "platform/win/shared_library.h"
#include "sim/usbscanner/check_documents.h"
#include "sim/usbscanner/sim_scanner.h"
#include "sim/usbscanner/synthetic_images.h"

namespace fs = std::filesystem;
namespace su = sim::usbscanner;

// Exit codes: 2 for a model out of range, 1 when the agent does not load or connect or initialise
// fails, 0 once initialise succeeds.
int main(int argc, char** argv) {
  // Text that is not a number becomes 0 in atoi, so the range check below turns it away as well.
  const int model = argc > 1 ? std::atoi(argv[1]) : 5;
  if (model < 1 || model > 7) {
    std::fprintf(stderr, "model 1..7\n");
    return 2;
  }
  // The process id in the name keeps runs going on at the same time out of each other's folder.
  const fs::path install = fs::temp_directory_path() / ("tarnx-demo-" + std::to_string(::getpid()));
  fs::create_directories(install);
  fs::create_symlink(KVXSORL_AGENT_LIBRARY, install / "libKVXSorl_AgentDll.so");
  fs::create_symlink(KVXRECOG_LIBRARY, install / "libKVXRecog.so");
  const auto images = su::WriteSyntheticImages(install / "images", static_cast<std::uint8_t>(model));
  ::setenv("KVXSORL_IMAGE_DIR", images.folder.c_str(), 1);

  // Declared before the agent, so it is destroyed after it: the agent is handed a bare pointer to
  // this bus below.
  su::SimUsbBus bus;
  su::Identity id;
  id.model = static_cast<std::uint8_t>(model);
  id.board = static_cast<std::uint8_t>(model);
  auto scanner = std::make_shared<su::SimScanner>(id);
  su::InstallOptics(*scanner, model);
  bus.Plug(scanner);
  auto agent = platform::win::SharedLibrary::Load(install / "libKVXSorl_AgentDll.so");
  if (!agent.ok()) return 1;
  // The bus is set before the driver is built, so the simulated scanner is already plugged in when
  // connect looks for one.
  agent.value()->Function<std::int32_t(void*)>("KVXSORLAGENT_SetUsbBus").value()(&bus);

  // Stays 1 unless initialise succeeds; a failed status read or configuration write is only
  // printed.
  int rc = 1;
  {
    // The inner block destroys the driver before the scanner is unplugged and the install folder
    // it was given is removed.
    tarnx::CTarnXScanner driver(install);
    auto connect = driver.TarnX_Connect(0, 1000);
    std::printf("TarnX_Connect: %s, last result %d\n", connect.ok() ? "yes" : "no",
                driver.LastScannerReturnCode());
    if (connect.ok()) {
      // The scanner serves more than status and ping once its start-up is over.
      KVXScannerLib::stConfigOpts probe{};
      probe.lConfigItem = tarnx::config_item::kMicrFont;
      // Up to 100 reads with 20 ms between them, so about two seconds of waiting plus the calls
      // themselves. Running out of tries is not reported here; initialise is attempted regardless.
      for (int i = 0; i < 100 && !driver.GetConfig(probe).ok(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      auto init = driver.TarnX_Initialize();
      std::printf("TarnX_Initialize: %s, last result %d\n", init.ok() ? "yes" : "no",
                  driver.LastScannerReturnCode());
      std::printf("model %s (type %d), serial %s, firmware %s, %s imager\n",
                  driver.model_name().c_str(), driver.scanner_type(),
                  driver.serial_number().c_str(), driver.software_version_text().c_str(),
                  driver.colour_imager() ? "colour" : "grey");
      // The record is printed only after a successful read, so stale or unset fields are not shown
      // as the scanner's status.
      if (driver.TarnX_ReadStatus().ok()) {
        const auto st = driver.StatusRecord();
        std::printf("status 0x%08X, documents %d, standby %s\n", static_cast<unsigned>(st.lStatus),
                    st.lDocumentCount, driver.TarnX_IsStandby() ? "yes" : "no");
      }
      KVXScannerLib::stConfigOpts flow{};
      flow.lConfigItem = tarnx::config_item::kDocumentFlow;
      flow.dwConfigBytes = 's';
      flow.lImageOptions = 0x06;
      std::printf("document flow put: %s, flow mode %d\n", driver.PutConfig(flow).ok() ? "yes" : "no",
                  driver.flow_mode());
      std::printf("connected: %s\n", driver.TarnX_IsDeviceConnected() ? "yes" : "no");
      rc = init.ok() ? 0 : 1;
    }
    // Runs after a failed connect too.
    std::printf("TarnX_Disconnect: %s\n", driver.TarnX_Disconnect().ok() ? "yes" : "no");
  }
  bus.Unplug(id.path);
  fs::remove_all(install);
  return rc;
}
