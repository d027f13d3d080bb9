/*
 * Allocates BSTRs and converts text between UTF-16, UTF-8 and the ANSI code page. A BSTR points at
 * its characters, with a 4-byte byte count just before them in the same malloc block, so the
 * length and free functions step back four bytes to reach the block's start. Such a pointer must
 * therefore come from the allocators here. The UTF-8 and UTF-16 converters replace malformed input
 * with U+FFFD instead of failing.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>

#include "platform/win/code_page.h"

namespace platform::com {

namespace {
// Keeps the byte count in 32 bits: 2^30 characters take 2^31 bytes.
constexpr std::uint32_t kMaxChars = 1u << 30;

void AppendUtf8Any(std::string& out, char32_t c) {
  if (c < 0x10000) {
    platform::win::AppendUtf8(out, c);
    return;
  }
  out.push_back(static_cast<char>(0xF0 | (c >> 18)));
  out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
}
}  // namespace

// A null text gives a zero-filled string of that length. Returns null when the length is over the
// limit or memory runs out.
BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length) {
  if (length > kMaxChars) return nullptr;
  // 4-byte byte count, the characters, a closing NUL.
  const std::size_t bytes = sizeof(std::uint32_t) + (std::size_t{length} + 1) * sizeof(char16_t);
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  if (block == nullptr) return nullptr;
  const std::uint32_t byte_len = length * sizeof(char16_t);
  std::memcpy(block, &byte_len, sizeof byte_len);
  auto* chars = reinterpret_cast<char16_t*>(block + sizeof(std::uint32_t));
  if (text != nullptr) {
    std::memcpy(chars, text, std::size_t{length} * sizeof(char16_t));
  } else {
    std::memset(chars, 0, std::size_t{length} * sizeof(char16_t));
  }
  chars[length] = u'\0';
  return chars;
}

BSTR SysAllocString(std::u16string_view text) {
  // Checked before the cast below, which would cut a larger size down to 32 bits.
  if (text.size() > kMaxChars) return nullptr;
  return SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
}

// The count is kept in bytes and may be odd. The extra byte in the size makes room for a whole NUL
// unit even then: 3 bytes of data need 6, as the unit after the half-filled one starts at offset
// 4.
BSTR SysAllocStringByteLen(const char* bytes, std::uint32_t length) {
  if (length > 2 * kMaxChars) return nullptr;
  // Room for the bytes and a closing NUL character after them.
  const std::size_t size = sizeof(std::uint32_t) + std::size_t{length} + sizeof(char16_t) + 1;
  auto* block = static_cast<unsigned char*>(std::calloc(size, 1));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &length, sizeof length);
  if (bytes != nullptr && length > 0) std::memcpy(block + sizeof(std::uint32_t), bytes, length);
  return reinterpret_cast<char16_t*>(block + sizeof(std::uint32_t));
}

void SysFreeString(BSTR s) {
  if (s != nullptr) std::free(reinterpret_cast<unsigned char*>(s) - sizeof(std::uint32_t));
}

std::uint32_t SysStringByteLen(BSTR s) {
  if (s == nullptr) return 0;
  std::uint32_t n;
  std::memcpy(&n, reinterpret_cast<unsigned char*>(s) - sizeof(std::uint32_t), sizeof n);
  return n;
}

// An odd byte count rounds down: 3 bytes count as 1 character.
std::uint32_t SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(char16_t); }

std::u16string Utf8ToUtf16(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    char32_t c;
    std::size_t n;
    if (b < 0x80) {
      c = b, n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, n = 4;
    } else {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // A sequence cut off by the end of input skips the loop, so nothing past the end is read.
    bool good = i + n <= in.size();
    for (std::size_t k = 1; good && k < n; ++k) {
      const auto cb = static_cast<unsigned char>(in[i + k]);
      if ((cb & 0xC0) != 0x80) good = false;
      c = (c << 6) | (cb & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Only the lead byte is consumed on failure, so E2 followed by "A" gives U+FFFD and then "A".
    if (!good || c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      // Steps over the low half, already used in the pair.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner becomes U+FFFD.
      c = 0xFFFD;
    }
    AppendUtf8Any(out, c);
  }
  return out;
}

Bstr Bstr::FromAnsi(std::string_view ansi) {
  std::u16string wide;
  wide.reserve(ansi.size());
  for (char ch : ansi) {
    wide.push_back(static_cast<char16_t>(
        platform::win::AnsiCharToUnicode(static_cast<std::uint8_t>(ch))));
  }
  return Bstr(wide);
}

std::string Bstr::ToAnsi() const {
  // Each UTF-16 unit gives one byte: its Windows-1252 byte, or '?' when there is none.
  static const std::u16string kByteOf = [] {
    std::u16string table(0x10000, u'\0');
    // Runs downwards so that the lowest byte wins if two map to the same character. Zero in the
    // table means no byte, which is why NUL is handled apart below.
    for (int b = 255; b >= 1; --b) {
      const char32_t c = platform::win::AnsiCharToUnicode(static_cast<std::uint8_t>(b));
      if (c < 0x10000) table[c] = static_cast<char16_t>(b);
    }
    return table;
  }();
  std::string out;
  out.reserve(length());
  for (char16_t ch : view()) {
    out.push_back(ch == 0 ? '\0' : kByteOf[ch] != 0 ? static_cast<char>(kByteOf[ch]) : '?');
  }
  return out;
}

}  // namespace platform::com
