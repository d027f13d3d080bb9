#include "app/custom/imports/sealed_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "app/shell/app_error.h"

namespace a_CustomerSpecific {

namespace {

constexpr char kSource[] = "XlsSheet";

[[noreturn]] void Fail(std::int32_t number, const std::string& why) {
  throw kj::AppError(number, kSource, why);
}

}  // namespace

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// Closes every descriptor from 3 up but `keep`.
void CloseInheritedDescriptors(int keep) {
  auto close_from_to = [](unsigned first, unsigned last) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    // A kernel without close_range: close one by one, up to the descriptor limit.
    const long most = ::sysconf(_SC_OPEN_MAX);
    const unsigned end = std::min<unsigned>(last, most > 0 ? static_cast<unsigned>(most) : 65536u);
    for (unsigned fd = first; fd <= end && fd != ~0u; ++fd) ::close(static_cast<int>(fd));
  };
  const unsigned k = static_cast<unsigned>(keep);
  if (k > 3) close_from_to(3, k - 1);
  close_from_to(k + 1, ~0u);
}

// Lowers a resource limit of this process to `soft` (and `hard`), never above what it has.
bool Lower(int resource, rlim_t soft, rlim_t hard) {
  rlimit now{};
  if (::getrlimit(resource, &now) != 0) return false;
  const rlimit to{std::min(soft, now.rlim_max), std::min(hard, now.rlim_max)};
  return ::setrlimit(resource, &to) == 0;
}

// Bounds the child: no core file, processor time (the kernel signals at the soft limit and kills
// at the hard one), and address space beyond what the child already maps, so the same limit
// means the same in a build whose sanitizer reserves terabytes up front.
void LimitChild(const ChildLimits& limits) {
  const rlim_t cpu = std::max<rlim_t>(limits.cpu_seconds, 1);
  if (!Lower(RLIMIT_CORE, 0, 0) || !Lower(RLIMIT_CPU, cpu, cpu + 1)) _exit(3);
  char text[64] = {};
  const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (statm < 0) _exit(3);
  const ssize_t n = ::read(statm, text, sizeof text - 1);
  ::close(statm);
  if (n <= 0) _exit(3);
  const unsigned long long pages = std::strtoull(text, nullptr, 10);
  const rlim_t mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  if (!Lower(RLIMIT_AS, mapped + limits.memory, mapped + limits.memory)) _exit(3);
}

}  // namespace

ChildResult RunInSealedChild(const std::function<std::string()>& work, const ChildLimits& limits,
                             const std::function<bool(std::string_view)>& on_answer) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) Fail(kj::kErrInternal, "pipe failed");
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    Fail(kj::kErrInternal, "fork failed");
  }
  if (child == 0) {
    // A child left behind by a parent that died would hold its file for ever.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(3);
    // Nothing of the program's (its files, its sockets, the link to the accounting
    // application) is the child's to read, write or hold open.
    CloseInheritedDescriptors(fds[1]);
    LimitChild(limits);
    std::string answer;
    try {
      answer = work();
    } catch (const std::bad_alloc&) {
      _exit(4);
    } catch (...) {
      _exit(3);
    }
    _exit(WriteAll(fds[1], answer) ? 0 : 2);
  }
  close(fds[1]);
  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  bool ended = false;  // killed here, for time, size or an answer refused
  char chunk[1 << 16];
  std::size_t answered = 0;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.end = ChildEnd::kOutOfTime;
      ended = true;
      break;
    }
    pollfd ready{fds[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answered += static_cast<std::size_t>(n);
    if (answered > limits.answer) {
      result.end = ChildEnd::kAnswerTooLong;
      ended = true;
      break;
    }
    if (!on_answer) {
      result.answer.append(chunk, static_cast<std::size_t>(n));
    } else if (!on_answer(std::string_view(chunk, static_cast<std::size_t>(n)))) {
      result.end = ChildEnd::kFailed;
      ended = true;
      break;
    }
  }
  if (ended) ::kill(child, SIGKILL);
  close(fds[0]);
  int status = 0;
  rusage used{};
  while (::wait4(child, &status, 0, &used) < 0 && errno == EINTR) {
  }
  if (!ended) {
    const long long cpu_ms = (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000LL +
                             (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      result.end = ChildEnd::kAnswered;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 4) {
      result.end = ChildEnd::kOverMemory;
    } else if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU ||
                                       cpu_ms >= 1000LL * std::max(limits.cpu_seconds, 1u))) {
      result.end = ChildEnd::kOverProcessorTime;
    } else {
      result.end = ChildEnd::kFailed;
    }
  }
  if (result.end != ChildEnd::kAnswered) result.answer.clear();
  return result;
}

}  // namespace a_CustomerSpecific
