// The "ANSI" code page of the program: Windows-1252.
//
// Where the program's texts become bytes (the settings cipher, log files, byte-exact records),
// they go through this one converter, so every byte 0x00-0xFF has exactly one text and back.
// The five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1
// control characters of the same number, as Windows maps them, so no byte is ever lost.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::win {

// The character (Unicode code point) of one Windows-1252 byte.
char32_t AnsiCharToUnicode(std::uint8_t byte);

// Windows-1252 bytes to UTF-8 text; every input is valid.
std::string AnsiToUtf8(std::string_view ansi);

// Appends one character of the Basic Multilingual Plane (below U+10000) as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// UTF-8 text to Windows-1252 bytes. A character the code page lacks, and every byte of a
// malformed UTF-8 sequence, becomes '?', as Windows writes its default character.
std::string Utf8ToAnsi(std::string_view utf8);

// As Utf8ToAnsi, but nothing when any character has no byte or the UTF-8 is malformed.
std::optional<std::string> Utf8ToAnsiExact(std::string_view utf8);

}  // namespace platform::win
