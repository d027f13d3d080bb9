/*
 * Writes XML into one string, holding back the latest start tag until it is known whether the
 * element has content. StartElement stores the name and WriteAttribute adds to it; the next
 * element written closes the tag with ">", while ending it at once gives "/>". Attributes must
 * therefore follow their StartElement directly. A value that cannot be escaped marks the whole
 * builder as failed, and GetXML then gives the error instead of the text.
 */
#include "posfc/core/xml_builder.h"

#include <charconv>

#include "platform/win/code_page.h"
#include "posfc/core/text.h"

namespace posfc::core {

namespace {

void AppendCharRef(std::string& out, unsigned value) {
  char digits[8];
  // The highest code point, U+10FFFF, is 1114111: seven digits, which fit the buffer, so `ec` is
  // not looked at.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out += "&#";
  out.append(digits, end);
  out += ';';
}

// The escaping both forms share: `wide` reads the character at a byte of 128 or above (and how
// many bytes it takes), or nothing to refuse the text.
template <typename Wide>
std::optional<std::string> Escape(std::string_view text, Wide wide) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "&quot;"; continue;
      case '&': out += "&amp;"; continue;
      case '\'': out += "&apos;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      // A parser turns a literal tab or line break in an attribute into a space; a reference keeps
      // the character. This case must come before the refusal of bytes below 32.
      case '\t': case '\n': case '\r': AppendCharRef(out, byte); continue;
      default: break;
    }
    if (byte >= 128) {
      // One reference per character, so the document stays 7-bit whatever it declares.
      std::optional<Utf8Char> decoded = wide(text, i);
      if (!decoded) return std::nullopt;
      AppendCharRef(out, static_cast<unsigned>(decoded->c));
      // The loop adds the last step itself: for the two bytes C3 B8, size is 2, so i moves by 1
      // here and by 1 in the loop.
      i += decoded->size - 1;
    } else if (byte < 32) {
      return std::nullopt;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> EscapeXML(std::string_view text) {
  return Escape(text, [](std::string_view t, std::size_t at) -> std::optional<Utf8Char> {
    return Utf8Char{platform::win::AnsiCharToUnicode(static_cast<std::uint8_t>(t[at])), 1};
  });
}

std::optional<std::string> EscapeUtf8XML(std::string_view text) {
  // Text that is not UTF-8, and the two non-characters XML cannot carry, are refused.
  return Escape(text, [](std::string_view t, std::size_t at) -> std::optional<Utf8Char> {
    auto decoded = DecodeUtf8(t, at);
    if (!decoded || decoded->c == 0xFFFE || decoded->c == 0xFFFF) return std::nullopt;
    return decoded;
  });
}

XMLBuilder::XMLBuilder(std::int16_t major, std::int16_t minor, NarrowText form) : form_(form) {
  output_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"";
  output_ += std::to_string(major) + "." + std::to_string(minor) + "\"?>\r\n";
}

std::optional<std::string> XMLBuilder::Escape(std::string_view value) const {
  return form_ == NarrowText::kUtf8 ? EscapeUtf8XML(value) : EscapeXML(value);
}

HRESULT XMLBuilder::Refuse() {
  failed_ = true;
  return KJPOS_E_INVALID_VALUE;
}

void XMLBuilder::WritePending(std::string_view close) {
  output_ += '<';
  output_ += pending_name_;
  output_ += pending_attributes_;
  output_ += close;
  pending_name_.clear();
}

void XMLBuilder::Flush() {
  if (!pending_name_.empty()) WritePending(">\r\n");
  // Attributes are dropped even when no start tag is pending, so they cannot end up on a later
  // element.
  pending_attributes_.clear();
}

void XMLBuilder::StartElement(std::string_view name) {
  Flush();
  pending_name_ = name;
}

HRESULT XMLBuilder::WriteAttribute(std::string_view name, std::string_view value) {
  auto escaped = Escape(value);
  // Escaping comes first, so a refused value leaves the output and the pending tag as they were.
  if (!escaped) return Refuse();
  pending_attributes_ += ' ';
  pending_attributes_ += name;
  pending_attributes_ += " = \"";
  pending_attributes_ += *escaped;
  pending_attributes_ += '"';
  return platform::com::S_OK;
}

HRESULT XMLBuilder::WriteElement(std::string_view name, std::string_view value) {
  auto escaped = Escape(value);
  if (!escaped) return Refuse();
  Flush();
  output_ += '<';
  output_ += name;
  if (escaped->empty()) {
    output_ += "/>\r\n";
    return platform::com::S_OK;
  }
  output_ += '>';
  output_ += *escaped;
  output_ += "</";
  output_ += name;
  output_ += ">\r\n";
  return platform::com::S_OK;
}

void XMLBuilder::EndEmptyElement() {
  if (pending_name_.empty()) return;
  WritePending("/>\r\n");
  pending_attributes_.clear();
}

void XMLBuilder::EndElement(std::string_view name) {
  // A tag still pending means nothing was written inside it; it closes as "/>" under its stored
  // name, and `name` is not used.
  if (!pending_name_.empty()) {
    EndEmptyElement();
    return;
  }
  Flush();
  output_ += "</";
  output_ += name;
  output_ += ">\r\n";
}

HRESULT XMLBuilder::GetXML(std::string& text) {
  if (failed_) return KJPOS_E_INVALID_VALUE;
  Flush();
  text = output_;
  return platform::com::S_OK;
}

}  // namespace posfc::core
