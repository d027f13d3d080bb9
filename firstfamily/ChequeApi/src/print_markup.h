// The print-text markup: a text line shows the current transaction number through tags of one
// repeated character ("<000000>" zero-padded, "<llll>" plain, "<xxxx>" right-aligned in blanks,
// at most 9 digits, the number taken modulo 10^width). "&<" and "&>" print the bracket itself;
// any other tag and a stray ">" vanish, leaving the tag's inner text as ordinary text.
//
// Example: "Paid <0000000>" with number 123 prints "Paid 0000123".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace chequeapi {

std::string ExpandPrintMarkup(std::string_view text, std::uint32_t number);

// Millimetres as device dots at 200 per inch, cut towards zero.
std::int32_t MillimetresToDots(std::uint32_t millimetres);

}  // namespace chequeapi
