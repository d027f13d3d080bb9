// For tests: a runtime folder of the test program's own ($XDG_RUNTIME_DIR), so the named objects
// (mutexes, events) and pipes that live there are private to it. Test programs running side by
// side (ctest -j, two checkouts) never meet each other's one-instance locks, claims or pipes.
// The folder is short enough for a pipe's socket below it whatever TMPDIR is (under /tmp when
// TMPDIR leaves no room), and goes with everything in it when the program ends.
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

#include "platform/win/testing/temp_folder.h"

namespace platform::win::testing {

class PrivateRuntimeFolder : public ::testing::Environment {
 public:
  explicit PrivateRuntimeFolder(std::string prefix) : prefix_(std::move(prefix)) {}

  // Below the folder: "/kj-pipes/", then a pipe's name of at most 57 bytes.
  static constexpr size_t kPipeRoom = 10 + 57;

  void SetUp() override {
    folder_ = MakeTempFolder(prefix_, kPipeRoom);
    ASSERT_FALSE(folder_.empty());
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
