// Base64 as the system DOM's "bin.base64" data type writes and reads it.
//
// Encoding uses the standard alphabet with "=" padding and breaks the text with a line feed after
// every 72 characters (no line feed at the end), as that data type's text does; the gateway reads
// it inside an XML element, where the breaks are white space. Decoding skips white space and
// refuses any other character outside the alphabet.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::net {

std::string EncodeBase64(std::span<const std::uint8_t> bytes);
inline std::string EncodeBase64(std::string_view bytes) {
  return EncodeBase64(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The bytes, or nullopt when `text` is not base64.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

}  // namespace platform::net
