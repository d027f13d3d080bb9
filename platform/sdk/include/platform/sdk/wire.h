// The local-socket link between a program and the accounting-application host.
//
// A Unix-domain stream socket, "tessaro.sock", in a private folder (mode 0700, owned by the
// user); both ends check with SO_PEERCRED that the other end runs as the same user, so no
// other account can send requests or receive events.
//
// Messages are framed: a 32-bit big-endian count of fields, then each field as a 32-bit
// big-endian length and its bytes. The first field is the verb. Sizes are checked before
// anything is allocated (at most kMaxFields fields, kMaxMessage bytes in all).
//
// Verbs, program to host: OPEN app-id app-name; BEGIN company-file open-mode; PROCESS ticket
// xml; SUBSCRIBE xml; END ticket; CLOSE; LISTEN prog-id (this connection then receives
// events); TRIGGER menu tag | TRIGGER close (a control client asks the host to fire an event).
// Host to program: OK [value]; ERR number description; EVENT xml (to a listener, which answers
// OK or ERR).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform::sdk::wire {

using Message = std::vector<std::string>;

inline constexpr std::size_t kMaxFields = 16;
inline constexpr std::size_t kMaxMessage = 64u << 20;

// Owns a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The latest moment a call may still wait for the peer, on the process clock
// (platform/win/clock.h, which a test may replace); none: wait as long as it takes (the listener
// waiting for the next event).
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
// `wait` from now on the process clock.
Deadline DeadlineAfter(std::chrono::milliseconds wait);

// Raises SdkError(kTransport) when the peer is gone or the socket fails, SdkError(kTimedOut)
// when the peer takes nothing more before the deadline.
void Send(int fd, const Message& message, Deadline deadline = std::nullopt);
// nullopt when the peer closed the stream cleanly between messages; raises SdkError(kTransport)
// on a broken or oversized message, SdkError(kTimedOut) when the whole message has not arrived
// by the deadline.
std::optional<Message> Receive(int fd);
std::optional<Message> Receive(int fd, Deadline deadline);
// For a listener: waits as long as it takes for the next message to begin (or the stream to
// end), then gives the whole message `once_begun` to arrive, so a frame cut short by the peer
// cannot leave the reader waiting for ever.
std::optional<Message> ReceiveNext(int fd, std::chrono::milliseconds once_begun);

// The folder: $KJ_TESSARO_SOCKET_DIR, else $XDG_RUNTIME_DIR/kj-tessaro, else
// /tmp/kj-tessaro-<uid>.
std::string DefaultSocketDir();
std::string SocketPath(const std::string& dir);
// Creates the folder with mode 0700, or checks that an existing one is ours and private.
void MakePrivateDir(const std::string& dir);

bool PeerIsSameUser(int fd);
// Connects to the host's socket in `dir` and checks the host's user.
Fd Connect(const std::string& dir);
// Binds and listens on the socket in `dir` (a stale socket file is replaced).
Fd Listen(const std::string& dir);

}  // namespace platform::sdk::wire
