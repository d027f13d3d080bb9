// Little-endian fields of the scanner's command data and replies.
#pragma once

#include <cstdint>
#include <vector>

namespace tarn {

// Needs four readable bytes at `p`. The top byte is widened to unsigned before its shift, so a
// value of 128 or more does not run into the sign bit of an int.
inline std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
// Keeps the low 16 bits of `x` and drops the rest: 0x12345 is stored as 45 23.
inline void Put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}

}  // namespace tarn
