// The launch-button action: with no service object attached, a press of the scanner's launch
// button starts a configured program in the desktop session of the user at the console.
//
// The program comes from the host's own configuration file, "kvxsoservice.conf" in the
// configuration folder (default /etc/kvxsoservice), which must belong to the configured owner
// (root unless a test says otherwise) and be writable by nobody else, as must its folder: the
// host runs as root and starts what the file names. Lines are "Name=Value"; '#' starts a
// comment line. Values read: "LaunchButtonAppPath" (the command; "(disable)", in any case, turns
// the action off), "QuickStartCommand" (the command when LaunchButtonAppPath is empty or
// missing) and "HelpFilePath" (the started program's current folder). A value holds at most 259
// characters; a longer one is refused and its default used.
//
// The command is split at blanks into an argument vector and started without a shell; its first
// word must be an absolute path, otherwise nothing is started. No variable is expanded.
//
// Starting goes through a SessionLauncher: the real one finds the active session of the seat
// through logind's run-time folder and starts the program as that session's user; tests put a
// fake in its place. With no active session nothing is started.
//
// Thread safety: ReadLaunchConfig and BuildLaunch are pure; a launcher is called from one thread
// at a time (the host's event thread).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace kvxsoservice {

inline constexpr char kDefaultConfigFolder[] = "/etc/kvxsoservice";
inline constexpr char kConfigFileName[] = "kvxsoservice.conf";
inline constexpr char kDefaultQuickStartCommand[] = "/usr/bin/xdg-open QuickStartGuide.pdf";
inline constexpr char kDefaultHelpFilePath[] = "/usr/share/doc/kvxsoservice/Help";
inline constexpr std::size_t kMaxValueChars = 259;
inline constexpr std::size_t kMaxConfigBytes = 64 * 1024;

struct LaunchOptions {
  std::filesystem::path config_folder = kDefaultConfigFolder;
  uid_t config_owner = 0;
};

struct LaunchConfig {
  std::string quick_start_command = kDefaultQuickStartCommand;
  std::string launch_button_app_path;
  std::string help_file_path = kDefaultHelpFilePath;
};

// The configuration; the defaults when the file is missing. Fails (nothing may be started) when
// the file or its folder belongs to another owner or may be written by others, or the file is
// too large or not a regular file.
kj::base::StatusOr<LaunchConfig> ReadLaunchConfig(const LaunchOptions& options);

struct LaunchRequest {
  std::vector<std::string> argv;  // argv[0] is the absolute program path
  std::string current_folder;
};

// The program a press starts under `config`: nothing (nullopt) when the action is disabled or
// the command is empty; a failure when the command's program is not an absolute path.
kj::base::StatusOr<std::optional<LaunchRequest>> BuildLaunch(const LaunchConfig& config);

struct UserSession {
  std::string id;
  uid_t uid = 0;
  std::string user;
  std::string display;  // the session's display, when it has one
};

class SessionLauncher {
 public:
  virtual ~SessionLauncher() = default;
  // The active session of the console's seat, if any.
  virtual std::optional<UserSession> ActiveSession() = 0;
  // Starts the program as the session's user, in its environment, without a shell.
  virtual kj::base::Status Launch(const UserSession& session, const LaunchRequest& request) = 0;
};

// logind's view: the seat file names the active session, the session file its user.
class LogindSessionLauncher final : public SessionLauncher {
 public:
  explicit LogindSessionLauncher(std::filesystem::path run_folder = "/run/systemd",
                                 std::string seat = "seat0")
      : run_(std::move(run_folder)), seat_(std::move(seat)) {}
  std::optional<UserSession> ActiveSession() override;
  kj::base::Status Launch(const UserSession& session, const LaunchRequest& request) override;

 private:
  std::filesystem::path run_;
  std::string seat_;
};

}  // namespace kvxsoservice
