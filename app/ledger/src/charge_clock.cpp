// Who owns a line and how old it is: the owner process by its id and start time, and the
// clocks a line's age is measured on (the monotonic clock of this boot, UTC seconds, the local
// stamp of the earlier layout).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "app/ledger/charge_ledger.h"
#include "app/payments/program_environment.h"
#include "ledger_internal.h"
#include "platform/win/clock.h"

namespace kj::ledger {
using namespace detail;

namespace {

// The start time of process `pid` in clock ticks since boot (field 22 of /proc/<pid>/stat);
// empty when there is no such process.
std::string ProcessStart(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return {};
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const std::string_view stat(buf, n);
  // The command name may hold blanks and parentheses: the fields follow the last ")".
  std::size_t at = stat.rfind(')');
  if (at == std::string_view::npos) return {};
  // Field 3 follows ") "; field 22 is nineteen blanks further.
  for (int field = 2; field < 22 && at != std::string_view::npos; ++field) {
    at = stat.find(' ', at + 1);
  }
  if (at == std::string_view::npos) return {};
  const std::size_t end = stat.find(' ', at + 1);
  return std::string(stat.substr(at + 1, end == std::string_view::npos ? end : end - at - 1));
}

// Seconds since the epoch of a local ledger stamp read as if it were UTC: two of them differ by
// the local clock's difference, which a change of summer time or a corrected clock makes wrong.
std::optional<std::int64_t> StampSeconds(std::string_view t) {
  if (t.size() < 14) return std::nullopt;
  int v[6];
  const int width[6] = {4, 2, 2, 2, 2, 2};
  std::size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    v[i] = 0;
    for (int k = 0; k < width[i]; ++k, ++at) {
      if (t[at] < '0' || t[at] > '9') return std::nullopt;
      v[i] = v[i] * 10 + (t[at] - '0');
    }
  }
  const std::chrono::year_month_day d{std::chrono::year{v[0]},
                                      std::chrono::month{static_cast<unsigned>(v[1])},
                                      std::chrono::day{static_cast<unsigned>(v[2])}};
  if (!d.ok()) return std::nullopt;
  return std::chrono::sys_days{d}.time_since_epoch().count() * 86400LL + v[3] * 3600LL +
         v[4] * 60LL + v[5];
}

// The largest step a change of summer time makes in the local clock.
constexpr std::int64_t kLocalClockStep = 3600;

// What the monotonic readings of this process can be compared with: on the system's clock, every
// process of this boot (CLOCK_MONOTONIC counts from the boot and never jumps); on a clock a test
// put in its place, that clock alone.
std::string MonotonicSpan() {
  platform::win::Clock& clock = platform::win::CurrentClock();
  if (&clock != &platform::win::SystemClock()) {
    return "clock " + std::to_string(::getpid()) + " " +
           std::to_string(reinterpret_cast<std::uintptr_t>(&clock));
  }
  static const std::string boot = [] {
    std::string id;
    if (std::FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "r")) {
      char buf[64] = {};
      if (std::fgets(buf, sizeof buf, f) != nullptr) id = buf;
      std::fclose(f);
    }
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id.empty() ? std::string() : "boot " + id;
  }();
  return boot;
}

// The seconds of a monotonic reading taken on `span`; none when it was taken on another.
std::optional<std::int64_t> MonoSeconds(const std::string& mono, const std::string& span) {
  if (span.empty() || mono.size() <= span.size() + 1 || !mono.starts_with(span) ||
      mono[span.size()] != ' ') {
    return std::nullopt;
  }
  const std::string digits = mono.substr(span.size() + 1);
  if (digits.empty() || digits.size() > 18 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(digits);
}

}  // namespace

namespace detail {

Instant NowInstant() {
  platform::win::Clock& clock = platform::win::CurrentClock();
  Instant i;
  i.local = LedgerStamp();
  i.utc = std::chrono::duration_cast<std::chrono::seconds>(clock.WallNow().time_since_epoch())
              .count();
  const std::string span = MonotonicSpan();
  if (!span.empty()) {
    i.mono = span + " " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                clock.Now().time_since_epoch())
                                .count());
  }
  return i;
}

std::set<std::pair<std::filesystem::path, std::int64_t>>& OwnInFlight() {
  static std::set<std::pair<std::filesystem::path, std::int64_t>> ids;
  return ids;
}

bool RunsIt(const ChargeEntry& e, const std::filesystem::path& file) {
  const std::size_t colon = e.owner.find(':');
  const int pid = OwnerPid(e.owner);
  if (colon == std::string::npos || pid == 0) return false;
  if (pid == ::getpid()) return OwnInFlight().contains({file, e.id});
  const std::string start = ProcessStart(static_cast<pid_t>(pid));
  // Another process that took the same id after the owner ended is not the owner.
  return !start.empty() && start == e.owner.substr(colon + 1);
}

}  // namespace detail

std::string ProcessOwner(int pid) {
  const std::string start = ProcessStart(static_cast<pid_t>(pid));
  return start.empty() ? std::string() : std::to_string(pid) + ":" + start;
}

std::string ThisProcessOwner() { return ProcessOwner(static_cast<int>(::getpid())); }

int OwnerPid(const std::string& owner) {
  const std::string pid_text = owner.substr(0, owner.find(':'));
  if (pid_text.empty() || pid_text.size() > 9 ||
      pid_text.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  return static_cast<int>(std::stol(pid_text));
}

std::chrono::seconds InFlightWindow() {
  // Tests of what happens after the window has passed set it to nothing.
  if (const char* text = std::getenv("KJ_IN_FLIGHT_SECONDS"); text != nullptr && *text != '\0') {
    return std::chrono::seconds(std::strtol(text, nullptr, 10));
  }
  const auto timeout =
      std::chrono::duration_cast<std::chrono::seconds>(a_PaymentFunctions::ExchangeTimeout());
  return timeout + std::max<std::chrono::seconds>(timeout, std::chrono::minutes(5));
}

std::chrono::seconds RepeatWindow() {
  if (const char* text = std::getenv("KJ_REPEAT_WINDOW_SECONDS"); text != nullptr && *text != '\0') {
    return std::chrono::seconds(std::strtol(text, nullptr, 10));
  }
  return std::chrono::minutes(20);
}

std::optional<std::int64_t> ChargeLedger::AgeSeconds(const ChargeEntry& e) {
  const Instant now = NowInstant();
  std::optional<std::int64_t> age;
  // On the monotonic clock when the line was stamped on the same one (this boot), which no
  // change of the wall clock moves; else on UTC seconds; a line of the earlier layout has only
  // its local stamp, which a change of summer time moves by up to an hour: it counts as that
  // much younger.
  const std::string span = MonotonicSpan();
  if (const auto sent = MonoSeconds(e.mono, span)) {
    if (const auto at = MonoSeconds(now.mono, span)) age = *at - *sent;
  } else if (e.utc >= 0) {
    age = now.utc - e.utc;
  } else if (const auto sent_local = StampSeconds(e.time)) {
    if (const auto at = StampSeconds(now.local)) age = *at - *sent_local - kLocalClockStep;
  }
  // A time ahead of the clock tells nothing.
  if (age && *age < 0) return std::nullopt;
  return age;
}

bool ChargeLedger::MayStillLand(const ChargeEntry& e, std::chrono::seconds window) {
  if (e.state != ChargeState::kIntent && e.state != ChargeState::kUnknown) return false;
  if (e.state == ChargeState::kIntent && RunsIt(e, file_)) return true;
  if (window <= std::chrono::seconds::zero()) return false;
  // A time that cannot be read, or one ahead of the clock, counts as young.
  const std::optional<std::int64_t> age = AgeSeconds(e);
  if (!age) return true;
  return std::chrono::seconds(*age) < window;
}

}  // namespace kj::ledger
