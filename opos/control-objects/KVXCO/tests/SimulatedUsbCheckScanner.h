// Test support for the newer scanner's road end to end: the simulated USB scanner (a DS7100,
// model 5) plugged into the bus of the real agent library that the registered newer driver loads
// from its install folder, the driver registered from there, and an OPOS device key that makes
// the service object connect through the agent. The scanner feeds the checks a test queues with
// their whole status word and timing.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "OposCommon/OposConstants.h"
#include "platform/com/testing/run_with_root.h"
#include "platform/win/registry.h"
#include "platform/win/shared_library.h"
#include "sim/usbscanner/check_documents.h"
#include "sim/usbscanner/sim_scanner.h"
#include "sim/usbscanner/synthetic_images.h"

namespace KVXCO::testing {

class SimulatedUsbCheckScanner {
 public:
  static constexpr int kModel = 5;

  SimulatedUsbCheckScanner() {
    auto lib = platform::win::SharedLibrary::Load(Install() / "libKVXSorl_AgentDll.so");
    if (!lib.ok()) return;
    agent_ = lib.value();
    auto set_bus = agent_->Function<std::int32_t(void*)>("KVXSORLAGENT_SetUsbBus");
    if (!set_bus.ok() || set_bus.value()(&bus_) != 0) return;
    images_ = sim::usbscanner::WriteSyntheticImages(
        std::filesystem::temp_directory_path() / ("kj-kvxco-images-" + std::to_string(::getpid())),
        kModel);
    ::setenv("KVXSORL_IMAGE_DIR", images_.folder.c_str(), 1);
    sim::usbscanner::Identity id;
    id.model = kModel;
    id.board = kModel;
    id.serial = "KX0000000089";
    scanner_ = std::make_shared<sim::usbscanner::SimScanner>(id);
    sim::usbscanner::InstallOptics(*scanner_, kModel);
    bus_.Plug(scanner_);
  }
  ~SimulatedUsbCheckScanner() {
    // The agent keeps the bus's address: it goes before the bus does.
    if (agent_) {
      auto set_bus = agent_->Function<std::int32_t(void*)>("KVXSORLAGENT_SetUsbBus");
      if (set_bus.ok()) (void)set_bus.value()(nullptr);
    }
    ::unsetenv("KVXSORL_IMAGE_DIR");
    std::error_code ec;
    if (!images_.folder.empty()) std::filesystem::remove_all(images_.folder, ec);
  }

  bool ready() const { return scanner_ != nullptr; }
  sim::usbscanner::SimScanner& sim() { return *scanner_; }
  const std::shared_ptr<sim::usbscanner::SimScanner>& shared() const { return scanner_; }
  sim::usbscanner::SimUsbBus& bus() { return bus_; }
  static std::filesystem::path Install() { return KJ_TARNX_TEST_INSTALL; }

  // Registers the newer driver from its install folder, marks the agent's USB driver present and
  // makes `device`'s key connect over USB (also for a scanner on another process's bus).
  static ::testing::AssertionResult Register(const std::filesystem::path& root, const std::string& device) {
    namespace win = platform::win;
    if (platform::com::testing::RunWithRoot(
            root, {KJ_REGSVR, (Install() / "libTarnXScannerInterface.so").string()}) != 0) {
      return ::testing::AssertionFailure() << "the newer driver did not register";
    }
    auto service = win::RegKey::Create(win::Hive::kLocalMachine,
                                       "system\\currentcontrolset\\services\\REVOZERAZAD\\enum");
    if (!service.ok() || service.value.SetDword("count", 1) != win::ERROR_SUCCESS) {
      return ::testing::AssertionFailure() << "the agent's driver key not written";
    }
    auto key = win::RegKey::Open(win::Hive::kLocalMachine,
                                 std::string(opos::kOposRegistryRoot) + "\\MICR\\" + device,
                                 win::KEY_ALL_ACCESS);
    if (!key.ok()) return ::testing::AssertionFailure() << "no device key " << device;
    if (key.value.SetDword("DefaultConnectionType", 1) != win::ERROR_SUCCESS ||
        key.value.SetDword("ReadTimeOut", 2000) != win::ERROR_SUCCESS) {
      return ::testing::AssertionFailure() << "device key not written";
    }
    return ::testing::AssertionSuccess();
  }

  // Feeds `doc` through the scanner, with the status word and timing of the model.
  void Feed(const sim::usbscanner::CheckDocument& doc) {
    scanner_->QueueDocument(
        sim::usbscanner::TimelineFor(sim::usbscanner::GeometryOf(kModel), doc));
  }

 private:
  std::shared_ptr<platform::win::SharedLibrary> agent_;
  sim::usbscanner::SimUsbBus bus_;
  sim::usbscanner::SyntheticImages images_;
  std::shared_ptr<sim::usbscanner::SimScanner> scanner_;
};

}  // namespace KVXCO::testing
