#include "app/shell/last_sync_date.h"

#include <gtest/gtest.h>

#include "app/shell/program_ui.h"
#include "platform/db/database.h"
#include "platform/ui/host.h"
#include "platform/ui/runtime.h"
#include "shell_fixture.h"

namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

TEST(SyncDates, ParseAndFormat) {
  struct Case {
    const char* text;
    std::optional<year_month_day> date;
  } cases[] = {
      {"01/05/2026", year_month_day{year{2026}, month{1}, day{5}}},
      {"12/30/2025 10:00:00 AM", year_month_day{year{2025}, month{12}, day{30}}},
      {"2026-02-28 08:00:00", year_month_day{year{2026}, month{2}, day{28}}},
      {"02/30/2026", std::nullopt},
      {"1/5/2026", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kj::ParseSyncDate(c.text), c.date) << c.text;
  EXPECT_EQ(kj::FormatShortDate(year_month_day{year{2026}, month{1}, day{5}}), "01/05/26");
  EXPECT_EQ(kj::FormatShortDate(year_month_day{year{2000}, month{12}, day{31}}), "12/31/00");
}

class LastSyncDateTest : public kj::testing::ShellFixture {
 protected:
  year_month_day MonthAgo() const {
    return year_month_day{std::chrono::sys_days{kj::LocalToday()} - std::chrono::days{30}};
  }
  platform::ui::ScriptedHost host_;
  platform::ui::Runtime runtime_{host_};
  kj::ScopedProgramUi program_ui_{runtime_};
};

TEST_F(LastSyncDateTest, NoSideDatabaseIsAMonthAgoAndCreatesNothing) {
  const auto dir = MakeDefaultLogFolder();
  EXPECT_EQ(a_PaymentFunctions::ReturnSQLLiteLastSyncDate("Acme"), MonthAgo());
  EXPECT_FALSE(std::filesystem::exists(dir / "acme_kj.db"));
}

TEST_F(LastSyncDateTest, EmptySynclogIsAMonthAgo) {
  auto db = platform::db::Database::Create(MakeDefaultLogFolder() / "acme_kj.db");
  db.Execute("create table synclog(syncdate)");
  EXPECT_EQ(a_PaymentFunctions::ReturnSQLLiteLastSyncDate("Acme"), MonthAgo());
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(LastSyncDateTest, UnreadableDatabaseIsReportedAndAMonthAgo) {
  {
    std::ofstream junk(MakeDefaultLogFolder() / "acme_kj.db");
    junk << "not a database at all, not even close";
  }
  EXPECT_EQ(a_PaymentFunctions::ReturnSQLLiteLastSyncDate("Acme"), MonthAgo());
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind(
                "a_PaymentFunctions - Encountered error on ReturnSQLLiteLastSyncDate: ", 0),
            0u)
      << boxes[0];
}

}  // namespace
