// For tests of COM servers: runs a program (the registration tool, a server) with KJ_DATA_ROOT
// pointing at a folder of the test's own, so its registry stand-in is the test's.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::com::testing {

// The program's exit status, or -1 when it could not be started or did not exit.
inline int RunWithRoot(const std::filesystem::path& root, std::vector<std::string> args) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "KJ_DATA_ROOT=", 13) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back("KJ_DATA_ROOT=" + root.string());
  std::vector<char*> envp, argv;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform::com::testing
