// Where the stand-ins keep their files, the profile and program folders, and the one place
// where the program's Windows-style paths become native paths.
//
// Everything lives under one data root: KJ_DATA_ROOT when set, else $XDG_DATA_HOME/kj, else
// ~/.local/share/kj. The root is created with mode 0700 because it holds the registry hives.
// Tests put a ScopedTempDataRoot in place, which also moves the registry.
//
//   <root>/registry/      registry hives (registry.h)
//   <root>/AllUsers/      the all-users profile (ALLUSERSPROFILE)
//   <root>/User/          the user's profile (USERPROFILE, APPDATA is User/Application Data)
//   <root>/Program/       the program folder (where the program keeps files beside itself)
//   <root>/drive_c/ ...   rooted Windows paths ("C:\x", "\x") that name no folder above
//
// Thread safety: all functions may be called from any thread; the overrides are for tests and
// are not nestable across threads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::win {

// The data root (not created by this call).
std::filesystem::path DataRoot();

// <root>/<name>, created (with the root) as a folder only the user can enter when missing.
std::filesystem::path PrivateDataFolder(std::string_view name);

// Creates `dir` and its missing parents as folders only the user can enter; an existing folder
// is left as it is. Throws std::system_error.
void EnsurePrivateFolder(const std::filesystem::path& dir);

enum class KnownFolder { kAllUsersProfile, kUserProfile, kProgram };

// The folder's native path; the folder is created when missing.
std::filesystem::path KnownFolderPath(KnownFolder folder);

// The program's view of its environment. ALLUSERSPROFILE, USERPROFILE and APPDATA come from the
// process environment when set there, otherwise they name the known folders above (as native
// paths); every other name is read from the process environment (empty when unset). Names
// compare without case, as on Windows.
std::string GetEnvironmentVariable(std::string_view name);

// Turns a path as the program writes it into a native path:
// - a text without backslash and without drive letter is native already and stays as it is;
// - "X:\a\b" or "X:/a/b" becomes <root>/drive_x/a/b, and "\a\b" (the current drive) becomes
//   <root>/drive_c/a/b; ".." never climbs above the drive folder;
// - "\\server\share\a" becomes <root>/unc/server/share/a;
// - any other text (a native folder from GetEnvironmentVariable or KnownFolderPath followed by
//   Windows-style parts, or a relative path) has its backslashes turned into "/".
// Repeated separators collapse into one. File names keep their case (the native file system
// compares with case, so the program spells each name one way).
std::filesystem::path ToNativePath(std::string_view windows_path);

// Moves the data root for the lifetime of the object (tests only).
class ScopedDataRoot {
 public:
  explicit ScopedDataRoot(std::filesystem::path root);
  ~ScopedDataRoot();
  ScopedDataRoot(const ScopedDataRoot&) = delete;
  ScopedDataRoot& operator=(const ScopedDataRoot&) = delete;

 private:
  std::filesystem::path previous_;
  bool had_previous_;
};

// A fresh, private temporary data root that is removed with everything in it at the end of the
// object's life (tests only).
class ScopedTempDataRoot {
 public:
  ScopedTempDataRoot();
  ~ScopedTempDataRoot();
  ScopedTempDataRoot(const ScopedTempDataRoot&) = delete;
  ScopedTempDataRoot& operator=(const ScopedTempDataRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<ScopedDataRoot> scope_;
};

}  // namespace platform::win
