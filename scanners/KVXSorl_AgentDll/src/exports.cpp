// The agent's exports, undecorated, each returning a 32-bit integer; nothing is thrown across
// them. One agent per process.
//
// KVXSORLAGENT_SetUsbBus is this port's own addition: it hands the agent the USB back end to use
// (the simulated bus of tests and demos) before Init; without it the agent uses libusb.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "KVXSorl_AgentDll/Agent.h"
#include "platform/win/shared_library.h"

namespace {

std::mutex g_mu;
// Not owned through this pointer: it is the caller's bus or the one in g_libusb. It keeps its
// value after Close, so the next agent uses the same bus.
platform::devices::usb::UsbBus* g_bus = nullptr;
std::unique_ptr<platform::devices::usb::UsbBus> g_libusb;
std::unique_ptr<kvxsorl::Agent> g_agent;

// Makes the agent on the first call and again after a Close. The mutex covers the making, not the
// calls through the returned pointer. If libusb gives no bus, g_bus stays null and the next call
// tries again.
kvxsorl::Agent* TheAgent() {
  std::lock_guard l(g_mu);
  if (!g_agent) {
    if (g_bus == nullptr) {
      g_libusb = platform::devices::usb::MakeLibusbBus();
      g_bus = g_libusb.get();
    }
    if (g_bus == nullptr) return nullptr;
    g_agent = std::make_unique<kvxsorl::Agent>(g_bus);
    const char* folder = std::getenv("KVXSORL_IMAGE_DIR");
    // Only an absolute path counts: "/data/x" is used, while "x", an empty value or an unset
    // variable falls back to the folder beside the library.
    g_agent->set_image_folder(folder != nullptr && folder[0] == '/'
                                  ? std::filesystem::path(folder)
                                  : platform::win::OwnLibraryFolder() / "sorlavi_images");
  }
  return g_agent.get();
}

template <class F>
std::int32_t Guard(F f) {
  try {
    return f();
  } catch (...) {
    return kvxsorl::kNoResources;
  }
}

}  // namespace

extern "C" {

// The bus must outlive the agent. A null bus brings back the libusb default. Any export that goes
// through TheAgent, not just Init, creates the agent and so closes this door until Close.
__attribute__((visibility("default"))) std::int32_t KVXSORLAGENT_SetUsbBus(void* bus) {
  std::lock_guard l(g_mu);
  if (g_agent) return kvxsorl::kOtherWindow;  // too late: the agent exists
  g_bus = static_cast<platform::devices::usb::UsbBus*>(bus);
  return 0;
}

__attribute__((visibility("default"))) std::int32_t KVXSORLAGENT_Init(std::uint32_t window) {
  return Guard([&] {
    auto* a = TheAgent();
    return a == nullptr ? kvxsorl::kNoResources : a->Init(window);
  });
}

__attribute__((visibility("default"))) std::int32_t KVXSORLAGENT_Close() {
  return Guard([&] {
    std::unique_ptr<kvxsorl::Agent> a;
    {
      std::lock_guard l(g_mu);
      // Taking the agent out under the lock lets its Close run without holding g_mu. A second call
      // finds nothing and returns 0.
      a = std::move(g_agent);
    }
    if (a) a->Close();
    return 0;
  });
}

#define KVXSORL_WITH_AGENT(call)                                          \
  Guard([&] {                                                             \
    auto* a = TheAgent();                                                 \
    return a == nullptr ? static_cast<std::int32_t>(kvxsorl::kNotOpen) : a->call; \
  })

__attribute__((visibility("default"))) std::int32_t KVXSORLAGENT_DeviceInit(std::int32_t index) {
  return KVXSORL_WITH_AGENT(DeviceInit(index));
}
__attribute__((visibility("default"))) std::int32_t KVXSORLAGENT_DeviceClose(std::int32_t index) {
  return KVXSORL_WITH_AGENT(DeviceClose(index));
}
// The size must include the terminating null: a name of n characters needs n + 1, and the result
// is n.
__attribute__((visibility("default"))) std::int32_t KVXSORLAGENT_GetPipeID(std::int32_t index,
                                                                          char* buffer,
                                                                          std::int32_t size) {
  return KVXSORL_WITH_AGENT(GetPipeID(index, buffer, size));
}
__attribute__((visibility("default"))) std::int32_t KVXSORLAGENT_GetDataStatus(
    std::int32_t index, std::int32_t stream, std::uint8_t* status) {
  return KVXSORL_WITH_AGENT(GetDataStatus(index, stream, status));
}
// A buffer that is too small leaves the data in place for another try; once taken, the next call
// returns 0.
__attribute__((visibility("default"))) std::int32_t KVXSORLAGENT_GetData(std::int32_t index,
                                                                        std::int32_t stream,
                                                                        std::uint8_t* buffer,
                                                                        std::int32_t size) {
  return KVXSORL_WITH_AGENT(GetData(index, stream, buffer, size));
}
// Needs no agent and creates none, so it can be called before KVXSORLAGENT_SetUsbBus.
__attribute__((visibility("default"))) std::int32_t KVXSORLAGENT_Version() {
  return kvxsorl::kAgentVersion;
}

}  // extern "C"
