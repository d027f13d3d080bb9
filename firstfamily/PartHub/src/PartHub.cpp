// PartHub: loads first-family modules by absolute path and creates their instances.
//
// A bare module name is never handed to a search path: it is taken from PartHub's own folder,
// where every driver module is installed, so no library can be slipped in from elsewhere.
#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "parthub/module.h"
#include "platform/win/handle_table.h"
#include "platform/win/shared_library.h"

namespace {

using platform::win::HandleTable;
using platform::win::SharedLibrary;

// Serialises loads: each may switch the process's current folder while the module initialises.
std::mutex g_load_mu;

// Longest path the loader builds, terminator included.
constexpr std::size_t kPathBuffer = PATH_MAX;

std::string OwnFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&MV_LoadModule), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::error_code ec;
  std::filesystem::path self = std::filesystem::weakly_canonical(info.dli_fname, ec);
  if (ec) return {};
  return self.parent_path().string() + "/";
}

// "HiveAccess.dll" -> "libHiveAccess.so": our builds of the Windows modules. A name with a folder
// part, or "." and "..", is refused (empty result).
std::string ModuleFileName(std::string_view name) {
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos || name == "." ||
      name == "..") {
    return {};
  }
  std::string base(name);
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0) return base;
  if (base.size() >= 4 && ::strcasecmp(base.c_str() + base.size() - 4, ".dll") == 0) {
    base.resize(base.size() - 4);
  }
  if (base.empty()) return {};
  return "lib" + base + ".so";
}

// The folder text of a caller, with Windows separators turned into ours.
std::string NativeFolder(const char* folder) {
  std::string text(folder);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

std::shared_ptr<SharedLibrary> Find(ModuleHandle module) {
  if (module == 0) return nullptr;
  return HandleTable::Process().Get<SharedLibrary>(module);
}

}  // namespace

extern "C" {

ModuleHandle MV_LoadModule(const ModuleLocation* location) {
  if (location == nullptr || location->fileName == nullptr) return 0;
  const std::string file = ModuleFileName(location->fileName);
  if (file.empty()) return 0;

  std::lock_guard guard(g_load_mu);
  char saved[kPathBuffer] = {};
  if (::getcwd(saved, sizeof saved) == nullptr) saved[0] = '\0';

  std::string path;
  std::string switch_to;
  if (location->folder == nullptr) {
    switch_to = OwnFolder();
    path = switch_to + file;
  } else if (location->folder[0] == '\0') {
    path = OwnFolder() + file;
  } else {
    switch_to = NativeFolder(location->folder);
    path = switch_to.back() == '/' ? switch_to + file : switch_to + "/" + file;
  }
  if (path.size() >= kPathBuffer || switch_to.size() >= kPathBuffer) return 0;

  ModuleHandle handle = 0;
  const bool switched = !switch_to.empty() && ::chdir(switch_to.c_str()) == 0;
  if (switch_to.empty() || switched) {
    auto loaded = SharedLibrary::Load(path);
    if (loaded.ok()) handle = HandleTable::Process().Add(std::move(*loaded));
  }
  if (switched && saved[0] != '\0') {
    [[maybe_unused]] const int restored = ::chdir(saved);
  }
  return handle;
}

ModuleInstance* MV_CreateInstance(ModuleHandle module, int32_t argument) {
  std::shared_ptr<SharedLibrary> library = Find(module);
  if (!library) return nullptr;
  auto factory = library->Function<int32_t(int32_t, ModuleInstance**)>("CreateModuleInstance");
  if (!factory.ok()) return nullptr;
  ModuleInstance* instance = nullptr;
  (*factory)(argument, &instance);
  return instance;
}

void MV_DeleteInstance(ModuleHandle module, ModuleInstance* instance, int32_t argument) {
  if (instance == nullptr) return;
  std::shared_ptr<SharedLibrary> library = Find(module);
  if (!library) return;
  auto destroy = library->Function<int32_t(int32_t, ModuleInstance*)>("DeleteModuleInstance");
  if (destroy.ok()) (*destroy)(argument, instance);
}

int32_t MV_FreeModule(ModuleHandle module) {
  if (!Find(module)) return 0;
  return HandleTable::Process().Close(module) ? 1 : 0;
}

}  // extern "C"
