#include "KVXRecog/OcrCipher.h"

#include <openssl/evp.h>

#include <array>
#include <utility>

#include "platform/win/registry.h"

namespace kvxrecog {

namespace {

// The RC4 key: the MD5 hash of the pass phrase's bytes, without terminator.
bool DeriveKey(std::array<std::uint8_t, 16>& key) {
  const std::string phrase = OcrResultPassPhrase();
  unsigned int size = 0;
  return EVP_Digest(phrase.data(), phrase.size(), key.data(), &size, EVP_md5(), nullptr) == 1 &&
         size == key.size();
}

void Rc4(std::span<std::uint8_t> data, const std::array<std::uint8_t, 16>& key) {
  std::array<std::uint8_t, 256> s{};
  for (std::size_t i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
  std::uint8_t j = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    j = static_cast<std::uint8_t>(j + s[i] + key[i % key.size()]);
    std::swap(s[i], s[j]);
  }
  std::uint8_t a = 0, b = 0;
  for (std::uint8_t& byte : data) {
    a = static_cast<std::uint8_t>(a + 1);
    b = static_cast<std::uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    byte ^= s[static_cast<std::uint8_t>(s[a] + s[b])];
  }
}

}  // namespace

std::string OcrResultPassPhrase() {
  const auto value = platform::win::RegKey::ReadValue(platform::win::Hive::kLocalMachine,
                                                      kPassPhraseKey, kPassPhraseValue);
  if (!value.ok() || value.value.type != platform::win::RegType::kString) return kDefaultPassPhrase;
  std::string text = value.value.data;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text.empty() ? std::string(kDefaultPassPhrase) : text;
}

bool EncipherOcrResult(std::span<std::uint8_t, 256> text, std::size_t length) {
  if (length >= 249) return false;
  std::array<std::uint8_t, 16> key{};
  if (!DeriveKey(key)) return false;
  Rc4(text.first(length), key);
  return true;
}

bool DecipherOcrResult(std::span<std::uint8_t, 256> text, std::size_t length) {
  return EncipherOcrResult(text, length);
}

}  // namespace kvxrecog
