#pragma once

// The RC4 stream cipher, applied in place. Both stored settings and the recognition library's
// zone results use it for obfuscation of existing formats, not for protection; nothing new
// should pick it for secrecy.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace kj::base {

// XORs `data` with the RC4 key stream of `key` (1 to 256 bytes; an empty key leaves data as it is).
inline void Rc4Apply(std::span<std::uint8_t> data, std::span<const std::uint8_t> key) {
  if (key.empty()) return;
  if (key.size() > 256) key = key.first(256);
  std::array<std::uint8_t, 256> s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i);
  std::uint8_t j = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    j = static_cast<std::uint8_t>(j + s[i] + key[i % key.size()]);
    std::swap(s[i], s[j]);
  }
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  for (std::uint8_t& byte : data) {
    a = static_cast<std::uint8_t>(a + 1);
    b = static_cast<std::uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    byte ^= s[static_cast<std::uint8_t>(s[a] + s[b])];
  }
}

}  // namespace kj::base
