// The device key's reader on values of any length, type and bytes: every field stays within its
// size. The input is split at line feeds into the values, in the reader's order; a value of four
// bytes among the numbers is a 32-bit number, anything else a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "KVXSO/OposDeviceConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace win = platform::win;
  static const char* const kNames[] = {"PCCommPort", "USBSerialComm", "PCCommStr", "Description",
                                       "Version", "PrinterCommStr", "CmdRetries", "ReadTimeOut",
                                       "MaxReadBufferSz", "DefaultConnectionType"};
  std::map<std::string, win::RegValue, std::less<>> values;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t i = 0; i < std::size(kNames) && !input.empty(); ++i) {
    const std::size_t end = input.find('\n');
    const std::string_view value = input.substr(0, end);
    const auto type = i >= 6 && value.size() == 4 ? win::RegType::kDword : win::RegType::kString;
    values[kNames[i]] = {type, std::string(value)};
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  auto read = [&values](std::string_view name, std::size_t capacity) {
    win::RegResult<win::RegValue> r;
    auto it = values.find(name);
    if (it == values.end()) {
      r.code = win::ERROR_FILE_NOT_FOUND;
    } else if (it->second.data.size() > capacity) {
      r.code = win::ERROR_MORE_DATA;
      r.value.type = it->second.type;
    } else {
      r.value = it->second;
    }
    return r;
  };
  KVXSO::OposDeviceConfig config;
  (void)KVXSO::ReadDeviceValues(read, config);
  for (const std::string* s : {&config.PCCommPort, &config.USBSerialComm, &config.PCCommStr,
                               &config.PrinterCommStr}) {
    if (s->size() > KVXSO::kShortFieldChars) std::abort();
  }
  if (config.Description.size() > KVXSO::kLongFieldChars ||
      config.Version.size() > KVXSO::kLongFieldChars || config.MaxReadBufferSz > 253) {
    std::abort();
  }
  return 0;
}
