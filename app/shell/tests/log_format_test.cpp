#include "app/shell/log_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win/clock.h"

namespace kj {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LogFormatTest, GeneralDateIsUsShortDateAndLongTime) {
  const struct {
    LogDateTime t;
    const char* text;
  } cases[] = {
      {{2026, 12, 13, 7, 5, 9}, "12/13/2026 7:05:09 AM"},
      {{2026, 1, 2, 0, 0, 0}, "1/2/2026 12:00:00 AM"},
      {{2026, 1, 2, 12, 30, 0}, "1/2/2026 12:30:00 PM"},
      {{2026, 7, 4, 23, 59, 59}, "7/4/2026 11:59:59 PM"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatGeneralDate(c.t), c.text);
}

TEST(LogFormatTest, LinesJoinTheirFieldsAndEndWithTwoBlanks) {
  const LogDateTime t{2026, 12, 13, 14, 2, 3};
  EXPECT_EQ(ErrorLogLine(t, -2147221504, "KJ_ZiraviRirov", "GlobalFunctions - x: y"),
            "12/13/2026 2:02:03 PM | -2147221504 | KJ_ZiraviRirov | GlobalFunctions - x: y  ");
  EXPECT_EQ(AuditLogLine(t, "", "Logging Started", "SUCCESS", "Listener", ""),
            "12/13/2026 2:02:03 PM |  | Logging Started | SUCCESS | Listener |   ");
  EXPECT_EQ(TraceLogLine(t, "load scan check"), "12/13/2026 2:02:03 PM - load scan check");
}

class AppendLogLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("kj_log_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AppendLogLineTest, HeaderOnceThenLinesEachWithCrLf) {
  const fs::path file = dir_ / "error_log.txt";
  ASSERT_TRUE(AppendLogLine(file, kErrorLogHeader, "first  "));
  ASSERT_TRUE(AppendLogLine(file, kErrorLogHeader, "second\r\nline  "));
  EXPECT_EQ(ReadBytes(file),
            "Date/Time | Number | Source | Error\r\nfirst  \r\nsecond\r\nline  \r\n");

  // A deleted file gets its header again with its next line.
  fs::remove(file);
  ASSERT_TRUE(AppendLogLine(file, kErrorLogHeader, "third  "));
  EXPECT_EQ(ReadBytes(file), "Date/Time | Number | Source | Error\r\nthird  \r\n");
}

TEST_F(AppendLogLineTest, NoHeaderForTheTraceAndAnsiBytes) {
  const fs::path file = dir_ / "orkj_log.txt";
  ASSERT_TRUE(AppendLogLine(file, "", "caf\u00e9 \u20ac"));
  EXPECT_EQ(ReadBytes(file), "caf\xe9 \x80\r\n");
}

TEST_F(AppendLogLineTest, MissingFolderLosesTheLineQuietly) {
  EXPECT_FALSE(AppendLogLine(dir_ / "no such folder" / "padss.txt", kAuditLogHeader, "x"));
  EXPECT_FALSE(fs::exists(dir_ / "no such folder"));
}

TEST_F(AppendLogLineTest, CardNumbersAreMaskedOnTheWay) {
  const fs::path file = dir_ / "error_log.txt";
  ASSERT_TRUE(AppendLogLine(file, "", "<Card>4111111111111111</Card>"));
  EXPECT_EQ(ReadBytes(file), "<Card>************1111</Card>\r\n");
}

TEST(LogTimeTest, OverrideReplacesAndRestoresTheTime) {
  {
    ScopedLogTimeOverride fixed([] { return LogDateTime{2030, 5, 6, 1, 2, 3}; });
    EXPECT_EQ(FormatGeneralDate(LogNow()), "5/6/2030 1:02:03 AM");
  }
  EXPECT_GT(LogNow().year, 2000);
}

// Without an override the log time is the process clock's wall time: a test's simulated clock
// moves it, and waits on that clock show in the log lines as the time they stood for.
TEST(LogTimeTest, TheProcessClockMovesTheLogTime) {
  platform::win::SimulatedClock clock;
  platform::win::ScopedClockOverride use(clock);
  auto seconds = [](const LogDateTime& t) {
    const std::chrono::sys_days day{std::chrono::year{t.year} /
                                    std::chrono::month{static_cast<unsigned>(t.month)} /
                                    std::chrono::day{static_cast<unsigned>(t.day)}};
    return day.time_since_epoch() / std::chrono::seconds(1) + t.hour * 3600 + t.minute * 60 +
           t.second;
  };
  const LogDateTime before = LogNow();
  clock.Advance(std::chrono::minutes(10));
  const LogDateTime after = LogNow();
  EXPECT_EQ(seconds(after) - seconds(before), 600);
  EXPECT_EQ(seconds(LogNow()), seconds(after));  // real time passing does not move it
}

}  // namespace
}  // namespace kj
