// Text primitives of the main program. Program text is UTF-8; "characters" are code points, as
// the original counted 16-bit characters (every character the ANSI code page holds is one code
// point). Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kj {

// Removes blanks (" " only, not tabs) at both ends.
std::string TrimBlanks(std::string_view text);

// First position of `needle` in `haystack`, ASCII letters compared without case; npos if none.
std::size_t FindIgnoringCase(std::string_view haystack, std::string_view needle);

// The text without its first / last `count` characters; empty when it has no more than that.
std::string DropFirstCharacters(std::string_view text, std::size_t count);
std::string DropLastCharacters(std::string_view text, std::size_t count);

// Number of characters (code points) of the text.
std::size_t CharacterCount(std::string_view text);

// The text's code points in order; a malformed byte counts as one character of its own value.
std::u32string CodePoints(std::string_view text);
std::string FromCodePoints(std::u32string_view code_points);

}  // namespace kj
