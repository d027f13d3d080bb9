// The accounting application's side of the local socket: answers the session-manager calls of
// programs (SocketRequestProcessor) against one Company, keeps their listener connections, and
// delivers menu events and the company-file event to the listeners whose subscriptions ask for
// them, as the application calls a subscribed program's listener.
//
// Start() binds the socket (wire.h: private folder, peer uid checked) and serves each connection
// on a thread of its own; Stop() (or the destructor) closes everything and joins. Delivery
// methods may be called from any thread; deliveries are serialised.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sdk/wire.h"
#include "sim/tessaro/company.h"

namespace sim::tessaro {

class Host {
 public:
  Host(std::shared_ptr<Company> company, std::string socket_dir);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void Start();
  void Stop();
  const std::string& socket_dir() const { return dir_; }

  // Delivers the menu event of `tag` (with the company's reported path) to every connected
  // listener whose menu subscription holds the tag; returns how many took it. When no listener
  // of a subscribed ProgID is connected, the host starts the program registered for that ProgID
  // (its local server in the registry stand-in), as the application creates the listener class,
  // and waits up to kServerStartSeconds for it to connect.
  int DeliverMenuEvent(const std::string& tag);
  // Delivers the company-file event `operation` to the listeners subscribed to it.
  int DeliverCompanyFileEvent(int operation);

 private:
  struct Listener {
    std::string prog_id;
    platform::sdk::wire::Fd fd;
  };
  static constexpr int kServerStartSeconds = 20;

  void AcceptLoop();
  bool HasListener(const std::string& prog_id);
  void EnsureListener(const std::string& prog_id);
  void Serve(int fd);
  int Deliver(const std::string& prog_id, const std::string& event_xml);

  std::shared_ptr<Company> company_;
  std::string dir_;
  platform::sdk::wire::Fd listen_fd_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::mutex listeners_mu_;
  std::vector<Listener> listeners_;
};

}  // namespace sim::tessaro
