#include "platform/win/shared_library.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/win/debug_trace.h"

namespace platform::win {

namespace {
// dlerror() keeps one message per thread, but dlopen/dlsym pairs are serialised so that the text
// read belongs to the call just made. Recursive: a library's initialisation may load another.
std::recursive_mutex g_dl_mu;
}  // namespace

kj::base::StatusOr<std::shared_ptr<SharedLibrary>> SharedLibrary::Load(
    const std::filesystem::path& path) {
  if (path.empty() || !path.is_absolute()) return WinFailure(ERROR_INVALID_PARAMETER, "SharedLibrary");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return WinFailure(ERROR_MOD_NOT_FOUND, "SharedLibrary");
  std::lock_guard guard(g_dl_mu);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    OutputDebugString("SharedLibrary: cannot load " + path.string() + ": " +
                      (why != nullptr ? why : "unknown"));
    return WinFailure(ERROR_MOD_NOT_FOUND, "SharedLibrary");
  }
  return std::shared_ptr<SharedLibrary>(new SharedLibrary(handle, path));
}

SharedLibrary::~SharedLibrary() {
  std::lock_guard guard(g_dl_mu);
  ::dlclose(handle_);
}

kj::base::StatusOr<void*> SharedLibrary::Symbol(std::string_view name) const {
  const std::string wanted(name);
  std::lock_guard guard(g_dl_mu);
  ::dlerror();
  void* address = ::dlsym(handle_, wanted.c_str());
  if (::dlerror() != nullptr || address == nullptr) return WinFailure(ERROR_PROC_NOT_FOUND, "SharedLibrary");
  return address;
}

std::filesystem::path OwnLibraryFolder() {
  if (const char* dir = std::getenv("KJ_LIBRARY_DIR"); dir != nullptr && dir[0] == '/') {
    return dir;
  }
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

std::filesystem::path OwnLibraryPath(std::string_view module_name) {
  if (module_name.empty() || module_name.find_first_of("/\\:") != std::string_view::npos ||
      module_name == "." || module_name == "..") {
    return {};
  }
  std::string base(module_name);
  if (base.size() >= 4 && ::strcasecmp(base.c_str() + base.size() - 4, ".dll") == 0) {
    base.resize(base.size() - 4);
  }
  const std::filesystem::path folder = OwnLibraryFolder();
  if (folder.empty() || base.empty()) return {};
  return folder / ("lib" + base + ".so");
}

}  // namespace platform::win
