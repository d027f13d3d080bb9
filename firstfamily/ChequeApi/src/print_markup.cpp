/*
 * Expands number tags in print text and converts millimetres to printer dots. ExpandPrintMarkup
 * scans the text once and lets ExpandTag judge and format what stands between angle brackets.
 */
#include "print_markup.h"

#include <cstdio>

namespace chequeapi {

namespace {

// The tag's replacement, or nothing when the inner text is not one repeated tag character.
bool ExpandTag(std::string_view inner, std::uint32_t number, std::string& out) {
  if (inner.empty()) return false;
  const char kind = inner[0];
  if (kind != '0' && kind != 'l' && kind != 'x') return false;
  if (inner.find_first_not_of(kind) != std::string_view::npos) return false;
  // Nine digits at most, because ten to the tenth would not fit the 32-bit modulus.
  const int width = inner.size() > 9 ? 9 : static_cast<int>(inner.size());
  std::uint32_t modulus = 1;
  for (int i = 0; i < width; ++i) modulus *= 10;
  // Keeps the last digits: 12345 in a three-character tag gives 345. The number 7 gives 007 for
  // 000, a bare 7 for lll and a space-padded 7 for xxx.
  const std::uint32_t value = number % modulus;
  char text[16];
  if (kind == '0') {
    std::snprintf(text, sizeof text, "%0*u", width, value);
  } else if (kind == 'l') {
    std::snprintf(text, sizeof text, "%u", value);
  } else {
    std::snprintf(text, sizeof text, "%*u", width, value);
  }
  out += text;
  return true;
}

}  // namespace

// With number 42, "No <0000> &<a&>" becomes "No 0042 <a>", and "<b>" becomes "b".
std::string ExpandPrintMarkup(std::string_view text, std::uint32_t number) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&' && i + 1 < text.size() && (text[i + 1] == '<' || text[i + 1] == '>')) {
      out += text[++i];
    } else if (c == '<') {
      const std::size_t end = text.find('>', i + 1);
      if (end != std::string_view::npos &&
          ExpandTag(text.substr(i + 1, end - i - 1), number, out)) {
        i = end;
      }
      // Otherwise only the "<" goes; what follows is copied on (its ">" is dropped below).
    } else if (c != '>') {
      out += c;
    }
  }
  return out;
}

std::int32_t MillimetresToDots(std::uint32_t millimetres) {
  // Millimetres to inches at 200 dots each, rounded down: 25 mm is 196.85, so 196 dots.
  return static_cast<std::int32_t>(millimetres * 200 * 0.03937007874015748);
}

}  // namespace chequeapi
