// Line formats and the append step of the program's three log files:
//   error_log.txt  error reports and request/response dumps   (header "Date/Time | Number | ...")
//   padss.txt      audit trail                                (header "Date / Time | User | ...")
//   orkj_log.txt   development trace                          (no header)
// Every line, header included, ends with CR LF and is written in the ANSI code page. A line's
// date and time is the local time in the general date format (US English short date, a blank,
// long time: "12/13/2026 7:05:09 AM").
//
// The log time comes from LogNow(), which a test replaces with ScopedLogTimeOverride. Pure apart
// from AppendLogLine, which touches only the file it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kj {

struct LogDateTime {
  int year = 1899, month = 12, day = 30;  // the empty date
  int hour = 0, minute = 0, second = 0;
};

// The local date and time now, or what a test has put in its place.
LogDateTime LogNow();

// The date part of LogNow(): every "today" of the program reads this one clock, so a test that
// fixes the time fixes the date too.
std::chrono::year_month_day LocalToday();

class ScopedLogTimeOverride {
 public:
  explicit ScopedLogTimeOverride(std::function<LogDateTime()> now);
  ~ScopedLogTimeOverride();
  ScopedLogTimeOverride(const ScopedLogTimeOverride&) = delete;
  ScopedLogTimeOverride& operator=(const ScopedLogTimeOverride&) = delete;

 private:
  std::function<LogDateTime()> previous_;
};

std::string FormatGeneralDate(const LogDateTime& t);

inline constexpr std::string_view kErrorLogFile = "error_log.txt";
inline constexpr std::string_view kAuditLogFile = "padss.txt";
inline constexpr std::string_view kTraceLogFile = "orkj_log.txt";

inline constexpr std::string_view kErrorLogHeader = "Date/Time | Number | Source | Error";
inline constexpr std::string_view kAuditLogHeader =
    "Date / Time | User | Event Type | Success or Failure | Event Origination | Affected Object";

// The lines without their CR LF. The error and audit lines end with two blanks.
std::string ErrorLogLine(const LogDateTime& t, std::int32_t number, std::string_view source,
                         std::string_view message);
std::string AuditLogLine(const LogDateTime& t, std::string_view user, std::string_view event_type,
                         std::string_view result, std::string_view origin,
                         std::string_view affected_object);
std::string TraceLogLine(const LogDateTime& t, std::string_view text);

// Appends `line` and CR LF to the file at `path`; a file that does not exist is created and
// gets `header` first (unless the header is empty). The folder is never created. Card numbers
// are masked on the way. Returns false when the line could not be written; callers drop it.
bool AppendLogLine(const std::filesystem::path& path, std::string_view header,
                   std::string_view line);

}  // namespace kj
