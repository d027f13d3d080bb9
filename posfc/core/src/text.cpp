#include "posfc/core/text.h"

#include "platform/win/code_page.h"

namespace posfc::core {

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;  // a lead byte, or ASCII
  }
  return units;
}

std::optional<Utf8Char> DecodeUtf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) return Utf8Char{b0, 1};
  std::size_t size;
  char32_t c;
  char32_t least;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2, c = b0 & 0x1F, least = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3, c = b0 & 0x0F, least = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4, c = b0 & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < size) return std::nullopt;
  for (std::size_t i = 1; i < size; ++i) {
    const unsigned char b = byte(at + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return Utf8Char{c, size};
}

namespace {

// `c` (at most U+10FFFF, no surrogate) as UTF-8 at `out`; the bytes written.
std::size_t PutUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, PutUtf8(bytes, c));
}

std::size_t EncodeUtf16(std::u16string_view text, char* out, char16_t& high) {
  constexpr char32_t kReplacement = 0xFFFD;
  char* const start = out;
  for (char16_t u : text) {
    if (high != 0) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        out += PutUtf8(out, 0x10000 + ((char32_t{high} - 0xD800) << 10) + (u - 0xDC00));
        high = 0;
        continue;
      }
      out += PutUtf8(out, kReplacement);
      high = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += PutUtf8(out, kReplacement);
    } else {
      out += PutUtf8(out, u);
    }
  }
  return static_cast<std::size_t>(out - start);
}

void AppendUtf16(std::u16string_view text, std::string& out, char16_t& high) {
  const std::size_t start = out.size();
  out.resize(start + 3 * text.size() + 4);
  out.resize(start + EncodeUtf16(text, out.data() + start, high));
}

namespace {

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string_view ToTreeText(std::string_view text, NarrowText form, std::string& storage) {
  if (form == NarrowText::kUtf8 || IsAscii(text)) return text;
  storage = platform::win::AnsiToUtf8(text);
  return storage;
}

void AssignNarrow(std::string_view utf8, NarrowText form, std::string& out) {
  if (form == NarrowText::kUtf8 || IsAscii(utf8)) {
    out.assign(utf8);
  } else {
    out = platform::win::Utf8ToAnsi(utf8);
  }
}

}  // namespace posfc::core
