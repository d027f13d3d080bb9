// The core's windows seam with windows of the test's own: the error reporter, the waits, the
// message-window lines and the resident start reach whatever windows are installed, so the core
// works the same under any forms runtime (or none).
#include "app/shell/program_ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/logs.h"
#include "app/shell/main_mod.h"
#include "app/shell/waits.h"
#include "app/testing/shell_fixture.h"

namespace kj {
namespace {

struct RecordingWindows final : ProgramWindows {
  std::vector<std::string> calls;
  int answer = 7;
  int MsgBox(const std::string& prompt, int buttons, const std::string& title) override {
    calls.push_back("box " + std::to_string(buttons) + " [" + title + "] " + prompt);
    return answer;
  }
  void DoEvents() override { calls.push_back("events"); }
  void ShowSyncMessage(const std::string& line) override { calls.push_back("line " + line); }
  void ReplaceSyncMessages(const std::string& text) override { calls.push_back("all " + text); }
  void LoadResidentWindow() override { calls.push_back("resident"); }
};

class ProgramWindowsTest : public testing::ShellFixture {
 protected:
  RecordingWindows windows_;
};

TEST_F(ProgramWindowsTest, TheCoreReachesTheInstalledWindows) {
  ScopedProgramWindows installed(windows_);
  a_GlobalFunctions::ReportError("boom 4111111111111111", "AcmeTools", 5, "S");
  a_GlobalFunctions::WaitSeconds(0);
  a_GlobalFunctions::ShowSyncMessage("Reading transactions");
  ProgramReplaceSyncMessages("Done");
  const MainMod::StartOutcome out =
      MainMod::MainWith("", MainMod::StartServices{}, MainMod::StartConstants{false, "Standard", "{ID}"});
  EXPECT_TRUE(out.stay_resident);
  EXPECT_EQ(windows_.calls,
            (std::vector<std::string>{"box 0 [Plenar KJ] boom ************1111", "events",
                                      "line Reading transactions", "all Done", "resident"}));
}

TEST_F(ProgramWindowsTest, ScopesNestAndWithoutWindowsNothingIsShown) {
  EXPECT_EQ(InstalledProgramWindows(), nullptr);
  // No windows: the box answers OK at once and a line goes to the trace only.
  EXPECT_EQ(ProgramMsgBox("text", kOkOnly, "title"), kAnswerOk);
  a_GlobalFunctions::ShowSyncMessage("nobody sees this");
  // The resident start needs windows to stay alive in.
  EXPECT_THROW(MainMod::MainWith("", MainMod::StartServices{},
                                 MainMod::StartConstants{false, "Standard", "{ID}"}),
               std::exception);
  {
    ScopedProgramWindows outer(windows_);
    RecordingWindows inner_windows;
    {
      ScopedProgramWindows inner(inner_windows);
      EXPECT_EQ(ProgramMsgBox("inner", kOkOnly, "t"), 7);
    }
    EXPECT_EQ(InstalledProgramWindows(), &windows_);
    ProgramDoEvents();
    EXPECT_EQ(inner_windows.calls, (std::vector<std::string>{"box 0 [t] inner"}));
    EXPECT_EQ(windows_.calls, (std::vector<std::string>{"events"}));
  }
  EXPECT_EQ(InstalledProgramWindows(), nullptr);
}

}  // namespace
}  // namespace kj
