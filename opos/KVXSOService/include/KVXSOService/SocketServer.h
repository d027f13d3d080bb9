// The host service's COM surface on its local socket: each connection is one client object, a
// ServiceInterface (its calls go to the module) or an EventSrc (the module fires the driver's
// events through it to the client's sinks). Every connection has a thread of its own; the module
// serialises what reaches the driver.
//
// A connection whose peer is refused by the policy is closed before anything is read from it. A
// connection that sends a frame the protocol refuses is closed; when it was an event source its
// record goes with it, as it does when the client process ends.
//
// Slots are not held by peers that do nothing: a connection must open its object within the
// open deadline, and a frame once begun must arrive whole within the frame deadline, else the
// connection is closed. When every slot is taken, a connection that has not opened its object or
// is stalled inside a frame is closed to make room before a newcomer is refused. An opened
// client waiting between calls keeps its slot: a service object may hold the host for hours.
//
// Waits for a client's answer to an event run on the real clock: the other party is another
// process, which a simulated clock cannot speed up.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "KVXSOService/HostModule.h"
#include "KVXSOService/Socket.h"

namespace kvxsoservice {

struct ServerOptions {
  std::filesystem::path socket_path = kDefaultSocketPath;
  PeerPolicy policy;
  // The socket file's group; none keeps the host's own.
  std::optional<gid_t> socket_group;
  // How long an event's answer is waited for.
  std::uint32_t event_answer_ms = 2000;
  // Connections open at once; more are closed at once (each holds a thread).
  std::size_t max_connections = 64;
  // How long a new connection may take to open its object.
  int open_deadline_ms = 5000;
  // How long the rest of a frame may take once its first byte has come.
  int frame_deadline_ms = 10000;
  // Bytes of large frame bodies held at once over all connections (FrameBudget): two frames of
  // the largest size. A smaller value is taken as the largest frame's size.
  std::size_t max_frame_bytes_in_flight = 2 * std::size_t{kMaxFrameBody};
};

class SocketServer {
 public:
  // Binds and listens; an existing socket file at the path is replaced, anything else there is
  // left alone and the start fails.
  static kj::base::StatusOr<std::unique_ptr<SocketServer>> Listen(ServerOptions options, HostModule& module);
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  std::size_t refused() const { return refused_.load(); }
  // Connections closed to make room for a newcomer.
  std::size_t evicted() const { return evicted_.load(); }
  // The frames in flight over all connections.
  const FrameBudget& frame_budget() const { return frame_budget_; }

 private:
  class Connection;
  SocketServer(ServerOptions options, HostModule& module, int listen_fd, int wake_read, int wake_write);
  void AcceptLoop();
  void Serve(const std::shared_ptr<Connection>& c);
  // Under mu_: closes the oldest connection that has not opened its object or is stalled inside
  // a frame; false when there is none.
  bool EvictIdle();

  ServerOptions options_;
  HostModule& module_;
  int listen_fd_;
  int wake_read_;
  int wake_write_;
  std::atomic<std::size_t> refused_{0};
  std::atomic<std::size_t> evicted_{0};
  FrameBudget frame_budget_;
  std::mutex mu_;
  std::list<std::shared_ptr<Connection>> connections_;
  struct Served {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Joins the threads of connections that have ended.
  void Reap();
  std::list<Served> threads_;
  std::thread acceptor_;
};

}  // namespace kvxsoservice
