// The library's narrow text is UTF-8: the object tree, the C++ face and the request processor's
// texts hold any character a client can type, and the automation face widens it to UTF-16 and
// back without loss. Lengths that the message set states in characters count UTF-16 units, as
// the automation client counts them.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace posfc::core {

// UTF-16 units of well-formed UTF-8 text (a character beyond U+FFFF counts two).
std::size_t Utf16Length(std::string_view utf8);

// The character at `at` and the bytes it takes; nothing for a malformed, overlong or surrogate
// sequence.
struct Utf8Char {
  char32_t c;
  std::size_t size;
};
std::optional<Utf8Char> DecodeUtf8(std::string_view text, std::size_t at);

// Appends `c` (at most U+10FFFF, no surrogate) as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// Writes UTF-16 units as UTF-8 at `out`, which has room for 3 bytes a unit and 4 more; gives
// the bytes written. Pairs split across calls are joined through `high`, as by AppendUtf16.
std::size_t EncodeUtf16(std::u16string_view text, char* out, char16_t& high);

// Appends UTF-16 units as UTF-8. A pair split across two calls is joined through `high` (the
// high half held over, 0 when none); a half without its partner becomes U+FFFD.
void AppendUtf16(std::u16string_view text, std::string& out, char16_t& high);

}  // namespace posfc::core
