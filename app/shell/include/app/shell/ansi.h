// The program's "ANSI" code page (Windows-1252, platform/win/code_page.h) in the shapes the
// shell's callers use. Every byte value maps to one character and back, so byte strings such as
// enciphered settings survive a trip through program text. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kj {

// Program text to ANSI bytes; a character the code page cannot hold becomes "?".
std::string ToAnsi(std::string_view text);

// ANSI bytes to program text.
std::string FromAnsi(std::string_view bytes);

// The ANSI code of one character ("?" = 63 when the code page cannot hold it).
unsigned char AnsiCode(char32_t code_point);
char32_t CharacterOfAnsiCode(unsigned char code);

}  // namespace kj
