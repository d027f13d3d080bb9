/*
 * Checks that programs start from an argument vector without a shell, and that opening a file goes
 * through whichever ProgramStarter is current. One test runs the real touch and waits for its
 * file; the last swaps in a recorder and inspects the vector it was handed.
 */
#include "platform/win/program_start.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/win/testing/wait_for.h"

namespace platform::win {
namespace {

namespace fs = std::filesystem;

// The argument reaches the program as one word: shell syntax in it stays text.
TEST(ProgramStart, ArgumentsAreNotReadByAShell) {
  const fs::path dir =
      fs::temp_directory_path() / ("kj_program_start_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left, which could satisfy the
  // check too early.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path odd = dir / "a b; touch $(echo injected) & x.csv";
  ASSERT_TRUE(CurrentProgramStarter().Start({"touch", odd.string()}));
  EXPECT_TRUE(testing::WaitFor([&] { return fs::exists(odd); }));
  // A shell would end the command at the semicolon and run "touch injected", leaving that file in
  // the working directory.
  EXPECT_FALSE(fs::exists(dir / "injected"));
  EXPECT_FALSE(fs::exists("injected"));
  fs::remove_all(dir);
}

TEST(ProgramStart, MissingProgramOrEmptyVectorFails) {
  EXPECT_FALSE(CurrentProgramStarter().Start({}));
  EXPECT_FALSE(CurrentProgramStarter().Start({"kj-no-such-program-here"}));
}

class Recorder final : public ProgramStarter {
 public:
  // Reports success without starting anything, so the caller takes its normal path.
  bool Start(const std::vector<std::string>& argv) override {
    calls.push_back(argv);
    return true;
  }
  std::vector<std::vector<std::string>> calls;
};

TEST(ProgramStart, DefaultApplicationOpensThroughTheStarterInPlace) {
  Recorder recorder;
  {
    ScopedProgramStarter scoped(recorder);
    EXPECT_TRUE(OpenWithDefaultApplication("/data/logs/Demo_20240131_142305.csv"));
  }
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0],
            (std::vector<std::string>{"xdg-open", "/data/logs/Demo_20240131_142305.csv"}));
  EXPECT_NE(&CurrentProgramStarter(), &recorder);
}

}  // namespace
}  // namespace platform::win
