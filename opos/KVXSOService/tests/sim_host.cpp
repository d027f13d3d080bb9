// KVXSOService with a simulated newer scanner: the agent library in the folder given first
// (`--install DIR`) is handed a simulated USB bus with one scanner plugged in, then the host
// program runs with the remaining arguments. With `--check LINE` next, each SIGUSR1 the program
// receives feeds the scanner one check whose code line is LINE (its magnetic line E-13B).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KVXSOService/Daemon.h"
#include "platform/win/shared_library.h"
#include "platform/win/testing/temp_folder.h"
#include "sim/usbscanner/check_documents.h"
#include "sim/usbscanner/sim_scanner.h"
#include "sim/usbscanner/synthetic_images.h"

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "--install") != 0) {
    std::fprintf(stderr, "usage: kvxsoservice_sim_host --install DIR [--check LINE] [KVXSOService arguments]\n");
    return 2;
  }
  const std::string install = argv[2];
  // The firmware images the agent loads into a scanner it sets up.
  // They go on every way out of this program but a kill.
  const platform::win::testing::TempFolder folder("kj-simhost-images");
  if (folder.path().empty()) return 3;
  const auto images = sim::usbscanner::WriteSyntheticImages(folder / "images", 5);
  ::setenv("KVXSORL_IMAGE_DIR", images.folder.c_str(), 1);
  auto agent = platform::win::SharedLibrary::Load(install + "/libKVXSorl_AgentDll.so");
  if (!agent.ok()) return 3;
  static sim::usbscanner::SimUsbBus bus;
  sim::usbscanner::Identity id;
  id.model = 5;
  id.board = 5;
  id.serial = "KX0000000071";
  auto scanner = std::make_shared<sim::usbscanner::SimScanner>(id);
  sim::usbscanner::InstallOptics(*scanner, 5);
  bus.Plug(scanner);
  auto set_bus = agent.value()->Function<std::int32_t(void*)>("KVXSORLAGENT_SetUsbBus");
  if (!set_bus.ok() || set_bus.value()(&bus) != 0) return 3;
  int next = 3;
  if (argc > 4 && std::strcmp(argv[3], "--check") == 0) {
    const std::string printed = argv[4];
    next = 5;
    // Blocked here, before the host's threads start, so only the feeder takes it.
    sigset_t feed;
    sigemptyset(&feed);
    sigaddset(&feed, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &feed, nullptr);
    std::thread([feed, printed, scanner] {
      const sim::usbscanner::ModelGeometry g = sim::usbscanner::GeometryOf(5);
      sim::usbscanner::CheckDocument check = sim::usbscanner::MakeCheck(g, 700, 11);
      // The simulator's own read head over the printed line, with the DS7100's run-in.
      check.micr = sim::usbscanner::CodeLineStream(g, printed, 11);
      for (;;) {
        int signal_number = 0;
        if (sigwait(&feed, &signal_number) != 0) return;
        scanner->QueueDocument(sim::usbscanner::TimelineFor(g, check));
      }
    }).detach();
  }
  std::vector<char*> rest = {argv[0]};
  for (int i = next; i < argc; ++i) rest.push_back(argv[i]);
  rest.push_back(nullptr);
  return kvxsoservice::RunHostProgram(static_cast<int>(rest.size() - 1), rest.data());
}
