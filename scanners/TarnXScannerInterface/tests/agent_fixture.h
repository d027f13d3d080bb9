// The newer driver against the real agent library and the simulated USB scanner: an install
// folder holding the agent and a recognition engine, and a fixture with a simulated scanner
// plugged into the agent's bus (the agent's one-instance mutex and pipes are in the test
// program's own runtime folder). Shared by the scanner object's tests and the COM object's.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "KVXRecog/Synth.h"
#include "TarnXScannerInterface/TarnXScanner.h"
#include "platform/win/clock.h"
#include "platform/win/debug_trace.h"
#include "platform/win/shared_library.h"
#include "platform/win/testing/fast_forward_clock.h"
#include "platform/win/testing/wait_for.h"
#include "platform/win/testing/watchdog.h"
#include "platform/win/window.h"
#include "sim/usbscanner/card_stripe.h"
#include "sim/usbscanner/check_documents.h"
#include "sim/usbscanner/sim_scanner.h"
#include "sim/usbscanner/synthetic_images.h"


namespace tarnx_test {

namespace fs = std::filesystem;
namespace K = KVXScannerLib;
using sim::usbscanner::SimScanner;
using tarnx::CTarnXScanner;

// The recognition engine an install folder holds: none, the real one (libKVXRecog.so of
// algorithms/KVXRecog) or the fault-injecting one of the tests that need an engine failure.
enum class Engine { kNone, kReal, kFaults };

// An install folder holding the agent and a recognition engine (either may be left out).
inline fs::path MakeInstallFolder(const std::string& tag, bool with_agent, Engine engine) {
  const fs::path folder = fs::temp_directory_path() / ("kj-tarnx-install-" + tag + "-" +
                                                       std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  if (with_agent) fs::create_symlink(KVXSORL_AGENT_LIBRARY, folder / "libKVXSorl_AgentDll.so");
  if (engine == Engine::kReal) fs::create_symlink(KVXRECOG_LIBRARY, folder / "libKVXRecog.so");
  if (engine == Engine::kFaults) fs::create_symlink(KVXRECOG_FAULTS_LIBRARY, folder / "libKVXRecog.so");
  return folder;
}

constexpr int kModel = 5;  // DS7100

// The scanner type 5 (DS7100) starts its waveform this many samples of transport early; the
// driver skips them.
constexpr std::size_t kType5RunIn = 2929;

// The magnetic waveform of an E-13B code line as the simulated scanner's head reads it off the
// simulated paper's print: the model's quiet run-in, then the line as signed samples at 27,126 a
// second (the simulator's own drawing, not the recognition library's).
inline std::vector<std::uint8_t> CodeLineWaveform(const std::string& printed, std::uint32_t seed) {
  return sim::usbscanner::CodeLineStream(sim::usbscanner::GeometryOf(kModel), printed, seed);
}


// A zone rectangle in thousandths of an inch on the recognition image.
struct ZoneRect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
};

// Prints `text` in an OCR font onto the front of a check (grey lines of 800 pixels, brightness)
// from scan line `first_line` on: the zone rendered by the recognition library's generator
// (FreeType, the Debian OCR-A and OCR-B faces) on blank paper cleared of the check's own print
// around it. Returns the rectangle an application would set for it: the text with room around
// it, wide enough for the lines the driver's lead crop may take off.
inline ZoneRect PrintOcrZone(sim::usbscanner::CheckDocument& doc, kvxrecog::synth::OcrFont font,
                             const std::string& text, int check_line) {
  // The side begins with the track before the check's leading edge.
  const int first_line =
      check_line + sim::usbscanner::TrackMarginsOf(sim::usbscanner::GeometryOf(kModel), false).lead;
  const auto zone = kvxrecog::synth::RenderOcrZone(font, text, kvxrecog::synth::LowNoise(7), 12, 0);
  constexpr std::size_t kWidth = 800;
  const int z0 = std::max(800 - (zone.startHeight + zone.zoneHeight) / 5 - 12, 0);
  const int z1 = std::min(800 - zone.startHeight / 5 + 12, 800);
  const int l0 = zone.firstLine / 5 - 15, l1 = (zone.firstLine + zone.zoneLength) / 5 + 15;
  const int last = std::min<int>(first_line + (l1 - l0) + 50, static_cast<int>(doc.front.size() / kWidth));
  for (int l = std::max(first_line - 20, 0); l < last; ++l) {
    for (int b = z0; b < z1; ++b) doc.front[static_cast<std::size_t>(l) * kWidth + b] = 235;
  }
  for (int l = l0; l < l1 && first_line + l - l0 < last; ++l) {
    for (int b = z0; b < z1; ++b) {
      doc.front[static_cast<std::size_t>(first_line + l - l0) * kWidth + b] =
          static_cast<std::uint8_t>(255 - zone.lines[static_cast<std::size_t>(l) * kWidth + b]);
    }
  }
  return {(check_line - 15) * 5, zone.startHeight - 25, zone.zoneLength + 300, zone.zoneHeight + 50};
}

using platform::win::testing::Watchdog;
using platform::win::testing::kHangGuard;
using platform::win::testing::WaitFor;
using platform::win::testing::FastForwardClock;

inline bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

class TarnXScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixture that names its own install folder keeps it; otherwise one is made per test.
    owns_install = install.empty();
    if (owns_install) install = MakeInstallFolder("e2e", true, engine);
    // The same library the driver loads: the test hands the agent its simulated bus.
    auto lib = platform::win::SharedLibrary::Load(install / "libKVXSorl_AgentDll.so");
    ASSERT_TRUE(lib.ok());
    agent_lib = lib.value();
    auto set_bus = agent_lib->Function<std::int32_t(void*)>("KVXSORLAGENT_SetUsbBus");
    ASSERT_TRUE(set_bus.ok());
    ASSERT_EQ(set_bus.value()(&bus), 0);
    images = sim::usbscanner::WriteSyntheticImages(
        fs::temp_directory_path() / ("kj-tarnx-images-" + std::to_string(::getpid())), model);
    ::setenv("KVXSORL_IMAGE_DIR", images.folder.c_str(), 1);
    id.model = static_cast<std::uint8_t>(model);
    id.board = static_cast<std::uint8_t>(model);
    id.serial = "KX0000000045";
    scanner = std::make_shared<SimScanner>(id);
    sim::usbscanner::InstallOptics(*scanner, model);
    bus.Plug(scanner);
    driver = std::make_unique<CTarnXScanner>(install);
    driver->comm().set_mutex_name("kj-test-tarnx-" + std::to_string(::getpid()));
  }
  void TearDown() override {
    driver.reset();
    ::unsetenv("KVXSORL_IMAGE_DIR");
    fs::remove_all(images.folder);
    if (owns_install) fs::remove_all(install);
  }

  // Connected and initialised, with the agent serving every command (the scanner has reported
  // ready after its start-up).
  void ConnectAndInitialise() {
    ASSERT_TRUE(driver->TarnX_Connect(0, 500).ok()) << driver->LastScannerReturnCode();
    K::stConfigOpts probe{};
    probe.lConfigItem = tarnx::config_item::kMicrFont;
    ASSERT_TRUE(platform::win::testing::WaitFor([&] { return driver->GetConfig(probe).ok(); }))
        << "the agent never served the scanner";
    ASSERT_TRUE(driver->TarnX_Initialize().ok()) << driver->LastScannerReturnCode();
  }

  // A check of `lines` lines fed through the scanner; true once the agent holds its front, back
  // and code-line streams. With a printed code line its waveform is that line's.
  bool FeedCheck(int lines, unsigned seed, const std::string& code_line = "") {
    check = sim::usbscanner::MakeCheck(sim::usbscanner::GeometryOf(model), lines, seed);
    if (!code_line.empty()) check.micr = CodeLineWaveform(code_line, seed);
    return FeedDocument(check);
  }
  // Feeds `doc` (made for the model): true once the agent holds its three streams.
  bool FeedDocument(const sim::usbscanner::CheckDocument& doc) {
    check = doc;
    scanner->QueueDocument(sim::usbscanner::TimelineFor(sim::usbscanner::GeometryOf(model), check));
    return FeedCheckQueued();
  }
  // True once the agent holds the front, back and code-line streams of the check queued last.
  bool FeedCheckQueued() {
    auto status = agent_lib->Function<std::int32_t(std::int32_t, std::int32_t, std::uint8_t*)>(
        "KVXSORLAGENT_GetDataStatus");
    if (!status.ok()) return false;
    auto ready = [&](int stream) {
      std::uint8_t st = 0;
      return status.value()(0, stream, &st) > 0 && st == 5;
    };
    return platform::win::testing::WaitFor([&] { return ready(0) && ready(1) && ready(2); });
  }
  // An entry of the install folder's engine (the fault-injecting one's controls).
  template <class F>
  F* EngineEntry(const char* name) {
    auto lib = platform::win::SharedLibrary::Load(install / "libKVXRecog.so");
    return lib.ok() ? lib.value()->Function<F>(name).value() : nullptr;
  }
  std::vector<std::uint8_t> Conditions(std::size_t from) {
    const auto codes = scanner->condition_codes();
    return std::vector<std::uint8_t>(codes.begin() + static_cast<std::ptrdiff_t>(from), codes.end());
  }

  // Data of the frames of `command` the scanner received from frame `from` on.
  std::vector<std::vector<std::uint8_t>> Sent(std::uint8_t command, std::size_t from = 0) {
    std::vector<std::vector<std::uint8_t>> out;
    auto frames = scanner->received();
    for (std::size_t i = from; i < frames.size(); ++i) {
      if (frames[i][1] == command) out.emplace_back(frames[i].begin() + 4, frames[i].end() - 2);
    }
    return out;
  }

  fs::path install;
  bool owns_install = true;
  Engine engine = Engine::kReal;
  int model = kModel;  // the simulated scanner's model
  std::shared_ptr<platform::win::SharedLibrary> agent_lib;
  sim::usbscanner::SimUsbBus bus;
  sim::usbscanner::SyntheticImages images;
  sim::usbscanner::Identity id;
  std::shared_ptr<SimScanner> scanner;
  std::unique_ptr<CTarnXScanner> driver;
  sim::usbscanner::CheckDocument check;
};
}  // namespace tarnx_test
