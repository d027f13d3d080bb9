#include "KVXSOService/SocketServer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own (sanitizer/allocator_interface.h, which not every compiler ships).
extern "C" void __sanitizer_purge_allocator();
#endif

#include "kvxcommon/ErrorUtils.h"
#include "platform/base/errno_status.h"

namespace kvxsoservice {

namespace com = platform::com;
using ErrorUtils::Trace;
using kj::base::Status;
using kj::base::StatusOr;

namespace {
constexpr char kSource[] = "KVXSOService socket";

// A reply above this size counts as large, as a request body above one read piece does.
constexpr std::size_t kLargeReply = 64 * 1024;

// Gives the memory the allocator holds free back to the system: the C library's heaps, or the
// sanitizer's allocator (its quarantine included) in a sanitizer build.
void ReturnFreeMemory() {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_purge_allocator();
#else
  (void)::malloc_trim(0);
#endif
}

// While a client's command runs in the driver, a watch on the client's socket: when the client
// hangs up (its process ended), the command is asked to end, again and again until it has, so
// that the driver is not held for a caller nobody waits for.
class HangUpWatch {
 public:
  HangUpWatch(int fd, HostModule& module) : fd_(fd), module_(module), caller_(std::this_thread::get_id()) {
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) return;  // no watch: the command runs as it would without one
    thread_ = std::thread([this] { Watch(); });
  }
  ~HangUpWatch() {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
  }
  HangUpWatch(const HangUpWatch&) = delete;
  HangUpWatch& operator=(const HangUpWatch&) = delete;

 private:
  void Watch() {
    bool hung_up = false;
    for (;;) {
      pollfd fds[2] = {{wake_, POLLIN, 0}, {fd_, hung_up ? short{0} : short{POLLRDHUP}, 0}};
      const int n = ::poll(fds, 2, hung_up ? kRetryMs : -1);
      if (n < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;  // the command has ended
      if ((fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 && !hung_up) {
        hung_up = true;
        Trace("The client hung up during its command: the command is ended");
      }
      if (hung_up) (void)module_.CancelCommandOf(caller_);
    }
  }
  static constexpr int kRetryMs = 50;
  int fd_;
  HostModule& module_;
  std::thread::id caller_;
  int wake_ = -1;
  std::thread thread_;
};
}  // namespace

// One client object. As an event source it is also what the module fires events through.
class SocketServer::Connection final : public EventSource {
 public:
  Connection(int fd, std::uint32_t answer_ms, FrameBudget* budget)
      : fd_(fd), answer_ms_(answer_ms), reader_(fd, budget) {}
  ~Connection() override { ::close(fd_); }
  int fd() const { return fd_; }
  FrameReader& reader() { return reader_; }
  void MarkOpened() { opened_ = true; }
  // Holds a slot without using it: not opened yet, or stopped inside a frame.
  bool Idle() const { return !opened_ || reader_.mid_frame(); }

  bool Write(const Message& m) {
    std::lock_guard lock(write_mu_);
    return WriteMessage(fd_, m);
  }
  bool WriteFrame(std::span<const std::uint8_t> frame, int deadline_ms) {
    std::lock_guard lock(write_mu_);
    return kvxsoservice::WriteFrame(fd_, frame, deadline_ms);
  }
  void Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

  // The reader hands an event's answer to the firing thread.
  void Answered(const Message& m) {
    {
      std::lock_guard lock(mu_);
      if (m.call != waiting_for_) return;
      answer_ = m;
    }
    cv_.notify_all();
  }
  void Closed() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool Fire(std::int32_t dispid) override { return Ask(dispid).has_value(); }
  // No answer, or no sink left after there was one, is an application gone. A source whose
  // application has not advised yet is one still starting: it answers, and its process lives.
  bool IsConnected() override {
    auto sinks = Ask(3);
    if (!sinks) return false;
    return *sinks > 0 || !advised_;
  }

 private:
  // Sends one event and waits for the client's answer: the number of sinks it reached.
  std::optional<std::int32_t> Ask(std::int32_t dispid) {
    std::lock_guard one_at_a_time(fire_mu_);
    Message m;
    m.kind = static_cast<std::uint8_t>(Kind::kFire);
    m.a = dispid;
    {
      std::lock_guard lock(mu_);
      if (closed_) return std::nullopt;
      m.call = ++calls_;
      waiting_for_ = m.call;
      answer_.reset();
    }
    if (!Write(m)) return std::nullopt;
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(answer_ms_), [&] { return closed_ || answer_.has_value(); });
    if (!answer_) return std::nullopt;
    if (answer_->value > 0) advised_ = true;
    return answer_->value;
  }

  int fd_;
  std::uint32_t answer_ms_;
  FrameReader reader_;
  std::atomic<bool> opened_{false};
  std::mutex write_mu_;
  std::mutex fire_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint32_t calls_ = 0;
  std::uint32_t waiting_for_ = 0;
  std::optional<Message> answer_;
  bool closed_ = false;
  std::atomic<bool> advised_{false};
};

StatusOr<std::unique_ptr<SocketServer>> SocketServer::Listen(ServerOptions options, HostModule& module) {
  const std::filesystem::path& path = options.socket_path;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path || !path.is_absolute()) {
    return Status(kj::base::StatusKind::kInvalidArgument, -1, kSource,
                  "socket path not absolute or too long");
  }
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return Status(kj::base::StatusKind::kAlreadyExists, -1, kSource,
                    "something else lies at the socket path");
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kj::base::ErrnoFailure(errno, kSource, "socket failed");
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0660) != 0 ||
      (options.socket_group && ::chown(path.c_str(), static_cast<uid_t>(-1), *options.socket_group) != 0) ||
      ::listen(fd, 16) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return kj::base::ErrnoFailure(e, kSource, "cannot listen on the socket");
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    ::close(fd);
    return kj::base::ErrnoFailure(errno, kSource, "pipe failed");
  }
  return std::unique_ptr<SocketServer>(new SocketServer(std::move(options), module, fd, wake[0], wake[1]));
}

SocketServer::SocketServer(ServerOptions options, HostModule& module, int listen_fd, int wake_read, int wake_write)
    : options_(std::move(options)), module_(module), listen_fd_(listen_fd), wake_read_(wake_read),
      wake_write_(wake_write),
      frame_budget_(std::max<std::size_t>(options_.max_frame_bytes_in_flight, kMaxFrameBody)) {
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

SocketServer::~SocketServer() {
  const char b = 1;
  (void)!::write(wake_write_, &b, 1);
  acceptor_.join();
  frame_budget_.Close();  // a reader waiting for room ends now, not at its frame's deadline
  {
    std::lock_guard lock(mu_);
    for (auto& c : connections_) c->Shutdown();
  }
  for (Served& t : threads_) t.thread.join();
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
  ::unlink(options_.socket_path.c_str());
}

void SocketServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto peer = PeerOf(fd);
    if (!peer || !PeerAllowed(*peer, options_.policy)) {
      ++refused_;
      Trace("Refused a connection from user %d, group %d", peer ? static_cast<int>(peer->uid) : -1,
            peer ? static_cast<int>(peer->gid) : -1);
      ::close(fd);
      continue;
    }
    Reap();
    std::lock_guard lock(mu_);
    if (connections_.size() >= options_.max_connections && !EvictIdle()) {
      ++refused_;
      Trace("Refused a connection: %zu are open", connections_.size());
      ::close(fd);
      continue;
    }
    auto c = std::make_shared<Connection>(fd, options_.event_answer_ms, &frame_budget_);
    connections_.push_back(c);
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([this, c, done] {
                          Serve(c);
                          std::lock_guard l(mu_);
                          connections_.remove(c);
                          *done = true;
                        }),
                        done});
  }
}

bool SocketServer::EvictIdle() {
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (!(*it)->Idle()) continue;
    // Its thread sees the closed socket and ends; the slot is free from now on.
    (*it)->Shutdown();
    connections_.erase(it);
    ++evicted_;
    Trace("Closed an idle connection to make room for a new one");
    return true;
  }
  return false;
}

void SocketServer::Reap() {
  std::list<Served> ended;
  {
    std::lock_guard lock(mu_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (*it->done) {
        ended.splice(ended.end(), threads_, it++);
      } else {
        ++it;
      }
    }
  }
  for (Served& t : ended) t.thread.join();
}

void SocketServer::Serve(const std::shared_ptr<Connection>& c) {
  // A connection's first frame must open its object: any other is refused from its length and
  // kind, never read whole or decoded (a frame of the largest size costs the host its room and
  // the decoding of all it holds before it could tell it is no open).
  auto open = c->reader().Read({options_.open_deadline_ms, options_.frame_deadline_ms},
                               {kOpenRequestBody, static_cast<std::uint8_t>(Kind::kOpen)});
  if (!open.ok() || open->kind != static_cast<std::uint8_t>(Kind::kOpen)) return;
  c->MarkOpened();
  const auto object = static_cast<ObjectClass>(open->a);
  Message reply;
  reply.kind = static_cast<std::uint8_t>(Kind::kOpen) | kReplyBit;
  reply.call = open->call;
  reply.hr = com::S_OK;
  if (object == ObjectClass::kEventSrc) module_.EventSourceCreated(c);
  else module_.ServiceInterfaceCreated();
  if (!c->Write(reply)) {
    c->Closed();
    if (object == ObjectClass::kEventSrc) module_.EventSourceEnded(c.get());
    else module_.ServiceInterfaceEnded();
    return;
  }
  for (;;) {
    auto in = c->reader().Read({-1, options_.frame_deadline_ms});
    if (!in.ok()) break;
    Message& m = in.value();
    if (object == ObjectClass::kEventSrc) {
      // An event source only answers the events it was sent.
      if (m.kind != (static_cast<std::uint8_t>(Kind::kFire) | kReplyBit)) break;
      c->Answered(m);
      continue;
    }
    if (m.is_reply()) break;
    Message out;
    out.kind = m.kind | kReplyBit;
    out.call = m.call;
    switch (m.base_kind()) {
      case Kind::kLastCode:
        out.hr = module_.LastScannerReturnCode(&out.value);
        break;
      case Kind::kGetData:
        out.data = std::move(m.data);
        out.hr = module_.GetSIData(m.a, m.b, &out.data, &out.value);
        break;
      case Kind::kPutData:
        out.data = std::move(m.data);
        out.hr = module_.PutSIData(m.a, m.b, &out.data, m.value);
        break;
      case Kind::kProcessCmd: {
        out.data = std::move(m.data);
        VARIANT_BOOL ok = com::VARIANT_FALSE;
        HangUpWatch watch(c->fd(), module_);
        out.hr = module_.ProcessCmd(m.a, m.b, m.c, &out.data, &ok);
        out.flag = ok;
        break;
      }
      default:
        out.hr = com::E_UNEXPECTED;
        break;
    }
    auto frame = EncodeFrame(out);
    if (!frame.ok()) {
      // The answer cannot cross (its VARIANT's kind).
      out.data = Variant();
      out.hr = com::DISP_E_TYPEMISMATCH;
      frame = EncodeFrame(out);
      if (!frame.ok()) break;
    }
    // The request is answered: what was made from it goes, and so does its share of the frames
    // in flight, before the client takes its reply. A client that does not read holds only its
    // own reply, and that for one frame deadline at most.
    const bool large = c->reader().held() > 0 || frame->size() > kLargeReply;
    out = Message();
    m = Message();
    c->reader().Release();
    const bool sent = c->WriteFrame(*frame, options_.frame_deadline_ms);
    frame = std::vector<std::uint8_t>();
    // A large frame's many small blocks (a text array's texts) stay in the allocator's free lists
    // unless they are given back: give them back now, so that what the host keeps between
    // requests does not grow with what clients once sent.
    if (large) ReturnFreeMemory();
    if (!sent) {
      Trace("A client did not take its reply within the frame deadline: its connection is closed");
      break;
    }
  }
  c->Closed();
  if (object == ObjectClass::kEventSrc) module_.EventSourceEnded(c.get());
  else module_.ServiceInterfaceEnded();
}

}  // namespace kvxsoservice
