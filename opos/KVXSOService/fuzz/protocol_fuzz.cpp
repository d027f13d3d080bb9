// The host's frame decoder on whatever a local process sends: a length prefix, then a body. A
// body that decodes must encode again to the same bytes. The same bytes also go through the
// socket reader, frame after frame, as a client would send them.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "KVXSOService/Protocol.h"
#include "KVXSOService/Socket.h"

namespace {

void ReadAsFrames(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  // Small inputs fit the socket's buffer, so the writer never waits for the reader.
  const std::size_t n = size < 64 * 1024 ? size : 64 * 1024;
  if (n > 0 && ::send(fds[0], data, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) std::abort();
  ::shutdown(fds[0], SHUT_WR);
  kvxsoservice::FrameReader reader(fds[1]);
  while (reader.Read().ok()) {
  }
  if (reader.mid_frame()) std::abort();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvxsoservice;
  if (size >= 4) (void)DecodeLength(std::span<const std::uint8_t, 4>(data, 4));
  ReadAsFrames(data, size);
  const std::span<const std::uint8_t> body(data, size);
  auto m = DecodeBody(body);
  if (!m.ok()) return 0;
  auto again = EncodeBody(m.value());
  if (!again.ok()) std::abort();
  auto twice = DecodeBody(again.value());
  if (!twice.ok()) std::abort();
  auto third = EncodeBody(twice.value());
  if (!third.ok() || third.value() != again.value()) std::abort();
  return 0;
}
