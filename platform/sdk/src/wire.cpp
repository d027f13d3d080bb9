#include "platform/sdk/wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/sdk/error.h"
#include "platform/win/clock.h"

namespace platform::sdk::wire {

namespace {

// A field is read in pieces of this size.
constexpr std::size_t kReadChunk = 64 * 1024;

[[noreturn]] void Fail(const std::string& what) {
  throw SdkError(SdkErrc::kTransport, what + (errno ? std::string(": ") + std::strerror(errno) : ""),
                 "TessaroLink");
}

// Waits until the socket is ready for `events` or the deadline passes on the process clock
// (then raises kTimedOut). On the real clock the poll itself waits; a clock a test put in its
// place is read again every few milliseconds, so the time it skips or is moved by ends the wait.
void AwaitReady(int fd, short events, const Deadline& deadline) {
  if (!deadline) return;
  const platform::win::Clock& clock = platform::win::CurrentClock();
  const std::chrono::milliseconds slice(&clock == &platform::win::SystemClock() ? 60'000 : 10);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock.Now());
    if (left.count() <= 0) {
      throw SdkError(SdkErrc::kTimedOut, "the accounting application did not answer in time",
                     "TessaroLink");
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min(left, slice).count()));
    if (n > 0) return;  // ready, or an error the next call reports
    if (n < 0 && errno != EINTR) Fail("poll failed");
  }
}

void WriteAll(int fd, const char* data, std::size_t size, const Deadline& deadline) {
  while (size > 0) {
    AwaitReady(fd, POLLOUT, deadline);
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) Fail("send failed");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Reads exactly `size` bytes; false when the stream ended before the first byte.
bool ReadAll(int fd, char* data, std::size_t size, bool eof_ok, const Deadline& deadline) {
  std::size_t got = 0;
  while (got < size) {
    AwaitReady(fd, POLLIN, deadline);
    ssize_t n = ::recv(fd, data + got, size - got, deadline ? MSG_DONTWAIT : 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n == 0 && got == 0 && eof_ok) return false;
    if (n == 0) {
      errno = 0;
      Fail("connection closed inside a message");
    }
    if (n < 0) Fail("receive failed");
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void PutU32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

std::uint32_t GetU32(const char* p) {
  auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

sockaddr_un Address(const std::string& dir) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = SocketPath(dir);
  if (path.size() >= sizeof addr.sun_path) {
    errno = 0;
    Fail("socket path too long: " + path);
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

void Send(int fd, const Message& message, Deadline deadline) {
  std::size_t total = 4;
  for (const auto& f : message) total += 4 + f.size();
  if (message.empty() || message.size() > kMaxFields || total > kMaxMessage) {
    errno = 0;
    Fail("message too large to send");
  }
  std::string frame;
  frame.reserve(total);
  PutU32(frame, static_cast<std::uint32_t>(message.size()));
  for (const auto& f : message) {
    PutU32(frame, static_cast<std::uint32_t>(f.size()));
    frame += f;
  }
  WriteAll(fd, frame.data(), frame.size(), deadline);
}

std::optional<Message> Receive(int fd) { return Receive(fd, std::nullopt); }

std::optional<Message> Receive(int fd, Deadline deadline) {
  char head[4];
  if (!ReadAll(fd, head, 4, true, deadline)) return std::nullopt;
  std::uint32_t count = GetU32(head);
  if (count == 0 || count > kMaxFields) {
    errno = 0;
    Fail("bad field count in message");
  }
  Message message;
  std::size_t total = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    ReadAll(fd, head, 4, false, deadline);
    std::uint32_t size = GetU32(head);
    total += 4 + static_cast<std::size_t>(size);
    if (total > kMaxMessage) {
      errno = 0;
      Fail("message too large");
    }
    // The declared size is only a claim: grow the field with the bytes that actually arrive, so
    // a short header cannot make us reserve the whole limit up front.
    std::string field;
    while (field.size() < size) {
      const std::size_t got = field.size();
      const std::size_t want = std::min<std::size_t>(size - got, kReadChunk);
      field.resize(got + want);
      ReadAll(fd, field.data() + got, want, false, deadline);
    }
    message.push_back(std::move(field));
  }
  return message;
}

std::optional<Message> ReceiveNext(int fd, std::chrono::milliseconds once_begun) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, -1);
    if (n > 0) break;  // a byte, the end of the stream or an error: Receive tells which
    if (n < 0 && errno != EINTR) Fail("poll failed");
  }
  return Receive(fd, DeadlineAfter(once_begun));
}

Deadline DeadlineAfter(std::chrono::milliseconds wait) {
  return platform::win::CurrentClock().Now() + wait;
}

std::string DefaultSocketDir() {
  if (const char* dir = std::getenv("KJ_TESSARO_SOCKET_DIR"); dir && *dir) return dir;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
    return std::string(run) + "/kj-tessaro";
  return "/tmp/kj-tessaro-" + std::to_string(::getuid());
}

std::string SocketPath(const std::string& dir) { return dir + "/tessaro.sock"; }

void MakePrivateDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot create " + dir);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) Fail("cannot inspect " + dir);
  errno = 0;
  // Refuse a folder that someone else made or can enter: they could swap the socket.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    Fail(dir + " is not a private folder of this user");
}

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

Fd Connect(const std::string& dir) {
  MakePrivateDir(dir);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) Fail("socket failed");
  sockaddr_un addr = Address(dir);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    Fail("cannot reach the accounting application at " + SocketPath(dir));
  if (!PeerIsSameUser(fd.get())) {
    errno = 0;
    Fail("the accounting application's socket belongs to another user");
  }
  return fd;
}

Fd Listen(const std::string& dir) {
  MakePrivateDir(dir);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) Fail("socket failed");
  sockaddr_un addr = Address(dir);
  ::unlink(addr.sun_path);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    Fail("cannot bind " + SocketPath(dir));
  if (::listen(fd.get(), 16) != 0) Fail("listen failed");
  return fd;
}

}  // namespace platform::sdk::wire
