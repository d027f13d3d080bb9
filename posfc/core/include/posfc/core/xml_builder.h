// XMLBuilder writes a kjposXML request document as text: the two processing instructions, one
// tag per line with CRLF line ends, no indentation, empty elements in the short form, and a
// pending start tag that collects attributes until the next write. Values pass through EscapeXML,
// so the document holds 7-bit characters only.
//
// A value holding a control character that XML 1.0 cannot carry is refused: the write returns
// KJPOS_E_INVALID_VALUE, writes nothing, and the builder stays failed, so GetXML can never hand
// out a document with a value silently missing. Single-threaded, like the object tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "posfc/core/result.h"

namespace posfc::core {

// The escaped copy of narrow text (UTF-8): the five markup characters as entity references;
// CR, LF and TAB as numeric character references (CR would be read back as LF, and LF and TAB as
// blanks inside an attribute); every character beyond ASCII as its numeric reference (233 ->
// &#233;, U+1F600 -> &#128512;); nullopt when the text holds any other byte below 32, which XML
// 1.0 has no way to carry, or is not well-formed UTF-8.
std::optional<std::string> EscapeXML(std::string_view text);

class XMLBuilderInterface {
 public:
  virtual ~XMLBuilderInterface() = default;
  [[nodiscard]] virtual HRESULT WriteElement(std::string_view name, std::string_view value) = 0;
  [[nodiscard]] virtual HRESULT WriteAttribute(std::string_view name, std::string_view value) = 0;
  virtual void StartElement(std::string_view name) = 0;
  virtual void EndEmptyElement() = 0;
  virtual void EndElement(std::string_view name) = 0;
  // The document so far (the pending start tag flushed), or the failure of an earlier write.
  [[nodiscard]] virtual HRESULT GetXML(std::string& text) = 0;
};

class XMLBuilder final : public XMLBuilderInterface {
 public:
  XMLBuilder(std::int16_t major, std::int16_t minor);

  HRESULT WriteElement(std::string_view name, std::string_view value) override;
  HRESULT WriteAttribute(std::string_view name, std::string_view value) override;
  void StartElement(std::string_view name) override;
  void EndEmptyElement() override;
  void EndElement(std::string_view name) override;
  HRESULT GetXML(std::string& text) override;

 private:
  void Flush();
  // Writes the pending start tag closed by `close` and clears the pending name.
  void WritePending(std::string_view close);
  HRESULT Refuse();

  std::string pending_name_;
  std::string pending_attributes_;
  std::string output_;
  bool failed_ = false;
};

}  // namespace posfc::core
