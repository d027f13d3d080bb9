/*
 * Converts between UTF-8 and UTF-16 and does URL encoding and decoding. Encoding and decoding each
 * come in two forms: one works with characters through the ANSI code page, the other, ending in B,
 * with raw bytes. The encoders refuse input over kMaxCount, and the decoders share EscapeValue, so
 * a bad escape fails alike in both.
 */
#include "app/shell/url_en_de_code.h"

#include "app/shell/ansi.h"
#include "app/shell/app_error.h"
#include "app/shell/text_helpers.h"
#include "app/shell/text_util.h"

namespace kj {

// The low byte goes first whatever the machine's own order: "A" gives 41 00.
ByteString UnicodeBytes(std::u16string_view text) {
  ByteString out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  for (char32_t cp : CodePoints(text)) {
    if (cp >= 0x10000) {
      // A surrogate pair holds 20 bits, ten in each half. U+1F600 leaves 0xF600, which splits into
      // 0x3D and 0x200, so D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string FromUtf16(std::u16string_view text) {
  std::u32string cps;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Only a high half followed directly by a low half is joined; a half without its partner goes
    // on as a code point of its own.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    cps.push_back(c);
  }
  return FromCodePoints(cps);
}

}  // namespace kj

namespace {

constexpr char kSource[] = "KJ_ZiraviRirov";
constexpr char16_t kHex[] = u"0123456789ABCDEF";
// The original counted characters in a 16-bit signed number.
constexpr std::size_t kMaxCount = 32767;

// Exactly 32767 still passes. sURLEncode counts 16-bit units here, sURLEncodeB counts bytes.
void CheckCount(std::size_t count) {
  if (count > kMaxCount) throw kj::AppError(kj::kErrOverflow, kSource, "Overflow");
}

bool IsAsciiLetter(unsigned c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void AppendEscape(std::u16string& out, unsigned code) {
  out.push_back(u'%');
  out.push_back(kHex[(code >> 4) & 0xF]);
  out.push_back(kHex[code & 0xF]);
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// The value of the one or two characters after the "%" at `percent` (one only at the very end
// of the text); a "%" with nothing or a non-hexadecimal character after it is a conversion error.
unsigned EscapeValue(std::u16string_view text, std::size_t percent) {
  // The "%" itself lies inside the text, so percent + 1 is at most its size and substr cannot
  // throw; it returns fewer than two characters at the end.
  const std::u16string_view digits = text.substr(percent + 1, 2);
  if (digits.empty()) throw kj::AppError(kj::kErrTypeMismatch, kSource, "Type mismatch");
  unsigned value = 0;
  for (char16_t c : digits) {
    const int v = HexValue(c);
    if (v < 0) throw kj::AppError(kj::kErrTypeMismatch, kSource, "Type mismatch");
    // "E9" gives 14 * 16 + 9 = 233; two digits cannot exceed 255, so the callers' casts to a byte
    // lose nothing.
    value = value * 16 + static_cast<unsigned>(v);
  }
  return value;
}

}  // namespace

std::u16string URLEnDeCode::sURLEncode(std::u16string_view sWork) const {
  if (sWork.empty()) return {};
  CheckCount(sWork.size());
  // One character per 16-bit unit, as the class counts them; a surrogate half has no code in
  // the code page and goes as "?".
  std::u32string units;
  units.reserve(sWork.size());
  for (char16_t c : sWork) units.push_back(c >= 0xD800 && c < 0xE000 ? U'\uFFFD' : c);
  const std::string encoded = a_GlobalFunctions::URLEncodeCodePoints(units);
  // The encoded text is pure ASCII, so widening it byte by byte is exact.
  return std::u16string(encoded.begin(), encoded.end());
}

kj::ByteString URLEnDeCode::sURLDecodeB(std::u16string_view sWork) const {
  kj::ByteString out;
  for (std::size_t i = 0; i < sWork.size(); ++i) {
    const char16_t c = sWork[i];
    if (c == u'%') {
      out.push_back(static_cast<char>(EscapeValue(sWork, i)));
      // The loop's own ++i passes the "%". After a one-digit escape at the end, i lands beyond the
      // size, which just ends the loop.
      i += 2;
    } else if (c == u'+') {
      out.push_back(' ');
    } else {
      // Only the low byte of an unescaped character is kept.
      out.push_back(static_cast<char>(c & 0xFF));
    }
  }
  return out;
}

std::u16string URLEnDeCode::sURLDecode(std::u16string_view sWork) const {
  std::u16string text(sWork);
  // Plus signs must go before the escapes are decoded; otherwise a "+" that came from "%2B" would
  // turn into a blank as well.
  for (char16_t& c : text) {
    if (c == u'+') c = u' ';
  }
  std::size_t percent = text.find(u'%');
  if (percent == std::u16string::npos) return text;
  std::u16string out = text.substr(0, percent);
  std::size_t copied_to = percent;
  while (percent != std::u16string::npos) {
    if (percent > copied_to) out.append(text, copied_to, percent - copied_to);
    // Each escape is one code-page byte and gives one character; neighbouring escapes are not
    // combined as UTF-8.
    out.push_back(static_cast<char16_t>(
        kj::CharacterOfAnsiCode(static_cast<unsigned char>(EscapeValue(text, percent)))));
    copied_to = percent + 3;
    // Searching from the next character is enough, since EscapeValue has already rejected a "%"
    // among the digits.
    percent = text.find(u'%', percent + 1);
  }
  // After a final one-digit escape copied_to is one past the size, where append would throw.
  if (copied_to < text.size()) out.append(text, copied_to);
  return out;
}

std::u16string URLEnDeCode::sURLEncodeB(const kj::ByteString& sWork) const {
  if (sWork.empty()) return {};
  CheckCount(sWork.size());
  std::u16string out;
  for (char b : sWork) {
    // char may be signed, so a byte such as 0xE9 has to be made unsigned before it is compared and
    // escaped.
    const auto v = static_cast<unsigned char>(b);
    // Digits are escaped too: "1" becomes "%31", whereas sURLEncode keeps it.
    if (IsAsciiLetter(v)) {
      out.push_back(static_cast<char16_t>(v));
    } else if (v == 32) {
      out.push_back(u'+');
    } else {
      AppendEscape(out, v);
    }
  }
  return out;
}
