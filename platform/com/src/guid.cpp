/*
 * Turns a Guid into braced upper-case text and passes parsing to guid_internal::ParseBraced.
 */
#include "platform/com/guid.h"

#include <cstdio>

namespace platform::com {

std::string Guid::ToString() const {
  // Two braces, four dashes and 32 hex digits make 38 characters, plus the terminator.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1,
                data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5],
                data4[6], data4[7]);
  return text;
}

std::optional<Guid> Guid::Parse(std::string_view text) { return guid_internal::ParseBraced(text); }

}  // namespace platform::com
