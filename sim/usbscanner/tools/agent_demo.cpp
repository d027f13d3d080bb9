// Runs the USB scanner agent against the simulated scanner: a scanner arrives in boot-loader
// state, the agent loads synthetic firmware and FPGA images, the scanner re-enumerates and is
// reported ready; device 0 is opened and a few frames go through the command pipe.
//
//   kvxsorl_agent_demo [absolute path of libKVXSorl_AgentDll.so]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/win/message_queue.h"
#include "platform/win/shared_library.h"
#include "platform/win/window.h"
#include "sim/usbscanner/sim_scanner.h"
#include "sim/usbscanner/pipe_client.h"
#include "sim/usbscanner/synthetic_images.h"

namespace win = platform::win;
namespace su = sim::usbscanner;

#include "platform/win/named_pipe.h"

using sim::usbscanner::AskPipe;

int main(int argc, char** argv) {
  const std::string library = argc > 1 ? argv[1] : KVXSORL_AGENT_LIBRARY;
  const auto images = su::WriteSyntheticImages(
      std::filesystem::temp_directory_path() / ("kvxsorl-demo-" + std::to_string(::getpid())));
  ::setenv("KVXSORL_IMAGE_DIR", images.folder.c_str(), 1);

  su::SimUsbBus bus;
  auto scanner = std::make_shared<su::SimScanner>(su::Identity{.firmware_version = 0x01000000},
                                                  su::kModeBootLoader);
  scanner->set_after_load(su::kModeApplication, su::kSyntheticFirmwareVersion);
  scanner->SetHardwareByte(10, 5);
  scanner->Script(0x7F, [](const std::vector<std::uint8_t>&, std::uint8_t*) {
    return std::vector<std::uint8_t>{};
  });
  bus.Plug(scanner);

  auto lib = win::SharedLibrary::Load(library);
  if (!lib.ok()) {
    std::fprintf(stderr, "cannot load %s\n", library.c_str());
    return 1;
  }
  auto set_bus = lib.value()->Function<std::int32_t(void*)>("KVXSORLAGENT_SetUsbBus").value();
  auto init = lib.value()->Function<std::int32_t(std::uint32_t)>("KVXSORLAGENT_Init").value();
  auto device_init = lib.value()->Function<std::int32_t(std::int32_t)>("KVXSORLAGENT_DeviceInit").value();
  auto pipe_id = lib.value()->Function<std::int32_t(std::int32_t, char*, std::int32_t)>(
                              "KVXSORLAGENT_GetPipeID").value();
  auto close = lib.value()->Function<std::int32_t()>("KVXSORLAGENT_Close").value();

  int ready = 0;
  const win::HWND client = win::CreateHiddenWindow(
      [&](win::HWND, win::UINT m, win::WPARAM w, win::LPARAM) {
        if (m == 1025) { std::printf("agent: scanner ready (1025)\n"); ready = 1; }
        if (m == 1026) std::printf("agent: scanner removed (1026)\n");
        if (m == 1027) { std::printf("agent: set-up failed (1027, %d)\n", static_cast<int>(w)); ready = -1; }
        return 0;
      });
  set_bus(&bus);
  std::printf("scanner plugged in, mode 0x%02X\n", scanner->mode());
  std::printf("KVXSORLAGENT_Init: %d\n", init(client));
  win::MessageQueue::ForCurrentThread()->PumpUntil([&] { return ready != 0; },
                                                   std::chrono::seconds(10));
  std::printf("scanner now in mode 0x%02X, FPGA %s, %zu FPGA bytes loaded\n", scanner->mode(),
              scanner->fpga_configured() ? "configured" : "not configured",
              scanner->fpga_image().size());
  if (ready != 1) return 1;
  std::printf("KVXSORLAGENT_DeviceInit(0): %d\n", device_init(0));
  char name[512];
  std::printf("KVXSORLAGENT_GetPipeID: %d \"%s\"\n", pipe_id(0, name, sizeof name), name);
  const auto path = win::NamedPipeSocketPath(name);
  const int fd = path ? sim::usbscanner::ConnectPipe(*path) : -1;
  if (fd < 0) return 1;
  std::printf("pipe %s connected\n", path->c_str());
  auto ping = AskPipe(fd, 0x7F, 1, {});
  std::printf("ping: reply code 0x%02X\n", ping ? ping->reply_code : 0);
  auto model = AskPipe(fd, 0x50, 2, {'M', 'O', 'D', 'E', 'L'});
  if (model && model->data.size() > 1) {
    std::printf("component MODEL: %s\n", reinterpret_cast<const char*>(model->data.data() + 1));
  }
  AskPipe(fd, 0x30, 3, {0x01, 0x16, 8});
  auto text = AskPipe(fd, 0x31, 4, {0x01, 0x16, 8, 0, 0, 0, 0, 255});
  if (text) std::printf("identity:\n%.*s", static_cast<int>(text->data.size()),
                        reinterpret_cast<const char*>(text->data.data()));
  ::close(fd);
  bus.Unplug(scanner->identity().path);
  win::MessageQueue::ForCurrentThread()->PumpUntil([] { return false; },
                                                   std::chrono::milliseconds(200));
  std::printf("KVXSORLAGENT_Close: %d\n", close());
  win::DestroyWindow(client);
  std::filesystem::remove_all(images.folder);
  return 0;
}
