// The object tree's text is UTF-8: it and the request processor's texts hold any character a
// client can type, and the automation face widens it to UTF-16 and back without loss. Lengths
// that the message set states in characters count UTF-16 units, as the automation client counts
// them.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace posfc::core {

// Narrow text at the library's C++ face is in the system code page (Windows-1252), one byte a
// character; inside, the object tree keeps UTF-8, so that the automation face carries text in
// any language. Each member that takes or gives narrow text says which of the two it reads, and
// the automation face passes kUtf8.
enum class NarrowText { kCodePage, kUtf8 };

// Narrow text in `form` as the tree's UTF-8: the text itself when it is UTF-8 already or plain
// ASCII, otherwise its conversion, kept in `storage`. Every code-page byte has a character.
std::string_view ToTreeText(std::string_view text, NarrowText form, std::string& storage);

// The tree's UTF-8 as narrow text in `form`. A character the code page lacks (and a malformed
// sequence, which the tree never holds) becomes '?', as Windows writes its default character.
void AssignNarrow(std::string_view utf8, NarrowText form, std::string& out);

// A document in the tree's UTF-8 as narrow text in `form`. The code-page form keeps every
// character: the ones the code page has become their bytes; one it lacks is written as a
// character reference where XML reads one (text and attribute values; a CDATA section is closed
// around it) and as '_' where no reference can stand (names, comments, processing
// instructions: a name character, so the markup stays well-formed).
// When a byte beyond ASCII is written the XML declaration names "windows-1252" (one is put in
// front when the document has none), so an XML reader decodes the bytes as the characters; a
// byte-order mark is dropped. A document that comes out as plain ASCII is left as it is.
void AssignNarrowXml(std::string_view utf8, NarrowText form, std::string& out);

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
