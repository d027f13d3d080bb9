/*
 * Carries bytes to and from a scanner over a Unix stream socket found from a pipe name.
 * SetConnectionHandle opens the socket, and the other methods work on its descriptor, fd_, where
 * -1 means no connection. Reads go through ReadBytes, which has WaitForPipeData look until enough
 * bytes are waiting and then takes them without blocking. ReadRawBytes asks for its whole amount
 * at once, while ReadRawBlock gathers byte by byte. The read time-out and the first-wait flag are
 * shared state, so one read can change how long the next one waits.
 */
#include "TarnXScannerInterface/AgentPipe.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "kvxcommon/ErrorUtils.h"
#include "kvxcommon/KVXScannerLib.h"
#include "platform/win/clock.h"
#include "platform/win/named_pipe.h"

namespace tarnx {

namespace {
constexpr const char* kUnit = "ScannerComm";
namespace R = KVXScannerLib::KVXResult;

kj::base::Status NoBytes(const char* what) {
  return KVXScannerLib::KvxFailure(R::kNoReply, kUnit, what);
}

// Bytes waiting in the pipe, or -1 when asking failed.
long Waiting(int fd) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) return -1;
  return n;
}
}  // namespace

AgentPipeTransport::~AgentPipeTransport() { CloseConnection(); }

// Resetting fd_ to -1 makes a repeated call harmless; closing the old number twice could hit a
// descriptor opened since.
void AgentPipeTransport::CloseConnection() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool AgentPipeTransport::SetConnectionHandle(const std::string& name) {
  // The old connection goes first, so a failed call leaves the object unconnected, not on its
  // former pipe.
  CloseConnection();
  const auto path = platform::win::NamedPipeSocketPath(name);
  sockaddr_un addr{};
  int fd = -1;
  // The strict comparison leaves one byte of sun_path over; addr starts zeroed, so that byte ends
  // the path although memcpy copies no terminator.
  if (path && path->native().size() < sizeof addr.sun_path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path->c_str(), path->native().size());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    const std::string what = "SetConnectionHandle() - CreateFile(" + name + ") failed";
    ErrorUtils::TraceAssertionFailed(what.c_str(), kUnit, static_cast<std::uint32_t>(errno));
    return false;
  }
  fd_ = fd;
  return true;
}

// False means only that there is no connection; a failed count or receive is traced and still
// gives true. Bytes that arrive after the count was taken stay in the pipe.
bool AgentPipeTransport::PurgeInput() {
  if (fd_ < 0) return false;
  const long n = Waiting(fd_);
  if (n < 0) {
    ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(errno));
  } else if (n > 0) {
    drain_.resize(static_cast<std::size_t>(n));
    if (::recv(fd_, drain_.data(), drain_.size(), MSG_DONTWAIT) < 0) {
      ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(errno));
    }
  }
  return true;
}

long AgentPipeTransport::Write(std::span<const std::uint8_t> bytes, int* error) {
  // MSG_NOSIGNAL turns a closed peer into an EPIPE error where SIGPIPE would otherwise end the
  // process. There is no loop here: the result may be smaller than bytes.size(), and the caller
  // has to compare.
  const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n < 0 && error != nullptr) *error = errno;
  return static_cast<long>(n);
}

// Returns true once at least count bytes are waiting, and takes none of them. The first wait on
// this object may last ten times the read time-out, later ones about the time-out itself: with
// 2000 ms, the first pauses 200 ms for up to 20 s, the next 20 ms for up to 2 s. A time-out below
// the divisor gives a pause of 0, so the looks follow each other without a wait.
bool AgentPipeTransport::WaitForPipeData(std::size_t count) {
  const std::uint32_t divisor = first_wait_ ? 10 : 100;
  first_wait_ = false;
  platform::win::Clock& clock = platform::win::CurrentClock();
  const std::uint32_t pause_ms = read_timeout_ms_ / divisor;
  // A hundred looks, a pause apart, and never past the time those pauses make: on a loaded
  // machine each pause may end late, and a wait counted in pauses alone would then stretch the
  // read time-out many times over.
  constexpr int kLooks = 100;
  const platform::win::TimePoint deadline =
      clock.Now() + std::chrono::milliseconds(std::uint64_t{pause_ms} * kLooks);
  long waiting = 0;
  for (int poll = 0; poll < kLooks; ++poll) {
    // The look comes before the clock is read, so bytes that arrived during the final pause still
    // count even when the deadline has passed.
    waiting = fd_ >= 0 ? Waiting(fd_) : -1;
    const platform::win::Duration left_in_wait = deadline - clock.Now();
    const bool last =
        poll == kLooks - 1 || (pause_ms > 0 && left_in_wait <= platform::win::Duration::zero());
    if (waiting < 0 && last) {
      ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(errno));
    }
    // Comparing as signed long matters: as an unsigned value, the -1 of a failed look would pass
    // for a huge count.
    if (waiting >= static_cast<long>(count)) return true;
    if (last) break;
    const auto pause = std::clamp<platform::win::Duration>(
        left_in_wait, platform::win::Duration::zero(), std::chrono::milliseconds(pause_ms));
    // poll() is used only while the pipe is empty. With some bytes present but too few, it would
    // return at once and the looks would be used up in no time.
    if (waiting == 0 && pause_ms > 0 && fd_ >= 0 && &clock == &platform::win::SystemClock()) {
      // On the real clock the pause ends early when the first bytes come; a pause in which
      // none came (a closed pipe wakes the wait at once) is slept out.
      const auto start = clock.Now();
      pollfd p{fd_, POLLIN, 0};
      // Rounded up, since poll() takes whole milliseconds and a remainder under 1 ms would
      // otherwise become 0, no wait at all.
      const auto pause_rounded = std::chrono::ceil<std::chrono::milliseconds>(pause);
      const int r = ::poll(&p, 1, static_cast<int>(pause_rounded.count()));
      if (r <= 0 || Waiting(fd_) <= 0) {
        const auto left = pause - (clock.Now() - start);
        if (left > platform::win::Duration::zero()) clock.SleepFor(left);
      }
    } else {
      clock.SleepFor(pause);
    }
  }
  // Some bytes came, but fewer than asked for; the trace carries their number, and they stay in
  // the pipe for a later read or PurgeInput.
  if (waiting > 0) ErrorUtils::TraceAssertionFailed(kUnit, static_cast<std::uint32_t>(waiting));
  return false;
}

bool AgentPipeTransport::ReadBytes(std::uint8_t* buffer, std::size_t count, std::size_t* got) {
  *got = 0;
  if (!WaitForPipeData(count)) {
    ErrorUtils::TraceErrorRaised(kUnit, static_cast<std::uint32_t>(count));
    return false;
  }
  // The wait has already seen enough bytes, so MSG_DONTWAIT only guards against blocking should
  // they be gone by now.
  const ssize_t n = ::recv(fd_, buffer, count, MSG_DONTWAIT);
  if (n <= 0) return false;
  *got = static_cast<std::size_t>(n);
  return true;
}

kj::base::StatusOr<std::vector<std::uint8_t>> AgentPipeTransport::ReadRawBytes(std::size_t count) {
  if (count < 1 || count > kMaxRawRead) {
    return kj::base::Status(kj::base::StatusKind::kInvalidArgument, R::kNoReply, kUnit,
                            "raw read size outside 1..4096");
  }
  if (fd_ < 0) return NoBytes("no connection");
  std::vector<std::uint8_t> out(count);
  std::size_t got = 0;
  if (!ReadBytes(out.data(), count, &got)) return NoBytes("the raw bytes did not come");
  // Cuts the buffer to what recv() delivered, so no zero filler reaches the caller.
  out.resize(got);
  return out;
}

// A length of 0 means open-ended: read until a wait brings nothing or kOpenEndedLimit is reached.
// A fixed length may also come back short without an error; only a block with no bytes at all
// fails.
kj::base::StatusOr<std::vector<std::uint8_t>> AgentPipeTransport::ReadRawBlock(std::size_t length) {
  if (length > kMaxRawRead) {
    return kj::base::Status(kj::base::StatusKind::kInvalidArgument, R::kNoReply, kUnit,
                            "raw block size above 4096");
  }
  if (fd_ < 0) return NoBytes("no connection");
  const std::size_t limit = length == 0 ? kOpenEndedLimit : length;
  std::vector<std::uint8_t> out;
  out.reserve(limit);
  while (out.size() < limit) {
    // One byte per read, because a wait for the whole length would fail and hand over nothing if
    // the block ended early.
    std::uint8_t b = 0;
    std::size_t got = 0;
    if (!ReadBytes(&b, 1, &got) || got != 1) {
      // A wait that brings nothing ends the block once something came.
      if (out.empty()) return NoBytes("no raw byte came");
      break;
    }
    out.push_back(b);
    // After the second byte of an open-ended block, a gap of about 100 ms (100 looks, 1 ms apart)
    // marks its end. The value is a member, so it also holds for reads after this one.
    if (length == 0 && out.size() == 2) read_timeout_ms_ = 100;
  }
  return out;
}

}  // namespace tarnx
