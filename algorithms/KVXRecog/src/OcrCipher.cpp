/*
 * Enciphers and deciphers an OCR result in place with RC4, keyed by the MD5 hash of a pass phrase
 * that is fetched from the registry on each call. One routine serves both directions, because RC4
 * XORs the text with a key stream and a second pass undoes the first.
 */
#include "KVXRecog/OcrCipher.h"

#include <openssl/evp.h>

#include <array>

#include "platform/base/rc4.h"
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
  // The length is checked and the key derived before any byte changes, so a false return leaves
  // the text as it was.
  if (length >= 249) return false;
  std::array<std::uint8_t, 16> key{};
  if (!DeriveKey(key)) return false;
  kj::base::Rc4Apply(text.first(length), key);
  return true;
}

bool DecipherOcrResult(std::span<std::uint8_t, 256> text, std::size_t length) {
  return EncipherOcrResult(text, length);
}

}  // namespace kvxrecog
