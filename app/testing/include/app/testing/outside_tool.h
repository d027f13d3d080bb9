// Independent readers for the tests: an outside program (xmllint, Python's form decoder) run on a
// text written to a private temporary file, with what it prints.
//
// The text may hold the test card number, so it goes into a folder only this user can open, and
// the program is started from an argument vector: no shell ever reads the path or the arguments.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace a_PaymentFunctions::testing {

struct ToolRun {
  std::string out;  // standard output (and standard error when it was merged)
  int status = -1;  // the exit status; -1 when the program could not be started or did not exit
};

enum class ToolStderr { kDiscard, kMerge };

// Writes `input` to a file in a new folder of mode 0700 under the temporary folder, runs `argv`
// with that file's path appended as its last argument and returns what it printed.
inline ToolRun RunOnText(std::vector<std::string> argv, const std::string& input,
                         ToolStderr stderr_to = ToolStderr::kDiscard) {
  ToolRun run;
  std::string dir_template = (std::filesystem::temp_directory_path() / "kj_tool_XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) return run;
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path path = dir / "input.txt";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  for (std::size_t at = 0; written && at < input.size();) {
    const ssize_t n = ::write(fd, input.data() + at, input.size() - at);
    if (n <= 0) written = false; else at += static_cast<std::size_t>(n);
  }
  if (fd >= 0) ::close(fd);

  int pipe_fds[2];
  if (written && ::pipe2(pipe_fds, O_CLOEXEC) == 0) {
    argv.push_back(path.string());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fds[1], STDOUT_FILENO);
      if (stderr_to == ToolStderr::kMerge) {
        ::dup2(pipe_fds[1], STDERR_FILENO);
      } else {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
      }
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int wstatus = 0;
    if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
      run.status = WEXITSTATUS(wstatus);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return run;
}

// xmllint (an independent XML reader) with the XPath expression `xpath` on `xml`; its output
// without the line feed it ends with, or "<error>" when it refused the document.
inline std::string Xmllint(const std::string& xpath, const std::string& xml) {
  ToolRun run = RunOnText({"xmllint", "--xpath", xpath}, xml);
  if (run.status != 0) return "<error>";
  if (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

}  // namespace a_PaymentFunctions::testing
