#include "app/shell/logs.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/forms/program_runtime.h"
#include "app/shell/settings.h"
#include "app/testing/shell_fixture.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "platform/win/debug_trace.h"

namespace a_GlobalFunctions {
namespace {

namespace fs = std::filesystem;
using kj::testing::ReadFileBytes;
using kj::testing::ShellFixture;

constexpr char kWhen[] = "12/13/2026 2:02:03 PM";

class LogsTest : public ShellFixture {
 protected:
  void SetUp() override { logs_ = MakeDefaultLogFolder(); }
  fs::path logs_;
};

TEST_F(LogsTest, ErrorLogOnlyWithLogErrorsHeaderOnceInTheDefaultFolder) {
  ReportError("first", "AcmeTools", 5, "KJ_ZiraviRirov");
  EXPECT_FALSE(fs::exists(logs_ / "error_log.txt"));

  ASSERT_EQ(SaveCompanyFlag("AcmeTools", "LogErrors", true), 0);
  ReportError("ProcessCCForm - Encountered error on Submit: Bad\r\nthing", "AcmeTools", -5,
              "KJ_ZiraviRirov");
  ReportError("second", "AcmeTools", 13, "Src");
  EXPECT_EQ(ReadFileBytes(logs_ / "error_log.txt"),
            std::string("Date/Time | Number | Source | Error\r\n") + kWhen +
                " | -5 | KJ_ZiraviRirov | ProcessCCForm - Encountered error on Submit: "
                "Bad\r\nthing  \r\n" +
                kWhen + " | 13 | Src | second  \r\n");
}

TEST_F(LogsTest, VerboseDumpOnlyWithVerboseLog) {
  WriteVerboseLog("<Req/>", "AcmeTools", 0, "GetCustomers Request");
  EXPECT_FALSE(fs::exists(logs_ / "error_log.txt"));
  ASSERT_EQ(SaveCompanyFlag("AcmeTools", "VerboseLog", true), 0);
  WriteVerboseLog("<Req>\r\n</Req>", "AcmeTools", 0, "GetCustomers Request");
  EXPECT_EQ(ReadFileBytes(logs_ / "error_log.txt"),
            std::string("Date/Time | Number | Source | Error\r\n") + kWhen +
                " | 0 | GetCustomers Request | <Req>\r\n</Req>  \r\n");
}

TEST_F(LogsTest, AuditLineWithEmptyUserAndObject) {
  WriteAuditLog("AcmeTools", "", "Logging Started", "SUCCESS", "Listener", "");
  WriteAuditLog("AcmeTools", "gwuser", "Process Keyed Transaction", "SUCCESS",
                "ProcessTransaction Form", "Transaction ID=123456");
  EXPECT_EQ(ReadFileBytes(logs_ / "padss.txt"),
            std::string("Date / Time | User | Event Type | Success or Failure | Event Origination "
                        "| Affected Object\r\n") +
                kWhen + " |  | Logging Started | SUCCESS | Listener |   \r\n" + kWhen +
                " | gwuser | Process Keyed Transaction | SUCCESS | ProcessTransaction Form | "
                "Transaction ID=123456  \r\n");
}

TEST_F(LogsTest, LogDirSettingMovesTheFilesAndAMissingFolderLosesThemQuietly) {
  const fs::path own = root() / "own logs";
  fs::create_directories(own);
  ASSERT_EQ(SaveCompanySetting("AcmeTools", "LogDir", own.string()), 0);
  EXPECT_EQ(LookupLogDir("AcmeTools"), own.string());
  WriteAuditLog("AcmeTools", "", "Logging Started", "SUCCESS", "Listener", "");
  EXPECT_TRUE(fs::exists(own / "padss.txt"));
  EXPECT_FALSE(fs::exists(logs_ / "padss.txt"));

  ASSERT_EQ(SaveCompanySetting("AcmeTools", "LogDir", (root() / "gone").string()), 0);
  ASSERT_EQ(SaveCompanyFlag("AcmeTools", "LogErrors", true), 0);
  WriteAuditLog("AcmeTools", "", "Logging Started", "SUCCESS", "Listener", "");
  ReportError("lost", "AcmeTools", 1, "S");
  EXPECT_FALSE(fs::exists(root() / "gone"));
}

TEST_F(LogsTest, DefaultFolderOfBothBuildKinds) {
  const std::string all_users =
      platform::win::KnownFolderPath(platform::win::KnownFolder::kAllUsersProfile).string();
  const std::string user =
      platform::win::KnownFolderPath(platform::win::KnownFolder::kUserProfile).string();
  EXPECT_EQ(DefaultLogDirFor("7.1.2.0"), all_users + "\\Application Data\\Plenar\\Plenar KJ\\Logs");
  EXPECT_EQ(DefaultLogDirFor("7.1.2.1"), user + "\\Application Data\\Plenar\\Plenar KJ\\Logs");
  EXPECT_EQ(DefaultLogDir(), DefaultLogDirFor("7.1.2.0"));
  EXPECT_EQ(LookupLogDir("AcmeTools"), DefaultLogDir());

  // The restricted build's folder takes the same files.
  const fs::path restricted = fs::path(user) / "Application Data" / "Plenar" / "Plenar KJ" / "Logs";
  fs::create_directories(restricted);
  kj::WriteTraceLine(DefaultLogDirFor("7.1.2.1"), "load scan check");
  kj::WriteTraceLine(DefaultLogDirFor("7.1.2.1"), "About to clear form");
  EXPECT_EQ(ReadFileBytes(restricted / "orkj_log.txt"),
            std::string(kWhen) + " - load scan check\r\n" + kWhen + " - About to clear form\r\n");
}

TEST_F(LogsTest, TraceIsOffInThisBuild) {
  WriteTrace("Scan Check Selected and heard", "AcmeTools");
  EXPECT_FALSE(fs::exists(logs_ / "orkj_log.txt"));
}

// With the trace on, the settings look-ups write their lines around the read, in the default log
// folder even when the company has a log folder of its own; switched off again, nothing more.
TEST_F(LogsTest, TraceSwitchOnWritesTheLookUpLinesInOrder) {
  const fs::path own = root() / "own logs";
  fs::create_directories(own);
  ASSERT_EQ(SaveCompanySetting("AcmeTools", "LogDir", own.string()), 0);
  ASSERT_EQ(SaveCompanySetting("AcmeTools", "Username", "gwuser"), 0);
  {
    kj::ScopedTraceSwitch trace(true);
    EXPECT_TRUE(IsTraceOn());
    EXPECT_EQ(LookupGatewayUsername("AcmeTools"), "gwuser");
    LookupGatewayPassword("AcmeTools");
  }
  EXPECT_FALSE(IsTraceOn());
  LookupGatewayUsername("AcmeTools");
  EXPECT_EQ(ReadFileBytes(logs_ / "orkj_log.txt"),
            std::string(kWhen) + " - Before LookupGatewayUsername\r\n" + kWhen +
                " - After LookupGatewayUsername\r\n" + kWhen +
                " - Before LookupGatewayPassword\r\n");
  EXPECT_FALSE(fs::exists(own / "orkj_log.txt"));
}

TEST_F(LogsTest, EmptyProfileVariableGivesAFolderFromApplicationData) {
  ::setenv("ALLUSERSPROFILE", "", 1);
  EXPECT_EQ(DefaultLogDir(), "\\Application Data\\Plenar\\Plenar KJ\\Logs");
  ::unsetenv("ALLUSERSPROFILE");
}

TEST_F(LogsTest, HandledErrorsFollowTheConvention) {
  ASSERT_EQ(SaveCompanyFlag("AcmeTools", "LogErrors", true), 0);
  try {
    throw kj::AppError(3170, "KJ_ZiraviRirov", "record locked");
  } catch (...) {
    kj::ReportHandledError("SetupForm", "Save_Click", "AcmeTools", std::current_exception());
  }
  EXPECT_EQ(ReadFileBytes(logs_ / "error_log.txt"),
            std::string("Date/Time | Number | Source | Error\r\n") + kWhen +
                " | 3170 | KJ_ZiraviRirov | SetupForm - Encountered error on Save_Click: record "
                "locked  \r\n");
}

TEST_F(LogsTest, CardNumbersNeverReachTheFiles) {
  ASSERT_EQ(SaveCompanyFlag("AcmeTools", "VerboseLog", true), 0);
  WriteVerboseLog("<CardNumber>4111111111111111</CardNumber>", "AcmeTools", 0, "Dump");
  EXPECT_EQ(ReadFileBytes(logs_ / "error_log.txt").find("4111111111111111"), std::string::npos);
  EXPECT_NE(ReadFileBytes(logs_ / "error_log.txt").find("************1111"), std::string::npos);
}

}  // namespace
}  // namespace a_GlobalFunctions

namespace a_GlobalFunctions {
namespace {

class ReportErrorBoxTest : public kj::testing::ShellFixture {
 protected:
  platform::ui::ScriptedHost host_;
  platform::ui::Runtime runtime_{host_};
  kj::ScopedProgramUi program_ui_{runtime_};
};

TEST_F(ReportErrorBoxTest, EveryReportShowsAnOkBoxTitledWithTheBrand) {
  ReportError("GlobalFunctions - Encountered error on X: boom", "AcmeTools", 5, "S");
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text, "GlobalFunctions - Encountered error on X: boom");
  EXPECT_EQ(host_.Shown()[0].title, "Plenar KJ");
  EXPECT_EQ(host_.Shown()[0].buttons, platform::ui::vbOKOnly);
}

TEST_F(ReportErrorBoxTest, TheBoxMasksCardNumbersToo) {
  ReportError("declined card 4111111111111111", "AcmeTools", 5, "S");
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text, "declined card ************1111");
}

}  // namespace
}  // namespace a_GlobalFunctions
