#include "KVXSOService/Socket.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace kvxsoservice {

using kj::base::Status;
using kj::base::StatusOr;

namespace {

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

using Clock = std::chrono::steady_clock;

enum class ReadEnd { kDone, kClosed, kTimedOut };

// Reads exactly n bytes; with a deadline, waits for them no longer than until it.
ReadEnd ReadAll(int fd, std::uint8_t* p, std::size_t n, std::optional<Clock::time_point> deadline) {
  while (n > 0) {
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return ReadEnd::kTimedOut;
      pollfd pfd{fd, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 60000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return ReadEnd::kClosed;
      if (ready == 0) continue;  // the loop's top decides whether the deadline has passed
    }
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return ReadEnd::kClosed;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return ReadEnd::kDone;
}

std::optional<Clock::time_point> After(int ms) {
  if (ms < 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(ms);
}

Status Ended(ReadEnd end) {
  return Status(
      end == ReadEnd::kTimedOut ? kj::base::StatusKind::kTimedOut
                                : kj::base::StatusKind::kUnavailable,
      -1, "KVXSOService socket",
      end == ReadEnd::kTimedOut ? "the frame did not arrive in time" : "connection closed");
}

Status Unexpected(const char* why) {
  return Status(kj::base::StatusKind::kInvalidArgument, -1, "KVXSOService socket", why);
}

// The body is read in pieces of this size, each making room only for itself.
constexpr std::size_t kBodyPiece = 64 * 1024;

}  // namespace

std::filesystem::path ClientSocketPath() {
  const char* v = std::getenv(kSocketPathVariable);
  if (v != nullptr && v[0] == '/') return v;
  return kDefaultSocketPath;
}

bool PeerAllowed(const PeerCredentials& peer, const PeerPolicy& policy) {
  if (peer.uid == policy.allowed_uid) return true;
  return policy.allowed_gid.has_value() && peer.gid == *policy.allowed_gid;
}

std::optional<PeerCredentials> PeerOf(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

bool WriteMessage(int fd, const Message& m) {
  auto frame = EncodeFrame(m);
  return frame.ok() && WriteAll(fd, frame->data(), frame->size());
}

bool WriteFrame(int fd, std::span<const std::uint8_t> frame, int deadline_ms) {
  const std::optional<Clock::time_point> deadline = After(deadline_ms);
  const std::uint8_t* p = frame.data();
  std::size_t n = frame.size();
  while (n > 0) {
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd pfd{fd, POLLOUT, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 60000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      if (ready == 0) continue;  // the loop's top decides whether the deadline has passed
    }
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
    if (w < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool FrameBudget::Take(std::size_t bytes, std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(mu_);
  if (bytes > limit_ || closed_) return false;
  const auto fits = [&] { return closed_ || in_use_ + bytes <= limit_; };
  ++waiting_;
  bool ok = true;
  if (deadline) {
    ok = room_.wait_until(lock, *deadline, fits);
  } else {
    room_.wait(lock, fits);
  }
  --waiting_;
  if (!ok || closed_) return false;
  in_use_ += bytes;
  peak_ = std::max(peak_, in_use_);
  return true;
}

void FrameBudget::Give(std::size_t bytes) {
  {
    std::lock_guard lock(mu_);
    in_use_ -= std::min(bytes, in_use_);
  }
  room_.notify_all();
}

void FrameBudget::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  room_.notify_all();
}

std::size_t FrameBudget::in_use() const {
  std::lock_guard lock(mu_);
  return in_use_;
}

std::size_t FrameBudget::peak() const {
  std::lock_guard lock(mu_);
  return peak_;
}

std::size_t FrameBudget::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

void FrameReader::Release() {
  if (held_ == 0) return;
  budget_->Give(std::exchange(held_, 0));
}

StatusOr<Message> FrameReader::Read(const FrameDeadlines& deadlines, const FrameExpect& expect) {
  Release();
  std::uint8_t prefix[4];
  ReadEnd end = ReadAll(fd_, prefix, 1, After(deadlines.first_byte_ms));
  if (end != ReadEnd::kDone) return Ended(end);
  mid_frame_ = true;
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{mid_frame_};
  const auto rest = After(deadlines.rest_ms);
  end = ReadAll(fd_, prefix + 1, 3, rest);
  if (end != ReadEnd::kDone) return Ended(end);
  auto length = DecodeLength(std::span<const std::uint8_t, 4>(prefix, 4));
  if (!length.ok()) return length.status();
  const std::size_t n = length.value();
  if (n > expect.max_body) return Unexpected("a frame longer than this exchange takes");
  // The kind first: a frame of another kind is refused before its body takes room or is read.
  std::optional<std::uint8_t> first;
  if (expect.kind) {
    std::uint8_t kind = 0;
    end = ReadAll(fd_, &kind, 1, rest);
    if (end != ReadEnd::kDone) return Ended(end);
    if (kind != *expect.kind) return Unexpected("a frame of another kind than this exchange takes");
    first = kind;
  }
  if (budget_ != nullptr && n > kBodyPiece) {
    if (!budget_->Take(n, rest)) return Ended(ReadEnd::kTimedOut);
    held_ = n;
  }
  StatusOr<Message> message = ReadBody(n, rest, first);
  // A frame that failed holds nothing; a message holds its share until it has been handled.
  if (!message.ok()) Release();
  return message;
}

StatusOr<Message> FrameReader::ReadBody(std::size_t n,
                                        std::optional<std::chrono::steady_clock::time_point> rest,
                                        std::optional<std::uint8_t> first) {
  std::vector<std::uint8_t> body;
  if (first) body.push_back(*first);  // read already (n is at least a header's length)
  while (body.size() < n) {
    const std::size_t at = body.size();
    const std::size_t next = at + std::min(kBodyPiece, n - at);
    // Room grows by doubling, but never past the announced length.
    if (next > body.capacity()) body.reserve(std::min(n, std::max(next, 2 * body.capacity())));
    body.resize(next);
    capacity_ = std::max(capacity_.load(), body.capacity());
    const ReadEnd end = ReadAll(fd_, body.data() + at, body.size() - at, rest);
    if (end != ReadEnd::kDone) return Ended(end);
  }
  return DecodeBody(body);
}

StatusOr<Message> ReadMessage(int fd) { return FrameReader(fd).Read(); }

int ConnectTo(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace kvxsoservice
