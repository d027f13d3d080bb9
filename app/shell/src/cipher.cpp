#include "app/shell/cipher.h"

#include "app/shell/ansi.h"

#include <cstdint>
#include <span>

#include "platform/base/rc4.h"

namespace a_GlobalFunctions {

std::string CipherName() { return "RC4"; }

std::string RC4(std::string_view data, std::string_view key) {
  if (key.empty() || data.empty()) return {};
  // Longer keys are cut, as the stored settings were written with at most 256 key bytes.
  if (key.size() > 256) key = key.substr(0, 256);

  std::string out(data);
  kj::base::Rc4Apply(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()),
                     std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
  return out;
}

std::string CryptSetting(std::string_view value, std::string_view key) {
  if (CipherName() != "RC4") return {};
  return kj::FromAnsi(RC4(kj::ToAnsi(value), kj::ToAnsi(key)));
}

}  // namespace a_GlobalFunctions
