/*
 * Works out which program to launch from a configuration file and starts it as the user whose
 * login session is active on a seat. ReadLaunchConfig checks who can change the folder and file,
 * then lays the values it finds over the defaults. BuildLaunch turns the result into an argument
 * list, or into an empty optional when there is nothing to run. ActiveSession finds the session
 * from files under the run folder, and Launch takes that session and the request and runs the
 * program with a newly built environment. Configuration and session files share one Name=Value
 * parser.
 */
#include "KVXSOService/LaunchButton.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/base/errno_status.h"

namespace kvxsoservice {

using kj::base::Status;
using kj::base::StatusOr;
namespace fs = std::filesystem;

namespace {

constexpr char kSource[] = "KVXSOService launch";

std::string Trim(std::string_view s) {
  // The range [b, e) shrinks from both ends; for a string of blanks alone b meets e and the result
  // is empty.
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Owned by `owner`, not a link, writable by nobody else.
Status CheckTrusted(const fs::path& path, uid_t owner, bool folder) {
  struct stat st {};
  // lstat describes a link itself rather than its target, so a link fails the kind test that
  // follows.
  if (::lstat(path.c_str(), &st) != 0)
    return kj::base::ErrnoFailure(errno, kSource, "cannot read " + path.string());
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return Status(kj::base::StatusKind::kPermissionDenied, -1, kSource,
                  path.string() + " is not a plain " + (folder ? "folder" : "file"));
  }
  // Mode 0644 passes and 0664 is refused, even when the owner is right.
  if (st.st_uid != owner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Status(kj::base::StatusKind::kPermissionDenied, -1, kSource,
                  path.string() + " may be changed by others than its owner");
  }
  return Status::Ok();
}

// "Name=Value" lines into a map of lower-case names.
std::map<std::string, std::string> ParseLines(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    // The first '=' splits the line, so "Path = a=b" gives the name "path" and the value "a=b". A
    // line without '=' is skipped, and a repeated name keeps its last value.
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    values[Lower(Trim(t.substr(0, eq)))] = Trim(t.substr(eq + 1));
  }
  return values;
}

// Splits at whitespace alone. Quotes are ordinary characters here: /opt/x "a b" gives three words,
// so an argument cannot contain a space.
std::vector<std::string> SplitWords(const std::string& s) {
  std::vector<std::string> words;
  std::istringstream in(s);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// A file that cannot be opened gives an empty map, so callers see it as missing keys and not as an
// error.
std::map<std::string, std::string> ReadKeyFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ParseLines(ss.str());
}

}  // namespace

StatusOr<LaunchConfig> ReadLaunchConfig(const LaunchOptions& options) {
  LaunchConfig config;
  const fs::path file = options.config_folder / kConfigFileName;
  // The folder is checked before the file because whoever may write to the folder could swap the
  // file, whatever the file's own mode says.
  Status folder = CheckTrusted(options.config_folder, options.config_owner, true);
  if (!folder.ok()) return folder;
  std::error_code ec;
  // A missing file is normal and leaves the defaults. symlink_status does not follow links, so a
  // dangling link counts as present and is then refused by CheckTrusted.
  if (!fs::exists(fs::symlink_status(file, ec))) return config;
  Status trusted = CheckTrusted(file, options.config_owner, false);
  if (!trusted.ok()) return trusted;
  if (fs::file_size(file, ec) > kMaxConfigBytes || ec) {
    return Status(kj::base::StatusKind::kResourceExhausted, -1, kSource,
                  "configuration file too large");
  }
  const auto values = ReadKeyFile(file);
  // Copies one value over its default. A missing or overlong value leaves the default standing
  // without an error; an empty one does so only if empty_gives_default is set. The name is lowered
  // because ParseLines stores lower-case keys.
  auto take = [&](const char* name, std::string& out, bool empty_gives_default) {
    auto it = values.find(Lower(name));
    if (it == values.end() || it->second.size() > kMaxValueChars) return;
    if (it->second.empty() && empty_gives_default) return;
    out = it->second;
  };
  take("QuickStartCommand", config.quick_start_command, true);
  take("LaunchButtonAppPath", config.launch_button_app_path, false);
  take("HelpFilePath", config.help_file_path, true);
  return config;
}

StatusOr<std::optional<LaunchRequest>> BuildLaunch(const LaunchConfig& config) {
  std::string command = config.quick_start_command;
  // A non-empty launch_button_app_path takes precedence over quick_start_command. The word
  // "(disable)" in any letter case clears the command, which yields no request below, while an
  // empty path falls back to quick_start_command.
  if (!config.launch_button_app_path.empty()) {
    command = Lower(config.launch_button_app_path) == "(disable)" ? std::string()
                                                                  : config.launch_button_app_path;
  }
  LaunchRequest request;
  request.argv = SplitWords(command);
  if (request.argv.empty()) return std::optional<LaunchRequest>();
  // execve does no PATH search, so the program has to be named by its full path.
  if (request.argv[0].empty() || request.argv[0][0] != '/') {
    return Status(kj::base::StatusKind::kInvalidArgument, -1, kSource,
                  "the launch program is not an absolute path");
  }
  // The help file path serves as the working folder; Launch falls back to the user's home if it
  // cannot enter it.
  request.current_folder = config.help_file_path;
  return std::optional<LaunchRequest>(std::move(request));
}

std::optional<UserSession> LogindSessionLauncher::ActiveSession() {
  const auto seat = ReadKeyFile(run_ / "seats" / seat_);
  auto active = seat.find("active");
  // The id becomes a file name under "sessions", so one containing '/' or ".." is refused before
  // it can lead outside that folder.
  if (active == seat.end() || active->second.empty() ||
      active->second.find('/') != std::string::npos || active->second.find("..") != std::string::npos) {
    return std::nullopt;
  }
  const auto session = ReadKeyFile(run_ / "sessions" / active->second);
  auto state = session.find("state");
  auto uid = session.find("uid");
  if (state == session.end() || state->second != "active" || uid == session.end()) return std::nullopt;
  UserSession s;
  s.id = active->second;
  char* end = nullptr;
  const unsigned long n = std::strtoul(uid->second.c_str(), &end, 10);
  // Rejects a uid with no digits or with trailing characters, such as "1000x".
  if (end == uid->second.c_str() || *end != '\0') return std::nullopt;
  s.uid = static_cast<uid_t>(n);
  if (auto user = session.find("user"); user != session.end()) s.user = user->second;
  if (auto display = session.find("display"); display != session.end()) s.display = display->second;
  return s;
}

Status LogindSessionLauncher::Launch(const UserSession& session, const LaunchRequest& request) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  // The strings that pw points to live in this buffer, so it must last as long as pw is used,
  // including in the forked child.
  std::vector<char> buf(16384);
  if (::getpwuid_r(session.uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return Status(kj::base::StatusKind::kNotFound, -1, kSource, "the session's user is unknown");
  }
  std::vector<std::string> env = {
      std::string("HOME=") + pw.pw_dir, std::string("USER=") + pw.pw_name,
      std::string("LOGNAME=") + pw.pw_name, std::string("SHELL=") + pw.pw_shell,
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "XDG_RUNTIME_DIR=/run/user/" + std::to_string(session.uid),
      "XDG_SESSION_ID=" + session.id};
  if (!session.display.empty()) env.push_back("DISPLAY=" + session.display);
  // These arrays borrow the strings in request and env, and both end with the null pointer that
  // execve requires. They are built before the fork, so the child need not allocate them.
  std::vector<char*> argv, envp;
  for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const gid_t gid = pw.pw_gid;
  const std::string name = pw.pw_name;
  // Double fork: the program is nobody's child here and never becomes a zombie of the host.
  const pid_t child = ::fork();
  if (child < 0) return kj::base::ErrnoFailure(errno, kSource, "fork failed");
  if (child == 0) {
    // _exit skips the exit handlers and stdio buffers that were copied from the host process.
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::closefrom(3);
    if (::getuid() != session.uid) {
      // Groups must be set before setuid, since after it the process no longer has the privilege
      // to change them. If any step fails the child stops instead of running the program with the
      // wrong ids.
      if (::initgroups(name.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(session.uid) != 0) ::_exit(126);
    }
    // This comes after the change of user, so access to the folder is judged with the session
    // user's rights.
    if (!request.current_folder.empty() && ::chdir(request.current_folder.c_str()) != 0) {
      if (::chdir(pw.pw_dir) != 0) ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Reaps the first child, which exits right after its own fork, so the wait does not last for the
  // program's lifetime.
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Status(-1, kSource, "the program could not be started");
  return Status::Ok();
}

}  // namespace kvxsoservice
