#include "KVXSOService/Socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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

bool ReadAll(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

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

StatusOr<Message> ReadMessage(int fd) {
  std::uint8_t prefix[4];
  if (!ReadAll(fd, prefix, 4)) return Status(-1, "KVXSOService socket", "connection closed");
  auto length = DecodeLength(std::span<const std::uint8_t, 4>(prefix, 4));
  if (!length.ok()) return length.status();
  std::vector<std::uint8_t> body(length.value());
  if (!ReadAll(fd, body.data(), body.size())) return Status(-1, "KVXSOService socket", "connection closed");
  return DecodeBody(body);
}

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
