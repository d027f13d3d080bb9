#include <filesystem>

#include "app/shell/text_helpers.h"
#include "platform/win/known_folders.h"

namespace a_GlobalFunctions {

bool FolderExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_directory(platform::win::ToNativePath(path), ec);
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  const auto status = std::filesystem::status(platform::win::ToNativePath(path), ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace a_GlobalFunctions
