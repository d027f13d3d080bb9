#include "app/shell/ansi.h"

#include "app/shell/text_util.h"
#include "platform/win/code_page.h"

namespace kj {

char32_t CharacterOfAnsiCode(unsigned char code) {
  return platform::win::AnsiCharToUnicode(code);
}

unsigned char AnsiCode(char32_t cp) {
  const std::string bytes = platform::win::Utf8ToAnsi(FromCodePoints(std::u32string(1, cp)));
  return bytes.size() == 1 ? static_cast<unsigned char>(bytes[0]) : '?';
}

std::string ToAnsi(std::string_view text) { return platform::win::Utf8ToAnsi(text); }

std::string FromAnsi(std::string_view bytes) { return platform::win::AnsiToUtf8(bytes); }

}  // namespace kj
