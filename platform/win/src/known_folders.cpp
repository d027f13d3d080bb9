#include "platform/win/known_folders.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace platform::win {

namespace fs = std::filesystem;

namespace {

std::mutex g_mu;
std::optional<fs::path> g_override;

fs::path RootFromEnvironment() {
  if (const char* v = std::getenv("KJ_DATA_ROOT"); v != nullptr && *v != '\0') return v;
  if (const char* v = std::getenv("XDG_DATA_HOME"); v != nullptr && *v == '/') {
    return fs::path(v) / "kj";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return fs::path(home) / ".local" / "share" / "kj";
  }
  throw std::runtime_error("known_folders: neither KJ_DATA_ROOT nor HOME is set");
}

const char* FolderName(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::kAllUsersProfile:
      return "AllUsers";
    case KnownFolder::kUserProfile:
      return "User";
    case KnownFolder::kProgram:
      return "Program";
  }
  return "Program";
}

// Splits on both separators, dropping empty parts.
std::vector<std::string_view> SplitParts(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\\' || text[i] == '/') {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Appends parts below `base`; "." is dropped and ".." stops at `base`, as at a drive's root.
fs::path UnderFolder(fs::path base, const std::vector<std::string_view>& parts) {
  std::vector<std::string_view> kept;
  for (std::string_view p : parts) {
    if (p == ".") continue;
    if (p == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(p);
  }
  for (std::string_view p : kept) base /= fs::path(std::string(p));
  return base;
}

}  // namespace

fs::path DataRoot() {
  {
    std::lock_guard guard(g_mu);
    if (g_override) return *g_override;
  }
  return RootFromEnvironment();
}

void EnsurePrivateFolder(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  if (dir.has_parent_path() && dir.parent_path() != dir) EnsurePrivateFolder(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(),
                            "known_folders: cannot create " + dir.string());
  }
}

fs::path PrivateDataFolder(std::string_view name) {
  fs::path dir = DataRoot() / fs::path(std::string(name));
  EnsurePrivateFolder(dir);
  return dir;
}

fs::path KnownFolderPath(KnownFolder folder) { return PrivateDataFolder(FolderName(folder)); }

std::string GetEnvironmentVariable(std::string_view name) {
  const std::string wanted(name);
  // The process environment first, matched without case as Windows does.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq == nullptr || static_cast<std::size_t>(eq - *e) != wanted.size()) continue;
    if (::strncasecmp(*e, wanted.c_str(), wanted.size()) == 0) return std::string(eq + 1);
  }
  if (::strcasecmp(wanted.c_str(), "ALLUSERSPROFILE") == 0) {
    return KnownFolderPath(KnownFolder::kAllUsersProfile).string();
  }
  if (::strcasecmp(wanted.c_str(), "USERPROFILE") == 0) {
    return KnownFolderPath(KnownFolder::kUserProfile).string();
  }
  if (::strcasecmp(wanted.c_str(), "APPDATA") == 0) {
    return (KnownFolderPath(KnownFolder::kUserProfile) / "Application Data").string();
  }
  return {};
}

fs::path ToNativePath(std::string_view text) {
  if (text.empty()) return {};
  const bool has_drive = text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) &&
                         text[1] == ':';
  const bool has_backslash = text.find('\\') != std::string_view::npos;
  if (!has_drive && !has_backslash) return fs::path(std::string(text));

  if (has_drive) {
    std::string drive = "drive_";
    drive.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[0]))));
    return UnderFolder(DataRoot() / drive, SplitParts(text.substr(2)));
  }
  if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
    return UnderFolder(DataRoot() / "unc", SplitParts(text.substr(2)));
  }
  if (text[0] == '\\') return UnderFolder(DataRoot() / "drive_c", SplitParts(text));

  // A native folder (or a relative path) followed by Windows-style parts.
  std::string native;
  native.reserve(text.size());
  for (char c : text) {
    const char out = c == '\\' ? '/' : c;
    if (out == '/' && !native.empty() && native.back() == '/') continue;
    native.push_back(out);
  }
  return fs::path(native);
}

ScopedDataRoot::ScopedDataRoot(fs::path root) {
  std::lock_guard guard(g_mu);
  had_previous_ = g_override.has_value();
  if (had_previous_) previous_ = *g_override;
  g_override = std::move(root);
}

ScopedDataRoot::~ScopedDataRoot() {
  std::lock_guard guard(g_mu);
  if (had_previous_) {
    g_override = previous_;
  } else {
    g_override.reset();
  }
}

ScopedTempDataRoot::ScopedTempDataRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kj-root-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "known_folders: mkdtemp");
  }
  path_ = pattern;
  scope_.emplace(path_);
}

ScopedTempDataRoot::~ScopedTempDataRoot() {
  scope_.reset();
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace platform::win
