// URLEnDeCode: the form-URL encoding and decoding class that the program offers to outside COM
// clients (ProgID "KJ_ZiraviRirov.URLEnDeCode"). No part of the program calls it.
//
// Texts are COM texts: 16-bit characters (std::u16string). The byte variants work on byte
// strings (ByteString, one byte per byte); an ordinary text passed where a byte string is
// expected counts as the bytes of its storage, two per character, low byte first
// (UnicodeBytes). The class has no state and no error handling of its own: failures reach the
// caller as kj::AppError (6 "Overflow" for inputs over 32,767 characters or bytes, 13 "Type
// mismatch" for a "%" not followed by a hexadecimal number). Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kj {

using ByteString = std::string;

// The storage bytes of a COM text, two per character, low byte first.
ByteString UnicodeBytes(std::u16string_view text);

// Conversions between program text (UTF-8) and COM text (UTF-16).
std::u16string ToUtf16(std::string_view text);
std::string FromUtf16(std::u16string_view text);

}  // namespace kj

class URLEnDeCode {
 public:
  static constexpr const char* kProgID = "KJ_ZiraviRirov.URLEnDeCode";

  // Letters and digits kept, blank to "+", any other character "%" and the last two
  // hexadecimal digits of its ANSI code.
  std::u16string sURLEncode(std::u16string_view sWork) const;
  // "%XX" and "+" decoded to bytes; any other character gives the low byte of its code.
  kj::ByteString sURLDecodeB(std::u16string_view sWork) const;
  // "+" to blank first, then each "%XX" to the ANSI character of that code.
  std::u16string sURLDecode(std::u16string_view sWork) const;
  // Byte values of ASCII letters kept, 32 to "+", any other byte (digits included) "%XX".
  std::u16string sURLEncodeB(const kj::ByteString& sWork) const;
};
