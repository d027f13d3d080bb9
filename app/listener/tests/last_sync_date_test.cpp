#include "app/listener/last_sync_date.h"

#include <gtest/gtest.h>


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
  EXPECT_EQ(kj::FormatShortDate(std::string_view("2027-01-05 10:00:00")), "01/05/27");
  EXPECT_EQ(kj::FormatShortDate(std::string_view("not a date")), "not a date");
}

}  // namespace
