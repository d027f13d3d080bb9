// Reading kjposXML text back into the object tree. Xerces-C's SAX parser reports tags and text;
// an adapter turns them into narrow (UTF-8) strings and hands them to the mediator, which
// only knows the nesting: it decides for each element whether it is an aggregate (an object of
// the tree) or a leaf value, and calls the SAXParseable handlers of the objects, which decide what
// each tag means. An element that no object takes is skipped with its whole subtree.
//
// Outside text is hostile: a document with a DOCTYPE or entity declaration is refused before any
// of it is used, and so are documents larger than SaxLimits::max_document_bytes, elements nested
// deeper than SaxLimits::max_depth, elements with more than SaxLimits::max_attributes attributes
// (counted in one pass over the text before the parser sees it: the parser checks an element's
// attributes against each other, in time growing with the square of their number) and names
// longer than their limits (the limits are the
// widths the object tree's texts were made for); an attribute whose value is longer than
// SaxLimits::max_attribute_value is dropped, and the rest is read. Running out of memory ends the
// parse with an error text like any other failure. Attribute values are taken as the parser
// decoded them, once: a second unescaping would turn a literal "&amp;" in a value into "&".
//
// One manager, mediator and parser per parse; single-threaded, like the object tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "posfc/core/node.h"

namespace posfc::core {

// What a handler throws for a tag or value it cannot take; ends the parse with its message.
class SAXParseHandlerException : public std::exception {
 public:
  explicit SAXParseHandlerException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// What an object's HandleAggregate throws for the tag of one of its values: the mediator reads
// an element without text that meets it as an empty value element (and drops it, the field
// staying absent), and skips a value element with children with all it holds (the field stays
// absent, the record is kept). Every other handler exception fails the parse.
class SAXValueTagException : public SAXParseHandlerException {
 public:
  using SAXParseHandlerException::SAXParseHandlerException;
};

// "<prefix>unexpected tag = <tag> with value <value>." ("Unknown value" when there is none): the
// message every handler uses for a tag it does not take.
[[noreturn]] void ThrowUnexpectedTag(std::string_view prefix, std::int32_t tag,
                                     std::optional<std::string_view> value);
// The same message, thrown as SAXValueTagException.
[[noreturn]] void ThrowValueTag(std::string_view prefix, std::int32_t tag);

// The largest piece of text the parser hands over at once (its input buffer size, in
// characters); the reading benchmark's bare pass sets the same.
inline constexpr std::size_t kParserTextPiece = 64 * 1024;

struct SaxLimits {
  // The largest response the library reads; a reply of many thousand records stays well below.
  std::size_t max_document_bytes = 64u << 20;
  int max_depth = 256;                  // real documents nest a dozen levels
  std::size_t max_name = 511;           // element names
  std::size_t max_attribute_name = 64;
  std::size_t max_attribute_value = 399;
  // Of one element. A response envelope carries seven, a query request four.
  std::size_t max_attributes = 64;
};

// The attributes of one start tag: tag id of the name (-1 when unknown) and the value.
using SaxAttributes = std::vector<std::pair<std::int32_t, std::string>>;

// Turns the parser's events into handler calls on the object tree (see the header comment).
// Elements arrive as tag ids (-1 for names the tag table lacks); the parser has checked that
// every end tag closes the element opened last, so an end tag needs no name.
class SAXParseMediator {
 public:
  // `keep_empty_values`: an empty value element reaches its object as an empty text (a request
  // that clears a field); otherwise it is dropped and the field stays absent (a reply).
  explicit SAXParseMediator(SAXParseable& root, bool keep_empty_values = false)
      : keep_empty_values_(keep_empty_values), current_(&root) {}

  void StartElement(std::int32_t tag, SaxAttributes& attributes);
  // Text as the parser reports it; narrowed only where an object will receive it.
  void Characters(std::u16string_view text);
  void IgnorableWhitespace(std::u16string_view /*text*/) {}
  void EndElement();

 private:
  void DispatchSavedAttributes() {
    if (!saved_.empty()) DispatchSaved();
  }
  void DispatchSaved();
  void ClearPending() {
    pending_ = false;
    has_text_ = false;
  }

  // The pending element's text, narrowed as it arrives. Most text of a reply is short and
  // ASCII: it is copied a unit at a time into room that is kept from element to element. A
  // text of kMapFrom bytes or more grows in a mapping of its own, in place (no copy on growth),
  // and is offered to the tree when its element ends (OfferText in tree_arena.h), so that a
  // large value is held once, not twice.
  class TextBuffer {
   public:
    TextBuffer() = default;
    ~TextBuffer();
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;
    void clear() {
      size_ = 0;
      high_ = 0;
    }
    void Append(std::u16string_view text);
    std::string_view view() const { return {text_, size_}; }
    // Offers a mapped text to the tree until the returned guard ends the offer; the buffer
    // forgets a mapping the tree took.
    class Offer {
     public:
      explicit Offer(TextBuffer& buffer);
      ~Offer();
      Offer(const Offer&) = delete;
      Offer& operator=(const Offer&) = delete;

     private:
      TextBuffer& buffer_;
    };

    static constexpr std::size_t kMapFrom = std::size_t{1} << 20;

   private:
    void Reserve(std::size_t size) {
      if (size > capacity_) Grow(size);
    }
    void Grow(std::size_t size);
    std::unique_ptr<char[]> heap_;  // texts below kMapFrom
    std::byte* mapping_ = nullptr;  // larger ones, the text kOfferedTextFront bytes in
    std::size_t mapped_ = 0;
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    char16_t high_ = 0;  // the first half of a character whose second half is still to come
  };

  bool keep_empty_values_;
  int skip_depth_ = 0;
  bool has_text_ = false;
  bool pending_ = false;
  TextBuffer text_;
  std::int32_t pending_tag_ = -1;
  SaxAttributes saved_;
  SAXParseable* current_;
  // The parseables above the current one with the tag of the element each opened.
  std::vector<std::pair<SAXParseable*, std::int32_t>> stack_;
};

class XercesSAXParseManager {
 public:
  explicit XercesSAXParseManager(SaxLimits limits = {});
  ~XercesSAXParseManager();
  XercesSAXParseManager(const XercesSAXParseManager&) = delete;
  XercesSAXParseManager& operator=(const XercesSAXParseManager&) = delete;

  // No DTD is ever read, so validation has nothing to validate against; the flag is kept for
  // callers that set it.
  void SetValidation(bool flag) { validation_ = flag; }
  // Empty value elements as empty texts (requests) instead of absent fields (replies, the
  // default); see SAXParseMediator.
  void SetKeepEmptyValues(bool keep) { keep_empty_values_ = keep; }
  // Parses `text` (the library's narrow text, UTF-8, whatever its declaration says) into `root`;
  // false with the error text on any failure.
  bool ParseText(SAXParseable& root, std::string_view text, std::string_view system_id);
  // False when there is no error text.
  bool GetErrorText(std::string& text) const;

 private:
  SaxLimits limits_;
  bool validation_ = false;
  bool keep_empty_values_ = false;
  bool initialised_ = false;
  std::string error_text_;
};

}  // namespace posfc::core
