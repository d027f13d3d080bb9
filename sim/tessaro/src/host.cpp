/*
 * Serves one company to client processes over a local socket and passes menu and company-file
 * events to listener processes. Start opens the socket and an accept thread, which gives each
 * admitted connection a thread running Serve. A connection carries one request at a time until it
 * ends, or until a LISTEN message hands its descriptor to the listener list. A TRIGGER message
 * becomes an event for the listeners of matching subscriptions, and the reply carries how many
 * accepted it. One mutex guards the open descriptors, another the listeners, and Stop ends the
 * threads in a fixed order.
 */
#include "sim/tessaro/host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>

#include "platform/com/class_registry.h"
#include "platform/sdk/error.h"
#include "platform/sdk/events.h"
#include "platform/sdk/record.h"

namespace sim::tessaro {

namespace sdk = platform::sdk;
namespace wire = platform::sdk::wire;

namespace {
// A listener that does not answer an event within this time is dropped, so one hung program
// cannot stop the application's menu for every other.
constexpr int kListenerTimeoutSeconds = 30;

wire::Message Err(long number, const std::string& description) {
  return {"ERR", std::to_string(number), description};
}
}  // namespace

Host::Host(std::shared_ptr<Company> company, std::string socket_dir)
    : company_(std::move(company)), dir_(std::move(socket_dir)) {}

Host::~Host() { Stop(); }

void Host::Start() {
  listen_fd_ = wire::Listen(dir_);
  if (::pipe2(wake_, O_CLOEXEC) != 0)
    throw sdk::SdkError(sdk::SdkErrc::kTransport, "pipe failed", "TessaroHost");
  // Started last, because the loop polls both the listening socket and the pipe.
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void Host::Stop() {
  // The exchange lets one caller through, so an explicit Stop followed by the destructor's does
  // the work once.
  if (stopping_.exchange(true)) return;
  if (wake_[1] >= 0) {
    char c = 0;
    // The byte makes the pipe readable, which ends a poll that has no timeout of its own.
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  }
  // Joined first: this thread is the one that adds workers and descriptors, so both lists stop
  // growing before they are walked below.
  if (accept_thread_.joinable()) accept_thread_.join();
  {
    std::lock_guard lock(mu_);
    // Shut down but not closed: this wakes a worker blocked in Receive, while the worker's own Fd
    // still does the closing.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // mu_ must be free here, since a finishing worker takes it in its forget step and a join under
  // the lock would wait forever.
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  {
    // Cleared after the workers have ended, because a worker can still add a listener up to that
    // point.
    std::lock_guard lock(listeners_mu_);
    listeners_.clear();
  }
  if (listen_fd_) ::unlink(wire::SocketPath(dir_).c_str());
  listen_fd_ = wire::Fd();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void Host::AcceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is tried again after the stop flag is
    // checked.
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    // Close-on-exec keeps the connection out of programs the host starts, where a copy would hold
    // it open.
    int fd = ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!wire::PeerIsSameUser(fd)) {
      ::close(fd);  // another account: not ours to serve
      continue;
    }
    std::lock_guard lock(mu_);
    // Recorded before the worker exists, so the worker's removal of the descriptor cannot come
    // before the entry.
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void Host::Serve(int raw_fd) {
  wire::Fd fd(raw_fd);
  std::unique_ptr<sdk::RequestProcessor> processor;
  auto forget = [&] {
    std::lock_guard lock(mu_);
    std::erase(open_fds_, raw_fd);
  };
  try {
    while (true) {
      std::optional<wire::Message> m = wire::Receive(fd.get());
      if (!m) break;
      const std::string& verb = (*m)[0];
      const std::size_t n = m->size();
      wire::Message reply{"OK"};
      try {
        if (verb == "OPEN" && n == 3) {
          if (processor) throw sdk::SdkError(sdk::SdkErrc::kAlreadyOpen, "connection already open", "Tessaro");
          auto p = company_->Connect();
          p->OpenConnection((*m)[1], (*m)[2]);
          processor = std::move(p);
        } else if (verb == "BEGIN" && n == 3 && processor) {
          auto mode = sdk::text::ParseInt((*m)[2]);
          if (!mode) throw sdk::SdkError(sdk::SdkErrc::kBadValue, "bad open mode", "Tessaro");
          reply.push_back(processor->BeginSession((*m)[1], static_cast<int>(*mode)));
        } else if (verb == "PROCESS" && n == 3 && processor) {
          reply.push_back(processor->ProcessRequest((*m)[1], (*m)[2]));
        } else if (verb == "SUBSCRIBE" && n == 2 && processor) {
          reply.push_back(processor->ProcessSubscription((*m)[1]));
        } else if (verb == "FILE" && n == 2 && processor) {
          reply.push_back(processor->GetCurrentCompanyFileName((*m)[1]));
        } else if (verb == "END" && n == 2 && processor) {
          processor->EndSession((*m)[1]);
        } else if (verb == "CLOSE" && n == 1 && processor) {
          processor->CloseConnection();
          processor.reset();
        } else if (verb == "LISTEN" && n == 2 && !(*m)[1].empty()) {
          // Answered before the listener is registered: from then on another thread may send an
          // event on this socket, and the OK has to come first.
          wire::Send(fd.get(), reply);
          timeval timeout{kListenerTimeoutSeconds, 0};
          ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
          // Taken off the open list while the descriptor is still owned here; from now on clearing
          // the listener list closes it.
          forget();
          std::lock_guard lock(listeners_mu_);
          listeners_.push_back(Listener{(*m)[1], std::move(fd)});
          return;  // the connection now belongs to event delivery
        } else if (verb == "TRIGGER" && n == 3 && (*m)[1] == "menu") {
          reply.push_back(std::to_string(DeliverMenuEvent((*m)[2])));
        } else if (verb == "TRIGGER" && n == 2 && (*m)[1] == "close") {
          reply.push_back(std::to_string(DeliverCompanyFileEvent(sdk::values::kCompanyFileClose)));
        } else {
          // Without an open connection, a verb such as BEGIN gets kNotConnected; LISTEN with an
          // empty ProgID gets kBadValue, as it needs no connection.
          throw sdk::SdkError(processor || verb == "TRIGGER" || verb == "LISTEN" ? sdk::SdkErrc::kBadValue
                                                                                 : sdk::SdkErrc::kNotConnected,
                              "unexpected " + verb.substr(0, 16), "Tessaro");
        }
      } catch (const sdk::SdkError& e) {
        reply = Err(e.number(), e.what());
      } catch (const std::exception& e) {
        reply = Err(static_cast<long>(sdk::SdkErrc::kRefused), e.what());
      }
      // Outside the inner try, so a failed send ends the client instead of being answered with
      // another message.
      wire::Send(fd.get(), reply);
    }
  } catch (const std::exception&) {
    // A broken connection ends this client only.
  }
  // Runs before fd closes at the end of scope, so Stop cannot shut down a number the system has
  // already reused.
  forget();
}

// Sends to the listeners under prog_id in turn and counts the OK replies. With one OK, one other
// reply and one closed connection it returns 1 and keeps the first two. The lock is held
// throughout, so two events cannot mix their replies on one socket.
int Host::Deliver(const std::string& prog_id, const std::string& event_xml) {
  int delivered = 0;
  std::lock_guard lock(listeners_mu_);
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    if (it->prog_id != prog_id) {
      ++it;
      continue;
    }
    try {
      wire::Send(it->fd.get(), {"EVENT", event_xml});
      std::optional<wire::Message> reply = wire::Receive(it->fd.get());
      if (!reply) throw sdk::SdkError(sdk::SdkErrc::kTransport, "listener gone", "TessaroHost");
      if ((*reply)[0] == "OK") ++delivered;
      ++it;
    } catch (const std::exception&) {
      it = listeners_.erase(it);  // gone or hung: drop it
    }
  }
  return delivered;
}

// Locks only for the look-up, so a new listener can register between the repeated calls
// EnsureListener makes.
bool Host::HasListener(const std::string& prog_id) {
  std::lock_guard lock(listeners_mu_);
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [&](const Listener& l) { return l.prog_id == prog_id; });
}

void Host::EnsureListener(const std::string& prog_id) {
  if (HasListener(prog_id)) return;
  kj::base::StatusOr<pid_t> pid = platform::com::StartLocalServerByProgID(prog_id);
  if (!pid.ok()) return;  // nothing registered: the event reaches nobody
  // The started program is the host's child: reap it whenever it ends.
  std::thread([p = *pid] { ::waitpid(p, nullptr, 0); }).detach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kServerStartSeconds);
  // The stop flag ends the wait early, since Stop joins the worker that is waiting here. After the
  // deadline the caller goes on, and Deliver finds nobody.
  while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
    if (HasListener(prog_id)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int Host::DeliverMenuEvent(const std::string& tag) {
  sdk::EventMsgSet events;
  events.event = sdk::Event{std::nullopt, sdk::MenuEvent{company_->reported_path(), tag}};
  const std::string xml = sdk::RenderEventXml(events);
  int delivered = 0;
  for (const Subscription& s : company_->subscriptions()) {
    if (s.type != sdk::values::kSubscriptionTypeMenu) continue;
    if (std::find(s.menu_tags.begin(), s.menu_tags.end(), tag) == s.menu_tags.end()) continue;
    EnsureListener(s.callback_prog_id);
    delivered += Deliver(s.callback_prog_id, xml);
  }
  return delivered;
}

// Unlike a menu event, this starts no program: it reaches only listeners already registered.
int Host::DeliverCompanyFileEvent(int operation) {
  sdk::EventMsgSet events;
  events.event = sdk::Event{sdk::CompanyFileEvent{operation}, std::nullopt};
  const std::string xml = sdk::RenderEventXml(events);
  int delivered = 0;
  for (const Subscription& s : company_->subscriptions()) {
    if (s.type != kSubscriptionTypeCompanyFile) continue;
    const auto& ops = s.company_file_operations;
    if (std::find(ops.begin(), ops.end(), operation) == ops.end()) continue;
    delivered += Deliver(s.callback_prog_id, xml);
  }
  return delivered;
}

}  // namespace sim::tessaro
