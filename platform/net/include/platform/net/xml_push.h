// An XML reader fed in pieces, for documents too long to hold: a reply read as it arrives.
//
// It checks what a streaming reader can check as it goes (tags close in order, references are
// known, one root element in a document, no document type declaration, no markup over its bound)
// and hands out start tags, end tags and text as it meets them. Text comes in pieces, its
// references already undone; a text node may come in several calls. Nothing the document says
// grows what is held: one markup construct (a tag, a comment, a processing instruction) of at
// most kMaxMarkupBytes, a run of text being gathered for the visitor, and the names of the open
// elements, at most kMaxDepth of them of at most kMaxNameBytes each.
//
//   XmlPushReader reader(visitor);
//   for (each piece) reader.Push(piece);   // throws XmlPushError on the first fault
//   reader.Finish();                        // throws when the document is not complete
//
// Not thread-safe; one reader reads one document.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::net {

class XmlPushError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class XmlPushVisitor {
 public:
  virtual ~XmlPushVisitor() = default;
  // `depth` is 1 for a top-level element. The base name is the name without its prefix.
  virtual void StartElement(std::string_view qualified_name, std::string_view base_name,
                            int depth) = 0;
  virtual void EndElement(std::string_view qualified_name, int depth) = 0;
  // A piece of text or CDATA inside the element at `depth` (0: between top-level elements).
  virtual void Text(std::string_view text, bool cdata, int depth) = 0;
};

class XmlPushReader {
 public:
  static constexpr std::size_t kMaxMarkupBytes = 64 * 1024;
  static constexpr std::size_t kMaxDepth = 256;
  static constexpr std::size_t kMaxNameBytes = 1024;

  // `fragment`: a run of elements with text between them (no single root required, text at
  // depth 0 allowed and handed to the visitor); otherwise a document with one root element and
  // nothing but blanks, comments and processing instructions around it.
  explicit XmlPushReader(XmlPushVisitor& visitor, bool fragment = false)
      : visitor_(visitor), fragment_(fragment) {}

  void Push(std::string_view piece);
  // The input has ended: throws unless every element is closed (and, for a document, the root
  // element was there).
  void Finish();

  // The most bytes held at once (markup being read, the names of open elements).
  std::size_t peak_held() const { return peak_held_; }
  int depth() const { return static_cast<int>(open_.size()); }

 private:
  enum class State { kText, kReference, kMarkup, kCData };
  enum class Markup { kUnknown, kTag, kEndTag, kComment, kInstruction };

  [[noreturn]] void Fail(const std::string& why) const;
  static constexpr std::size_t kTextRun = 16 * 1024;
  void PushText(std::string_view piece);
  void Deliver(std::string_view text, bool cdata);
  void FlushText();
  void EndReference();
  // Takes one byte of markup; true when the construct is complete.
  bool MarkupByte(char c);
  void EndMarkup();
  void StartTag(std::string_view tag);
  void EndTag(std::string_view tag);
  void Hold();

  XmlPushVisitor& visitor_;
  bool fragment_;
  State state_ = State::kText;
  std::string markup_;     // from "<" to the end of the construct
  Markup kind_ = Markup::kUnknown;
  char quote_ = 0;              // inside a quoted attribute value of a tag
  std::size_t brackets_ = 0;    // "]" seen at the end of CDATA so far
  std::string reference_;  // from "&" to ";"
  std::string text_;       // text gathered for the visitor
  bool text_cdata_ = false;
  std::vector<std::string> open_;
  std::size_t open_bytes_ = 0;
  bool root_seen_ = false;
  bool root_closed_ = false;
  std::size_t peak_held_ = 0;
  unsigned long long offset_ = 0;  // bytes taken, for error texts
};

}  // namespace platform::net
