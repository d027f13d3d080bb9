// Entry checks and small text helpers that the forms and the gateway client share. None keeps
// state, shows anything or reports errors. The helpers that take a `std::string&` change the
// caller's text in place and also return the changed text. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace a_GlobalFunctions {

// True when the value is empty or holds both "@" and "." anywhere.
bool IsValidEmail(std::string_view value);

// Removes "-", " ", ")", "(", ".", "/" and "\" from the value in place; true when the value was
// empty or the rest is exactly 10 characters that read as a number.
bool IsValidPhone(std::string& value);

std::string StripCommas(std::string& value);
std::string StripHashes(std::string& value);
std::string StripDollars(std::string& value);
std::string StripApostrophes(std::string& value);
// StripDollars, StripCommas, StripHashes in this order.
std::string CleanAmount(std::string& value);

// Puts "0" in front until the value has `length` characters.
std::string PadLeftZeros(std::string& value, int length);
// Puts "20" in front of a value of exactly two characters.
std::string ExpandYear(std::string& value);

// The program's one URL encoder (post bodies, queries, the URLEnDeCode class): each character
// by its code in the ANSI code page (Windows-1252, what the gateway decodes), ASCII letters and
// digits and the characters of `plain` kept, a blank as "+", anything else "%" and two
// upper-case hexadecimal digits. A character the code page lacks goes as the code of "?", as
// the system's conversion gives it.
std::string URLEncodeValue(std::string_view value, std::string_view plain = "");
// The same over code points (URLEnDeCode's texts arrive as 16-bit characters).
std::string URLEncodeCodePoints(std::u32string_view code_points, std::string_view plain = "");
// The characters form posts and queries leave plain besides letters and digits.
inline constexpr std::string_view kFormPlainCharacters = "*-._";

// Base64 as an XML DOM's "bin.base64" text writes it: lines of 72 characters joined by LF.
std::string EncodeBase64(std::span<const std::uint8_t> bytes);

// Description of an ACH SEC code ("POP", ...), compared exactly; empty for any other code.
std::string SECCodeDescription(std::string_view code);

}  // namespace a_GlobalFunctions

namespace kj {

// The platform's general test for numeric text: blanks around, a leading sign, "$", thousands
// commas, a decimal point, an exponent (E or D), or a "&H"/"&O" literal.
bool IsNumericText(std::string_view text);

}  // namespace kj

namespace a_GlobalFunctions {

// Whether a folder / a file exists at the path (a Windows-style or native path text). A folder
// is not a file and a file is not a folder.
bool FolderExists(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace a_GlobalFunctions
