#include "app/shell/log_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "app/shell/ansi.h"
#include "app/shell/secret_mask.h"
#include "platform/win/clock.h"

namespace kj {

namespace {

std::mutex g_now_mu;
std::function<LogDateTime()>& NowSource() {
  static std::function<LogDateTime()> source;
  return source;
}

// The local date and time of the process clock's wall time, which a test's simulated clock moves.
LogDateTime LocalNow() {
  const std::time_t t =
      std::chrono::system_clock::to_time_t(platform::win::CurrentClock().WallNow());
  std::tm tm{};
  localtime_r(&t, &tm);
  return LogDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

std::string TwoDigits(int v) {
  return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

LogDateTime LogNow() {
  std::lock_guard guard(g_now_mu);
  return NowSource() ? NowSource()() : LocalNow();
}

std::chrono::year_month_day LocalToday() {
  const LogDateTime now = LogNow();
  return std::chrono::year_month_day{std::chrono::year{now.year},
                                     std::chrono::month{static_cast<unsigned>(now.month)},
                                     std::chrono::day{static_cast<unsigned>(now.day)}};
}

ScopedLogTimeOverride::ScopedLogTimeOverride(std::function<LogDateTime()> now) {
  std::lock_guard guard(g_now_mu);
  previous_ = std::move(NowSource());
  NowSource() = std::move(now);
}

ScopedLogTimeOverride::~ScopedLogTimeOverride() {
  std::lock_guard guard(g_now_mu);
  NowSource() = std::move(previous_);
}

std::string FormatGeneralDate(const LogDateTime& t) {
  const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  return std::to_string(t.month) + "/" + std::to_string(t.day) + "/" + std::to_string(t.year) +
         " " + std::to_string(hour12) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second) +
         (t.hour < 12 ? " AM" : " PM");
}

std::string ErrorLogLine(const LogDateTime& t, std::int32_t number, std::string_view source,
                         std::string_view message) {
  std::string line = FormatGeneralDate(t);
  line += " | ";
  line += std::to_string(number);
  line += " | ";
  line += source;
  line += " | ";
  line += message;
  line += "  ";
  return line;
}

std::string AuditLogLine(const LogDateTime& t, std::string_view user, std::string_view event_type,
                         std::string_view result, std::string_view origin,
                         std::string_view affected_object) {
  std::string line = FormatGeneralDate(t);
  for (std::string_view field : {user, event_type, result, origin, affected_object}) {
    line += " | ";
    line += field;
  }
  line += "  ";
  return line;
}

std::string TraceLogLine(const LogDateTime& t, std::string_view text) {
  return FormatGeneralDate(t) + " - " + std::string(text);
}

bool AppendLogLine(const std::filesystem::path& path, std::string_view header,
                   std::string_view line) {
  // One open-append-close per line, no lock: each line reaches its file whole, and no file of
  // the program stays open between lines. O_EXCL tells us whether this call made the file.
  bool created = true;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) return false;
  std::string bytes;
  if (created && !header.empty()) {
    bytes += ToAnsi(header);
    bytes += "\r\n";
  }
  bytes += ToAnsi(ScrubCardNumbers(line));
  bytes += "\r\n";
  const bool ok = WriteAll(fd, bytes);
  return ::close(fd) == 0 && ok;
}

}  // namespace kj
