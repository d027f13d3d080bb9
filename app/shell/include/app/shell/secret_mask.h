// Masking of secrets for logs, dumps, traces and error texts: a card or account number shows its
// last four characters at most, a password nothing. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kj {

// Every character but the last four becomes "*"; a text of four characters or fewer is masked
// whole, so a short secret never shows in full.
std::string MaskSecret(std::string_view secret);

// A fixed mask that shows neither the password nor its length.
std::string MaskPassword(std::string_view password);

// Masks, inside a free text, every card number: a run of 13 to 19 digits (single blanks or
// hyphens between them allowed) that passes the Luhn check. The log writers pass every line
// through it, so a card number that a caller hands them by mistake never lands in a file.
std::string ScrubCardNumbers(std::string_view text);

}  // namespace kj
