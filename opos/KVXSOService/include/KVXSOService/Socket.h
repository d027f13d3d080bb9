// The host's local socket: where it lies, who may connect, and frames read and written whole.
//
// The socket is a Unix-domain stream socket, mode 0660, its group the host's own group
// ("kvxscan" when the system has it), so only members may open it at all; the host then checks
// each peer's credentials (SO_PEERCRED) and closes the connection of any process whose user is
// not the allowed user (root by default) and whose group is not the allowed group.
//
// Thread safety: the frame functions may be called from any thread; a writer and a reader of one
// socket may run at once, two writers may not.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "KVXSOService/Protocol.h"

namespace kvxsoservice {

inline constexpr char kDefaultSocketPath[] = "/run/kvxsoservice/kvxsoservice.sock";
inline constexpr char kSocketPathVariable[] = "KJ_KVXSOSERVICE_SOCKET";
inline constexpr char kServiceGroup[] = "kvxscan";

// The socket a client opens: $KJ_KVXSOSERVICE_SOCKET when set to an absolute path, else the
// default.
std::filesystem::path ClientSocketPath();

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

struct PeerPolicy {
  uid_t allowed_uid = 0;
  std::optional<gid_t> allowed_gid;
};

bool PeerAllowed(const PeerCredentials& peer, const PeerPolicy& policy);
std::optional<PeerCredentials> PeerOf(int fd);

// How long a frame read waits: for the frame's first byte (negative: no limit) and, once it has
// begun, for the rest of it (negative: no limit).
struct FrameDeadlines {
  int first_byte_ms = -1;
  int rest_ms = -1;
};

// What a reader takes of its next frame: a body of at most `max_body` bytes and, when `kind` is
// given, of that kind (its body's first byte) alone. Any other frame is refused from its length
// and kind, before the rest of its body is read or any of it decoded.
struct FrameExpect {
  std::uint32_t max_body = kMaxFrameBody;
  std::optional<std::uint8_t> kind;
};

// The bytes of frame bodies that the readers of one host hold at once, in sum. A body of more
// than one read piece (64 KiB) takes its whole length before the first byte of it is kept, and
// its reader gives it back once the frame's message has been handled (or the frame failed); a
// reader waits for room until its frame's deadline. Smaller bodies are not counted: each
// connection holds at most one piece of them. The limit must hold the largest frame.
class FrameBudget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit FrameBudget(std::size_t limit) : limit_(limit) {}

  // Takes `bytes` once they fit, waiting no longer than `deadline` (none: as long as it takes);
  // false when they never fit (more than the limit) or the deadline passed.
  bool Take(std::size_t bytes, std::optional<Clock::time_point> deadline);
  void Give(std::size_t bytes);
  // Wakes every waiting reader with no room, now and from now on (the server's end).
  void Close();

  std::size_t limit() const { return limit_; }
  std::size_t in_use() const;
  // The most ever taken at once.
  std::size_t peak() const;
  // Readers waiting for room now.
  std::size_t waiting() const;

 private:
  const std::size_t limit_;
  mutable std::mutex mu_;
  std::condition_variable room_;
  std::size_t in_use_ = 0;
  std::size_t peak_ = 0;
  std::size_t waiting_ = 0;
  bool closed_ = false;
};

// Reads whole frames from one socket. A frame's body grows as its bytes arrive, so a length that
// is announced and never sent costs nothing; a frame that stops half way ends at its deadline.
// With a budget, a large body's length is taken from it before the body is read and stays taken
// until Release, the next Read or the reader's end: the message made from it is in hand until
// the caller has handled it.
class FrameReader {
 public:
  explicit FrameReader(int fd, FrameBudget* budget = nullptr) : fd_(fd), budget_(budget) {}
  ~FrameReader() { Release(); }
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  kj::base::StatusOr<Message> Read(const FrameDeadlines& deadlines = {},
                                   const FrameExpect& expect = {});
  // Gives the last frame's share of the budget back.
  void Release();
  // The last frame's share of the budget, until it is given back.
  std::size_t held() const { return held_; }
  // True between a frame's first byte and its last: a peer that stalls here holds a slot.
  bool mid_frame() const { return mid_frame_.load(); }
  // The bytes the body buffer holds room for (the largest frame's so far).
  std::size_t buffer_capacity() const { return capacity_.load(); }

 private:
  kj::base::StatusOr<Message> ReadBody(std::size_t n,
                                       std::optional<std::chrono::steady_clock::time_point> rest,
                                       std::optional<std::uint8_t> first);

  int fd_;
  FrameBudget* budget_;
  std::size_t held_ = 0;
  std::atomic<bool> mid_frame_{false};
  std::atomic<std::size_t> capacity_{0};
};

// Whole frames; false on a closed socket, a failed call or a refused frame.
bool WriteMessage(int fd, const Message& m);
// An encoded frame, whole within `deadline_ms` (negative: no limit); false when the peer did not
// take it in time, closed, or a call failed (the frame may then be cut short: the connection is
// of no further use).
bool WriteFrame(int fd, std::span<const std::uint8_t> frame, int deadline_ms);
kj::base::StatusOr<Message> ReadMessage(int fd);

// A connected client socket; -1 when nothing listens there.
int ConnectTo(const std::filesystem::path& path);

}  // namespace kvxsoservice
