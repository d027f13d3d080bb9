#include "KVXSorl_AgentDll/PipeServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/win/clock.h"

namespace kvxsorl {

namespace {

constexpr int kIncompleteFrameMs = 500;
constexpr std::chrono::milliseconds kSendSlice(5);  // how often a held send looks at its socket

}  // namespace

bool PipeServer::Start(const std::filesystem::path& socket_path) {
  sockaddr_un addr{};
  if (socket_path.native().size() >= sizeof addr.sun_path) return false;
  path_ = socket_path;
  ::unlink(path_.c_str());  // a socket left by an agent that died
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.c_str(), path_.native().size());
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path_.c_str(), 0600) != 0 || ::listen(listen_fd_, 1) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    Stop();
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void PipeServer::Stop() {
  if (thread_.joinable()) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_pipe_[1], &b, 1);
    thread_.join();
  }
  for (int* fd : {&listen_fd_, &stop_pipe_[0], &stop_pipe_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

void PipeServer::Run() {
  // One client per opening: the first of the same user that connects.
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) continue;
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
        peer.uid != ::getuid()) {
      ::close(client);
      continue;
    }
    // The one instance is taken: later clients, and any waiting to be accepted, are refused.
    ::close(listen_fd_);
    listen_fd_ = -1;
    const Ended ended = Serve(client);
    ::close(client);
    if (ended == Ended::kClientGone) WaitForStop();
    return;
  }
}

void PipeServer::WaitForStop() {
  // The client closing its end does not end the thread; it waits for stop.
  pollfd stop = {stop_pipe_[0], POLLIN, 0};
  while (::poll(&stop, 1, -1) <= 0) {
  }
}

std::optional<PipeServer::Ended> PipeServer::Send(int client,
                                                  const std::vector<std::uint8_t>& bytes) {
  platform::win::Clock& clock = platform::win::CurrentClock();
  const auto deadline = clock.Now() + std::chrono::milliseconds(send_timeout_ms_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return Ended::kClientGone;
    // The client is not reading: wait for room, for stop, or for the time-out. The time-out is
    // the process clock's: the sockets are looked at, then the clock waits a slice.
    if (clock.Now() >= deadline) return Ended::kClientGone;
    pollfd fds[2] = {{client, POLLOUT, 0}, {stop_pipe_[0], POLLIN, 0}};
    const int r = ::poll(fds, 2, 0);
    if (r < 0 && errno != EINTR) return Ended::kClientGone;
    if (r > 0 && fds[1].revents != 0) return Ended::kStop;
    if (r == 0) {
      clock.SleepFor(std::min<platform::win::Duration>(deadline - clock.Now(), kSendSlice));
    }
  }
  return std::nullopt;
}

PipeServer::Ended PipeServer::Serve(int client) {
  FrameAssembler assembler;
  for (;;) {
    pollfd fds[2] = {{client, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    const int timeout = assembler.incomplete() ? kIncompleteFrameMs : -1;
    const int r = ::poll(fds, 2, timeout);
    if (r < 0) continue;
    if (fds[1].revents != 0) return Ended::kStop;
    if (r == 0) {
      assembler.Reset();
      if (auto ended = Send(client, TimedOutFrameReply())) return *ended;
      continue;
    }
    std::uint8_t buffer[64];
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return Ended::kClientGone;
    std::optional<Ended> ended;
    assembler.Feed(buffer, static_cast<std::size_t>(n),
                   [&](const std::uint8_t* frame, std::size_t length) {
                     if (ended) return;  // the client was dropped: nothing more goes out
                     const auto reply = interpreter_->Interpret(frame, length);
                     if (!reply.empty()) ended = Send(client, reply);
                   });
    if (ended) return *ended;
  }
}

}  // namespace kvxsorl
