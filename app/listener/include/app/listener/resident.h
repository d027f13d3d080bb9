// How the program reaches the accounting application: the SDK's link to the application's host
// (its local socket) and, in the resident program, the listener that takes the host's callbacks.
// Called once from the process entry, on the user-interface thread.
#pragma once

#include <memory>

namespace platform::ui {
class Runtime;
}

namespace kj {

// Every session manager the program makes reaches the host over its local socket
// (KJ_TESSARO_SOCKET_DIR, else the user's runtime folder).
void InstallSdkLink();

// The resident program's listener, registered with the host and serving its callbacks on the
// runtime's thread; the company-file close ends the process at once (status 0), and so does a
// lost link to the host, closed by the host or broken beyond repair (status 1, with a line on
// the standard error stream). nullptr, with a line on the standard error stream, when the host
// cannot be reached or does not answer the registration in time (KJ_HOST_TIMEOUT_SECONDS, else
// 60 s): nothing can reach the program then, and the caller ends it.
class ResidentListener {
 public:
  virtual ~ResidentListener() = default;
};
std::unique_ptr<ResidentListener> StartResidentListener(platform::ui::Runtime& runtime);

}  // namespace kj
