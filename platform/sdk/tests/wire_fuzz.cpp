// Fuzz target: bytes a peer writes on the host socket, read back as framed messages by the
// receiver itself through a socket pair. Every read ends in a message, a clean end or the
// transport error; a message never holds more fields or bytes than the limits allow.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/sdk/error.h"
#include "platform/sdk/wire.h"

namespace wire = platform::sdk::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole input is written before reading starts, so it must fit the socket's buffer.
  if (size > 64 * 1024) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  wire::Fd reader(fds[0]);
  wire::Fd writer(fds[1]);
  const int buffer = 256 * 1024;
  ::setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(writer.get(), data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(writer.get(), SHUT_WR);
  try {
    while (const auto message = wire::Receive(reader.get())) {
      std::size_t total = 4;
      for (const auto& f : *message) total += 4 + f.size();
      if (message->empty() || message->size() > wire::kMaxFields || total > size) std::abort();
    }
  } catch (const platform::sdk::SdkError&) {
  }
  return 0;
}
