#include "app/listener/last_sync_date.h"

#include <cctype>
#include <cstdio>

namespace kj {

namespace {

bool Digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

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

std::string FormatShortDate(std::string_view stored) {
  const auto date = ParseSyncDate(stored);
  return date ? FormatShortDate(*date) : std::string(stored);
}

}  // namespace kj

