// The library as the check-scan window uses it: loaded by its absolute path from the driver
// folder, every export bound by name. The simulated settings store and device core are loaded by
// the library itself through PartHub; the test reaches the device core's script through the same
// loaded copy.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chequeapi/mf_records.h"
#include "chequeapi/result_codes.h"
#include "platform/win/known_folders.h"
#include "platform/win/testing/wait_for.h"
#include "sim/vorla/engine_control.h"

namespace chequeapi_test {

// How long a test lets the simulated device's threads take to hand on what they hold
// (EngineHubSim_Drain): the hang guard, in its milliseconds.
inline const std::int32_t kDrainMs = static_cast<std::int32_t>(
    std::chrono::milliseconds(platform::win::testing::kHangGuard).count());

std::string DriverPath(const char* file);

class ChequeApiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the library (its start-up runs now); the trace settings must be in place before.
  void LoadLibrary();
  void UnloadLibrary();

  template <class F>
  F* Fn(const char* name) {
    void* symbol = ::dlsym(api_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<F*>(symbol);
  }
  template <class F>
  F* Sim(const char* name) {
    void* symbol = ::dlsym(sim_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<F*>(symbol);
  }

  std::int32_t Open(int type = 2, const char* name = "QK-R4200U");
  std::int32_t Close(std::int32_t handle);

  // The trace folder under the all-users profile (created), and the lines of a trace file.
  std::filesystem::path TraceFolder();
  std::vector<std::string> TraceLines(const std::string& file = "QK-R4200DriverTrace.log");

  std::optional<platform::win::ScopedTempDataRoot> root_;
  void* api_ = nullptr;
  void* sim_ = nullptr;
};

}  // namespace chequeapi_test
