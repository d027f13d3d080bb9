#include "posfc/core/sax_parse.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/XMLDocumentHandler.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/DTDHandler.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <sys/mman.h>

#include "platform/xml_guard/guarded_parser.h"
#include "posfc/core/tags.h"
#include "posfc/core/text.h"
#include "posfc/core/tree_arena.h"

namespace posfc::core {

namespace xc = XERCES_CPP_NAMESPACE;
using platform::xml_guard::NarrowAscii;

namespace {

std::string UnexpectedTagMessage(std::string_view prefix, std::int32_t tag,
                                 std::optional<std::string_view> value) {
  std::string message(prefix);
  message += "unexpected tag = ";
  message += std::to_string(tag);
  message += " with value ";
  message += value ? *value : std::string_view("Unknown value");
  message += '.';
  return message;
}

}  // namespace

void ThrowUnexpectedTag(std::string_view prefix, std::int32_t tag,
                        std::optional<std::string_view> value) {
  throw SAXParseHandlerException(UnexpectedTagMessage(prefix, tag, value));
}

void ThrowValueTag(std::string_view prefix, std::int32_t tag) {
  throw SAXValueTagException(UnexpectedTagMessage(prefix, tag, std::nullopt));
}

namespace {

// Parser text (UTF-16) to the library's narrow text (UTF-8), appended to `out`. ASCII is copied
// eight units at a time; the rest is encoded a character at a time.
void AppendNarrow(const XMLCh* text, std::size_t length, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + length);
  std::size_t i = NarrowAscii(text, length, out.data() + start);
  out.resize(start + i);
  if (i == length) return;
  char16_t high = 0;
  AppendUtf16(std::u16string_view(text + i, length - i), out, high);
  if (high != 0) AppendUtf8(out, 0xFFFD);
}

std::size_t Length(const XMLCh* text) { return xc::XMLString::stringLen(text); }

// A name of at most `limit` characters; otherwise the document is refused.
void CheckNameLength(const XMLCh* name, std::size_t limit, const char* what) {
  if (Length(name) > limit) {
    throw SAXParseHandlerException(std::string(what) + " longer than " + std::to_string(limit) +
                                   " characters");
  }
}

std::string NarrowMessage(const XMLCh* message) {
  std::string text;
  if (message != nullptr) AppendNarrow(message, Length(message), text);
  return text;
}

// A DOCTYPE the text check could not see (a UTF-16 document) stops the scan here, at the end of
// the prolog, before any declaration in it is used.
class RefusingSAXParser : public xc::SAXParser {
 public:
  void doctypeDecl(const xc::DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool,
                   const bool) override {
    throw SAXParseHandlerException("documents with a DOCTYPE are not accepted");
  }
};

// The parser's events, taken through its element-level document handler interface: it hands
// over each element's declaration object and the attribute records themselves, where the SAX
// document handler would get the name text and a list wrapped around the same records. An
// empty-element tag comes as one start event marked empty; the adapter closes it at once, as
// the SAX interface would.
class XercesSAXParseAdapter : public xc::XMLDocumentHandler,
                              public xc::ErrorHandler,
                              public xc::EntityResolver,
                              public xc::DTDHandler {
 public:
  XercesSAXParseAdapter(SAXParseMediator& mediator, const SaxLimits& limits)
      : mediator_(mediator), limits_(limits) {}

  void startElement(const xc::XMLElementDecl& element, const unsigned int /*uri_id*/,
                    const XMLCh* const /*prefix*/, const xc::RefVectorOf<xc::XMLAttr>& attributes,
                    const XMLSize_t count, const bool is_empty, const bool /*is_root*/) override {
    if (depth_ >= limits_.max_depth) {
      throw SAXParseHandlerException("elements nested deeper than " +
                                     std::to_string(limits_.max_depth) + " levels");
    }
    ++depth_;
    const std::int32_t tag = ElementTag(element);
    attributes_.resize(count);
    std::size_t kept = 0;
    for (XMLSize_t i = 0; i < count; ++i) {
      const xc::XMLAttr& attribute = *attributes.elementAt(i);
      const std::int32_t attribute_tag =
          TagOf(attribute.getQName(), limits_.max_attribute_name, "attribute name");
      const XMLCh* value = attribute.getValue();
      const std::size_t length = Length(value);
      // A value longer than the tree's attribute texts is dropped, the attribute with it; the
      // rest of the document is read (the document's own size bound still holds).
      if (length > limits_.max_attribute_value) continue;
      auto& [kept_tag, v] = attributes_[kept++];
      kept_tag = attribute_tag;
      v.clear();
      AppendNarrow(value, length, v);
    }
    attributes_.resize(kept);
    mediator_.StartElement(tag, attributes_);
    if (is_empty) Close();
  }

  void endElement(const xc::XMLElementDecl& /*element*/, const unsigned int /*uri_id*/,
                  const bool /*is_root*/, const XMLCh* const /*prefix*/) override {
    Close();
  }

  // Text outside the root element (white space around it) is no element's.
  void docCharacters(const XMLCh* const chars, const XMLSize_t length,
                     const bool /*cdata*/) override {
    if (depth_ > 0) mediator_.Characters(std::u16string_view(chars, length));
  }
  void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length,
                           const bool /*cdata*/) override {
    if (depth_ > 0) mediator_.IgnorableWhitespace(std::u16string_view(chars, length));
  }

  void docComment(const XMLCh* const) override {}
  void docPI(const XMLCh* const, const XMLCh* const) override {}
  void startDocument() override {}
  void endDocument() override {}
  void resetDocument() override {}
  void startEntityReference(const xc::XMLEntityDecl&) override {}
  void endEntityReference(const xc::XMLEntityDecl&) override {}
  void XMLDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const,
               const XMLCh* const) override {}

  void warning(const xc::SAXParseException& e) override { throw e; }
  void error(const xc::SAXParseException& e) override { throw e; }
  void fatalError(const xc::SAXParseException& e) override { throw e; }
  void resetErrors() override {}

  // No entity is ever read from outside the document.
  xc::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const) override {
    return nullptr;
  }
  void notationDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {}
  void unparsedEntityDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const,
                          const XMLCh* const) override {}
  void resetDocType() override {}

 private:
  void Close() {
    --depth_;
    mediator_.EndElement();
  }

  // The tag id of a name within `limit` characters (-1 for a name the table lacks); a longer
  // name refuses the document.
  std::int32_t TagOf(const XMLCh* name, std::size_t limit, const char* what) {
    const std::size_t length = Length(name);
    if (length <= limit) {
      const std::int32_t tag = TagNameTable::Lookup(std::u16string_view(name, length));
      if (tag >= 0) return tag;
    }
    CheckNameLength(name, limit, what);
    return -1;
  }

  // The parser makes one declaration object per distinct element name, numbered in the order
  // of first use, and keeps every one of them until the parse ends; a reply of many thousand
  // records uses a few dozen. So the tag of an element is looked up once per declaration and
  // then found by the declaration's number, the object itself confirming the entry: the same
  // object always carries the same name, and this table lives no longer than the parse.
  std::int32_t ElementTag(const xc::XMLElementDecl& element) {
    const XMLSize_t id = element.getId();
    if (id < by_id_.size() && by_id_[id].element == &element) return by_id_[id].tag;
    const std::int32_t tag = TagOf(element.getFullName(), limits_.max_name, "element name");
    if (id < kCachedElements) {
      if (id >= by_id_.size()) by_id_.resize(id + 1);
      by_id_[id] = {&element, tag};
    }
    return tag;
  }

  struct CachedTag {
    const xc::XMLElementDecl* element = nullptr;
    std::int32_t tag = -1;
  };
  // A document with more distinct names than this looks the rest up each time.
  static constexpr XMLSize_t kCachedElements = 1024;

  SAXParseMediator& mediator_;
  const SaxLimits& limits_;
  int depth_ = 0;
  SaxAttributes attributes_;
  std::vector<CachedTag> by_id_;
};

// A markup declaration can only stand in the prolog, inside a DOCTYPE before the root element:
// the check reads the prolog (the XML declaration, processing instructions, comments) and stops
// at the first start tag, instead of scanning a large reply to its end. A text the check cannot
// read (a UTF-16 document) ends it at once; the parser's DOCTYPE callback covers that case.
bool HasDeclarationText(std::string_view text) {
  constexpr auto npos = std::string_view::npos;
  for (std::size_t at = text.find('<'); at != npos; at = text.find('<', at)) {
    const std::string_view rest = text.substr(at + 1);
    if (rest.starts_with('?')) {
      at = text.find("?>", at + 2);
      if (at == npos) return false;
      at += 2;
    } else if (rest.starts_with("!--")) {
      at = text.find("-->", at + 4);
      if (at == npos) return false;
      at += 3;
    } else if (rest.starts_with('!')) {
      if (rest.substr(1).starts_with("DOCTYPE") || rest.substr(1).starts_with("ENTITY")) {
        return true;
      }
      at += 2;  // no declaration the parser would take; it refuses the document itself
    } else {
      return false;  // the root element
    }
  }
  return false;
}

// Whether some element might have more than `max` attributes, in two scans as fast as memchr:
// each attribute has an "=", and all of an element's attributes lie before the next "<" (which an
// attribute value may not hold), so no run of text between two "<" with at most `max` "=" holds
// an element with more. Only a text that fails this needs the exact count; a reply's envelopes
// carry a few attributes each, its records none.
bool MayHaveManyAttributes(std::string_view text, std::size_t max) {
  if (text.empty()) return false;  // its data may be null, which memchr may not be given
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* after_last = begin;  // just past the last "=" counted
  std::size_t run = 0;
  for (;;) {
    const auto* eq = static_cast<const char*>(
        std::memchr(after_last, '=', static_cast<std::size_t>(end - after_last)));
    if (eq == nullptr) return false;
    if (std::memchr(after_last, '<', static_cast<std::size_t>(eq - after_last)) != nullptr) run = 0;
    if (++run > max) return true;
    after_last = eq + 1;
  }
}

// Only line breaks and indentation. Real values fail at their first byte.
bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') return false;
  }
  return true;
}

}  // namespace

// ---- mediator ----

void SAXParseMediator::DispatchSaved() {
  for (const auto& [tag, value] : saved_) current_->HandleAttribute(tag, value);
  saved_.clear();
}

void SAXParseMediator::StartElement(std::int32_t tag, SaxAttributes& attributes) {
  if (skip_depth_ > 0) {
    ++skip_depth_;
    return;
  }
  bool skipping = false;
  if (pending_) {
    // The pending element has children, so it is an aggregate. A value's element with children
    // (mixed markup in a text field) is no value the record can hold: it is skipped like any
    // element nobody takes, the field stays absent and the rest of the reply is read.
    SAXParseable* child = nullptr;
    try {
      child = current_->HandleAggregate(pending_tag_);
    } catch (const SAXValueTagException&) {
    }
    if (child != nullptr) {
      stack_.emplace_back(current_, pending_tag_);
      current_ = child;
    } else {
      // Nobody takes it: skip it and everything inside, this new element included.
      skip_depth_ = 2;
      saved_.clear();
      skipping = true;
    }
  }
  pending_ = true;
  has_text_ = false;
  pending_tag_ = tag;
  // The saved attributes belong to the element that has just become the current aggregate.
  DispatchSavedAttributes();
  if (!skipping) {
    for (auto& a : attributes) saved_.push_back(std::move(a));
  }
}

SAXParseMediator::TextBuffer::~TextBuffer() {
  if (mapping_ != nullptr) (void)munmap(mapping_, mapped_);
}

void SAXParseMediator::TextBuffer::Grow(std::size_t size) {
  const std::size_t capacity = std::max<std::size_t>({64, capacity_ * 2, size});
  if (capacity < kMapFrom) {
    // Not value-initialised: only what is written is ever read.
    auto heap = std::make_unique_for_overwrite<char[]>(capacity);
    std::copy_n(text_, size_, heap.get());
    heap_ = std::move(heap);
    text_ = heap_.get();
    capacity_ = capacity;
    return;
  }
  // Room before the text for the record the tree writes when it takes the mapping over, and
  // one byte after it for a NUL. Pages are taken only as they are written, and a mapping grows
  // in place or moves without a copy.
  const std::size_t mapped = kOfferedTextFront + capacity + 1;
  void* grown = mapping_ == nullptr
                    ? mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                    : mremap(mapping_, mapped_, mapped, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) throw std::bad_alloc();
  auto* mapping = static_cast<std::byte*>(grown);
  char* text = reinterpret_cast<char*>(mapping + kOfferedTextFront);
  if (mapping_ == nullptr) {
    std::copy_n(text_, size_, text);
    heap_.reset();
  }
  mapping_ = mapping;
  mapped_ = mapped;
  text_ = text;
  capacity_ = capacity;
}

SAXParseMediator::TextBuffer::Offer::Offer(TextBuffer& buffer) : buffer_(buffer) {
  if (buffer_.mapping_ != nullptr) {
    OfferText(buffer_.text_, buffer_.size_, buffer_.mapping_, buffer_.mapped_);
  }
}

SAXParseMediator::TextBuffer::Offer::~Offer() {
  if (buffer_.mapping_ == nullptr) return;
  if (EndTextOffer()) {
    // The tree holds the mapping now; the next text starts small again.
    buffer_.mapping_ = nullptr;
    buffer_.mapped_ = 0;
    buffer_.text_ = nullptr;
    buffer_.size_ = 0;
    buffer_.capacity_ = 0;
  }
}

void SAXParseMediator::TextBuffer::Append(std::u16string_view text) {
  Reserve(size_ + text.size());
  std::size_t ascii = 0;
  if (high_ == 0) {
    ascii = NarrowAscii(text.data(), text.size(), text_ + size_);
    size_ += ascii;
    if (ascii == text.size()) return;
  }
  // The rest is encoded a character at a time, in place; the parser may end a piece of text
  // between the two halves of a character beyond U+FFFF, which the next piece completes.
  const std::u16string_view rest = text.substr(ascii);
  Reserve(size_ + 3 * rest.size() + 4);
  size_ += EncodeUtf16(rest, text_ + size_, high_);
}

void SAXParseMediator::Characters(std::u16string_view text) {
  if (!has_text_) text_.clear();
  if (skip_depth_ > 0) return;
  // Text after a closed element (the line breaks between the records of a reply) is never
  // read: the next start tag begins a new text, and an aggregate's end tag ignores it.
  if (pending_) text_.Append(text);
  has_text_ = true;
}

void SAXParseMediator::EndElement() {
  if (skip_depth_ > 0) {
    if (--skip_depth_ == 0) ClearPending();
    return;
  }
  if (!pending_) {
    // A child has opened and closed since this element started: an aggregate closes.
    DispatchSavedAttributes();
    if (stack_.empty()) {
      ClearPending();
      return;
    }
    // Well-formed input closes the innermost open aggregate, whose tag the stack kept.
    const std::int32_t closed = stack_.back().second;
    current_ = stack_.back().first;
    stack_.pop_back();
    current_->EndAggregate(closed);
    ClearPending();
    return;
  }
  const std::int32_t tag = pending_tag_;
  // Only line breaks and indentation inside: an empty aggregate of pretty-printed input (an
  // empty response set, say) when the handler takes the tag as one, otherwise a value.
  const bool blank = has_text_ && IsBlank(text_.view());
  SAXParseable* child = nullptr;
  bool is_value = false;
  if (blank || !has_text_) {
    try {
      child = current_->HandleAggregate(tag);
    } catch (const SAXValueTagException&) {
      is_value = true;
    }
  }
  if (has_text_ && child == nullptr) {
    {
      TextBuffer::Offer offer(text_);
      current_->HandleElement(tag, text_.view());
    }
    text_.clear();
  } else {
    // No text: an empty aggregate, or an empty value (which only a handler can tell). In a
    // reply an empty value element leaves its field absent, however the input is laid out: a
    // <Phone/> is no phone number, and a number field must not read as a malformed number. In
    // a request it is an empty value, the way a Mod request clears a field.
    if (is_value) {
      text_.clear();
      if (keep_empty_values_) current_->HandleElement(tag, text_.view());
    } else if (child != nullptr) {
      SAXParseable* parent = current_;
      current_ = child;
      DispatchSavedAttributes();
      current_ = parent;
      current_->EndAggregate(tag);
    }
  }
  ClearPending();
}

// ---- manager ----

namespace {

// The parser library counts its initialisations and tears its tables down when the count falls
// to zero; one reference held for the life of the process keeps every later parse from
// building them anew (the per-parse set-up would otherwise cost more than a small reply).
struct ProcessWideXerces {
  ProcessWideXerces() {
    try {
      xc::XMLPlatformUtils::Initialize();
      ok = true;
    } catch (...) {
    }
  }
  ~ProcessWideXerces() {
    if (ok) xc::XMLPlatformUtils::Terminate();
  }
  bool ok = false;
};

// Making a parser and destroying it cost about as much as reading a small reply (60,000
// instructions against 210,000 for the parse of a 2 KB reply), so each thread keeps one idle
// parser. A parse takes it (or makes one when the thread has none idle: the first parse, or a
// parse started from inside another's handler), sets its handlers and limits afresh, and gives
// it back only when the parse ended normally; after any failure it is destroyed, so that no
// state of a broken parse reaches the next one.
// Without validation the parser runs the well-formedness scanner: the general scanner keeps, for
// the content-model check of every open element, a pointer to each of its children, so a reply's
// envelope holding 100,000 records kept a list of 100,000 pointers (grown by a quarter at a time:
// 2 MB of heap at the peak) for a check that never runs. The well-formedness scanner reads no
// declarations (a DOCTYPE is still refused, SAXLimits) and so expands no entities but the five
// predefined ones, which it counts against the security manager's limit as the general scanner
// does not: it runs without one.
struct ReusableParser {
  ReusableParser() { UseScanner(false); }
  void UseScanner(bool validating) {
    parser.useScanner(validating ? xc::XMLUni::fgIGXMLScanner : xc::XMLUni::fgWFXMLScanner);
    validating_scanner = validating;
  }
  RefusingSAXParser parser;
  xc::SecurityManager security;
  bool validating_scanner = false;
};

thread_local std::unique_ptr<ReusableParser> idle_parser;

std::unique_ptr<ReusableParser> TakeParser() {
  if (idle_parser) return std::move(idle_parser);
  return std::make_unique<ReusableParser>();
}

// The handlers installed for one parse, taken off the parser when it ends, however it ends.
class InstalledHandlers {
 public:
  InstalledHandlers(xc::SAXParser& parser, XercesSAXParseAdapter& adapter)
      : parser_(parser), adapter_(adapter) {
    parser_.installAdvDocHandler(&adapter_);
    parser_.setErrorHandler(&adapter_);
    parser_.setEntityResolver(&adapter_);
    // The parser reports declarations (and so its DOCTYPE) only while a DTD handler is set.
    parser_.setDTDHandler(&adapter_);
  }
  ~InstalledHandlers() {
    (void)parser_.removeAdvDocHandler(&adapter_);
    parser_.setErrorHandler(nullptr);
    parser_.setEntityResolver(nullptr);
    parser_.setDTDHandler(nullptr);
  }
  InstalledHandlers(const InstalledHandlers&) = delete;
  InstalledHandlers& operator=(const InstalledHandlers&) = delete;

 private:
  xc::SAXParser& parser_;
  XercesSAXParseAdapter& adapter_;
};

}  // namespace

XercesSAXParseManager::XercesSAXParseManager(SaxLimits limits) : limits_(limits) {
  static const ProcessWideXerces process_wide;
  try {
    xc::XMLPlatformUtils::Initialize();
    initialised_ = true;
  } catch (...) {
    // Reported by the parse that cannot run.
  }
}

XercesSAXParseManager::~XercesSAXParseManager() {
  if (initialised_) xc::XMLPlatformUtils::Terminate();
}

bool XercesSAXParseManager::GetErrorText(std::string& text) const {
  if (error_text_.empty()) return false;
  text = error_text_;
  return true;
}

bool XercesSAXParseManager::ParseText(SAXParseable& root, std::string_view text,
                                      std::string_view system_id) {
  error_text_.clear();
  if (!initialised_) {
    error_text_ = "Error parsing.";
    return false;
  }
  if (text.size() > limits_.max_document_bytes) {
    error_text_ = "Error parsing. Message: document larger than " +
                  std::to_string(limits_.max_document_bytes) + " bytes";
    return false;
  }
  if (HasDeclarationText(text)) {
    error_text_ = "Error parsing. Message: documents with a DOCTYPE are not accepted";
    return false;
  }
  if (system_id.size() > 1023) {
    error_text_ = "Error parsing.";
    return false;
  }
  // Only the attributes per element are counted here; the document's size bounds its nodes.
  const platform::xml_guard::ShapeLimits shape{SIZE_MAX, limits_.max_attributes};
  if (MayHaveManyAttributes(text, limits_.max_attributes) &&
      platform::xml_guard::CheckShape(text, shape) != platform::xml_guard::Refusal::kNone) {
    error_text_ = "Error parsing. Message: an element with more than " +
                  std::to_string(limits_.max_attributes) + " attributes";
    return false;
  }
  try {
    SAXParseMediator mediator(root, keep_empty_values_);
    XercesSAXParseAdapter adapter(mediator, limits_);
    std::unique_ptr<ReusableParser> reusable = TakeParser();
    xc::SAXParser& parser = reusable->parser;
    if (reusable->validating_scanner != validation_) reusable->UseScanner(validation_);
    if (validation_) {
      reusable->security.setEntityExpansionLimit(100);
      parser.setSecurityManager(&reusable->security);
    } else {
      parser.setSecurityManager(nullptr);
    }
    parser.setValidationScheme(validation_ ? xc::SAXParser::Val_Auto : xc::SAXParser::Val_Never);
    parser.setLoadExternalDTD(false);
    parser.setDisableDefaultEntityResolution(true);
    parser.setDoNamespaces(false);
    // Text reaches the handlers in pieces of at most this many characters, so that the
    // parser's own buffer for a large value stays small beside the value itself.
    parser.setInputBufferSize(kParserTextPiece);
    std::u16string sid(system_id.begin(), system_id.end());
    xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                                 reinterpret_cast<const XMLCh*>(sid.c_str()));
    source.setCopyBufToStream(false);  // the text outlives the parse
    // The text is already characters (the library's UTF-8), whatever encoding its declaration
    // names: a reply handed over as wide text and narrowed has left its declared bytes behind.
    source.setEncoding(reinterpret_cast<const XMLCh*>(u"UTF-8"));
    {
      InstalledHandlers handlers(parser, adapter);
      parser.parse(source);
    }
    if (!idle_parser) idle_parser = std::move(reusable);
    return true;
  } catch (const xc::SAXParseException& e) {
    error_text_ = NarrowMessage(e.getMessage()) + "SAXParseException: error at line " +
                  std::to_string(e.getLineNumber()) + ", column " +
                  std::to_string(e.getColumnNumber()) + " in XML data.";
  } catch (const SAXParseHandlerException& e) {
    error_text_ = "Error parsing. Message: " + e.message();
  } catch (const xc::OutOfMemoryException&) {
    error_text_ = "Error parsing. Message: Out of memory.";
  } catch (const std::bad_alloc&) {
    error_text_ = "Error parsing. Message: Out of memory.";
  } catch (const xc::XMLException& e) {
    error_text_ = "Error parsing.";
    std::string message = NarrowMessage(e.getMessage());
    if (!message.empty() && message.size() <= 1023) error_text_ += "Message: " + message;
  } catch (const xc::SAXException& e) {
    error_text_ = "Error parsing.";
    std::string message = NarrowMessage(e.getMessage());
    if (!message.empty() && message.size() <= 1023) error_text_ += "Message: " + message;
  } catch (...) {
    error_text_ = "Error parsing: Unexpected exception.";
  }
  return false;
}

}  // namespace posfc::core
