#include "app/shell/cipher.h"

#include "app/shell/ansi.h"

#include <array>
#include <cstdint>
#include <utility>

namespace a_GlobalFunctions {

std::string CipherName() { return "RC4"; }

std::string RC4(std::string_view data, std::string_view key) {
  if (key.empty() || data.empty()) return {};
  // Longer keys are cut, as the stored settings were written with at most 256 key bytes.
  if (key.size() > 256) key = key.substr(0, 256);

  std::array<std::uint8_t, 256> s;
  for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
  std::uint8_t j = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    j = static_cast<std::uint8_t>(j + s[i] + static_cast<std::uint8_t>(key[i % key.size()]));
    std::swap(s[i], s[j]);
  }

  std::string out(data.size(), '\0');
  std::uint8_t i = 0;
  j = 0;
  for (std::size_t n = 0; n < data.size(); ++n) {
    i = static_cast<std::uint8_t>(i + 1);
    j = static_cast<std::uint8_t>(j + s[i]);
    std::swap(s[i], s[j]);
    const std::uint8_t k = s[static_cast<std::uint8_t>(s[i] + s[j])];
    out[n] = static_cast<char>(static_cast<std::uint8_t>(data[n]) ^ k);
  }
  return out;
}

std::string CryptSetting(std::string_view value, std::string_view key) {
  if (CipherName() != "RC4") return {};
  return kj::FromAnsi(RC4(kj::ToAnsi(value), kj::ToAnsi(key)));
}

}  // namespace a_GlobalFunctions
