// Tests: a program run as a process of its own, its standard output read line by line.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "platform/win/testing/temp_folder.h"

extern char** environ;

namespace kvxsoservice::testing {

class ChildProcess {
 public:
  // `args` starts with the program's absolute path; `env` adds to (or replaces in) this
  // process's environment. The child's TMPDIR, unless `env` names one, is a folder of this
  // object's, which goes after the child has: what a killed child leaves there goes with it.
  // With `error_file`, the child's standard error goes to that file (made afresh) instead of
  // this process's.
  explicit ChildProcess(std::vector<std::string> args, std::vector<std::string> env = {},
                        const std::string& error_file = {}) {
    bool own_tmpdir = true;
    for (const std::string& e : env) own_tmpdir = own_tmpdir && e.rfind("TMPDIR=", 0) != 0;
    if (own_tmpdir && !tmp_.path().empty()) env.push_back("TMPDIR=" + tmp_.path().string());
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (!error_file.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const char* eq = std::strchr(*e, '=');
      bool replaced = false;
      for (const std::string& mine : env) {
        if (eq != nullptr && mine.compare(0, static_cast<std::size_t>(eq - *e) + 1, *e,
                                          static_cast<std::size_t>(eq - *e) + 1) == 0) {
          replaced = true;
        }
      }
      if (!replaced) env_text.emplace_back(*e);
    }
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)Wait();
    }
    if (out_ != nullptr) std::fclose(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of output, without its line feed; empty at the end.
  std::string Line() {
    char buf[512];
    if (std::fgets(buf, sizeof buf, out_) == nullptr) return "";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void Signal(int signal_number) { ::kill(pid_, signal_number); }
  void Kill() { Signal(SIGKILL); }
  // The wait status.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
  }

 private:
  platform::win::testing::TempFolder tmp_{"kj-child"};
  pid_t pid_ = 0;
  FILE* out_ = nullptr;
};

// The child's next line, or "(nothing within the limit)" after killing it when none came.
inline std::string LineWithin(ChildProcess& child, std::chrono::seconds limit) {
  auto line = std::async(std::launch::async, [&] { return child.Line(); });
  if (line.wait_for(limit) == std::future_status::ready) return line.get();
  child.Kill();
  (void)line.get();
  return "(nothing within the limit)";
}

}  // namespace kvxsoservice::testing
