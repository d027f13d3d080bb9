// A second process that wants the same scanner: loads WireDesk from the driver folder, opens
// the port named on the command line and tries to lock it. Prints the result; the exit code is
// minus the result (0 when the lock was had).
#include <cstdio>
#include <string>

#include "parthub/module.h"
#include "platform/devices/ff_driver.h"
#include "sim/ffusb/port_store.h"
#include "sim/ffusb/sim_scanner.h"
#include "wiredesk/wiredesk.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <driver folder> <port name> <device path>\n", argv[0]);
    return 100;
  }
  platform::devices::ffdriver::SetProcessDriver(sim::ffusb::SimScanner::Create(argv[3]));
  ModuleLocation where{"WireDesk.dll", argv[1]};
  const ModuleHandle module = MV_LoadModule(&where);
  if (module == 0) return 101;
  auto* port = reinterpret_cast<WireDeskPort*>(MV_CreateInstance(module, 0));
  if (port == nullptr) return 102;
  sim::ffusb::FixedPortStore store(argv[2]);
  int32_t rc = port->operations->Open(port, store.as<HiveAccessStore>());
  if (rc == 0) rc = port->operations->Lock(port);
  std::printf("%d\n", rc);
  MV_DeleteInstance(module, reinterpret_cast<ModuleInstance*>(port), 0);
  MV_FreeModule(module);
  platform::devices::ffdriver::SetProcessDriver(nullptr);
  return -rc;
}
