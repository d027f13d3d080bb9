/*
 * Finds the canonical path of the loaded module that contains a given address, or an empty string
 * when either lookup fails.
 */
#include "platform/com/module.h"

#include <dlfcn.h>

#include <filesystem>

namespace platform::com {

std::string ModulePathOf(const void* symbol) {
  Dl_info info{};
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  std::filesystem::path p = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::string() : p.string();
}

}  // namespace platform::com
