#include "posfc/core/sax_parse.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

#include "platform/win/code_page.h"
#include "posfc/core/tags.h"

namespace posfc::core {

namespace xc = XERCES_CPP_NAMESPACE;

void ThrowUnexpectedTag(std::string_view prefix, std::int32_t tag,
                        std::optional<std::string_view> value) {
  std::string message(prefix);
  message += "unexpected tag = ";
  message += std::to_string(tag);
  message += " with value ";
  message += value ? *value : std::string_view("Unknown value");
  message += '.';
  throw SAXParseHandlerException(std::move(message));
}

namespace {

// Parser text (UTF-16) to narrow Windows-1252 text, appended to `out`. Most of a document is
// ASCII, which is copied unit by unit; anything else goes through the code page, where a
// character the code page lacks becomes '?' (as Windows writes it) unless `exact`, which fails.
bool AppendNarrow(const XMLCh* text, std::size_t length, std::string& out, bool exact) {
  std::size_t start = out.size();
  // Two simple loops the compiler vectorises: is it all ASCII, and the copy.
  char16_t all = 0;
  for (std::size_t k = 0; k < length; ++k) all |= text[k];
  if (all < 0x80) {
    out.resize(start + length);
    char* dst = out.data() + start;
    for (std::size_t k = 0; k < length; ++k) dst[k] = static_cast<char>(text[k]);
    return true;
  }
  std::size_t i = 0;
  while (text[i] < 0x80) out += static_cast<char>(text[i++]);
  std::string utf8;
  for (; i < length; ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      // A character outside the BMP has no byte in the code page.
      if (exact) return false;
      if (c <= 0xDBFF && i + 1 < length) ++i;
      utf8 += '?';
      continue;
    }
    platform::win::AppendUtf8(utf8, c);
  }
  if (exact) {
    auto ansi = platform::win::Utf8ToAnsiExact(utf8);
    if (!ansi) return false;
    out += *ansi;
  } else {
    out += platform::win::Utf8ToAnsi(utf8);
  }
  return true;
}

std::size_t Length(const XMLCh* text) { return xc::XMLString::stringLen(text); }

// A name of at most `limit` characters, exactly representable; otherwise the document is refused.
void NarrowName(const XMLCh* name, std::size_t limit, std::string& out, const char* what) {
  out.clear();
  std::size_t length = Length(name);
  if (length > limit || !AppendNarrow(name, length, out, true)) {
    throw SAXParseHandlerException(std::string(what) + " longer than " + std::to_string(limit) +
                                   " characters or not in the code page");
  }
}

std::string NarrowMessage(const XMLCh* message) {
  std::string text;
  if (message != nullptr) AppendNarrow(message, Length(message), text, false);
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

class XercesSAXParseAdapter : public xc::HandlerBase {
 public:
  XercesSAXParseAdapter(SAXParseMediator& mediator, const SaxLimits& limits)
      : mediator_(mediator), limits_(limits) {}

  void startElement(const XMLCh* const name, xc::AttributeList& attributes) override {
    if (++depth_ > limits_.max_depth) {
      throw SAXParseHandlerException("elements nested deeper than " +
                                     std::to_string(limits_.max_depth) + " levels");
    }
    const std::int32_t tag = ElementTag(name);
    const XMLSize_t count = attributes.getLength();
    attributes_.resize(count);
    for (XMLSize_t i = 0; i < count; ++i) {
      auto& [attribute_tag, v] = attributes_[i];
      attribute_tag = TagOf(attributes.getName(i), limits_.max_attribute_name, "attribute name");
      const XMLCh* value = attributes.getValue(i);
      std::size_t length = Length(value);
      if (length > limits_.max_attribute_value) {
        std::string n;
        AppendNarrow(attributes.getName(i), Length(attributes.getName(i)), n, false);
        throw SAXParseHandlerException("attribute " + n + " longer than " +
                                       std::to_string(limits_.max_attribute_value) +
                                       " characters");
      }
      v.clear();
      AppendNarrow(value, length, v, false);
    }
    mediator_.StartElement(tag, attributes_);
  }

  void characters(const XMLCh* const chars, const XMLSize_t length) override {
    mediator_.Characters(std::u16string_view(chars, length));
  }

  void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length) override {
    mediator_.IgnorableWhitespace(std::u16string_view(chars, length));
  }

  void endElement(const XMLCh* const /*name*/) override {
    --depth_;
    mediator_.EndElement();
  }

  void warning(const xc::SAXParseException& e) override { throw e; }
  void error(const xc::SAXParseException& e) override { throw e; }
  void fatalError(const xc::SAXParseException& e) override { throw e; }

 private:
  // The tag id of a name within `limit` characters; a name the table lacks must still be one
  // the code page can carry, else the document is refused.
  std::int32_t TagOf(const XMLCh* name, std::size_t limit, const char* what) {
    const std::size_t length = Length(name);
    if (length <= limit) {
      const std::int32_t tag = TagNameTable::Lookup(std::u16string_view(name, length));
      if (tag >= 0) return tag;
    }
    NarrowName(name, limit, scratch_, what);
    return -1;
  }

  // The parser hands out an element's name from its element declaration, one buffer per
  // distinct name for the whole parse, so the same few buffers come back for every record of a
  // reply. A small cache by buffer address skips the hash; a hit is still compared with the
  // tag's name, so it can never give a wrong tag whatever the parser does with its buffers.
  std::int32_t ElementTag(const XMLCh* name) {
    CachedName& entry = names_[(reinterpret_cast<std::uintptr_t>(name) >> 4) % kCachedNames];
    if (entry.name == name && TagNameTable::Is(entry.tag, name)) return entry.tag;
    const std::int32_t tag = TagOf(name, limits_.max_name, "element name");
    if (tag >= 0) entry = {name, tag};
    return tag;
  }

  struct CachedName {
    const XMLCh* name = nullptr;
    std::int32_t tag = -1;
  };
  static constexpr std::size_t kCachedNames = 64;

  SAXParseMediator& mediator_;
  const SaxLimits& limits_;
  int depth_ = 0;
  std::string scratch_;
  SaxAttributes attributes_;
  std::array<CachedName, kCachedNames> names_{};
};

// One pass over the text for its rare '!' (every markup declaration starts "<!"), instead of
// a search per keyword that stops at each of a large reply's hundreds of thousands of '<'.
bool HasDeclarationText(std::string_view text) {
  for (std::size_t at = text.find('!', 1); at != std::string_view::npos;
       at = text.find('!', at + 1)) {
    if (text[at - 1] != '<') continue;
    std::string_view rest = text.substr(at + 1);
    if (rest.starts_with("DOCTYPE") || rest.starts_with("ENTITY")) return true;
  }
  return false;
}

}  // namespace

// ---- mediator ----

void SAXParseMediator::DispatchSavedAttributes() {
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
    // The pending element has children, so it is an aggregate.
    if (SAXParseable* child = current_->HandleAggregate(pending_tag_)) {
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

void SAXParseMediator::TextBuffer::Reserve(std::size_t size) {
  if (size <= capacity_) return;
  const std::size_t capacity = std::max<std::size_t>({64, capacity_ * 2, size});
  auto data = std::make_unique<char[]>(capacity);
  std::copy_n(data_.get(), size_, data.get());
  data_ = std::move(data);
  capacity_ = capacity;
}

void SAXParseMediator::TextBuffer::Append(std::u16string_view text) {
  Reserve(size_ + text.size());
  char* out = data_.get() + size_;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0x80) {
      // The ASCII part is in place; the rest goes through the code page.
      size_ += i;
      std::string rest;
      AppendNarrow(text.data() + i, text.size() - i, rest, false);
      Reserve(size_ + rest.size());
      std::copy(rest.begin(), rest.end(), data_.get() + size_);
      size_ += rest.size();
      return;
    }
    out[i] = static_cast<char>(text[i]);
  }
  size_ += text.size();
}

void SAXParseMediator::Characters(std::u16string_view text) {
  if (!has_text_) {
    text_.clear();
    has_buffer_ = false;
  }
  if (skip_depth_ > 0) return;
  text_.Append(text);
  has_buffer_ = true;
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
  const bool blank =
      has_text_ && text_.view().find_first_not_of(" \t\r\n") == std::string_view::npos;
  SAXParseable* child = nullptr;
  bool is_value = false;
  if (blank || !has_text_) {
    try {
      child = current_->HandleAggregate(tag);
    } catch (const SAXParseHandlerException&) {
      is_value = true;
    }
  }
  if (has_text_ && child == nullptr) {
    current_->HandleElement(tag, text_.view());
    text_.clear();
    has_buffer_ = false;
  } else {
    // No text: an empty aggregate, or an empty value (which only a handler can tell).
    if (is_value) {
      // Whitespace before the element (pretty-printed input) left a buffer: an empty value.
      // Compact input has none, and nothing is delivered.
      if (has_buffer_) {
        text_.clear();
        current_->HandleElement(tag, text_.view());
      }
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
  try {
    SAXParseMediator mediator(root);
    XercesSAXParseAdapter adapter(mediator, limits_);
    RefusingSAXParser parser;
    xc::SecurityManager security;
    security.setEntityExpansionLimit(100);
    parser.setSecurityManager(&security);
    parser.setValidationScheme(validation_ ? xc::SAXParser::Val_Auto : xc::SAXParser::Val_Never);
    parser.setLoadExternalDTD(false);
    parser.setDisableDefaultEntityResolution(true);
    parser.setDoNamespaces(false);
    parser.setDocumentHandler(&adapter);
    parser.setErrorHandler(&adapter);
    parser.setEntityResolver(&adapter);
    // The parser reports declarations (and so its DOCTYPE) only while a DTD handler is set.
    parser.setDTDHandler(&adapter);
    std::u16string sid(system_id.begin(), system_id.end());
    xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                                 reinterpret_cast<const XMLCh*>(sid.c_str()));
    source.setCopyBufToStream(false);  // the text outlives the parse
    parser.parse(source);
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
