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
#include <filesystem>
#include <optional>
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

// Reads whole frames from one socket. A frame's body grows as its bytes arrive, so a length that
// is announced and never sent costs nothing; a frame that stops half way ends at its deadline.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}
  kj::base::StatusOr<Message> Read(const FrameDeadlines& deadlines = {});
  // True between a frame's first byte and its last: a peer that stalls here holds a slot.
  bool mid_frame() const { return mid_frame_.load(); }
  // The bytes the body buffer holds room for (the largest frame's so far).
  std::size_t buffer_capacity() const { return capacity_.load(); }

 private:
  int fd_;
  std::atomic<bool> mid_frame_{false};
  std::atomic<std::size_t> capacity_{0};
};

// Whole frames; false on a closed socket, a failed call or a refused frame.
bool WriteMessage(int fd, const Message& m);
kj::base::StatusOr<Message> ReadMessage(int fd);

// A connected client socket; -1 when nothing listens there.
int ConnectTo(const std::filesystem::path& path);

}  // namespace kvxsoservice
