// The pipe thread of an open device: a listening Unix-domain socket in the user's private pipe
// folder, one client per device opening (the first that connects as the same user), frames
// assembled from its bytes and answered by the interpreter. An incomplete frame followed by
// 500 ms of silence gets the 0xD1 reply to command 0x7D. The thread ends only on Stop.
//
// As a one-instance pipe, the socket stops listening once its client is taken: a second client
// is refused at once. A client that does not take its replies within the send time-out, or
// whose end has gone, is dropped (its connection closed); so is nothing else, and neither Stop
// nor a device removal waits on a client.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>
#include <thread>

#include "KVXSorl_AgentDll/CommandPipe.h"

namespace kvxsorl {

class PipeServer {
 public:
  explicit PipeServer(CommandInterpreter* interpreter) : interpreter_(interpreter) {}
  ~PipeServer() { Stop(); }

  // Creates the socket and starts the thread; false when either fails.
  bool Start(const std::filesystem::path& socket_path);
  // Ends the thread, closes the connection and removes the socket.
  void Stop();

  // How long a reply may wait for the client to make room for it.
  void set_send_timeout_ms(int ms) { send_timeout_ms_ = ms; }
  static constexpr int kDefaultSendTimeoutMs = 2000;

 private:
  enum class Ended { kStop, kClientGone };
  void Run();
  Ended Serve(int client);
  // Writes all of `bytes`: kClientGone when the client's end has gone or the time-out passed,
  // kStop when stop came first; nothing when all went.
  std::optional<Ended> Send(int client, const std::vector<std::uint8_t>& bytes);
  void WaitForStop();

  CommandInterpreter* interpreter_;
  std::filesystem::path path_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
  int send_timeout_ms_ = kDefaultSendTimeoutMs;
};

}  // namespace kvxsorl
