// The enciphering of omni-font zone results, shared by the recognition library (which enciphers)
// and the newer-scanner driver (which deciphers): RC4 under a 128-bit key that is the MD5 hash
// of the pass phrase. This is obfuscation between the two components, not protection: the pass
// phrase is a setting both read (HKLM "SOFTWARE\KVX\Recognition", value "OcrResultPassPhrase",
// REG_SZ), whose value when the setting is absent is the one both components always used. No key
// container or other state is created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kvxrecog {

inline constexpr char kPassPhraseKey[] = "SOFTWARE\\KVX\\Recognition";
inline constexpr char kPassPhraseValue[] = "OcrResultPassPhrase";
inline constexpr char kDefaultPassPhrase[] = "KvxRecogZones1";  // 14 printable characters

// The pass phrase setting (the default when absent, empty or not text).
std::string OcrResultPassPhrase();

// Enciphers (or deciphers: RC4 is its own inverse) the first `length` bytes of a zone's text
// buffer in place. False, with the buffer unchanged, when the length is 249 or more or the key
// cannot be derived.
[[nodiscard]] bool EncipherOcrResult(std::span<std::uint8_t, 256> text, std::size_t length);
[[nodiscard]] bool DecipherOcrResult(std::span<std::uint8_t, 256> text, std::size_t length);

}  // namespace kvxrecog
