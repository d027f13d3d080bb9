#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "kvxcommon/ErrorUtils.h"
#include "KVXSOService/Daemon.h"
#include "KVXSOService/HostModule.h"
#include "KVXSOService/Registration.h"
#include "KVXSOService/SocketServer.h"
#include "platform/com/module.h"

namespace kvxsoservice {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool HasSwitch(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if ((a.starts_with('/') || a.starts_with('-')) && !a.starts_with("--") && Lower(a.substr(1)) == Lower(name)) {
      return true;
    }
  }
  return false;
}

bool Number(const char* text, long* out) {
  char* end = nullptr;
  errno = 0;
  *out = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && *out >= 0;
}

void EventLog(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

int Usage() {
  std::fprintf(stderr,
               "usage: KVXSOService [/RegServer | /UnregServer | /Service]\n"
               "       KVXSOService [--foreground] [--socket PATH] [--allowed-uid N] [--allowed-gid N]\n"
               "                    [--socket-group N] [--config-folder DIR] [--config-owner N]\n"
               "                    [--session-folder DIR] [--driver-wait-ms N] [--stop-deadline-ms N]\n");
  return 2;
}

// Ends the process when the stop has not finished by its deadline. A client's command can be
// inside the driver when the stop comes, and a driver call cannot be interrupted; the service
// must stop all the same (the service manager would kill it anyway, without a word in the log).
class StopDeadline {
 public:
  explicit StopDeadline(std::chrono::milliseconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, limit, [&] { return done_; })) {
            ErrorUtils::Trace("The stop did not finish within %lld ms; ending the process",
                              static_cast<long long>(limit.count()));
            EventLog("Service stopped (a client's command was cut short)");
            std::_Exit(0);
          }
        }) {}
  ~StopDeadline() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

void Daemonize() {
  if (::fork() != 0) std::_Exit(0);
  ::setsid();
  if (::fork() != 0) std::_Exit(0);
  if (::chdir("/") != 0) std::_Exit(1);
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
}

}  // namespace

int RunHostProgram(int argc, char** argv) {
  ErrorUtils::SetTraceModule("KVXSOService");
  const std::string self = platform::com::ModulePathOf(reinterpret_cast<const void*>(&Usage));
  if (HasSwitch(argc, argv, "UnregServer")) return UnregisterHost(self).ok() ? 0 : 1;
  if (HasSwitch(argc, argv, "RegServer")) return RegisterHost(self, false).ok() ? 0 : 1;
  if (HasSwitch(argc, argv, "Service")) return RegisterHost(self, true).ok() ? 0 : 1;

  bool foreground = false;
  ServerOptions server;
  server.policy.allowed_uid = ::geteuid();
  if (const group* g = ::getgrnam(kServiceGroup)) {
    server.policy.allowed_gid = g->gr_gid;
    server.socket_group = g->gr_gid;
  }
  HostModule::Options host;
  std::string session_folder = "/run/systemd";
  long stop_deadline_ms = 10000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long n = 0;
    if (a == "--foreground") {
      foreground = true;
      continue;
    }
    if (value == nullptr) return Usage();
    ++i;
    if (a == "--socket") server.socket_path = value;
    else if (a == "--config-folder") host.launch.config_folder = value;
    else if (a == "--session-folder") session_folder = value;
    else if (!Number(value, &n)) return Usage();
    else if (a == "--allowed-uid") server.policy.allowed_uid = static_cast<uid_t>(n);
    else if (a == "--allowed-gid") server.policy.allowed_gid = static_cast<gid_t>(n);
    else if (a == "--socket-group") server.socket_group = static_cast<gid_t>(n);
    else if (a == "--config-owner") host.launch.config_owner = static_cast<uid_t>(n);
    else if (a == "--driver-wait-ms") host.driver_wait_ms = static_cast<std::uint32_t>(n);
    else if (a == "--stop-deadline-ms") stop_deadline_ms = n;
    else return Usage();
  }
  if (!foreground) Daemonize();

  // The stop control arrives as a signal; this thread waits for it.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  LogindSessionLauncher launcher(session_folder);
  // Armed at the stop; it outlives the module, whose end joins the module's threads.
  std::optional<StopDeadline> stop_deadline;
  HostModule module(std::move(host), launcher);
  module.Start();
  auto listening = SocketServer::Listen(server, module);
  if (!listening.ok()) {
    ErrorUtils::TraceErrorRaised(listening.status().description().c_str(), "KVXSOService",
                                 static_cast<std::uint32_t>(listening.status().code()));
    char text[96];
    std::snprintf(text, sizeof text, "Unable to start service. HRESULT=%d", listening.status().code());
    EventLog(text);
    module.OnStop();
    module.WaitFinished();
    return 1;
  }
  EventLog("Service started");
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  stop_deadline.emplace(std::chrono::milliseconds(stop_deadline_ms));
  module.OnStop();
  module.WaitFinished();
  listening.value().reset();
  EventLog("Service stopped");
  return 0;
}

}  // namespace kvxsoservice
