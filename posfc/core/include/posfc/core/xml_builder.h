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
#include "posfc/core/text.h"

namespace posfc::core {

// The escaped copy of narrow text in the system code page: the five markup characters as entity
// references; CR, LF and TAB as numeric character references (CR would be read back as LF, and LF
// and TAB as blanks inside an attribute); every byte of 128 or above as the numeric reference of
// its character (0xE9 -> &#233;, 0x80 -> &#8364;); nullopt when the text holds any other byte
// below 32, which XML 1.0 has no way to carry.
std::optional<std::string> EscapeXML(std::string_view text);

// The same for the tree's UTF-8: every character beyond ASCII as its numeric reference (U+1F600
// -> &#128512;); nullopt also when the text is not well-formed UTF-8 or holds U+FFFE or U+FFFF.
std::optional<std::string> EscapeUtf8XML(std::string_view text);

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
  // Values written are read as `form` says: the system code page for a client of the C++ face,
  // UTF-8 for the object tree (the message set writes its requests so).
  XMLBuilder(std::int16_t major, std::int16_t minor, NarrowText form = NarrowText::kCodePage);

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
  std::optional<std::string> Escape(std::string_view value) const;

  std::string pending_name_;
  std::string pending_attributes_;
  std::string output_;
  bool failed_ = false;
  NarrowText form_;
};

}  // namespace posfc::core
