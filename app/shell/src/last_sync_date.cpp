#include "app/shell/last_sync_date.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/logs.h"
#include "platform/db/database.h"
#include "platform/win/known_folders.h"

namespace kj {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool Digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::string SideDatabasePath(const std::string& company) {
  return a_GlobalFunctions::LookupLogDir(company) + "\\" + Lower(company) + "_kj.db";
}

std::optional<std::chrono::year_month_day> ParseSyncDate(std::string_view text) {
  const std::string_view date = text.substr(0, text.find(' '));
  int y = 0, m = 0, d = 0;
  if (date.size() == 10 && date[2] == '/' && date[5] == '/' && Digits(date.substr(0, 2)) &&
      Digits(date.substr(3, 2)) && Digits(date.substr(6, 4))) {
    m = std::stoi(std::string(date.substr(0, 2)));
    d = std::stoi(std::string(date.substr(3, 2)));
    y = std::stoi(std::string(date.substr(6, 4)));
  } else if (date.size() == 10 && date[4] == '-' && date[7] == '-' && Digits(date.substr(0, 4)) &&
             Digits(date.substr(5, 2)) && Digits(date.substr(8, 2))) {
    y = std::stoi(std::string(date.substr(0, 4)));
    m = std::stoi(std::string(date.substr(5, 2)));
    d = std::stoi(std::string(date.substr(8, 2)));
  } else {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year{y},
                                        std::chrono::month{static_cast<unsigned>(m)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::string FormatShortDate(std::chrono::year_month_day date) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%02d", static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(date.year()) % 100);
  return buf;
}

std::chrono::year_month_day LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

}  // namespace kj

namespace a_PaymentFunctions {

std::chrono::year_month_day ReturnSQLLiteLastSyncDate(const std::string& company) {
  using std::chrono::days;
  using std::chrono::sys_days;
  std::chrono::year_month_day result{sys_days{kj::LocalToday()} - days{30}};
  try {
    if (!a_GlobalFunctions::IsSyncAvailable()) return result;
    const std::filesystem::path path = platform::win::ToNativePath(kj::SideDatabasePath(company));
    // Reading creates nothing: a company without a side database has no sync yet.
    if (!std::filesystem::exists(path)) return result;
    platform::db::Database db = platform::db::Database::Open(path);
    platform::db::RecordSet rs =
        db.OpenRecordset("select syncdate from synclog ORDER BY syncdate DESC");
    // The newest date of all rows: a text sort of US-style dates would put December of one year
    // above January of the next.
    std::optional<std::chrono::year_month_day> newest;
    for (; !rs.Eof(); rs.MoveNext()) {
      const std::string text = rs.Text("syncdate");
      const auto date = kj::ParseSyncDate(text);
      if (!date) {
        throw kj::AppError(kj::kErrTypeMismatch, "a_PaymentFunctions",
                           "Type mismatch: sync date \"" + text + "\"");
      }
      if (!newest || sys_days{*date} > sys_days{*newest}) newest = date;
    }
    if (newest) result = *newest;
  } catch (...) {
    kj::ReportHandledError("a_PaymentFunctions", "ReturnSQLLiteLastSyncDate", company,
                           std::current_exception());
  }
  return result;
}

}  // namespace a_PaymentFunctions
