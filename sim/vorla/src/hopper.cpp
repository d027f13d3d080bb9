#include "sim/vorla/hopper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace sim::vorla {
namespace {

constexpr std::array<std::string_view, 6> kFieldKeys{"account", "amount", "bank",
                                                     "serial",  "epc",    "transit"};
constexpr std::string_view kPrefix = "check-";
constexpr std::string_view kSuffix = ".txt";
// Names looked at in one pass: a folder flooded with other files cannot stall the feeder.
constexpr std::size_t kMaxNamesLooked = 4096;

bool Printable(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

bool IsCheckName(std::string_view name) {
  return name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix);
}

// The whole file behind `fd`, or nullopt when it is not a plain file of a size the format allows.
std::optional<std::string> ReadBounded(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > static_cast<off_t>(kMaxCheckFileBytes)) {
    return std::nullopt;
  }
  std::string text(kMaxCheckFileBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxCheckFileBytes) return std::nullopt;  // grew while read
  text.resize(got);
  return text;
}

}  // namespace

std::optional<HopperCheck> ParseCheckFile(std::string_view text) {
  if (text.size() > kMaxCheckFileBytes) return std::nullopt;
  HopperCheck check;
  bool have_micr = false;
  std::array<bool, 6> have{};
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty()) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (value.size() > kMaxCheckField || !Printable(value)) return std::nullopt;
    if (key == "micr") {
      if (have_micr) return std::nullopt;
      have_micr = true;
      // A code line is printed in E-13B: digits, the transit, on-us, amount and dash symbols
      // (T, O, A, D) and blanks; "?" stands where the printing is spoiled.
      if (value.find_first_not_of("0123456789TOAD ?") != std::string_view::npos) {
        return std::nullopt;
      }
      check.micr = value;
      continue;
    }
    const auto it = std::find(kFieldKeys.begin(), kFieldKeys.end(), key);
    if (it == kFieldKeys.end()) return std::nullopt;
    const std::size_t i = static_cast<std::size_t>(it - kFieldKeys.begin());
    if (have[i]) return std::nullopt;
    have[i] = true;
    check.fields[i] = value;
  }
  if (!have_micr) return std::nullopt;
  return check;
}

std::string FormatCheckFile(const HopperCheck& check) {
  std::string text = "micr=" + check.micr + "\n";
  for (std::size_t i = 0; i < kFieldKeys.size(); ++i) {
    if (!check.fields[i].empty()) text += std::string(kFieldKeys[i]) + "=" + check.fields[i] + "\n";
  }
  return text;
}

HopperCheck MakeCheck(std::string_view routing, std::string_view account, std::string_view serial) {
  HopperCheck check;
  check.micr = "T" + std::string(routing) + "T " + std::string(account) + "O " + std::string(serial);
  check.fields[0] = account;
  check.fields[3] = serial;
  check.fields[5] = routing;
  return check;
}

std::string PutCheck(const std::filesystem::path& folder, const HopperCheck& check) {
  const std::string text = FormatCheckFile(check);
  if (!ParseCheckFile(text)) return "the check does not fit the hopper's format";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot make " + folder.string() + ": " + ec.message();
  ::chmod(folder.c_str(), 0700);
  static std::atomic<unsigned> counter{0};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  char name[96];
  std::snprintf(name, sizeof name, "check-%020lld-%d-%010u", static_cast<long long>(ns),
                static_cast<int>(::getpid()), counter++);
  // Written under a name the scanner does not take, then renamed: it never sees half a check.
  const std::filesystem::path part = folder / (std::string(".") + name + ".part");
  const std::filesystem::path whole = folder / (std::string(name) + std::string(kSuffix));
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot write " + part.string() + ": " + std::strerror(errno);
  std::size_t put = 0;
  while (put < text.size()) {
    const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<std::size_t>(n);
  }
  const bool written = put == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(part.c_str(), whole.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(part.c_str());
    return "cannot write " + whole.string() + ": " + why;
  }
  return {};
}

TakenChecks TakeChecks(const std::filesystem::path& folder) {
  TakenChecks taken;
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (std::size_t looked = 0; !ec && it != end && looked < kMaxNamesLooked;
       it.increment(ec), ++looked) {
    std::string name = it->path().filename().string();
    if (IsCheckName(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  if (names.size() > kMaxChecksPerLook) names.resize(kMaxChecksPerLook);
  for (const std::string& name : names) {
    // Claimed by the rename: of two scanners looking at once, one takes it.
    const std::filesystem::path file = folder / name;
    const std::filesystem::path claimed = folder / ("." + name + ".taken");
    if (::rename(file.c_str(), claimed.c_str()) != 0) continue;
    const int fd = ::open(claimed.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    std::optional<std::string> text;
    if (fd >= 0) {
      text = ReadBounded(fd);
      ::close(fd);
    }
    ::unlink(claimed.c_str());
    std::optional<HopperCheck> check = text ? ParseCheckFile(*text) : std::nullopt;
    if (!text) {
      taken.refused.push_back(name + ": not a plain file of at most " +
                              std::to_string(kMaxCheckFileBytes) + " bytes");
    } else if (!check) {
      taken.refused.push_back(name + ": not a check of the hopper's format");
    } else {
      taken.checks.push_back(std::move(*check));
    }
  }
  return taken;
}

}  // namespace sim::vorla
