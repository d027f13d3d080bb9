// For tests: a private temporary folder (mode 0700, made by mkdtemp), removed with everything in
// it when the object goes, whichever way the test ends.
//
// `room` is how many bytes a test will add below the folder for a Unix socket's path (its name
// and the slash before it): the folder then goes under TMPDIR when that leaves the socket within
// the 107 bytes of sun_path, else under /tmp, so a long TMPDIR does not break the test.
#pragma once

#include <stdlib.h>
#include <sys/un.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace platform::win::testing {

// The folder's path, or empty when none could be made (or none short enough for `room`).
inline std::filesystem::path MakeTempFolder(const std::string& prefix, size_t room = 0) {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  for (const std::filesystem::path& base : {tmp, std::filesystem::path("/tmp")}) {
    std::string folder = (base / (prefix + "-XXXXXX")).string();
    if (room > 0 && folder.size() + room >= sizeof(sockaddr_un::sun_path)) continue;
    if (::mkdtemp(folder.data()) != nullptr) return folder;
  }
  return {};
}

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix, size_t room = 0)
      : path_(MakeTempFolder(prefix, room)) {}
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace platform::win::testing
