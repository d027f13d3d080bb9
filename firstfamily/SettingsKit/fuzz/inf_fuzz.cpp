// Fuzz target for the INF import: any file content, imported into a key of a scratch registry.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/win/known_folders.h"
#include "settingskit/settingskit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* root = new platform::win::ScopedTempDataRoot();
  static const std::string file = (platform::win::DataRoot() / "import.inf").string();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  COposRegistry reg("\\DriverInfo\\MICR", nullptr, 1);
  if (!reg.is_open()) std::abort();
  const long rc = reg.ImportRegistry(file.c_str(), nullptr, nullptr);
  if (rc != 0 && rc != 1 && rc != 2) std::abort();
  (void)root;
  return 0;
}
