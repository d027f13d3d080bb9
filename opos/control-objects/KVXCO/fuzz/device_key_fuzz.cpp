// The device key look-up on any registry contents: the input is the device name, the first
// key's default value and the alias key's, separated by NUL bytes; either key may be missing.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "ServiceObjectKey.h"

namespace {

class MemoryReader : public KVXCO::DeviceKeyReader {
 public:
  std::map<std::string, std::string> defaults;  // key path -> default value bytes
  bool KeyExists(std::string_view path) const override {
    return defaults.count(std::string(path)) != 0;
  }
  std::optional<std::string> DefaultValue(std::string_view path,
                                          std::size_t capacity) const override {
    auto it = defaults.find(std::string(path));
    if (it == defaults.end() || it->second.size() > capacity) return std::nullopt;
    return it->second;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string parts[3];
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = input.find('\0', start);
    parts[i] = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::string class_key = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\MICR\\";
  MemoryReader reader;
  if (!parts[1].empty()) reader.defaults[class_key + parts[0]] = parts[1] + '\0';
  if (!parts[2].empty()) reader.defaults[class_key + parts[1]] = parts[2] + '\0';
  auto found = KVXCO::FindServiceObject(parts[0], reader);
  if (found.ok() && (found->prog_id.size() >= KVXCO::kValueBuffer ||
                     found->device_name.size() > KVXCO::kMaxDeviceName)) {
    __builtin_trap();
  }
  return 0;
}
