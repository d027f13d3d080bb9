// Linked into every test program: before anything else in the program runs, a folder of its own
// (mode 0700, made by mkdtemp) becomes its runtime folder ($XDG_RUNTIME_DIR), where the platform
// layer keeps the user's named objects (mutexes, events, claims by name), pipes and the
// accounting application's sockets, and its data home ($XDG_DATA_HOME), where the data root
// (registry hives, settings, company files) lives unless a test points it elsewhere. Test
// programs running side by side (ctest -j, the rounds of a soak, two checkouts of one user) thus
// never meet each other's one-instance locks, claims, pipes or hives, while every process a test
// starts (an agent, a host program, a COM server) inherits the folders and finds the test's
// objects by name. The folder goes, with everything in it, when the program that made it ends.
//
// It is made under TMPDIR (ctest's test folder, which the suite checks is left empty), else under
// $XDG_RUNTIME_DIR, else under /tmp: the first that leaves a pipe's socket below it within the
// 107 bytes of a socket address.
#include <stdlib.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Below the folder: "/kj-pipes/" and a pipe's file name of at most 57 bytes, the longest path
// the platform layer puts there.
constexpr size_t kSocketRoom = 10 + 57;

std::string& Folder() {
  static std::string* folder = new std::string;  // outlives every destructor that may use it
  return *folder;
}
pid_t& Maker() {
  static pid_t pid = 0;
  return pid;
}

void RemoveFolder() {
  // A child the test forked and that ends through exit() leaves the folder to its parent.
  if (Folder().empty() || ::getpid() != Maker()) return;
  std::error_code ec;
  std::filesystem::remove_all(Folder(), ec);
}

std::string MakeFolder() {
  for (const char* variable : {"TMPDIR", "XDG_RUNTIME_DIR", static_cast<const char*>(nullptr)}) {
    std::string base = "/tmp";
    if (variable != nullptr) {
      const char* value = ::getenv(variable);
      if (value == nullptr || value[0] != '/') continue;
      base = value;
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string folder = base + "/kj-XXXXXX";
    if (folder.size() + kSocketRoom >= sizeof(sockaddr_un::sun_path)) continue;
    if (::mkdtemp(folder.data()) != nullptr) return folder;
  }
  return {};
}

// Before the program's other constructors, which may already name objects or open the data root.
__attribute__((constructor(101))) void UsePrivateFolders() {
  std::string folder = MakeFolder();
  if (folder.empty()) {
    std::perror("test program: no private runtime folder could be made");
    std::_Exit(1);
  }
  Folder() = folder;
  Maker() = ::getpid();
  std::atexit(RemoveFolder);
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  // Set outside, these would lead the program's sockets or data back to a place shared with
  // every other process of the user.
  ::unsetenv("KJ_TESSARO_SOCKET_DIR");
  ::unsetenv("KJ_DATA_ROOT");
}

}  // namespace
