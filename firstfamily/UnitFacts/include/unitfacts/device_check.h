// The device check of the first family's scanners: the host sends a 16-bit challenge, the
// firmware answers with 16 upper-case hexadecimal digits, the codes of eight characters that a
// 16-bit recurrence seeded with the challenge picks from an alphabet. Host and firmware must
// agree on both; this header is the host's side. The simulated firmware (sim/ffusb) keeps its own
// copy, so a host that drifts from it fails the verification tests.
#pragma once

#include <array>
#include <cstdint>

namespace unitfacts {

inline std::array<char, 16> DeviceCheckAnswer(std::uint16_t challenge) {
  static constexpr char kAlphabet[] = "QK4R2VZ7MPH9LTX3WNB6DFJ8CGS5Y";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::array<char, 16> answer{};
  std::uint16_t x = challenge;
  for (int i = 0; i < 8; ++i) {
    x = static_cast<std::uint16_t>(x * 0x6F4Bu + 0x3A17u);
    x = static_cast<std::uint16_t>(x ^ (x >> 7));
    const auto c = static_cast<unsigned char>(kAlphabet[x % (sizeof kAlphabet - 1)]);
    answer[2 * i] = kHex[c >> 4];
    answer[2 * i + 1] = kHex[c & 0x0F];
  }
  return answer;
}

}  // namespace unitfacts
