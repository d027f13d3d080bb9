/*
 * Starts programs without waiting for them to end. Launches go through one global starter, which a
 * scoped object swaps and later puts back, so nested scopes must end in reverse order.
 */
#include "platform/win/program_start.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace platform::win {
namespace {

class SystemStarter final : public ProgramStarter {
 public:
  bool Start(const std::vector<std::string>& argv) override {
    if (argv.empty() || argv[0].empty()) return false;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    // Reaps the child on its own thread, so no zombie stays while the caller goes on.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
  }
};

SystemStarter g_system;
ProgramStarter* g_current = &g_system;

}  // namespace

ProgramStarter& CurrentProgramStarter() { return *g_current; }

bool OpenWithDefaultApplication(const std::filesystem::path& file) {
  return CurrentProgramStarter().Start({"xdg-open", file.string()});
}

ScopedProgramStarter::ScopedProgramStarter(ProgramStarter& starter) : previous_(g_current) {
  g_current = &starter;
}
ScopedProgramStarter::~ScopedProgramStarter() { g_current = previous_; }

}  // namespace platform::win
