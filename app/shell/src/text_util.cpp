/*
 * Handles UTF-8 text by character instead of by byte. SequenceLength sets the step for counting,
 * cutting and decoding, so these agree on where a character starts, also in malformed text.
 * Searching and trimming work on bytes and treat only ASCII specially.
 */
#include "app/shell/text_util.h"

#include <cstdint>

namespace kj {

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 sequence starting at text[i]; a malformed or cut sequence counts as 1.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
  const auto lead = static_cast<std::uint8_t>(text[i]);
  // The top bits of the lead byte give the length: 0xC3 shifted right by 5 is 6, so two bytes. A
  // stray continuation byte falls through to 1.
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                    : (lead >> 3) == 0x1E ? 4 : 1;
  // Keeps callers from stepping past the end. The result is never 0, so their loops always
  // advance.
  if (i + len > text.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<std::uint8_t>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

}  // namespace

std::string TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// Returns a byte offset. Only A to Z are folded, so accented letters must match exactly; an empty
// needle is found at 0.
std::size_t FindIgnoringCase(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && AsciiLower(haystack[i + k]) == AsciiLower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// The cut falls between characters; a count beyond the text gives an empty string.
std::string DropFirstCharacters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) i += SequenceLength(text, i);
  return std::string(text.substr(i));
}

std::string DropLastCharacters(std::string_view text, std::size_t count) {
  const std::size_t total = CharacterCount(text);
  // Also keeps total - count below from wrapping around, as both are unsigned.
  if (total <= count) return {};
  std::size_t i = 0;
  // Character starts are found from the front, so the kept part is walked: "café" less 1 takes
  // three steps and leaves "caf".
  for (std::size_t n = 0; n < total - count; ++n) i += SequenceLength(text, i);
  return std::string(text.substr(0, i));
}

std::size_t CharacterCount(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += SequenceLength(text, i)) ++n;
  return n;
}

std::u32string CodePoints(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = SequenceLength(text, i);
    const auto lead = static_cast<std::uint8_t>(text[i]);
    char32_t cp = 0;
    if (len == 1) {
      cp = lead;
    } else {
      // The mask drops the length bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
      // For C3 A9, 0xC3 leaves 3, and 3 << 6 | 0x29 is 0xE9.
      cp = lead & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) {
        cp = (cp << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
      }
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Each continuation byte carries six bits, the highest first: U+20AC becomes E2 82 AC.
std::string FromCodePoints(std::u32string_view code_points) {
  std::string out;
  for (char32_t cp : code_points) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace kj
