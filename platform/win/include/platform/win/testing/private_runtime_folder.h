// For tests: a runtime folder of the test program's own ($XDG_RUNTIME_DIR), so the named objects
// (mutexes, events) and pipes that live there are private to it. Test programs running side by
// side (ctest -j, two checkouts) never meet each other's one-instance locks, claims or pipes.
//
// Register once per test program, before any named object is made:
//   const auto* const kRuntime = ::testing::AddGlobalTestEnvironment(
//       new platform::win::testing::PrivateRuntimeFolder("kj-mine-run"));
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace platform::win::testing {

class PrivateRuntimeFolder : public ::testing::Environment {
 public:
  explicit PrivateRuntimeFolder(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix_ + "-XXXXXX")).string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    folder_ = tmpl;
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::string prefix_;
  std::filesystem::path folder_;
};

}  // namespace platform::win::testing
