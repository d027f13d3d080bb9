// Loading the project's own shared libraries (the stand-in for LoadLibrary / GetProcAddress).
//
// A library is loaded by absolute path only: a bare or relative name, which the system would
// look for along a search path, is refused, so no library can be slipped in from an unexpected
// folder. OwnLibraryPath turns a Windows module name of the ported code ("KVXRecog.dll") into the
// absolute path of our build of it.
//
// Thread safety: Load and Symbol from any thread. A library stays loaded while any shared_ptr to
// it lives; symbols must not be used after that.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win/win_error.h"

namespace platform::win {

class SharedLibrary {
 public:
  // Fails with ERROR_INVALID_PARAMETER for a path that is not absolute, ERROR_MOD_NOT_FOUND when
  // the file is missing or cannot be loaded (the loader's reason goes to the debug trace).
  static kj::base::StatusOr<std::shared_ptr<SharedLibrary>> Load(
      const std::filesystem::path& path);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of an exported symbol; fails with ERROR_PROC_NOT_FOUND when there is none.
  kj::base::StatusOr<void*> Symbol(std::string_view name) const;

  // The export as a function pointer of the caller's type (the caller vouches for the type).
  template <class F>
  kj::base::StatusOr<F*> Function(std::string_view name) const {
    kj::base::StatusOr<void*> s = Symbol(name);
    if (!s.ok()) return s.status();
    return reinterpret_cast<F*>(*s);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  SharedLibrary(void* handle, std::filesystem::path path)
      : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::filesystem::path path_;
};

// The folder of our own libraries: KJ_LIBRARY_DIR when set (absolute), else the folder of the
// running program.
std::filesystem::path OwnLibraryFolder();

// "KVXRecog.dll" -> <OwnLibraryFolder>/libKVXRecog.so. A name with a folder part or without a
// name gives an empty path (which Load refuses).
std::filesystem::path OwnLibraryPath(std::string_view module_name);

}  // namespace platform::win
