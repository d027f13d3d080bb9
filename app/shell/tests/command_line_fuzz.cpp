// Fuzz target: the start command line and its switches. Input: a key on the first line, the
// command line after it. A switch's value is always a piece of the command line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/shell/app_error.h"
#include "app/shell/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view key = nl == std::string_view::npos ? std::string_view("/kjfn=")
                                                            : input.substr(0, nl);
  const std::string_view line = nl == std::string_view::npos ? input : input.substr(nl + 1);
  try {
    const std::string value = UnattendedBatch::GetCommandLineValue(line, key);
    if (!value.empty() && line.find(value) == std::string_view::npos) std::abort();
  } catch (const kj::AppError&) {
  }
  const MainMod::StartCommand start = MainMod::ParseStartCommand(line);
  if (start.preference.size() > line.size() || start.action.size() > line.size()) std::abort();
  return 0;
}
