// The settings cipher: the published RC4 stream cipher (no keystream discarded), keyed by the
// company key. Enciphering and deciphering are the same call; the output has as many bytes as
// the input and may hold any byte value, 0 included.
//
// RC4 works on byte strings in the ANSI code page (Windows-1252), one byte per character: that
// is the form the stored settings hold. CryptSetting (settings.h) converts program text to and
// from those bytes. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace a_GlobalFunctions {

// The name of the cipher the settings use ("RC4").
std::string CipherName();

// RC4 of `data` under `key`; only the first 256 key bytes count. An empty key or empty data
// gives the empty string.
std::string RC4(std::string_view data, std::string_view key);

}  // namespace a_GlobalFunctions

namespace a_GlobalFunctions {

// Enciphers (before a write) or deciphers (after a read) a setting's text with the company key.
// The text's ANSI bytes go through RC4 keyed by the ANSI bytes of the key's first 256
// characters; each output byte comes back as the ANSI character of that byte, so the result has
// as many characters as the value. An empty value or key gives the empty text.
std::string CryptSetting(std::string_view value, std::string_view key);

}  // namespace a_GlobalFunctions
