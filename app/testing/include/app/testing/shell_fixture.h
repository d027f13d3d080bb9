// The base fixture of the program's tests: a private data root (registry and profile folders)
// and a fixed log time. The file helpers are in files.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/shell/log_format.h"
#include "app/testing/files.h"
#include "platform/win/known_folders.h"

namespace kj::testing {

class ShellFixture : public ::testing::Test {
 protected:
  ShellFixture()
      : time_([] { return LogDateTime{2026, 12, 13, 14, 2, 3}; }) {}

  const std::filesystem::path& root() const { return root_.path(); }

  // The default log folder of this build, created as the set-up form would create it.
  std::filesystem::path MakeDefaultLogFolder() const {
    const auto dir = platform::win::KnownFolderPath(platform::win::KnownFolder::kAllUsersProfile) /
                     "Application Data" / "Plenar" / "Plenar KJ" / "Logs";
    std::filesystem::create_directories(dir);
    return dir;
  }

  platform::win::ScopedTempDataRoot root_;
  ScopedLogTimeOverride time_;
};

}  // namespace kj::testing
