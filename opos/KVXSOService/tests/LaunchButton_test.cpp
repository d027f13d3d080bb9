// The launch-button configuration, the program it names, the active session as logind's
// run-time folder tells it, and the real launcher starting a program without a shell.
#include "KVXSOService/LaunchButton.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/win/testing/wait_for.h"

namespace kvxsoservice {
namespace {

namespace fs = std::filesystem;

// Gives each test a configuration folder of its own, named after the process and the test so that
// parallel runs do not meet. The options make the current user the expected owner, as that user
// creates the files.
class LaunchConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("kj-launch-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same number would bring its old files into the
    // test.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ::chmod(folder_.c_str(), 0755);
    options_.config_folder = folder_;
    options_.config_owner = ::getuid();
  }
  void TearDown() override { fs::remove_all(folder_); }
  // The temporary stream closes at the end of its statement, so the text is on disk before
  // anything reads it. The mode is set afterwards because creation is subject to the umask and
  // rewriting a file keeps its old mode.
  void Write(const std::string& text, mode_t mode = 0644) {
    std::ofstream(folder_ / kConfigFileName) << text;
    ::chmod((folder_ / kConfigFileName).c_str(), mode);
  }
  fs::path folder_;
  LaunchOptions options_;
};

TEST_F(LaunchConfigTest, MissingValuesGiveTheDefaultsAndTheQuickStartCommandRuns) {
  auto config = ReadLaunchConfig(options_);  // no file at all
  ASSERT_TRUE(config.ok());
  auto launch = BuildLaunch(config.value());
  ASSERT_TRUE(launch.ok());
  // Two levels: ok() tells whether the configuration is usable, and the optional inside is empty
  // when nothing is to be started.
  ASSERT_TRUE(launch.value());
  EXPECT_EQ(launch.value()->argv, (std::vector<std::string>{"/usr/bin/xdg-open", "QuickStartGuide.pdf"}));
  EXPECT_EQ(launch.value()->current_folder, kDefaultHelpFilePath);
  // A key with an empty value counts like a missing one.
  Write("QuickStartCommand=\nHelpFilePath=\nLaunchButtonAppPath=\n");
  config = ReadLaunchConfig(options_);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->quick_start_command, kDefaultQuickStartCommand);
  EXPECT_EQ(config->help_file_path, kDefaultHelpFilePath);
}

TEST_F(LaunchConfigTest, TheProgramIsAnAbsolutePathWithWordsAsArguments) {
  struct Case {
    std::string value;
    bool ok;
    std::vector<std::string> argv;  // empty: nothing started
  };
  // 9 characters of path and 300 more make 309. The value is replaced by the default, not cut to
  // length, as the expected arguments show.
  const std::string long_value = "/usr/bin/" + std::string(300, 'a');
  const Case cases[] = {
      {"/opt/scan/app --mode  scan", true, {"/opt/scan/app", "--mode", "scan"}},
      {"(disable)", true, {}},
      {"(DISABLE)", true, {}},
      {"   ", true, {"/usr/bin/xdg-open", "QuickStartGuide.pdf"}},
      {"app --mode scan", false, {}},
      {"$HOME/app", false, {}},
      {"/bin/echo $(id) ;rm", true, {"/bin/echo", "$(id)", ";rm"}},
      // Longer than a value may be: the default is used.
      {long_value, true, {"/usr/bin/xdg-open", "QuickStartGuide.pdf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Write("LaunchButtonAppPath=" + c.value + "\n");
    auto config = ReadLaunchConfig(options_);
    ASSERT_TRUE(config.ok());
    auto launch = BuildLaunch(config.value());
    ASSERT_EQ(launch.ok(), c.ok);
    // A failed result holds no launch to look at.
    if (!c.ok) continue;
    if (c.argv.empty()) {
      EXPECT_FALSE(launch.value());
    } else {
      ASSERT_TRUE(launch.value());
      EXPECT_EQ(launch.value()->argv, c.argv);
    }
  }
}

// Each step spoils one condition and puts it right before the next, so each refusal has one cause:
// a file its group may write, a folder open to all, another owner, and a symbolic link in place of
// the file.
TEST_F(LaunchConfigTest, AFileOrFolderOthersMayChangeIsNotTrusted) {
  Write("LaunchButtonAppPath=/usr/bin/true\n", 0664);
  EXPECT_FALSE(ReadLaunchConfig(options_).ok());
  Write("LaunchButtonAppPath=/usr/bin/true\n", 0644);
  EXPECT_TRUE(ReadLaunchConfig(options_).ok());
  ::chmod(folder_.c_str(), 0777);
  EXPECT_FALSE(ReadLaunchConfig(options_).ok());
  ::chmod(folder_.c_str(), 0755);
  options_.config_owner = ::getuid() + 1;
  EXPECT_FALSE(ReadLaunchConfig(options_).ok());
  options_.config_owner = ::getuid();
  // The file has to go first, as create_symlink throws when the name is taken.
  fs::remove(folder_ / kConfigFileName);
  fs::create_symlink("/etc/hostname", folder_ / kConfigFileName);
  EXPECT_FALSE(ReadLaunchConfig(options_).ok());
}

TEST_F(LaunchConfigTest, TheActiveSessionComesFromTheSeatAndItsSessionFile) {
  fs::create_directories(folder_ / "seats");
  fs::create_directories(folder_ / "sessions");
  // The test's folder stands in for logind's. The look-up goes from the ACTIVE entry of
  // seats/seat0 to the file of that name in sessions, and each step below supplies one more piece.
  LogindSessionLauncher launcher(folder_);
  EXPECT_FALSE(launcher.ActiveSession());  // no seat file
  std::ofstream(folder_ / "seats" / "seat0") << "IS_SEAT0=1\nACTIVE=c2\n";
  EXPECT_FALSE(launcher.ActiveSession());  // no session file
  std::ofstream(folder_ / "sessions" / "c2") << "UID=1000\nUSER=ann\nSTATE=online\nDISPLAY=:0\n";
  EXPECT_FALSE(launcher.ActiveSession());  // not the active one
  std::ofstream(folder_ / "sessions" / "c2") << "UID=1000\nUSER=ann\nSTATE=active\nDISPLAY=:0\n";
  auto session = launcher.ActiveSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->uid, 1000u);
  EXPECT_EQ(session->user, "ann");
  EXPECT_EQ(session->display, ":0");
  // From the sessions folder this path leads back to the valid, active c2 file, so the refusal is
  // due to the form of the name and not to a missing file.
  std::ofstream(folder_ / "seats" / "seat0") << "ACTIVE=../sessions/c2\n";
  EXPECT_FALSE(launcher.ActiveSession());
}

TEST_F(LaunchConfigTest, TheRealLauncherStartsTheProgramWithoutAShellInItsFolder) {
  LogindSessionLauncher launcher(folder_);
  // The test's own user id, since starting a program as somebody else would need root.
  UserSession me{"c1", ::getuid(), "", ""};
  fs::create_directories(folder_ / "help");
  // A shell would replace $(id) and split the last argument at the semicolon. The names are
  // relative, so finding the files in help also proves the working folder.
  LaunchRequest request{{"/usr/bin/touch", "marker$(id)", "second;touch third"}, (folder_ / "help").string()};
  ASSERT_TRUE(launcher.Launch(me, request).ok());
  // touch makes its files in the order named: the last one there, the first is too.
  EXPECT_TRUE(platform::win::testing::WaitFor(
      [&] { return fs::exists(folder_ / "help" / "second;touch third"); }));
  EXPECT_TRUE(fs::exists(folder_ / "help" / "marker$(id)"));
  // This file could only come from a shell running "touch third" as a second command.
  EXPECT_FALSE(fs::exists(folder_ / "help" / "third"));
}

}  // namespace
}  // namespace kvxsoservice
