#include "platform/win/named_pipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::win {

namespace {
std::uint64_t Fnv1a(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}
}  // namespace

std::optional<std::filesystem::path> NamedPipeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path folder =
      runtime != nullptr && runtime[0] == '/'
          ? std::filesystem::path(runtime) / "kj-pipes"
          : std::filesystem::path("/tmp") / ("kj-pipes-" + std::to_string(::getuid()));
  ::mkdir(folder.c_str(), 0700);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return folder;
}

std::optional<std::filesystem::path> NamedPipeSocketPath(const std::string& pipe_name) {
  auto folder = NamedPipeFolder();
  if (!folder) return std::nullopt;
  std::string leaf;
  for (char c : pipe_name.substr(std::min(pipe_name.size(), std::strlen("\\\\.\\pipe\\")))) {
    leaf += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(pipe_name)));
  leaf = leaf.substr(0, 40) + "-" + hash;
  auto path = *folder / leaf;
  if (path.native().size() >= 108) return std::nullopt;  // sun_path
  return path;
}

}  // namespace platform::win
