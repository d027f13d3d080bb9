// The pipe thread of an open device: a listening Unix-domain socket in the user's private pipe
// folder, one client per device opening (the first that connects as the same user), frames
// assembled from its bytes and answered by the interpreter. An incomplete frame followed by
// 500 ms of silence gets the 0xD1 reply to command 0x7D. The thread ends only on Stop.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "CommandPipe.h"

namespace kvxsorl {

class PipeServer {
 public:
  explicit PipeServer(CommandInterpreter* interpreter) : interpreter_(interpreter) {}
  ~PipeServer() { Stop(); }

  // Creates the socket and starts the thread; false when either fails.
  bool Start(const std::filesystem::path& socket_path);
  // Ends the thread, closes the connection and removes the socket.
  void Stop();

 private:
  void Run();
  void Serve(int client);

  CommandInterpreter* interpreter_;
  std::filesystem::path path_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace kvxsorl
