/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page. With NarrowText::kUtf8, or when the
 * text is pure ASCII, the narrow conversions pass the bytes through unchanged. Otherwise
 * ToTreeText goes from the code page to UTF-8 and AssignNarrow goes back. AssignNarrowXml also
 * follows the markup, so that a character the code page lacks is replaced by something that fits
 * its place, and then makes the XML declaration name the code page.
 */
#include "posfc/core/text.h"

#include <utility>

#include "platform/win/code_page.h"

namespace posfc::core {

// Counts lead bytes and skips continuation bytes. Lead bytes from 0xF0 count twice, because those
// characters need a surrogate pair: a 2-byte, a 3-byte and a 4-byte character give 1 + 1 + 2 = 4.
// The input is not validated.
std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;  // a lead byte, or ASCII
  }
  return units;
}

// `at` must be inside the text. E2 82 AC starts as 0x2, becomes 0x82 and then 0x20AC, with size 3.
// Malformed or truncated input gives nullopt, and the caller decides how far to skip.
std::optional<Utf8Char> DecodeUtf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) return Utf8Char{b0, 1};
  std::size_t size;
  char32_t c;
  char32_t least;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2, c = b0 & 0x1F, least = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3, c = b0 & 0x0F, least = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4, c = b0 & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < size) return std::nullopt;
  for (std::size_t i = 1; i < size; ++i) {
    const unsigned char b = byte(at + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  // `least` catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below 0x800.
  // The other tests refuse surrogates and values past the Unicode range, such as F4 90 80 80,
  // which is 0x110000.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return Utf8Char{c, size};
}

namespace {

// `c` (at most U+10FFFF, no surrogate) as UTF-8 at `out`; the bytes written.
std::size_t PutUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, PutUtf8(bytes, c));
}

// `high` carries an unpaired high surrogate from one call to the next, so a pair may be split
// between two chunks. It must be 0 before the first chunk, and a value left after the last one has
// not been written. `out` needs room for 3 bytes per unit plus 4.
std::size_t EncodeUtf16(std::u16string_view text, char* out, char16_t& high) {
  constexpr char32_t kReplacement = 0xFFFD;
  char* const start = out;
  for (char16_t u : text) {
    if (high != 0) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        out += PutUtf8(out, 0x10000 + ((char32_t{high} - 0xD800) << 10) + (u - 0xDC00));
        high = 0;
        continue;
      }
      // The pending surrogate had no partner. It becomes U+FFFD, and the current unit is then
      // handled on its own below.
      out += PutUtf8(out, kReplacement);
      high = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += PutUtf8(out, kReplacement);
    } else {
      out += PutUtf8(out, u);
    }
  }
  return static_cast<std::size_t>(out - start);
}

void AppendUtf16(std::u16string_view text, std::string& out, char16_t& high) {
  const std::size_t start = out.size();
  // Room for the worst case: 3 bytes for each unit, plus 4 for a surrogate pending from the call
  // before. The second resize trims to what was written.
  out.resize(start + 3 * text.size() + 4);
  out.resize(start + EncodeUtf16(text, out.data() + start, high));
}

namespace {

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// The result points either at `text` or at `storage`, so both must outlive it. Callers can compare
// data pointers to see whether a conversion took place.
std::string_view ToTreeText(std::string_view text, NarrowText form, std::string& storage) {
  if (form == NarrowText::kUtf8 || IsAscii(text)) return text;
  storage = platform::win::AnsiToUtf8(text);
  return storage;
}

void AssignNarrow(std::string_view utf8, NarrowText form, std::string& out) {
  if (form == NarrowText::kUtf8 || IsAscii(utf8)) {
    out.assign(utf8);
  } else {
    out = platform::win::Utf8ToAnsi(utf8);
  }
}

namespace {

constexpr std::string_view kCodePageName = "windows-1252";

// Where a character stands in a document, for what can be written in its place.
enum class XmlPlace { kText, kTag, kValue, kComment, kInstruction, kCData };

// The declaration of `xml` (a narrow document) made to name the code page.
std::string DeclareCodePage(std::string_view xml) {
  std::string out;
  // The blank after `<?xml` sets a declaration apart from names such as `<?xml-stylesheet`. The
  // size test comes first, since xml[5] is read next.
  if (!xml.starts_with("<?xml") || xml.size() < 6 ||
      std::string_view(" \t\r\n").find(xml[5]) == std::string_view::npos) {
    out = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n";
    out += xml;
    return out;
  }
  const std::size_t end = xml.find("?>");
  // Starts at offset 0, so positions found in `decl` are also valid in `xml`.
  const std::string_view decl = xml.substr(0, end);
  // The value of the pseudo-attribute `name`: [begin, end) of its text, or npos.
  auto value_of = [&](std::string_view name) -> std::pair<std::size_t, std::size_t> {
    std::size_t at = decl.find(name);
    if (at == std::string_view::npos) return {at, at};
    at = decl.find_first_of("\"'", at + name.size());
    if (at == std::string_view::npos) return {at, at};
    const std::size_t close = decl.find(decl[at], at + 1);
    if (close == std::string_view::npos) return {close, close};
    return {at + 1, close};
  };
  if (auto [b, e] = value_of("encoding"); b != std::string_view::npos) {
    out.append(xml.substr(0, b)).append(kCodePageName).append(xml.substr(e));
  } else if (auto [vb, ve] = value_of("version"); vb != std::string_view::npos) {
    // For `<?xml version="1.0"?>`, ve is 18, the closing quote, and the encoding goes in right
    // after it. That also puts it ahead of any standalone attribute, as XML requires.
    out.append(xml.substr(0, ve + 1))
        .append(" encoding=\"")
        .append(kCodePageName)
        .append("\"")
        .append(xml.substr(ve + 1));
  } else {
    out.assign(xml);  // not a declaration a reader accepts; nothing to mend
  }
  return out;
}

}  // namespace

void AssignNarrowXml(std::string_view utf8, NarrowText form, std::string& out) {
  if (form == NarrowText::kUtf8 || IsAscii(utf8)) {
    out.assign(utf8);
    return;
  }
  // A UTF-8 byte order mark would be wrong in front of code page text.
  if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
  std::string narrow;
  narrow.reserve(utf8.size());
  XmlPlace place = XmlPlace::kText;
  char quote = 0;
  bool beyond_ascii = false;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::string_view rest = utf8.substr(i);
    const char b = utf8[i];
    if (static_cast<unsigned char>(b) < 0x80) {
      // Markup is ASCII: follow it to know what may stand for a character the code page lacks.
      std::size_t take = 1;
      switch (place) {
        case XmlPlace::kText:
          if (rest.starts_with("<!--")) {
            place = XmlPlace::kComment, take = 4;
          } else if (rest.starts_with("<![CDATA[")) {
            place = XmlPlace::kCData, take = 9;
          } else if (rest.starts_with("<?")) {
            place = XmlPlace::kInstruction, take = 2;
          } else if (b == '<') {
            place = XmlPlace::kTag;
          }
          break;
        case XmlPlace::kTag:
          if (b == '"' || b == '\'') {
            place = XmlPlace::kValue, quote = b;
          } else if (b == '>') {
            place = XmlPlace::kText;
          }
          break;
        case XmlPlace::kValue:
          // Only the quote that opened the value closes it, so a '>' or the other quote inside
          // does not end the tag.
          if (b == quote) place = XmlPlace::kTag;
          break;
        case XmlPlace::kComment:
          if (rest.starts_with("-->")) place = XmlPlace::kText, take = 3;
          break;
        case XmlPlace::kInstruction:
          if (rest.starts_with("?>")) place = XmlPlace::kText, take = 2;
          break;
        case XmlPlace::kCData:
          if (rest.starts_with("]]>")) place = XmlPlace::kText, take = 3;
          break;
      }
      narrow.append(rest.substr(0, take));
      i += take;
      continue;
    }
    const std::optional<Utf8Char> ch = DecodeUtf8(utf8, i);
    // A malformed byte is skipped alone, so decoding resumes at the very next byte.
    const std::size_t size = ch ? ch->size : 1;
    if (ch) {
      if (std::optional<std::string> byte = platform::win::Utf8ToAnsiExact(rest.substr(0, size))) {
        narrow += *byte;
        beyond_ascii = true;
        i += size;
        continue;
      }
    }
    // A decimal reference: U+4E2D becomes `&#20013;`. A malformed byte has no code point to name
    // and becomes a question mark.
    const std::string reference = ch ? "&#" + std::to_string(ch->c) + ";" : "?";
    switch (place) {
      case XmlPlace::kText:
      case XmlPlace::kValue:
        narrow += reference;
        break;
      case XmlPlace::kCData:
        // References are not expanded inside CDATA, so the section is closed, the reference
        // written as plain text, and a new section opened.
        narrow += ch ? "]]>" + reference + "<![CDATA[" : reference;
        break;
      default:
        narrow += '_';  // a name character: the markup stays well-formed
        break;
    }
    i += size;
  }
  // Without a code page byte the result is pure ASCII, and the declaration it came with can stay.
  out = beyond_ascii ? DeclareCodePage(narrow) : std::move(narrow);
}

}  // namespace posfc::core
