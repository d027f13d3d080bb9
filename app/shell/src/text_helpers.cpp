/*
 * Checks and cleans short texts, encodes text for URLs and bytes as Base64, and tests whether a
 * text reads as a number. The strip, pad and year helpers change the caller's string in place and
 * also return a copy of the result, so a caller can use either. Lengths are counted in characters
 * through kj::CharacterCount, not in bytes. IsValidPhone relies on kj::IsNumericText, which is
 * defined further down in the other namespace.
 */
#include "app/shell/text_helpers.h"

#include <algorithm>
#include <cctype>

#include "app/shell/ansi.h"
#include "app/shell/text_util.h"

namespace a_GlobalFunctions {

namespace {

// Edits the argument itself; the returned string is a copy taken after the removal.
std::string RemoveAll(std::string& value, std::string_view chars) {
  std::erase_if(value, [chars](char c) { return chars.find(c) != std::string_view::npos; });
  return value;
}

}  // namespace

bool IsValidEmail(std::string_view value) {
  if (value.empty()) return true;
  return value.find('@') != std::string_view::npos && value.find('.') != std::string_view::npos;
}

// The separators are removed from the caller's own string, so "(555) 123-4567" is left as
// "5551234567" whatever the answer. Empty text passes, but text made only of separators is empty
// by the time it is counted and fails.
bool IsValidPhone(std::string& value) {
  if (value.empty()) return true;
  RemoveAll(value, "- )(./\\");
  bool valid = true;
  if (kj::CharacterCount(value) != 10) valid = false;
  if (!kj::IsNumericText(value)) valid = false;
  return valid;
}

std::string StripCommas(std::string& value) { return RemoveAll(value, ","); }
std::string StripHashes(std::string& value) { return RemoveAll(value, "#"); }
std::string StripDollars(std::string& value) { return RemoveAll(value, "$"); }
std::string StripApostrophes(std::string& value) { return RemoveAll(value, "'"); }

std::string CleanAmount(std::string& value) {
  StripDollars(value);
  StripCommas(value);
  StripHashes(value);
  return value;
}

// Text already at or over the length is never shortened, and a length of zero or less changes
// nothing. The sign is tested before the cast because a negative int would turn into a huge size.
// "42" with length 5 gets three zeros: "00042".
std::string PadLeftZeros(std::string& value, int length) {
  const std::size_t have = kj::CharacterCount(value);
  if (length > 0 && have < static_cast<std::size_t>(length)) {
    value.insert(0, static_cast<std::size_t>(length) - have, '0');
  }
  return value;
}

// Two characters are the only condition: "24" becomes "2024", while other lengths, empty included,
// stay as they are.
std::string ExpandYear(std::string& value) {
  if (kj::CharacterCount(value) == 2) value.insert(0, "20");
  return value;
}

std::string URLEncodeCodePoints(std::u32string_view code_points, std::string_view plain) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) {
    const unsigned char code = kj::AnsiCode(cp);
    // Comparing cp with its code stops a character that the code page replaces by another from
    // passing as plain. The 0x80 limit keeps std::isalnum from admitting accented letters under
    // some locale. A blank listed in plain is kept here and does not reach the "+" branch.
    const bool ascii_kept = code < 0x80 && cp == code &&
                            (std::isalnum(code) || plain.find(static_cast<char>(code)) !=
                                                       std::string_view::npos);
    if (ascii_kept) {
      out.push_back(static_cast<char>(code));
    } else if (cp == ' ') {
      out.push_back('+');
    } else {
      // The high four bits come first: "/" is 0x2F and gives "%2F".
      out.push_back('%');
      out.push_back(kHex[code >> 4]);
      out.push_back(kHex[code & 0xF]);
    }
  }
  return out;
}

std::string URLEncodeValue(std::string_view value, std::string_view plain) {
  return URLEncodeCodePoints(kj::CodePoints(value), plain);
}

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string flat;
  flat.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    // Bytes fill the 24 bits from the top; absent ones stay zero and their places become "=". A
    // lone 0x4D gives v = 0x4D0000, then indexes 19 and 16, so "TQ==".
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= bytes[i + 2];
    flat.push_back(kAlphabet[(v >> 18) & 0x3F]);
    flat.push_back(kAlphabet[(v >> 12) & 0x3F]);
    flat.push_back(n > 1 ? kAlphabet[(v >> 6) & 0x3F] : '=');
    flat.push_back(n > 2 ? kAlphabet[v & 0x3F] : '=');
  }
  // The DOM breaks its base64 text into lines of 72 characters, LF between them; the gateway
  // reads the text inside an XML element, where the breaks are harmless.
  std::string out;
  out.reserve(flat.size() + flat.size() / 72);
  // The break goes before each line but the first, so the text never ends in one: 54 bytes make 72
  // characters and no break, 55 make 76 and one.
  for (std::size_t i = 0; i < flat.size(); i += 72) {
    if (i > 0) out.push_back('\n');
    out.append(flat, i, 72);
  }
  return out;
}

std::string SECCodeDescription(std::string_view code) {
  struct Entry {
    std::string_view code;
    std::string_view description;
  };
  // The trailing blanks are part of the texts (all but TEL's).
  static constexpr Entry kTable[] = {
      {"POP", "Point Of Purchase Entry "},
      {"CTX", "Corporate Trade Exchange "},
      {"ARC", "Accounts Receivable Check "},
      {"BOC", "Back Office Conversion "},
      {"CCD", "Cash Concentration or Disbursement "},
      {"POS", "Point of Sale Entry "},
      {"PPD", "Prearranged Payment Entry "},
      {"RCK", "Represented Check Entry "},
      {"TEL", "Telephone Authorized Entry"},
      {"WEB", "Internet Authorized Entry "},
  };
  // Codes must match exactly, case included; an unknown one gives an empty string.
  for (const Entry& e : kTable) {
    if (e.code == code) return std::string(e.description);
  }
  return {};
}

}  // namespace a_GlobalFunctions

namespace kj {

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

bool IsNumericText(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (text.empty()) return false;

  // "&H1F" and "&O17" literals.
  if (text.size() > 2 && text[0] == '&') {
    const char radix = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
    const std::string_view digits = text.substr(2);
    if (radix == 'H') {
      // The size test above guarantees at least one digit here; eight hexadecimal digits fill 32
      // bits.
      return digits.size() <= 8 && std::all_of(digits.begin(), digits.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
             });
    }
    if (radix == 'O') {
      return digits.size() <= 11 &&
             std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; });
    }
    return false;
  }

  std::size_t i = 0;
  auto eat = [&](char c) {
    if (i < text.size() && text[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  // The dollar sign may come before or after the sign, so "$-5" and "-$5" both pass.
  eat('$');
  if (!eat('+')) eat('-');
  eat('$');
  std::size_t digits = 0;
  // Thousands commas are accepted between digits wherever they stand.
  while (i < text.size() && (IsDigit(text[i]) || (text[i] == ',' && digits > 0))) {
    if (IsDigit(text[i])) ++digits;
    ++i;
  }
  if (eat('.')) {
    while (i < text.size() && IsDigit(text[i])) {
      ++digits;
      ++i;
    }
  }
  // Digits on both sides of the point are counted together: "5." and ".5" pass, "." alone fails.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
    ++i;
    if (!eat('+')) eat('-');
    std::size_t exp_digits = 0;
    while (i < text.size() && IsDigit(text[i])) {
      ++exp_digits;
      ++i;
    }
    if (exp_digits == 0) return false;
  }
  // Anything left over, as in "12abc", makes the text not numeric.
  return i == text.size();
}

}  // namespace kj
