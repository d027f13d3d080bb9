#include "posfc/core/xml_builder.h"

#include <charconv>

#include "posfc/core/text.h"

namespace posfc::core {

namespace {

void AppendCharRef(std::string& out, unsigned value) {
  char digits[8];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out += "&#";
  out.append(digits, end);
  out += ';';
}

}  // namespace

std::optional<std::string> EscapeXML(std::string_view text) {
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
      case '\t': case '\n': case '\r': AppendCharRef(out, byte); continue;
      default: break;
    }
    if (byte >= 128) {
      // One reference per character, so the document stays 7-bit whatever it declares; text
      // that is not UTF-8, and the two non-characters XML cannot carry, are refused.
      auto decoded = DecodeUtf8(text, i);
      if (!decoded || decoded->c == 0xFFFE || decoded->c == 0xFFFF) return std::nullopt;
      AppendCharRef(out, static_cast<unsigned>(decoded->c));
      i += decoded->size - 1;
    } else if (byte < 32) {
      return std::nullopt;
    } else {
      out += c;
    }
  }
  return out;
}

XMLBuilder::XMLBuilder(std::int16_t major, std::int16_t minor) {
  output_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"";
  output_ += std::to_string(major) + "." + std::to_string(minor) + "\"?>\r\n";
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
  pending_attributes_.clear();
}

void XMLBuilder::StartElement(std::string_view name) {
  Flush();
  pending_name_ = name;
}

HRESULT XMLBuilder::WriteAttribute(std::string_view name, std::string_view value) {
  auto escaped = EscapeXML(value);
  if (!escaped) return Refuse();
  pending_attributes_ += ' ';
  pending_attributes_ += name;
  pending_attributes_ += " = \"";
  pending_attributes_ += *escaped;
  pending_attributes_ += '"';
  return platform::com::S_OK;
}

HRESULT XMLBuilder::WriteElement(std::string_view name, std::string_view value) {
  auto escaped = EscapeXML(value);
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
