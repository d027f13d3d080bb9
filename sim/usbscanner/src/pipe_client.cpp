#include "sim/usbscanner/pipe_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace sim::usbscanner {

int ConnectPipe(const std::filesystem::path& socket_path, int timeout_ms) {
  sockaddr_un addr{};
  if (socket_path.native().size() >= sizeof addr.sun_path) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size());
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<PipeReply> AskPipe(int fd, std::uint8_t command, std::uint8_t id,
                                 const std::vector<std::uint8_t>& data) {
  const auto f = CommandFrame(command, id, data);
  if (!f || ::send(fd, f->data(), f->size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f->size())) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> in;
  std::uint8_t buf[300];
  for (;;) {
    if (auto r = ParseReply(in)) return std::move(r->first);
    const ssize_t k = ::recv(fd, buf, sizeof buf, 0);
    if (k <= 0) return std::nullopt;
    in.insert(in.end(), buf, buf + k);
  }
}

}  // namespace sim::usbscanner
