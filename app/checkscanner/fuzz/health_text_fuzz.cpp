// The control object's health text as the scanner wrapper takes it apart: any bytes, every
// keyword, never a read outside the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/checkscanner/kvx_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view health(reinterpret_cast<const char*>(data), size);
  for (std::int32_t keyword = -1; keyword <= 21; ++keyword) {
    const std::string component = kj::checkscanner::ComponentOfHealthText(health, keyword);
    if (component.size() > health.size()) __builtin_trap();
    (void)kj::checkscanner::ComponentAttribute(component, "Status");
    (void)kj::checkscanner::ComponentAttribute(component, "Details");
  }
  return 0;
}
